/*
 * Pins the random generator to an exact sequence, so that runs can be repeated, and checks its
 * range. The caller holds the state in a RandomSeed and each call advances it. Separate seeds
 * therefore do not disturb one another.
 */
#include "platform/brismol/Random.h"

#include <gtest/gtest.h>

TEST(RandomTest, FixedSequenceFromTheInitialSeed) {
    // 48271^k mod (2^31 - 1), worked out by hand for the first terms.
    RandomSeed seed;
    EXPECT_EQ(seed.seed, 1);
    EXPECT_EQ(seed.second, 0);
    // The second term, for example, is 48271 * 48271 = 2330089441, less 2147483647, which is
    // 182605794.
    const int32_t expected[] = {48271, 182605794, 1291394886, 1914720637, 2078669041};
    for (int32_t e : expected) EXPECT_EQ(sp_Random(seed), e);
}

TEST(RandomTest, StaysInRangeAndHandlesBadSeeds) {
    // 2147483647 is the modulus itself and reduces to 0, so it needs the same care as a zero seed.
    for (int32_t start : {0, -5, 2147483647, 12345}) {
        RandomSeed s{start, 0};
        for (int i = 0; i < 1000; ++i) {
            const int32_t r = sp_Random(s);
            ASSERT_GE(r, 0);
            ASSERT_LT(static_cast<int64_t>(r), int64_t{1} << 31);
            ASSERT_NE(r, 0);  // a zero state would repeat forever
        }
    }
    RandomSeed a{0, 0}, b{1, 0};
    EXPECT_EQ(sp_Random(a), sp_Random(b));  // zero behaves as 1

    RandomSeed u;
    double sum = 0;
    for (int i = 0; i < 20000; ++i) {
        const double x = sp_RandomUnit(u);
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
        sum += x;
    }
    // The mean of 20000 even draws strays by about 0.002, so 0.01 leaves ample room.
    EXPECT_NEAR(sum / 20000, 0.5, 0.01);
}
