// What the MOSFET levels 1 to 3 share around their drain-current equations:
// the instance record, set-up with the internal drain, source and gate
// nodes, the bulk junctions and their temperature scaling, Meyer gate
// capacitances, step limiting, the stamps, AC, pole-zero and noise loads,
// the convergence test, initial conditions and the instance outputs.
//
// The shared callbacks are templates over the level's model record and a
// level policy that supplies the drain current; a level file instantiates
// them for its own records.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

enum MosParamId : int32_t {
    MOS_OFF = 20000,
    MOS_IC,
    MOS_TEMP,
    MOS_ID,
    MOS_IG,
    MOS_IS,
    MOS_IB,
    MOS_PWR,
    MOS_DNODE,
    MOS_GNODE,
    MOS_SNODE,
    MOS_BNODE,
    MOS_DNODEPRIME,
    MOS_SNODEPRIME,
    MOS_VBD,
    MOS_VBS,
    MOS_VGS,
    MOS_VDS,
    MOS_VON,
    MOS_VDSAT,
    MOS_SOURCEVCRIT,
    MOS_DRAINVCRIT,
    MOS_GSOURCE,
    MOS_GDRAIN,
    MOS_GMBS,
    MOS_GM,
    MOS_GDS,
    MOS_GBD,
    MOS_GBS,
    MOS_CAPGS,
    MOS_CAPGD,
    MOS_CAPGB,
    MOS_CAPBD,
    MOS_CAPBS,
    MOS_CBD0,
    MOS_CBDSW0,
    MOS_CBS0,
    MOS_CBSSW0,
    MOS_QGS,
    MOS_QGD,
    MOS_QGB,
    MOS_QBD,
    MOS_QBS,
};

// Matrix elements, in binding order.
enum MosElement : int {
    MOS_D_D,
    MOS_G_G,
    MOS_S_S,
    MOS_B_B,
    MOS_DP_DP,
    MOS_SP_SP,
    MOS_D_DP,
    MOS_GP_B,
    MOS_GP_DP,
    MOS_GP_SP,
    MOS_S_SP,
    MOS_B_DP,
    MOS_B_SP,
    MOS_DP_SP,
    MOS_DP_D,
    MOS_B_GP,
    MOS_DP_GP,
    MOS_SP_GP,
    MOS_SP_S,
    MOS_DP_B,
    MOS_SP_B,
    MOS_SP_DP,
    MOS_G_GP,
    MOS_GP_G,
    MOS_GP_GP,
    MOS_ELEMENTS
};

enum MosState : int {
    MOS_ST_VBD = 0,
    MOS_ST_VBS,
    MOS_ST_VGS,
    MOS_ST_VDS,
    MOS_ST_CAPGS,
    MOS_ST_QGS,
    MOS_ST_CQGS,
    MOS_ST_CAPGD,
    MOS_ST_QGD,
    MOS_ST_CQGD,
    MOS_ST_CAPGB,
    MOS_ST_QGB,
    MOS_ST_CQGB,
    MOS_ST_QBD,
    MOS_ST_CQBD,
    MOS_ST_QBS,
    MOS_ST_CQBS,
    MOS_STATES
};

struct MosInstance {
    GENinstance gen;
    int32_t dNode, gNode, sNode, bNode;
    int32_t dNodePrime, sNodePrime, gNodePrime;
    double l, w, m, ad, as, pd, ps, nrd, nrs;
    double icVDS, icVGS, icVBS;
    double dtemp;
    uint8_t given[16];  // one per flag-owning row of the instance table
    double sourceConductance, drainConductance;
    double temp;
    double tTransconductance, tSurfMob, tPhi, tVto;
    double tSatCur, tSatCurDens;
    double tCbd, tCbs, tCj, tCjsw;
    double tBulkPot, tDepCap;
    double tVbi;
    double von, vdsat;
    double sourceVcrit, drainVcrit;
    double cd;
    double cbs, cbd;
    double gmbs, gm, gds;
    double gbd, gbs;
    double gbdJunction, gbsJunction;
    double capbd, capbs;
    double Cbd, Cbdsw, Cbs, Cbssw;
    double f2d, f3d, f4d, f2s, f3s, f4s;
    double wEff;
    int32_t noJunctionCurrent;
    int32_t mode;
    uint8_t flags;      // bit 0 off
    uint8_t stampPlan;  // the load's grouping of its matrix adds, 0 for none
    SpElement* elements[MOS_ELEMENTS];
    double acId, acIg, acIb, acIdIm, acIgIm, acIbIm;
    uint8_t acValid;
    // What the load would otherwise recompute at every iteration from values
    // fixed between temperature passes; mos::loadConstants keeps them.
    double loadVt, loadVtn;                      // temp x k/q; times the emission coefficient
    double loadDrainSatCur, loadSourceSatCur;    // the bulk junctions' saturation currents
    double loadDrainGzero, loadSourceGzero;      // each over loadVtn: the junction at zero bias
    double loadEffectiveLength, loadBeta, loadOxideCap;
    double loadGsOverlap, loadGdOverlap, loadGbOverlap;
    double loadSqrtPhi, loadBodyArg;             // sqrt(tPhi); gamma / (2 sqrt(tPhi))
};

static_assert(offsetof(MosInstance, dNode) == sizeof(GENinstance));

// Shared routines, for the level files and the tests.
double mos_LimitVds(double vnew, double vold, uint8_t* limited);
void mos_MeyerCharges(double vgs, double vgd, double vgb, double von, double vdsat, double* capgs, double* capgd,
                      double* capgb, double phi, double cox);

// The same in line, for the loads.
namespace mos {

[[gnu::always_inline]] inline double limitVds(double vnew, double vold, uint8_t* limited) {
    double result = vnew;
    if (vold >= 3.5) {
        if (vnew > vold)
            result = std::min(vnew, 3.0 * vold + 2.0);
        else if (vnew < 3.5)
            result = std::max(vnew, 2.0);
    } else if (vnew > vold) {
        result = std::min(vnew, 4.0);
    } else {
        result = std::max(vnew, -0.5);
    }
    *limited = result != vnew;
    return result;
}

// Meyer's gate capacitances as halves: the load adds the halves of two
// points (or doubles one) to get the capacitance of the step.
[[gnu::always_inline]] inline void meyerCharges(double vgs, double vgd, double, double von, double vdsat, double* capgs,
                                                double* capgd, double* capgb, double phi, double cox) {
    const double vds = vgs - vgd;
    const double vgst = vgs - von;
    if (vgst <= -phi) {
        *capgb = cox / 2.0;
        *capgs = *capgd = 0.0;
    } else if (vgst <= -phi / 2.0) {
        *capgb = -vgst * cox / (2.0 * phi);
        *capgs = *capgd = 0.0;
    } else if (vgst <= 0.0) {
        *capgb = -vgst * cox / (2.0 * phi);
        *capgs = vgst * cox / (1.5 * phi) + cox / 3.0;
        *capgd = 0.0;
    } else if (vds >= vdsat) {
        *capgs = cox / 3.0;
        *capgd = *capgb = 0.0;
    } else {
        const double d = 2.0 * vdsat - vds;
        *capgd = cox * (1.0 - vdsat * vdsat / (d * d)) / 3.0;
        const double e = vdsat - vds;
        *capgs = cox * (1.0 - e * e / (d * d)) / 3.0;
        *capgb = 0.0;
    }
    if (vds < 0.1) {
        const double b = (vds / 0.1 + 1.0) / 2.0;
        const double gs = *capgs, gd = *capgd;
        *capgs = (gs - gd) * b + gd;
        *capgd = (gd - gs) * b + gs;
    }
}

}  // namespace mos
