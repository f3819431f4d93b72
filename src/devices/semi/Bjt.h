// The bipolar junction transistor ("BJT", device letter Q, model types npn,
// pnp and lpnp): Gummel-Poon with separate junction saturation currents, a
// high-current roll-off exponent, substrate diode and junction (vertical or
// lateral), excess phase, current-dependent base resistance, Kull
// quasi-saturation, two temperature-equation families and two noise models.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

enum BjtParamId : int32_t {
    BJT_OFF = 20000,
    BJT_TEMP,
    BJT_IC,
    BJT_COLNODE,
    BJT_BASENODE,
    BJT_EMITNODE,
    BJT_SUBSTNODE,
    BJT_COLPRIMENODE,
    BJT_BASEPRIMENODE,
    BJT_EMITPRIMENODE,
    BJT_ICOLL,
    BJT_IBASE,
    BJT_IEMIT,
    BJT_ISUBST,
    BJT_PWR,
    BJT_VBE,
    BJT_VBC,
    BJT_GPI,
    BJT_GMU,
    BJT_GM,
    BJT_GO,
    BJT_GX,
    BJT_CQBE,
    BJT_CQBC,
    BJT_CQCS,
    BJT_CQBX,
    BJT_QBE,
    BJT_QBC,
    BJT_QCS,
    BJT_QBX,
    BJT_FT,
    BJT_MOD_NPN = 20031,
    BJT_MOD_PNP,
    BJT_MOD_LPNP,
    BJT_TEMP_FIRST = 20101,  // IS(t) ... RCO(t): 20101 to 20137
    BJT_TEMP_LAST = 20137,
};

struct BjtModel {
    GENmodel gen;
    int32_t type;  // +1 npn, -1 pnp and lpnp
    // The stored parameters in table order; aliases share their first name's place.
    double is, bf, nf, vaf, ikf, ise, c2, ne, br, nr, var, ikr, isc, c4, nc, nk, rb, irb, rbm, re, rc, cje, vje, mje,
        tf, xtf, vtf, itf, ptf, cjc, vjc, mjc, xcjc, tr, cjs, vjs, mjs, xtb, eg, xti, fc, tnom, kf, af, subs, iss, ns,
        ef, tlev, tlevc, gap1, gap2, ibe, ibc, tikf1, tikf2, tikr1, tikr2, tirb1, tirb2, tis1, tis2, tbf1, tbf2, tbr1,
        tbr2, tise1, tise2, tisc1, tisc2, tiss1, tiss2, tvaf1, tvar1, titf1, ttf1, ttr1, tnf1, tnr1, tne1, tnc1, tns1,
        tmje1, tmjc1, tmjs1, tvaf2, tvar2, titf2, ttf2, ttr2, tnf2, tnr2, tne2, tnc2, tns2, tmje2, tmjc2, tmjs2, tvje,
        tvjc, tvjs, cte, ctc, cts, tre1, tre2, trb1, trb2, trm1, trm2, trc1, trc2, tAbs, tRelGlobal, vo, qco, gamma,
        rco, quasimod, vg, d, cn, nepi, noismod, afr, kfr, efr;
    uint8_t given[130];  // one per flag-owning row of the model table: the three type flags, then the fields
    double ovtf;         // 1 / (1.44 vtf), 0 without vtf
};

// Matrix elements in record order; pairs set-up does not create stay null.
enum BjtElement : int {
    BJT_C_CX,
    BJT_B_BP,
    BJT_E_EP,
    BJT_CX_C,
    BJT_CP_BP,
    BJT_CP_EP,
    BJT_BP_B,
    BJT_BP_CP,
    BJT_BP_EP,
    BJT_EP_E,
    BJT_EP_CP,
    BJT_EP_BP,
    BJT_C_C,
    BJT_B_B,
    BJT_E_E,
    BJT_CP_CP,
    BJT_BP_BP,
    BJT_EP_EP,
    BJT_S_S,
    BJT_CP_S,
    BJT_S_CP,
    BJT_B_CP,
    BJT_CP_B,
    BJT_BP_S,
    BJT_S_BP,
    BJT_BP_CX,
    BJT_CX_BP,
    BJT_CP_CX,
    BJT_CX_CX,
    BJT_CX_CP,
    BJT_ELEMENTS
};

enum BjtState : int {
    BJT_ST_VBE = 0,
    BJT_ST_VBC,
    BJT_ST_VSUB,
    BJT_ST_VBCX,
    BJT_ST_QCI,
    BJT_ST_CQCI,
    BJT_ST_QCX,
    BJT_ST_CQCX,
    BJT_ST_QBE,
    BJT_ST_CQBE,
    BJT_ST_QBC,
    BJT_ST_CQBC,
    BJT_ST_QCS,
    BJT_ST_CQCS,
    BJT_ST_QBX,
    BJT_ST_CQBX,
    BJT_ST_CEXBC,
    BJT_ST_GEQCB,
    BJT_ST_GCSUB,
    BJT_ST_GEQBX,
    BJT_STATES
};

// The conductances and equivalent currents of the last regular load, as
// stamped (before the multipliers); the terminal currents are recomputed
// from them through the same stamp.
struct BjtStampValues {
    double gcpr, gx, geqbx, gm, gcsub, gsub, gmu, go, gpi, geqcb, gepr;
    double ceqbx, csubeqC, csubeqB, ceqbc, ceqbe, ceqEpi, geqci, geqcx, ceqQci, ceqQcx;
};

struct BjtInstance {
    GENinstance gen;
    int32_t colNode, baseNode, emitNode, substNode;
    int32_t colPrime, basePrime, emitPrime, colCX;
    double temp;  // kelvin
    // Values at the instance temperature.
    double tSatCur, tBetaF, tBetaR, tBEleakCur, tBCleakCur, tSubSatCur, tBEcap, tBEpot, tBCcap, tSubcap, tBCpot,
        tSubpot, tDepCapBE, tF1e, tDepCapBC, tF1c, vcrit, tIbe, tIbc, tInvRollOffF, tInvRollOffR, tIrb, tInvEarlyF,
        tInvEarlyR, tItf, tTf, tTr, tNf, tNr, tNe, tNc, tNs, tMje, tMjc, tMjs, tF2e, tF3e, tF2c, tF3c, td, tRb, tRbm,
        tCollectorConduct, tEmitterConduct, tVo, tGamma, tRco;
    // Operating point of the last load.
    double cc, cb, cbe, cbc, gpi, gmu, gm, go, gx, gsub, gpiDc, gmuDc, capbe, capbc, capcs, capbx, geqcb;
    double area, icVBE, icVCE, m, dtemp;
    uint8_t given[9];  // one per flag-owning row of the instance table
    int32_t off;
    SpElement* elements[BJT_ELEMENTS];
    double gcx, gci, cci, ccx;  // quasi-saturation derivatives
    BjtStampValues stamped;
    double currentRe[4], currentIm[4];  // c, e, b, s of the present solution
    uint8_t currentValid;
    uint8_t stampPlan;  // the load's grouping of its matrix adds, 0 for none
};

static_assert(offsetof(BjtInstance, colNode) == sizeof(GENinstance));

SPICEdev* bjt_InitTables();
