/*
 * Finds roots by keeping evaluated trial points in a sorted linked list and steering with three of
 * them, left_, centre_ and right_. Each round of run asks strategy what the signs and sizes of
 * these three suggest, slides the set along the list with move or creates a point with newTrial,
 * and has runTrial evaluate and insert it. The outcome goes to acceptRoot, updateSet or resetSet,
 * which prepare the set for the next round. Decisions rest on deflated values, so acceptRoot must
 * divide a new root out of the stored trials before the set is rebuilt.
 */
#include "analysis/PoleZeroRoots.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdio>

#include "Ckt/ErrorCodes.h"

namespace {

using Complex = std::complex<double>;

// Strategy codes: below 7 a move of the trial set, from 7 on a new trial.
enum Strategy : int {
    ShiftLeft = 2,
    ShiftRight = 3,
    SkipLeft = 4,
    SkipRight = 5,
    Initialise = 6,
    Guess = 7,
    SplitLeft = 8,
    SplitRight = 9,
    Muller = 10,
    ParabolaMinimum = 11,
    ParabolaBracket = 12,
    ComplexStart = 13,
    ComplexGuess = 14,
};

// Trapped states: free, a sign change between left and centre or between
// centre and right, or a bracketed minimum of the magnitude.
enum Trapped : int { Free = 0, LeftBracket = 1, RightBracket = 2, MinimumBracket = 3 };

constexpr int kMaxTrialsWithoutRoot = 200;
// Counted over the whole search: finding a root does not reset this count, unlike the trials
// without a root.
constexpr int kMaxAberrations = 3;
// While the search is trapped, a listed point may push coinciding trials away this often; the next
// coincidence is taken as convergence.
constexpr int kMaxShifts = 3;

int signOf(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

PzScaled scaled(double v) { return ana_PzNormalise({v, 0}); }
PzScaled negated(PzScaled v) { return {-v.m, v.e}; }
PzScaled times(PzScaled a, PzScaled b) { return ana_PzNormalise({a.m * b.m, a.e + b.e}); }
// A quotient by zero is taken as zero: the callers test their divisors.
PzScaled divided(PzScaled a, PzScaled b) {
    if (b.m == 0.0) return {};
    return ana_PzNormalise({a.m / b.m, a.e - b.e});
}
PzScaled squareRoot(PzScaled v) {
    if (v.m <= 0.0) return {};
    // The exponent must be even to be halved exactly: 0.5 * 2^3 is rewritten as 1 * 2^2, whose
    // root is 1 * 2^1 = 2.
    if (v.e % 2 != 0) {
        v.m *= 2;
        v.e -= 1;
    }
    return ana_PzNormalise({std::sqrt(v.m), v.e / 2});
}
// Leaves the scaled form, so a very large exponent gives infinity and a very small one gives zero.
double valueOf(PzScaled v) { return std::ldexp(v.m, v.e); }

// A complex value as mantissa and exponent, normalised on its larger part.
struct ScaledComplex {
    Complex m{1.0, 0.0};
    int e = 0;
};

ScaledComplex normalised(Complex m, int e) {
    const double big = std::max(std::fabs(m.real()), std::fabs(m.imag()));
    if (big == 0.0 || !std::isfinite(big)) return {Complex(), 0};
    int k = 0;
    std::frexp(big, &k);
    // Both parts share one exponent: 3 + 4i has the larger part 4 = 0.5 * 2^3 and becomes 0.375 +
    // 0.5i with 3 added to the exponent.
    return {Complex(std::ldexp(m.real(), -k), std::ldexp(m.imag(), -k)), e + k};
}

ScaledComplex times(ScaledComplex a, Complex factor) { return normalised(a.m * factor, a.e); }
ScaledComplex divided(ScaledComplex a, ScaledComplex b) {
    if (b.m == Complex()) return {Complex(), 0};
    return normalised(a.m / b.m, a.e - b.e);
}

// Roots and marked minima are passed over when the set is refilled from the list; null counts as
// unusable too.
bool isUsable(const PzTrial* t) { return t && !(t->flags & (PzFlagRoot | PzFlagMinimum)); }

PzTrial* previousUsable(PzTrial* t) {
    for (t = t ? t->prev : nullptr; t && !isUsable(t); t = t->prev) {
    }
    return t;
}
PzTrial* nextUsable(PzTrial* t) {
    for (t = t ? t->next : nullptr; t && !isUsable(t); t = t->next) {
    }
    return t;
}

bool liesBefore(const PzTrial* p, double re, double im) { return p->sRe < re || (p->sRe == re && p->sIm < im); }

// The factor (s - r), or (s - r)(s - conj r) for a complex root r.
Complex rootFactor(Complex s, const PzTrial* root) {
    // Taking the conjugate along keeps the factor real for real s, so signs on the real axis stay
    // meaningful: s = 0 and r = 3 + 4i give 25.
    const Complex r(root->sRe, root->sIm);
    return root->sIm != 0.0 ? (s - r) * (s - std::conj(r)) : s - r;
}

struct Tolerance {
    double relative, absolute;
};
Tolerance toleranceOf(const PzTrial* p) {
    // A root claims a wider neighbourhood than an ordinary trial, because it is itself known only
    // approximately.
    return (p->flags & PzFlagRoot) ? Tolerance{1e-6, 1e-5} : Tolerance{1e-12, 1e-20};
}
bool coincides(double re, double im, const PzTrial* p, Tolerance t) {
    // Equivalent to |p - re| < relative * |p| + absolute, with the imaginary parts exactly equal.
    // A root at 0 therefore covers 1e-5 to either side, and one at 100 covers 1.1e-4.
    return p->sIm == im && std::fabs(p->sRe - re) / (std::fabs(p->sRe) + t.absolute / t.relative) < t.relative;
}

// Owns the trials in list_ until run hands the roots over; the destructor frees whatever is left
// after an early return. The hooks are held by reference and must outlive the object.
class Search {
public:
    Search(int size, const PzSearchHooks& hooks) : maxRoots_(size), hooks_(hooks) { resetSet(); }
    ~Search() { ana_PzFreeTrials(list_); }

    int run(PzTrial** list, int* count);

private:
    int strategy();
    bool move(int code);
    PzTrial* newTrial(int code);
    int runTrial(PzTrial* trial, PzTrial** result);
    bool alterTrial(PzTrial* trial, const PzTrial* hit, Tolerance tolerance);
    void acceptRoot(PzTrial* root);
    void updateSet(PzTrial* trial);
    void resetSet();
    double mullerStep(double* im);
    double parabolaStep();
    void insertAfter(PzTrial* trial, PzTrial* before);
    void unlink(PzTrial* trial);
    void warn(const char* format, int a, int b = 0);

    PzTrial* list_ = nullptr;
    // The first trial inserted, which is the guess at s = 0. resetSet starts from it, and unlink
    // passes the role to a neighbour when it goes.
    PzTrial* zeroTrial_ = nullptr;
    int roots_ = 0;
    int maxRoots_ = 0;
    int sinceRoot_ = 0;
    int aberrations_ = 0;
    int nextSequence_ = 1;
    // Counts repeats of the same lastMove_ while trapped, so a value of 3 means at least four
    // equal moves in a row.
    int consecutiveMoves_ = 0;
    // A code of updateSet, not a Strategy: 6 and 8 are a trial beyond the left or right end, 4 and
    // 7 a trial that became left_ or right_, 5 and 9 a trial that became centre_ from the left or
    // right side.
    int lastMove_ = 0;
    int trapped_ = Free;
    // highest_ below lowest_ marks that no guess has been made yet; afterwards the two span the
    // guessed real parts.
    double highest_ = -1.0;
    double lowest_ = 1.0;
    int direction_ = 0;
    PzScaled k_;  // the imaginary part the complex start uses
    // These three point into list_ without owning anything; unlink clears them when their trial
    // leaves the list.
    PzTrial* left_ = nullptr;
    PzTrial* centre_ = nullptr;
    PzTrial* right_ = nullptr;
    const PzSearchHooks& hooks_;
};

void Search::warn(const char* format, int a, int b) {
    if (!hooks_.warn) return;
    char text[160];
    // Text beyond the buffer is cut off. A format with a single number leaves b unused, which
    // snprintf permits.
    std::snprintf(text, sizeof text, format, a, b);
    hooks_.warn(text);
}

void Search::insertAfter(PzTrial* trial, PzTrial* before) {
    trial->prev = before;
    trial->next = before ? before->next : list_;
    if (trial->next) trial->next->prev = trial;
    if (before)
        before->next = trial;
    else
        list_ = trial;
}

void Search::unlink(PzTrial* trial) {
    if (trial->prev)
        trial->prev->next = trial->next;
    else
        list_ = trial->next;
    if (trial->next) trial->next->prev = trial->prev;
    // Must run before the links are cleared below, since the replacement is found through them.
    if (trial == zeroTrial_) zeroTrial_ = trial->next ? trial->next : trial->prev;
    if (trial == left_) left_ = nullptr;
    if (trial == centre_) centre_ = nullptr;
    if (trial == right_) right_ = nullptr;
    trial->next = trial->prev = nullptr;
}

void Search::resetSet() {
    trapped_ = Free;
    consecutiveMoves_ = 0;
    // Looks only at the first trial and to its right. If nothing usable is there the set stays
    // empty, and the next guess extends the range downwards.
    centre_ = isUsable(zeroTrial_) ? zeroTrial_ : nextUsable(zeroTrial_);
    if (centre_) {
        left_ = previousUsable(centre_);
        right_ = nextUsable(centre_);
        direction_ = 1;
    } else {
        left_ = right_ = nullptr;
        direction_ = 0;
    }
}

// The checks go from special to general: a marked minimum, a missing left point, a complex search
// under way, an incomplete set, then signs and slopes on the real axis. The previous trapped state
// is read first because it changes how equal signs are judged.
int Search::strategy() {
    const int previous = trapped_;
    if (centre_ && (centre_->flags & PzFlagMinimum)) {
        trapped_ = Free;
        return ComplexStart;
    }
    if (!left_) {
        trapped_ = Free;
        return Initialise;
    }
    // updateSet puts each complex trial into left_, so a complex left_ means the complex search is
    // running. It needs three points before Muller can fit a quadratic.
    if (left_->sIm != 0.0) {
        trapped_ = Free;
        return centre_ && right_ ? Muller : ComplexGuess;
    }
    if (!centre_ || !right_) {
        trapped_ = Free;
        return Initialise;
    }
    const int sl = signOf(left_->defRe), sc = signOf(centre_->defRe), sr = signOf(right_->defRe);
    int code = 0, trapped = Free;
    // A sign change encloses a real root. When both halves show one, the left half is taken.
    if (sl != sc) {
        code = ParabolaBracket;
        trapped = LeftBracket;
    } else if (sc != sr) {
        code = ParabolaBracket;
        trapped = RightBracket;
    } else {
        const PzScaled l{left_->defRe, left_->defExp}, c{centre_->defRe, centre_->defExp},
            r{right_->defRe, right_->defExp};
        const PzScaled a = ana_PzAddScaled(c, negated(l)), b = ana_PzAddScaled(r, negated(c));
        const int sa = signOf(a.m), sb = signOf(b.m);
        // Names the side whose outer point is closer to the centre, with ties going left: points
        // 0, 1 and 10 give SkipLeft, as 1 is less than 9.
        const int nearer = centre_->sRe - left_->sRe <= right_->sRe - centre_->sRe ? SkipLeft : SkipRight;
        if (previous == Free) {
            // Values that hardly change across the set: move on towards the wider gap.
            const bool flat = a.e + 10 < left_->defExp && a.e + 10 < centre_->defExp && b.e + 10 < centre_->defExp &&
                              b.e + 10 < right_->defExp;
            if (flat) {
                code = nearer;
            } else if (sa != -sb) {
                // The values run one way, so the set moves to where the magnitude falls: 1, 2, 3
                // gives ShiftLeft and 3, 2, 1 gives ShiftRight. A zero difference skips the point
                // on that side instead.
                code = sa == 0 ? SkipLeft : sb == 0 ? SkipRight : sa == sc ? ShiftLeft : ShiftRight;
            } else if (sa == -sc) {
                // Values such as 3, 1, 2 dip towards zero at the centre. A hump such as 1, 3, 2
                // goes to the branch below, which only widens the set.
                code = ParabolaMinimum;
                trapped = MinimumBracket;
            } else {
                code = nearer;
            }
        } else if (sa != sb) {
            code = ParabolaMinimum;
            trapped = MinimumBracket;
        } else {
            // Compares the two differences by exponent first and mantissa second, which works
            // because both are normalised. The side with the larger change is split, and a tie
            // goes right.
            const bool rightWider = b.e >= a.e && (b.e != a.e || std::fabs(a.m) <= std::fabs(b.m));
            code = rightWider ? SplitRight : SplitLeft;
            trapped = MinimumBracket;
        }
    }
    // A search stuck moving one way splits towards where it came from.
    if (consecutiveMoves_ >= 3 && trapped == previous) {
        // Moves 5 and 7 pull right_ inwards while left_ stands still, so the next trial goes into
        // the left gap. Moves 9 and 4 are the mirror image.
        if (lastMove_ == 5 || lastMove_ == 7)
            code = SplitLeft;
        else if (lastMove_ == 9 || lastMove_ == 4)
            code = SplitRight;
        consecutiveMoves_ = 0;
    }
    trapped_ = trapped;
    return code;
}

// Returns whether the set is still full. False means the list ran out on one side, and run then
// makes a guess in the direction_ recorded here.
bool Search::move(int code) {
    switch (code) {
    case ShiftLeft: {
        PzTrial* before = previousUsable(left_);
        right_ = centre_;
        centre_ = left_;
        left_ = before;
        direction_ = -1;
        break;
    }
    case ShiftRight: {
        PzTrial* after = nextUsable(right_);
        left_ = centre_;
        centre_ = right_;
        right_ = after;
        direction_ = 1;
        break;
    }
    // Skipping replaces only the outer point, so the set widens around the same centre instead of
    // sliding.
    case SkipLeft:
        left_ = previousUsable(left_);
        direction_ = -1;
        break;
    case SkipRight:
        right_ = nextUsable(right_);
        direction_ = 1;
        break;
    case Initialise:
        if (!centre_) {
            centre_ = isUsable(zeroTrial_) ? zeroTrial_ : nextUsable(zeroTrial_);
            direction_ = 0;
        }
        // The right side is filled before the left, so when both are missing direction_ ends at -1
        // and the next guess goes left.
        if (centre_ && !right_) {
            right_ = nextUsable(centre_);
            direction_ = 1;
        }
        if (centre_ && !left_) {
            left_ = previousUsable(centre_);
            direction_ = -1;
        }
        break;
    default: break;
    }
    return left_ && centre_ && right_;
}

double Search::mullerStep(double* im) {
    const PzTrial* p[3] = {left_, centre_, right_};
    long long sum = 0;
    int nonZero = 0, largest = INT_MIN;
    for (const PzTrial* t : p) {
        if (t->defRe == 0.0 && t->defIm == 0.0) continue;
        sum += t->defExp;
        ++nonZero;
        largest = std::max(largest, t->defExp);
    }
    // One exponent for all three values: their mean, but at most 50 below the largest, so that
    // scaling up cannot overflow. Exponents 100, 0 and -100 give 50, and the last value, shifted
    // by -150, is dropped to zero.
    const int common = nonZero ? std::max(static_cast<int>(sum / nonZero), largest - 50) : 0;
    Complex f[3], x[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = Complex(p[i]->sRe, p[i]->sIm);
        const int shift = p[i]->defExp - common;
        f[i] = shift < -90 ? Complex() : Complex(std::ldexp(p[i]->defRe, shift), std::ldexp(p[i]->defIm, shift));
    }
    // The quadratic a t^2 + b t + c through the three points, t = s - left.
    const Complex h1 = x[1] - x[0], h2 = x[2] - x[0];
    // For the quadratic each quotient equals a * h + b, so the difference of the two isolates a; c
    // is the value at left_, where t = 0.
    const Complex d1 = (f[1] - f[0]) / h1, d2 = (f[2] - f[0]) / h2;
    Complex a = (d2 - d1) / (h2 - h1);
    Complex b = d1 - a * h1;
    Complex c = f[0];
    const double big = std::max({std::abs(a), std::abs(b), std::abs(c)});
    // Scaling all coefficients by the same power of two leaves the roots unchanged and keeps the
    // products below from overflowing.
    if (big > 1.0 && std::isfinite(big)) {
        int k = 0;
        std::frexp(big, &k);
        a = Complex(std::ldexp(a.real(), -k), std::ldexp(a.imag(), -k));
        b = Complex(std::ldexp(b.real(), -k), std::ldexp(b.imag(), -k));
        c = Complex(std::ldexp(c.real(), -k), std::ldexp(c.imag(), -k));
    }
    const Complex root = std::sqrt(b * b - 4.0 * a * c);
    // The larger denominator avoids cancellation and yields the root nearer to left_. If it is
    // zero or the result is not finite, left_'s own point is returned, which runTrial meets as a
    // coincidence.
    const Complex denominator = std::abs(b + root) >= std::abs(b - root) ? b + root : b - root;
    Complex next = denominator != Complex() ? x[0] - 2.0 * c / denominator : x[0];
    if (!std::isfinite(next.real()) || !std::isfinite(next.imag())) next = x[0];
    *im = next.imag();
    return next.real();
}

// Solves u^2 + 2bu + c = 0 for u = x - x1, where a is the second derivative. Points 0, 1, 3 with
// values -4, -3, 5 give d1 = 1, d2 = 4, a = 2, b = 1, c = -3 and d = 4; then q = 3, first = 2 and
// second = -2, and 2 is returned.
double Search::parabolaStep() {
    const double x0 = left_->sRe, x1 = centre_->sRe, x2 = right_->sRe;
    const PzScaled y0{left_->defRe, left_->defExp}, y1{centre_->defRe, centre_->defExp},
        y2{right_->defRe, right_->defExp};
    const PzScaled d1 = divided(ana_PzAddScaled(y1, negated(y0)), scaled(x1 - x0));
    const PzScaled d2 = divided(ana_PzAddScaled(y2, negated(y1)), scaled(x2 - x1));
    const PzScaled a = divided(ana_PzAddScaled(d2, negated(d1)), scaled((x2 - x0) / 2));
    const bool curved = a.m != 0.0 && ((d1.m != 0.0 && d1.e - 40 <= a.e) || (d2.m != 0.0 && d2.e - 40 <= a.e));
    // With curvature zero or negligible beside the slopes, a straight line through the centre is
    // used. Three equal values have no slope either, so the centre itself comes back.
    if (!curved) {
        if (d1.m == 0.0 && d2.m == 0.0) return x1;
        return x1 - valueOf(divided(y1, d1.m != 0.0 ? d1 : d2));
    }
    const PzScaled b = ana_PzAddScaled(divided(d1, a), scaled(x1 - (x0 + x1) / 2));
    const PzScaled c = divided(times(scaled(2.0), y1), a);
    const PzScaled d = ana_PzAddScaled(times(b, b), negated(c));
    PzScaled r;
    // Here r stays zero, so q equals b and second becomes the vertex of the parabola. The first k_
    // recorded is kept until a complex start consumes it.
    if (d.m < 0.0) {
        // No real root near: the distance to the complex pair starts the complex search.
        if (k_.m == 0.0) k_ = squareRoot(negated(d));
    } else {
        r = squareRoot(d);
    }
    // Adding r with the sign of b avoids cancellation; the other root then follows from c / q.
    const PzScaled q = b.m * r.m >= 0.0 ? ana_PzAddScaled(b, r) : ana_PzAddScaled(b, negated(r));
    const double first = q.m == 0.0 ? x1 : x1 - valueOf(divided(c, q));
    const double second = x1 - valueOf(q);
    auto inside = [&](double x) { return x >= x0 && x <= x2; };
    if (inside(first)) return inside(second) && b.m <= 0.0 ? second : first;
    if (inside(second)) return second;
    switch (trapped_) {
    case LeftBracket: return (x0 + x1) / 2;
    case RightBracket: return (x1 + x2) / 2;
    case MinimumBracket: {
        // Neither root lies in the set, so the step goes only halfway towards the nearer one. The
        // result can still be outside, which newTrial checks.
        const double nearer = std::fabs(first - x1) <= std::fabs(second - x1) ? first : second;
        return (x1 + nearer) / 2;
    }
    default: return first;
    }
}

PzTrial* Search::newTrial(int code) {
    // Every new trial but a guess works on the set its strategy judged full.
    const bool full = left_ && centre_ && right_;
    if (code != Guess && code != ComplexStart && code != ComplexGuess && !full) code = Guess;
    if ((code == ComplexStart && !centre_) || (code == ComplexGuess && !left_)) code = Guess;
    auto* t = new PzTrial;
    t->sequence = nextSequence_++;
    switch (code) {
    case Guess: {
        // Guesses widen the range tenfold: the first is 0, then typically -1 and 1, later -10 or
        // 10 depending on direction_.
        double re = 0.0;
        if (highest_ < lowest_) {
            direction_ = 0;
        } else if (direction_ > 0) {
            re = highest_ > 0 ? highest_ * 10 : 1.0;
        } else {
            re = lowest_ < 0 ? lowest_ * 10 : -1.0;
        }
        if (highest_ >= lowest_) direction_ = signOf(re);
        highest_ = highest_ < lowest_ ? re : std::max(highest_, re);
        lowest_ = std::min(lowest_, re);
        t->sRe = re;
        t->sIm = centre_ ? centre_->sIm : 0.0;
        break;
    }
    // A third of the way from the centre outwards: centre 3 and left 0 give 2.
    case SplitLeft: t->sRe = (2 * centre_->sRe + left_->sRe) / 3; break;
    case SplitRight: t->sRe = (2 * centre_->sRe + right_->sRe) / 3; break;
    case Muller: t->sRe = mullerStep(&t->sIm); break;
    case ParabolaMinimum:
    case ParabolaBracket: {
        double x = parabolaStep();
        // The step must stay in the trapped interval. The tests are negated so that a NaN fails
        // them too and is replaced by a midpoint. For a minimum the centre itself is also refused,
        // as it would add no information.
        const double l = left_->sRe, c = centre_->sRe, r = right_->sRe;
        if (trapped_ == LeftBracket && !(x >= l && x <= c)) {
            x = (l + c) / 2;
        } else if (trapped_ == RightBracket && !(x >= c && x <= r)) {
            x = (c + r) / 2;
        } else if (trapped_ == MinimumBracket && !(x > l && x < r && x != c)) {
            x = (l + r) / 2;
            if (x == c) x = lastMove_ == 5 || lastMove_ == 7 ? (c + l) / 2 : (c + r) / 2;
        }
        t->sRe = x;
        break;
    }
    case ComplexStart:
        t->sRe = centre_->sRe;
        // Uses the height estimated by parabolaStep unless it is missing or below about 0.001.
        // Clearing k_ lets the next minimum record its own estimate.
        t->sIm = k_.m != 0.0 && k_.e > -10 ? valueOf(k_) : 10000.0;
        k_ = {};
        break;
    case ComplexGuess:
        t->sRe = left_->sRe;
        // After a complex start right_ holds the old minimum, which gives 1e12; on the next call
        // right_ is empty, which gives 1e8. The three complex points then suffice for Muller.
        t->sIm = right_ ? 1e12 : 1e8;
        break;
    default: delete t; return nullptr;
    }
    return t;
}

// Moves a coinciding trial halfway towards a list neighbour of the centre, or of the hit when
// there is no centre. Returns false, leaving the trial as it was, when the gap is too narrow for a
// distinct point.
bool Search::alterTrial(PzTrial* trial, const PzTrial* hit, Tolerance tolerance) {
    const PzTrial* centre = centre_ ? centre_ : hit;
    const double d = centre->sRe;
    const double widen = (centre->flags & PzFlagRoot) ? 1e-5 + 1e-6 * std::fabs(d) : 0.0;
    const double dl = d - widen, dr = d + widen;
    double leftCandidate = 0.0, rightCandidate = 0.0;
    if (trapped_ != RightBracket) {
        const PzTrial* before = centre->prev;
        // Without a neighbour one is imagined 10 * (|d| + 1) away: from d = 0 the left candidate
        // is -5.
        leftCandidate = before ? (dl + before->sRe) / 2 : (dl + (dl - (std::fabs(dl) + 1) * 10)) / 2;
        if (before && coincides(leftCandidate, trial->sIm, before, tolerance)) return false;
    }
    if (trapped_ != LeftBracket) {
        const PzTrial* after = centre->next;
        rightCandidate = after ? (dr + after->sRe) / 2 : (dr + (dr + (std::fabs(dr) + 1) * 10)) / 2;
        if (after && coincides(rightCandidate, trial->sIm, after, tolerance)) return false;
    }
    // A sign change restricts the side. Otherwise the candidate farther from the centre wins, so
    // the wider gap is explored.
    if (trapped_ == RightBracket)
        trial->sRe = rightCandidate;
    else if (trapped_ == LeftBracket)
        trial->sRe = leftCandidate;
    else
        trial->sRe = std::fabs(rightCandidate - d) < std::fabs(leftCandidate - d) ? leftCandidate : rightCandidate;
    return true;
}

// Takes over the trial: it is either inserted in the list or deleted. The result may therefore be
// an earlier point that the trial coincided with, and the caller must not use the trial
// afterwards.
int Search::runTrial(PzTrial* trial, PzTrial** result) {
    trial->sIm = std::fabs(trial->sIm);
    bool moved = false;
    for (;;) {
        ScaledComplex deflation;
        PzTrial* before = nullptr;
        PzTrial* hit = nullptr;
        const Complex s(trial->sRe, trial->sIm);
        // One pass finds a coincidence, multiplies up the factors of the known roots and locates
        // the insertion point. It is repeated after a move because all three depend on s.
        for (PzTrial* p = list_; p; p = p->next) {
            if (!hit && coincides(trial->sRe, trial->sIm, p, toleranceOf(p)))
                hit = p;
            else if (trapped_ == Free)
                p->shifts = 0;
            if (p->flags & PzFlagRoot)
                for (int k = 0; k < p->multiplicity; ++k) deflation = times(deflation, rootFactor(s, p));
            if (liesBefore(p, trial->sRe, trial->sIm)) before = p;
        }
        if (hit) {
            // A trial is moved at most once; a second coincidence is judged as it stands.
            if (!moved && hit->shifts < kMaxShifts && alterTrial(trial, hit, toleranceOf(hit))) {
                ++hit->shifts;
                moved = true;
                continue;
            }
            hit->shifts = 0;
            if (hit->flags & PzFlagRoot) {
                // The same root met again raises its multiplicity, and acceptRoot then divides its
                // factor out once more.
                hit->flags |= PzFlagRepeated;
                ++hit->multiplicity;
                delete trial;
                *result = hit;
                return 0;
            }
            // The search closed in on a dip whose parabola had no real root, so the point is
            // marked as a minimum and run turns to the complex plane.
            if (trapped_ == MinimumBracket && k_.m != 0.0 && k_.e > -10) {
                hit->flags |= PzFlagMinimum;
                delete trial;
                *result = hit;
                return 0;
            }
            // The search has closed in on this point: it is a root.
            trial->flags |= PzFlagRoot;
        } else {
            long double re = 0, im = 0;
            int exponent = 0;
            const int code = hooks_.evaluate(trial->sRe, trial->sIm, &re, &im, &exponent);
            if (code != 0 && code != E_SINGULAR) {
                // The trial is not in the list yet, so the destructor would not free it.
                delete trial;
                return code;
            }
            if (!std::isfinite(static_cast<double>(re)) || !std::isfinite(static_cast<double>(im))) {
                // No value to judge by: never a root, and a search that
                // meets such points again and again gives up.
                trial->flags |= PzFlagAberration;
            } else if (code == E_SINGULAR || (re == 0 && im == 0)) {
                trial->flags |= PzFlagRoot;
            } else {
                const ScaledComplex raw =
                    normalised(Complex(static_cast<double>(re), static_cast<double>(im)), exponent);
                // Example: a raw value of 6 at s = 1 with a known root at 3 has the factor -2, so
                // the deflated value is -3.
                const ScaledComplex deflated = divided(raw, deflation);
                trial->rawRe = raw.m.real();
                trial->rawIm = raw.m.imag();
                trial->rawExp = raw.e;
                trial->defRe = deflated.m.real();
                trial->defIm = deflated.m.imag();
                trial->defExp = deflated.e;
            }
        }
        insertAfter(trial, before);
        if (!zeroTrial_) zeroTrial_ = trial;
        *result = trial;
        return 0;
    }
}

void Search::acceptRoot(PzTrial* root) {
    roots_ += root->sIm != 0.0 ? 2 : 1;
    // Multiplicity 0 means a new root. For a repeated one runTrial has already raised it, so only
    // the count and the deflation are left to do.
    if (root->multiplicity == 0) {
        root->flags |= PzFlagRoot;
        root->multiplicity = 1;
    }
    for (PzTrial* t = list_; t;) {
        PzTrial* next = t->next;
        if (t == root || (t->flags & PzFlagRoot)) {
            t = next;
            continue;
        }
        const Complex s(t->sRe, t->sIm);
        const Complex factor = rootFactor(s, root);
        // Old trials must be divided by the new factor as well, or they could not be compared with
        // later ones.
        const ScaledComplex deflated = divided({Complex(t->defRe, t->defIm), t->defExp}, normalised(factor, 0));
        t->defRe = deflated.m.real();
        t->defIm = deflated.m.imag();
        t->defExp = deflated.e;
        // For a complex root this is the squared distance. Against the limit below, a real root at
        // 0 clears trials closer than 1, and one at 1000 those closer than 6.
        const double distance =
            root->sIm != 0.0 ? std::norm(s - Complex(root->sRe, root->sIm)) : std::fabs(t->sRe - root->sRe);
        // Trials close to the root, and the complex trials that found it,
        // would only lead the search back to it.
        if (t->sIm != 0.0 || distance / (std::fabs(root->sRe) + 200) < 0.005) {
            unlink(t);
            delete t;
        } else {
            // The dip was judged on the previous deflated values, so the point becomes usable
            // again.
            t->flags &= ~PzFlagMinimum;
        }
        t = next;
    }
}

// Fits a new trial into the set: empty places are filled first, a point beyond an end slides the
// set, and a point inside narrows it.
void Search::updateSet(PzTrial* trial) {
    int code = 0;
    const bool smaller =
        centre_ && (trial->defExp < centre_->defExp ||
                    (trial->defExp == centre_->defExp && std::fabs(centre_->defRe) > std::fabs(trial->defRe)));
    if (trial->sIm != 0.0) {
        // Complex trials pass through the set from left to right, so it holds the newest three.
        right_ = centre_;
        centre_ = left_;
        left_ = trial;
    } else if (!centre_) {
        centre_ = trial;
    } else if (!right_ && !liesBefore(trial, centre_->sRe, centre_->sIm) &&
               (trial->sRe != centre_->sRe || trial->sIm != centre_->sIm)) {
        right_ = trial;
    } else if (!left_) {
        left_ = trial;
    } else if (trial->flags & PzFlagMinimum) {
        centre_ = trial;
    } else if (trial->sRe < left_->sRe) {
        right_ = centre_;
        centre_ = left_;
        left_ = trial;
        code = 6;
    } else if (right_ && trial->sRe >= right_->sRe) {
        left_ = centre_;
        centre_ = right_;
        right_ = trial;
        code = 8;
    } else if (trial->sRe >= centre_->sRe) {
        // While trapped, the smaller magnitude keeps the centre. With magnitudes 4, 1, 3 at 0, 1,
        // 2, a trial at 1.5 of magnitude 2 becomes right_, while one of 0.5 becomes centre_ and 1
        // becomes left_.
        if (trapped_ != Free && !smaller) {
            right_ = trial;
            code = 7;
        } else {
            left_ = centre_;
            centre_ = trial;
            code = 9;
        }
    } else if (trapped_ != Free && !smaller) {
        left_ = trial;
        code = 4;
    } else {
        right_ = centre_;
        centre_ = trial;
        code = 5;
    }
    if (trapped_ != Free && code == lastMove_)
        ++consecutiveMoves_;
    else
        consecutiveMoves_ = 0;
    lastMove_ = code;
}

int Search::run(PzTrial** list, int* count) {
    int result = 0;
    for (;;) {
        int s = strategy();
        // Moves cost no evaluation, so they repeat until strategy wants a new point or the list
        // runs out.
        while (s < Guess && trapped_ == Free) {
            if (!move(s)) {
                s = Guess;
                break;
            }
            s = strategy();
        }
        if (s < Guess) s = Guess;
        ++sinceRoot_;
        PzTrial* trial = newTrial(s);
        if (!trial) return E_NOMEM;
        PzTrial* found = nullptr;
        if (int code = runTrial(trial, &found)) return code;
        if (found->flags & PzFlagRoot) {
            // acceptRoot deletes trials the set may point to, so the set is rebuilt from the
            // survivors only afterwards.
            acceptRoot(found);
            sinceRoot_ = 0;
            resetSet();
        } else if (found->flags & PzFlagAberration) {
            // resetSet may choose this very point, so unlink has to follow it and clear the
            // pointer before the deletion.
            resetSet();
            ++aberrations_;
            unlink(found);
            delete found;
        } else if (found->flags & PzFlagMinimum) {
            // A lone marked centre makes strategy answer ComplexStart in the next round.
            left_ = right_ = nullptr;
            centre_ = found;
        } else {
            updateSet(found);
        }
        if (hooks_.poll) {
            if (int code = hooks_.poll()) {
                warn("Pole-Zero analysis interrupted; %d trials, %d roots\n", nextSequence_, roots_);
                result = code;
                break;
            }
        }
        const double spread = highest_ - lowest_;
        // Tested after each trial, so a complex pair can carry roots_ one past the limit.
        if (spread >= 1e40 || roots_ >= maxRoots_ || sinceRoot_ >= kMaxTrialsWithoutRoot ||
            aberrations_ >= kMaxAberrations || spread >= 1e35)
            break;
        if (!left_ || !right_ || trapped_ != Free) continue;
        if (right_->sRe - left_->sRe >= 1e22) break;
    }
    // nextSequence_ - 1 is the number of trials made: three trials giving three root values end
    // here, and the destructor frees the list.
    if (result == 0 && roots_ >= nextSequence_ - 1) return E_SHORT;
    for (PzTrial* t = list_; t;) {
        PzTrial* next = t->next;
        if (!(t->flags & PzFlagRoot)) {
            unlink(t);
            delete t;
        }
        t = next;
    }
    *list = list_;
    *count = roots_;
    // The caller owns the list from here on; without this the destructor would free it.
    list_ = nullptr;
    // Giving up only produces a warning: the roots found so far are still returned.
    if (aberrations_ > kMaxAberrations - 1)
        warn("Pole-zero converging to numerical aberrations; giving up after %d trials", nextSequence_);
    if (sinceRoot_ >= kMaxTrialsWithoutRoot)
        warn("Pole-zero iteration limit reached; giving up after %d trials", nextSequence_);
    return result;
}

}  // namespace

PzScaled ana_PzNormalise(PzScaled v) {
    // Non-finite input becomes zero, so a caller that must tell the two apart has to test
    // beforehand.
    if (v.m == 0.0 || !std::isfinite(v.m)) return {};
    int k = 0;
    const double m = std::frexp(v.m, &k);
    return {m, v.e + k};
}

PzScaled ana_PzAddScaled(PzScaled a, PzScaled b) {
    if (a.m == 0.0) return ana_PzNormalise(b);
    if (b.m == 0.0) return ana_PzNormalise(a);
    // With the larger exponent in a, b is only ever shifted down: 0.5 * 2^3 plus 0.5 * 2^1 is (0.5
    // + 0.125) * 2^3 = 5.
    if (a.e < b.e) std::swap(a, b);
    const int difference = a.e - b.e;
    if (difference > 50) return ana_PzNormalise(a);
    return ana_PzNormalise({a.m + std::ldexp(b.m, -difference), a.e});
}

int ana_PzFindRoots(int size, const PzSearchHooks& hooks, PzTrial** list, int* count) {
    *list = nullptr;
    *count = 0;
    // Only evaluate is required; the search tests poll and warn before calling them.
    if (!hooks.evaluate) return E_BADPARM;
    Search search(size, hooks);
    return search.run(list, count);
}

void ana_PzFreeTrials(PzTrial* list) {
    while (list) {
        PzTrial* next = list->next;
        delete list;
        list = next;
    }
}
