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

enum Diode3InstanceGiven : int {
    DIO3_G_OFF = 0,
    DIO3_G_AREA,
    DIO3_G_DTEMP,
    DIO3_G_IC,
    DIO3_G_L,
    DIO3_G_MULT,
    DIO3_G_PJ,
    DIO3_G_TEMP,
    DIO3_G_W,
    DIO3_INSTANCE_GIVEN_COUNT
};

// clang-format off
#define DIO3_MODEL_FIELDS(X)                                                                                      \
    X(af) X(bv) X(cjo) X(cjsw) X(cta) X(ctp) X(dcap) X(eg) X(fc) X(fcs) X(gap1) X(gap2) X(ibv) X(ikf) X(ikr) X(is) \
    X(isr) X(jsw) X(kf) X(marea) X(mj) X(mjsw) X(mpj) X(nf) X(nr) X(php) X(rs) X(shrink) X(tcv) X(tlev) X(tlevc) \
    X(tnom) X(tpb) X(tphp) X(trs) X(tt) X(vj) X(xti) X(xw)
// clang-format on

enum Diode3ModelGiven : int {
#define DIO3_MG_ENUM(f) DIO3_MG_##f,
    DIO3_MODEL_FIELDS(DIO3_MG_ENUM)
#undef DIO3_MG_ENUM
        DIO3_MODEL_GIVEN_COUNT
};
static_assert(DIO3_MODEL_GIVEN_COUNT == 39);

struct Diode3Model {
    GENmodel gen;
#define DIO3_FIELD(f) double f;
    DIO3_MODEL_FIELDS(DIO3_FIELD)
#undef DIO3_FIELD
    uint8_t given[DIO3_MODEL_GIVEN_COUNT];
    double f2, f2sw, f3, f3sw;
};

enum Diode3Element : int { DIO3_P_PP, DIO3_PP_P, DIO3_P_P, DIO3_N_N, DIO3_PP_N, DIO3_N_PP, DIO3_PP_PP, DIO3_ELEMENTS };
enum Diode3State : int { DIO3_ST_Q = 0, DIO3_ST_CQ, DIO3_ST_VPREV, DIO3_ST_VD, DIO3_STATES };

struct Diode3Instance {
    GENinstance gen;
    int32_t P, N, PP;
    uint8_t off;
    double area, dtemp, ic, l, mult, pj, temp, w;
    uint8_t given[DIO3_INSTANCE_GIVEN_COUNT];
    double IP[2];  // real, imaginary
    double gspr, G, I, Cslot, icap, Aeff, T;
    double tVJ, tCJ, tPHP, tCJSW, tBV, tISR, tRS, tIS;
    double F1, F1sw, fcv, fcsv, nvt, vcrit, vcritBV, nrvt, Itot, Qb, Qsw;
    SpElement* elements[DIO3_ELEMENTS];
    uint8_t acValid, dcValid;
};

static_assert(offsetof(Diode3Instance, P) == sizeof(GENinstance));

SPICEdev* diode3_InitTables();
