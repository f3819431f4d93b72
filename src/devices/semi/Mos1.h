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

struct Mos1Model {
    GENmodel gen;
    int32_t type;
    int32_t tpg;
    double tnom;  // kelvin
    double oxideCapFactor;
    double gateConductance;
    double vt0, w, l, kp, lmin, lmax, wmin, wmax, gamma, phi, lambda, rg, rd, rs, cbd, cbs, is, pb, cgso, cgdo, cgbo,
        rsh, cj, mj, cjsw, mjsw, js, tox, ld, wd, u0, fc, nsub, nss, kf, af, n, nlev, tAbs, tRelGlobal;
    uint8_t given[45];  // one per flag-owning row of the model table
    uint8_t flags;      // bit 0 type given, bit 1 tpg given
};

SPICEdev* mos1_InitTables();
