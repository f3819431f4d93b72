// The device convergence tests: a new solution equal to the one the last
// load used has converged; a step that moves the predicted current beyond
// reltol counts once per failing instance, and a test that reports nothing
// stops at the first (the extended diode and the second JFET: the first of
// each model).
#include <cmath>
#include <vector>

#include "SemiTestCircuit.h"

namespace {

class ConvTest : public SemiTestCircuit {
public:
    int converge(const char* typeName, int reportAll) {
        ckt->nonConvergenceCount = 0;
        EXPECT_EQ(dev_GetDevice(type(typeName))->DEVconvTest(models(typeName), ckt, reportAll), 0);
        return ckt->nonConvergenceCount;
    }

    // Three instances, the first two of one model and the third of another,
    // each driven at a, b or c (bias volts; a drain at d, 5 V), loaded there
    // and then moved by step: all three fail. Without a report the extended
    // diode and the second JFET leave out the rest of a model after its first
    // failure but go on with the next model, so they count 2; the MOSFET
    // stops at its first, and counts 1.
    void threeFailingInTwoModels(const char* typeName, const std::vector<std::vector<const char*>>& terminals,
                                 double bias, double step, int withoutReport = 2) {
        GENmodel* first = model(typeName, "first");
        GENmodel* second = model(typeName, "second");
        two("Vsource", "VD", "d", "0", "dc", 5.0);
        two("Vsource", "VA", "a", "0", "dc", bias);
        two("Vsource", "VB", "b", "0", "dc", bias);
        two("Vsource", "VC", "c", "0", "dc", bias);
        instance(first, "X1", terminals[0]);
        instance(first, "X2", terminals[1]);
        instance(second, "X3", terminals[2]);
        ASSERT_EQ(prepare(), 0);
        allocVectors();
        rhsOld[node("d")] = 5.0;
        for (const char* n : {"a", "b", "c"}) rhsOld[node(n)] = bias;
        ckt->mode = CktMode::DcOp | CktMode::InitNormal;
        ASSERT_EQ(load(typeName), 0);
        ASSERT_EQ(load(typeName), 0);  // the states now hold the point: no limiting
        rhs = rhsOld;
        EXPECT_EQ(converge(typeName, 1), 0);
        for (const char* n : {"a", "b", "c"}) rhs[node(n)] += static_cast<long double>(step);
        EXPECT_EQ(converge(typeName, 1), 3);
        EXPECT_EQ(converge(typeName, 0), withoutReport);
    }
};

TEST_F(ConvTest, DiodesCountEachFailingInstanceOnlyWhenReporting) {
    GENmodel* d = model("Diode", "d");
    two("Vsource", "V1", "a", "0", "dc", 0.65);
    two("Vsource", "V2", "b", "0", "dc", 0.66);
    instance(d, "D1", {"a", "0"});
    instance(d, "D2", {"b", "0"});
    ASSERT_EQ(prepare(), 0);
    allocVectors();
    rhsOld[node("a")] = 0.65;
    rhsOld[node("b")] = 0.66;
    ckt->mode = CktMode::DcOp | CktMode::InitNormal;
    ASSERT_EQ(load("Diode"), 0);
    rhs = rhsOld;
    EXPECT_EQ(converge("Diode", 1), 0);
    // 1 mV changes the current by 4 %: far beyond reltol.
    rhs[node("a")] += 1e-3L;
    rhs[node("b")] += 1e-3L;
    EXPECT_EQ(converge("Diode", 1), 2);
    EXPECT_EQ(converge("Diode", 0), 1);
    // A change below reltol x current passes.
    rhs = rhsOld;
    rhs[node("a")] += 1e-8L;
    EXPECT_EQ(converge("Diode", 1), 0);
}

TEST_F(ConvTest, ExtendedDiodeWithoutReportEndsOnlyTheModelOfTheFailure) {
    // 1 mV on a junction at 0.65 V changes its current by 4 %.
    threeFailingInTwoModels("DIODE3", {{"a", "0"}, {"b", "0"}, {"c", "0"}}, 0.65, 1e-3);
}

TEST_F(ConvTest, SecondJfetWithoutReportEndsOnlyTheModelOfTheFailure) {
    // 10 mV on the gate moves the drain current (gm = 4e-4 S at vgs = 0 with
    // the default vto and beta) by 1 %.
    threeFailingInTwoModels("JFET2", {{"d", "a", "0"}, {"d", "b", "0"}, {"d", "c", "0"}}, 0.0, 1e-2);
}

TEST_F(ConvTest, MosfetWithoutReportEndsAtItsFirstFailure) {
    // In saturation at vgs 2 (the default vto 0 and kp 2e-5, so vgs - vto = 2)
    // 1 mV on the gate moves the drain current by 2 x 1e-3 / 2 = 0.1 %, at
    // reltol itself; 2 mV is beyond it.
    threeFailingInTwoModels("MOS1", {{"d", "a", "0", "0"}, {"d", "b", "0", "0"}, {"d", "c", "0", "0"}}, 2.0, 2e-3, 1);
}

TEST_F(ConvTest, MosfetDrainAndBulkPredictions) {
    GENmodel* m = model("MOS1", "n");
    ASSERT_EQ(setModelParam(m, "vto", 1.0), 0);
    two("Vsource", "VD", "d", "0", "dc", 3.0);
    two("Vsource", "VG", "g", "0", "dc", 2.0);
    instance(m, "M1", {"d", "g", "0", "0"});
    ASSERT_EQ(prepare(), 0);
    allocVectors();
    rhsOld[node("d")] = 3.0;
    rhsOld[node("g")] = 2.0;
    ckt->mode = CktMode::DcOp | CktMode::InitNormal;
    ASSERT_EQ(load("MOS1"), 0);
    ASSERT_EQ(load("MOS1"), 0);  // the states now hold the point: no limiting
    rhs = rhsOld;
    EXPECT_EQ(converge("MOS1", 1), 0);
    rhs[node("g")] += 1e-3L;  // gm x 1 mV is 0.2 % of the current
    EXPECT_EQ(converge("MOS1", 1), 1);
}

}  // namespace
