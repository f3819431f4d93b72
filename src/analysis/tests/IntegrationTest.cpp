// Integration coefficients, state integration and its inverse, the
// truncation-error estimate, and the breakpoint table.
#include <cfloat>
#include <cmath>

#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "TestCircuit.h"
#include "analysis/Breakpoints.h"
#include "analysis/CktSetup.h"
#include "analysis/EngineState.h"
#include "analysis/Integration.h"
#include "analysis/Transient.h"

namespace {

class Integration : public CircuitFixture {
protected:
    void SetUp() override {
        CircuitFixture::SetUp();
        // Five state vectors with a few slots, as set-up would leave them.
        ckt->stateCount = 4;
        ASSERT_EQ(num_LayoutStateVectors(ckt), 0);
    }
    void steps(double h) {
        ckt->timeStep = h;
        for (double& s : ckt->stepHistory) s = h;
    }
};

TEST_F(Integration, TrapezoidalAndGearCoefficients) {
    ckt->integMethod = IntegTrapezoidal;
    ckt->integOrder = 2;
    steps(1e-9);
    ASSERT_EQ(num_ComputeIntegCoeffs(ckt), 0);
    EXPECT_DOUBLE_EQ(ckt->integCoeffs[0], 2e9);
    EXPECT_DOUBLE_EQ(ckt->integCoeffs[1], 1.0);

    ckt->integOrder = 1;
    ASSERT_EQ(num_ComputeIntegCoeffs(ckt), 0);
    const double trap0 = ckt->integCoeffs[0], trap1 = ckt->integCoeffs[1];
    ckt->integMethod = IntegGear;
    ASSERT_EQ(num_ComputeIntegCoeffs(ckt), 0);
    EXPECT_DOUBLE_EQ(ckt->integCoeffs[0], trap0);
    EXPECT_DOUBLE_EQ(ckt->integCoeffs[1], trap1);

    const double h = 1e-6;
    steps(h);
    ckt->integOrder = 2;
    ASSERT_EQ(num_ComputeIntegCoeffs(ckt), 0);
    EXPECT_NEAR(ckt->integCoeffs[0] * h, 1.5, 1e-12);
    EXPECT_NEAR(ckt->integCoeffs[1] * h, -2.0, 1e-12);
    EXPECT_NEAR(ckt->integCoeffs[2] * h, 0.5, 1e-12);

    // Gear of order k differentiates polynomials of degree k exactly, also
    // with uneven steps.
    const double hist[6] = {1e-6, 2e-6, 0.5e-6, 1.5e-6, 1e-6, 3e-6};
    for (int k = 1; k <= 6; ++k) {
        ckt->integOrder = k;
        ckt->timeStep = hist[0];
        for (int i = 0; i < 6; ++i) ckt->stepHistory[i] = hist[i];
        ASSERT_EQ(num_ComputeIntegCoeffs(ckt), 0) << k;
        double t = 0.0, d = 0.0;
        for (int j = 0; j <= k; ++j) {
            // q(t) = t^k with t measured back from the present point.
            d += ckt->integCoeffs[j] * std::pow(-t, k);
            if (j < 6) t += hist[j];
        }
        EXPECT_NEAR(d, k == 1 ? 1.0 : 0.0, 1e-6) << "order " << k;
    }
}

TEST_F(Integration, UnsupportedOrdersAndMethods) {
    steps(1e-6);
    ckt->integMethod = IntegTrapezoidal;
    ckt->integOrder = 3;
    EXPECT_EQ(num_ComputeIntegCoeffs(ckt), E_ORDER);
    EXPECT_EQ(num_IntegrateState(ckt, 0), E_ORDER);
    ckt->integMethod = IntegGear;
    ckt->integOrder = 7;
    EXPECT_EQ(num_ComputeIntegCoeffs(ckt), E_ORDER);
    ckt->integMethod = 3;
    ckt->integOrder = 1;
    EXPECT_EQ(num_ComputeIntegCoeffs(ckt), E_METHOD);
    EXPECT_EQ(num_IntegrateCurrent(ckt, 0), E_METHOD);
}

TEST_F(Integration, ChargeCompanionAndInverseStep) {
    const double h = 1e-6;
    steps(h);
    for (int method : {IntegTrapezoidal, IntegGear}) {
        for (int order : {1, 2}) {
            ckt->integMethod = method;
            ckt->integOrder = order;
            ASSERT_EQ(num_ComputeIntegCoeffs(ckt), 0);
            ckt->states[1][0] = 2e-6;  // q one point back
            ckt->states[1][1] = 0.5;   // its current
            ckt->states[2][0] = 1.5e-6;
            ckt->states[0][0] = 3e-6;
            double geq = 0, ceq = 0;
            ASSERT_EQ(num_IntegrateCharge(ckt, &geq, &ceq, 1e-6, 0), 0);
            EXPECT_DOUBLE_EQ(geq, ckt->integCoeffs[0] * 1e-6);
            EXPECT_DOUBLE_EQ(ceq, ckt->states[0][1] - ckt->integCoeffs[0] * 3e-6);
            // The inverse gives the charge back from the current.
            const double c = ckt->states[0][1];
            ckt->states[0][0] = 0.0;
            ASSERT_EQ(num_IntegrateCurrent(ckt, 0), 0);
            EXPECT_NEAR(ckt->states[0][0], 3e-6, 1e-18) << method << "/" << order;
            EXPECT_DOUBLE_EQ(ckt->states[0][1], c);
        }
    }
    // Backward Euler: (3u - 2u) / 1u = 1 A.
    ckt->integMethod = IntegTrapezoidal;
    ckt->integOrder = 1;
    ASSERT_EQ(num_ComputeIntegCoeffs(ckt), 0);
    ckt->states[0][0] = 3e-6;
    ASSERT_EQ(num_IntegrateState(ckt, 0), 0);
    EXPECT_NEAR(ckt->states[0][1], 1.0, 1e-12);
}

TEST_F(Integration, TruncationWithoutStatesAndTheWorstState) {
    ASSERT_EQ(setup(), 0);
    const double h = 1e-6;
    steps(h);
    ckt->integMethod = IntegTrapezoidal;
    ckt->integOrder = 1;
    // No device type has states: both proposals keep their input values.
    double p1 = 3.0, p2 = 4.0;
    ASSERT_EQ(num_ComputeTimestep(ckt, &p1, &p2), 0);
    EXPECT_EQ(p1, 3.0);
    EXPECT_EQ(p2, 4.0);

    // q = t^2 at t = 3h, 2h, h: the second divided difference is 1.
    ckt->states[0][0] = 9 * h * h;
    ckt->states[1][0] = 4 * h * h;
    ckt->states[2][0] = h * h;
    ckt->states[0][2] = ckt->states[1][2] = ckt->states[2][2] = 5.0;  // constant: no error
    TruncationContext c;
    c.weights[0] = 1 / (2 * h * h);
    c.weights[1] = -1 / (h * h);
    c.weights[2] = 1 / (2 * h * h);
    num_CheckTruncState(ckt, &c, 2, 1e-15);
    EXPECT_EQ(c.worstSlot, -1);
    num_CheckTruncState(ckt, &c, 0, 1e-15);
    EXPECT_EQ(c.worstSlot, 0);
    EXPECT_NEAR(c.worstError, 1.0, 1e-9);
    EXPECT_NEAR(c.worstRatio, 1e15, 1e6);
    num_CheckTruncState(ckt, &c, 1, 0.0);  // no tolerance: ignored
    EXPECT_EQ(c.worstSlot, 0);
    EXPECT_EQ(num_TruncErrorConstant(IntegGear, 2), 0.2222222222);
    EXPECT_EQ(num_TruncErrorConstant(3, 1), 1.0);
}

// --- breakpoints -------------------------------------------------------------------

class BreakpointTable : public CircuitFixture {
protected:
    int add(double t, double spacing = 0, bool merge = false) {
        BreakpointRequest r;
        r.spacing = spacing;
        r.mergeWithPrevious = merge ? 1 : 0;
        int key = 0;
        EXPECT_EQ(num_AddBreakpoint(ckt, t, &key, &r), 0);
        return key;
    }
    const std::vector<BreakpointRow>& rows() { return ckt_GetLocalData<BreakPointData>(ckt)->rows; }
};

TEST_F(BreakpointTable, MergeMoveIgnoreAndRelease) {
    EXPECT_EQ(num_NextBreakpoint(ckt, 0, nullptr, nullptr), DBL_MAX);
    const int k0 = add(0.0);
    EXPECT_EQ(k0, 1);  // time 0 at the start is accepted
    const int a = add(1e-6, 1e-12);
    const int b = add(1e-6 + 1e-15, 1e-12);
    EXPECT_EQ(a, b);
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows()[1].useCount, 2);
    EXPECT_EQ(num_RemoveBreakpoints(ckt, a), 0);
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows()[1].useCount, 1);
    num_RemoveBreakpoints(ckt, a);
    EXPECT_EQ(rows().size(), 1u);

    // Too close to the accepted point: moved, or ignored when merging.
    num_GetEngineState(ckt)->acceptedTime = 1e-3;
    EXPECT_EQ(add(0.5e-3), -1);  // in the past
    const int moved = add(1e-3 + 0.5e-9, 1e-9);
    ASSERT_GT(moved, 0);
    uint8_t flag = 0;
    int key = 0;
    const double t = num_NextBreakpoint(ckt, 1, &key, &flag);
    EXPECT_EQ(key, moved);
    EXPECT_EQ(flag, 1);
    EXPECT_NEAR(t - 1e-3, 1e-9, 1e-18);
    EXPECT_EQ(add(1e-3 + 0.5e-9, 1e-9, true), -1);
    // An exact request merged into the moved row clears its flag.
    EXPECT_EQ(add(t, 1e-9), moved);
    num_NextBreakpoint(ckt, 1, &key, &flag);
    EXPECT_EQ(flag, 0);

    // A new request too close to an existing row is moved behind it.
    const int c = add(2e-3, 1e-6);
    const int d = add(2e-3 + 1e-6 * 0.3 + 1e-6, 1e-6);  // clear of the row
    EXPECT_NE(c, d);
    const int e = add(2e-3 - 0.5e-6 + 1e-6 * 0.9, 1e-6);  // 0.4u after c: merged into c? no, c is before: moved
    EXPECT_GT(e, 0);
    for (size_t i = 1; i < rows().size(); ++i) EXPECT_LT(rows()[i - 1].time, rows()[i].time);

    num_ClearBreakpointsBefore(ckt, 2e-3);
    EXPECT_GT(num_NextBreakpoint(ckt, 0, nullptr, nullptr), 2e-3);
    EXPECT_EQ(num_NextBreakpoint(ckt, -1, &key, nullptr), 0.0);
    EXPECT_EQ(key, 0);
}

TEST_F(BreakpointTable, KeysNeverRepeat) {
    const int a = add(1.0);
    num_RemoveBreakpoint(ckt, a);
    const int b = add(1.0);
    EXPECT_GT(b, a);
}

TEST(StepFit, StretchesOntoNearBreakpointsOnly) {
    double d = 0;
    // 1.2 steps ahead with a spacing of half a step: stretched onto it.
    ASSERT_TRUE(num_FitStepToBreakpoint(&d, 1.0, 0.1, 0.05, 1.12));
    EXPECT_GE(1.0 + d, 1.12);
    EXPECT_NEAR(d, 0.12, 1e-12);
    // 1.6 steps ahead: unchanged.
    EXPECT_FALSE(num_FitStepToBreakpoint(&d, 1.0, 0.1, 0.05, 1.16));
    // Closer than a tenth of the spacing: a tenth of the spacing, passing it.
    ASSERT_TRUE(num_FitStepToBreakpoint(&d, 1.0, 0.1, 0.05, 1.001));
    EXPECT_DOUBLE_EQ(d, 0.005);
    // A breakpoint that rounding would miss is reached exactly.
    const double t = 0.1, b = 0.3;
    ASSERT_TRUE(num_FitStepToBreakpoint(&d, t, 0.25, 1e-9, b));
    EXPECT_GE(t + d, b);
}

}  // namespace
