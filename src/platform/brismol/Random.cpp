/*
 * Steps a seed word owned by the caller, so equal seeds replay equal sequences.
 */
#include "platform/brismol/Random.h"

namespace {
constexpr int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr int64_t kMultiplier = 48271;
}  // namespace

int32_t sp_Random(RandomSeed& state) {
    int64_t x = static_cast<int64_t>(state.seed) % kModulus;
    if (x < 0) x += kModulus;
    if (x == 0) x = 1;
    // The 64-bit product stays below 2^47, so it cannot overflow before the reduction.
    x = (x * kMultiplier) % kModulus;
    state.seed = static_cast<int32_t>(x);
    return state.seed;
}

double sp_RandomUnit(RandomSeed& state) { return static_cast<double>(sp_Random(state)) / 2147483648.0; }
