// Transient runs with semiconductor charges: the junction charge a current
// source pushes into a reverse-biased diode is the charge the depletion
// formula gives at the reached voltage.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "SemiTestCircuit.h"

namespace {

struct Log {
    std::vector<double> time;
    std::vector<std::vector<double>> values;
};
Log g_log;

class SemiTransient : public SemiTestCircuit {
public:
    void SetUp() override {
        SemiTestCircuit::SetUp();
        g_log = Log();
        captureOutputPoints(
            [](CktCircuit*, AnalysisOutput*, double x, const double* re, const double*, int n, uint8_t) {
                g_log.time.push_back(x);
                g_log.values.emplace_back(re, re + n);
                return 0;
            });
    }
};

TEST_F(SemiTransient, DiodeChargeFollowsTheDepletionFormula) {
    // 1 uA driven into the cathode node k after 10 ns charges the 1 pF
    // junction in reverse: q(vd(t)) - q(0) = -I (t - t0).
    GENinstance* src = instance(model("Isource", "Isource"), "I1", {"k", "0"});
    ASSERT_EQ(setVector(src, "pulse", {0, -1e-6, 10e-9, 1e-9, 1e-9, 1.0, 2.0}), 0);
    GENmodel* d = model("Diode", "dmod");
    ASSERT_EQ(setModelParam(d, "cjo", 1e-12), 0);
    ASSERT_EQ(setModelParam(d, "vj", 1.0), 0);
    ASSERT_EQ(setModelParam(d, "m", 0.5), 0);
    instance(d, "D1", {"0", "k"});
    ASSERT_EQ(runTransient(2e-6, 10e-9), 0);
    ASSERT_GT(g_log.time.size(), 20u);
    const int k = node("k") - 1;
    // Depletion charge for vd < fc vj: 2 vj cjo (1 - sqrt(1 - vd/vj)).
    auto q = [](double vd) { return 2e-12 * (1.0 - std::sqrt(1.0 - vd)); };
    int checked = 0;
    for (size_t i = 0; i < g_log.time.size(); ++i) {
        const double t = g_log.time[i];
        if (t < 50e-9) continue;
        const double vd = -g_log.values[i][k];  // anode at ground
        const double pushed = -1e-6 * (t - 10.5e-9);
        EXPECT_NEAR(q(vd) - q(0.0), pushed, 2e-3 * std::fabs(pushed) + 1e-16) << t;
        ++checked;
    }
    EXPECT_GT(checked, 10);
    EXPECT_GT(g_log.values.back()[k], 1.0);  // the cathode rose: well into reverse bias
}

// Five level-1 CMOS inverters in a ring oscillate: the gate and junction
// charges integrate, and every stage swings between the rails.
TEST_F(SemiTransient, CmosRingOscillates) {
    GENmodel* n = model("MOS1", "nch");
    GENmodel* p = model("MOS1", "pch");
    makePChannel(p);
    for (GENmodel* m : {n, p}) {
        ASSERT_EQ(setModelParam(m, "kp", 110e-6), 0);
        ASSERT_EQ(setModelParam(m, "tox", 1e-8), 0);
        ASSERT_EQ(setModelParam(m, "cgso", 0.3e-9), 0);
        ASSERT_EQ(setModelParam(m, "cgdo", 0.3e-9), 0);
        ASSERT_EQ(setModelParam(m, "cj", 0.5e-3), 0);
    }
    ASSERT_EQ(setModelParam(n, "vto", 0.7), 0);
    ASSERT_EQ(setModelParam(p, "vto", -0.7), 0);
    two("Vsource", "VDD", "vdd", "0", "dc", 3.3);
    const int stages = 5;
    for (int i = 0; i < stages; ++i) {
        const std::string a = "s" + std::to_string(i), o = "s" + std::to_string((i + 1) % stages);
        GENinstance* mn = instance(n, ("mn" + std::to_string(i)).c_str(), {o.c_str(), a.c_str(), "0", "0"});
        GENinstance* mp = instance(p, ("mp" + std::to_string(i)).c_str(), {o.c_str(), a.c_str(), "vdd", "vdd"});
        for (GENinstance* m : {mn, mp}) {
            ASSERT_EQ(setParam(m, "l", 0.5e-6), 0);
            ASSERT_EQ(setParam(m, "ad", 2e-12), 0);
            ASSERT_EQ(setParam(m, "as", 2e-12), 0);
        }
        ASSERT_EQ(setParam(mn, "w", 2e-6), 0);
        ASSERT_EQ(setParam(mp, "w", 5e-6), 0);
        two("Capacitor", ("cl" + std::to_string(i)).c_str(), o.c_str(), "0", "c", 10e-15);
    }
    // From equal node voltages the ring would stay balanced: a 1 ns current
    // pulse into s0 tips it.
    GENinstance* kick = instance(model("Isource", "Isource"), "IK", {"0", "s0"});
    ASSERT_EQ(setVector(kick, "pulse", {0, 1e-4, 0.1e-9, 0.1e-9, 0.1e-9, 1e-9, 1.0}), 0);
    ASSERT_EQ(runTransient(20e-9, 0.05e-9, true), 0);
    const int s0 = node("s0") - 1;
    int crossings = 0;
    double lo = 10, hi = -10;
    for (size_t i = 1; i < g_log.time.size(); ++i) {
        const double a = g_log.values[i - 1][s0] - 1.65, b = g_log.values[i][s0] - 1.65;
        if ((a < 0) != (b < 0)) ++crossings;
        if (g_log.time[i] > 5e-9) {
            lo = std::min(lo, g_log.values[i][s0]);
            hi = std::max(hi, g_log.values[i][s0]);
        }
    }
    EXPECT_GE(crossings, 6);
    EXPECT_LT(lo, 0.3);
    EXPECT_GT(hi, 3.0);
}

}  // namespace
