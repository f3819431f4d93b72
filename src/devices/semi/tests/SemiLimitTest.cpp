#include <gtest/gtest.h>

#include "devices/semi/SemiLimit.h"

namespace {

struct PnjCase {
    double vnew, vold, expected;
    int32_t check;
    double tol;
};

TEST(SemiPnjLimit, TableOfEdgeCases) {
    const double vt = 0.025852, vcrit = 0.6;
    const PnjCase cases[] = {
        {1.5, 0.7, 0.789552, 1, 5e-7},  // vold + vt ln((vnew - vold)/vt + 1)
        {0.9, 1.0, 0.6, 1, 0.0},        // arg < 0: exactly vcrit
        {0.8, 0.0, 0.088730, 1, 5e-7},  // vold <= 0: vt ln(vnew / vt)
        {0.74, 0.7, 0.74, 0, 0.0},      // step not above 2 vt
        {0.5, -3.0, 0.5, 0, 0.0},       // below vcrit, whatever vold
        {0.5, 5.0, 0.5, 0, 0.0},
        {0.6, 0.0, 0.6, 0, 0.0},                    // exactly vcrit is not limited
        {0.7 + 2 * vt, 0.7, 0.7 + 2 * vt, 0, 0.0},  // a step of exactly 2 vt is not limited
    };
    for (const PnjCase& c : cases) {
        int32_t check = -1;
        double got = static_cast<double>(semi_PnjLimit(c.vnew, c.vold, vt, vcrit, &check));
        EXPECT_NEAR(got, c.expected, c.tol) << c.vnew << " from " << c.vold;
        if (c.tol == 0.0) {
            EXPECT_EQ(got, c.expected) << c.vnew << " from " << c.vold;
        }
        EXPECT_EQ(check, c.check) << c.vnew << " from " << c.vold;
    }
}

TEST(SemiPnjLimit, NonPositiveRatioKeepsVnewButFlagsIt) {
    // vcrit below zero lets a negative vnew past the first test.
    int32_t check = 0;
    EXPECT_EQ(static_cast<double>(semi_PnjLimit(-0.2, -1.0, 0.025, -0.5, &check)), -0.2);
    EXPECT_EQ(check, 1);
}

struct FetCase {
    double vnew, vold, expected;
    uint8_t limited;
};

TEST(SemiFetLimit, TableOfRegions) {
    const double vto = 1.0;
    const FetCase cases[] = {
        {5, 0, 1.5, 1},                            // off, rising past vto + 0.5
        {0, 6, 3, 1},                              // fully on, falling below vtox: vto + 2
        {20, 6, 18, 1},                            // fully on, rising step 14 >= vtsthi 12
        {10, 2, 5, 1},                             // middle, rising: vto + 4
        {0, 2, 0.5, 1},                            // middle, falling: vto - 0.5
        {0.3, 0, 0.3, 0},                          // off, small rise
        {-5, 0, -4, 1},                            // off, falling step 5 > vtsthi 4
        {-3, 0, -3, 0},                            // off, falling step 3 within vtsthi
        {0.9, 0, 0.9, 0},                          // off, rise 0.9 below vtstlo, vnew not above 1.5
        {4.5, 6, 4.5, 0},                          // fully on, falling, stays above vtox, step 1.5 < vtstlo 9
        {16, 20, 16, 0},                           // fully on, step 4 < vtstlo 21
        {6 + 12, 6, 18, 1},                        // exactly vtsthi counts (>=)
        {6 + 11.9, 6, 17.9, 0}, {4.9, 1, 4.9, 0},  // vold = vto is middle: rising to 4.9 passes
        {0.4, 1, 0.5, 1},                          // vold = vto, falling below vto - 0.5
        {2, 2, 2, 0},                              // zero step takes the falling branch: nothing to cut
    };
    for (const FetCase& c : cases) {
        uint8_t limited = 7;
        double got = static_cast<double>(semi_FetLimit(c.vnew, c.vold, vto, &limited));
        EXPECT_DOUBLE_EQ(got, c.expected) << c.vnew << " from " << c.vold;
        EXPECT_EQ(limited, c.limited) << c.vnew << " from " << c.vold;
    }
}

TEST(SemiFetLimit, FullyOnFallingStaysUncutWhileAboveVtox) {
    // vtstlo = |vold - vto| + 3, so a fall that ends at or above vto + 3.5 is
    // always shorter than vtstlo: only the fall below vtox is clamped.
    for (double vold : {4.5, 10.0, 50.0}) {
        uint8_t limited = 1;
        EXPECT_DOUBLE_EQ(static_cast<double>(semi_FetLimit(4.5, vold, 1, &limited)), 4.5) << vold;
        EXPECT_EQ(limited, 0) << vold;
        EXPECT_DOUBLE_EQ(static_cast<double>(semi_FetLimit(2.5, vold, 1, &limited)), 3.0) << vold;
        EXPECT_EQ(limited, 1) << vold;
    }
}

}  // namespace
