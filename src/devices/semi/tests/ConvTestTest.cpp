// The device convergence tests: a new solution equal to the one the last
// load used has converged; a step that moves the predicted current beyond
// reltol counts once per failing instance, and a test that reports nothing
// stops at the first.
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
