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

enum MesInstanceGiven : int {
    MES_G_OFF = 0,
    MES_G_AREA,
    MES_G_VALUE,
    MES_G_ICVDS,
    MES_G_ICVGS,
    MES_G_IC,
    MES_G_M,
    MES_INSTANCE_GIVEN_COUNT
};

// clang-format off
#define MES_MODEL_FIELDS(X) \
    X(vt0) X(alpha) X(beta) X(lambda) X(b) X(rd) X(rs) X(cgs) X(cgd) X(pb) X(is) X(fc) X(kf) X(af)
// clang-format on

enum MesModelGiven : int {
    MES_MG_nmf = 0,
    MES_MG_pmf,
#define MES_MG_ENUM(f) MES_MG_##f,
    MES_MODEL_FIELDS(MES_MG_ENUM)
#undef MES_MG_ENUM
        MES_MODEL_GIVEN_COUNT
};

struct MesModel {
    GENmodel gen;
    int32_t type;
#define MES_FIELD(f) double f;
    MES_MODEL_FIELDS(MES_FIELD)
#undef MES_FIELD
    uint8_t given[MES_MODEL_GIVEN_COUNT];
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
    uint8_t given[MES_INSTANCE_GIVEN_COUNT];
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
