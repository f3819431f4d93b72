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

struct Jfet2Model {
    GENmodel gen;
    // The stored parameters in table order, the type flags njf and pjf among them.
    double af, alpha, beta, betatce, cgd, cgs, fc, gdsnoi, is, isr, kf, lambda, level, m, n, njf, nlev, nr, pb, pjf, rd,
        rs, tAbs, tRelGlobal, tnom, vk, vto, vtotc, xti;
    uint8_t given[29];  // one per flag-owning row of the model table
    double type;        // +1 or -1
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
    uint8_t given[8];                              // one per flag-owning row of the instance table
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
