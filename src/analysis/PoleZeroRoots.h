// The root search of the pole-zero analysis: trial values of the complex
// frequency s, the determinant of the circuit's matrix at each, divided by
// the roots already found, until no further root can be found. Every value is
// a mantissa with a power-of-two exponent, so that the determinants of large
// circuits neither overflow nor underflow.
#pragma once

#include <functional>

// A value m * 2^e; a normalised mantissa lies in [0.5, 1) in magnitude, and
// zero has exponent 0.
struct PzScaled {
    double m = 0.0;
    int e = 0;
};

PzScaled ana_PzNormalise(PzScaled v);
// The sum of two scaled values: the operand of the smaller exponent is
// shifted down to the larger, or dropped when they are more than 50 powers of
// two apart.
PzScaled ana_PzAddScaled(PzScaled a, PzScaled b);

// One evaluated trial point.
struct PzTrial {
    double sRe = 0.0, sIm = 0.0;      // the trial point; sIm is never negative
    double rawRe = 0.0, rawIm = 0.0;  // determinant mantissa at s
    double defRe = 0.0, defIm = 0.0;  // raw value divided by the roots found so far
    PzTrial* next = nullptr;          // the list is sorted by sRe, then sIm
    PzTrial* prev = nullptr;
    int rawExp = 0;
    int defExp = 0;
    int multiplicity = 0;  // of a root: how often it was found
    int flags = 0;         // PzTrialFlag
    int sequence = 0;      // order of creation, from 1
    int shifts = 0;        // how often a new trial that coincided with this one was moved
};

enum PzTrialFlag : int { PzFlagRoot = 0x2, PzFlagRepeated = 0x4, PzFlagAberration = 0x8, PzFlagMinimum = 0x10 };

struct PzSearchHooks {
    // The determinant at s as mantissa and power-of-two exponent: 0, 23 for a
    // singular matrix (the trial is then a root), or another code that ends
    // the search.
    std::function<int(double sRe, double sIm, long double* re, long double* im, int* exponent)> evaluate;
    // Asked after every trial: non-zero stops the search with that code.
    std::function<int()> poll;
    // A warning of the search, formatted.
    std::function<void(const char* text)> warn;
};

// Searches the roots of a determinant of a matrix of `size` equations. The
// roots come back in `list` (sorted by real part, then imaginary part; free
// with ana_PzFreeTrials) and `count` the number of values they give: a complex
// root counts twice (with its conjugate), and each counts once per
// multiplicity. 0, 54 when every trial was a root, the poll's code, or the
// evaluation's.
int ana_PzFindRoots(int size, const PzSearchHooks& hooks, PzTrial** list, int* count);
void ana_PzFreeTrials(PzTrial* list);
