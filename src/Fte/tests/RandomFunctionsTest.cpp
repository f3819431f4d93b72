// The statistics script functions on the shared generator, and the
// preprocessor's Monte Carlo mode reaching that generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expr/RandomGenerator.h"
#include "netlist/Preprocessor.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/StringList.h"
#include "platform/gorlith/FuncDef.h"

namespace {

// An empty list means a call with no argument at all, which InitRandom treats differently from a
// call with one. A result without values is turned into NAN, which fails a comparison instead of
// reading past the end.
double call(const char* name, std::vector<double> args) {
    FuncArgs a;
    if (!args.empty()) a.addReals(args);
    FuncResult result;
    NullMessageHandler mh;
    EXPECT_EQ(vec_CallFunction(name, a, result, mh), 0) << name;
    EXPECT_EQ(result.kind(), FuncResult::Reals) << name;
    return result.size() ? result.realAt(0) : NAN;
}

// Clears the global flag when the scope ends, even if a fatal assertion leaves the test early, so
// later tests do not start in Monte Carlo mode. It sets false and does not restore an earlier
// value.
struct MonteCarloFlag {
    explicit MonteCarloFlag(bool on) { expr_RandomMonteCarloFlag = on; }
    ~MonteCarloFlag() { expr_RandomMonteCarloFlag = false; }
};

TEST(RandomFunctions, MultipliersAreOneOutsideAMonteCarloPreprocessingRun) {
    expr_ResetRandomGenerator(5);
    for (const char* f : {"Unif", "Gauss", "WC"}) EXPECT_DOUBLE_EQ(call(f, {0.3}), 1.0) << f;
    EXPECT_EQ(expr_RandomSeedWord(), 5);  // nothing drawn
}

TEST(RandomFunctions, MultipliersDrawInAMonteCarloRunAndRepeatAfterInitRandom) {
    MonteCarloFlag on(true);
    EXPECT_DOUBLE_EQ(call("InitRandom", {7.0}), 7.0);
    std::vector<double> first;
    for (int i = 0; i < 20; ++i) {
        const double u = call("Unif", {0.1});
        EXPECT_TRUE(u >= 0.9 && u < 1.1) << u;
        const double w = call("WC", {0.1});
        // WC gives one of the two extremes, 1 - 0.1 or 1 + 0.1, and nothing between them. The
        // small tolerance allows for rounding.
        EXPECT_TRUE(std::fabs(w - 0.9) < 1e-15 || std::fabs(w - 1.1) < 1e-15) << w;
        first.push_back(u);
    }
    call("InitRandom", {7.0});
    for (int i = 0; i < 20; ++i) {
        EXPECT_DOUBLE_EQ(call("Unif", {0.1}), first[static_cast<size_t>(i)]);
        // The result is not needed but the draw is: the first pass took WC after each Unif, and
        // without the same sequence the following Unif values would not line up.
        call("WC", {0.1});
    }
    // Gauss: 1 + g t / 3, from a fresh pair after the seeding.
    call("InitRandom", {9.0});
    // A tolerance of 0.3 divided by 3 gives the factor 0.1 used below. The generator is then
    // seeded with 9 again so that the direct call draws the same deviate.
    const double g = call("Gauss", {0.3});
    expr_ResetRandomGenerator(9);
    EXPECT_NEAR(g, 1.0 + expr_GaussianDeviate() * 0.1, 1e-15);
}

struct SeedCase {
    double argument;
    int32_t seed;
};

TEST(RandomFunctions, InitRandomSeedsWithTheArgumentTruncatedAndClampedAndAnswersIt) {
    // Truncation goes toward zero, so -7.9 seeds with -7 and not -8. Values beyond 32 bits stop at
    // the nearest limit, and NAN seeds with 0.
    const SeedCase cases[] = {{7.9, 7}, {-7.9, -7}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {NAN, 0}};
    for (const SeedCase& c : cases) {
        const double r = call("InitRandom", {c.argument});
        // The answer is the argument as given, not the seed made from it: 7.9 comes back as 7.9.
        // NAN is unequal even to itself and needs its own test.
        if (std::isnan(c.argument))
            EXPECT_TRUE(std::isnan(r));
        else
            EXPECT_EQ(r, c.argument);
        EXPECT_EQ(expr_RandomSeedWord(), c.seed) << c.argument;
    }
}

TEST(RandomFunctions, InitRandomWithoutArgumentDrawsAWholeSeedAndKeepsIt) {
    expr_ResetRandomGenerator(3);
    const double r = call("InitRandom", {});
    // A whole number from 0 up to but not including 2 to the 31st fits a 32-bit seed exactly, so
    // the cast below loses nothing.
    EXPECT_EQ(r, std::floor(r));
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 2147483648.0);
    EXPECT_EQ(expr_RandomSeedWord(), static_cast<int32_t>(r));
}

TEST(RandomFunctions, TheMonteCarloModeOfThePreprocessorSeedsTheGeneratorAndEndsWithTheFlagClear) {
    PreprocessOptions options;
    options.monteCarlo = true;
    options.seedGiven = true;
    options.seed = 42;
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "halvern-random-pre";
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.cir").string(), out = (dir / "out.cir").string();
    std::ofstream(in) << "R1 1 0 1k\n";
    StringList errors;
    // Starts from a different seed, so the 42 found afterwards must have come from the options.
    expr_ResetRandomGenerator(1);
    ASSERT_TRUE(pre_PreprocessFile(in.c_str(), out.c_str(), options, errors));
    EXPECT_EQ(expr_RandomSeedWord(), 42);
    EXPECT_FALSE(expr_RandomMonteCarloFlag);
    // The seed field still holds 42, but it no longer counts once seedGiven is false.
    options.seedGiven = false;
    ASSERT_TRUE(pre_PreprocessFile(in.c_str(), out.c_str(), options, errors));
    EXPECT_NE(expr_RandomSeedWord(), 42);  // a new seed drawn
    std::filesystem::remove_all(dir);
}

}  // namespace
