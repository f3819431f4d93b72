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

struct DioModel {
    GENmodel gen;
    double is, isr, nr, rs, n, tt, cjo, vj, m, eg, xti, fc, bv, ibv, ikf, kf, af;
    double trs1, trs2, tbv1, tbv2, tAbs, tRelGlobal, nbv, nbvl, ibvl, tikf;
    uint8_t given[30];  // one per flag-owning row of the model table
    double nomTemp;     // kelvin
    double depCapF2;    // (1 - fc)^(1 + m)
    double depCapF3;    // 1 - fc (1 + m)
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
    uint8_t given[7];  // one per flag-owning row of the instance table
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
    uint8_t stampPlan;  // the load's grouping of its matrix adds, 0 for none
};

static_assert(offsetof(DioInstance, anode) == sizeof(GENinstance));

SPICEdev* diode_InitTables();
