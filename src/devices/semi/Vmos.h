// The vertical power MOSFET ("VMOS", model types nmos and pmos at level 17):
// the level-1 square-law channel without geometry, absolute junction
// capacitances, constant gate-source and gate-bulk capacitances and a
// gate-drain capacitance that moves smoothly between a minimum and a maximum
// around a threshold; drain, source and gate resistances.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"
#include "devices/semi/MosCommon.h"

enum VmosParamId : int32_t {
    VMOS_PWR = 20000,
    VMOS_OFF,
    VMOS_IC,
    VMOS_TEMP,
    VMOS_D,
    VMOS_G,
    VMOS_S,
    VMOS_B,
    VMOS_DNODE,
    VMOS_GNODE,
    VMOS_SNODE,
    VMOS_BNODE,
    VMOS_DNODEPRIME,
    VMOS_SNODEPRIME,
    VMOS_VBD,
    VMOS_VBS,
    VMOS_VGS,
    VMOS_VDS,
    VMOS_VON,
    VMOS_VDSAT,
    VMOS_SOURCEVCRIT,
    VMOS_DRAINVCRIT,
    VMOS_GSOURCE,
    VMOS_GDRAIN,
    VMOS_GMBS,
    VMOS_GM,
    VMOS_GDS,
    VMOS_GBD,
    VMOS_GBS,
    VMOS_CAPBD,
    VMOS_CAPBS,
    VMOS_CAPGD,
    VMOS_CAPGB,
    VMOS_CAPGS,
    VMOS_CBD0,
    VMOS_CBDSW0,
    VMOS_CBS0,
    VMOS_CBSSW0,
    VMOS_QGS,
    VMOS_QGD,
    VMOS_QGB,
    VMOS_QBD,
    VMOS_QBS,
    VMOS_MOD_NMOS = 20128,
    VMOS_MOD_PMOS = 20129,
    VMOS_MOD_TNOM = 20130,
};

struct VmosModel {
    GENmodel gen;
    int32_t type;
    double tnom;  // kelvin
    double vt0, kp, gamma, phi, lambda, rd, rs, rg, cbd, cbs, is, pb, cgso, cgbo, cj, mj, cjsw, mjsw, fc, kf, af,
        cgdmax, cgdmin, xg1cgd, xg2cgd, vtcgd, tc1rd, tc2rd;
    uint8_t given[31];  // one per flag-owning row of the model table
    double gateConductance;
    double cgdOffset;  // the gate-drain charge function at vgd = 0
    uint8_t flags;     // bit 0 type given
};

enum VmosState : int {
    VMOS_ST_VBD = 0,
    VMOS_ST_VBS,
    VMOS_ST_VGS,
    VMOS_ST_VDS,
    VMOS_ST_QGS,
    VMOS_ST_CQGS,
    VMOS_ST_QGD,
    VMOS_ST_CQGD,
    VMOS_ST_QGB,
    VMOS_ST_CQGB,
    VMOS_ST_QBD,
    VMOS_ST_CQBD,
    VMOS_ST_QBS,
    VMOS_ST_CQBS,
    VMOS_STATES
};

struct VmosInstance {
    GENinstance gen;
    int32_t dNode, gNode, sNode, bNode, dNodePrime, sNodePrime, gNodePrime;
    double icVDS, icVGS, icVBS, dtemp, m;
    uint8_t given[8];  // one per flag-owning row of the instance table
    double sourceConductance, drainConductance, temp, tTransconductance, tPhi, tVto, tSatCur, tBulkPot, tDepCap, tVbi,
        von, vdsat, sourceVcrit, drainVcrit, cd, cbs, cbd, cqgsLast, cqgdLast, cqgbLast, gmbs, gm, gds, gbd, gbs,
        gbdJunction, gbsJunction, gcgd, gcgs, gcgb, capbd, capbs, capgd, capgs, capgb, Cbd, Cbdsw, Cbs, Cbssw, f2d, f3d,
        f4d, f2s, f3s, f4s;
    int32_t mode;
    uint8_t flags;      // bit 0 off
    uint8_t stampPlan;  // the load's grouping of its matrix adds, 0 for none
    SpElement* elements[MOS_ELEMENTS];
    double acId, acIg, acIb, acIdIm, acIgIm, acIbIm;
    uint8_t acValid;
};

static_assert(offsetof(VmosInstance, dNode) == sizeof(GENinstance));

SPICEdev* vmos_InitTables();

// Gate-drain capacitance and charge at vgd (before the offset that makes the
// charge 0 at vgd = 0).
void vmos_GateDrain(const VmosModel* model, double vgd, double* cap, double* charge);
