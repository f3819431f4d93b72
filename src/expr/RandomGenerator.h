// The one random generator of the process, shared by the expression
// distributions, the statistics script functions and the preprocessor's
// Monte Carlo mode. Only the seeding entries restart it; a run restarted
// with seed s always draws the same sequence.
#pragma once

#include <cstdint>
#include <string>

struct EvalContext;

// Seed word := seed, second word := 0, Gaussian cache emptied.
void expr_ResetRandomGenerator(int32_t seed);
// The same, as the preprocessor's entry when its options give a seed.
void expr_SetRandomSeed(int32_t seed);
// Draws r, restarts the generator with r and answers it.
int32_t expr_NextSeed();
// The same, as the preprocessor's entry when no seed is given.
int32_t expr_NewRandomSeed();
// The generator's seed word (for tests and the run records).
int32_t expr_RandomSeedWord();

// One uniform number in [-1, 1).
double expr_UniformNumber();
// A standard normal deviate (polar method; the second value of each pair
// is kept for the next call).
double expr_GaussianDeviate();

// The three draw kinds: Gaussian (deviate / 3, so a tolerance is a
// three-sigma limit), uniform, and worst case (+1 or -1).
double expr_GaussX();
double expr_UniformX();
double expr_WorstCaseX();

// While set, the script functions Unif, Gauss and WC draw; else they answer 1.
extern bool expr_RandomMonteCarloFlag;

// Key of a distribution call from the context's keys (b is the call's
// second operand: an index when non-zero). Without the "PDF" element.
void expr_RandomVariableKey(std::string& out, bool lot, double b, const EvalContext* ctx);
