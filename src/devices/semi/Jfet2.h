// The second JFET model ("JFET2", device letter J, model types njf and pjf
// at the default level 0): square law with gate diffusion and recombination
// currents, impact ionisation in saturation, temperature laws for threshold,
// beta, saturation currents, gate potential and capacitances, its own
// junction limiting and three channel-noise levels.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

enum Jfet2ParamId : int32_t {
    JFET2_OFF = 20000,
    JFET2_POWER = 20001,
    JFET2_MULTIPLIER = 20002,
    JFET2_QGD = 20003,
    JFET2_QGS,
    JFET2_GM,
    JFET2_ISRT,
    JFET2_CGDT,
    JFET2_CGST,
    JFET2_PBT,
    JFET2_IST,
    JFET2_BETAT,
    JFET2_VTOT,
    JFET2_IC = 20013,
    JFET2_MOD_NJF = 20000,
    JFET2_MOD_PJF = 20001,
};

enum Jfet2InstanceGiven : int {
    JFET2_G_OFF = 0,
    JFET2_G_AREA,
    JFET2_G_DTEMP,
    JFET2_G_ICVDS,
    JFET2_G_ICVGS,
    JFET2_G_MULT,
    JFET2_G_TEMP,
    JFET2_G_IC,
    JFET2_INSTANCE_GIVEN_COUNT
};

// clang-format off
#define JFET2_MODEL_FIELDS(X)                                                                                     \
    X(af) X(alpha) X(beta) X(betatce) X(cgd) X(cgs) X(fc) X(gdsnoi) X(is) X(isr) X(kf) X(lambda) X(level) X(m) X(n) \
    X(njf) X(nlev) X(nr) X(pb) X(pjf) X(rd) X(rs) X(tAbs) X(tRelGlobal) X(tnom) X(vk) X(vto) X(vtotc) X(xti)
// clang-format on

enum Jfet2ModelGiven : int {
#define JFET2_MG_ENUM(f) JFET2_MG_##f,
    JFET2_MODEL_FIELDS(JFET2_MG_ENUM)
#undef JFET2_MG_ENUM
        JFET2_MODEL_GIVEN_COUNT
};

struct Jfet2Model {
    GENmodel gen;
#define JFET2_FIELD(f) double f;
    JFET2_MODEL_FIELDS(JFET2_FIELD)
#undef JFET2_FIELD
    uint8_t given[JFET2_MODEL_GIVEN_COUNT];
    double type;  // +1 or -1
    double depCapF2, depCapF3;
};

enum Jfet2Element : int {
    JFET2_DP_SP,
    JFET2_SP_DP,
    JFET2_D_DP,
    JFET2_DP_D,
    JFET2_D_D,
    JFET2_S_SP,
    JFET2_SP_S,
    JFET2_S_S,
    JFET2_SP_SP,
    JFET2_G_SP,
    JFET2_SP_G,
    JFET2_DP_DP,
    JFET2_G_DP,
    JFET2_DP_G,
    JFET2_G_G,
    JFET2_ELEMENTS
};

enum Jfet2State : int {
    JFET2_ST_QGD = 0,
    JFET2_ST_CQGD,
    JFET2_ST_VGD_PREV,
    JFET2_ST_QGS,
    JFET2_ST_CQGS,
    JFET2_ST_VGS_PREV,
    JFET2_ST_VGD,
    JFET2_ST_VGS,
    JFET2_STATES
};

struct Jfet2Instance {
    GENinstance gen;
    int32_t D, G, S, SP, DP;
    uint8_t off;
    double area, dtemp, icvds, icvgs, mult, temp;
    uint8_t given[JFET2_INSTANCE_GIVEN_COUNT];
    double currentD[2], currentG[2], currentS[2];  // real, imaginary
    double gateVgs, gateVgd, gateCurrent, drainVgs, drainVgd, drainCurrent;
    double gdpr, gspr;
    double chargeGs, chargeGsCurrent, chargeGd, chargeGdCurrent;
    double tempK, nvt, nrvt, vtoT, betaT, isT, isrT, pbT, corner, depCapF1, vcrit, vt, cgsT, cgdT;
    double vgs, vgd, vds, cdrain, qgs, qgd, scale, gm;
    SpElement* elements[JFET2_ELEMENTS];
    uint8_t acValid, dcValid;
};

static_assert(offsetof(Jfet2Instance, D) == sizeof(GENinstance));

SPICEdev* jfet2_InitTables();
