// The MOS levels at and next to their threshold: the gate a few ulps either
// side of the device's own von, where a saturation voltage of zero (or a
// rounding below it) meets the body, velocity-saturation and weak-inversion
// terms. Every point must solve to a finite current that joins the cut-off
// side to the conducting side without a jump.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "SemiTestCircuit.h"

namespace {

struct ThresholdCase {
    const char* name;
    const char* type;
    std::vector<std::pair<const char*, double>> params;
    friend void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }
};

class MosThreshold : public SemiTestCircuit, public ::testing::WithParamInterface<ThresholdCase> {
public:
    GENinstance *vd = nullptr, *vg = nullptr, *m1 = nullptr;

    void build() {
        GENmodel* mmod = model(GetParam().type, "nm");
        vd = two("Vsource", "VD", "d", "0", "dc", 5.0);
        vg = two("Vsource", "VG", "g", "0", "dc", 2.0);
        m1 = instance(mmod, "M1", {"d", "g", "0", "0"});
        ASSERT_EQ(setParam(m1, "w", 25e-6), 0);
        ASSERT_EQ(setParam(m1, "l", 2e-6), 0);
        for (const auto& [k, v] : GetParam().params) ASSERT_EQ(setModelParam(mmod, k, v), 0) << k;
    }
    // The drain current at a gate voltage; false when the point does not solve.
    bool at(double vgs, double* id) {
        EXPECT_EQ(setParam(vg, "dc", vgs), 0);
        if (num_DevicePrecalc(ckt) != 0) return false;
        if (num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1) != 0) return false;
        *id = askReal(m1, "id");
        return std::isfinite(*id) && std::isfinite(askReal(m1, "gm")) && std::isfinite(askReal(m1, "gds"));
    }
};

TEST_P(MosThreshold, SolvesAndStaysContinuousAcrossVon) {
    build();
    ASSERT_EQ(prepare(), 0);
    double id = 0.0;
    ASSERT_TRUE(at(2.0, &id));
    ASSERT_GT(id, 1e-5);  // well above threshold first
    ASSERT_TRUE(at(0.9, &id));
    const double von = askReal(m1, "von");
    ASSERT_GT(von, 0.3);
    ASSERT_LT(von, 1.5);
    // From a few ulps below von to 1 mV above it, in order.
    std::vector<double> gates;
    double g = von;
    for (int k = 0; k < 4; ++k) g = std::nextafter(g, 0.0);
    for (int k = 0; k < 9; ++k, g = std::nextafter(g, 10.0)) gates.push_back(g);
    for (double step : {1e-12, 1e-9, 1e-6, 1e-4, 1e-3}) gates.push_back(von + step);
    double previous = -1.0, lowest = 0.0, highest = 0.0;
    for (size_t i = 0; i < gates.size(); ++i) {
        const double vgs = gates[i];
        SCOPED_TRACE(::testing::Message() << "vgs - von = " << vgs - von);
        ASSERT_TRUE(at(vgs, &id));
        EXPECT_GE(id, previous - 1e-15);  // a current that rises with the gate
        previous = id;
        if (i == 0) lowest = highest = id;
        // Over the nine ulp steps a continuous current moves by gm * 1e-15
        // at most; a lost body term jumps by microamperes.
        if (i < 9) lowest = std::min(lowest, id), highest = std::max(highest, id);
    }
    EXPECT_LT(highest - lowest, 1e-13);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, MosThreshold,
    ::testing::Values(
        ThresholdCase{"level1", "MOS1", {{"vto", 0.9}, {"tox", 25e-9}, {"uo", 250}, {"nsub", 2e16}}},
        ThresholdCase{
            "level2_vmax", "MOS2", {{"vto", 0.9}, {"tox", 25e-9}, {"uo", 250}, {"nsub", 2e16}, {"vmax", 3e4}}},
        ThresholdCase{"level2_vmax_nfs",
                      "MOS2",
                      {{"vto", 0.9}, {"tox", 25e-9}, {"uo", 250}, {"nsub", 2e16}, {"vmax", 3e4}, {"nfs", 1e11}}},
        ThresholdCase{"level2_vmax_xj_delta",
                      "MOS2",
                      {{"vto", 0.9},
                       {"tox", 25e-9},
                       {"uo", 250},
                       {"nsub", 2e16},
                       {"vmax", 3e4},
                       {"xj", 0.5e-6},
                       {"delta", 0.5},
                       {"uexp", 0.1}}},
        ThresholdCase{
            "level3_vmax", "MOS3", {{"vto", 0.9}, {"tox", 25e-9}, {"uo", 250}, {"nsub", 2e16}, {"vmax", 3e4}}},
        ThresholdCase{"level3_vmax_short",
                      "MOS3",
                      {{"vto", 0.9},
                       {"tox", 25e-9},
                       {"uo", 250},
                       {"nsub", 2e16},
                       {"vmax", 3e4},
                       {"xj", 0.5e-6},
                       {"theta", 0.1},
                       {"kappa", 0.5},
                       {"eta", 0.1}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
