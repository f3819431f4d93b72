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

struct Mos3Model {
    GENmodel gen;
    int32_t type;
    int32_t tpg;
    double tnom;
    double oxideCapFactor;
    double narrowFactor;
    double w, l, vt0, kp, gamma, phi, rd, rs, rg, cbd, cbs, is, n, pb, cgso, cgdo, cgbo, rsh, cj, mj, cjsw, mjsw, js,
        tox, ld, wd, u0, fc, nsub, nss, delta, vmax, xj, nfs, eta, xd, theta, alpha, kappa, kf, af, nlev, tAbs,
        tRelGlobal, jssw, rb, rds, tt;
    uint8_t given[53];  // one per flag-owning row of the model table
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
    uint8_t given[18];  // one per flag-owning row of the instance table
    double sourceConductance, drainConductance, gateConductance, bulkConductance, rdsConductance;
    double temp;
    double tTransconductance, tSurfMob, tPhi, tVto, tSatCur, tSatCurDens, tSatCurDensSw, tBulkPot, tDepCap, tVbi;
    double von, vdsat, sourceVcrit, drainVcrit;
    double cd, cbs, cbd, gmbs, gm, gds, gbd, gbs, gbdJunction, gbsJunction, capbd, capbs;
    double Cbd, Cbdsw, Cbs, Cbssw, f2d, f3d, f4d, f2s, f3s, f4s;
    int32_t mode;
    double wEff;
    uint8_t flags;      // bit 0 off
    uint8_t stampPlan;  // the load's grouping of its matrix adds, 0 for none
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
