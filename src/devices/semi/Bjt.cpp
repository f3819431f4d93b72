/*
 * Simulates a bipolar transistor inside a circuit simulator: parameter tables, matrix set-up,
 * temperature scaling, the nonlinear load, small-signal and noise analysis, convergence tests and
 * output queries. Set-up creates internal nodes, state slots and matrix elements; the temperature
 * pass then turns model parameters into per-instance t-fields, which the load reads together with
 * the node voltages. Each full load leaves its currents, conductances and stamp in the instance,
 * and the AC, pole-zero, noise, convergence and query routines work from those. One stamp template
 * feeds either the matrix or a current collector, so the reported terminal currents come from the
 * same entries the solver saw. The order is therefore set-up, temperature, load, then the rest.
 */
#include "devices/semi/Bjt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "analysis/AuxSolve.h"
#include "analysis/ConvergenceReport.h"
#include "Ckt/CktMode.h"
#include "analysis/NoiseSources.h"
#include "devices/RowAsks.h"
#include "devices/semi/SemiCharge.h"
#include "devices/semi/SemiLimit.h"
#include "devices/semi/SemiStamp.h"
#include "devices/semi/SemiSupport.h"

namespace {

using namespace semi;

// Enters the potential formula twice, in bjt_Temperature at tnom and in standardTemperature at the
// instance temperature. Both places must use the same value: at t = tnom the two results then
// cancel exactly and the junction potentials come back as the user entered them.
constexpr double kBjtPbConst = 43.11319620262825;
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kTwoPi = 6.283185307179586;

constexpr int32_t kAl = kIn | kAlias;               // 0x13004
constexpr int32_t kCap = kIn | kNoBias;             // 0x83004
constexpr int32_t kNoise = kIn | kAlias | kNoBias;  // 0x93004

// Rows with DEV_FIELD carry a position inside BjtInstance as their id and are read and written
// generically; rows with a BJT_ id go through the switches in bjt_Param and bjt_Ask. The keywords
// temp, Ic-vbe and Ic-vce are also looked up by ig further down, so renaming one here needs the
// same change there. The ids 20101 to 20137 must stay in step with the order of bjtTempOutputs.
constexpr dev_Row kInstanceRows[] = {
    {"off", BJT_OFF, kInFlag | kAlias, devunit::None, 0, "start with zero junction voltages"},
    {"area", DEV_FIELD(BjtInstance, area), kIn, devunit::None, 1, "area factor"},
    {"temp", BJT_TEMP, kIn, devunit::Unknown, 27, "instance temperature (Celsius)"},
    {"Ic-vbe", DEV_FIELD(BjtInstance, icVBE), kAl, devunit::Volt, 0, "initial base-emitter voltage"},
    {"Ic-vce", DEV_FIELD(BjtInstance, icVCE), kAl, devunit::Volt, 0, "initial collector-emitter voltage"},
    {"value", DEV_FIELD(BjtInstance, area), kAl | kMultiplierRow, devunit::None, 1, "area factor, other keyword"},
    {"ic", BJT_IC, kInVec, devunit::Volt, 0, "initial conditions vbe [vce]"},
    dev_Row{"colnode", BJT_COLNODE, kOutInt, devunit::None, 0, "collector node number"}.noFlag(),
    dev_Row{"basenode", BJT_BASENODE, kOutInt, devunit::None, 0, "base node number"}.noFlag(),
    dev_Row{"emitnode", BJT_EMITNODE, kOutInt, devunit::None, 0, "emitter node number"}.noFlag(),
    dev_Row{"substnode", BJT_SUBSTNODE, kOutInt, devunit::None, 0, "substrate node number"}.noFlag(),
    dev_Row{"colprimenode", BJT_COLPRIMENODE, kOutInt, devunit::None, 0, "internal collector node number"}.noFlag(),
    dev_Row{"baseprimenode", BJT_BASEPRIMENODE, kOutInt, devunit::None, 0, "internal base node number"}.noFlag(),
    dev_Row{"emitprimenode", BJT_EMITPRIMENODE, kOutInt, devunit::None, 0, "internal emitter node number"}.noFlag(),
    dev_Row{"Icoll", BJT_ICOLL, kOut, devunit::Amp, 0, "collector current"}.noFlag(),
    dev_Row{"Ibase", BJT_IBASE, kOut, devunit::Amp, 0, "base current"}.noFlag(),
    dev_Row{"Iemit", BJT_IEMIT, kOut, devunit::Amp, 0, "emitter current"}.noFlag(),
    dev_Row{"Isubst", BJT_ISUBST, kOut, devunit::Amp, 0, "substrate current"}.noFlag(),
    dev_Row{"pwr", BJT_PWR, kOut, devunit::Watt, 0, "dissipated power"}.noFlag(),
    dev_Row{"vbe_internal", BJT_VBE, kOut, devunit::Volt, 0, "internal base-emitter voltage"}.noFlag(),
    dev_Row{"vbc_internal", BJT_VBC, kOut, devunit::Volt, 0, "internal base-collector voltage"}.noFlag(),
    dev_Row{"gpi", BJT_GPI, kOut, devunit::Siemen, 0, "input conductance"}.noFlag(),
    dev_Row{"gmu", BJT_GMU, kOut, devunit::Siemen, 0, "feedback conductance"}.noFlag(),
    dev_Row{"gm", BJT_GM, kOut, devunit::Siemen, 0, "transconductance"}.noFlag(),
    dev_Row{"go", BJT_GO, kOut, devunit::Siemen, 0, "output conductance"}.noFlag(),
    dev_Row{"gx", BJT_GX, kOut, devunit::Siemen, 0, "base conductance"}.noFlag(),
    dev_Row{"cqbe", BJT_CQBE, kOut, devunit::Farad, 0, "base-emitter capacitance"}.noFlag(),
    dev_Row{"cqbc", BJT_CQBC, kOut, devunit::Farad, 0, "base-collector capacitance"}.noFlag(),
    dev_Row{"cqcs", BJT_CQCS, kOut, devunit::Farad, 0, "substrate capacitance"}.noFlag(),
    dev_Row{"cqbx", BJT_CQBX, kOut, devunit::Farad, 0, "external base-collector capacitance"}.noFlag(),
    dev_Row{"qbe", BJT_QBE, kOut, devunit::Coulomb, 0, "base-emitter charge"}.noFlag(),
    dev_Row{"qbc", BJT_QBC, kOut, devunit::Coulomb, 0, "base-collector charge"}.noFlag(),
    dev_Row{"qcs", BJT_QCS, kOut, devunit::Coulomb, 0, "substrate charge"}.noFlag(),
    dev_Row{"qbx", BJT_QBX, kOut, devunit::Coulomb, 0, "external base-collector charge"}.noFlag(),
    dev_Row{"ft", BJT_FT, kOut, devunit::Hertz, 0, "transition frequency"}.noFlag(),
    {"m", DEV_FIELD(BjtInstance, m), kIn, devunit::None, 1, "multiplier of this device"},
    {"dtemp", DEV_FIELD(BjtInstance, dtemp), kIn, devunit::Unknown, 0, "rise over the model temperature"},
    dev_MultiplierRow(),
    dev_Row{"IS(t)", 20101, kOut, devunit::Unknown, 0, "IS at the instance temperature"}.noFlag(),
    dev_Row{"IBE(t)", 20102, kOut, devunit::Unknown, 0, "IBE at the instance temperature"}.noFlag(),
    dev_Row{"IBC(t)", 20103, kOut, devunit::Unknown, 0, "IBC at the instance temperature"}.noFlag(),
    dev_Row{"IRB(t)", 20104, kOut, devunit::Unknown, 0, "IRB at the instance temperature"}.noFlag(),
    dev_Row{"IKF(t)", 20105, kOut, devunit::Unknown, 0, "IKF at the instance temperature"}.noFlag(),
    dev_Row{"IKR(t)", 20106, kOut, devunit::Unknown, 0, "IKR at the instance temperature"}.noFlag(),
    dev_Row{"VAF(t)", 20107, kOut, devunit::Unknown, 0, "VAF at the instance temperature"}.noFlag(),
    dev_Row{"VAR(t)", 20108, kOut, devunit::Unknown, 0, "VAR at the instance temperature"}.noFlag(),
    dev_Row{"ITF(t)", 20109, kOut, devunit::Unknown, 0, "ITF at the instance temperature"}.noFlag(),
    dev_Row{"TF(t)", 20110, kOut, devunit::Unknown, 0, "TF at the instance temperature"}.noFlag(),
    dev_Row{"TR(t)", 20111, kOut, devunit::Unknown, 0, "TR at the instance temperature"}.noFlag(),
    dev_Row{"NF(t)", 20112, kOut, devunit::Unknown, 0, "NF at the instance temperature"}.noFlag(),
    dev_Row{"NR(t)", 20113, kOut, devunit::Unknown, 0, "NR at the instance temperature"}.noFlag(),
    dev_Row{"NE(t)", 20114, kOut, devunit::Unknown, 0, "NE at the instance temperature"}.noFlag(),
    dev_Row{"NC(t)", 20115, kOut, devunit::Unknown, 0, "NC at the instance temperature"}.noFlag(),
    dev_Row{"NS(t)", 20116, kOut, devunit::Unknown, 0, "NS at the instance temperature"}.noFlag(),
    dev_Row{"MJE(t)", 20117, kOut, devunit::Unknown, 0, "MJE at the instance temperature"}.noFlag(),
    dev_Row{"MJC(t)", 20118, kOut, devunit::Unknown, 0, "MJC at the instance temperature"}.noFlag(),
    dev_Row{"MJS(t)", 20119, kOut, devunit::Unknown, 0, "MJS at the instance temperature"}.noFlag(),
    dev_Row{"BF(t)", 20120, kOut, devunit::Unknown, 0, "BF at the instance temperature"}.noFlag(),
    dev_Row{"BR(t)", 20121, kOut, devunit::Unknown, 0, "BR at the instance temperature"}.noFlag(),
    dev_Row{"ISE(t)", 20122, kOut, devunit::Unknown, 0, "ISE at the instance temperature"}.noFlag(),
    dev_Row{"ISC(t)", 20123, kOut, devunit::Unknown, 0, "ISC at the instance temperature"}.noFlag(),
    dev_Row{"ISS(t)", 20124, kOut, devunit::Unknown, 0, "ISS at the instance temperature"}.noFlag(),
    dev_Row{"VJE(t)", 20125, kOut, devunit::Unknown, 0, "VJE at the instance temperature"}.noFlag(),
    dev_Row{"VJC(t)", 20126, kOut, devunit::Unknown, 0, "VJC at the instance temperature"}.noFlag(),
    dev_Row{"VJS(t)", 20127, kOut, devunit::Unknown, 0, "VJS at the instance temperature"}.noFlag(),
    dev_Row{"CJE(t)", 20128, kOut, devunit::Unknown, 0, "CJE at the instance temperature"}.noFlag(),
    dev_Row{"CJC(t)", 20129, kOut, devunit::Unknown, 0, "CJC at the instance temperature"}.noFlag(),
    dev_Row{"CJS(t)", 20130, kOut, devunit::Unknown, 0, "CJS at the instance temperature"}.noFlag(),
    dev_Row{"RB(t)", 20131, kOut, devunit::Unknown, 0, "RB at the instance temperature"}.noFlag(),
    dev_Row{"RE(t)", 20132, kOut, devunit::Unknown, 0, "RE at the instance temperature"}.noFlag(),
    dev_Row{"RC(t)", 20133, kOut, devunit::Unknown, 0, "RC at the instance temperature"}.noFlag(),
    dev_Row{"RBM(t)", 20134, kOut, devunit::Unknown, 0, "RBM at the instance temperature"}.noFlag(),
    dev_Row{"GAMMA(t)", 20135, kOut, devunit::Unknown, 0, "GAMMA at the instance temperature"}.noFlag(),
    dev_Row{"VO(t)", 20136, kOut, devunit::Unknown, 0, "VO at the instance temperature"}.noFlag(),
    dev_Row{"RCO(t)", 20137, kOut, devunit::Unknown, 0, "RCO at the instance temperature"}.noFlag(),
};

// The temperature outputs 20101 ... 20137: field and whether it is stored inverted.
struct TempOutput {
    // Byte position of a double inside BjtInstance. bjt_Ask copies sizeof(double) bytes from
    // there, so a field of another type must not be listed.
    size_t offset;
    // True where the instance keeps a reciprocal for speed in the load, such as 1/ikf. The query
    // inverts it again, and a stored 0 reads back as 0, which is how an effect that is switched
    // off appears to the user.
    bool inverse;
};
// Indexed by id minus BJT_TEMP_FIRST, so position is meaning. Entry 4, tInvRollOffF, answers id
// 20105, which the instance table calls IKF(t); being stored inverted, 1/ikf is turned back into
// ikf.
const TempOutput bjtTempOutputs[] = {
    {offsetof(BjtInstance, tSatCur), false},
    {offsetof(BjtInstance, tIbe), false},
    {offsetof(BjtInstance, tIbc), false},
    {offsetof(BjtInstance, tIrb), false},
    {offsetof(BjtInstance, tInvRollOffF), true},
    {offsetof(BjtInstance, tInvRollOffR), true},
    {offsetof(BjtInstance, tInvEarlyF), true},
    {offsetof(BjtInstance, tInvEarlyR), true},
    {offsetof(BjtInstance, tItf), false},
    {offsetof(BjtInstance, tTf), false},
    {offsetof(BjtInstance, tTr), false},
    {offsetof(BjtInstance, tNf), false},
    {offsetof(BjtInstance, tNr), false},
    {offsetof(BjtInstance, tNe), false},
    {offsetof(BjtInstance, tNc), false},
    {offsetof(BjtInstance, tNs), false},
    {offsetof(BjtInstance, tMje), false},
    {offsetof(BjtInstance, tMjc), false},
    {offsetof(BjtInstance, tMjs), false},
    {offsetof(BjtInstance, tBetaF), false},
    {offsetof(BjtInstance, tBetaR), false},
    {offsetof(BjtInstance, tBEleakCur), false},
    {offsetof(BjtInstance, tBCleakCur), false},
    {offsetof(BjtInstance, tSubSatCur), false},
    {offsetof(BjtInstance, tBEpot), false},
    {offsetof(BjtInstance, tBCpot), false},
    {offsetof(BjtInstance, tSubpot), false},
    {offsetof(BjtInstance, tBEcap), false},
    {offsetof(BjtInstance, tBCcap), false},
    {offsetof(BjtInstance, tSubcap), false},
    {offsetof(BjtInstance, tRb), false},
    {offsetof(BjtInstance, tEmitterConduct), true},
    {offsetof(BjtInstance, tCollectorConduct), true},
    {offsetof(BjtInstance, tRbm), false},
    {offsetof(BjtInstance, tGamma), false},
    {offsetof(BjtInstance, tVo), false},
    {offsetof(BjtInstance, tRco), false},
};
// Catches a row added to or dropped from one side only. It checks the count, not the order: two
// swapped entries still compile and then answer each other's query.
static_assert(std::size(bjtTempOutputs) == BJT_TEMP_LAST - BJT_TEMP_FIRST + 1);

// A second keyword for the same parameter writes the same field and shares the first one's given
// flag through sameFlagAs, so a test such as g[mg("tnom")] also sees tref and t_measured. The
// keywords c2 and c4 are different: they have fields of their own and are multiplied by is later,
// in bjt_Temperature.
constexpr dev_Row kModelRows[] = {
    {"npn", BJT_MOD_NPN, kInFlag, devunit::Unknown, 0, "model type npn"},
    {"pnp", BJT_MOD_PNP, kInFlag, devunit::Unknown, 0, "model type pnp"},
    {"lpnp", BJT_MOD_LPNP, kInFlag, devunit::Unknown, 0, "model type lateral pnp"},
    {"is", DEV_FIELD(BjtModel, is), kIn, devunit::Unknown, 1e-16, "transport saturation current"},
    {"bf", DEV_FIELD(BjtModel, bf), kIn, devunit::Unknown, 100, "ideal maximum forward beta"},
    {"nf", DEV_FIELD(BjtModel, nf), kIn, devunit::Unknown, 1, "forward emission coefficient"},
    {"vaf", DEV_FIELD(BjtModel, vaf), kIn, devunit::Unknown, 0, "forward Early voltage"},
    dev_Row{"va", DEV_FIELD(BjtModel, vaf), kAl, devunit::Unknown, 0, "forward Early voltage, other keyword"}
        .sameFlagAs("vaf"),
    {"ikf", DEV_FIELD(BjtModel, ikf), kIn, devunit::Unknown, 0, "forward knee current"},
    dev_Row{"ik", DEV_FIELD(BjtModel, ikf), kAl, devunit::Unknown, 0, "forward knee current, other keyword"}.sameFlagAs(
        "ikf"),
    {"ise", DEV_FIELD(BjtModel, ise), kIn, devunit::Unknown, 0, "base-emitter leakage saturation current"},
    {"c2", DEV_FIELD(BjtModel, c2), kAl, devunit::Unknown, 0, "base-emitter leakage as a multiple of is"},
    {"ne", DEV_FIELD(BjtModel, ne), kIn, devunit::Unknown, 1.5, "base-emitter leakage emission coefficient"},
    {"br", DEV_FIELD(BjtModel, br), kIn, devunit::Unknown, 1, "ideal maximum reverse beta"},
    {"nr", DEV_FIELD(BjtModel, nr), kIn, devunit::Unknown, 1, "reverse emission coefficient"},
    {"var", DEV_FIELD(BjtModel, var), kIn, devunit::Unknown, 0, "reverse Early voltage"},
    dev_Row{"vb", DEV_FIELD(BjtModel, var), kAl, devunit::Unknown, 0, "reverse Early voltage, other keyword"}
        .sameFlagAs("var"),
    {"ikr", DEV_FIELD(BjtModel, ikr), kIn, devunit::Unknown, 0, "reverse knee current"},
    {"isc", DEV_FIELD(BjtModel, isc), kIn, devunit::Unknown, 0, "base-collector leakage saturation current"},
    {"c4", DEV_FIELD(BjtModel, c4), kAl, devunit::Unknown, 0, "base-collector leakage as a multiple of is"},
    {"nc", DEV_FIELD(BjtModel, nc), kIn, devunit::Unknown, 2, "base-collector leakage emission coefficient"},
    {"nk", DEV_FIELD(BjtModel, nk), kIn, devunit::Unknown, 0.5, "high-current roll-off exponent"},
    dev_Row{"nkf", DEV_FIELD(BjtModel, nk), kIn, devunit::Unknown, 0.5, "high-current roll-off exponent, other keyword"}
        .sameFlagAs("nk"),
    {"rb", DEV_FIELD(BjtModel, rb), kIn, devunit::Unknown, 0, "zero-bias base resistance"},
    {"irb", DEV_FIELD(BjtModel, irb), kIn, devunit::Unknown, 0,
     "current where the base resistance falls halfway to rbm"},
    {"rbm", DEV_FIELD(BjtModel, rbm), kIn, devunit::Unknown, 0, "minimum base resistance"},
    {"re", DEV_FIELD(BjtModel, re), kIn, devunit::Unknown, 0, "emitter resistance"},
    {"rc", DEV_FIELD(BjtModel, rc), kIn, devunit::Unknown, 0, "collector resistance"},
    {"cje", DEV_FIELD(BjtModel, cje), kCap, devunit::Unknown, 0, "base-emitter zero-bias depletion capacitance"},
    {"vje", DEV_FIELD(BjtModel, vje), kCap, devunit::Unknown, 0.75, "base-emitter built-in potential"},
    dev_Row{"pe", DEV_FIELD(BjtModel, vje), kAl, devunit::Unknown, 0.75,
            "base-emitter built-in potential, other keyword"}
        .sameFlagAs("vje"),
    {"mje", DEV_FIELD(BjtModel, mje), kCap, devunit::Unknown, 0.33, "base-emitter grading coefficient"},
    dev_Row{"me", DEV_FIELD(BjtModel, mje), kAl, devunit::Unknown, 0.33,
            "base-emitter grading coefficient, other keyword"}
        .sameFlagAs("mje"),
    {"tf", DEV_FIELD(BjtModel, tf), kCap, devunit::Unknown, 0, "ideal forward transit time"},
    {"xtf", DEV_FIELD(BjtModel, xtf), kCap, devunit::Unknown, 0, "bias coefficient of the transit time"},
    {"vtf", DEV_FIELD(BjtModel, vtf), kCap, devunit::Unknown, 0,
     "base-collector voltage dependence of the transit time"},
    {"itf", DEV_FIELD(BjtModel, itf), kCap, devunit::Unknown, 0, "high-current parameter of the transit time"},
    {"ptf", DEV_FIELD(BjtModel, ptf), kCap, devunit::Unknown, 0, "excess phase, degrees"},
    {"cjc", DEV_FIELD(BjtModel, cjc), kCap, devunit::Unknown, 0, "base-collector zero-bias depletion capacitance"},
    {"vjc", DEV_FIELD(BjtModel, vjc), kCap, devunit::Unknown, 0.75, "base-collector built-in potential"},
    dev_Row{"pc", DEV_FIELD(BjtModel, vjc), kAl, devunit::Unknown, 0.75,
            "base-collector built-in potential, other keyword"}
        .sameFlagAs("vjc"),
    {"mjc", DEV_FIELD(BjtModel, mjc), kCap, devunit::Unknown, 0.33, "base-collector grading coefficient"},
    dev_Row{"mc", DEV_FIELD(BjtModel, mjc), kAl, devunit::Unknown, 0.33,
            "base-collector grading coefficient, other keyword"}
        .sameFlagAs("mjc"),
    {"xcjc", DEV_FIELD(BjtModel, xcjc), kCap, devunit::Unknown, 1,
     "fraction of the base-collector capacitance at the internal base"},
    {"tr", DEV_FIELD(BjtModel, tr), kCap, devunit::Unknown, 0, "ideal reverse transit time"},
    {"cjs", DEV_FIELD(BjtModel, cjs), kCap, devunit::Unknown, 0, "substrate zero-bias capacitance"},
    dev_Row{"ccs", DEV_FIELD(BjtModel, cjs), kAl, devunit::Unknown, 0, "substrate zero-bias capacitance, other keyword"}
        .sameFlagAs("cjs"),
    {"vjs", DEV_FIELD(BjtModel, vjs), kCap, devunit::Unknown, 0.75, "substrate junction built-in potential"},
    dev_Row{"ps", DEV_FIELD(BjtModel, vjs), kAl, devunit::Unknown, 0.75,
            "substrate junction built-in potential, other keyword"}
        .sameFlagAs("vjs"),
    {"mjs", DEV_FIELD(BjtModel, mjs), kCap, devunit::Unknown, 0, "substrate junction grading coefficient"},
    dev_Row{"ms", DEV_FIELD(BjtModel, mjs), kAl, devunit::Unknown, 0,
            "substrate junction grading coefficient, other keyword"}
        .sameFlagAs("mjs"),
    {"xtb", DEV_FIELD(BjtModel, xtb), kIn, devunit::Unknown, 0, "forward and reverse beta temperature exponent"},
    {"eg", DEV_FIELD(BjtModel, eg), kIn, devunit::Unknown, 1.11, "energy gap (eV)"},
    {"xti", DEV_FIELD(BjtModel, xti), kIn, devunit::Unknown, 3, "saturation-current temperature exponent"},
    {"fc", DEV_FIELD(BjtModel, fc), kCap, devunit::Unknown, 0.5, "forward-bias depletion capacitance coefficient"},
    {"tnom", DEV_FIELD(BjtModel, tnom), kAl, devunit::Unknown, 27, "nominal temperature (Celsius)"},
    dev_Row{"tref", DEV_FIELD(BjtModel, tnom), kAl, devunit::Unknown, 27,
            "nominal temperature (Celsius), other keyword"}
        .sameFlagAs("tnom"),
    {"kf", DEV_FIELD(BjtModel, kf), kNoise, devunit::Unknown, 0, "flicker-noise coefficient"},
    {"af", DEV_FIELD(BjtModel, af), kNoise, devunit::Unknown, 1, "flicker-noise exponent"},
    {"subs", DEV_FIELD(BjtModel, subs), kAl, devunit::Unknown, 1, "substrate connection: -1 lateral, else vertical"},
    {"iss", DEV_FIELD(BjtModel, iss), kIn, devunit::Unknown, 0, "substrate diode saturation current"},
    {"ns", DEV_FIELD(BjtModel, ns), kIn, devunit::Unknown, 1, "substrate diode emission coefficient"},
    {"ef", DEV_FIELD(BjtModel, ef), kNoise, devunit::Unknown, 1, "flicker-noise frequency exponent"},
    {"tlev", DEV_FIELD(BjtModel, tlev), kAl, devunit::Unknown, 0, "temperature equation selector"},
    {"tlevc", DEV_FIELD(BjtModel, tlevc), kAl, devunit::Unknown, 0,
     "junction potential and capacitance temperature selector"},
    {"gap1", DEV_FIELD(BjtModel, gap1), kIn, devunit::Unknown, 0.000702, "energy-gap temperature coefficient (tlev 2)"},
    {"gap2", DEV_FIELD(BjtModel, gap2), kIn, devunit::Unknown, 1108, "energy-gap temperature offset (tlev 2)"},
    {"ibe", DEV_FIELD(BjtModel, ibe), kIn, devunit::Unknown, 0, "base-emitter saturation current"},
    {"ibc", DEV_FIELD(BjtModel, ibc), kIn, devunit::Unknown, 0, "base-collector saturation current"},
    {"tikf1", DEV_FIELD(BjtModel, tikf1), kIn, devunit::Unknown, 0,
     "linear temperature coefficient of ikf (tlev 3: of its exponent)"},
    {"tikf2", DEV_FIELD(BjtModel, tikf2), kIn, devunit::Unknown, 0,
     "quadratic temperature coefficient of ikf (tlev 3: of its exponent)"},
    {"tikr1", DEV_FIELD(BjtModel, tikr1), kIn, devunit::Unknown, 0,
     "linear temperature coefficient of ikr (tlev 3: of its exponent)"},
    {"tikr2", DEV_FIELD(BjtModel, tikr2), kIn, devunit::Unknown, 0,
     "quadratic temperature coefficient of ikr (tlev 3: of its exponent)"},
    {"tirb1", DEV_FIELD(BjtModel, tirb1), kIn, devunit::Unknown, 0,
     "linear temperature coefficient of irb (tlev 3: of its exponent)"},
    {"tirb2", DEV_FIELD(BjtModel, tirb2), kIn, devunit::Unknown, 0,
     "quadratic temperature coefficient of irb (tlev 3: of its exponent)"},
    {"tis1", DEV_FIELD(BjtModel, tis1), kIn, devunit::Unknown, 0,
     "tlev 3: linear coefficient of the exponent applied to is, ibe, ibc"},
    {"tis2", DEV_FIELD(BjtModel, tis2), kIn, devunit::Unknown, 0,
     "tlev 3: quadratic coefficient of the exponent applied to is, ibe, ibc"},
    {"tbf1", DEV_FIELD(BjtModel, tbf1), kIn, devunit::Unknown, 0, "linear temperature coefficient of bf"},
    {"tbf2", DEV_FIELD(BjtModel, tbf2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of bf"},
    {"tbr1", DEV_FIELD(BjtModel, tbr1), kIn, devunit::Unknown, 0, "linear temperature coefficient of br"},
    {"tbr2", DEV_FIELD(BjtModel, tbr2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of br"},
    {"tise1", DEV_FIELD(BjtModel, tise1), kIn, devunit::Unknown, 0,
     "tlev 3: linear coefficient of the exponent applied to ise"},
    {"tise2", DEV_FIELD(BjtModel, tise2), kIn, devunit::Unknown, 0,
     "tlev 3: quadratic coefficient of the exponent applied to ise"},
    {"tisc1", DEV_FIELD(BjtModel, tisc1), kIn, devunit::Unknown, 0,
     "tlev 3: linear coefficient of the exponent applied to isc"},
    {"tisc2", DEV_FIELD(BjtModel, tisc2), kIn, devunit::Unknown, 0,
     "tlev 3: quadratic coefficient of the exponent applied to isc"},
    {"tiss1", DEV_FIELD(BjtModel, tiss1), kIn, devunit::Unknown, 0,
     "tlev 3: linear coefficient of the exponent applied to iss"},
    {"tiss2", DEV_FIELD(BjtModel, tiss2), kIn, devunit::Unknown, 0,
     "tlev 3: quadratic coefficient of the exponent applied to iss"},
    {"tvaf1", DEV_FIELD(BjtModel, tvaf1), kIn, devunit::Unknown, 0, "linear temperature coefficient of vaf"},
    {"tvar1", DEV_FIELD(BjtModel, tvar1), kIn, devunit::Unknown, 0, "linear temperature coefficient of var"},
    {"titf1", DEV_FIELD(BjtModel, titf1), kIn, devunit::Unknown, 0, "linear temperature coefficient of itf"},
    {"ttf1", DEV_FIELD(BjtModel, ttf1), kIn, devunit::Unknown, 0, "linear temperature coefficient of tf"},
    {"ttr1", DEV_FIELD(BjtModel, ttr1), kIn, devunit::Unknown, 0, "linear temperature coefficient of tr"},
    {"tnf1", DEV_FIELD(BjtModel, tnf1), kIn, devunit::Unknown, 0, "linear temperature coefficient of nf"},
    {"tnr1", DEV_FIELD(BjtModel, tnr1), kIn, devunit::Unknown, 0, "linear temperature coefficient of nr"},
    {"tne1", DEV_FIELD(BjtModel, tne1), kIn, devunit::Unknown, 0, "linear temperature coefficient of ne"},
    {"tnc1", DEV_FIELD(BjtModel, tnc1), kIn, devunit::Unknown, 0, "linear temperature coefficient of nc"},
    {"tns1", DEV_FIELD(BjtModel, tns1), kIn, devunit::Unknown, 0, "linear temperature coefficient of ns"},
    {"tmje1", DEV_FIELD(BjtModel, tmje1), kIn, devunit::Unknown, 0, "linear temperature coefficient of mje"},
    {"tmjc1", DEV_FIELD(BjtModel, tmjc1), kIn, devunit::Unknown, 0, "linear temperature coefficient of mjc"},
    {"tmjs1", DEV_FIELD(BjtModel, tmjs1), kIn, devunit::Unknown, 0, "linear temperature coefficient of mjs"},
    {"tvaf2", DEV_FIELD(BjtModel, tvaf2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of vaf"},
    {"tvar2", DEV_FIELD(BjtModel, tvar2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of var"},
    {"titf2", DEV_FIELD(BjtModel, titf2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of itf"},
    {"ttf2", DEV_FIELD(BjtModel, ttf2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of tf"},
    {"ttr2", DEV_FIELD(BjtModel, ttr2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of tr"},
    {"tnf2", DEV_FIELD(BjtModel, tnf2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of nf"},
    {"tnr2", DEV_FIELD(BjtModel, tnr2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of nr"},
    {"tne2", DEV_FIELD(BjtModel, tne2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of ne"},
    {"tnc2", DEV_FIELD(BjtModel, tnc2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of nc"},
    {"tns2", DEV_FIELD(BjtModel, tns2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of ns"},
    {"tmje2", DEV_FIELD(BjtModel, tmje2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of mje"},
    {"tmjc2", DEV_FIELD(BjtModel, tmjc2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of mjc"},
    {"tmjs2", DEV_FIELD(BjtModel, tmjs2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of mjs"},
    {"tvje", DEV_FIELD(BjtModel, tvje), kIn, devunit::Unknown, 0, "linear temperature coefficient of vje (tlevc 1, 2)"},
    {"tvjc", DEV_FIELD(BjtModel, tvjc), kIn, devunit::Unknown, 0, "linear temperature coefficient of vjc (tlevc 1, 2)"},
    {"tvjs", DEV_FIELD(BjtModel, tvjs), kIn, devunit::Unknown, 0, "linear temperature coefficient of vjs (tlevc 1, 2)"},
    {"cte", DEV_FIELD(BjtModel, cte), kIn, devunit::Unknown, 0, "linear temperature coefficient of cje (tlevc 1)"},
    {"ctc", DEV_FIELD(BjtModel, ctc), kIn, devunit::Unknown, 0, "linear temperature coefficient of cjc (tlevc 1)"},
    {"cts", DEV_FIELD(BjtModel, cts), kIn, devunit::Unknown, 0, "linear temperature coefficient of cjs (tlevc 1)"},
    {"tre1", DEV_FIELD(BjtModel, tre1), kIn, devunit::Unknown, 0, "linear temperature coefficient of re"},
    {"tre2", DEV_FIELD(BjtModel, tre2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of re"},
    {"trb1", DEV_FIELD(BjtModel, trb1), kIn, devunit::Unknown, 0, "linear temperature coefficient of rb"},
    dev_Row{"trb", DEV_FIELD(BjtModel, trb1), kAl, devunit::Unknown, 0,
            "linear temperature coefficient of rb, other keyword"}
        .sameFlagAs("trb1"),
    {"trb2", DEV_FIELD(BjtModel, trb2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of rb"},
    {"trm1", DEV_FIELD(BjtModel, trm1), kIn, devunit::Unknown, 0, "linear temperature coefficient of rbm"},
    {"trm2", DEV_FIELD(BjtModel, trm2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of rbm"},
    {"trc1", DEV_FIELD(BjtModel, trc1), kIn, devunit::Unknown, 0, "linear temperature coefficient of rc"},
    dev_Row{"trc", DEV_FIELD(BjtModel, trc1), kAl, devunit::Unknown, 0,
            "linear temperature coefficient of rc, other keyword"}
        .sameFlagAs("trc1"),
    {"trc2", DEV_FIELD(BjtModel, trc2), kIn, devunit::Unknown, 0, "quadratic temperature coefficient of rc"},
    dev_Row{"t_measured", DEV_FIELD(BjtModel, tnom), kAl, devunit::Unknown, 27,
            "nominal temperature (Celsius), other keyword"}
        .sameFlagAs("tnom"),
    {"t_abs", DEV_FIELD(BjtModel, tAbs), kAl, devunit::Unknown, 0, "absolute model temperature (Celsius)"},
    {"t_rel_global", DEV_FIELD(BjtModel, tRelGlobal), kAl, devunit::Unknown, 0, "rise over the circuit temperature"},
    {"vo", DEV_FIELD(BjtModel, vo), kIn, devunit::Unknown, 10, "quasi-saturation: carrier-velocity saturation voltage"},
    {"qco", DEV_FIELD(BjtModel, qco), kIn, devunit::Unknown, 0, "quasi-saturation: epitaxial charge factor"},
    {"gamma", DEV_FIELD(BjtModel, gamma), kIn, devunit::Unknown, 1e-11, "quasi-saturation: epitaxial doping factor"},
    {"rco", DEV_FIELD(BjtModel, rco), kIn, devunit::Unknown, 0, "quasi-saturation: epitaxial resistance"},
    {"quasimod", DEV_FIELD(BjtModel, quasimod), kIn, devunit::Unknown, 0,
     "quasi-saturation parameters vary with temperature"},
    {"vg", DEV_FIELD(BjtModel, vg), kIn, devunit::Unknown, 1.206,
     "quasi-saturation: energy gap for the temperature of gamma"},
    {"d", DEV_FIELD(BjtModel, d), kIn, devunit::Unknown, 0, "quasi-saturation: temperature exponent of vo below cn"},
    {"cn", DEV_FIELD(BjtModel, cn), kIn, devunit::Unknown, 0, "quasi-saturation: temperature exponent of rco"},
    {"nepi", DEV_FIELD(BjtModel, nepi), kIn, devunit::Unknown, 1,
     "quasi-saturation: emission coefficient of the epitaxial layer"},
    {"noismod", DEV_FIELD(BjtModel, noismod), kIn, devunit::Unknown, 1, "noise model selector"},
    {"afr", DEV_FIELD(BjtModel, afr), kIn, devunit::Unknown, 0, "reverse flicker-noise exponent"},
    {"kfr", DEV_FIELD(BjtModel, kfr), kIn, devunit::Unknown, 0, "reverse flicker-noise coefficient"},
    {"efr", DEV_FIELD(BjtModel, efr), kIn, devunit::Unknown, 0, "reverse flicker-noise frequency exponent"},
};
// A tripwire for edits: whoever adds or removes a model row has to change this number on purpose.
static_assert(std::size(kModelRows) == 145);

// Built at compile time because of constinit, so the tables exist before any run-time initialiser
// registers the device. BJTdev hands out their data pointers.
constinit auto bjtInstanceParms = dev_Table<BjtInstance>(kInstanceRows);
constinit auto bjtModelParms = dev_Table<BjtModel>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }
// Being consteval, each use collapses to a constant index into the model's given array, so the
// keyword tests inside the load cost no string search.
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

const char* bjtTerminals[] = {"c", "b", "e", "s"};
// The order is that of n[0] to n[8] in bjt_Noise, which writes result k under output index k. The
// ninth entry is the place of the sum over the other eight.
const char* bjtNoiseSources[] = {"rc", "rb", "re", "ic", "ibc", "ibe", "1overf", "1overfR", ""};
// Listed as c, b, e, s, whereas the instance stores its currents as c, e, b, s. The two orders
// never meet directly, because each entry names a query id and bjt_Ask maps that id to the stored
// slot.
IFcurrentInfo bjtCurrents[] = {
    {"c", 0, 0, BJT_ICOLL, 0, 1, 1},
    {"b", 0, 0, BJT_IBASE, 0, 1, 1},
    {"e", 0, 0, BJT_IEMIT, 0, 1, 1},
    {"s", 0, 0, BJT_ISUBST, 0, 1, 1},
};
// Offsets relative to an instance's first state. BJTdev announces five of them in numStates, so
// the length of this list and that number have to change together.
int32_t bjtChargeStates[] = {BJT_ST_QCS, BJT_ST_QBC, BJT_ST_QBE, BJT_ST_QCI, BJT_ST_QCX};

// Exactly -1 selects the lateral form, in which the substrate junction hangs on the internal base;
// with any other value it hangs on the internal collector. Set-up, both stamps and the load ask
// this same function, so they agree on where the junction sits.
inline bool lateral(const BjtModel* model) { return model->subs == -1.0; }
// A nonzero rco switches the epitaxial collector model on. It decides whether set-up adds the
// extra matrix elements and whether the load takes the general stamp or the planned one, so
// changing rco across zero calls for a new set-up.
inline bool quasiSat(const BjtModel* model) { return model->rco != 0.0; }

// --- parameters -----------------------------------------------------------

int bjt_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    BjtInstance* inst = reinterpret_cast<BjtInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    case BJT_TEMP: return setInstanceCelsius(inst, value, ig("temp"));
    case BJT_OFF: inst->off = value->scalar.integer; return 0;
    case BJT_IC: return setIcVector(value, {&inst->icVBE, &inst->icVCE}, inst->given, {ig("Ic-vbe"), ig("Ic-vce")});
    default: return E_BADPARM;
    }
}

// The polarity keywords act as flags: a value of zero leaves the model as it was, so npn=0 does
// not turn it into a pnp. An unknown id is refused with E_BADPARM.
int bjt_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    BjtModel* model = reinterpret_cast<BjtModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    const bool set = value->scalar.integer != 0;
    switch (id) {
    case BJT_MOD_NPN:
        if (set) model->type = 1;
        return 0;
    case BJT_MOD_PNP:
        if (set) model->type = -1;
        return 0;
    case BJT_MOD_LPNP:
        // A lateral pnp is a pnp whose substrate sits on the base, so both properties are set.
        // Marking subs as given records the -1 as if the user had written it.
        if (set) {
            model->type = -1;
            model->subs = -1.0;
            model->given[mg("subs")] = 1;
        }
        return 0;
    default: return E_BADPARM;
    }
}

// The lpnp answer is derived from type and subs, not stored. A pnp model with subs = -1 therefore
// reports itself as lpnp however it was entered, and an lpnp also answers 1 for pnp.
int bjt_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    BjtModel* model = reinterpret_cast<BjtModel*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    switch (id) {
    case BJT_MOD_NPN: dev_SetInteger(value, model->type == 1); return 0;
    case BJT_MOD_PNP: dev_SetInteger(value, model->type == -1); return 0;
    case BJT_MOD_LPNP: dev_SetInteger(value, model->type == -1 && model->subs == -1.0); return 0;
    default: return E_BADPARM;
    }
}

// --- set-up ---------------------------------------------------------------

uint8_t stampPlanOf(const BjtModel* model, const BjtInstance* inst);

// Walks every instance, decides which of its nodes are separate, reserves its state slots and
// fetches pointers to the matrix elements it will write. An error from a node or element request
// stops the work on that instance and is returned. Pole-zero analysis uses the same routine.
int bjt_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* ckt, int* states) {
    auto perModel = [&](BjtModel* model) {
        // The load multiplies voltages and currents by type as a sign, so it must be 1 or -1. A
        // model that named no polarity becomes an npn.
        if (model->type != 1 && model->type != -1) model->type = 1;
        return 0;
    };
    return dev_ForEachInstance<BjtModel, BjtInstance>(
        models, ckt, perModel, [&](BjtModel* model, BjtInstance* inst) -> int {
            // The inner collector is separate if there is a series resistance or an epitaxial
            // region. With rc = 0 and rco nonzero it still needs its own node, because the
            // epitaxial current flows between it and the outer collector. The base and emitter
            // below depend on one resistance each; at zero the internal node is simply the
            // terminal.
            if (model->rc == 0.0 && model->rco == 0.0)
                inst->colPrime = inst->colNode;
            else if (int rc = internalNode(ckt, &inst->gen, "collector", &inst->colPrime))
                return rc;
            if (model->rb == 0.0)
                inst->basePrime = inst->baseNode;
            else if (int rc = internalNode(ckt, &inst->gen, "base", &inst->basePrime))
                return rc;
            if (model->re == 0.0)
                inst->emitPrime = inst->emitNode;
            else if (int rc = internalNode(ckt, &inst->gen, "emitter", &inst->emitPrime))
                return rc;
            // The instance owns BJT_STATES consecutive slots from here on, and the shared counter
            // moves past them for the next instance. Every state access adds one of the BJT_ST_
            // offsets to firstState.
            inst->gen.firstState = *states;
            *states += BJT_STATES;

            const int c = inst->colNode, b = inst->baseNode, e = inst->emitNode, s = inst->substNode;
            const int cp = inst->colPrime, bp = inst->basePrime, ep = inst->emitPrime;
            SpElement** el = inst->elements;
            // Clearing matters beyond tidiness: the small-signal stamp recognises the substrate
            // connection by which pair of pointers is set, so a pointer left from an earlier
            // set-up would make it write a pair that this model does not use.
            for (int k = 0; k < BJT_ELEMENTS; ++k) el[k] = nullptr;
            struct Want {
                int index, row, col;
            };
            // Each entry names an element slot with its row and column node. These nineteen are
            // needed by every variant; the substrate pair, the collector-resistance pair and the
            // epitaxial ones follow according to the model. A pair of equal nodes is allowed, as
            // when b' is b, and then several slots refer to one matrix position.
            const Want common[] = {
                {BJT_B_BP, b, bp},   {BJT_E_EP, e, ep},   {BJT_CP_BP, cp, bp}, {BJT_CP_EP, cp, ep}, {BJT_BP_B, bp, b},
                {BJT_BP_CP, bp, cp}, {BJT_BP_EP, bp, ep}, {BJT_EP_E, ep, e},   {BJT_EP_CP, ep, cp}, {BJT_EP_BP, ep, bp},
                {BJT_C_C, c, c},     {BJT_B_B, b, b},     {BJT_E_E, e, e},     {BJT_CP_CP, cp, cp}, {BJT_BP_BP, bp, bp},
                {BJT_EP_EP, ep, ep}, {BJT_S_S, s, s},     {BJT_B_CP, b, cp},   {BJT_CP_B, cp, b},
            };
            for (const Want& w : common)
                if (!element(ckt, el[w.index], w.row, w.col)) return E_NOMEM;
            // Only the pair matching the substrate connection is requested. The other two pointers
            // stay null, and the stamps have to choose the pair by the same rule.
            const bool ok = lateral(model) ? element(ckt, el[BJT_BP_S], bp, s) && element(ckt, el[BJT_S_BP], s, bp)
                                           : element(ckt, el[BJT_CP_S], cp, s) && element(ckt, el[BJT_S_CP], s, cp);
            if (!ok) return E_NOMEM;
            // Without the epitaxial region the collector resistance ends at c' itself, so colCX is
            // made an alias of it and the C_CX and CX_C entries land between c and c'. The stamp
            // plan is computed last because it groups the element pointers that were just fetched.
            if (!quasiSat(model)) {
                inst->colCX = cp;
                if (!element(ckt, el[BJT_C_CX], c, cp) || !element(ckt, el[BJT_CX_C], cp, c)) return E_NOMEM;
                inst->stampPlan = stampPlanOf(model, inst);
                return 0;
            }
            // The load sends quasi-saturation instances through bjt_Stamp, which takes no plan, so
            // the value here is a mere filler.
            inst->stampPlan = 0;
            // Three nodes lie in line here: the terminal c, then cx behind rc, then c' behind the
            // epitaxial region. With rc = 0 the first two coincide.
            if (model->rc == 0.0)
                inst->colCX = c;
            else if (int rc = internalNode(ckt, &inst->gen, "epi", &inst->colCX))
                return rc;
            const int cx = inst->colCX;
            // The element between b' and cx carries nothing but the epitaxial charge, so it is
            // requested only with qco nonzero. The stamps guard their writes to it with the same
            // test.
            if (model->qco != 0.0 && !element(ckt, el[BJT_BP_CX], bp, cx)) return E_NOMEM;
            const Want epi[] = {{BJT_CP_CX, cp, cx}, {BJT_CX_BP, cx, bp}, {BJT_CX_CP, cx, cp},
                                {BJT_CX_CX, cx, cx}, {BJT_C_CX, c, cx},   {BJT_CX_C, cx, c}};
            for (const Want& w : epi)
                if (!element(ckt, el[w.index], w.row, w.col)) return E_NOMEM;
            return 0;
        });
}

// --- temperature ----------------------------------------------------------

// x (1 + c1 dT + c2 dT^2)
inline double tscale(double x, double c1, double c2, double dt) { return x * (1.0 + c1 * dt + c2 * dt * dt); }
// Zero stands for an effect that is left out, such as no knee current, and not for an infinite
// reciprocal. Keeping 0 as 0 in both directions lets the load multiply by it and drop the term.
inline double inverseOf(double x) { return x != 0.0 ? 1.0 / x : 0.0; }

// Depletion constant F1 of a junction: the charge at the forward corner.
inline double depletionF1(double pot, double mj, double xfc) {
    // The power (1 - fc)^(1 - mj) is formed as an exponential, with xfc = ln(1 - fc) passed in.
    // With pot = 0.75, mj = 0.33 and fc = 0.5 the exponential is about 0.6285 and the result about
    // 0.416. At mj = 1 the general form would divide zero by zero, so its logarithmic limit is
    // used.
    return mj != 1.0 ? pot * (1.0 - std::exp((1.0 - mj) * xfc)) / (1.0 - mj) : -pot * xfc;
}

// The path for models that set none of the parameters that select the extended equations. It fills
// every t-field that the load and the later steps of bjt_Temperature read; those without a
// temperature law here are plain copies, so the load needs no second case. The pbfact1 argument is
// the potential term at tnom, worked out once per model.
void standardTemperature(CktCircuit* ckt, BjtModel* model, BjtInstance* inst, double modelTemp, double tnom,
                         double pbfact1) {
    const double t = inst->temp, vt = kKoverQ * t, ratio = t / tnom;
    // Logarithm of the growth of the saturation current. It is 0 at t = tnom, which leaves is
    // unchanged. From 300 K to 350 K with xti = 3 and eg = 1.11 it is 0.46 + 6.13 = 6.6, a growth
    // of roughly 730 times. The leakage currents use the same value divided by their emission
    // coefficient.
    const double factlog = model->xti * std::log(ratio) + model->eg * (ratio - 1.0) / vt;
    const double bfactor = std::pow(ratio, model->xtb);
    inst->tSatCur = model->is * std::exp(factlog);
    inst->tBetaF = model->bf * bfactor;
    inst->tBetaR = model->br * bfactor;
    inst->tBEleakCur = model->ise * std::exp(factlog / model->ne) / bfactor;
    inst->tBCleakCur = model->isc * std::exp(factlog / model->nc) / bfactor;
    inst->tSubSatCur = model->iss * std::exp(factlog / model->ns) / bfactor;
    const double fact1 = tnom / kRefTemp, fact2 = t / kRefTemp;
    const double pbfact = -vt * (3.0 * std::log(fact2) - bandGap(t) / vt + kBjtPbConst);
    // Works in two steps: it first takes the potential and the capacitance from tnom back to
    // kRefTemp, then forward to the instance temperature. For t = tnom the two steps undo each
    // other, so pot = vj and cap = cj. The reference potential pbo appears in both steps and must
    // be the same in each.
    auto junction = [&](double vj, double cj, double mj, double* pot, double* cap) {
        const double pbo = (vj - pbfact1) / fact1;
        *pot = pbfact + fact2 * pbo;
        *cap = cj / (1.0 + mj * (4e-4 * (tnom - kRefTemp) - (vj - pbo) / pbo)) *
               (1.0 + mj * (4e-4 * (t - kRefTemp) - (*pot - pbo) / pbo));
    };
    junction(model->vje, model->cje, model->mje, &inst->tBEpot, &inst->tBEcap);
    junction(model->vjc, model->cjc, model->mjc, &inst->tBCpot, &inst->tBCcap);
    junction(model->vjs, model->cjs, model->mjs, &inst->tSubpot, &inst->tSubcap);
    inst->tIbe = model->ibe;
    inst->tIbc = model->ibc;
    inst->tIrb = model->irb;
    inst->tItf = model->itf;
    inst->tTf = model->tf;
    inst->tTr = model->tr;
    inst->tNf = model->nf;
    inst->tNr = model->nr;
    inst->tNe = model->ne;
    inst->tNc = model->nc;
    inst->tNs = model->ns;
    inst->tMje = model->mje;
    inst->tMjc = model->mjc;
    inst->tMjs = model->mjs;
    inst->tInvRollOffF = inverseOf(model->ikf);
    inst->tInvRollOffR = inverseOf(model->ikr);
    inst->tInvEarlyF = inverseOf(model->vaf);
    inst->tInvEarlyR = inverseOf(model->var);
    // A negative potential is reported but does not stop the calculation, as this function returns
    // nothing. The message blames the instance when it runs at a temperature of its own and the
    // model otherwise, which tells the user where to look.
    const struct {
        double pot;
        const char* name;
    } pots[] = {{inst->tBCpot, "VJC"}, {inst->tBEpot, "VJE"}, {inst->tSubpot, "VJS"}};
    for (const auto& p : pots) {
        if (p.pot >= 0.0) continue;
        if (t != modelTemp)
            ckt_AddError(ckt, "Instance '%s': The temperature adjusted value of %s is less than zero", inst->gen.name,
                         p.name);
        else
            ckt_AddError(ckt, "Model '%s': The temperature adjusted value of %s is less than zero", model->gen.name,
                         p.name);
    }
}

void extendedTemperature(BjtModel* model, BjtInstance* inst, double tnom) {
    const double t = inst->temp, vt = kKoverQ * t, vtnom = kKoverQ * tnom, ratio = t / tnom, dt = t - tnom;
    const int tlev = static_cast<int>(model->tlev);
    const int tlevc = static_cast<int>(model->tlevc);
    double eg0 = 1.16, ga = 7.02e-4, gb = 1108.0;
    // The model's own gap coefficients replace the built-in ones only for tlev 2. The two gap
    // values computed next are used for the potentials as well, under tlevc 0 and the default
    // case, whatever tlev is.
    if (tlev == 2) {
        eg0 = model->eg;
        ga = model->gap1;
        gb = model->gap2;
    }
    const double egNom = eg0 - ga * tnom * tnom / (tnom + gb);
    const double egT = eg0 - ga * t * t / (t + gb);
    // Exponent of the saturation-current law. With tlev 2 the energy gap is evaluated separately
    // at each temperature; otherwise eg is held constant. Both forms vanish at t = tnom.
    const double e = tlev == 2 ? model->xti * std::log(ratio) + (egNom / vtnom - egT / vt)
                               : model->xti * std::log(ratio) + (model->eg / vtnom - model->eg / vt);
    const double bfa = tscale(model->bf, model->tbf1, model->tbf2, dt);
    const double bra = tscale(model->br, model->tbr1, model->tbr2, dt);
    inst->tInvEarlyF = model->vaf != 0.0 ? 1.0 / tscale(model->vaf, model->tvaf1, model->tvaf2, dt) : 0.0;
    inst->tInvEarlyR = model->var != 0.0 ? 1.0 / tscale(model->var, model->tvar1, model->tvar2, dt) : 0.0;
    inst->tItf = tscale(model->itf, model->titf1, model->titf2, dt);
    inst->tTf = tscale(model->tf, model->ttf1, model->ttf2, dt);
    inst->tTr = tscale(model->tr, model->ttr1, model->ttr2, dt);
    inst->tNf = tscale(model->nf, model->tnf1, model->tnf2, dt);
    inst->tNr = tscale(model->nr, model->tnr1, model->tnr2, dt);
    inst->tNe = tscale(model->ne, model->tne1, model->tne2, dt);
    inst->tNc = tscale(model->nc, model->tnc1, model->tnc2, dt);
    inst->tNs = tscale(model->ns, model->tns1, model->tns2, dt);
    inst->tMje = tscale(model->mje, model->tmje1, model->tmje2, dt);
    inst->tMjc = tscale(model->mjc, model->tmjc1, model->tmjc2, dt);
    inst->tMjs = tscale(model->mjs, model->tmjs1, model->tmjs2, dt);
    auto poly = [dt](double c1, double c2) { return 1.0 + c1 * dt + c2 * dt * dt; };
    // Here the coefficients of ikf, ikr and irb scale the value itself. The separate junction
    // currents ibe and ibc divide the common exponent by their emission coefficient, whereas is
    // takes it whole.
    if (tlev != 3) {
        inst->tSatCur = model->is * std::exp(e);
        inst->tIbe = model->ibe * std::exp(e / model->nf);
        inst->tIbc = model->ibc * std::exp(e / model->nr);
        inst->tInvRollOffF = model->ikf != 0.0 ? 1.0 / tscale(model->ikf, model->tikf1, model->tikf2, dt) : 0.0;
        inst->tInvRollOffR = model->ikr != 0.0 ? 1.0 / tscale(model->ikr, model->tikr1, model->tikr2, dt) : 0.0;
        inst->tIrb = tscale(model->irb, model->tirb1, model->tirb2, dt);
    } else {
        // Under tlev 3 the polynomial is an exponent on the parameter, not a factor. With is =
        // 1e-16, tis1 = -0.001 and dt = 50 it gives p = 0.95 and a current of about 6.3e-16. The
        // tests on ikf and ikr keep a missing knee current at 0 instead of dividing by a power of
        // zero.
        const double p = poly(model->tis1, model->tis2);
        inst->tSatCur = std::pow(model->is, p);
        inst->tIbe = std::pow(model->ibe, p);
        inst->tIbc = std::pow(model->ibc, p);
        inst->tInvRollOffF = model->ikf != 0.0 ? 1.0 / std::pow(model->ikf, poly(model->tikf1, model->tikf2)) : 0.0;
        inst->tInvRollOffR = model->ikr != 0.0 ? 1.0 / std::pow(model->ikr, poly(model->tikr1, model->tikr2)) : 0.0;
        inst->tIrb = std::pow(model->irb, poly(model->tirb1, model->tirb2));
    }
    // Here xtb acts as a linear coefficient, while tlev 0 and 2 use it as a power of t/tnom. In
    // both cases the leakage currents are divided by the factor that multiplies the gains. The
    // last branch ignores xtb and takes the leakage currents from powers with exponent polynomials
    // of their own.
    if (tlev == 1) {
        const double f = 1.0 + model->xtb * dt;
        inst->tBetaF = bfa * f;
        inst->tBetaR = bra * f;
        inst->tBEleakCur = std::exp(e / model->ne) * model->ise / f;
        inst->tBCleakCur = std::exp(e / model->nc) * model->isc / f;
        inst->tSubSatCur = std::exp(e / model->ns) * model->iss / f;
    } else if (tlev == 0 || tlev == 2) {
        const double f = std::pow(ratio, model->xtb);
        inst->tBetaF = f * bfa;
        inst->tBetaR = f * bra;
        inst->tBEleakCur = std::exp(e / model->ne) * model->ise / f;
        inst->tBCleakCur = std::exp(e / model->nc) * model->isc / f;
        inst->tSubSatCur = std::exp(e / model->ns) * model->iss / f;
    } else {
        inst->tBetaF = bfa;
        inst->tBetaR = bra;
        inst->tBEleakCur = std::pow(model->ise, poly(model->tise1, model->tise2));
        inst->tBCleakCur = std::pow(model->isc, poly(model->tisc1, model->tisc2));
        inst->tSubSatCur = std::pow(model->iss, poly(model->tiss1, model->tiss2));
    }
    switch (tlevc) {
    // Potentials scale with temperature less a gap term shared by the three junctions. Each
    // capacitance is derived from its new potential, so the potentials come first. At dt = 0 the
    // gap term is 0 and the capacitance brackets reduce to 1.
    case 0: {
        const double pbx = vt * (3.0 * std::log(ratio) + egNom / vtnom - egT / vt);
        inst->tBEpot = model->vje * ratio - pbx;
        inst->tBCpot = model->vjc * ratio - pbx;
        inst->tSubpot = model->vjs * ratio - pbx;
        inst->tBEcap = model->cje * (1.0 + model->mje * (1.0 + 4e-4 * dt - inst->tBEpot / model->vje));
        inst->tBCcap = model->cjc * (1.0 + model->mjc * (1.0 + 4e-4 * dt - inst->tBCpot / model->vjc));
        inst->tSubcap = model->cjs * (1.0 + model->mjs * (1.0 + 4e-4 * dt - inst->tSubpot / model->vjs));
        break;
    }
    // Potentials fall linearly in both cases; the capacitances differ. Case 1 gives them linear
    // coefficients, while case 2 derives them from the potential. With vje = 0.75, tvje = 0.002
    // and dt = 50 the potential is 0.65, and for mje = 0.33 the capacitance grows by
    // (0.75/0.65)^0.33, about 1.048.
    case 1:
    case 2:
        inst->tBEpot = model->vje - model->tvje * dt;
        inst->tBCpot = model->vjc - model->tvjc * dt;
        inst->tSubpot = model->vjs - model->tvjs * dt;
        if (tlevc == 1) {
            inst->tBEcap = model->cje * (1.0 + model->cte * dt);
            inst->tBCcap = model->cjc * (1.0 + model->ctc * dt);
            inst->tSubcap = model->cjs * (1.0 + model->cts * dt);
        } else {
            inst->tBEcap = model->cje * std::pow(model->vje / inst->tBEpot, model->mje);
            inst->tBCcap = model->cjc * std::pow(model->vjc / inst->tBCpot, model->mjc);
            inst->tSubcap = model->cjs * std::pow(model->vjs / inst->tSubpot, model->mjs);
        }
        break;
    // Any other selector value moves each potential along a straight line whose slope follows from
    // the band gap at tnom, and shrinks or grows the capacitance by half the relative change of
    // the potential. At dt = 0 both are unchanged.
    default: {
        const double a3 = egNom + 3.0 * vtnom + (eg0 - egNom) * (2.0 - tnom / (tnom + gb));
        auto junction = [&](double vj, double cj, double* pot, double* cap) {
            const double dvj = (a3 - vj) / tnom;
            *pot = vj + dt * dvj;
            *cap = cj * (1.0 - 0.5 * dvj * dt / vj);
        };
        junction(model->vje, model->cje, &inst->tBEpot, &inst->tBEcap);
        junction(model->vjc, model->cjc, &inst->tBCpot, &inst->tBCcap);
        junction(model->vjs, model->cjs, &inst->tSubpot, &inst->tSubcap);
        break;
    }
    }
}

// Completes the model's defaults and derived values, then computes the temperature-dependent
// fields of each instance. The variables declared ahead of the two lambdas carry results from the
// model step to its instances, so the model step has to run before them and again for every
// further model. The load does not recompute these fields, so a change of temperature or
// parameters needs this pass again.
int bjt_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    // What the instances take from their model's step.
    double modelTemp = 0.0, tnom = 0.0, pbfact1 = 0.0, xfc = 0.0;
    bool extended = false;
    auto perModel = [&](BjtModel* model) {
        ckt_ApplyModelDefaults(&model->gen);
        const uint8_t* g = model->given;
        // Three sources in rising priority: the circuit temperature, a rise over it, and an
        // absolute value. An absolute temperature replaces the sum, so t_rel_global has no effect
        // when both are given.
        modelTemp = head->temperature;
        if (g[mg("t_rel_global")]) modelTemp += model->tRelGlobal;
        if (g[mg("t_abs")]) modelTemp = model->tAbs + kCelsius;
        if (!g[mg("tnom")]) model->tnom = (head->tnomRef ? *head->tnomRef : kRefTemp) - kCelsius;
        tnom = model->tnom + kCelsius;
        const double vtnom = kKoverQ * tnom;
        const double fact1 = tnom / kRefTemp;
        pbfact1 = -vtnom * (3.0 * std::log(fact1) - bandGap(tnom) / vtnom + kBjtPbConst);
        // Written as a negated comparison so that a NaN is caught as well as zero and negative
        // values. The critical voltage below divides by is and takes a logarithm, and the leakage
        // multiples use it, so it has to be settled before them.
        if (!(model->is > 0.0)) {
            ckt_AddWarning(ckt, "Model '%s': parameter IS must be >0. Using 1e-30", model->gen.name);
            model->is = 1e-30;
        }
        // The older keywords give leakage as a multiple of is: with is = 1e-16 and c2 = 1000 the
        // leakage current becomes 1e-13. A directly entered nonzero ise wins over c2, and a given
        // isc wins over c4.
        if (model->ise == 0.0) model->ise = g[mg("c2")] ? model->is * model->c2 : 0.0;
        if (!g[mg("isc")]) model->isc = g[mg("c4")] ? model->is * model->c4 : 0.0;
        // With the minimum equal to the full base resistance the bias-dependent part in the load
        // is zero at the nominal temperature, so a model that sets rb alone gets a constant
        // resistance.
        if (!g[mg("rbm")]) model->rbm = model->rb;
        // A zero vtf means that the transit time does not depend on the base-collector voltage.
        // The 0 stored here makes the load skip the exponential.
        model->ovtf = (g[mg("vtf")] && model->vtf != 0.0) ? 1.0 / (1.44 * model->vtf) : 0.0;
        if (!g[mg("eg")] && model->tlev == 2.0) model->eg = 1.16;
        // The logarithm of 1 - fc is needed below, so fc has to stay under 1. At the limit 0.9999
        // the logarithm is about -9.21, still an ordinary number.
        if (g[mg("fc")] && model->fc > 0.9999) {
            ckt_AddWarning(ckt, "Model '%s': Parameter FC limited to 0.9999", model->gen.name);
            model->fc = 0.9999;
        } else if (!g[mg("fc")]) {
            model->fc = 0.5;
        }
        xfc = std::log(1.0 - model->fc);
        // The epitaxial exponents have different defaults for the two polarities, so type must
        // already be 1 or -1, as set-up leaves it. The reverse noise parameters that follow copy
        // the forward ones unless they are given.
        if (!g[mg("cn")]) model->cn = model->type == 1 ? 2.42 : 2.2;
        if (!g[mg("d")]) model->d = model->type == 1 ? 0.87 : 0.52;
        if (!g[mg("afr")]) model->afr = model->af;
        if (!g[mg("kfr")]) model->kfr = model->kf;
        if (!g[mg("efr")]) model->efr = model->ef;
        // What counts is that one of these keywords was given, not its value: writing tlev = 0
        // also selects the extended equations. Coefficients such as tbf1 are read by that path
        // alone.
        extended = g[mg("tlev")] || g[mg("tlevc")] || g[mg("tikf1")] || g[mg("tikf2")] || g[mg("tikr1")] ||
                   g[mg("tikr2")] || g[mg("tirb1")] || g[mg("tirb2")];
        return 0;
    };
    return dev_ForEachInstance<BjtModel, BjtInstance>(
        models, head, perModel, [&](BjtModel* model, BjtInstance* inst) -> int {
            // An instance temperature from the user stands as it is and dtemp is then not added.
            // Otherwise the instance follows its model, so two models at different temperatures
            // give their instances different ones.
            if (!inst->given[ig("temp")]) inst->temp = modelTemp + inst->dtemp;
            ckt_ApplyInstanceDefaults(&inst->gen);
            const double t = inst->temp, vt = kKoverQ * t, dt = t - tnom, ratio = t / tnom;
            if (extended)
                extendedTemperature(model, inst, tnom);
            else
                standardTemperature(ckt, model, inst, modelTemp, tnom, pbfact1);
            // From here on the values are built from the t-fields, so they have to follow
            // whichever temperature routine ran. The first two are the corner voltages at which
            // the depletion formula changes to its straight-line form.
            inst->tDepCapBE = model->fc * inst->tBEpot;
            inst->tDepCapBC = model->fc * inst->tBCpot;
            inst->tF1e = depletionF1(inst->tBEpot, inst->tMje, xfc);
            inst->tF1c = depletionF1(inst->tBCpot, inst->tMjc, xfc);
            // Voltage around which the exponential turns steep; the limiter uses it and the first
            // iteration starts at it. For is = 1e-16 and vt = 0.02585 it is 0.02585 x 32.84, about
            // 0.85 V.
            inst->vcrit = vt * std::log(vt / (model->is * kSqrt2));
            // Constants that join the two capacitance formulas at the corner. With mje = 0.33 and
            // fc = 0.5 they are 0.398 and 0.335, and (0.335 + 0.33 x 0.5) / 0.398 gives 1.257, the
            // same as 0.5^-0.33 from below. Changing one constant without the other would put a
            // step into the capacitance.
            inst->tF2e = std::exp((inst->tMje + 1.0) * xfc);
            inst->tF3e = 1.0 - (inst->tMje + 1.0) * model->fc;
            inst->tF2c = std::exp((inst->tMjc + 1.0) * xfc);
            inst->tF3c = 1.0 - (inst->tMjc + 1.0) * model->fc;
            // Turns the excess phase in degrees into a delay: 30 degrees give 0.524 times the
            // transit time. A zero delay switches off the phase treatment in the load and in AC.
            inst->td = inst->tTf * model->ptf / kDegPerRad;
            // Series resistances are kept as conductances. A resistance of 0 is stored as 0, not
            // as infinity, and set-up has then joined the internal node to its terminal, so there
            // is nothing left to stamp.
            inst->tEmitterConduct = model->re != 0.0 ? 1.0 / tscale(model->re, model->tre1, model->tre2, dt) : 0.0;
            inst->tRb = tscale(model->rb, model->trb1, model->trb2, dt);
            inst->tRbm = tscale(model->rbm, model->trm1, model->trm2, dt);
            inst->tCollectorConduct = model->rc != 0.0 ? 1.0 / tscale(model->rc, model->trc1, model->trc2, dt) : 0.0;
            // Both conditions are needed: without quasimod the epitaxial parameters ignore
            // temperature, and at tnom the laws would return the nominal values anyway.
            if (model->quasimod != 0.0 && t != tnom) {
                inst->tRco = model->rco * std::pow(ratio, model->cn);
                inst->tVo = model->vo * std::pow(ratio, model->cn - model->d);
                inst->tGamma =
                    model->gamma * ratio * ratio * ratio * std::exp(-(model->vg / kKoverQ) * (1.0 / t - 1.0 / tnom));
            } else {
                inst->tRco = model->rco;
                inst->tVo = model->vo;
                inst->tGamma = model->gamma;
            }
            return 0;
        });
}

// --- load -----------------------------------------------------------------

// Symbolic rows of the elements, for the terminal currents.
enum BjtRow : int { ROW_C, ROW_B, ROW_E, ROW_S, ROW_CP, ROW_BP, ROW_EP, ROW_CX };
// Indexed by the BJT_ element number, giving row and column. A new element needs its pair at the
// matching index, because both the current collector and the stamp plan find an element's nodes
// through this table.
const uint8_t kElementRow[BJT_ELEMENTS][2] = {
    {ROW_C, ROW_CX}, {ROW_B, ROW_BP},  {ROW_E, ROW_EP},  {ROW_CX, ROW_C},  {ROW_CP, ROW_BP}, {ROW_CP, ROW_EP},
    {ROW_BP, ROW_B}, {ROW_BP, ROW_CP}, {ROW_BP, ROW_EP}, {ROW_EP, ROW_E},  {ROW_EP, ROW_CP}, {ROW_EP, ROW_BP},
    {ROW_C, ROW_C},  {ROW_B, ROW_B},   {ROW_E, ROW_E},   {ROW_CP, ROW_CP}, {ROW_BP, ROW_BP}, {ROW_EP, ROW_EP},
    {ROW_S, ROW_S},  {ROW_CP, ROW_S},  {ROW_S, ROW_CP},  {ROW_B, ROW_CP},  {ROW_CP, ROW_B},  {ROW_BP, ROW_S},
    {ROW_S, ROW_BP}, {ROW_BP, ROW_CX}, {ROW_CX, ROW_BP}, {ROW_CP, ROW_CX}, {ROW_CX, ROW_CX}, {ROW_CX, ROW_CP},
};

inline int rowNode(const BjtInstance* inst, int r) {
    switch (r) {
    case ROW_C: return inst->colNode;
    case ROW_B: return inst->baseNode;
    case ROW_E: return inst->emitNode;
    case ROW_S: return inst->substNode;
    case ROW_CP: return inst->colPrime;
    case ROW_BP: return inst->basePrime;
    case ROW_EP: return inst->emitPrime;
    default: return inst->colCX;
    }
}

// The matrix adds of the load's stamp without quasi-saturation, in the
// order bjt_Stamp makes them; the two substrate adds are BP_S and S_BP
// in a lateral transistor.
constexpr int kStampAdds = 24;
// The position k in this list is also the case number in loadStamp, so the two must be edited
// together with bjt_Stamp. BJT_CP_CP stands at positions 3 and 9 on purpose: the first add carries
// the transistor's own conductances, the second the collector resistance.
constexpr int kStampOrder[kStampAdds] = {
    BJT_B_B,   BJT_E_E,   BJT_S_S,   BJT_CP_CP, BJT_BP_BP, BJT_EP_EP, BJT_C_C,   BJT_C_CX,
    BJT_CX_C,  BJT_CP_CP, BJT_E_EP,  BJT_EP_E,  BJT_B_BP,  BJT_BP_B,  BJT_CP_BP, BJT_BP_CP,
    BJT_CP_EP, BJT_EP_CP, BJT_BP_EP, BJT_EP_BP, BJT_CP_S,  BJT_S_CP,  BJT_B_CP,  BJT_CP_B,
};

// Positions 20 and 21 are the substrate pair, the only adds whose element depends on the
// transistor's form. A lateral device replaces them with the base pair.
inline int stampElement(bool lat, int k) {
    if (lat && k == 20) return BJT_BP_S;
    if (lat && k == 21) return BJT_S_BP;
    return kStampOrder[k];
}

// Set-up: the grouping of the adds of an instance without quasi-saturation,
// whose collector node behind the epitaxial region is its inner collector.
uint8_t stampPlanOf(const BjtModel* model, const BjtInstance* inst) {
    const bool lat = lateral(model);
    SpElement* el[kStampAdds];
    uint8_t index[kStampAdds];
    bool ground[kStampAdds];
    for (int k = 0; k < kStampAdds; ++k) {
        const int e = stampElement(lat, k);
        index[k] = static_cast<uint8_t>(e);
        el[k] = inst->elements[e];
        // Node 0 is the ground, which has no equation of its own, so an add whose row or column
        // lies there can be dropped. Flagging this at set-up saves the test in every load.
        ground[k] = rowNode(inst, kElementRow[e][0]) == 0 || rowNode(inst, kElementRow[e][1]) == 0;
    }
    return semi::stampPlanId<kStampAdds>(el, index, ground);
}

// The plan of a vertical transistor whose nodes {c, b, e, s, c', b', e'}
// are numbered as `nodes` (0 the ground), as set-up makes it: two adds go
// to one element where their rows and their columns are the same nodes.
constexpr semi::StampPlan<kStampAdds> stampPlanOfNodes(const int (&nodes)[7]) {
    // By row: c, b, e, s, c', b', e', and the epitaxial collector, here c'.
    const int node[8] = {nodes[0], nodes[1], nodes[2], nodes[3], nodes[4], nodes[5], nodes[6], nodes[4]};
    int key[kStampAdds] = {};
    uint8_t index[kStampAdds] = {};
    bool ground[kStampAdds] = {};
    for (int k = 0; k < kStampAdds; ++k) {
        const int e = kStampOrder[k];
        const int r = node[kElementRow[e][0]], c = node[kElementRow[e][1]];
        index[k] = static_cast<uint8_t>(e);
        // Row and column packed into one number, so equal keys mean the same matrix position. This
        // works for node numbers below 16; the shapes listed below go no higher than 6.
        key[k] = r * 16 + c;
        ground[k] = r == 0 || c == 0;
    }
    return semi::groupAdds<kStampAdds>(key, index, ground);
}

// The shapes most transistors have: emitter and substrate grounded, with
// or without base resistance, or all three series resistances; without
// parasitics and the emitter apart from the ground.
constexpr auto kPlanGrounded = stampPlanOfNodes({1, 2, 0, 0, 1, 2, 0});
constexpr auto kPlanGroundedRb = stampPlanOfNodes({1, 2, 0, 0, 1, 3, 0});
constexpr auto kPlanGroundedRbRc = stampPlanOfNodes({1, 2, 0, 0, 3, 4, 0});
constexpr auto kPlanEmitterApart = stampPlanOfNodes({1, 2, 3, 0, 1, 2, 3});
constexpr auto kPlanAllApart = stampPlanOfNodes({1, 2, 3, 0, 4, 5, 6});

// Writes stamps into the matrix and the right-hand side.
struct MatrixSink {
    BjtInstance* inst;
    CKTdeviceInterface* ckt;
    void operator()(int e, double re, double im = 0.0) {
        SpElement* p = inst->elements[e];
        p->real += static_cast<long double>(re);
        if (im != 0.0) p->imag += static_cast<long double>(im);
    }
    void rhs(int r, double v) { addRhs(ckt, rowNode(inst, r), v); }
};

// Collects, per terminal, the current into the device: the stamped row times
// the solution minus the row's right-hand side. A terminal takes every row of
// its node among the device's own nodes (an internal node equal to its
// terminal when the series resistance is 0).
struct CurrentSink {
    const BjtInstance* inst;
    const rhsDouble* vr;
    const rhsDouble* vi;  // null for DC
    double re[4] = {0, 0, 0, 0}, im[4] = {0, 0, 0, 0};
    // Output slot for each symbolic row, or -1 for an inner node that is separate from its
    // terminal. Rows marked -1 are skipped, since their currents flow inside the device. The test
    // is on actual node equality, so c' counts towards the collector when rc and rco are both 0.
    int terminalOf[8];
    explicit CurrentSink(const BjtInstance* i, const rhsDouble* r, const rhsDouble* m) : inst(i), vr(r), vi(m) {
        // Output order: c, e, b, s.
        terminalOf[ROW_C] = 0;
        terminalOf[ROW_E] = 1;
        terminalOf[ROW_B] = 2;
        terminalOf[ROW_S] = 3;
        terminalOf[ROW_CP] = inst->colPrime == inst->colNode ? 0 : -1;
        terminalOf[ROW_CX] = inst->colCX == inst->colNode ? 0 : -1;
        terminalOf[ROW_BP] = inst->basePrime == inst->baseNode ? 2 : -1;
        terminalOf[ROW_EP] = inst->emitPrime == inst->emitNode ? 1 : -1;
    }
    void operator()(int e, double gr, double gi = 0.0) {
        const int k = terminalOf[kElementRow[e][0]];
        if (k < 0) return;
        const int col = rowNode(inst, kElementRow[e][1]);
        // Complex multiplication of the entry by the solution at its column. In DC there is no
        // imaginary solution, so xi is 0 and the imaginary sums stay 0 as well.
        const double xr = solution(vr, col), xi = vi ? solution(vi, col) : 0.0;
        re[k] += gr * xr - gi * xi;
        im[k] += gr * xi + gi * xr;
    }
    void rhs(int r, double v) {
        const int k = terminalOf[r];
        if (k >= 0) re[k] -= v;
    }
};

template <class Sink>
void bjt_Stamp(const BjtModel* model, const BjtInstance* inst, const BjtStampValues& v, double f, Sink& sink) {
    const bool lat = lateral(model);
    const double gs = v.gsub + v.gcsub;
    // One of the two is zero: a is the substrate conductance on the collector side, b the one on
    // the base side. The shared entries can then add both without a case distinction.
    const double a = lat ? 0.0 : gs, b = lat ? gs : 0.0;
    sink.rhs(ROW_B, -v.ceqbx * f);
    sink.rhs(ROW_CP, (v.csubeqC + v.ceqbx + v.ceqbc) * f);
    sink.rhs(ROW_BP, (-v.ceqbe - v.ceqbc + v.csubeqB) * f);
    sink.rhs(ROW_EP, v.ceqbe * f);
    sink.rhs(ROW_S, (-v.csubeqC - v.csubeqB) * f);
    sink(BJT_B_B, (v.gx + v.geqbx) * f);
    sink(BJT_E_E, v.gepr * f);
    sink(BJT_S_S, (a + b) * f);
    sink(BJT_CP_CP, (a + v.gmu + v.go + v.geqbx) * f);
    sink(BJT_BP_BP, (b + v.gx + v.gpi + v.gmu + v.geqcb) * f);
    sink(BJT_EP_EP, (v.gpi + v.gepr + v.gm + v.go) * f);
    sink(BJT_C_C, v.gcpr * f);
    sink(BJT_C_CX, -v.gcpr * f);
    sink(BJT_CX_C, -v.gcpr * f);
    // The far end of the collector resistance. With the epitaxial region present it belongs to cx
    // instead and is added to BJT_CX_CX further down.
    if (!quasiSat(model)) sink(BJT_CP_CP, v.gcpr * f);
    sink(BJT_E_EP, -v.gepr * f);
    sink(BJT_EP_E, -v.gepr * f);
    sink(BJT_B_BP, -v.gx * f);
    sink(BJT_BP_B, -v.gx * f);
    sink(BJT_CP_BP, (v.gm - v.gmu) * f);
    sink(BJT_BP_CP, (-v.gmu - v.geqcb) * f);
    sink(BJT_CP_EP, (-v.gm - v.go) * f);
    sink(BJT_EP_CP, (v.geqcb - v.go) * f);
    sink(BJT_BP_EP, -v.gpi * f);
    sink(BJT_EP_BP, (-v.gpi - v.gm - v.geqcb) * f);
    if (lat) {
        sink(BJT_BP_S, -b * f);
        sink(BJT_S_BP, -b * f);
    } else {
        sink(BJT_CP_S, -a * f);
        sink(BJT_S_CP, -a * f);
    }
    sink(BJT_B_CP, -v.geqbx * f);
    sink(BJT_CP_B, -v.geqbx * f);
    // The epitaxial current leaves cx and enters c', and depends on vbc through gci and on vbcx
    // through gcx. Since both voltages start at b', that column gets the sum of the two. The rows
    // of cx and c' are exact opposites, which keeps the current conserved.
    if (quasiSat(model)) {
        const double gcx = inst->gcx, gci = inst->gci;
        sink(BJT_CX_CX, (v.gcpr - gcx) * f);
        sink(BJT_CX_BP, (gcx + gci) * f);
        sink(BJT_CP_BP, -(gcx + gci) * f);
        sink(BJT_CP_CX, gcx * f);
        sink(BJT_CX_CP, -gci * f);
        sink(BJT_CP_CP, gci * f);
        sink.rhs(ROW_CP, v.ceqEpi * f);
        sink.rhs(ROW_CX, -v.ceqEpi * f);
        // The epitaxial charges act as two capacitors, from b' to c' and from b' to cx. The test
        // on qco guards BJT_BP_CX, which set-up fetched under the same condition.
        if (model->qco != 0.0) {
            sink(BJT_BP_BP, (v.geqci + v.geqcx) * f);
            sink(BJT_BP_CP, -v.geqci * f);
            sink(BJT_CP_BP, -v.geqci * f);
            sink(BJT_CP_CP, v.geqci * f);
            sink(BJT_BP_CX, -v.geqcx * f);
            sink(BJT_CX_BP, -v.geqcx * f);
            sink(BJT_CX_CX, v.geqcx * f);
            sink.rhs(ROW_CP, v.ceqQci * f);
            sink.rhs(ROW_CX, v.ceqQcx * f);
            sink.rhs(ROW_BP, -(v.ceqQci + v.ceqQcx) * f);
        }
    }
}

// bjt_Stamp into the matrix for an instance without quasi-saturation: the
// same values added in the same order within each element, grouped by the
// instance's plan, the adds into the ground left out.
void loadStamp(const BjtModel* model, BjtInstance* inst, CKTdeviceInterface* ckt, const BjtStampValues& v, double f) {
    const bool lat = lateral(model);
    const double gs = v.gsub + v.gcsub;
    const double a = lat ? 0.0 : gs, b = lat ? gs : 0.0;
    addRhs(ckt, inst->baseNode, -v.ceqbx * f);
    addRhs(ckt, inst->colPrime, (v.csubeqC + v.ceqbx + v.ceqbc) * f);
    addRhs(ckt, inst->basePrime, (-v.ceqbe - v.ceqbc + v.csubeqB) * f);
    addRhs(ckt, inst->emitPrime, v.ceqbe * f);
    addRhs(ckt, inst->substNode, (-v.csubeqC - v.csubeqB) * f);
    // Maps a position of kStampOrder to its value at compile time. Cases 6 and 9 give the same
    // conductance because one is the terminal end of the collector resistance and the other its
    // inner end. Each expression must match the one in bjt_Stamp, as bjt_Currents replays that
    // function to report what was loaded here.
    auto value = [&](auto k) __attribute__((always_inline)) {
        constexpr int K = decltype(k)::value;
        static_assert(K >= 0 && K < kStampAdds);
        if constexpr (K == 0) return (v.gx + v.geqbx) * f;
        else if constexpr (K == 1) return v.gepr * f;
        else if constexpr (K == 2) return (a + b) * f;
        else if constexpr (K == 3) return (a + v.gmu + v.go + v.geqbx) * f;
        else if constexpr (K == 4) return (b + v.gx + v.gpi + v.gmu + v.geqcb) * f;
        else if constexpr (K == 5) return (v.gpi + v.gepr + v.gm + v.go) * f;
        else if constexpr (K == 6 || K == 9) return v.gcpr * f;
        else if constexpr (K == 7 || K == 8) return -v.gcpr * f;
        else if constexpr (K == 10 || K == 11) return -v.gepr * f;
        else if constexpr (K == 12 || K == 13) return -v.gx * f;
        else if constexpr (K == 14) return (v.gm - v.gmu) * f;
        else if constexpr (K == 15) return (-v.gmu - v.geqcb) * f;
        else if constexpr (K == 16) return (-v.gm - v.go) * f;
        else if constexpr (K == 17) return (v.geqcb - v.go) * f;
        else if constexpr (K == 18) return -v.gpi * f;
        else if constexpr (K == 19) return (-v.gpi - v.gm - v.geqcb) * f;
        else if constexpr (K == 20 || K == 21) return lat ? -b * f : -a * f;
        else return -v.geqbx * f;
    };
    SpElement* const* e = inst->elements;
    // The five fixed shapes are offered at compile time along with the plan number found at
    // set-up. The last argument finds the element for a position and takes care of the lateral
    // substrate pair.
    semi::addPlannedFixedOf<kStampAdds, kPlanGrounded, kPlanGroundedRb, kPlanGroundedRbRc, kPlanEmitterApart,
                            kPlanAllApart>(inst->stampPlan, value, e,
                                           [e, lat](int k) { return e[stampElement(lat, k)]; });
}

// Depletion charge and capacitance of one junction with the forward-bias
// linearisation above the corner fc x pot.
[[gnu::always_inline]] inline void depletion(double v, double cz, double pot, double mj, double corner, double f1,
                                             double f2, double f3, double* q, double* c) {
    // Below the corner the argument stays positive, because the corner is fc times the potential
    // and fc is below 1. The charge is the integral of the capacitance, with the logarithm for mj
    // = 1.
    if (v < corner) {
        const double arg = 1.0 - v / pot;
        const double sarg = std::exp(-mj * std::log(arg));
        *q = mj == 1.0 ? -pot * cz * std::log(arg) : pot * cz * (1.0 - arg * sarg) / (1.0 - mj);
        *c = cz * sarg;
    } else {
        // Above the corner the capacitance grows linearly, which avoids the pole at v = pot. For 1
        // pF, pot = 0.75, mj = 0.33, fc = 0.5 and v = 0.6 it gives (0.335 + 0.33 x 0.8) / 0.398,
        // about 1.51 pF, where the power law would give 1.70. At v = corner the charge is cz x f1,
        // so it joins without a jump.
        const double cf = cz / f2;
        *q = cz * f1 + cf * (f3 * (v - corner) + (mj / (2.0 * pot)) * (v * v - corner * corner));
        *c = cf * (f3 + mj * v / pot);
    }
}

// A state's derivative by the pass's rule: in line for the trapezoidal
// rule, the same expressions as the engine's routine.
template <ChargeRule R>
[[gnu::always_inline]] inline int stateDerivative(CKTdeviceInterface* ckt, int slot) {
    if constexpr (R == ChargeRule::Trapezoidal1 || R == ChargeRule::Trapezoidal2) {
        // The equivalent conductance and current are thrown away, and a capacitance of 0 is passed
        // in for that reason. Callers want the derivative left in the state array and form the
        // conductance themselves as ag0 times the capacitance.
        double geq, ceq;
        return semi_IntegrateCharge<R>(ckt, &geq, &ceq, 0.0, slot);
    } else {
        return semi_StateDerivative(ckt, slot);
    }
}

// How the charges are integrated is the same for every instance of a pass:
// one pass for each rule, chosen once.
template <ChargeRule R>
int loadPass(GENmodel* models, CKTdeviceInterface* ckt) {
    const uint32_t mode = ckt->mode;
    // Ratio of the present to the previous time step, used to extrapolate. It is 0 before there is
    // a previous step, and the prediction is then simply the last value.
    const double xfact = ckt->stepHistory[1] != 0.0 ? ckt->timeStep / ckt->stepHistory[1] : 0.0;
    const double ag0 = ckt->integCoeffs[0];
    const double gmin = ckt->gmin;
    double* s0 = ckt->states[0];
    double* s1 = ckt->states[1];
    double* s2 = ckt->states[2];
    const bool uicOp = (mode & CktMode::TranOp) && (mode & CktMode::Uic);
    const bool tranOrAc = mode & (CktMode::Tran | CktMode::Ac);
    // In line in the walk: with a pass for each rule the compiler would
    // otherwise call it for every instance.
    auto perInstance = [&](BjtModel* model, BjtInstance* inst) __attribute__((always_inline)) -> int {
        const double t = model->type;
        const bool qs = quasiSat(model);
        const bool lat = lateral(model);
        const int st = inst->gen.firstState;
        const double area = inst->area;
        const double vt = kKoverQ * inst->temp;
        // Separate junction currents count only when both are given; a single one is ignored and
        // is serves both junctions.
        const bool ibeIbc = model->given[mg("ibe")] && model->given[mg("ibc")];
        const double csatE = area * (ibeIbc ? inst->tIbe : inst->tSatCur);
        const double csatC = area * (ibeIbc ? inst->tIbc : inst->tSatCur);
        const double csub = area * inst->tSubSatCur;
        const double c2 = area * inst->tBEleakCur, vte = inst->tNe * vt;
        const double c4 = area * inst->tBCleakCur, vtc = inst->tNc * vt;
        // The base resistance is split into a fixed minimum and a part that shrinks with bias.
        // Currents scale with area and resistances against it, which is also why the inverse knee
        // currents below are divided by area.
        const double rbpr = inst->tRbm / area;
        const double rbpi = inst->tRb / area - rbpr;
        const double xjrb = area * inst->tIrb;
        const double oik = inst->tInvRollOffF / area, oikr = inst->tInvRollOffR / area;
        const double invVaf = inst->tInvEarlyF, invVar = inst->tInvEarlyR;
        BjtStampValues v{};
        v.gcpr = area * inst->tCollectorConduct;
        v.gepr = area * inst->tEmitterConduct;
        // Starts at 1, meaning not settled. Branches that take the voltages from initial
        // conditions or stored states do not pass through the limiter and leave it at 1, so such
        // an iteration is counted as not converged and another one follows.
        int32_t icheck = 1;

        auto V = [&](int node) { return solution(ckt->rhsOld, node); };
        double vbe, vbc, vbx, vsub, vbcx;
        // Takes the junction voltages saved by the operating point without limiting, so the
        // capacitances belong to that exact point. The voltage from the outer base to c' has no
        // saved slot and is formed from the node voltages instead.
        if (mode & CktMode::InitSmallSig) {
            vbe = s0[st + BJT_ST_VBE];
            vbc = s0[st + BJT_ST_VBC];
            vsub = s0[st + BJT_ST_VSUB];
            vbcx = s0[st + BJT_ST_VBCX];
            vbx = t * (V(inst->baseNode) - V(inst->colPrime));
        } else if (mode & CktMode::InitTran) {
            vbe = s1[st + BJT_ST_VBE];
            vbc = s1[st + BJT_ST_VBC];
            vsub = s1[st + BJT_ST_VSUB];
            vbcx = s1[st + BJT_ST_VBCX];
            vbx = t * (V(inst->baseNode) - V(inst->colPrime));
            if ((mode & CktMode::Tran) && (mode & CktMode::Uic)) {
                vsub = 0.0;
                vbx = t * (inst->icVBE - inst->icVCE);
            }
        } else if ((mode & CktMode::InitJunction) && uicOp) {
            vbe = t * inst->icVBE;
            vbc = vbx = vbcx = vbe - t * inst->icVCE;
            vsub = 0.0;
        } else if (mode & CktMode::InitJunction) {
            vbe = inst->off ? 0.0 : inst->vcrit;
            vbc = vbx = vsub = vbcx = 0.0;
        } else if ((mode & CktMode::InitFixed) && inst->off) {
            vbe = vbc = vbx = vsub = vbcx = 0.0;
        } else {
            if (mode & CktMode::InitPredict) {
                // Relies on the four junction voltages being the first four state slots, in this
                // order. Each is extended linearly from the last two points: with 0.70 and 0.68
                // stored and a step ratio of 0.5 the prediction is 0.71. Copying s1 into s0 first
                // gives the limiter below the last accepted voltage to compare with.
                double* slots[4] = {&vbe, &vbc, &vsub, &vbcx};
                for (int k = 0; k < 4; ++k) {
                    s0[st + k] = s1[st + k];
                    *slots[k] = (1.0 + xfact) * s1[st + k] - xfact * s2[st + k];
                }
                vbx = t * (V(inst->baseNode) - V(inst->colPrime));
            } else {
                vbe = t * (V(inst->basePrime) - V(inst->emitPrime));
                vbc = t * (V(inst->basePrime) - V(inst->colPrime));
                vbx = t * (V(inst->baseNode) - V(inst->colPrime));
                vsub = t * (V(inst->substNode) - V(inst->colPrime));
                // The line above gives substrate minus c'. Subtracting it from vbc cancels c' and
                // leaves internal base minus substrate, the voltage across the junction of a
                // lateral device.
                if (lat) vsub = vbc - vsub;
                vbcx = qs ? t * (V(inst->basePrime) - V(inst->colCX)) : vbc;
            }
            // Keeps a Newton step from pushing an exponential out of range by comparing the new
            // voltage with the one used in the previous iteration. The substrate voltage is
            // limited only if that diode carries current, and vbcx only if the epitaxial region
            // exists; otherwise it just follows vbc.
            vbe = static_cast<double>(semi::pnjLimit(vbe, s0[st + BJT_ST_VBE], vt, inst->vcrit, &icheck));
            int32_t ichk1 = 1;
            vbc = static_cast<double>(semi::pnjLimit(vbc, s0[st + BJT_ST_VBC], vt, inst->vcrit, &ichk1));
            if (csub > 0.0)
                vsub = static_cast<double>(semi::pnjLimit(vsub, s0[st + BJT_ST_VSUB], vt, inst->vcrit, &ichk1));
            if (qs)
                vbcx = static_cast<double>(semi::pnjLimit(vbcx, s0[st + BJT_ST_VBCX], vt, inst->vcrit, &ichk1));
            else
                vbcx = vbc;
            if (ichk1 == 1) icheck = 1;
        }

        // Junction currents.
        double cbe, gbe, cben = 0.0, gben = 0.0;
        const double vtnF = inst->tNf * vt;
        // More than 20 thermal voltages into reverse the exponential is below 2.1e-9 and is
        // dropped, leaving the saturation current. The gmin term keeps a slope, so the matrix
        // entry does not vanish. The same split is used for the collector and substrate junctions.
        if (vbe <= -20.0 * vtnF) {
            cbe = gmin * vbe - csatE;
            gbe = gmin;
        } else {
            const double e = std::exp(vbe / vtnF);
            cbe = csatE * (e - 1.0) + gmin * vbe;
            gbe = csatE * e / vtnF + gmin;
        }
        // The leakage diodes get no gmin of their own, since the main diode of the same junction
        // has already added it. In deep reverse their conductance therefore stays 0.
        if (c2 != 0.0) {
            if (vbe <= -20.0 * vte) {
                cben = -c2;
            } else {
                const double e = std::exp(vbe / vte);
                cben = c2 * (e - 1.0);
                gben = c2 * e / vte;
            }
        }
        double cbc, gbc, cbcn = 0.0, gbcn = 0.0;
        const double vtnR = inst->tNr * vt;
        if (vbc > -20.0 * vtnR) {
            const double e = std::exp(vbc / vtnR);
            cbc = csatC * (e - 1.0) + gmin * vbc;
            gbc = csatC * e / vtnR + gmin;
        } else {
            cbc = gmin * vbc - csatC;
            gbc = gmin;
        }
        if (c4 != 0.0) {
            if (vbc > -20.0 * vtc) {
                const double e = std::exp(vbc / vtc);
                cbcn = c4 * (e - 1.0);
                gbcn = c4 * e / vtc;
            } else {
                cbcn = -c4;
            }
        }
        double isub = 0.0;
        if (csub != 0.0) {
            const double vts = inst->tNs * vt;
            if (vsub <= -20.0 * vts) {
                isub = gmin * vsub - csub;
                v.gsub = gmin;
            } else {
                const double e = std::exp(vsub / vts);
                isub = gmin * vsub + csub * (e - 1.0);
                v.gsub = gmin + csub * e / vts;
            }
        }

        // Base charge.
        const double q1 = 1.0 / (1.0 - vbc * invVaf - vbe * invVar);
        double qb, dqbdve, dqbdvc;
        if (oik != 0.0 || oikr != 0.0) {
            // High-current roll-off. When the forward current equals the knee current, arg is 5
            // and, with the square root, qb is 1.618 times q1. The clamp at 0 keeps the root
            // defined when a reverse-biased junction makes the sum negative. The default exponent
            // 0.5 has its own branch with a square root in place of a power.
            const double arg = std::max(0.0, 1.0 + 4.0 * (oik * cbe + oikr * cbc));
            if (arg != 0.0 && model->nk != 0.5) {
                const double p = std::pow(arg, model->nk);
                qb = q1 * (1.0 + p) / 2.0;
                dqbdve = q1 * qb * invVar + 2.0 * model->nk * q1 * p * oik * gbe / arg;
                dqbdvc = q1 * qb * invVaf + 2.0 * model->nk * q1 * p * oikr * gbc / arg;
            } else if (arg != 0.0) {
                const double s = std::sqrt(arg);
                qb = q1 * (1.0 + s) / 2.0;
                dqbdve = q1 * (oik * gbe / s + qb * invVar);
                dqbdvc = q1 * (oikr * gbc / s + qb * invVaf);
            } else {
                qb = q1;
                dqbdve = q1 * (oik * gbe + q1 * invVar);
                dqbdvc = q1 * (oikr * gbc + q1 * invVaf);
            }
        } else {
            qb = q1;
            dqbdve = q1 * q1 * invVar;
            dqbdvc = q1 * q1 * invVaf;
        }

        // Quasi-saturation of the epitaxial collector.
        if (qs) {
            // Current through the epitaxial collector, driven by dv, the voltage from c' to cx,
            // with a correction for stored charge. Leaving that correction aside, it is area x vo
            // x dv / (rco x (vo + |dv|)): ohmic for small dv and levelling off at area x vo / rco.
            // For vo = 10, rco = 100 and dv = 1 it is about 9.1 mA.
            const double vtq = model->nepi * vt, G = inst->tGamma;
            const double ei = G * std::exp(vbc / vtq), ex = G * std::exp(vbcx / vtq);
            const double kci = std::sqrt(1.0 + ei), kcx = std::sqrt(1.0 + ex);
            const double dkci = ei / (2.0 * kci * vtq), dkcx = ex / (2.0 * kcx * vtq);
            const double L = std::log((1.0 + kci) / (1.0 + kcx));
            const double dv = vbc - vbcx;
            const double sgn = dv > 0.0 ? 1.0 : -1.0;
            const double rcoq = inst->tRco / vtq;
            const double W = rcoq * (inst->tVo + std::fabs(dv));
            const double voa = inst->tVo * area;
            const double N = voa * (dv / vtq + kci - kcx - L);
            const double iepi = N / W;
            // Derivatives of the current N/W by the quotient rule, for vbcx and vbc in turn. They
            // are kept in the instance and not in the stamp values, because the small-signal stamp
            // needs them too.
            inst->gcx = (sgn * rcoq * N + W * voa * (-dkcx - 1.0 / vtq + dkcx / (1.0 + kcx))) / (W * W);
            inst->gci = (W * voa * (1.0 / vtq + dkci - dkci / (1.0 + kci)) - sgn * rcoq * N) / (W * W);
            v.ceqEpi = t * (iepi - inst->gcx * vbcx - inst->gci * vbc);
            // Charge storage in the region matters only where time or frequency does. The
            // small-signal mode needs just the capacitances, so nothing is integrated there. The
            // first transient step copies the charge into s1, so that it is compared with itself
            // and no current spike appears.
            if (model->qco != 0.0 && (tranOrAc || (mode & CktMode::InitSmallSig))) {
                const double X = model->qco * area;
                inst->cci = X * ei / (2.0 * kci * vtq);
                inst->ccx = X * ex / (2.0 * kcx * vtq);
                if (!(mode & CktMode::InitSmallSig)) {
                    s0[st + BJT_ST_QCI] = X * (kci - 1.0 - G / 2.0);
                    if (mode & CktMode::InitTran) s1[st + BJT_ST_QCI] = s0[st + BJT_ST_QCI];
                    stateDerivative<R>(ckt, st + BJT_ST_QCI);
                    v.geqci = ag0 * inst->cci;
                    v.ceqQci = t * (s0[st + BJT_ST_CQCI] - vbc * v.geqci);
                    s0[st + BJT_ST_QCX] = X * (kcx - 1.0 - G / 2.0);
                    if (mode & CktMode::InitTran) s1[st + BJT_ST_QCX] = s0[st + BJT_ST_QCX];
                    stateDerivative<R>(ckt, st + BJT_ST_QCX);
                    v.geqcx = ag0 * inst->ccx;
                    v.ceqQcx = t * (s0[st + BJT_ST_CQCX] - vbcx * v.geqcx);
                }
            }
        }

        // Excess phase.
        double cc = 0.0, cex = cbe, gex = gbe;
        // Delays the forward current with a second-order recursion over the last two points. With
        // a step equal to the delay a2 and a1 are both 3 and denom is 7, so 3/7 of the present
        // current counts and the history supplies the rest. In a steady state the shares add up to
        // 1, so the DC current is unchanged. The first step seeds both history slots with the
        // present current.
        if (tranOrAc && inst->td != 0.0) {
            double a1 = ckt->timeStep / inst->td;
            const double a2 = 3.0 * a1;
            a1 = a2 * a1;
            const double denom = 1.0 + a1 + a2;
            const double a3 = a1 / denom;
            if (mode & CktMode::InitTran) s1[st + BJT_ST_CEXBC] = s2[st + BJT_ST_CEXBC] = cbe / qb;
            cc = ((1.0 + xfact + a2) * s1[st + BJT_ST_CEXBC] - xfact * s2[st + BJT_ST_CEXBC]) / denom;
            cex = cbe * a3;
            gex = gbe * a3;
            s0[st + BJT_ST_CEXBC] = cc + cex / qb;
        }

        // Collector current from four parts: the delayed history, the transport current divided by
        // the base charge, the reverse base current and the leakage. The split of the base current
        // into its two junction parts is stored separately for the noise calculation.
        cc = cc + (cex - cbc) / qb - cbc / inst->tBetaR - cbcn;
        inst->cbe = cbe / inst->tBetaF + cben;
        inst->cbc = cbc / inst->tBetaR + cbcn;
        double cb = inst->cbe + inst->cbc;

        double rx;
        // With irb given, the resistance falls as the base current crowds towards the edge. At cb
        // equal to the scaled irb, z is about 1.21 and the bias-dependent part drops to about 0.51
        // of its value, close to the halfway point that irb describes. The floor on the ratio
        // keeps z away from 0, where the formula would divide zero by zero. Without irb the
        // resistance follows the base charge.
        if (xjrb != 0.0) {
            double a = cb / xjrb;
            if (!(a > 1e-9)) a = 1e-9;
            const double z = (std::sqrt(1.0 + 14.59025 * a) - 1.0) / (2.4317 * std::sqrt(a));
            const double tz = std::tan(z);
            rx = rbpr + 3.0 * rbpi * (tz - z) / (z * tz * tz);
        } else {
            rx = rbpr + rbpi / qb;
        }
        // A total of 0 means that there is no base resistance. The conductance is then 0 rather
        // than infinite.
        v.gx = rx != 0.0 ? 1.0 / rx : 0.0;

        // Slopes of the currents, before any charge is involved. The output conductance has to
        // come first, since the transconductance subtracts it. The two base conductances are
        // copied into the Dc fields here, because the charge section adds capacitive parts to them
        // and the convergence test may want the plain values.
        double gpi = gbe / inst->tBetaF + gben;
        double gmu = gbc / inst->tBetaR + gbcn;
        const double go = (gbc + (cex - cbc) * dqbdvc / qb) / qb;
        const double gm = (gex - (cex - cbc) * dqbdve / qb) / qb - go;
        inst->gpiDc = gpi;
        inst->gmuDc = gmu;

        double capbe = 0.0, capbc = 0.0, capcs = 0.0, capbx = 0.0, geqcb = 0.0;
        if (tranOrAc || (mode & CktMode::InitSmallSig) || uicOp) {
            const double czbe = area * inst->tBEcap;
            // The fraction xcjc of the base-collector capacitance sits at the internal base, the
            // remainder between the outer base and c'. With xcjc = 0.6 and 1 pF that is 0.6 pF and
            // 0.4 pF.
            const double czbc = area * inst->tBCcap * model->xcjc;
            const double czbx = area * inst->tBCcap * (1.0 - model->xcjc);
            const double czcs = area * inst->tSubcap;
            const double xjtf = area * inst->tItf;
            const double tf = inst->tTf, tr = inst->tTr;
            // Transit time that grows with current, worked into the local cbe and gbe as diffusion
            // charge and capacitance. When the forward current equals the scaled itf, w is 0.5:
            // the charge term gets a quarter of xtf, and its slope term argtf x (3 - 2w), half of
            // it. The collector and base currents were stored earlier and are not affected.
            if (tf != 0.0 && vbe > 0.0) {
                double argtf = 0.0, arg2 = 0.0, arg3 = 0.0;
                if (model->xtf != 0.0) {
                    argtf = model->xtf;
                    if (model->ovtf != 0.0) argtf *= std::exp(model->ovtf * vbc);
                    arg2 = argtf;
                    if (xjtf != 0.0) {
                        const double w = cbe / (cbe + xjtf);
                        argtf *= w * w;
                        arg2 = argtf * (3.0 - 2.0 * w);
                    }
                    arg3 = cbe * argtf * model->ovtf;
                }
                cbe = cbe * (1.0 + argtf) / qb;
                gbe = (gbe * (1.0 + arg2) - cbe * dqbdve) / qb;
                geqcb = tf * (arg3 - cbe * dqbdvc) / qb;
            }
            double qbe, qbc, qbx, qcs;
            depletion(vbe, czbe, inst->tBEpot, inst->tMje, inst->tDepCapBE, inst->tF1e, inst->tF2e, inst->tF3e, &qbe,
                      &capbe);
            qbe += tf * cbe;
            capbe += tf * gbe;
            depletion(vbc, czbc, inst->tBCpot, inst->tMjc, inst->tDepCapBC, inst->tF1c, inst->tF2c, inst->tF3c, &qbc,
                      &capbc);
            qbc += tr * cbc;
            capbc += tr * gbc;
            depletion(vbx, czbx, inst->tBCpot, inst->tMjc, inst->tDepCapBC, inst->tF1c, inst->tF2c, inst->tF3c, &qbx,
                      &capbx);
            const double ps = inst->tSubpot, mjs = inst->tMjs;
            // The substrate junction has no corner constant. In forward bias it uses a quadratic
            // charge that meets the reverse formula at 0, where both give zero charge and the
            // zero-bias capacitance.
            if (vsub < 0.0) {
                const double arg = 1.0 - vsub / ps;
                const double sarg = std::exp(-mjs * std::log(arg));
                qcs = mjs == 1.0 ? -ps * czcs * std::log(arg) : ps * czcs * (1.0 - arg * sarg) / (1.0 - mjs);
                capcs = czcs * sarg;
            } else {
                qcs = vsub * czcs * (1.0 + mjs * vsub / (2.0 * ps));
                capcs = czcs * (1.0 + mjs * vsub / ps);
            }
            s0[st + BJT_ST_QBE] = qbe;
            s0[st + BJT_ST_QBC] = qbc;
            s0[st + BJT_ST_QCS] = qcs;
            s0[st + BJT_ST_QBX] = qbx;
            if (!uicOp) {
                // Leaves the capacitances for the AC, pole-zero and output routines and ends here.
                // The conductances and currents set further down stay as the last full load left
                // them, so that load must come before this one. The transit-time term is stored
                // unscaled, as a capacitance.
                if (mode & CktMode::InitSmallSig) {
                    inst->capbe = capbe;
                    inst->capbc = capbc;
                    inst->capcs = capcs;
                    inst->capbx = capbx;
                    inst->geqcb = geqcb;
                    return 0;
                }
                // Gives the integrator a past equal to the present, so the first step sees no
                // change of charge. The derivatives are copied in the same way once they are
                // known.
                if (mode & CktMode::InitTran)
                    for (int k : {BJT_ST_QBE, BJT_ST_QBC, BJT_ST_QCS, BJT_ST_QBX}) s1[st + k] = s0[st + k];
                if (int rc = stateDerivative<R>(ckt, st + BJT_ST_QBE)) return rc;
                // Capacitances become conductances through ag0, the leading integration
                // coefficient. The charging currents join the terminal currents: both go into the
                // base, and the base-collector one is taken out of the collector.
                geqcb = ag0 * geqcb;
                gpi += ag0 * capbe;
                cb += s0[st + BJT_ST_CQBE];
                if (int rc = stateDerivative<R>(ckt, st + BJT_ST_QBC)) return rc;
                gmu += ag0 * capbc;
                cb += s0[st + BJT_ST_CQBC];
                cc -= s0[st + BJT_ST_CQBC];
                if (mode & CktMode::InitTran) {
                    s1[st + BJT_ST_CQBE] = s0[st + BJT_ST_CQBE];
                    s1[st + BJT_ST_CQBC] = s0[st + BJT_ST_CQBC];
                }
            }
        }

        // An off device in the fixing phase is held at zero on purpose, so it must not keep the
        // iteration going.
        if (!((mode & CktMode::InitFixed) && inst->off) && icheck == 1) ++ckt->nonConvergenceCount;

        // The substrate and outer base-collector charges are handled apart because their currents
        // do not belong to cc or cb. They reach the matrix through csubeq and ceqbx.
        if (tranOrAc) {
            stateDerivative<R>(ckt, st + BJT_ST_QCS);
            stateDerivative<R>(ckt, st + BJT_ST_QBX);
            v.gcsub = ag0 * capcs;
            v.geqbx = ag0 * capbx;
            if (mode & CktMode::InitTran) {
                s1[st + BJT_ST_CQBX] = s0[st + BJT_ST_CQBX];
                s1[st + BJT_ST_CQCS] = s0[st + BJT_ST_CQCS];
            }
        }

        // Saves the limited voltages, not the raw node differences. The next iteration limits
        // against them, the convergence test measures from them, and the next time point uses them
        // as history.
        s0[st + BJT_ST_VBE] = vbe;
        s0[st + BJT_ST_VBC] = vbc;
        s0[st + BJT_ST_VSUB] = vsub;
        s0[st + BJT_ST_VBCX] = vbcx;
        s0[st + BJT_ST_GEQCB] = geqcb;
        s0[st + BJT_ST_GCSUB] = v.gcsub;
        s0[st + BJT_ST_GEQBX] = v.geqbx;
        inst->cc = cc;
        inst->cb = cb;
        inst->gpi = gpi;
        inst->gmu = gmu;
        inst->gm = gm;
        inst->go = go;
        inst->gx = v.gx;
        inst->gsub = v.gsub;

        // Each source term is the current at the present voltage minus conductance times voltage,
        // so that the straight line passes through the present operating point. The factor t turns
        // the npn-sense value into the real direction. For a lateral device the sign flips because
        // its voltage is measured from the base to the substrate.
        const double csubeq = t * (isub + s0[st + BJT_ST_CQCS] - (v.gsub + v.gcsub) * vsub);
        if (lat)
            v.csubeqB = -csubeq;
        else
            v.csubeqC = csubeq;
        v.ceqbx = t * (s0[st + BJT_ST_CQBX] - vbx * v.geqbx);
        v.ceqbe = t * (cc + cb - vbe * (gm + go + gpi) + vbc * (go - geqcb));
        v.ceqbc = t * (-cc + vbe * (gm + go) - vbc * (gmu + go));
        v.gm = gm;
        v.go = go;
        v.gpi = gpi;
        v.gmu = gmu;
        v.geqcb = geqcb;
        // Kept so that bjt_Currents can replay exactly this stamp against the solution. Clearing
        // the flag marks any terminal currents computed earlier as out of date.
        inst->stamped = v;
        inst->currentValid = 0;
        // The planned stamp knows only the transistor without an epitaxial node, so
        // quasi-saturation has to take the general route.
        if (qs) {
            MatrixSink sink{inst, ckt};
            bjt_Stamp(model, inst, v, mfac(inst), sink);
        } else {
            loadStamp(model, inst, ckt, v, mfac(inst));
        }
        return 0;
    };
    return dev_ForEachInstance<BjtModel, BjtInstance>(models, ckt, perInstance);
}

// The integration rule is looked up once, and the matching copy of the pass runs over all
// instances, so the inner loop has no such branch. Rules other than the two trapezoidal ones go
// through the engine's own routine.
int bjt_Load(GENmodel* models, CKTdeviceInterface* ckt) {
    switch (semi_ChargeRuleOf(ckt)) {
    case ChargeRule::Trapezoidal1: return loadPass<ChargeRule::Trapezoidal1>(models, ckt);
    case ChargeRule::Trapezoidal2: return loadPass<ChargeRule::Trapezoidal2>(models, ckt);
    default: return loadPass<ChargeRule::Engine>(models, ckt);
    }
}

// --- small-signal ---------------------------------------------------------

// The small-signal stamp at complex frequency s = (sr, si): a capacitance c
// enters as c x sr in the real part and c x si in the imaginary part (AC:
// s = j omega). Excess phase only in AC.
template <class Sink>
void bjt_SmallSignalStamp(const BjtModel* model, const BjtInstance* inst, double sr, double si, bool excessPhase,
                          Sink& sink) {
    const double f = mfac(inst);
    const double area = inst->area;
    const double gcpr = area * inst->tCollectorConduct * f, gepr = area * inst->tEmitterConduct * f;
    const double gpi = inst->gpi * f, gmu = inst->gmu * f, go = inst->go * f, gx = inst->gx * f;
    double gm = inst->gm * f, xgm = 0.0;
    if (excessPhase && inst->td != 0.0) {
        // Rotates the total forward transconductance by the angle delay x frequency and then takes
        // the output conductance off again. At zero frequency the cosine is 1 and the sine 0, so
        // gm is unchanged. At 30 degrees the sum keeps 0.866 of its real part and gains -0.5 as
        // the imaginary part.
        const double theta = inst->td * si;
        gm = (inst->gm * f + go) * std::cos(theta) - go;
        xgm = -(inst->gm * f + go) * std::sin(theta);
    }
    auto cap = [&](double c, double& re, double& im) {
        re = c * f * sr;
        im = c * f * si;
    };
    double rpi, xcpi, rmu, xcmu, rbx, xcbx, rcs, xccs, rmcb, xcmcb;
    cap(inst->capbe, rpi, xcpi);
    cap(inst->capbc, rmu, xcmu);
    cap(inst->capbx, rbx, xcbx);
    cap(inst->capcs, rcs, xccs);
    cap(inst->geqcb, rmcb, xcmcb);
    const double gsub = inst->gsub * f;
    // The substrate junction's conductance and capacitance together, placed on the collector side
    // first and moved to the base side for a lateral device. The side not used stays at 0, so the
    // shared diagonal entries can add both.
    double gsc = gsub + rcs, xsc = xccs, gsb = 0.0, xsb = 0.0;
    if (lateral(model)) {
        gsb = gsc;
        xsb = xsc;
        gsc = xsc = 0.0;
    }
    const bool qs = quasiSat(model);
    sink(BJT_C_C, gcpr);
    // The collector resistance ends at colCX exactly when set-up made the
    // quasi-saturation node: the same rco test as set-up.
    sink(qs ? BJT_CX_CX : BJT_CP_CP, gcpr);
    sink(BJT_C_CX, -gcpr);
    sink(BJT_CX_C, -gcpr);
    sink(BJT_B_B, gx + rbx, xcbx);
    sink(BJT_E_E, gepr);
    sink(BJT_CP_CP, go + gmu + rmu + gsc + rbx, xcbx + xcmu + xsc);
    sink(BJT_BP_BP, gsb + gpi + rpi + gmu + rmu + gx + rmcb, xcmu + xcpi + xcmcb + xsb);
    sink(BJT_EP_EP, gpi + rpi + gepr + go + gm, xcpi + xgm);
    sink(BJT_B_BP, -gx);
    sink(BJT_BP_B, -gx);
    sink(BJT_E_EP, -gepr);
    sink(BJT_EP_E, -gepr);
    sink(BJT_CP_BP, gm - gmu - rmu, xgm - xcmu);
    sink(BJT_CP_EP, -go - gm, -xgm);
    sink(BJT_BP_CP, -gmu - rmu - rmcb, -xcmu - xcmcb);
    sink(BJT_BP_EP, -gpi - rpi, -xcpi);
    sink(BJT_EP_CP, -go + rmcb, xcmcb);
    sink(BJT_EP_BP, -gpi - rpi - gm - rmcb, -xcpi - xgm - xcmcb);
    sink(BJT_S_S, gsc + gsb, xsc + xsb);
    // Set-up fetched one of the two substrate pairs and left the other null, so the pointers
    // themselves tell which to write.
    if (inst->elements[BJT_CP_S]) {
        sink(BJT_CP_S, -gsc, -xsc);
        sink(BJT_S_CP, -gsc, -xsc);
    }
    if (inst->elements[BJT_BP_S]) {
        sink(BJT_BP_S, -gsb, -xsb);
        sink(BJT_S_BP, -gsb, -xsb);
    }
    sink(BJT_B_CP, -rbx, -xcbx);
    sink(BJT_CP_B, -rbx, -xcbx);
    // The same pattern as in bjt_Stamp without the source terms. The epitaxial charges enter as
    // capacitances, and the element between b' and cx again depends on qco being nonzero.
    if (qs) {
        const double gci = inst->gci * f, gcx = inst->gcx * f;
        sink(BJT_CX_BP, gci + gcx);
        sink(BJT_CX_CX, -gcx);
        sink(BJT_CP_BP, -(gci + gcx));
        sink(BJT_CP_CX, gcx);
        sink(BJT_CX_CP, -gci);
        sink(BJT_CP_CP, gci);
        if (model->qco != 0.0) {
            double ri, yi, rx, yx;
            cap(inst->cci, ri, yi);
            cap(inst->ccx, rx, yx);
            sink(BJT_BP_BP, ri + rx, yi + yx);
            sink(BJT_BP_CP, -ri, -yi);
            sink(BJT_CP_BP, -ri, -yi);
            sink(BJT_CP_CP, ri, yi);
            sink(BJT_BP_CX, -rx, -yx);
            sink(BJT_CX_BP, -rx, -yx);
            sink(BJT_CX_CX, rx, yx);
        }
    }
}

// Stamps on the imaginary axis with the present angular frequency and the excess phase included.
// The terminal currents of the previous frequency are marked stale, so the next query computes
// them anew.
int bjt_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<BjtModel, BjtInstance>(models, ckt, [&](BjtModel* model, BjtInstance* inst) -> int {
        MatrixSink sink{inst, ckt};
        bjt_SmallSignalStamp(model, inst, 0.0, ckt->omega, true, sink);
        inst->currentValid = 0;
        return 0;
    });
}

// Evaluates the same stamp at an arbitrary complex frequency, where capacitances contribute to the
// real part too. The excess phase is left out here, so gm stays real.
int bjt_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<BjtModel, BjtInstance>(models, ckt, [&](BjtModel* model, BjtInstance* inst) -> int {
        MatrixSink sink{inst, ckt};
        bjt_SmallSignalStamp(model, inst, s->real, s->imag, false, sink);
        return 0;
    });
}

// Terminal currents (into the device) of the present solution, once per load
// or AC point.
void bjt_Currents(const CKTdeviceInterface* ckt, const BjtModel* model, BjtInstance* inst) {
    if (inst->currentValid) return;
    const bool ac = ckt->analysisKind == kAnalysisAc;
    // AC reads the complex solution in rhs and irhs and rebuilds the small-signal entries.
    // Otherwise the saved stamp is applied to rhsOld. In both cases the matrix itself is not read,
    // so this works after it has been factored.
    CurrentSink sink(inst, ac ? ckt->rhs : ckt->rhsOld, ac ? ckt->irhs : nullptr);
    if (ac)
        bjt_SmallSignalStamp(model, inst, 0.0, ckt->omega, true, sink);
    else
        bjt_Stamp(model, inst, inst->stamped, mfac(inst), sink);
    // The base current closes the sum.
    sink.re[2] = -(sink.re[0] + sink.re[1] + sink.re[3]);
    sink.im[2] = -(sink.im[0] + sink.im[1] + sink.im[3]);
    for (int k = 0; k < 4; ++k) {
        inst->currentRe[k] = sink.re[k];
        inst->currentIm[k] = sink.im[k];
    }
    // Later queries for the other terminals at the same point reuse these numbers. The load and
    // the AC load clear the flag.
    inst->currentValid = 1;
}

// --- noise ----------------------------------------------------------------

int bjt_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<BjtModel, BjtInstance>(models, ckt, [&](BjtModel* model, BjtInstance* inst) -> int {
        const double f = mfac(inst), area = inst->area, t = inst->temp;
        GENinstance* g = &inst->gen;
        double n[9];
        n[0] = ana_NoiseThermalSource(ckt, inst->colPrime, inst->colNode, t, f * area * inst->tCollectorConduct, g);
        n[1] = ana_NoiseThermalSource(ckt, inst->basePrime, inst->baseNode, t, f * inst->gx, g);
        n[2] = ana_NoiseThermalSource(ckt, inst->emitPrime, inst->emitNode, t, f * area * inst->tEmitterConduct, g);
        n[3] = ana_NoiseShotSource(ckt, inst->colPrime, inst->emitPrime, f * inst->cc, g);
        // Selector values of 0 or below lump the base current into one shot and one flicker source
        // between base and emitter, and the collector junction's slots read 0. Otherwise each
        // junction gets its own sources, with the reverse parameters for the collector side.
        if (model->noismod <= 0.0) {
            n[4] = 0.0;
            n[5] = ana_NoiseShotSource(ckt, inst->basePrime, inst->emitPrime, f * inst->cb, g);
            // The current density is raised to the power af and then scaled by area, so two
            // devices of area 1 produce as much noise power as one of area 2. The floor 1e-38
            // keeps the power finite at zero current, whatever the exponent.
            n[6] = ana_NoisePowerLawSource(
                ckt, inst->basePrime, inst->emitPrime,
                model->kf * f * area * std::pow(std::max(std::fabs(inst->cb / area), 1e-38), model->af), -model->ef, g);
            n[7] = 0.0;
        } else {
            n[4] = ana_NoiseShotSource(ckt, inst->basePrime, inst->colPrime, f * inst->cbc, g);
            n[5] = ana_NoiseShotSource(ckt, inst->basePrime, inst->emitPrime, f * inst->cbe, g);
            n[6] = ana_NoisePowerLawSource(
                ckt, inst->basePrime, inst->emitPrime,
                model->kf * f * area * std::pow(std::max(std::fabs(inst->cbe / area), 1e-38), model->af), -model->ef,
                g);
            n[7] = ana_NoisePowerLawSource(
                ckt, inst->basePrime, inst->colPrime,
                model->kfr * f * area * std::pow(std::max(std::fabs(inst->cbc / area), 1e-38), model->afr), -model->efr,
                g);
        }
        n[8] = 0.0;
        for (int k = 0; k < 8; ++k) n[8] += n[k];
        // The caller may pass no accumulator; the outputs of each instance are written in either
        // case.
        if (total) *total += n[8];
        for (int k = 0; k < 9; ++k)
            if (!ana_NoiseSetValue(data, g->noiseOutputIndex + k, std::sqrt(n[k]))) return E_NOMEM;
        return 0;
    });
}

// --- convergence and initial conditions -----------------------------------

int bjt_ConvTest(GENmodel* models, CKTdeviceInterface* head, int reportAll) {
    CktCircuit* ckt = dev_Circuit(head);
    const double* s0 = head->states[0];
    const rhsDouble* estimate = num_CorrectionEstimate(ckt);
    const double reltol = *head->reltolRef, abstol = *head->abstolRef;
    const int rc =
        dev_ForEachInstance<BjtModel, BjtInstance>(models, head, [&](BjtModel* model, BjtInstance* inst) -> int {
            const double t = model->type;
            if ((head->mode & CktMode::InitFixed) && inst->off) return 0;
            const int st = inst->gen.firstState;
            const double vbe = t * (solution(head->rhs, inst->basePrime) - solution(head->rhs, inst->emitPrime));
            const double vbc = t * (solution(head->rhs, inst->basePrime) - solution(head->rhs, inst->colPrime));
            const double delvbe = vbe - s0[st + BJT_ST_VBE], delvbc = vbc - s0[st + BJT_ST_VBC];
            const bool capCond = ckt->options->useACcapCond;
            // An option decides whether the base slopes include the charging conductances or only
            // the DC part saved before the charge section.
            const double gp = capCond ? inst->gpi : inst->gpiDc, gu = capCond ? inst->gmu : inst->gmuDc;
            const double cc = inst->cc, cb = inst->cb;
            const double cchat = cc + (inst->go + inst->gm) * delvbe - (inst->go + gu) * delvbc;
            const double cbhat = cb + gp * delvbe + gu * delvbc;
            const double magc = std::max(std::fabs(cchat), std::fabs(cc)), diffc = std::fabs(cchat - cc);
            const double magb = std::max(std::fabs(cbhat), std::fabs(cb)), diffb = std::fabs(cbhat - cb);
            const double tolc = reltol * magc + abstol, tolb = reltol * magb + abstol;
            const bool failC = diffc > tolc, failB = diffb > tolb;
            if (!failC && !failB) return 0;
            // A second chance when an estimate of the remaining correction exists: the change it
            // implies in the failed current, doubled, is put to the engine's own test. Passing it
            // ends the check for this instance as converged.
            if (estimate) {
                const double dve = solution(estimate, inst->basePrime) - solution(estimate, inst->emitPrime);
                const double dvc = solution(estimate, inst->basePrime) - solution(estimate, inst->colPrime);
                if (failC && num_TestDeviceConvergence(ckt, 2.0 * ((inst->go + inst->gm) * dve - (inst->go + gu) * dvc),
                                                       magc, diffc, inst->gen.hostData))
                    return 0;
                if (failB &&
                    num_TestDeviceConvergence(ckt, 2.0 * (gu * dvc + gp * dve), magb, diffb, inst->gen.hostData))
                    return 0;
            }
            ++head->nonConvergenceCount;
            // One failure settles the answer, so the walk stops unless all failures are to be
            // listed. The stop code is not an error and is turned back into 0 at the end.
            if (!reportAll) return kStopWalk;
            // Describes the collector current if that one failed, otherwise the base current:
            // tolerance, difference and magnitude in that order.
            const double values[4] = {0.0, failC ? tolc : tolb, failC ? diffc : diffb, failC ? magc : magb};
            num_NoteNonConvergence(ckt, inst->gen.hostData, values);
            return 0;
        });
    return rc == kStopWalk ? 0 : rc;
}

// Fills the initial conditions from the solved node voltages, measured against the outer emitter.
// A value the user gave is kept, whether it came from the scalar keyword or through the flags that
// the vector form passes on.
int bjt_Getic(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<BjtModel, BjtInstance>(models, ckt, [&](BjtModel*, BjtInstance* inst) {
        const double ve = solution(ckt->rhs, inst->emitNode);
        if (!inst->given[ig("Ic-vbe")]) inst->icVBE = solution(ckt->rhs, inst->baseNode) - ve;
        if (!inst->given[ig("Ic-vce")]) inst->icVCE = solution(ckt->rhs, inst->colNode) - ve;
        return 0;
    });
}

// --- outputs --------------------------------------------------------------

int bjt_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    BjtInstance* inst = reinterpret_cast<BjtInstance*>(gen);
    BjtModel* model = reinterpret_cast<BjtModel*>(gen->model);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    const double f = mfac(inst);
    const double* s0 = ckt->states[0];
    // Before an analysis has allocated the state arrays, the voltages and charges read as 0
    // instead of following a null pointer.
    auto state = [&](int k) { return s0 ? s0[inst->gen.firstState + k] : 0.0; };
    if (id >= BJT_TEMP_FIRST && id <= BJT_TEMP_LAST) {
        const TempOutput& out = bjtTempOutputs[id - BJT_TEMP_FIRST];
        double x;
        std::memcpy(&x, reinterpret_cast<const char*>(inst) + out.offset, sizeof x);
        dev_SetReal(value, out.inverse ? inverseOf(x) : x);
        return 0;
    }
    switch (id) {
    case BJT_OFF: dev_SetInteger(value, inst->off); return 0;
    case BJT_TEMP: dev_SetReal(value, inst->temp - kCelsius); return 0;
    case BJT_COLNODE: dev_SetInteger(value, inst->colNode); return 0;
    case BJT_BASENODE: dev_SetInteger(value, inst->baseNode); return 0;
    case BJT_EMITNODE: dev_SetInteger(value, inst->emitNode); return 0;
    case BJT_SUBSTNODE: dev_SetInteger(value, inst->substNode); return 0;
    case BJT_COLPRIMENODE: dev_SetInteger(value, inst->colPrime); return 0;
    case BJT_BASEPRIMENODE: dev_SetInteger(value, inst->basePrime); return 0;
    case BJT_EMITPRIMENODE: dev_SetInteger(value, inst->emitPrime); return 0;
    case BJT_ICOLL:
    case BJT_IEMIT:
    case BJT_IBASE:
    case BJT_ISUBST: {
        bjt_Currents(ckt, model, inst);
        // Maps the id to the storage order c, e, b, s that CurrentSink sets up. bjt_RowAsks
        // repeats this mapping, so a change of order touches both.
        const int k = id == BJT_ICOLL ? 0 : id == BJT_IEMIT ? 1 : id == BJT_IBASE ? 2 : 3;
        if (ckt->analysisKind == kAnalysisAc)
            dev_SetComplex(value, inst->currentRe[k], inst->currentIm[k]);
        else
            dev_SetReal(value, inst->currentRe[k]);
        return 0;
    }
    // Sums current times voltage over the terminals, with the emitter current as minus the other
    // two. The stored currents are in the npn sense, so a pnp result changes sign. The product has
    // no meaning for AC phasors, and the query is refused there.
    case BJT_PWR: {
        if (ckt->analysisKind == kAnalysisAc) return E_ASKPOWER;
        auto V = [&](int n) { return solution(ckt->rhsOld, n); };
        double p = f * (inst->cc * V(inst->colNode) + inst->cb * V(inst->baseNode) -
                        (inst->cc + inst->cb) * V(inst->emitNode));
        if (model->type == -1) p = -p;
        dev_SetReal(value, p);
        return 0;
    }
    // Internal voltages are stored as if the device were an npn; multiplying by type gives the
    // real polarity back.
    case BJT_VBE: dev_SetReal(value, model->type * state(BJT_ST_VBE)); return 0;
    case BJT_VBC: dev_SetReal(value, model->type * state(BJT_ST_VBC)); return 0;
    case BJT_GPI: dev_SetReal(value, f * inst->gpi); return 0;
    case BJT_GMU: dev_SetReal(value, f * inst->gmu); return 0;
    case BJT_GM: dev_SetReal(value, f * inst->gm); return 0;
    case BJT_GO: dev_SetReal(value, f * inst->go); return 0;
    case BJT_GX: dev_SetReal(value, f * inst->gx); return 0;
    // The four capacitances are written by the small-signal mode of the load alone, so they
    // describe the last point at which that mode ran.
    case BJT_CQBE: dev_SetReal(value, f * inst->capbe); return 0;
    case BJT_CQBC: dev_SetReal(value, f * inst->capbc); return 0;
    case BJT_CQCS: dev_SetReal(value, f * inst->capcs); return 0;
    case BJT_CQBX: dev_SetReal(value, f * inst->capbx); return 0;
    case BJT_QBE: dev_SetReal(value, f * state(BJT_ST_QBE)); return 0;
    case BJT_QBC: dev_SetReal(value, f * state(BJT_ST_QBC)); return 0;
    case BJT_QCS: dev_SetReal(value, f * state(BJT_ST_QCS)); return 0;
    case BJT_QBX: dev_SetReal(value, f * state(BJT_ST_QBX)); return 0;
    case BJT_FT: {
        // Takes the largest of the three capacitances, not their sum. If all are zero there is no
        // finite transition frequency and 0 is returned.
        const double cmax = std::max({inst->capbe, inst->capbc, inst->capbx});
        dev_SetReal(value, cmax != 0.0 ? inst->gm / (kTwoPi * cmax) : 0.0);
        return 0;
    }
    default: return E_BADPARM;  // ic is write-only
    }
}

// Connects the routines and tables above to the simulator's device interface. The counts of
// currents, states and noise sources are written by hand and must match the arrays assigned next
// to them. Set-up serves both the ordinary and the pole-zero analysis.
struct BJTdev : SPICEdev {
    BJTdev() {
        DEVpublic.name = "BJT";
        DEVpublic.description = "BJT";
        DEVpublic.numTerminals = 4;
        DEVpublic.terminalNames = bjtTerminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(bjtInstanceParms));
        DEVpublic.instanceParms = bjtInstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(bjtModelParms));
        DEVpublic.modelParms = bjtModelParms.data();
        DEVparam = bjt_Param;
        DEVmodParam = bjt_ModParam;
        DEVask = bjt_Ask;
        DEVmodAsk = bjt_ModAsk;
        DEVsetup = bjt_Setup;
        DEVpzSetup = bjt_Setup;
        DEVtemperature = bjt_Temperature;
        DEVload = bjt_Load;
        DEVacLoad = bjt_AcLoad;
        DEVnoise = bjt_Noise;
        DEVpzLoad = bjt_PzLoad;
        DEVconvTest = bjt_ConvTest;
        DEVgetic = bjt_Getic;
        DEVtrunc = num_TruncateCharges;
        DEVinstSize = static_cast<int32_t>(sizeof(BjtInstance));
        DEVmodSize = static_cast<int32_t>(sizeof(BjtModel));
        numCurrents = 4;
        currents = bjtCurrents;
        numStates = 5;
        stateOffsets = bjtChargeStates;
        numNoiseSources = 9;
        noiseSourceNames = bjtNoiseSources;
    }
};

// The saved terminal currents of a point, in one pass over their records:
// the real part each ask answers, without the ask's value record.
bool bjtRowAnswers(int32_t id) {
    return id == BJT_ICOLL || id == BJT_IEMIT || id == BJT_IBASE || id == BJT_ISUBST;
}

// Several asks for one transistor cost a single evaluation, since bjt_Currents keeps its result
// until the next load. Each answer goes to the position named in the ask, not to the next one in
// line, and the sign is flipped where the ask wants it.
void bjt_RowAsks(const CKTdeviceInterface* ckt, const RowAsk* asks, size_t n, uint64_t, double* row) {
    for (size_t k = 0; k < n; ++k) {
        const RowAsk& a = asks[k];
        BjtInstance* inst = reinterpret_cast<BjtInstance*>(a.instance);
        bjt_Currents(ckt, reinterpret_cast<const BjtModel*>(inst->gen.model), inst);
        const int id = a.paramId;
        const double re = inst->currentRe[id == BJT_ICOLL ? 0 : id == BJT_IEMIT ? 1 : id == BJT_IBASE ? 2 : 3];
        row[a.at] = a.negate ? -re : re;
    }
}

// Runs as a static initialiser and ties the row reader to bjt_Ask, the query routine whose answers
// it reproduces.
RowAskRegistration registerBjtRowAsks({bjt_Ask, bjtRowAnswers, bjt_RowAsks});

}  // namespace

// The object is built on the first call and lives until the program ends, so every caller gets the
// same pointer. Being local to the function, it does not depend on the order in which other static
// objects are initialised.
SPICEdev* bjt_InitTables() {
    static BJTdev device;
    return &device;
}

namespace {
// Announces the device under the letter Q, with npn as the default word. Levels 0 and 1 of each
// type word lead to this same model. Three terminals are enough, the fourth being the substrate,
// and a model name is required.
DeviceRegistration registerBjt(
    bjt_InitTables,
    {.letter = 'Q',
     .types = {{.word = "npn", .level = 0, .letterDefault = true},
               {.word = "pnp", .level = 0},
               {.word = "npn", .level = 1},
               {.word = "pnp", .level = 1},
               {.word = "lpnp", .level = 0},
               {.word = "lpnp", .level = 1}},
     .rules = DeviceLetterRules{.maxTerminals = 4, .minTerminals = 3, .modelAccepted = true, .modelRequired = true}});
}
