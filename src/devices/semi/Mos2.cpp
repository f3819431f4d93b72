/*
 * Computes the drain current and its derivatives for the level-2 MOSFET, derives its model and
 * instance values for temperature, and describes its parameters to the simulator. mos2_Temperature
 * has to run before currents are evaluated: it leaves the threshold terms, potentials, saturation
 * currents and junction coefficients in MosInstance. The shared MOS templates take Level2 as a
 * policy type, and its drainCurrent combines those stored values with a prepared bias to fill a
 * MosDrain. The parameter tables also supply the given-flag positions, which are looked up by
 * keyword at compile time. Registration objects at the end pass mos2_InitTables and the row
 * queries on during static initialisation.
 */
#include "devices/semi/Mos2.h"

#include <cmath>
#include <iterator>

#include "Ckt/CktModels.h"
#include "devices/semi/MosImpl.h"

namespace {

using namespace semi;
using namespace mos;

constexpr double kEpsSil = 1.0359431399069999e-10;
constexpr double kPi = 3.141592653589793;

constexpr int32_t kCapRow = kIn | kNoBias;
constexpr int32_t kNoiseRow = kIn | kAlias | kNoBias;

// The record keeps the flag of T_MEASURED after all the others.
constexpr dev_Row kModelRows[] = {
    {"nmos", MOS2_MOD_NMOS, kInFlag, devunit::Unknown, 0, "n-channel (type +1)"},
    {"pmos", MOS2_MOD_PMOS, kInFlag, devunit::Unknown, 0, "p-channel (type -1)"},
    {"tpg", MOS2_MOD_TPG, kInInt, devunit::Unknown, 0, "gate material type"},
    {"tnom", MOS2_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27, "nominal temperature (Celsius)"},
    {"w", DEV_FIELD(Mos2Model, w), kIn, devunit::Unknown, 0, "width of instances that give none"},
    {"l", DEV_FIELD(Mos2Model, l), kIn, devunit::Unknown, 0, "length of instances that give none"},
    {"vt0", DEV_FIELD(Mos2Model, vto), kIn | kAlias, devunit::Unknown, 0, "threshold voltage, other keyword"},
    dev_Row{"vto", DEV_FIELD(Mos2Model, vto), kIn, devunit::Unknown, 0, "zero-bias threshold"}.sameFlagAs("vt0"),
    {"kp", DEV_FIELD(Mos2Model, kp), kIn, devunit::Unknown, 2.07189e-05, "transconductance parameter"},
    {"gamma", DEV_FIELD(Mos2Model, gamma), kIn, devunit::Unknown, 0, "body-effect coefficient"},
    {"phi", DEV_FIELD(Mos2Model, phi), kIn, devunit::Unknown, 0.6, "surface potential"},
    {"lambda", DEV_FIELD(Mos2Model, lambda), kIn, devunit::Unknown, 0, "channel-length modulation"},
    {"rd", DEV_FIELD(Mos2Model, rd), kIn, devunit::Unknown, 0, "drain resistance"},
    {"rs", DEV_FIELD(Mos2Model, rs), kIn, devunit::Unknown, 0, "source resistance"},
    {"cbd", DEV_FIELD(Mos2Model, cbd), kCapRow, devunit::Unknown, 0, "zero-bias bulk-drain capacitance"},
    {"cbs", DEV_FIELD(Mos2Model, cbs), kCapRow, devunit::Unknown, 0, "zero-bias bulk-source capacitance"},
    {"is", DEV_FIELD(Mos2Model, is), kIn, devunit::Unknown, 1e-14, "junction saturation current"},
    {"pb", DEV_FIELD(Mos2Model, pb), kCapRow, devunit::Unknown, 0.8, "junction potential"},
    {"cgso", DEV_FIELD(Mos2Model, cgso), kCapRow, devunit::Unknown, 0, "gate-source overlap capacitance per width"},
    {"cgdo", DEV_FIELD(Mos2Model, cgdo), kCapRow, devunit::Unknown, 0, "gate-drain overlap capacitance per width"},
    {"cgbo", DEV_FIELD(Mos2Model, cgbo), kCapRow, devunit::Unknown, 0, "gate-bulk overlap capacitance per length"},
    {"rsh", DEV_FIELD(Mos2Model, rsh), kIn, devunit::Unknown, 0, "diffusion sheet resistance"},
    {"cj", DEV_FIELD(Mos2Model, cj), kCapRow, devunit::Unknown, 0, "bottom junction capacitance per area"},
    {"mj", DEV_FIELD(Mos2Model, mj), kCapRow, devunit::Unknown, 0.5, "bottom grading coefficient"},
    {"cjsw", DEV_FIELD(Mos2Model, cjsw), kCapRow, devunit::Unknown, 0, "sidewall junction capacitance per length"},
    {"mjsw", DEV_FIELD(Mos2Model, mjsw), kCapRow, devunit::Unknown, 0.33, "sidewall grading coefficient"},
    {"js", DEV_FIELD(Mos2Model, js), kIn, devunit::Unknown, 0, "junction saturation current density"},
    {"tox", DEV_FIELD(Mos2Model, tox), kIn, devunit::Unknown, 1e-7, "oxide thickness"},
    {"ld", DEV_FIELD(Mos2Model, ld), kIn, devunit::Unknown, 0, "lateral diffusion"},
    {"wd", DEV_FIELD(Mos2Model, wd), kIn, devunit::Unknown, 0, "width reduction per side"},
    {"u0", DEV_FIELD(Mos2Model, u0), kIn, devunit::Unknown, 600, "surface mobility (cm^2/Vs)"},
    dev_Row{"uo", DEV_FIELD(Mos2Model, u0), kIn | kAlias, devunit::Unknown, 600, "surface mobility, other keyword"}
        .sameFlagAs("u0"),
    {"fc", DEV_FIELD(Mos2Model, fc), kCapRow, devunit::Unknown, 0.5, "forward-bias depletion capacitance coefficient"},
    {"nsub", DEV_FIELD(Mos2Model, nsub), kIn, devunit::Unknown, 0, "substrate doping (cm^-3)"},
    {"nss", DEV_FIELD(Mos2Model, nss), kIn, devunit::Unknown, 0, "surface state density (cm^-2)"},
    {"delta", DEV_FIELD(Mos2Model, delta), kIn, devunit::Unknown, 0, "width effect on threshold"},
    {"uexp", DEV_FIELD(Mos2Model, uexp), kIn, devunit::Unknown, 0, "critical-field exponent of the mobility"},
    {"ucrit", DEV_FIELD(Mos2Model, ucrit), kIn, devunit::Unknown, 1e4, "critical field for mobility (V/cm)"},
    {"vmax", DEV_FIELD(Mos2Model, vmax), kIn, devunit::Unknown, 0, "maximum drift velocity (m/s)"},
    {"xj", DEV_FIELD(Mos2Model, xj), kIn, devunit::Unknown, 0, "metallurgical junction depth"},
    {"neff", DEV_FIELD(Mos2Model, neff), kIn, devunit::Unknown, 1, "total channel-charge coefficient"},
    {"nfs", DEV_FIELD(Mos2Model, nfs), kIn, devunit::Unknown, 0, "fast surface state density (cm^-2)"},
    {"kf", DEV_FIELD(Mos2Model, kf), kNoiseRow, devunit::Unknown, 0, "flicker-noise coefficient"},
    {"af", DEV_FIELD(Mos2Model, af), kNoiseRow, devunit::Unknown, 1, "flicker-noise exponent"},
    {"nlev", DEV_FIELD(Mos2Model, nlev), kIn, devunit::Unknown, 2, "flicker-noise form"},
    dev_Row{"T_MEASURED", MOS2_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27, "nominal temperature, other keyword"}
        .flagAfterOthers(),
    {"t_abs", DEV_FIELD(Mos2Model, tAbs), kIn | kAlias, devunit::Unknown, 0, "absolute model temperature (Celsius)"},
    {"t_rel_global", DEV_FIELD(Mos2Model, tRelGlobal), kIn | kAlias, devunit::Unknown, 0,
     "rise over the circuit temperature"},
};

// constinit makes the compiler build the table, so it is complete before the dynamic initialisers
// at the end of the file run and MOS2_dev can take its address at that stage.
constinit auto mos2ModelParms = dev_Table<Mos2Model>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

// Level 2 numbers its capacitance outputs junctions first.
enum Mos2CapId : int32_t {
    // The ids have to stay consecutive and in this order, because mos2_Ask subtracts MOS2_CAPBD
    // and uses the difference as an index into its translation list. An id inserted here needs an
    // entry at the same place there.
    MOS2_CAPBD = 20029,
    MOS2_CAPBS,
    MOS2_CBD0,
    MOS2_CBDSW0,
    MOS2_CBS0,
    MOS2_CBSSW0,
    MOS2_CAPGS,
    MOS2_CAPGD,
    MOS2_CAPGB,
};

// These rows carry level-2 ids instead of field positions; mos2_Ask translates the ids before the
// shared query sees them.
constexpr std::array<dev_Row, 9> kCapacitanceRows = {{
    dev_Row{"capbd", MOS2_CAPBD, kOut, devunit::Farad, 0, "bulk-drain capacitance"}.noFlag(),
    dev_Row{"capbs", MOS2_CAPBS, kOut, devunit::Farad, 0, "bulk-source capacitance"}.noFlag(),
    dev_Row{"cbd0", MOS2_CBD0, kOut, devunit::Farad, 0, "zero-bias bottom capacitance of the drain junction"}.noFlag(),
    dev_Row{"cbdsw0", MOS2_CBDSW0, kOut, devunit::Farad, 0, "zero-bias sidewall capacitance of the drain junction"}
        .noFlag(),
    dev_Row{"cbs0", MOS2_CBS0, kOut, devunit::Farad, 0, "zero-bias bottom capacitance of the source junction"}.noFlag(),
    dev_Row{"cbssw0", MOS2_CBSSW0, kOut, devunit::Farad, 0, "zero-bias sidewall capacitance of the source junction"}
        .noFlag(),
    dev_Row{"capgs", MOS2_CAPGS, kOut, devunit::Farad, 0, "gate-source half capacitance"}.noFlag(),
    dev_Row{"capgd", MOS2_CAPGD, kOut, devunit::Farad, 0, "gate-drain half capacitance"}.noFlag(),
    dev_Row{"capgb", MOS2_CAPGB, kOut, devunit::Farad, 0, "gate-bulk half capacitance"}.noFlag(),
}};

// Unlike level 1, dtemp follows temp and `m` has no unit.
constexpr auto kLevel2InstanceRows = dev_Rows(
    dev_Rows(dev_Rows(instanceHeadRows(devunit::Unknown), kDtempRow), dev_Rows(kOperatingRows, kCapacitanceRows)),
    dev_Rows(kChargeRows, kMultiplierRows));
// Stops the build when a shared row block gains or loses a row, so that a change made for another
// level cannot silently alter this table.
static_assert(kLevel2InstanceRows.size() == 57);
// MosInstance and its given array are shared code, and ig() finds a flag by keyword alone. Moving
// rows around for this level must therefore leave the flag positions as they are.
static_assert(sameInstanceFlags(kLevel2InstanceRows));

constinit auto mos2InstanceParms = dev_Table<MosInstance>(kLevel2InstanceRows);

// Policy type for the shared MOS templates. It holds no data: its constants choose variants at
// compile time, and its static functions give the templates access to what differs in Mos2Model.
struct Level2 {
    static constexpr bool kGate = false;
    static constexpr bool kTranStartJunctions = false;
    static constexpr bool kSmallSignalDoubles = false;
    static double emission(const Mos2Model*) { return 1.0; }
    static double oxideCapFactorOf(const Mos2Model* m) { return m->cox; }
    // The global qualification is needed: an unqualified mg here would name this member and call
    // itself.
    static consteval int mg(const char* keyword) { return ::mg(keyword); }
    static bool typeGiven(const Mos2Model* m) { return m->flags & 1u; }
    // In line in each of the load's passes, as in its one pass before.
    [[gnu::always_inline]] static int drainCurrent(CktCircuit*, const Mos2Model* model, MosInstance* inst,
                                                   const MosBias& b, MosDrain* out);
};

// Smallest positive root (residual at most 1e-6) of the saturation quartic
// x^4 + a1 x^3 + b1 x^2 + c1 x + d1, solved through its resolvent cubic.
// 0 with *found, or E_FPERROR when the quartic has no real decomposition.
int quarticRoot(double a1, double b1, double c1, double d1, double* root, bool* found) {
    // Coefficients of the resolvent cubic y^3 + a y^2 + bq y + c. Shifting y by a/3 removes the
    // square term and leaves z^3 + r z + s, which is why a/3 is subtracted again from y3 below.
    const double a = -b1, bq = a1 * c1 - 4.0 * d1, c = -d1 * (a1 * a1 - 4.0 * b1) - c1 * c1;
    const double r = -a * a / 3.0 + bq;
    const double s = 2.0 * a * a * a / 27.0 - a * bq / 3.0 + c;
    // Discriminant of the shifted cubic. A negative value means three distinct real roots, where
    // the radical form would need complex numbers, so that case goes through the cosine form
    // instead.
    const double p = s * s / 4.0 + r * r * r / 27.0;
    const double p2 = std::sqrt(std::fabs(p));
    auto cr = [](double x) { return std::exp(std::log(std::fabs(x)) / 3.0); };
    double y3;
    if (p >= 0.0) {
        y3 = cr(-s / 2.0 + p2) + cr(-s / 2.0 - p2) - a / 3.0;
    } else {
        const double ro = std::exp(std::log(std::sqrt(s * s / 4.0 + std::fabs(p))) / 3.0);
        const double fi = std::atan(-2.0 * p2 / s);
        y3 = 2.0 * ro * std::cos(fi / 3.0) - a / 3.0;
    }
    // For some quartics the resolvent's root makes one of these exactly zero
    // (with gamma = 0 the quartic is biquadratic and y3 = 2 sqrt(d1)): a
    // rounding below zero is that zero, not a quartic without real factors.
    auto roundedZero = [](double e, double scale) { return e < 0.0 && e >= -1e-12 * scale ? 0.0 : e; };
    const double e1 = roundedZero(a1 * a1 / 4.0 - b1 + y3, a1 * a1 / 4.0 + std::fabs(b1) + std::fabs(y3));
    const double e2 = roundedZero(y3 * y3 / 4.0 - d1, y3 * y3 / 4.0 + std::fabs(d1));
    // Neither output is written on this path. When the quartic factors but has no acceptable
    // positive root, the return is 0 with *found false and *root untouched, so callers must test
    // both.
    if (e1 < 0.0 || e2 < 0.0) return E_FPERROR;
    const double a3 = std::sqrt(e1), b3 = std::sqrt(e2);
    const double sig1[4] = {1, -1, 1, -1}, sig2[4] = {1, 1, -1, -1};
    *found = false;
    // The quartic splits into two quadratics x^2 + a4 x + b4, but which sign of a3 belongs to
    // which sign of b3 is not known, so the four pairings are tried and the residual test drops
    // wrong ones. Example: x^4 - 5x^2 + 4 gives y3 = 4, a3 = 3, b3 = 0; the pairing a4 = -3, b4 =
    // 2 yields 2 and 1, and 1 is kept.
    for (int i = 0; i < 4; ++i) {
        const double a4 = a1 / 2.0 + sig1[i] * a3, b4 = y3 / 2.0 + sig2[i] * b3;
        const double delta4 = a4 * a4 / 4.0 - b4;
        if (delta4 < 0.0) continue;
        const double sd = std::sqrt(delta4);
        for (double x : {-a4 / 2.0 + sd, -a4 / 2.0 - sd}) {
            if (x <= 0.0) continue;
            const double residual = std::fabs((((x + a1) * x + b1) * x + c1) * x + d1);
            if (residual <= 1e-6 && (!*found || x < *root)) {
                *root = x;
                *found = true;
            }
        }
    }
    return 0;
}

// Works in n-channel polarity and in a fixed order: depletion roots at both channel ends,
// threshold, mobility, saturation voltage, channel shortening, then the current for the operating
// region. Derivatives are carried along by hand, so a changed formula needs its slopes changed
// too. tPhi must be positive, as it is both divided by and put under a root. On E_FPERROR *out is
// left unwritten.
inline int Level2::drainCurrent(CktCircuit*, const Mos2Model* model, MosInstance* inst, const MosBias& b,
                                MosDrain* out) {
    const double lvbs = b.vbx, lvds = b.vdsm, lvgs = b.vgx;
    const double leff = b.effectiveLength, oxideCap = b.oxideCap, beta = b.beta;
    const double vt = inst->temp * kKoverQ;
    const double tPhi = inst->tPhi;
    double xlamda = model->lambda;
    const double phiMinVbs = tPhi - lvbs;
    // sphi is needed whatever the sign of lvbs: a velocity-saturated vdsat
    // may come out a rounding below zero at threshold, and lvbs - vdsat > 0
    // then takes the forward-bias form of the drain-end root below.
    const double sphi = std::sqrt(tPhi), sphi3 = tPhi * sphi;
    // sarg is the square root of the source-end potential tPhi - lvbs, followed by its first and
    // second derivatives with respect to lvbs.
    double sarg, dsrgdb, d2sdb2;
    if (lvbs <= 0.0) {
        sarg = std::sqrt(phiMinVbs);
        dsrgdb = -0.5 / sarg;
        d2sdb2 = 0.5 * dsrgdb / phiMinVbs;
    } else {
        // In forward bias the true root would reach zero at lvbs = tPhi and its slope would blow
        // up. This form has the same value and slope at lvbs = 0 and stays positive: with tPhi =
        // 0.6 and lvbs = 0.6 it gives 0.7746 / 1.5 = 0.516 instead of 0.
        sarg = sphi / (1.0 + 0.5 * lvbs / tPhi);
        const double t = sarg / sphi3;
        dsrgdb = -0.5 * sarg * t;
        d2sdb2 = -dsrgdb * t;
    }
    double barg, dbrgdb, d2bdb2;
    // The same pair of forms at the drain end, where the junction voltage is lvbs - lvds. The
    // derivatives are again with respect to lvbs; since barg depends just on that difference, the
    // slope in lvds is -dbrgdb.
    if (lvds - lvbs >= 0.0) {
        barg = std::sqrt(phiMinVbs + lvds);
        dbrgdb = -0.5 / barg;
        d2bdb2 = 0.5 * dbrgdb / (phiMinVbs + lvds);
    } else {
        barg = sphi / (1.0 + 0.5 * (lvbs - lvds) / tPhi);
        const double t = barg / sphi3;
        dbrgdb = -0.5 * barg * t;
        d2bdb2 = -dbrgdb * t;
    }
    // Threshold with the short- and narrow-channel corrections.
    const double factor = 0.125 * model->delta * 2.0 * kPi * kEpsSil / oxideCap * leff;
    // eta scales the drain-voltage term of the channel charge for the width effect. With delta =
    // 0, factor is 0 and eta is 1, so the correction drops out of the later formulas.
    const double eta = 1.0 + factor;
    // Multiplying by type folds p-channel devices into n-channel signs, because tVbi is stored
    // with the device's own polarity.
    const double vbin = model->type * inst->tVbi + factor * phiMinVbs;
    double gamasd, dgddvb = 0.0, dgdvds = 0.0, dgddb2 = 0.0;
    // Part of the bulk charge under the gate is held by the source and drain junctions, which
    // lowers the body coefficient. With xj = 0.5 um, leff = 2 um and a depletion width of 0.3 um
    // at both ends, args = sqrt(2.2) = 1.483, argss = argsd = 0.060, and gamasd = 0.88 gamma. With
    // xj = 0 the shares remain zero and gamma is used whole, which also avoids dividing by xj.
    if (model->gamma > 0.0 || model->nsub > 0.0) {
        const double xwd = model->xd * barg, xws = model->xd * sarg;
        double argss = 0.0, argsd = 0.0, dbargs = 0.0, dbargd = 0.0, args = 0.0, argd = 0.0, argxs = 0.0, argxd = 0.0;
        if (model->xj > 0.0) {
            argxs = 1.0 + 2.0 * xws / model->xj;
            argxd = 1.0 + 2.0 * xwd / model->xj;
            args = std::sqrt(argxs);
            argd = std::sqrt(argxd);
            argss = 0.5 * model->xj / leff * (args - 1.0);
            argsd = 0.5 * model->xj / leff * (argd - 1.0);
        }
        gamasd = model->gamma * (1.0 - argss - argsd);
        const double dbxwd = model->xd * dbrgdb, dbxws = model->xd * dsrgdb;
        if (model->xj > 0.0) {
            dbargs = 0.5 / leff * dbxws / args;
            dbargd = 0.5 / leff * dbxwd / argd;
            const double dasdb2 =
                -model->xd * (d2sdb2 + dsrgdb * dsrgdb * model->xd / (model->xj * argxs)) / (leff * args);
            const double daddb2 =
                -model->xd * (d2bdb2 + dbrgdb * dbrgdb * model->xd / (model->xj * argxd)) / (leff * argd);
            dgddb2 = -0.5 * model->gamma * (dasdb2 + daddb2);
        }
        // dgddvb and dgdvds are the slopes of gamasd in lvbs and lvds. The second has just the
        // drain share in it, because the source-end width does not depend on lvds.
        dgddvb = -model->gamma * (dbargs + dbargd);
        if (model->xj > 0.0) dgdvds = 0.5 * model->gamma * dbxwd / (leff * argd);
    } else {
        gamasd = model->gamma;
    }
    double von = vbin + gamasd * sarg;
    const double vth = von;
    double vdsat = 0.0;
    // Weak inversion needs both a surface state density and an oxide capacitance, since the latter
    // is a divisor in xn.
    const bool weak = model->nfs != 0.0 && oxideCap != 0.0;
    double xn = 1.0, argg = 0.0, vgst;
    // Captures by reference, so it stores von and vdsat as they stand at the moment of the call.
    // The early cut-off return therefore reports vdsat = 0.
    auto finish = [&](double cdrain, double gm, double gds, double gmbs) {
        out->von = von;
        out->vdsat = vdsat;
        out->cdrain = cdrain;
        out->gm = gm;
        out->gds = gds;
        out->gmbs = gmbs;
        return 0;
    };
    if (weak) {
        // nfs is per cm^2, and 1e4 converts it to per m^2 to match wEff and leff in metres.
        const double cfs = kCharge * model->nfs * 1e4;
        const double cdonco = -(gamasd * dsrgdb + dgddvb * sarg) + factor;
        xn = 1.0 + cfs / oxideCap * inst->wEff * leff + cdonco;
        // Moves the turn-on point above the strong-inversion threshold by vt * xn, where the
        // exponential region takes over. With vt = 0.02585 and xn = 1.5 the shift is 0.039 V, and
        // argg is its reciprocal.
        von = von + vt * xn;
        argg = 1.0 / (vt * xn);
        vgst = lvgs - von;
    } else {
        vgst = lvgs - von;
        // Without weak inversion a gate voltage at or below von ends here, so the lvgs <= von
        // block further down is reached just when weak is true and argg has been set.
        if (lvgs <= von) return finish(0.0, 0.0, 0.0, 0.0);
    }
    const double sarg3 = sarg * sarg * sarg;
    const double sbiarg = std::sqrt(inst->tBulkPot);
    // gammad is reused with two meanings: gamasd here, gamasd / eta while the saturation voltage
    // is found, and gamasd again for the current. The assignments that restore it must stay in
    // front of the formulas that follow them.
    double gammad = gamasd;
    double dgdvbs = dgddvb;
    // body is the bulk-charge term integrated along the channel; the current subtracts gammad *
    // body / 1.5. gdbdv is the lvbs slope of that product at fixed gammad, which is where its
    // factor 2 comes from (3 / 1.5).
    double body = barg * barg * barg - sarg3;
    double gdbdv = 2.0 * gammad * (barg * barg * dbrgdb - sarg * sarg * dsrgdb);
    // Slope of the threshold in lvbs, made of the width term, the change of gamasd and the change
    // of sarg.
    double dodvbs = -factor + dgdvbs * sarg + gammad * dsrgdb;
    double dxndvb = 0.0, dxndvd = 0.0, dodvds = 0.0;
    if (weak) {
        dxndvb = 2.0 * dgdvbs * dsrgdb + gammad * d2sdb2 + dgddb2 * sarg;
        dodvbs = dodvbs + vt * dxndvb;
        dxndvd = dgdvds * dsrgdb;
        dodvds = dgdvds * sarg + vt * dxndvd;
    }
    // Mobility degradation by the normal field.
    const double uc = model->ucrit * 100.0 * kEpsSil / model->cox;
    double ufact = 1.0, ueff = model->u0 * 1e-4, dudvgs = 0.0, dudvbs = 0.0;
    // Below uc the mobility is left whole; at vgst = uc the power law equals 1, so ufact has no
    // step there. With uc = 0.3, vgst = 3 and uexp = 0.1, ufact = 0.1^0.1 = 0.79. dudvgs and
    // dudvbs are slopes of ufact, not of ueff.
    if (oxideCap > 0.0 && vgst > uc) {
        ufact = std::exp(model->uexp * std::log(uc / vgst));
        ueff = model->u0 * 1e-4 * ufact;
        dudvgs = -ufact * model->uexp / vgst;
        dudvbs = model->uexp * ufact * dodvbs / vgst;
    }
    // Saturation voltage, long channel.
    gammad = gamasd / eta;
    // In weak inversion the gate voltage is held at von or above, so vdsat is that of the turn-on
    // point and the subthreshold current can be scaled down from there.
    const double vgsx = weak ? std::max(lvgs, von) : lvgs;
    double dsdvgs, dsdvbs;
    if (gammad > 0.0) {
        const double argv = (vgsx - vbin) / eta + phiMinVbs;
        if (argv <= 0.0) {
            vdsat = dsdvgs = dsdvbs = 0.0;
        } else {
            const double arg = std::sqrt(1.0 + 4.0 * argv / (gammad * gammad));
            // Solves (vgsx - vbin) / eta - v = gammad * sqrt(v + phiMinVbs), the point where the
            // channel charge at the drain vanishes. With 2 V on the left, gammad = 0.5 and
            // phiMinVbs = 0.6: argv = 2.6, arg = 6.53 and vdsat = 1.31.
            vdsat = std::max((vgsx - vbin) / eta + gammad * gammad * (1.0 - arg) / 2.0, 0.0);
            dsdvgs = (1.0 - 1.0 / arg) / eta;
            dsdvbs = (gammad * (1.0 - arg) + 2.0 * argv / (gammad * arg)) / eta * dgdvbs + 1.0 / arg + factor * dsdvgs;
        }
    } else {
        vdsat = std::max((vgsx - vbin) / eta, 0.0);
        dsdvgs = 1.0;
        dsdvbs = 0.0;
    }
    // Velocity saturation: the smallest root of the quartic.
    if (model->vmax > 0.0) {
        // Turns away runaway bias values before they enter the quartic, whose coefficients
        // multiply them together. The error return comes before finish, so *out is not updated.
        if (std::fabs(vgsx) >= 1e15 || std::fabs(vbin) >= 1e15 || std::fabs(phiMinVbs) >= 1e15) return E_FPERROR;
        const double vq1 = (vgsx - vbin) / eta + phiMinVbs, vq2 = phiMinVbs;
        // The velocity limit expressed as a voltage: vmax = 5e4 m/s, leff = 1e-6 m and ueff = 0.05
        // m^2/Vs give 1 V. A larger xv means a weaker limit.
        const double xv = model->vmax * leff / ueff;
        const double a1 = gammad / 0.75, b1 = -2.0 * (vq1 + xv), c1 = -2.0 * gammad * xv;
        const double d1 = 2.0 * vq1 * (vq2 + xv) - vq2 * vq2 - 1.3333333333333333 * gammad * sarg3;
        double x = 0.0;
        bool found = false;
        if (int rc = quarticRoot(a1, b1, c1, d1, &x, &found)) return rc;
        // The unknown x of the quartic is the square root of vdsat + phiMinVbs, hence the square
        // and the subtraction. When no root was found, the long-channel vdsat stands.
        if (found) vdsat = x * x - phiMinVbs;
    }
    // Channel-length modulation.
    double dldvgs = 0.0, dldvds = 0.0, dldvbs = 0.0;
    double bsarg = 0.0, dbsrdb = 0.0, bodys = 0.0, gdbdvs = 0.0;
    // The computed xlamda divides by lvds, so zero is kept out. Nothing is lost: such a bias
    // leaves later through the lvds <= 1e-10 return, which does not use bodys, gdbdvs or the vdsat
    // slopes.
    if (lvds != 0.0) {
        gammad = gamasd;
        // bsarg is the depletion root at the pinch-off point, that is barg with vdsat in place of
        // lvds, and it uses the same two forms.
        if (lvbs - vdsat <= 0.0) {
            bsarg = std::sqrt(vdsat + phiMinVbs);
            dbsrdb = -0.5 / bsarg;
        } else {
            bsarg = sphi / (1.0 + 0.5 * (lvbs - vdsat) / tPhi);
            dbsrdb = -0.5 * bsarg * bsarg / sphi3;
        }
        bodys = bsarg * bsarg * bsarg - sarg3;
        gdbdvs = 2.0 * gammad * (bsarg * bsarg * dbsrdb - sarg * sarg * dsrgdb);
        bool haveDldsat = false;
        double dldsat = 0.0;
        if (model->vmax <= 0.0) {
            // A positive lambda is used as it is, and without doping there is no depletion width
            // to derive one from. Otherwise xlamda is computed from the bias.
            if (!(model->nsub == 0.0 || xlamda > 0.0)) {
                const double argv = (lvds - vdsat) / 4.0;
                const double sargv = std::sqrt(1.0 + argv * argv);
                // The expression under the root is positive on both sides of vdsat, so the
                // shortening passes smoothly through saturation. With xd = 0.3e-6, leff = 2e-6,
                // lvds = 5 and vdsat = 1: argv = 1, the root is 1.55 and xlamda = 0.047, so xlamda
                // * lvds takes 23 percent off the channel.
                xlamda = model->xd / (leff * lvds) * std::sqrt(argv + sargv);
                dldsat = lvds * xlamda / (8.0 * sargv);
                haveDldsat = true;
            }
        } else {
            const double argv = (vgsx - vbin) / eta - vdsat;
            const double xdv = model->xd / std::sqrt(model->neff);
            const double xlv = model->vmax * xdv / (2.0 * ueff);
            const double vqchan = argv - gammad * bsarg;
            const double dqdsat = -1.0 + gammad * dbsrdb;
            const double vl = model->vmax * leff;
            const double dfunds = vl * dqdsat - ueff * vqchan;
            const double dfundg = (vl - ueff * vdsat) / eta;
            const double dfundb = -vl * (1.0 + dqdsat - factor / eta) + ueff * (gdbdvs - dgdvbs * bodys / 1.5) / eta;
            // Slopes of the velocity-limited vdsat by implicit differentiation: minus the ratio of
            // the function's partial derivatives. They replace the long-channel slopes, so they
            // have to be set before dldvgs and dldvbs use them.
            dsdvgs = -dfundg / dfunds;
            dsdvbs = -dfundb / dfunds;
            if (!(model->nsub == 0.0 || xlamda > 0.0)) {
                // Below saturation av is 0, xls equals xlv and the shortening is zero.
                const double av = std::max(lvds - vdsat, 0.0);
                const double xls = std::sqrt(xlv * xlv + av);
                xlamda = xdv / (leff * lvds) * (xls - xlv);
                dldsat = xdv / (2.0 * xls) / leff;
                haveDldsat = true;
            }
        }
        if (haveDldsat) {
            dldvgs = dldsat * dsdvgs;
            dldvds = dldsat - xlamda;
            dldvbs = dldsat * dsdvbs;
        }
    }
    // Punch-through limit of the shortened channel.
    double xwb = model->xd * sbiarg;
    const double xld = leff - xwb;
    double clfact = 1.0 - xlamda * lvds;
    // Turns the term into the lvds slope of clfact. With a fixed xlamda dldvds was 0 and becomes
    // -xlamda; with a computed one it was dldsat - xlamda and becomes -dldsat. dldvgs and dldvbs
    // are already slopes of clfact.
    dldvds = -xlamda - dldvds;
    double xleff = leff * clfact;
    const double deltal = xlamda * lvds * leff;
    // Without doping xd gives no depletion width, so a fixed 0.25 um serves as the limit length.
    if (model->nsub == 0.0) xwb = 2.5e-07;
    if (xleff < xwb) {
        // Once the remaining channel is shorter than xwb, a hyperbola replaces the straight line,
        // so the length shrinks without reaching zero and clfact remains a valid divisor. With
        // leff = 2, xwb = 0.5 and deltal = 1.8 (um) the line gives 0.2, while this gives 0.5 / (1
        // + 0.3 / 0.5) = 0.3125. dfact, here 0.39, is the matching factor for the slopes.
        xleff = xwb / (1.0 + (deltal - xld) / xwb);
        clfact = xleff / leff;
        const double dfact = xleff * xleff / (xwb * xwb);
        dldvgs *= dfact;
        dldvds *= dfact;
        dldvbs *= dfact;
    }
    const double beta1 = beta * ufact / clfact;
    gammad = gamasd;
    dgdvbs = dgddvb;
    // With practically no drain voltage the current is taken as zero, yet gds must still be the
    // conductance of the open channel. The two forms agree at lvgs = von, where the exponential is
    // 1.
    if (lvds <= 1e-10) {
        double gds = 0.0;
        if (lvgs > von)
            gds = beta1 * (lvgs - vbin - gammad * sarg);
        else if (weak)
            gds = beta1 * (von - vbin - gammad * sarg) * std::exp(argg * (lvgs - von));
        return finish(0.0, 0.0, gds, 0.0);
    }
    if (lvgs <= von) {
        // Weak inversion. Without a saturation voltage there is no channel
        // current to scale: the cut-off values, never a previous load's.
        if (vdsat <= 0.0) return finish(0.0, 0.0, 0.0, 0.0);
        const double vdson = std::min(vdsat, lvds);
        // Beyond saturation the drain-end quantities are replaced by those at the pinch-off point,
        // so the formulas below serve both cases.
        if (lvds > vdsat) {
            barg = bsarg;
            dbrgdb = dbsrdb;
            body = bodys;
            gdbdv = gdbdvs;
        }
        // The current the device would carry at lvgs = von; the exponential then scales it down.
        const double cdson = beta1 * ((von - vbin - eta * vdson * 0.5) * vdson - gammad * body / 1.5);
        const double didvds = beta1 * (von - vbin - eta * vdson - gammad * barg);
        double gdson = -cdson * dldvds / clfact - beta1 * dgdvds * body / 1.5;
        if (lvds < vdsat) gdson += didvds;
        double gbson =
            -cdson * dldvbs / clfact + beta1 * (dodvbs * vdson + factor * vdson - dgdvbs * body / 1.5 - gdbdv);
        if (lvds > vdsat) gbson += didvds * dsdvbs;
        // At most 1, because lvgs <= von here. A drop of vt * xn in gate voltage, 0.039 V for xn =
        // 1.5, divides the current by e.
        const double expg = std::exp(argg * (lvgs - von));
        const double cdrain = cdson * expg;
        const double gmw = cdrain * argg;
        double gm = gmw;
        if (lvds > vdsat) gm += didvds * dsdvgs * expg;
        const double t = gmw * (lvgs - von) / xn;
        const double gds = gdson * expg - gm * dodvds - t * dxndvd;
        const double gmbs = gbson * expg - gm * dodvbs - t * dxndvb;
        return finish(cdrain, gm, gds, gmbs);
    }
    (void)vth;
    if (lvds <= vdsat) {
        // Linear region. With lvgs - vbin = 2, lvds = 1, eta = 1, gammad = 0.5 and phiMinVbs =
        // 0.6, body = 1.559 and the bracket is 1.5 - 0.520 = 0.980 times beta1.
        const double cdrain = beta1 * ((lvgs - vbin - eta * lvds / 2.0) * lvds - gammad * body / 1.5);
        const double gm = cdrain * (dudvgs / ufact - dldvgs / clfact) + beta1 * lvds;
        const double gds =
            -cdrain * dldvds / clfact + beta1 * (lvgs - vbin - eta * lvds - gammad * barg - dgdvds * body / 1.5);
        const double gmbs =
            cdrain * (dudvbs / ufact - dldvbs / clfact) - beta1 * (gdbdv + dgdvbs * body / 1.5 - factor * lvds);
        return finish(cdrain, gm, gds, gmbs);
    }
    // The linear-region formula with vdsat in place of lvds, so the current is continuous at the
    // boundary; lvds now acts through clfact and gamasd.
    const double cdrain = beta1 * ((lvgs - vbin - eta * vdsat / 2.0) * vdsat - gammad * bodys / 1.5);
    // Slope of the current in vdsat. At the unclamped long-channel vdsat it is zero but for
    // rounding, as that point is defined by this bracket vanishing; it counts when the velocity
    // limit has moved vdsat.
    const double g1 = beta1 * (lvgs - vbin - eta * vdsat - gammad * bsarg);
    const double gm = cdrain * (dudvgs / ufact - dldvgs / clfact) + beta1 * vdsat + g1 * dsdvgs;
    const double gds = -cdrain * dldvds / clfact - beta1 * dgdvds * bodys / 1.5;
    const double gmbs = cdrain * (dudvbs / ufact - dldvbs / clfact) -
                        beta1 * (gdbdvs + dgdvbs * bodys / 1.5 - factor * vdsat) + g1 * dsdvbs;
    return finish(cdrain, gm, gds, gmbs);
}

constexpr mos::ModelWordIds kModelWords{MOS2_MOD_TPG, MOS2_MOD_NMOS, MOS2_MOD_PMOS, MOS2_MOD_TNOM};

// After a successful set, the constants derived from the model are refreshed so they do not lag
// behind the new value; a failed set leaves them alone. T_MEASURED has the same id as tnom and so
// takes the same path.
int mos2_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    const int rc = mos::setModelWord<Mos2Model>(kModelWords, mg("tnom"), id, value, gen);
    if (rc == 0) mos::modelLoadConstants<Mos2Model, Level2>(reinterpret_cast<Mos2Model*>(gen));
    return rc;
}

int mos2_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    return mos::askModelWord<Mos2Model>(kModelWords, id, value, gen);
}

int mos2_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue* select) {
    static const int32_t capIds[] = {MOS_CAPBD,  MOS_CAPBS, MOS_CBD0,  MOS_CBDSW0, MOS_CBS0,
                                     MOS_CBSSW0, MOS_CAPGS, MOS_CAPGD, MOS_CAPGB};
    // Maps level-2 ids to the shared ones by position: MOS2_CAPGS is 20035, minus 20029 is 6, and
    // entry 6 is MOS_CAPGS. Other ids pass through unchanged.
    if (id >= MOS2_CAPBD && id <= MOS2_CAPGB) id = capIds[id - MOS2_CAPBD];
    return ask<Mos2Model, Level2>(ckt, gen, id, value, select);
}

// Works through two callbacks that share the locals below. Those hold the values of one model at a
// time, so perModel has to run before that model's instances and models must not be interleaved.
int mos2_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    const CktOptions* opt = ckt->options;
    // The model's values at its nominal temperature, for its instances.
    double modelTemp = 0.0, tnom = 0.0, egfet1 = 0.0, vtnom = 0.0, pbo = 0.0, gmaold = 0.0;
    auto perModel = [&](Mos2Model* model) {
        ckt_ApplyModelDefaults(&model->gen);
        const uint8_t* g = model->given;
        if (!g[mg("tnom")]) model->tnom = head->tnomRef ? *head->tnomRef : kRefTemp;
        modelTemp = head->temperature;
        // t_abs is tested last and so wins over t_rel_global when both are given. An instance's
        // own temp in turn overrides the result.
        if (g[mg("t_rel_global")]) modelTemp += model->tRelGlobal;
        if (g[mg("t_abs")]) modelTemp = model->tAbs + kCelsius;
        tnom = model->tnom;
        const double T = model->type;
        egfet1 = bandGap(tnom);
        if (model->tox == 0.0) {
            // cox = epsox / tox: a zero thickness has no oxide capacitance.
            ckt_AddError(ckt, "Model '%s': TOX must not be zero", model->gen.name);
            return dev_SkipInstances;
        }
        model->cox = kEpsOx / model->tox;
        vtnom = tnom * kKoverQ;
        // pbo is the junction potential referred back to kRefTemp, and gmaold its relative
        // distance from pb. Both feed the capacitance factors of the instances.
        pbo = model->pb * kRefTemp / tnom - 0.07759255915365439 * std::log(kRefTemp / tnom) + 1.1150877422185135 -
              egfet1 * kRefTemp / tnom;
        gmaold = (model->pb - pbo) / pbo;
        // u0 is in cm^2/Vs, and 1e-4 converts it to m^2/Vs. A given kp is kept, although u0 still
        // sets the mobility in drainCurrent.
        if (!g[mg("kp")]) model->kp = model->u0 * 1e-4 * model->cox;
        if (g[mg("nsub")]) {
            // 1e6 converts nsub from per cm^3 to per m^3 before the comparison.
            if (model->nsub * 1e6 > 1.45e16) {
                // For nsub = 1e15 near 300 K this is 2 * 0.02585 * ln(1e21 / 1.45e16) = 0.58 V.
                // The floor of 0.1 keeps phi positive for doping just above the limit. phi and
                // then gamma must be settled first, because the default vto uses both.
                if (!g[mg("phi")]) model->phi = std::max(2.0 * vtnom * std::log(model->nsub * 1e6 / 1.45e16), 0.1);
                if (!(model->flags & 2u)) model->tpg = 1;
                // For an n-channel device with tpg = 1 the two band-gap halves cancel and wkfng is
                // 3.25; tpg = 0 selects the fixed 3.2.
                const double wkfng = model->tpg != 0 ? 3.25 + 0.5 * egfet1 - model->tpg * T * 0.5 * egfet1 : 3.2;
                if (!g[mg("gamma")]) model->gamma = std::sqrt(3.3195592080504964e-29 * model->nsub * 1e6) / model->cox;
                if (!g[mg("vto")])
                    model->vto = wkfng - 3.25 - 0.5 * egfet1 - T * 0.5 * model->phi -
                                 model->nss * 1e4 * kCharge / model->cox +
                                 T * (model->gamma * std::sqrt(model->phi) + model->phi);
                // Depletion width per square root of a volt: about 1.14e-6 m for nsub = 1e15.
                // drainCurrent multiplies it by the depletion roots to get widths.
                model->xd = std::sqrt(2.0718862798139998e-10 / (kCharge * model->nsub * 1e6));
            } else {
                model->nsub = 0.0;
                ckt_AddError(ckt, "Model '%s': NSUB parameter < NI", model->gen.name);
                return dev_SkipInstances;
            }
        }
        // Runs without a given nsub too; a doping of zero then gives a bottom capacitance of zero.
        if (!g[mg("cj")]) model->cj = std::sqrt(1.6597796040252482e-29 * model->nsub * 1e6 / (2.0 * model->pb));
        return 0;
    };
    return dev_ForEachInstance<Mos2Model, MosInstance>(
        models, head, perModel, [&](Mos2Model* model, MosInstance* inst) -> int {
            const uint8_t* g = model->given;
            const double T = model->type;
            ckt_ApplyInstanceDefaults(&inst->gen);
            // dtemp counts just when the instance has no temp of its own.
            if (!inst->given[ig("temp")]) inst->temp = modelTemp + inst->dtemp;
            inst->von = 0.0;
            inst->mode = 1;
            if (!inst->given[ig("ad")]) inst->ad = opt->defad;
            if (!inst->given[ig("l")]) inst->l = g[mg("l")] ? model->l : opt->defl;
            if (!inst->given[ig("as")]) inst->as = opt->defas;
            if (!inst->given[ig("w")]) inst->w = g[mg("w")] ? model->w : opt->defw;
            if (!inst->given[ig("pd")]) inst->pd = opt->defpd;
            if (!inst->given[ig("ps")]) inst->ps = opt->defps;
            inst->wEff = inst->w - 2.0 * model->wd;
            // A given rd decides even when it is 0, and the sheet resistance is consulted just
            // without it: rsh = 20 and nrd = 2 give 1/40 = 0.025 S. A conductance of 0 stands for
            // no series resistance, which also avoids dividing by zero.
            if (g[mg("rd")])
                inst->drainConductance = model->rd != 0.0 ? 1.0 / model->rd : 0.0;
            else if (g[mg("rsh")] && model->rsh != 0.0 && inst->nrd != 0.0)
                inst->drainConductance = 1.0 / (model->rsh * inst->nrd);
            else
                inst->drainConductance = 0.0;
            if (g[mg("rs")])
                inst->sourceConductance = model->rs != 0.0 ? 1.0 / model->rs : 0.0;
            else if (g[mg("rsh")] && model->rsh != 0.0 && inst->nrs != 0.0)
                inst->sourceConductance = 1.0 / (model->rsh * inst->nrs);
            else
                inst->sourceConductance = 0.0;
            // Records the error but returns the same 0 as a finished instance. The
            // temperature-dependent fields below are not set for this one.
            if (inst->l - 2.0 * model->ld <= 0.0) {
                ckt_AddError(ckt, "Model '%s': Effective channel length less than zero", model->gen.name);
                return 0;
            }
            const double temp = inst->temp;
            const double vt = temp * kKoverQ;
            const double ratio = temp / tnom;
            const double egfet = bandGap(temp);
            inst->tTransconductance = model->kp / (ratio * std::sqrt(ratio));
            // Shift shared by the junction and surface potentials. At temp = tnom, ratio is 1 and
            // the shift is 0, so pb and phi come through unchanged.
            const double pbfact = -3.0 * vt * std::log(ratio) + egfet - egfet1 * ratio;
            inst->tBulkPot = model->pb * ratio + pbfact;
            inst->tPhi = model->phi * ratio + pbfact;
            // The threshold without its body-effect part, which drainCurrent adds back from the
            // actual bias. At temp = tnom, tVto works out to vto again.
            inst->tVbi = model->vto - T * model->gamma * std::sqrt(model->phi) + 0.5 * (egfet1 - egfet) +
                         T * 0.5 * (inst->tPhi - model->phi);
            inst->tVto = inst->tVbi + T * model->gamma * std::sqrt(inst->tPhi);
            // Growth of the saturation currents with temperature, 1 at temp = tnom.
            const double f = std::exp(-egfet / vt + egfet1 / vtnom);
            inst->tSatCur = model->is * f;
            inst->tSatCurDens = model->js * f;
            const double gmanew = (temp - kRefTemp) * 0.0004 - (inst->tBulkPot - pbo) / pbo;
            const double gmaold2 = (tnom - kRefTemp) * 0.0004 - gmaold;
            // Ratio of the grading corrections at the two temperatures. At temp = tnom numerator
            // and denominator are equal and the capacitances stay as given.
            const double capfact = (1.0 + model->mj * gmanew) / (1.0 + model->mj * gmaold2);
            const double capfactsw = (1.0 + model->mjsw * gmanew) / (1.0 + model->mjsw * gmaold2);
            inst->tCjsw = model->cjsw * capfactsw;
            inst->tDepCap = model->fc * inst->tBulkPot;
            // The current density counts just when it and both areas are nonzero; otherwise the
            // two junctions share tSatCur and one critical voltage. For vt = 0.02585 and 1e-14 A
            // that is 0.02585 * ln(1.83e12) = 0.73 V. A zero tSatCur is caught first, as it would
            // be a divisor.
            if (inst->tSatCurDens == 0.0 || inst->ad == 0.0 || inst->as == 0.0) {
                if (inst->tSatCur == 0.0)
                    inst->noJunctionCurrent = 1;
                else
                    inst->sourceVcrit = inst->drainVcrit = vt * std::log(vt / (kSqrt2 * inst->tSatCur));
            } else {
                inst->drainVcrit = vt * std::log(vt / (kSqrt2 * inst->tSatCurDens * inst->ad));
                inst->sourceVcrit = vt * std::log(vt / (kSqrt2 * inst->tSatCurDens * inst->as));
            }
            // fc must be below 1, since arg goes into a logarithm and is a divisor.
            const double arg = 1.0 - model->fc;
            const double sarg = std::exp(-model->mj * std::log(arg));
            const double sargsw = std::exp(-model->mjsw * std::log(arg));
            const double pb = inst->tBulkPot, dep = inst->tDepCap;
            // Above the voltage dep the capacitance follows the line f2 + f3 * v, chosen to meet
            // the depletion law there: with fc = mj = 0.5, pb = 0.8 and no sidewall, f2 = 0.707 c,
            // f3 = 1.768 c, and at 0.4 V the sum is 1.414 c = c / sqrt(0.5). f4 is the charge
            // offset belonging to that line. A given c0 replaces cj times area; the sidewall part
            // is added in both cases.
            auto side = [&](bool given, double c0, double area, double perim, double* c, double* csw, double* f2,
                            double* f3, double* f4) {
                *c = given ? c0 * capfact : model->cj * area * capfact;
                *csw = inst->tCjsw * perim;
                *f2 = (*c * (1.0 - model->fc * (1.0 + model->mj)) * sarg +
                       *csw * (1.0 - model->fc * (1.0 + model->mjsw)) * sargsw) /
                      arg;
                *f3 = (*c * model->mj * sarg + *csw * model->mjsw * sargsw) / (arg * pb);
                *f4 = pb * (*c * chargeP(model->mj, arg) + *csw * chargeP(model->mjsw, arg)) - *f2 * dep -
                      0.5 * *f3 * dep * dep;
            };
            side(g[mg("cbd")], model->cbd, inst->ad, inst->pd, &inst->Cbd, &inst->Cbdsw, &inst->f2d, &inst->f3d,
                 &inst->f4d);
            side(g[mg("cbs")], model->cbs, inst->as, inst->ps, &inst->Cbs, &inst->Cbssw, &inst->f2s, &inst->f3s,
                 &inst->f4s);
            // Placed last so that constants derived for the load start from the finished instance
            // values.
            loadConstants<Mos2Model, Level2>(model, inst);
            return 0;
        });
}

// Descriptor of the level. The shared fillDescriptor runs before the four level-2 functions are
// assigned, so these stand whatever it has set; moving it below them could undo that.
struct MOS2_dev : SPICEdev {
    MOS2_dev() {
        DEVpublic.name = "MOS2";
        DEVpublic.description = "MOS level 2";
        DEVpublic.category = "Semi;MOS;oldlat";
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(mos2ModelParms));
        DEVpublic.modelParms = mos2ModelParms.data();
        fillDescriptor<Mos2Model, Level2>(this);
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(mos2InstanceParms));
        DEVpublic.instanceParms = mos2InstanceParms.data();
        DEVask = mos2_Ask;
        DEVmodParam = mos2_ModParam;
        DEVmodAsk = mos2_ModAsk;
        DEVtemperature = mos2_Temperature;
    }
};

}  // namespace

// The local static is built on the first call, which makes the function usable during static
// initialisation. Later calls return the same object, which lives until program exit and is not
// the caller's to delete.
SPICEdev* mos2_InitTables() {
    static MOS2_dev device;
    return &device;
}

namespace {
// Ties element letter M with either model word at level 2 to this device. The function is passed,
// not its result, so registering does not by itself build the descriptor here.
DeviceRegistration registerMos2(mos2_InitTables, {.letter = 'M',
                                                  .types = {{.word = "nmos", .level = 2}, {.word = "pmos", .level = 2}},
                                                  .rules = std::nullopt});
// The row queries are instantiated with mos2_Ask rather than the shared ask, so the level-2
// capacitance ids are translated on this route too.
RowAskRegistration registerMos2RowAsks({mos2_Ask, mos::rowAnswers, mos::rowAsks<Mos2Model, mos2_Ask>});
}
