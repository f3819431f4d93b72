// The level-3 MOSFET ("MOS3", model types nmos and pmos at level 3): the
// semi-empirical short-channel model with static feedback, short- and
// narrow-channel bulk charge, gate-field mobility, velocity saturation,
// channel-length modulation with punch-through and weak inversion; series
// drain, source, gate and bulk resistances and a drain-source shunt.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"
#include "devices/semi/MosCommon.h"

enum Mos3ParamId : int32_t {
    MOS3_OFF = 20000,
    MOS3_TEMP,
    MOS3_IC,
    MOS3_ID,
    MOS3_IG,
    MOS3_IS,
    MOS3_IB,
    MOS3_PWR,
    MOS3_DNODE,
    MOS3_GNODE,
    MOS3_SNODE,
    MOS3_BNODE,
    MOS3_DNODEPRIME,
    MOS3_SNODEPRIME,
    MOS3_VBD,
    MOS3_VBS,
    MOS3_VGS,
    MOS3_VDS,
    MOS3_VON,
    MOS3_VDSAT,
    MOS3_SOURCEVCRIT,
    MOS3_DRAINVCRIT,
    MOS3_GSOURCE,
    MOS3_GDRAIN,
    MOS3_GMBS,
    MOS3_GM,
    MOS3_GBD,
    MOS3_GBS,
    MOS3_CAPBD,
    MOS3_CAPBS,
    MOS3_CAPGS,
    MOS3_CAPGD,
    MOS3_CAPGB,
    MOS3_CBD0,
    MOS3_CBDSW0,
    MOS3_CBS0,
    MOS3_CBSSW0,
    MOS3_QGS,
    MOS3_QGD,
    MOS3_QGB,
    MOS3_QBD,
    MOS3_QBS,
    MOS3_GDS,
    MOS3_MOD_TPG = 20125,
    MOS3_MOD_NMOS = 20133,
    MOS3_MOD_PMOS = 20134,
    MOS3_MOD_TNOM = 20141,
};

enum Mos3InstanceGiven : int {
    MOS3_G_L = 0,
    MOS3_G_W,
    MOS3_G_M,
    MOS3_G_AD,
    MOS3_G_AS,
    MOS3_G_PD,
    MOS3_G_PS,
    MOS3_G_NRD,
    MOS3_G_NRS,
    MOS3_G_NRG,
    MOS3_G_NRB,
    MOS3_G_OFF,
    MOS3_G_ICVDS,
    MOS3_G_ICVGS,
    MOS3_G_ICVBS,
    MOS3_G_TEMP,
    MOS3_G_IC,
    MOS3_G_DTEMP,
    MOS3_INSTANCE_GIVEN_COUNT
};

// clang-format off
#define MOS3_MODEL_FIELDS(X)                                                                                      \
    X(w) X(l) X(vt0) X(kp) X(gamma) X(phi) X(rd) X(rs) X(rg) X(cbd) X(cbs) X(is) X(n) X(pb) X(cgso) X(cgdo) X(cgbo) \
    X(rsh) X(cj) X(mj) X(cjsw) X(mjsw) X(js) X(tox) X(ld) X(wd) X(u0) X(fc) X(nsub) X(nss) X(delta) X(vmax) X(xj)  \
    X(nfs) X(eta) X(xd) X(theta) X(alpha) X(kappa) X(kf) X(af) X(nlev) X(tAbs) X(tRelGlobal) X(jssw) X(rb) X(rds)  \
    X(tt)
// clang-format on

enum Mos3ModelGiven : int {
    MOS3_MG_nmos = 0,
    MOS3_MG_pmos,
    MOS3_MG_tpg,
    MOS3_MG_tnom,
#define MOS3_MG_ENUM(f) MOS3_MG_##f,
    MOS3_MODEL_FIELDS(MOS3_MG_ENUM)
#undef MOS3_MG_ENUM
        MOS3_MG_TMEASURED,
    MOS3_MODEL_GIVEN_COUNT
};

struct Mos3Model {
    GENmodel gen;
    int32_t type;
    int32_t tpg;
    double tnom;
    double oxideCapFactor;
    double narrowFactor;
#define MOS3_FIELD(f) double f;
    MOS3_MODEL_FIELDS(MOS3_FIELD)
#undef MOS3_FIELD
    uint8_t given[MOS3_MODEL_GIVEN_COUNT];
    int32_t noJunctionCurrent;
    uint8_t flags;  // bit 0 type given, bit 1 tpg given
};

enum Mos3Element : int {
    MOS3_BX_BX,
    MOS3_BX_B,
    MOS3_B_BX,
    MOS3_D_D,
    MOS3_G_G,
    MOS3_S_S,
    MOS3_B_B,
    MOS3_DP_DP,
    MOS3_SP_SP,
    MOS3_D_DP,
    MOS3_GP_B,
    MOS3_GP_DP,
    MOS3_GP_SP,
    MOS3_S_SP,
    MOS3_B_DP,
    MOS3_B_SP,
    MOS3_DP_SP,
    MOS3_DP_D,
    MOS3_B_GP,
    MOS3_DP_GP,
    MOS3_SP_GP,
    MOS3_SP_S,
    MOS3_DP_B,
    MOS3_SP_B,
    MOS3_SP_DP,
    MOS3_G_GP,
    MOS3_GP_G,
    MOS3_GP_GP,
    MOS3_ELEMENTS
};

struct Mos3Instance {
    GENinstance gen;
    int32_t dNode, gNode, sNode, bNode;
    int32_t dNodePrime, sNodePrime, gNodePrime, bNodeExt;
    double l, w, m, ad, as, pd, ps, nrd, nrs, nrg, nrb;
    double icVDS, icVGS, icVBS, dtemp;
    uint8_t given[MOS3_INSTANCE_GIVEN_COUNT];
    double sourceConductance, drainConductance, gateConductance, bulkConductance, rdsConductance;
    double temp;
    double tTransconductance, tSurfMob, tPhi, tVto, tSatCur, tSatCurDens, tSatCurDensSw, tBulkPot, tDepCap, tVbi;
    double von, vdsat, sourceVcrit, drainVcrit;
    double cd, cbs, cbd, gmbs, gm, gds, gbd, gbs, gbdJunction, gbsJunction, capbd, capbs;
    double Cbd, Cbdsw, Cbs, Cbssw, f2d, f3d, f4d, f2s, f3s, f4s;
    int32_t mode;
    double wEff;
    uint8_t flags;  // bit 0 off
    SpElement* elements[MOS3_ELEMENTS];
    double acId, acIg, acIb, acIdIm, acIgIm, acIbIm;
    uint8_t acValid;
};

static_assert(offsetof(Mos3Instance, dNode) == sizeof(GENinstance));

// The drain current in the mode frame (lvds >= 0); see the load.
struct Mos3Drain {
    double cdrain, gm, gds, gmbs, von, vdsat;
};
void mos3_DrainCurrent(const Mos3Model* model, const Mos3Instance* inst, double lvbs, double lvgs, double lvds,
                       double vt, double L, double beta, double oxideCap, Mos3Drain* out);

SPICEdev* mos3_InitTables();
