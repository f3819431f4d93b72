// The junction FET ("JFET", device letter J, model types njf and pjf at
// level 1): square law with a doping-tail cubic term, channel-length
// modulation, series drain and source resistances and two gate diodes with
// depletion charge.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

enum JfetParamId : int32_t {
    JFET_OFF = 20000,
    JFET_TEMP,
    JFET_IC,
    JFET_ID,
    JFET_IG,
    JFET_IS,
    JFET_PWR,
    JFET_VGS,
    JFET_VGD,
    JFET_GM,
    JFET_GDS,
    JFET_GGS,
    JFET_GGD,
    JFET_CGS,
    JFET_CGD,
    JFET_MOD_NJF = 20111,
    JFET_MOD_PJF = 20112,
    JFET_MOD_TNOM = 20113,
};

enum JfetInstanceGiven : int {
    JFET_G_OFF = 0,
    JFET_G_AREA,
    JFET_G_TEMP,
    JFET_G_IC,
    JFET_G_VALUE,
    JFET_G_ICVDS,
    JFET_G_ICVGS,
    JFET_G_DTEMP,
    JFET_G_M,
    JFET_INSTANCE_GIVEN_COUNT
};

// clang-format off
#define JFET_MODEL_FIELDS(X)                                                                                    \
    X(vt0) X(beta) X(lambda) X(rd) X(rs) X(cgs) X(cgd) X(pb) X(is) X(fc) X(xti) X(n) X(m) X(kf) X(af) X(betaTce) \
    X(b) X(tAbs) X(tRelGlobal)
// clang-format on

enum JfetModelGiven : int {
    JFET_MG_njf = 0,
    JFET_MG_pjf,
    JFET_MG_tnom,
#define JFET_MG_ENUM(f) JFET_MG_##f,
    JFET_MODEL_FIELDS(JFET_MG_ENUM)
#undef JFET_MG_ENUM
        JFET_MG_TMEASURED,
    JFET_MODEL_GIVEN_COUNT
};

struct JfetModel {
    GENmodel gen;
    int32_t type;
#define JFET_FIELD(f) double f;
    JFET_MODEL_FIELDS(JFET_FIELD)
#undef JFET_FIELD
    uint8_t given[JFET_MODEL_GIVEN_COUNT];
    double drainConductance, sourceConductance, depCapF2, depCapF3, bFactor;
    double tnom;  // kelvin
};

enum JfetElement : int {
    JFET_D_DP,
    JFET_G_DP,
    JFET_G_SP,
    JFET_S_SP,
    JFET_DP_D,
    JFET_DP_G,
    JFET_DP_SP,
    JFET_SP_G,
    JFET_SP_S,
    JFET_SP_DP,
    JFET_D_D,
    JFET_G_G,
    JFET_S_S,
    JFET_DP_DP,
    JFET_SP_SP,
    JFET_ELEMENTS
};

enum JfetState : int {
    JFET_ST_VGS = 0,
    JFET_ST_VGD,
    JFET_ST_QGS,
    JFET_ST_CQGS,
    JFET_ST_QGD,
    JFET_ST_CQGD,
    JFET_STATES = 13
};

struct JfetInstance {
    GENinstance gen;
    int32_t drain, gate, source, drainPrime, sourcePrime;
    double area, icVDS, icVGS, dtemp, m;
    uint8_t given[JFET_INSTANCE_GIVEN_COUNT];
    uint8_t off;
    double temp, satCurT, gatePotT, cgsT, cgdT, depCapV, vcrit, depCapF1, betaT;
    double cg, cd, gm, gds, ggs, ggd, capgs, capgd;
    SpElement* elements[JFET_ELEMENTS];
    double acDrainRe, acDrainIm, acSourceRe, acSourceIm;
    uint8_t acValid;
};

static_assert(offsetof(JfetInstance, drain) == sizeof(GENinstance));

SPICEdev* jfet_InitTables();
