// The shared random generator: seeding, the polar Gaussian pair with its
// one-value cache, the moments of the draws, and the key of a call.
#include <gtest/gtest.h>

#include <cmath>

#include "expr/ExprEval.h"
#include "expr/RandomGenerator.h"

namespace {

TEST(RandomGenerator, TwoDeviatesAfterASeedAreOnePolarPairAndASecondSeedRepeatsThem) {
    expr_ResetRandomGenerator(5);
    const double first = expr_GaussianDeviate();
    const double second = expr_GaussianDeviate();
    // The pair worked by hand from the same uniform numbers.
    expr_ResetRandomGenerator(5);
    // The polar method draws p and q until s lies strictly between 0 and 1. At 0 the logarithm and
    // the division in f would fail, and from 1 up the point is outside the unit circle.
    double p, q, s;
    do {
        p = expr_UniformNumber();
        q = expr_UniformNumber();
        s = p * p + q * q;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    // The order matters: the first deviate comes from q, the second uniform number drawn, and p
    // times f waits in the cache for the next call.
    EXPECT_DOUBLE_EQ(first, q * f);
    EXPECT_DOUBLE_EQ(second, p * f);  // from the cache: no draw
    expr_ResetRandomGenerator(5);
    EXPECT_DOUBLE_EQ(expr_GaussianDeviate(), first);
    EXPECT_DOUBLE_EQ(expr_GaussianDeviate(), second);
}

TEST(RandomGenerator, ReseedingEmptiesTheCacheSoTheNextDeviateDrawsAFreshPair) {
    expr_ResetRandomGenerator(11);
    const double a = expr_GaussianDeviate();
    expr_ResetRandomGenerator(11);
    (void)expr_GaussianDeviate();  // fills the cache
    // If the cached half of the pair survived this reset, the next call would answer it instead of
    // a.
    expr_ResetRandomGenerator(11);
    EXPECT_DOUBLE_EQ(expr_GaussianDeviate(), a);
}

TEST(RandomGenerator, NextSeedRestartsTheGeneratorWithTheSeedItAnswers) {
    expr_ResetRandomGenerator(3);
    const int32_t r = expr_NextSeed();
    EXPECT_GE(r, 0);
    EXPECT_EQ(expr_RandomSeedWord(), r);
    const double u = expr_UniformNumber();
    // Seeding with r by hand must give u again, so the generator was left just as a reset with r
    // leaves it.
    expr_ResetRandomGenerator(r);
    EXPECT_DOUBLE_EQ(expr_UniformNumber(), u);
    expr_ResetRandomGenerator(3);
    EXPECT_EQ(expr_NewRandomSeed(), r);
}

TEST(RandomGenerator, MomentsOfTheUniformAndGaussianDraws) {
    constexpr int n = 100000;
    expr_ResetRandomGenerator(12345);
    double sum = 0, sum2 = 0, lo = 1, hi = -1;
    for (int i = 0; i < n; ++i) {
        const double u = expr_UniformNumber();
        sum += u;
        sum2 += u * u;
        lo = std::min(lo, u);
        hi = std::max(hi, u);
    }
    double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.01);
    // A uniform draw on [-1, 1) has variance 2 * 2 / 12 = 1/3; the tolerance is one percent of
    // that.
    EXPECT_NEAR(sum2 / n - mean * mean, 1.0 / 3.0, 0.01 / 3.0);
    EXPECT_GE(lo, -1.0);
    EXPECT_LT(hi, 1.0);
    sum = sum2 = 0;
    for (int i = 0; i < n; ++i) {
        const double g = expr_GaussianDeviate();
        sum += g;
        sum2 += g * g;
    }
    mean = sum / n;
    // The standard error of this mean is 1 / sqrt(100000), about 0.003, so the bound is some three
    // of them; the fixed seed makes the result repeatable.
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(sum2 / n - mean * mean, 1.0, 0.02);
}

TEST(RandomGenerator, DrawKinds) {
    expr_ResetRandomGenerator(99);
    for (int i = 0; i < 1000; ++i) {
        const double w = expr_WorstCaseX();
        EXPECT_TRUE(w == 1.0 || w == -1.0) << w;
        const double u = expr_UniformX();
        EXPECT_TRUE(u >= -1.0 && u < 1.0) << u;
    }
    // A Gaussian X is the deviate over three: the tolerance is three sigma.
    expr_ResetRandomGenerator(99);
    const double g = expr_GaussianDeviate();
    expr_ResetRandomGenerator(99);
    EXPECT_DOUBLE_EQ(expr_GaussX(), g / 3.0);
}

struct KeyCase {
    bool lot;
    // The sign selects the scope: below 0 a key without owner, whatever lot says; above 0 the
    // lot's or the part's owner key with the index; exactly 0 the key of the parameter itself.
    // Fractions are floored, so -2.5 gives -3 and 2.7 gives 2.
    double b;
    int termCount;
    const char* expected;
};

TEST(RandomVariableKey, RulesOfTheKeyOfACall) {
    RandomVarKeys keys;
    keys.lotParamKey = "Lot:L1/Inst:Resistor/DevParam:resistance";
    keys.lotOwnerKey = "Lot:L1/Inst:Resistor";
    keys.ownerKey = "Refdes:R1/Inst:Resistor";
    keys.termKey = "Refdes:R1/Inst:Resistor/DevParam:resistance";
    EvalContext ctx;
    ctx.keys = &keys;
    const KeyCase cases[] = {
        {false, -1.0, 1, "Key:-1"},  // shared by every expression of the circuit
        {true, -2.5, 1, "Key:-3"},   // floor of the index
        {true, 2.0, 1, "Lot:L1/Inst:Resistor/Key:2"},
        {true, 0.0, 1, "Lot:L1/Inst:Resistor/DevParam:resistance"},
        {false, 2.7, 1, "Refdes:R1/Inst:Resistor/Key:2"},
        {false, 0.0, 1, "Refdes:R1/Inst:Resistor/DevParam:resistance"},
        {false, 0.0, 2, "Refdes:R1/Inst:Resistor/DevParam:resistance/Term:2"},
        {false, 0.0, 3, "Refdes:R1/Inst:Resistor/DevParam:resistance/Term:3"},
    };
    for (const KeyCase& c : cases) {
        // The context holds a pointer to keys, so the next call sees this change.
        keys.termCount = c.termCount;
        std::string key;
        expr_RandomVariableKey(key, c.lot, c.b, &ctx);
        EXPECT_EQ(key, c.expected) << c.lot << " " << c.b << " " << c.termCount;
    }
    std::string key;
    // The term count is still 3 from the last case, yet no term suffix follows: a NaN takes the
    // indexed form with 0, not the parameter key that b = 0 gives.
    expr_RandomVariableKey(key, false, NAN, &ctx);  // no index of a NaN
    EXPECT_EQ(key, "Refdes:R1/Inst:Resistor/Key:0");
}

TEST(RandomValueCache, FindsKeysWithoutRegardToCaseAndVisitsNewestFirstInABucket) {
    // A single bucket forces both keys into one chain, which makes their order visible.
    RandomValueCache cache(1);
    RandomDraw a;
    a.key = "PDF:gauss/A";
    a.drawn = 0.5;
    cache.add(a);
    RandomDraw b;
    b.key = "PDF:gauss/B";
    cache.add(b);
    // Fatal on failure, because the next line dereferences the result.
    ASSERT_NE(cache.find("pdf:GAUSS/a"), nullptr);
    EXPECT_DOUBLE_EQ(cache.find("pdf:GAUSS/a")->drawn, 0.5);
    EXPECT_EQ(cache.find("PDF:gauss/C"), nullptr);
    EXPECT_EQ(cache.bucket(0)->key, "PDF:gauss/B");
    EXPECT_EQ(cache.size(), 2);
}

}  // namespace
