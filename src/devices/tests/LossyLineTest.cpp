// The lossy line's pieces against hand-worked values: the special functions,
// the interpolations and integrals of a straight line, the case constants,
// the `ic` vector, the step control and the growth of its histories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Integration.h"
#include "devices/LossyLine.h"
#include "devices/tests/DeviceTestCircuit.h"

namespace {

TEST(LossyLineFunctions, BesselAndErfcFollowTheirTabulatedValues) {
    struct Case {
        double x, i0, i1;
    };
    // Tabulated values of I0 and I1, on both sides of the split at 3.75.
    for (const Case& c :
         {Case{0.5, 1.0634834, 0.2578943}, Case{1.0, 1.2660659, 0.5651591}, Case{3.0, 4.8807926, 3.9533702},
          Case{5.0, 27.239872, 24.335642}, Case{10.0, 2815.7166, 2670.9883}}) {
        EXPECT_NEAR(ltra_BesselI0(c.x), c.i0, 2e-7 * c.i0 + 2e-7) << c.x;
        EXPECT_NEAR(ltra_BesselI1(c.x), c.i1, 2e-7 * c.i1 + 2e-7) << c.x;
        EXPECT_NEAR(ltra_BesselI1(-c.x), -c.i1, 2e-7 * c.i1 + 2e-7) << c.x;
        EXPECT_NEAR(ltra_BesselI1OverX(c.x), c.i1 / c.x, 2e-7 * c.i1 / c.x + 2e-7) << c.x;
    }
    EXPECT_DOUBLE_EQ(ltra_BesselI1OverX(0.0), 0.5);
    EXPECT_DOUBLE_EQ(ltra_BesselI0(0.0), 1.0);
    // The scaled forms stay finite where e^x alone overflows: e^-x I0(x) ~ 1/sqrt(2 pi x).
    // The scaled forms stay finite where e^x alone overflows:
    // e^-x I0(x) ~ (1 + 1/8x) / sqrt(2 pi x), e^-x I1(x) ~ (1 - 3/8x) / sqrt(2 pi x).
    const double root = 1.0 / std::sqrt(2.0 * M_PI * 800.0);
    EXPECT_NEAR(ltra_BesselI0(800.0, 800.0), root * (1.0 + 1.0 / 6400.0), 1e-8);
    EXPECT_NEAR(ltra_BesselI1(800.0, 800.0), root * (1.0 - 3.0 / 6400.0), 1e-8);

    for (const auto& [x, want] : std::vector<std::pair<double, double>>{
             {0.0, 1.0}, {0.5, 0.4795001222}, {1.0, 0.1572992070}, {2.0, 0.004677734981}, {-0.5, 1.5204998778}})
        EXPECT_NEAR(ltra_Erfc(x), want, 1.2e-7 * want + 1e-12) << x;
}

TEST(LossyLineFunctions, InterpolationsReproduceTheirPolynomialsAndRefuseEqualTimes) {
    double c1 = 0, c2 = 0, c3 = 0;
    // A parabola through three samples is reproduced anywhere, also outside them.
    auto f = [](double t) { return 3.0 * t * t - 2.0 * t + 1.0; };
    for (double t : {0.5, 1.5, 2.2, 4.0}) {
        ASSERT_EQ(ltra_QuadInterp(t, 1.0, 2.0, 3.0, &c1, &c2, &c3), 0);
        EXPECT_NEAR(c1 * f(1) + c2 * f(2) + c3 * f(3), f(t), 1e-12) << t;
    }
    ASSERT_EQ(ltra_QuadInterp(2.0, 1.0, 2.0, 3.0, &c1, &c2, &c3), 0);
    EXPECT_EQ(c2, 1.0);
    EXPECT_EQ(ltra_QuadInterp(1.5, 1.0, 1.0, 3.0, &c1, &c2, &c3), 1);
    EXPECT_EQ(ltra_QuadInterp(1.5, 1.0, 2.0, 1.0, &c1, &c2, &c3), 1);

    ASSERT_EQ(ltra_LinInterp(1.25, 1.0, 2.0, &c1, &c2), 0);
    EXPECT_DOUBLE_EQ(c1, 0.75);
    EXPECT_DOUBLE_EQ(c2, 0.25);
    EXPECT_EQ(ltra_LinInterp(1.25, 2.0, 2.0, &c1, &c2), 1);
}

TEST(LossyLineFunctions, IntegralsOfAStraightLine) {
    // The line through (1, 2) and (3, 8): f(z) = 3z - 1.
    // Once from 0 to 2: [1.5 z^2 - z] = 4. Twice from 0: [x^3/2 - x^2/2] = 2;
    // the outer from 1 instead: 2 - 0 = 2; three times from 0: [x^4/8 - x^3/6] = 2/3.
    EXPECT_NEAR(ltra_IntLin(0, 2, 2, 8, 1, 3), 4.0, 1e-12);
    EXPECT_NEAR(ltra_TwiceIntLin(0, 2, 0, 2, 8, 1, 3), 2.0, 1e-12);
    EXPECT_NEAR(ltra_TwiceIntLin(1, 2, 0, 2, 8, 1, 3), 2.0, 1e-12);
    EXPECT_NEAR(ltra_ThriceIntLin(0, 2, 0, 0, 2, 8, 1, 3), 2.0 / 3.0, 1e-12);
    // From 1 to 3, three times: the line is 2 + 3u (u = z - 1): 2 u^3/6 + 3 u^4/24 at u = 2.
    EXPECT_NEAR(ltra_ThriceIntLin(1, 3, 1, 1, 2, 8, 1, 3), 2.0 * 8 / 6 + 3.0 * 16 / 24, 1e-12);
    EXPECT_EQ(ltra_IntLin(0, 2, 2, 8, 1, 1), 0.0);
    EXPECT_EQ(ltra_TwiceIntLin(0, 2, 0, 2, 8, 1, 1), 0.0);
    EXPECT_EQ(ltra_ThriceIntLin(0, 2, 0, 0, 2, 8, 1, 1), 0.0);

    EXPECT_TRUE(ltra_StraightLineCheck(0, 1, 1, 2, 2, 3, 1e-3, 1e-12));
    EXPECT_FALSE(ltra_StraightLineCheck(0, 1, 1, 5, 2, 3, 1e-3, 1e-12));
    // A tolerance that wide lets the kink through.
    EXPECT_TRUE(ltra_StraightLineCheck(0, 1, 1, 5, 2, 3, 1.0, 1e-12));
}

TEST(LossyLineFunctions, DelayedValueOfASharpEdgeByEachInterpolation) {
    // Port 1 steps from 0 to 1 V between t = 1 and 2; the delay is 0.5, so at
    // t = 3 the value wanted is that at 2.5, past the edge: 1 V. The parabola
    // through the samples at 1, 2, 3 (0, 1, 1) overshoots there: 1.125.
    std::vector<double> times = {0, 1, 2, 3}, v1 = {0, 0, 1, 1}, zero(4, 0.0);
    LtraTimeList list{kLtraGrowth, 4, 3, times.data()};
    LtraInstance inst{};
    inst.v1h = v1.data();
    inst.i1h = inst.v2h = inst.i2h = zero.data();
    LtraModel m{};
    m.td = 0.5;
    struct Case {
        int32_t interpolation;
        double at3, at2;  // delayed v1 at t = 3 (2.5) and at t = 2 (1.5)
    };
    // At 1.5 the parabola through 0, 1, 2 (0, 0, 1) gives 0.375, within the
    // samples: mixed keeps it; linear gives 0.5.
    for (const Case& c :
         {Case{LtraLinInterp, 1.0, 0.5}, Case{LtraQuadInterp, 1.125, 0.375}, Case{LtraMixedInterp, 1.0, 0.375}}) {
        m.interpolation = c.interpolation;
        EXPECT_DOUBLE_EQ(ltra_DelayedValues(&m, &inst, &list, 3.0).v1, c.at3) << c.interpolation;
        EXPECT_DOUBLE_EQ(ltra_DelayedValues(&m, &inst, &list, 2.0).v1, c.at2) << c.interpolation;
    }
    // Before the first point past time 0 only linear interpolation is possible.
    m.interpolation = LtraQuadInterp;
    EXPECT_DOUBLE_EQ(ltra_DelayedValues(&m, &inst, &list, 0.75).v1, 0.0);
}

class LossyLine : public DeviceTestCircuit {
protected:
    LtraModel* lineModel(const char* name, double r, double l, double g, double c, double len) {
        GENmodel* m = model("LTRA", name);
        for (auto [keyword, v] : {std::pair{"r", r}, {"l", l}, {"g", g}, {"c", c}})
            if (v != 0.0) {
                EXPECT_EQ(setModelParam(m, keyword, v), 0) << keyword;
            }
        EXPECT_EQ(setModelParam(m, "len", len), 0);
        return reinterpret_cast<LtraModel*>(m);
    }
    LtraInstance* line(LtraModel* m, const char* name) {
        return reinterpret_cast<LtraInstance*>(instance(&m->gen, name, {"a", "0", "b", "0"}));
    }
};

TEST_F(LossyLine, CasesAndTheirConstants) {
    LtraModel* rlc = lineModel("rlc", 0.1, 1e-6, 0, 1e-9, 1);
    LtraModel* rc = lineModel("rc", 1e3, 0, 0, 1e-9, 2);
    LtraModel* rg = lineModel("rg", 100, 0, 0.01, 0, 1);
    LtraModel* lc = lineModel("lc", 0, 250e-9, 0, 100e-12, 1);
    for (LtraModel* m : {rlc, rc, rg, lc}) line(m, m->gen.name);
    ASSERT_EQ(setup("LTRA"), 0);
    ASSERT_EQ(temperature("LTRA"), 0);
    EXPECT_TRUE(messages(false).empty());

    EXPECT_EQ(rlc->lineCase, LtraCaseRlc);
    EXPECT_NEAR(rlc->z0, 31.6228, 1e-4);
    EXPECT_NEAR(rlc->td, 31.6228e-9, 1e-13);
    EXPECT_DOUBLE_EQ(rlc->alpha, 5e4);
    EXPECT_DOUBLE_EQ(rlc->beta, 5e4);
    EXPECT_NEAR(rlc->attenuation, std::exp(-5e4 * std::sqrt(1e-15)), 1e-12);
    EXPECT_EQ(rlc->k1, -1.0);
    EXPECT_NEAR(rlc->k2, 1.0 - rlc->attenuation, 1e-15);
    EXPECT_EQ(rlc->k3, -rlc->attenuation);
    // The largest safe step lies within the nine delays the search spans.
    EXPECT_GT(rlc->maxSafeStep, 0.0);
    EXPECT_LE(rlc->maxSafeStep, 9.0 * rlc->td);
    // Options untouched: quadratic interpolation, step limit, no step control.
    EXPECT_EQ(rlc->interpolation, LtraQuadInterp);
    EXPECT_EQ(rlc->stepLimit, LtraStepLimit);
    EXPECT_EQ(rlc->stepControl, LtraNoControl);
    EXPECT_EQ(rlc->compactrel, 1e-3);

    EXPECT_EQ(rc->lineCase, LtraCaseRc);
    EXPECT_DOUBLE_EQ(rc->cByR, 1e-12);
    EXPECT_DOUBLE_EQ(rc->rcLenSq, 1e3 * 1e-9 * 4);
    EXPECT_EQ(rg->lineCase, LtraCaseRg);
    EXPECT_EQ(lc->lineCase, LtraCaseLc);
    EXPECT_DOUBLE_EQ(lc->z0, 50.0);
    EXPECT_NEAR(lc->td, 5e-9, 1e-20);
    EXPECT_EQ(lc->attenuation, 1.0);
}

TEST_F(LossyLine, IcSetsTheInitialValuesInTheOrderV1I1V2I2) {
    LtraModel* m = lineModel("lc", 0, 250e-9, 0, 100e-12, 1);
    struct Case {
        std::vector<double> values;
        int code;
        double v1, i1, v2, i2;
    };
    // The instance starts each case with i2 = 9 (its own keyword).
    for (const Case& c : {Case{{1}, 0, 1, 0, 0, 9}, Case{{1, 2}, 0, 1, 2, 0, 9}, Case{{1, 2, 3}, 0, 1, 2, 3, 9},
                          Case{{1, 2, 3, 4}, 0, 1, 2, 3, 4}, Case{{1, 2, 3, 4, 5}, E_BADPARM, 0, 0, 0, 9}}) {
        static int count = 0;
        const std::string name = "o" + std::to_string(++count);
        GENinstance* inst = instance(&m->gen, name.c_str(), {"a", "0", "b", "0"});
        ASSERT_EQ(setParam(inst, "i2", 9), 0);
        EXPECT_EQ(setVector(inst, "ic", c.values), c.code) << c.values.size();
        EXPECT_EQ(askReal(inst, "v1"), c.v1) << c.values.size();
        EXPECT_EQ(askReal(inst, "i1"), c.i1) << c.values.size();
        EXPECT_EQ(askReal(inst, "v2"), c.v2) << c.values.size();
        EXPECT_EQ(askReal(inst, "i2"), c.i2) << c.values.size();
    }
}

// An RLC line whose delayed history bends sharply: the truncation-error
// estimate lies far above its tolerance, so step control must cut the step.
class LossyLineStepControl : public LossyLine {
protected:
    LtraModel* m = nullptr;
    LtraInstance* inst = nullptr;
    LtraTimeList* list = nullptr;

    void build(bool secant) {
        m = lineModel("rlc", 0.1, 1e-6, 0, 1e-9, 1);
        GENmodel* g = &m->gen;
        for (const char* keyword : {"fullcontrol", "truncdontcut"}) EXPECT_EQ(setModelParam(g, keyword, 1), 0);
        if (secant) {
            EXPECT_EQ(setModelParam(g, "truncnr", 1), 0);
        }
        inst = line(m, "o1");
        ASSERT_EQ(setup("LTRA"), 0);
        ASSERT_EQ(temperature("LTRA"), 0);
        allocVectors();
        list = static_cast<LtraTimeList*>(ckt->typeData[m->gen.typeIndex]);
        ASSERT_NE(list, nullptr);
        // Points every 10 ns; port 1 jumps by 1 V at 50 ns, the point that
        // lies one delay (31.6 ns) and more before the time being solved.
        const int n = 8;
        for (int k = 0; k <= n; ++k) {
            list->times[k] = 10e-9 * k;
            inst->v1h[k] = k >= 5 ? 1.0 : 0.0;
        }
        list->last = n;
        ckt->time = 85e-9;
        inst->input1 = inst->input2 = 0.0;
    }

    // The two proposals after the line's truncation pass from a and b.
    std::pair<double, double> trunc(double a, double b) {
        TruncationContext context;
        context.firstProposal = a;
        context.secondProposal = b;
        EXPECT_EQ(dev_GetDevice(type("LTRA"))->DEVtrunc(models("LTRA"), ckt, num_TruncationSlotArgument(&context)), 0);
        return {context.firstProposal, context.secondProposal};
    }
};

TEST_F(LossyLineStepControl, AnErrorAboveTheToleranceHalvesTheMeanOfTheProposals) {
    build(false);
    const double present[4] = {1.0, 0.0, 0.0, 0.0};
    ASSERT_GT(ltra_TruncError(m, inst, list, ckt->time, present), 7.0 * 1e-12);
    auto [a, b] = trunc(1e-9, 3e-9);
    EXPECT_DOUBLE_EQ(a, 1e-9);
    EXPECT_DOUBLE_EQ(b, 1e-9);
    std::tie(a, b) = trunc(2e-9, 2e-9);
    EXPECT_DOUBLE_EQ(a, 1e-9);
    EXPECT_DOUBLE_EQ(b, 1e-9);
}

TEST_F(LossyLineStepControl, WithTruncnrTheStepEndsAtTheSecantEstimate) {
    build(true);
    const double present[4] = {1.0, 0.0, 0.0, 0.0};
    const double tolerance = 7.0 * 1e-12;
    const double tn = list->times[list->last];
    const double before = ltra_TruncError(m, inst, list, ckt->time, present);
    ASSERT_GT(before, tolerance);
    // The step limit makes the step td; halving would give td / 2.
    auto [a, b] = trunc(1e-6, 1e-6);
    EXPECT_EQ(a, b);
    EXPECT_GT(a, 0.0);
    EXPECT_LT(a, m->td / 2.0);
    // The step found brings the estimate towards the tolerance.
    const double after = ltra_TruncError(m, inst, list, tn + a, present);
    EXPECT_LT(std::fabs(after - tolerance), std::fabs(before - tolerance));
}

TEST_F(LossyLine, StepLimitKeepsTheStepBelowTheDelay) {
    LtraModel* lc = lineModel("lc", 0, 250e-9, 0, 100e-12, 1);
    line(lc, "o1");
    ASSERT_EQ(setup("LTRA"), 0);
    ASSERT_EQ(temperature("LTRA"), 0);
    allocVectors();
    auto* list = static_cast<LtraTimeList*>(ckt->typeData[lc->gen.typeIndex]);
    list->times[0] = 0.0;
    list->last = 0;
    ckt->time = 1e-9;
    TruncationContext context;
    context.firstProposal = context.secondProposal = 1e-6;
    ASSERT_EQ(dev_GetDevice(type("LTRA"))->DEVtrunc(models("LTRA"), ckt, num_TruncationSlotArgument(&context)), 0);
    EXPECT_DOUBLE_EQ(context.firstProposal, 5e-9);
    EXPECT_DOUBLE_EQ(context.secondProposal, 5e-9);
}

void* failingRealloc(void*, size_t) { return nullptr; }

TEST(LossyLineGrowth, HistoriesGrowByBlocksAndAFailedGrowthIsOutOfMemoryWithNothingLost) {
    double* arrays[2] = {};
    int32_t capacity = 0;
    ASSERT_EQ(ltra_GrowArrays(arrays, 2, &capacity, 0, std::realloc), 0);
    EXPECT_EQ(capacity, kLtraGrowth);
    arrays[0][kLtraGrowth - 1] = 4.0;
    ASSERT_EQ(ltra_GrowArrays(arrays, 2, &capacity, kLtraGrowth - 1, std::realloc), 0);
    EXPECT_EQ(capacity, kLtraGrowth);  // still room
    ASSERT_EQ(ltra_GrowArrays(arrays, 2, &capacity, kLtraGrowth, std::realloc), 0);
    EXPECT_EQ(capacity, 2 * kLtraGrowth);
    EXPECT_EQ(arrays[0][kLtraGrowth - 1], 4.0);
    EXPECT_EQ(arrays[1][2 * kLtraGrowth - 1], 0.0);

    double* kept = arrays[0];
    EXPECT_EQ(ltra_GrowArrays(arrays, 2, &capacity, 2 * kLtraGrowth, failingRealloc), E_NOMEM);
    EXPECT_EQ(capacity, 2 * kLtraGrowth);
    EXPECT_EQ(arrays[0], kept);
    EXPECT_EQ(arrays[0][kLtraGrowth - 1], 4.0);
    for (double* a : arrays) std::free(a);
}

}  // namespace
