// The bipolar junction transistor ("BJT", device letter Q, model types npn,
// pnp and lpnp): Gummel-Poon with separate junction saturation currents, a
// high-current roll-off exponent, substrate diode and junction (vertical or
// lateral), excess phase, current-dependent base resistance, Kull
// quasi-saturation, two temperature-equation families and two noise models.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

// Stored model parameters in table order (aliases share their first name's place).
// clang-format off
#define BJT_MODEL_FIELDS(X)                                                                                       \
    X(is) X(bf) X(nf) X(vaf) X(ikf) X(ise) X(c2) X(ne) X(br) X(nr) X(var) X(ikr) X(isc) X(c4) X(nc) X(nk) X(rb)    \
    X(irb) X(rbm) X(re) X(rc) X(cje) X(vje) X(mje) X(tf) X(xtf) X(vtf) X(itf) X(ptf) X(cjc) X(vjc) X(mjc) X(xcjc) \
    X(tr) X(cjs) X(vjs) X(mjs) X(xtb) X(eg) X(xti) X(fc) X(tnom) X(kf) X(af) X(subs) X(iss) X(ns) X(ef) X(tlev)   \
    X(tlevc) X(gap1) X(gap2) X(ibe) X(ibc) X(tikf1) X(tikf2) X(tikr1) X(tikr2) X(tirb1) X(tirb2) X(tis1) X(tis2) \
    X(tbf1) X(tbf2) X(tbr1) X(tbr2) X(tise1) X(tise2) X(tisc1) X(tisc2) X(tiss1) X(tiss2) X(tvaf1) X(tvar1)       \
    X(titf1) X(ttf1) X(ttr1) X(tnf1) X(tnr1) X(tne1) X(tnc1) X(tns1) X(tmje1) X(tmjc1) X(tmjs1) X(tvaf2) X(tvar2) \
    X(titf2) X(ttf2) X(ttr2) X(tnf2) X(tnr2) X(tne2) X(tnc2) X(tns2) X(tmje2) X(tmjc2) X(tmjs2) X(tvje) X(tvjc)   \
    X(tvjs) X(cte) X(ctc) X(cts) X(tre1) X(tre2) X(trb1) X(trb2) X(trm1) X(trm2) X(trc1) X(trc2) X(tAbs)          \
    X(tRelGlobal) X(vo) X(qco) X(gamma) X(rco) X(quasimod) X(vg) X(d) X(cn) X(nepi) X(noismod) X(afr) X(kfr) X(efr)
// clang-format on

// Given-flag places of the model table: the three type flags, then the fields.
enum BjtModelGiven : int {
    BJT_MG_npn = 0,
    BJT_MG_pnp,
    BJT_MG_lpnp,
#define BJT_MG_ENUM(f) BJT_MG_##f,
    BJT_MODEL_FIELDS(BJT_MG_ENUM)
#undef BJT_MG_ENUM
        BJT_MODEL_GIVEN_COUNT
};
static_assert(BJT_MODEL_GIVEN_COUNT == 130);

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

enum BjtInstanceGiven : int {
    BJT_G_OFF = 0,
    BJT_G_AREA,
    BJT_G_TEMP,
    BJT_G_ICVBE,
    BJT_G_ICVCE,
    BJT_G_VALUE,
    BJT_G_IC,
    BJT_G_M,
    BJT_G_DTEMP,
    BJT_INSTANCE_GIVEN_COUNT
};

struct BjtModel {
    GENmodel gen;
    int32_t type;  // +1 npn, -1 pnp and lpnp
#define BJT_FIELD(f) double f;
    BJT_MODEL_FIELDS(BJT_FIELD)
#undef BJT_FIELD
    uint8_t given[BJT_MODEL_GIVEN_COUNT];
    double ovtf;  // 1 / (1.44 vtf), 0 without vtf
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
    uint8_t given[BJT_INSTANCE_GIVEN_COUNT];
    int32_t off;
    SpElement* elements[BJT_ELEMENTS];
    double gcx, gci, cci, ccx;  // quasi-saturation derivatives
    BjtStampValues stamped;
    double currentRe[4], currentIm[4];  // c, e, b, s of the present solution
    uint8_t currentValid;
};

static_assert(offsetof(BjtInstance, colNode) == sizeof(GENinstance));

SPICEdev* bjt_InitTables();
