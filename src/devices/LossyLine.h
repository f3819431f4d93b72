// The lossy transmission line ("LTRA", letter O, model type `ltra`): a
// uniform line of R, L, G and C per unit length over a length `len`. In a
// transient its two branch equations carry convolutions of the port
// histories with the line's impulse responses (LossyLineConvolution.cpp).
//
// Parameters with an id below 10000 are the byte offsets of their fields in
// these records; given flags are bytes inside the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Ckt/DevDefs.h"

struct SpElement;

enum LtraParamId : int32_t {
    LTRA_IC = 20000,
    LTRA_POS_NODE1 = 20001,
    LTRA_NEG_NODE1 = 20002,
    LTRA_POS_NODE2 = 20003,
    LTRA_NEG_NODE2 = 20004,
    LTRA_IP1 = 20005,
    LTRA_IN1 = 20006,
    LTRA_IP2 = 20007,
    LTRA_IN2 = 20008,
};

// Model option keywords; each option's code is its id less 20000.
enum LtraModelParamId : int32_t {
    LTRA_MOD_LTRA = 20000,
    LTRA_MOD_FULLCONTROL = 20026,
    LTRA_MOD_HALFCONTROL = 20027,
    LTRA_MOD_NOCONTROL = 20028,
    LTRA_MOD_STEPLIMIT = 20032,
    LTRA_MOD_NOSTEPLIMIT = 20033,
    LTRA_MOD_LININTERP = 20034,
    LTRA_MOD_QUADINTERP = 20035,
    LTRA_MOD_MIXEDINTERP = 20036,
    LTRA_MOD_TRUNCNR = 20046,
    LTRA_MOD_TRUNCDONTCUT = 20047,
};

// Option codes of the model record.
enum LtraOption : int32_t {
    LtraFullControl = 26,
    LtraHalfControl = 27,
    LtraNoControl = 28,
    LtraStepLimit = 32,
    LtraNoStepLimit = 33,
    LtraLinInterp = 34,
    LtraQuadInterp = 35,
    LtraMixedInterp = 36,
    LtraTruncNr = 46,
    LtraTruncDontCut = 47,
};

// Which of R, L, G, C are nonzero.
enum LtraCase : int32_t {
    LtraCaseUnsupported = 0,
    LtraCaseRlc = 37,
    LtraCaseRc = 38,
    LtraCaseRg = 39,
    LtraCaseLc = 40,
    LtraCaseRl = 41,
};

// History blocks (time list, port histories, weight lists) grow by this.
inline constexpr int32_t kLtraGrowth = 2048;

struct LtraModel {
    GENmodel gen;
    double a1, a2, a3;  // first weights of the three convolutions
    double* w1;         // weight lists, one entry per index of the time list
    double* w2;
    double* w3;
    int32_t listCapacity;
    double r, l, g, c, len;
    double rel, abs;
    double compactrel, compactabs;
    uint8_t given[20];  // one per row of the model table
    int32_t stepControl;
    int32_t stepLimit;
    int32_t interpolation;
    int32_t secant;  // LtraTruncNr when `truncnr` was given
    int32_t noCut;   // LtraTruncDontCut when `truncdontcut` was given
    double td, z0, y0, alpha, beta, attenuation;
    double cByR;     // C / R
    double rcLenSq;  // R C len^2
    double k1, k2, k3;
    double rgCosh, rgSeries, rgShunt;
    double maxSafeStep;
    int32_t delayIndex;
    int32_t lineCase;
    uint8_t failed;  // set-up reported an error: the model takes no part
};

struct LtraInstance {
    GENinstance gen;
    int32_t p1, n1, p2, n2;
    int32_t br1, br2;       // branch-current equations of the two ports
    double input1, input2;  // right-hand sides of the branch equations
    double* v1h;            // port histories, one value per entry of the time list
    double* i1h;
    double* v2h;
    double* i2h;
    int32_t historyCapacity;
    double v1, v2, i1, i2;  // values at time 0 (parameters, or the operating point)
    uint8_t given[5];       // v1, v2, i1, i2, ic
    SpElement* br1br1;
    SpElement* br1br2;
    SpElement* br1p1;
    SpElement* br1n1;
    SpElement* br1p2;
    SpElement* br1n2;
    SpElement* br2br1;
    SpElement* br2br2;
    SpElement* br2p1;
    SpElement* br2n1;
    SpElement* br2p2;
    SpElement* br2n2;
    SpElement* n1br1;
    SpElement* n2br2;
    SpElement* p1br1;
    SpElement* p2br2;
};

// The type's common time axis (one per circuit, in its type-data slot):
// the times of the accepted transient points.
struct LtraTimeList {
    int32_t growth;
    int32_t capacity;
    int32_t last;  // -1 when empty
    double* times;
};

static_assert(std::is_standard_layout_v<LtraModel>);
static_assert(std::is_standard_layout_v<LtraInstance>);
static_assert(offsetof(LtraInstance, p1) == sizeof(GENinstance), "terminal equation numbers follow the instance head");

SPICEdev* ltra_InitTables();

// --- the convolution's pieces (LossyLineConvolution.cpp) ---------------------

// Modified Bessel functions by their polynomial approximations (split at
// |x| = 3.75), each times e^-shift: the line's responses multiply them by a
// decaying exponential, and forming that product inside keeps e^|x| from
// overflowing on long runs.
double ltra_BesselI0(double x, double shift = 0.0);
double ltra_BesselI1(double x, double shift = 0.0);
double ltra_BesselI1OverX(double x, double shift = 0.0);  // I1(x)/x, 0.5 at 0
// Complementary error function (fractional error below 1.2e-7).
double ltra_Erfc(double x);

// Lagrange weights; 1 (no weights) when two of the times are equal.
int ltra_QuadInterp(double t, double t1, double t2, double t3, double* c1, double* c2, double* c3);
int ltra_LinInterp(double t, double t1, double t2, double* c1, double* c2);
// Integrals of the line through (t1, lv) and (t2, hv): once from lo to hi;
// twice, the inner one from otherlo; three times.
double ltra_IntLin(double lo, double hi, double lv, double hv, double t1, double t2);
double ltra_TwiceIntLin(double lo, double hi, double otherlo, double lv, double hv, double t1, double t2);
double ltra_ThriceIntLin(double lo, double hi, double lo2, double otherlo, double lv, double hv, double t1, double t2);
// The middle point lies on the straight line through the outer two, judged
// by trapezoid areas.
bool ltra_StraightLineCheck(double x1, double y1, double x2, double y2, double x3, double y3, double reltol,
                            double abstol);

// RLC responses: H1 (twice-integrated h1'), h2 and J3 (once-integrated h3').
double ltra_RlcH1(const LtraModel* m, double x);
double ltra_RlcH2(const LtraModel* m, double x);
double ltra_RlcJ3(const LtraModel* m, double x);
// RC responses, each the twice-integral of h1', h2 and h3'.
double ltra_RcF1(const LtraModel* m, double x);
double ltra_RcF2(const LtraModel* m, double x);
double ltra_RcF3(const LtraModel* m, double x);

// The largest step over which h2 stays straight enough (RLC).
double ltra_LargestSafeStep(const LtraModel* m);
// First weights, weight lists and delay index of a model at time t over the
// time list (RLC and RC).
void ltra_ComputeWeights(LtraModel* m, const LtraTimeList* list, double t);
// The delayed port values at t - td (RLC and LC, t > td).
struct LtraDelayed {
    double v1, i1, v2, i2;
};
LtraDelayed ltra_DelayedValues(const LtraModel* m, const LtraInstance* inst, const LtraTimeList* list, double t);
// The truncation-error estimate of one instance at time x; `present` holds
// the port values v1, i1, v2, i2 of the point being solved.
double ltra_TruncError(const LtraModel* m, const LtraInstance* inst, const LtraTimeList* list, double x,
                       const double present[4]);

// Grows `count` arrays of doubles that share `*capacity` to hold index
// `need`, by kLtraGrowth entries at a time, the new entries cleared. E_NOMEM
// (the arrays and capacity unchanged, none lost) when the memory is not had.
using LtraReallocFn = void* (*)(void*, size_t);
int ltra_GrowArrays(double** arrays, int count, int32_t* capacity, int32_t need, LtraReallocFn reallocFn);
