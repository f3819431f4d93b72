// The level-1 MOSFET ("MOS1", device letter M, model types nmos and pmos at
// level 1): Shichman-Hodges square law with body effect and channel-length
// modulation, process-derived defaults, length and width binning, and the
// junctions, Meyer capacitances and stamps shared by the MOS levels.
#pragma once

#include <cstdint>

#include "devices/semi/MosCommon.h"

enum Mos1ModelId : int32_t {
    MOS1_MOD_TPG = 20126,
    MOS1_MOD_NMOS = 20128,
    MOS1_MOD_PMOS = 20129,
    MOS1_MOD_TNOM = 20130,
};

// clang-format off
#define MOS1_MODEL_FIELDS(X)                                                                                   \
    X(vt0) X(w) X(l) X(kp) X(lmin) X(lmax) X(wmin) X(wmax) X(gamma) X(phi) X(lambda) X(rg) X(rd) X(rs) X(cbd)   \
    X(cbs) X(is) X(pb) X(cgso) X(cgdo) X(cgbo) X(rsh) X(cj) X(mj) X(cjsw) X(mjsw) X(js) X(tox) X(ld) X(wd) X(u0) \
    X(fc) X(nsub) X(nss) X(kf) X(af) X(n) X(nlev) X(tAbs) X(tRelGlobal)
// clang-format on

enum Mos1ModelGiven : int {
    MOS1_MG_nmos = 0,
    MOS1_MG_pmos,
    MOS1_MG_tpg,
    MOS1_MG_tnom,
#define MOS1_MG_ENUM(f) MOS1_MG_##f,
    MOS1_MODEL_FIELDS(MOS1_MG_ENUM)
#undef MOS1_MG_ENUM
        MOS1_MG_TMEASURED,
    MOS1_MODEL_GIVEN_COUNT
};

struct Mos1Model {
    GENmodel gen;
    int32_t type;
    int32_t tpg;
    double tnom;  // kelvin
    double oxideCapFactor;
    double gateConductance;
#define MOS1_FIELD(f) double f;
    MOS1_MODEL_FIELDS(MOS1_FIELD)
#undef MOS1_FIELD
    uint8_t given[MOS1_MODEL_GIVEN_COUNT];
    uint8_t flags;  // bit 0 type given, bit 1 tpg given
};

SPICEdev* mos1_InitTables();
