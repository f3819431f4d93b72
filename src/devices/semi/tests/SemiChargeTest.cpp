// The loads' in-line charge integration against the engine's routine: the
// same companion values and the same current state, bit for bit, for every
// method and order, and the same code for those it does not know.
#include <gtest/gtest.h>

#include <cstring>

#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/CktSetup.h"
#include "analysis/Integration.h"
#include "devices/semi/SemiCharge.h"
#include "devices/tests/DeviceTestCircuit.h"

namespace {

class SemiCharge : public DeviceTestCircuit {
protected:
    void SetUp() override {
        DeviceTestCircuit::SetUp();
        ckt->options->maxOrd = 6;  // state vectors for every Gear order
        ckt->stateCount = 4;
        ASSERT_EQ(num_LayoutStateVectors(ckt), 0);
    }
    // A charge history of uneven steps and values with no short binary form,
    // so that a different order of operations would show in the last bits.
    void history() {
        const double h[6] = {1.1e-9, 0.7e-9, 1.3e-9, 0.9e-9, 1.7e-9, 0.3e-9};
        ckt->timeStep = h[0];
        for (int i = 0; i < 6; ++i) ckt->stepHistory[i] = h[i];
        for (int k = 0; k < 8 && ckt->states[k]; ++k) {
            ckt->states[k][2] = 3.1e-13 / (k + 1.7);
            ckt->states[k][3] = 1.3e-4 / (k + 2.9);
        }
    }
    struct Result {
        int code;
        double geq, ceq, current;
    };
    template <class Integrate>
    Result run(Integrate integrate) {
        history();
        Result r{};
        r.geq = r.ceq = -1.0;
        r.code = integrate(ckt, &r.geq, &r.ceq, 2.3e-13, 2);
        r.current = ckt->states[0][3];
        return r;
    }
};

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(SemiCharge, InLineIntegrationMatchesTheEngineForEveryMethodAndOrder) {
    struct Case {
        int method, order, code;
    };
    const Case cases[] = {
        {IntegTrapezoidal, 1, 0}, {IntegTrapezoidal, 2, 0}, {IntegGear, 1, 0},       {IntegGear, 2, 0},
        {IntegGear, 3, 0},        {IntegGear, 6, 0},        {IntegTrapezoidal, 3, E_ORDER},
        {IntegGear, 7, E_ORDER},  {3, 1, E_METHOD},
    };
    for (const Case& c : cases) {
        ckt->integMethod = c.method;
        ckt->integOrder = c.order;
        history();
        if (c.code == 0) {
            ASSERT_EQ(num_ComputeIntegCoeffs(ckt), 0) << c.method << "/" << c.order;
        }
        const Result engine = run(num_IntegrateCharge);
        const Result inLine = run(semi_IntegrateCharge<>);
        // A load fixes the rule for its whole pass.
        const Result fixed = [&] {
            switch (semi_ChargeRuleOf(ckt)) {
            case ChargeRule::Trapezoidal1: return run(semi_IntegrateCharge<ChargeRule::Trapezoidal1>);
            case ChargeRule::Trapezoidal2: return run(semi_IntegrateCharge<ChargeRule::Trapezoidal2>);
            default: return run(semi_IntegrateCharge<ChargeRule::Engine>);
            }
        }();
        EXPECT_EQ(semi_ChargeRuleOf(ckt) != ChargeRule::Engine, c.method == IntegTrapezoidal && c.order <= 2)
            << c.method << "/" << c.order;
        EXPECT_EQ(fixed.code, c.code) << c.method << "/" << c.order;
        EXPECT_TRUE(sameBits(fixed.geq, engine.geq)) << c.method << "/" << c.order;
        EXPECT_TRUE(sameBits(fixed.ceq, engine.ceq)) << c.method << "/" << c.order;
        EXPECT_TRUE(sameBits(fixed.current, engine.current)) << c.method << "/" << c.order;
        EXPECT_EQ(engine.code, c.code) << c.method << "/" << c.order;
        EXPECT_EQ(inLine.code, c.code) << c.method << "/" << c.order;
        EXPECT_TRUE(sameBits(inLine.geq, engine.geq)) << c.method << "/" << c.order;
        EXPECT_TRUE(sameBits(inLine.ceq, engine.ceq)) << c.method << "/" << c.order;
        EXPECT_TRUE(sameBits(inLine.current, engine.current)) << c.method << "/" << c.order;
        if (c.code == 0) {
            // geq = ag0 cap, and the current is a true derivative, not the
            // history's value left in place.
            EXPECT_EQ(inLine.geq, ckt->integCoeffs[0] * 2.3e-13);
            EXPECT_NE(inLine.current, 1.3e-4 / 2.9) << c.method << "/" << c.order;
        }
    }
}

}  // namespace
