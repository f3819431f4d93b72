// The engine's one deterministic random generator.
//
// Algorithm (fixed; test sequences depend on it): the minimal-standard
// Lehmer generator  x' = 48271 * x mod (2^31 - 1)  on the seed word. The
// result is the new seed word, 1 <= r < 2^31 - 1 (so 0 <= r < 2^31). A
// seed word outside 1 .. 2^31-2 is first reduced modulo 2^31 - 1 and a
// zero becomes 1. The second word is kept for the record layout and unused.
// From seed 1 the first values are 48271, 182605794, 1291394886.
#pragma once

#include <cstdint>

struct RandomSeed {
    int32_t seed = 1;
    int32_t second = 0;
};

int32_t sp_Random(RandomSeed& state);
// Uniform in [0, 1) from the same generator.
double sp_RandomUnit(RandomSeed& state);
