// The GaAs MESFET ("MES", device letter Z, model types nmf and pmf): the
// cubic approximation of the hyperbolic-tangent drain current with doping
// factor and channel-length modulation, gate diodes at a fixed thermal
// voltage and the smoothed gate charge shared between source and drain.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

enum MesParamId : int32_t {
    MES_OFF = 20000,
    MES_IC,
    MES_IG,
    MES_ID,
    MES_IS,
    MES_PWR,
    MES_DNODE,
    MES_GNODE,
    MES_SNODE,
    MES_DPRIMENODE,
    MES_SPRIMENODE,
    MES_VGS,
    MES_VGD,
    MES_IGD,  // asked as "cgd": the first of the two rows of that keyword
    MES_GM,
    MES_GDS,
    MES_GGS,
    MES_GGD,
    MES_CGS,
    MES_CGD,
    MES_MOD_NMF = 20113,
    MES_MOD_PMF = 20114,
};

struct MesModel {
    GENmodel gen;
    int32_t type;
    // The stored parameters in table order.
    double vt0, alpha, beta, lambda, b, rd, rs, cgs, cgd, pb, is, fc, kf, af;
    uint8_t given[16];  // one per flag-owning row of the model table
    double drainConductance, sourceConductance, vcrit;
};

// Elements in the JFET's order.
enum MesElement : int {
    MES_D_DP,
    MES_G_DP,
    MES_G_SP,
    MES_S_SP,
    MES_DP_D,
    MES_DP_G,
    MES_DP_SP,
    MES_SP_G,
    MES_SP_S,
    MES_SP_DP,
    MES_D_D,
    MES_G_G,
    MES_S_S,
    MES_DP_DP,
    MES_SP_SP,
    MES_ELEMENTS
};

enum MesState : int { MES_ST_VGS = 0, MES_ST_VGD, MES_ST_QGS, MES_ST_CQGS, MES_ST_QGD, MES_ST_CQGD, MES_STATES = 13 };

struct MesInstance {
    GENinstance gen;
    int32_t drain, gate, source, drainPrime, sourcePrime;
    double area, icVDS, icVGS, m;
    uint8_t given[7];  // one per flag-owning row of the instance table
    double cg, cd, igd, gm, gds, ggs, ggd, ggsJ, ggdJ;
    SpElement* elements[MES_ELEMENTS];
    int32_t off;
    double acDrainRe, acDrainIm, acSourceRe, acSourceIm;
    uint8_t acValid;
};

static_assert(offsetof(MesInstance, drain) == sizeof(GENinstance));

SPICEdev* mes_InitTables();

// The gate charge at gate-source va and gate-drain vb with its partial
// capacitances dQ/dva and dQ/dvb (vcap = 1/alpha).
void mes_GateCharge(double va, double vb, double pb, double vcap, double vto, double czgs, double czgd, double* q,
                    double* cgsNew, double* cgdNew);
