// The extended junction diode ("DIODE3", device letter D, model type d at
// level 3): bottom and sidewall junctions from drawn or given geometry, two
// temperature laws each for currents and junctions, breakdown with its own
// limiting, high-injection knees, recombination, two capacitance equations
// and a series resistance scaled with the area.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

enum Diode3ParamId : int32_t {
    DIO3_OFF = 20000,
    DIO3_POWER,
    DIO3_MULTIPLIER,
    DIO3_SCALE,
    DIO3_RST,
    DIO3_IST,
    DIO3_BVT,
    DIO3_CJSWT,
    DIO3_CJT,
    DIO3_PHPT,
    DIO3_PBT,
    DIO3_COND,
    DIO3_CAP,
    DIO3_CHARGE,
};

struct Diode3Model {
    GENmodel gen;
    // The stored parameters in table order.
    double af, bv, cjo, cjsw, cta, ctp, dcap, eg, fc, fcs, gap1, gap2, ibv, ikf, ikr, is, isr, jsw, kf, marea, mj, mjsw,
        mpj, nf, nr, php, rs, shrink, tcv, tlev, tlevc, tnom, tpb, tphp, trs, tt, vj, xti, xw;
    uint8_t given[39];  // one per flag-owning row of the model table
    double f2, f2sw, f3, f3sw;
};

enum Diode3Element : int { DIO3_P_PP, DIO3_PP_P, DIO3_P_P, DIO3_N_N, DIO3_PP_N, DIO3_N_PP, DIO3_PP_PP, DIO3_ELEMENTS };
enum Diode3State : int { DIO3_ST_Q = 0, DIO3_ST_CQ, DIO3_ST_VPREV, DIO3_ST_VD, DIO3_STATES };

struct Diode3Instance {
    GENinstance gen;
    int32_t P, N, PP;
    uint8_t off;
    double area, dtemp, ic, l, mult, pj, temp, w;
    uint8_t given[9];  // one per flag-owning row of the instance table
    double IP[2];      // real, imaginary
    double gspr, G, I, Cslot, icap, Aeff, T;
    double tVJ, tCJ, tPHP, tCJSW, tBV, tISR, tRS, tIS;
    double F1, F1sw, fcv, fcsv, nvt, vcrit, vcritBV, nrvt, Itot, Qb, Qsw;
    SpElement* elements[DIO3_ELEMENTS];
    uint8_t acValid, dcValid;
};

static_assert(offsetof(Diode3Instance, P) == sizeof(GENinstance));

SPICEdev* diode3_InitTables();
