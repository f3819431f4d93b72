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

struct JfetModel {
    GENmodel gen;
    int32_t type;
    // The stored parameters in table order.
    double vt0, beta, lambda, rd, rs, cgs, cgd, pb, is, fc, xti, n, m, kf, af, betaTce, b, tAbs, tRelGlobal;
    uint8_t given[23];  // one per flag-owning row of the model table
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
    uint8_t given[9];  // one per flag-owning row of the instance table
    uint8_t off;
    double temp, satCurT, gatePotT, cgsT, cgdT, depCapV, vcrit, depCapF1, betaT;
    double cg, cd, gm, gds, ggs, ggd, capgs, capgd;
    SpElement* elements[JFET_ELEMENTS];
    double acDrainRe, acDrainIm, acSourceRe, acSourceIm;
    uint8_t acValid;
};

static_assert(offsetof(JfetInstance, drain) == sizeof(GENinstance));

SPICEdev* jfet_InitTables();
