// The charges of the operating point a transient starts from: its loads may
// leave them to one pass over the converged point, which must store exactly
// what the last load would have stored (the first step integrates from
// them), while the stamp stays the same and levels without such a pass keep
// computing them in every load.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "SemiTestCircuit.h"
#include "devices/semi/MosCommon.h"

namespace {

constexpr int kChargeSlots[] = {MOS_ST_CAPGS, MOS_ST_QGS, MOS_ST_CAPGD, MOS_ST_QGD,
                                MOS_ST_CAPGB, MOS_ST_QGB, MOS_ST_QBD,   MOS_ST_QBS};

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The states of the first point a transient writes, taken as it is written.
std::vector<double> g_firstState1;

class MosOpCharges : public SemiTestCircuit {
public:
    // W 10u, L 2u (no lateral diffusion), tox 20n: Cox W L = kEpsOx / tox * 2e-11.
    static constexpr double kW = 10e-6, kL = 2e-6, kTox = 20e-9;
    static constexpr double kCgso = 0.4e-9, kCgdo = 0.3e-9, kCgbo = 0.2e-9;
    static constexpr double kCj = 0.5e-3, kAd = 20e-12, kAs = 30e-12, kPb = 0.8;

    void SetUp() override {
        SemiTestCircuit::SetUp();
        g_firstState1.clear();
        captureOutputPoints([](CktCircuit* c, AnalysisOutput*, double, const double*, const double*, int, uint8_t) {
            if (g_firstState1.empty()) g_firstState1.assign(c->states[1], c->states[1] + c->stateCount);
            return 0;
        });
    }

    // One MOSFET of the given level with its terminals driven by sources
    // (the source grounded), every gate and junction capacitance given.
    GENinstance* biased(const char* type, bool pmos, double vgs, double vds, double vbs, double mj = 0.5) {
        GENmodel* m = model(type, "m");
        if (pmos) makePChannel(m);
        const double sign = pmos ? -1.0 : 1.0;
        const std::pair<const char*, double> params[] = {
            {"vto", sign * 1.0}, {"kp", 50e-6}, {"tox", kTox},  {"cgso", kCgso}, {"cgdo", kCgdo},
            {"cgbo", kCgbo},     {"cj", kCj},   {"pb", kPb},    {"mj", mj},      {"cjsw", 1e-10},
            {"gamma", 0.4},      {"phi", 0.65}, {"kappa", 0.2}, {"lambda", 0.02}};
        // Level 3 models the output conductance by kappa, the others by lambda.
        for (const auto& [keyword, value] : params) {
            IFparm* row = nullptr;
            if (dev_FindModelParam(keyword, m, &row)) {
                EXPECT_EQ(setModelParam(m, keyword, value), 0) << keyword;
            }
        }
        two("Vsource", "VD", "d", "0", "dc", vds);
        two("Vsource", "VG", "g", "0", "dc", vgs);
        two("Vsource", "VB", "b", "0", "dc", vbs);
        GENinstance* inst = instance(m, "M1", {"d", "g", "0", "b"});
        const std::pair<const char*, double> geometry[] = {{"w", kW},   {"l", kL},     {"ad", kAd},
                                                           {"as", kAs}, {"pd", 20e-6}, {"ps", 26e-6}};
        for (const auto& [keyword, value] : geometry) EXPECT_EQ(setParam(inst, keyword, value), 0) << keyword;
        return inst;
    }

    struct Stamp {
        std::vector<double> rhs, matrix;
    };
    // One load of a type at the present solution, as the operating point's
    // fixed iterations make it.
    Stamp loadOnce(const char* type) {
        const int n = ckt_GetEquationCount(ckt);
        for (int i = 0; i <= n; ++i) ckt->rhs[i] = 0.0L;
        mat_Clear(ckt->matrix);
        ckt->mode = CktMode::TranOp | CktMode::InitFixed;
        EXPECT_EQ(load(type), 0);
        Stamp s;
        for (int i = 0; i <= n; ++i) s.rhs.push_back(static_cast<double>(ckt->rhs[i]));
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) s.matrix.push_back(element(r, c));
        return s;
    }

    void poisonCharges(GENinstance* inst) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (int k : kChargeSlots) ckt->states[0][inst->firstState + k] = nan;
        auto* m = reinterpret_cast<MosInstance*>(inst);
        m->capbs = m->capbd = nan;
    }
};

// Bias points over every Meyer region and both orientations, for both
// levels with the pass; mj 0.5 takes the square-root form of the junction
// charge, 0.4 the general power.
struct BiasCase {
    const char* type;
    bool pmos;
    double vgs, vds, vbs, mj;
    const char* what;
};
constexpr BiasCase kBiasCases[] = {
    {"MOS1", false, 3.0, 2.5, 0.0, 0.5, "saturation"},
    {"MOS1", false, 3.0, 0.5, -0.5, 0.4, "linear, bulk reverse-biased"},
    {"MOS1", false, 3.0, 0.05, 0.0, 0.5, "linear near vds 0 (blended halves)"},
    {"MOS1", false, 3.0, -1.5, 0.0, 0.5, "reversed drain and source"},
    {"MOS1", false, 0.0, 2.0, 0.0, 0.4, "cut off, accumulation"},
    {"MOS1", false, 0.9, 2.0, 0.0, 0.5, "just below threshold"},
    {"MOS1", true, -3.0, -2.0, 0.0, 0.5, "p-channel saturation"},
    {"MOS1", true, -0.9, -2.0, 0.0, 0.4, "p-channel just below threshold"},
    {"MOS1", false, 1.0, 2.0, 0.3, 0.4, "bulk junction forward-biased"},
    {"MOS2", false, 3.0, 2.5, 0.0, 0.5, "level 2 saturation"},
    {"MOS2", false, 3.0, -0.5, -0.5, 0.4, "level 2 reversed"},
    {"MOS2", true, -2.0, -0.3, 0.5, 0.5, "level 2 p-channel linear"},
    {"MOS2", true, -0.6, 1.0, 0.0, 0.5, "level 2 p-channel reversed, depleted"},
};

// At the converged point a load that leaves its charges stamps the same,
// and the pass then stores bit for bit what a full load stores.
TEST_F(MosOpCharges, DeferredPassStoresWhatTheLoadWould) {
    for (const BiasCase& c : kBiasCases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        GENinstance* m = biased(c.type, c.pmos, c.vgs, c.vds, c.vbs, c.mj);
        ASSERT_EQ(prepare(), 0);
        ckt->analysisKind = AnalysisKindTran;
        ASSERT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::TranOp, ckt->options->itl1), 0);
        const std::vector<double> before(ckt->states[0], ckt->states[0] + ckt->stateCount);

        const Stamp full = loadOnce(c.type);
        const std::vector<double> fullStates(ckt->states[0], ckt->states[0] + ckt->stateCount);
        const auto* mi = reinterpret_cast<MosInstance*>(m);
        const double capbs = mi->capbs, capbd = mi->capbd;

        std::copy(before.begin(), before.end(), ckt->states[0]);
        poisonCharges(m);
        ckt->opChargesDeferred = true;
        const Stamp deferred = loadOnce(c.type);
        ckt->opChargesDeferred = false;
        EXPECT_EQ(deferred.rhs, full.rhs);
        EXPECT_EQ(deferred.matrix, full.matrix);
        for (int k : kChargeSlots) EXPECT_TRUE(std::isnan(ckt->states[0][m->firstState + k])) << "slot " << k;

        ASSERT_EQ(num_DeferredChargesPass(ckt), 0);
        for (int i = 0; i < ckt->stateCount; ++i)
            EXPECT_TRUE(sameBits(ckt->states[0][i], fullStates[i])) << "state " << i;
        EXPECT_TRUE(sameBits(mi->capbs, capbs));
        EXPECT_TRUE(sameBits(mi->capbd, capbd));
    }
}

// A level without the pass keeps its charges in every load, flag or not.
TEST_F(MosOpCharges, LevelWithoutThePassKeepsItsCharges) {
    GENinstance* m = biased("MOS3", false, 3.0, 2.5, 0.0);
    ASSERT_EQ(prepare(), 0);
    ckt->analysisKind = AnalysisKindTran;
    ASSERT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::TranOp, ckt->options->itl1), 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int k : {MOS_ST_QGS, MOS_ST_QGD, MOS_ST_QGB}) ckt->states[0][m->firstState + k] = nan;
    ckt->opChargesDeferred = true;
    loadOnce("MOS3");
    ckt->opChargesDeferred = false;
    // qgs = (2 Cox/3 + cgso W) vgs in saturation.
    const double cox = 3.45314379969e-11 / kTox * kW * kL;
    EXPECT_NEAR(ckt->states[0][m->firstState + MOS_ST_QGS], (2.0 * cox / 3.0 + kCgso * kW) * 3.0, 1e-3 * cox);
    EXPECT_FALSE(std::isnan(ckt->states[0][m->firstState + MOS_ST_QGD]));
    EXPECT_FALSE(std::isnan(ckt->states[0][m->firstState + MOS_ST_QGB]));
}

// Hand values of the charges the first step starts from, for a level-1
// n-channel device at vgs 3, vds 2.5, vbs 0 (von 1, vdsat 2: saturation):
//   qgs = (2 Cox W L / 3 + cgso W) vgs, qgd = cgdo W (vgs - vds),
//   qgb = cgbo L vgs (the Meyer gate-bulk half is 0),
//   qbs = 0 at zero bias, qbd = 2 pb Cj AD (1 - sqrt(1 + vds / pb)) (mj 0.5)
// plus the sidewall's 2 pb Cjsw PD (1 - sqrt(1 + vds / pb)) (mjsw 0.5).
// Reached by the operating point, and with UIC by the same bias given as
// the device's initial conditions.
TEST_F(MosOpCharges, FirstPointStartsFromTheOperatingPointCharges) {
    const double vgs = 3.0, vds = 2.5;
    const double cox = 3.45314379969e-11 / kTox * kW * kL;
    const double arg = 1.0 + vds / kPb;
    const double qbd = 2.0 * kPb * (kCj * kAd + 1e-10 * 20e-6) * (1.0 - std::sqrt(arg));
    const struct {
        int slot;
        double value;
    } expected[] = {
        {MOS_ST_QGS, (2.0 * cox / 3.0 + kCgso * kW) * vgs},
        {MOS_ST_QGD, kCgdo * kW * (vgs - vds)},
        {MOS_ST_QGB, kCgbo * kL * vgs},
        {MOS_ST_QBS, 0.0},
        {MOS_ST_QBD, qbd},
    };
    for (bool uic : {false, true}) {
        SCOPED_TRACE(uic ? "uic" : "operating point");
        TearDown();
        SetUp();
        GENinstance* m = biased("MOS1", false, vgs, vds, 0.0);
        if (uic) {
            ASSERT_EQ(setVector(m, "ic", {vds, vgs, 0.0}), 0);
        }
        ASSERT_EQ(runTransient(2e-9, 1e-9, uic), 0);
        EXPECT_FALSE(ckt->opChargesDeferred);
        ASSERT_FALSE(g_firstState1.empty());
        for (const auto& e : expected)
            EXPECT_NEAR(g_firstState1[m->firstState + e.slot], e.value, 1e-6 * cox) << "slot " << e.slot;
    }
}

// The states the first step starts from are those of the general path: an
// operating point solved from the same start with every load keeping its
// charges. A CMOS inverter whose input sits at mid-rail puts both devices
// in conduction.
TEST_F(MosOpCharges, InverterFirstPointMatchesTheGeneralPath) {
    GENmodel* n = model("MOS1", "nch");
    GENmodel* p = model("MOS1", "pch");
    makePChannel(p);
    for (GENmodel* mm : {n, p}) {
        for (const auto& [keyword, value] : {std::pair<const char*, double>{"kp", 110e-6},
                                             {"tox", 1e-8},
                                             {"cgso", 0.3e-9},
                                             {"cgdo", 0.3e-9},
                                             {"cj", 0.5e-3},
                                             {"gamma", 0.4}})
            ASSERT_EQ(setModelParam(mm, keyword, value), 0) << keyword;
    }
    ASSERT_EQ(setModelParam(n, "vto", 0.7), 0);
    ASSERT_EQ(setModelParam(p, "vto", -0.7), 0);
    two("Vsource", "VDD", "vdd", "0", "dc", 3.3);
    two("Vsource", "VIN", "in", "0", "dc", 1.5);
    GENinstance* mn = instance(n, "MN", {"out", "in", "0", "0"});
    GENinstance* mp = instance(p, "MP", {"out", "in", "vdd", "vdd"});
    for (GENinstance* mm : {mn, mp}) {
        ASSERT_EQ(setParam(mm, "l", 0.5e-6), 0);
        ASSERT_EQ(setParam(mm, "ad", 2e-12), 0);
        ASSERT_EQ(setParam(mm, "as", 2e-12), 0);
    }
    ASSERT_EQ(setParam(mn, "w", 2e-6), 0);
    ASSERT_EQ(setParam(mp, "w", 5e-6), 0);
    two("Capacitor", "CL", "out", "0", "c", 10e-15);
    ASSERT_EQ(runTransient(0.2e-9, 0.1e-9), 0);
    const std::vector<double> first = g_firstState1;
    ASSERT_EQ(static_cast<int>(first.size()), ckt->stateCount);

    const int eqs = ckt_GetEquationCount(ckt);
    for (int i = 0; i <= eqs; ++i) ckt->rhsOld[i] = ckt->rhs[i] = 0.0L;
    for (int v = 0; v < 4; ++v)
        if (ckt->states[v]) std::fill(ckt->states[v], ckt->states[v] + ckt->stateCount, 0.0);
    ckt->time = ckt->timeStep = 0.0;
    ckt->analysisKind = AnalysisKindTran;
    ASSERT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::TranOp, ckt->options->itl1), 0);
    for (GENinstance* mm : {mn, mp})
        for (int k : kChargeSlots) {
            const int at = mm->firstState + k;
            EXPECT_TRUE(sameBits(first[at], ckt->states[0][at]))
                << "slot " << k << ": " << first[at] << " vs " << ckt->states[0][at];
        }
    // Both conduct: the gate charges are not all zero.
    EXPECT_NE(first[mn->firstState + MOS_ST_QGS], 0.0);
    EXPECT_NE(first[mp->firstState + MOS_ST_QGS], 0.0);
}

}  // namespace
