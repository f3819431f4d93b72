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

struct Mos2Model {
    GENmodel gen;
    int32_t type;
    int32_t tpg;
    double tnom;  // kelvin
    double w, l, vto, kp, gamma, phi, lambda, rd, rs, cbd, cbs, is, pb, cgso, cgdo, cgbo, rsh, cj, mj, cjsw, mjsw, js,
        tox, ld, wd, u0, fc, nsub, nss, delta, uexp, ucrit, vmax, xj, neff, nfs, kf, af, nlev, tAbs, tRelGlobal;
    uint8_t given[46];  // one per flag-owning row of the model table
    double cox;         // oxide capacitance per area
    double xd;          // depletion-width factor
    uint8_t flags;      // bit 0 type given, bit 1 tpg given
};

SPICEdev* mos2_InitTables();
