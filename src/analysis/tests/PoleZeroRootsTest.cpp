// The root search of the pole-zero analysis on determinants given as
// functions: polynomials of known roots, scaled beyond the range of a double,
// with repeated and complex roots, and the search's ways of ending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "Ckt/ErrorCodes.h"
#include "analysis/PoleZeroRoots.h"

namespace {

using Complex = std::complex<double>;

struct Found {
    int code = 0;
    int count = 0;
    std::vector<Complex> roots;  // in list order, once per multiplicity
    std::vector<int> multiplicities;
    std::vector<std::string> warnings;
    int evaluations = 0;
};

// The search over c * 2^exponent * prod (s - r) (s - conj r) for complex r.
Found search(const std::vector<Complex>& roots, int size, int exponent = 0, double c = 1.0, int abortAfter = 0) {
    Found f;
    PzSearchHooks hooks;
    hooks.evaluate = [&](double re, double im, long double* mre, long double* mim, int* e) {
        ++f.evaluations;
        Complex v(c, 0.0);
        int scale = exponent;
        const Complex s(re, im);
        for (const Complex& r : roots) {
            v *= s - r;
            if (r.imag() != 0.0) v *= s - std::conj(r);
            int k = 0;
            std::frexp(std::max(std::fabs(v.real()), std::fabs(v.imag())), &k);
            v = Complex(std::ldexp(v.real(), -k), std::ldexp(v.imag(), -k));
            scale += k;
        }
        *mre = v.real();
        *mim = v.imag();
        *e = scale;
        return 0;
    };
    hooks.warn = [&](const char* text) { f.warnings.push_back(text); };
    if (abortAfter > 0) hooks.poll = [&] { return f.evaluations >= abortAfter ? E_USERABORT : 0; };
    PzTrial* list = nullptr;
    f.code = ana_PzFindRoots(size, hooks, &list, &f.count);
    for (const PzTrial* t = list; t; t = t->next) {
        f.multiplicities.push_back(t->multiplicity);
        for (int k = 0; k < t->multiplicity; ++k) f.roots.emplace_back(t->sRe, t->sIm);
    }
    ana_PzFreeTrials(list);
    return f;
}

void expectRoots(const Found& f, const std::vector<Complex>& expected, double relative) {
    ASSERT_EQ(f.roots.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_LE(std::abs(f.roots[i] - expected[i]), relative * std::max(std::abs(expected[i]), 1.0))
            << i << ": " << f.roots[i] << " for " << expected[i];
}

TEST(PoleZeroRoots, RealRootsComeSortedByRealPart) {
    const Found f = search({{-100, 0}, {-3, 0}, {-2e5, 0}}, 3);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.count, 3);
    expectRoots(f, {{-2e5, 0}, {-100, 0}, {-3, 0}}, 1e-9);
    EXPECT_TRUE(f.warnings.empty());
}

TEST(PoleZeroRoots, AComplexPairIsOneTrialCountedTwice) {
    // (s + 1 - 2j)(s + 1 + 2j) = s^2 + 2s + 5, with a real root beside it.
    const Found f = search({{-1, 2}, {-50, 0}}, 4);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.count, 3);
    expectRoots(f, {{-50, 0}, {-1, 2}}, 1e-9);
}

TEST(PoleZeroRoots, DeterminantsBeyondTheRangeOfADoubleKeepTheirRoots) {
    // 2^4000 and 2^-4000 times the polynomial: neither fits a double, and
    // the roots do not depend on the constant.
    for (const int exponent : {4000, -4000}) {
        const Found f = search({{-1000, 0}, {-5000, 8660.254037844386}}, 5, exponent, -0.75);
        EXPECT_EQ(f.code, 0) << exponent;
        EXPECT_EQ(f.count, 3) << exponent;
        expectRoots(f, {{-5000, 8660.254037844386}, {-1000, 0}}, 1e-9);
    }
}

TEST(PoleZeroRoots, ARepeatedRootIsOneTrialOfMultiplicityTwo) {
    const Found f = search({{-10, 0}, {-10, 0}, {-400, 0}}, 3);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.count, 3);
    expectRoots(f, {{-400, 0}, {-10, 0}, {-10, 0}}, 1e-5);
    EXPECT_THAT(f.multiplicities, ::testing::ElementsAre(1, 2));
}

TEST(PoleZeroRoots, AConstantHasNoRoots) {
    const Found f = search({}, 4, 100, 3.0);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.count, 0);
    EXPECT_TRUE(f.roots.empty());
    EXPECT_TRUE(f.warnings.empty());
}

TEST(PoleZeroRoots, ARootAtZeroIsTheFirstTrial) {
    const Found f = search({{0, 0}, {-20, 0}}, 2);
    EXPECT_EQ(f.code, 0);
    expectRoots(f, {{-20, 0}, {0, 0}}, 1e-9);
}

TEST(PoleZeroRoots, EveryTrialSingularIsAShortWithNoRoots) {
    PzSearchHooks hooks;
    int trials = 0;
    hooks.evaluate = [&](double, double, long double*, long double*, int*) {
        ++trials;
        return E_SINGULAR;
    };
    PzTrial* list = reinterpret_cast<PzTrial*>(1);
    int count = -1;
    EXPECT_EQ(ana_PzFindRoots(3, hooks, &list, &count), E_SHORT);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(trials, 3);  // one trial per equation
}

TEST(PoleZeroRoots, DeterminantsWithoutAValueAreAberrationsAndThreeEndTheSearch) {
    PzSearchHooks hooks;
    int trials = 0;
    std::vector<std::string> warnings;
    hooks.evaluate = [&](double, double, long double* re, long double*, int*) {
        ++trials;
        *re = std::numeric_limits<long double>::quiet_NaN();
        return 0;
    };
    hooks.warn = [&](const char* text) { warnings.push_back(text); };
    PzTrial* list = nullptr;
    int count = -1;
    EXPECT_EQ(ana_PzFindRoots(3, hooks, &list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(trials, 3);
    EXPECT_THAT(warnings,
                ::testing::ElementsAre("Pole-zero converging to numerical aberrations; giving up after 4 trials"));
}

TEST(PoleZeroRoots, AnEvaluationFailureEndsTheSearchWithItsCode) {
    PzSearchHooks hooks;
    hooks.evaluate = [](double, double, long double*, long double*, int*) { return E_NOMEM; };
    PzTrial* list = nullptr;
    int count = 0;
    EXPECT_EQ(ana_PzFindRoots(3, hooks, &list, &count), E_NOMEM);
    EXPECT_EQ(list, nullptr);
}

TEST(PoleZeroRoots, ThePollStopsTheSearchWithItsCodeAndAWarning) {
    const Found f = search({{-1, 0}, {-1e4, 0}}, 2, 0, 1.0, 3);
    EXPECT_EQ(f.code, E_USERABORT);
    EXPECT_EQ(f.evaluations, 3);
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_THAT(f.warnings[0],
                ::testing::MatchesRegex("Pole-Zero analysis interrupted; [0-9]+ trials, [0-9]+ roots\n"));
}

TEST(PoleZeroRoots, AddScaledAlignsExponentsAndDropsWhatIsTooSmall) {
    const struct {
        PzScaled a, b, sum;
    } cases[] = {
        {{0.5, 1}, {0.5, 1}, {0.5, 2}},              // 1 + 1 = 2
        {{0.75, 3}, {-0.75, 3}, {0.0, 0}},           // a zero sum has exponent 0
        {{0.5, 51}, {0.5, 1}, {0.5 + 0x1p-51, 51}},  // 50 apart: the smaller still counts
        {{0.5, 52}, {0.5, 1}, {0.5, 52}},            // 51 apart: dropped
        {{0.5, -10}, {0.0, 7}, {0.5, -10}},          // adding zero
        {{3.0, 0}, {0.0, 0}, {0.75, 2}},             // the result is normalised
    };
    for (const auto& c : cases) {
        const PzScaled s = ana_PzAddScaled(c.a, c.b);
        EXPECT_EQ(s.m, c.sum.m) << c.a.m << "*2^" << c.a.e << " + " << c.b.m << "*2^" << c.b.e;
        EXPECT_EQ(s.e, c.sum.e) << c.a.m << "*2^" << c.a.e << " + " << c.b.m << "*2^" << c.b.e;
    }
}

}  // namespace
