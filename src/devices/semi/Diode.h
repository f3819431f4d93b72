// The junction diode ("Diode", device letter D, model type d at level 0 or 1):
// saturation and recombination currents, high injection, two breakdown
// currents, series resistance, depletion and diffusion charge, and their
// temperature scaling.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

enum DiodeParamId : int32_t {
    DIO_OFF = 20000,
    DIO_TEMP = 20001,
    DIO_ID = 20002,
    DIO_PWR = 20003,
    DIO_VD = 20004,
    DIO_G = 20005,
    DIO_C = 20006,
    DIO_Q = 20007,
    DIO_RS = 20008,
    DIO_MOD_D = 20113,
    DIO_MOD_TNOM = 20115,
};

enum DiodeInstanceGiven : int {
    DIO_G_OFF = 0,
    DIO_G_AREA,
    DIO_G_TEMP,
    DIO_G_IC,
    DIO_G_VALUE,
    DIO_G_DTEMP,
    DIO_G_M,
    DIO_INSTANCE_GIVEN_COUNT
};

enum DiodeModelGiven : int {
    DIO_MG_D = 0,
    DIO_MG_TNOM,
    DIO_MG_IS,
    DIO_MG_ISR,
    DIO_MG_NR,
    DIO_MG_RS,
    DIO_MG_N,
    DIO_MG_TT,
    DIO_MG_CJO,  // cj0 shares it
    DIO_MG_VJ,
    DIO_MG_M,
    DIO_MG_EG,
    DIO_MG_XTI,
    DIO_MG_FC,
    DIO_MG_BV,
    DIO_MG_IBV,
    DIO_MG_IKF,
    DIO_MG_KF,
    DIO_MG_AF,
    DIO_MG_TRS1,
    DIO_MG_TRS2,
    DIO_MG_TBV1,
    DIO_MG_TBV2,
    DIO_MG_TMEASURED,
    DIO_MG_TABS,
    DIO_MG_TRELGLOBAL,
    DIO_MG_NBV,
    DIO_MG_NBVL,
    DIO_MG_IBVL,
    DIO_MG_TIKF,
    DIO_MODEL_GIVEN_COUNT
};

struct DioModel {
    GENmodel gen;
    double is, isr, nr, rs, n, tt, cjo, vj, m, eg, xti, fc, bv, ibv, ikf, kf, af;
    double trs1, trs2, tbv1, tbv2, tAbs, tRelGlobal, nbv, nbvl, ibvl, tikf;
    uint8_t given[DIO_MODEL_GIVEN_COUNT];
    double nomTemp;   // kelvin
    double depCapF2;  // (1 - fc)^(1 + m)
    double depCapF3;  // 1 - fc (1 + m)
    uint32_t tnomGiven;
};

// Elements: (a, p') (k, p') (p', a) (p', k) (a, a) (k, k) (p', p').
enum DiodeElement : int { DIO_A_PP, DIO_K_PP, DIO_PP_A, DIO_PP_K, DIO_A_A, DIO_K_K, DIO_PP_PP, DIO_ELEMENTS };

// State slots from the first state index.
enum DiodeState : int { DIO_ST_VD = 0, DIO_ST_QD, DIO_ST_CQD, DIO_STATES };

struct DioInstance {
    GENinstance gen;
    int32_t anode;
    int32_t cathode;
    int32_t posPrime;  // behind the series resistance; the anode when rs is 0
    SpElement* elements[DIO_ELEMENTS];
    double area, ic, dtemp, m;
    uint8_t given[DIO_INSTANCE_GIVEN_COUNT];
    uint8_t off;
    double temp;  // kelvin
    double junctionPotT, junctionCapT, depCapV, satCurT, vcrit, depCapF1, brkVcrit, brkVcritLow, recSatCurT,
        conductanceT, breakdownVoltageT;
    double geq;  // junction conductance with the capacitive companion
    double gd;   // junction conductance before the capacitance
    double cd;   // junction current with the capacitor current
    double capd;
    double ikfT;
    double acCurrentRe, acCurrentIm;
    uint8_t acCurrentValid;
};

static_assert(offsetof(DioInstance, anode) == sizeof(GENinstance));

SPICEdev* diode_InitTables();
