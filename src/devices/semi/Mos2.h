// The level-2 MOSFET ("MOS2", model types nmos and pmos at level 2): the
// Grove-Frohman drain current with bulk-charge body term, short- and
// narrow-channel threshold corrections, field-dependent mobility,
// velocity-saturated saturation voltage, depletion channel shortening and
// weak inversion, on the junctions and gate charges the MOS levels share.
#pragma once

#include <cstdint>

#include "devices/semi/MosCommon.h"

enum Mos2ModelId : int32_t {
    MOS2_MOD_TPG = 20126,
    MOS2_MOD_NMOS = 20135,
    MOS2_MOD_PMOS = 20136,
    MOS2_MOD_TNOM = 20137,
};

// clang-format off
#define MOS2_MODEL_FIELDS(X)                                                                                     \
    X(w) X(l) X(vto) X(kp) X(gamma) X(phi) X(lambda) X(rd) X(rs) X(cbd) X(cbs) X(is) X(pb) X(cgso) X(cgdo) X(cgbo) \
    X(rsh) X(cj) X(mj) X(cjsw) X(mjsw) X(js) X(tox) X(ld) X(wd) X(u0) X(fc) X(nsub) X(nss) X(delta) X(uexp)      \
    X(ucrit) X(vmax) X(xj) X(neff) X(nfs) X(kf) X(af) X(nlev) X(tAbs) X(tRelGlobal)
// clang-format on

enum Mos2ModelGiven : int {
    MOS2_MG_nmos = 0,
    MOS2_MG_pmos,
    MOS2_MG_tpg,
    MOS2_MG_tnom,
#define MOS2_MG_ENUM(f) MOS2_MG_##f,
    MOS2_MODEL_FIELDS(MOS2_MG_ENUM)
#undef MOS2_MG_ENUM
        MOS2_MG_TMEASURED,
    MOS2_MODEL_GIVEN_COUNT
};

struct Mos2Model {
    GENmodel gen;
    int32_t type;
    int32_t tpg;
    double tnom;  // kelvin
#define MOS2_FIELD(f) double f;
    MOS2_MODEL_FIELDS(MOS2_FIELD)
#undef MOS2_FIELD
    uint8_t given[MOS2_MODEL_GIVEN_COUNT];
    double cox;     // oxide capacitance per area
    double xd;      // depletion-width factor
    uint8_t flags;  // bit 0 type given, bit 1 tpg given
};

SPICEdev* mos2_InitTables();
