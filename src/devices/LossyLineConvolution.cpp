// The lossy line's transient convolution: its impulse responses, the
// weights that turn the port histories into the branch right-hand sides,
// the delayed values, and the truncation-error estimate.
//
// Design note. The history is sampled on the common time list t0..tn; the
// port quantities are taken as piecewise linear between the samples. A
// response h is used through its exact twice-integral H, so the convolution
// of a piecewise-linear history is exact: its weights are the second divided
// differences of H over the grid u_k = t - t_k. Where only h itself is known
// in closed form (the RLC h2, and h3' through its once-integral J3), it is
// taken as linear between the grid points and integrated exactly. Weights
// are rebuilt at every time point (the grid moves with t); the RLC lists end
// at their first zero weight, which keeps a long run's cost down once the
// responses have decayed.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "Ckt/ErrorCodes.h"
#include "devices/LossyLine.h"

// --- special functions ----------------------------------------------------------

namespace {

// The two halves of each approximation: the polynomial in (x/3.75)^2 below
// 3.75, and the one in 3.75/|x| above, where I(x) = e^|x| / sqrt|x| p.
double i0Small(double x) {
    // Below 3.75, y stays under 1, and only even powers of x enter, so the sign of x needs no
    // handling here.
    const double y = (x / 3.75) * (x / 3.75);
    return 1.0 +
           y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
}

double i0Large(double ax) {
    // Here y runs from 1 at ax = 3.75 down towards 0, so the polynomial tends to its constant
    // term. The factor e^ax / sqrt(ax) is left to the caller, which merges it with the shift.
    const double y = 3.75 / ax;
    return 0.39894228 +
           y * (0.01328592 +
                y * (0.00225319 +
                     y * (-0.00157565 +
                          y * (0.00916281 +
                               y * (-0.02057706 + y * (0.02635537 + y * (-0.01647633 + y * 0.00392377)))))));
}

// I1(x) / x below 3.75.
double i1OverXSmall(double x) {
    const double y = (x / 3.75) * (x / 3.75);
    return 0.5 + y * (0.87890594 +
                      y * (0.51498869 + y * (0.15084934 + y * (0.02658733 + y * (0.00301532 + y * 0.00032411)))));
}

double i1Large(double ax) {
    const double y = 3.75 / ax;
    return 0.39894228 +
           y * (-0.03988024 +
                y * (-0.00362018 +
                     y * (0.00163801 +
                          y * (-0.01031555 +
                               y * (0.02282967 + y * (-0.02895312 + y * (0.01787654 - y * 0.00420059)))))));
}

}  // namespace

double ltra_BesselI0(double x, double shift) {
    const double ax = std::fabs(x);
    if (ax < 3.75) return std::exp(-shift) * i0Small(x);
    // The two exponents are subtracted before exp is taken. With ax = 800 and shift = 800 this is
    // e^0 / sqrt(800) times about 0.399, or about 0.014, where e^800 on its own would overflow a
    // double.
    return std::exp(ax - shift) / std::sqrt(ax) * i0Large(ax);
}

double ltra_BesselI1(double x, double shift) {
    const double ax = std::fabs(x);
    if (ax < 3.75) return std::exp(-shift) * x * i1OverXSmall(x);
    const double v = std::exp(ax - shift) / std::sqrt(ax) * i1Large(ax);
    // I1 is odd, and the large branch works on |x|, so the sign is put back here; the small branch
    // gets it from its factor x.
    return x < 0.0 ? -v : v;
}

double ltra_BesselI1OverX(double x, double shift) {
    const double ax = std::fabs(x);
    // The small branch never divides by x, so x = 0 gives 0.5 e^-shift. The quotient is even in x,
    // which is why the large branch divides by |x| and needs no sign.
    if (ax < 3.75) return std::exp(-shift) * i1OverXSmall(x);
    return std::exp(ax - shift) / (ax * std::sqrt(ax)) * i1Large(ax);
}

double ltra_Erfc(double x) {
    const double z = std::fabs(x);
    const double t = 1.0 / (1.0 + 0.5 * z);
    const double r =
        t * std::exp(
                -z * z - 1.26551223 +
                t * (1.00002368 +
                     t * (0.37409196 +
                          t * (0.09678418 +
                               t * (-0.18628806 +
                                    t * (0.27886807 + t * (-1.13520398 +
                                                           t * (1.48851587 + t * (-0.82215223 + t * 0.17087277)))))))));
    // The fit holds for |x| only; negative arguments use erfc(-x) = 2 - erfc(x).
    return x >= 0.0 ? r : 2.0 - r;
}

// --- interpolation and integrals of a straight line -----------------------------

int ltra_QuadInterp(double t, double t1, double t2, double t3, double* c1, double* c2, double* c3) {
    // Exact hits are tested before equal times, so t = t1 succeeds even when t2 equals t3, and a
    // stored sample comes back without rounding.
    if (t == t1) {
        *c1 = 1.0, *c2 = 0.0, *c3 = 0.0;
        return 0;
    }
    if (t == t2) {
        *c1 = 0.0, *c2 = 1.0, *c3 = 0.0;
        return 0;
    }
    if (t == t3) {
        *c1 = 0.0, *c2 = 0.0, *c3 = 1.0;
        return 0;
    }
    // On this return the three weights are left unwritten, so the caller must test the result
    // before using them.
    if (t1 == t2 || t2 == t3 || t1 == t3) return 1;
    *c1 = (t - t2) * (t - t3) / ((t1 - t2) * (t1 - t3));
    *c2 = (t - t1) * (t - t3) / ((t2 - t1) * (t2 - t3));
    *c3 = (t - t1) * (t - t2) / ((t3 - t1) * (t3 - t2));
    return 0;
}

int ltra_LinInterp(double t, double t1, double t2, double* c1, double* c2) {
    // Equal times are refused first, even when t matches them, and the outputs stay as the caller
    // set them. A t outside t1..t2 extrapolates: t = 3 over 0..2 gives c2 = 1.5 and c1 = -0.5.
    if (t1 == t2) return 1;
    if (t == t1) {
        *c1 = 1.0, *c2 = 0.0;
        return 0;
    }
    if (t == t2) {
        *c1 = 0.0, *c2 = 1.0;
        return 0;
    }
    *c2 = (t - t1) / (t2 - t1);
    *c1 = 1.0 - *c2;
    return 0;
}

double ltra_IntLin(double lo, double hi, double lv, double hv, double t1, double t2) {
    if (t2 == t1) return 0.0;
    const double a = hi - t1, b = lo - t1;
    // The line is written as lv + slope (t - t1) and integrated term by term. From 0 to 2 with
    // values 1 and 3 this gives 1 * 2 + 1 * 4 / 2 = 4.
    return lv * (hi - lo) + (hv - lv) / (t2 - t1) * (a * a - b * b) / 2.0;
}

double ltra_TwiceIntLin(double lo, double hi, double otherlo, double lv, double hv, double t1, double t2) {
    if (t2 == t1) return 0.0;
    // h and l measure the outer limits from the inner lower limit, for the constant part; a, b and
    // o measure from t1, for the sloped part. With lo = otherlo = t1 = 0, hi = t2 = 2 and values 1
    // and 3, the result is (4 + 8/3) / 2 = 3.33.
    const double h = hi - otherlo, l = lo - otherlo;
    const double a = hi - t1, b = lo - t1, o = otherlo - t1;
    return (lv * (h * h - l * l) + (hv - lv) / (t2 - t1) * ((a * a * a - b * b * b) / 3.0 - (hi - lo) * o * o)) / 2.0;
}

double ltra_ThriceIntLin(double lo, double hi, double lo2, double otherlo, double lv, double hv, double t1, double t2) {
    if (t2 == t1) return 0.0;
    // The call in ltra_TruncError passes one value for lo, lo2, otherlo and t1. Then b, c, o, l
    // and q are all zero, and the result reduces to m a^4 / 24 + lv h^3 / 6.
    const double m = (hv - lv) / (t2 - t1);
    const double a = hi - t1, b = lo - t1, c = lo2 - t1, o = otherlo - t1;
    const double h = hi - otherlo, l = lo - otherlo;
    const double p = hi - lo2, q = lo - lo2;
    return (m * (((a * a * a * a - b * b * b * b) / 4.0 - (hi - lo) * c * c * c) / 3.0 -
                 o * o * (p * p - q * q) / 2.0) +
            lv * ((h * h * h - l * l * l) / 3.0 - (lo2 - otherlo) * h * (hi - lo))) /
           2.0;
}

bool ltra_StraightLineCheck(double x1, double y1, double x2, double y2, double x3, double y3, double reltol,
                            double abstol) {
    // Widths and heights enter by magnitude, so the points may come in descending x. Heights 0, 3,
    // 2 at x = 0, 1, 2 give areas 1.5 and 2.5 against 2 for the chord, a difference of 2. The
    // comparison is strict, so an all-zero curve passes only with a positive abstol.
    const double a12 = std::fabs(x2 - x1) * (std::fabs(y1) + std::fabs(y2)) / 2.0;
    const double a23 = std::fabs(x3 - x2) * (std::fabs(y2) + std::fabs(y3)) / 2.0;
    const double a13 = std::fabs(x3 - x1) * (std::fabs(y1) + std::fabs(y3)) / 2.0;
    return std::fabs(a13 - a12 - a23) < (a12 + a23) * reltol + abstol;
}

// --- impulse responses ------------------------------------------------------------

double ltra_RlcH1(const LtraModel* m, double x) {
    if (m->beta == 0.0) return x;
    const double bx = m->beta * x;
    if (bx == 0.0) return 0.0;
    // Passing bx as both argument and shift cancels the growth of the Bessel functions. Their sum
    // decays like 0.8 / sqrt(bx), so for long times the result approaches -x.
    return x * (ltra_BesselI1(bx, bx) + ltra_BesselI0(bx, bx)) - x;
}

double ltra_RlcH2(const LtraModel* m, double x) {
    // The response is zero until the delay has passed, but x = td itself is let through: there s =
    // 0, and the value is alpha^2 td / 2 times e^(-beta td). ltra_ComputeWeights and
    // ltra_LargestSafeStep start from that edge value.
    if (m->alpha == 0.0 || x < m->td) return 0.0;
    const double s = std::sqrt(std::max(x * x - m->td * m->td, 0.0));
    return m->alpha * m->alpha * m->td * ltra_BesselI1OverX(m->alpha * s, m->beta * x);
}

double ltra_RlcJ3(const LtraModel* m, double x) {
    if (x <= m->td || m->beta == 0.0) return 0.0;
    const double s = std::sqrt(x * x - m->td * m->td);
    // At x = td the first term is e^(-beta td), since I0(0) = 1. Subtracting it makes J3 start
    // from 0, which ltra_ComputeWeights relies on when it passes 0.0 as the value at T.
    return ltra_BesselI0(m->beta * s, m->beta * x) - std::exp(-m->beta * m->td);
}

double ltra_RcF1(const LtraModel* m, double x) { return std::sqrt(4.0 * m->cByR * x / std::numbers::pi); }

double ltra_RcF2(const LtraModel* m, double x) {
    // Zero is the limit at x = 0, and returning it early avoids the division by x in q.
    if (x == 0.0) return 0.0;
    const double q = m->rcLenSq / (4.0 * x);
    // From q = 100 on, both e^-q and erfc(sqrt(q)) are below 1e-43, so the response counts as
    // exactly zero. Recent history points can therefore have zero weights while older ones do not.
    if (q >= 100.0) return 0.0;
    return (x + m->rcLenSq / 2.0) * ltra_Erfc(std::sqrt(q)) -
           std::sqrt(x * m->rcLenSq / std::numbers::pi) * std::exp(-q);
}

double ltra_RcF3(const LtraModel* m, double x) {
    if (x == 0.0) return 0.0;
    const double q = m->rcLenSq / (4.0 * x);
    if (q >= 100.0) return 0.0;
    return std::sqrt(m->cByR) *
           (2.0 * std::sqrt(x / std::numbers::pi) * std::exp(-q) - std::sqrt(m->rcLenSq) * ltra_Erfc(std::sqrt(q)));
}

double ltra_LargestSafeStep(const LtraModel* m) {
    double xbig = 10.0 * m->td, xsmall = m->td;
    const double ysmall = ltra_RlcH2(m, xsmall);
    // The near end stays at td while the far end moves to the midpoint after each failed test.
    // With td = 1 the candidate steps are 9, 4.5, 2.25 and so on; if no test passes, the result is
    // what 51 halvings leave.
    for (int pass = 0; pass < 51; ++pass) {
        const double xmid = (xbig + xsmall) / 2.0;
        if (ltra_StraightLineCheck(xbig, ltra_RlcH2(m, xbig), xmid, ltra_RlcH2(m, xmid), xsmall, ysmall, m->compactrel,
                                   m->compactabs))
            break;
        xbig = xmid;
    }
    return xbig - m->td;
}

// --- weights ---------------------------------------------------------------------

namespace {

// Weights of a response taken through its exact twice-integral H: the
// first weight and, for k = n down to 1, the second divided differences.
// A list that `stopsAtZero` ends at its first zero weight.
template <class H>
double exactWeights(const LtraTimeList* list, double t, double* w, bool stopsAtZero, H&& twice) {
    const int n = list->last;
    const double* tk = list->times;
    const double un = t - tk[n];
    // This is the weight of the value at t itself, the end u = 0 of the newest segment. When t
    // equals the last stored time, that segment has no length, and the weight is 0 instead of 0/0.
    const double first = un == 0.0 ? 0.0 : twice(un) / un;  // H(0) = 0 for every response
    double previous = first;
    double hk = twice(un);
    bool ended = false;
    for (int k = n; k >= 1; --k) {
        if (ended) {
            w[k] = 0.0;
            continue;
        }
        const double hPrev = twice(t - tk[k - 1]);
        // Each ratio is the slope of H over one segment, and a weight is the change of slope at
        // its point. For H = u^2, times 0 and 1 and t = 3, the first weight is 4/2 = 2, the ratio
        // is (9 - 4)/1 = 5 and w[1] is 3. Stored times must be strictly increasing, and w[0] is
        // not written.
        const double ratio = (hPrev - hk) / (tk[k] - tk[k - 1]);
        w[k] = ratio - previous;
        previous = ratio;
        hk = hPrev;
        // Later entries are then set to zero rather than skipped, since the array still holds the
        // weights of an earlier time point.
        if (stopsAtZero && w[k] == 0.0) ended = true;
    }
    return first;
}

}  // namespace

// The three lists must already hold index list->last. With an empty time list, or a line that is
// neither RC nor RLC, only the first weights and the delay index are reset and the lists keep
// their contents.
void ltra_ComputeWeights(LtraModel* m, const LtraTimeList* list, double t) {
    const int n = list->last;
    m->a1 = m->a2 = m->a3 = 0.0;
    m->delayIndex = 0;
    if (n < 0) return;
    const double* tk = list->times;
    if (m->lineCase == LtraCaseRc) {
        // The RC lists must not stop at a zero weight: F2 and F3 are cut to zero at small u, so
        // the newest weights may vanish while older ones matter. With rcLenSq = 4, any u up to
        // about 0.01 gives zero.
        m->a1 = exactWeights(list, t, m->w1, false, [m](double x) { return ltra_RcF1(m, x); });
        m->a2 = exactWeights(list, t, m->w2, false, [m](double x) { return ltra_RcF2(m, x); });
        m->a3 = exactWeights(list, t, m->w3, false, [m](double x) { return ltra_RcF3(m, x); });
        m->delayIndex = n;
        return;
    }
    if (m->lineCase != LtraCaseRlc) return;
    m->a1 = exactWeights(list, t, m->w1, true, [m](double x) { return ltra_RlcH1(m, x); });

    const double T = m->td;
    // Clearing comes before the early return, so no stale h2 or h3' weights survive while t is
    // within the delay, nor later at indices above a.
    for (int k = 0; k <= n; ++k) m->w2[k] = m->w3[k] = 0.0;
    if (t <= T) return;
    int a = n;
    if (T > 0.0) {
        // Finds the newest point older than the delay. For times 0, 1, 2, 3 with t = 3.5 and T =
        // 1.2 the ages are 3.5, 2.5, 1.5 and 0.5, so a = 2.
        a = 0;
        while (a < n && t - tk[a + 1] > T) ++a;
    }
    m->delayIndex = a;
    auto u = [&](int k) { return t - tk[k]; };
    const double ua = u(a);
    const double h2T = ltra_RlcH2(m, T);
    const double h2a = ltra_RlcH2(m, ua);
    const double j3a = ltra_RlcJ3(m, ua);
    // The first segment runs from u = T to u = ua, and a2 and a3 are the weights of the value at
    // its T end. When T = 0 and t is the last stored time it has no length, and both stay 0.
    if (ua != T) {
        m->a2 = ltra_TwiceIntLin(T, ua, T, h2T, h2a, T, ua) / (ua - T);
        m->a3 = ltra_IntLin(T, ua, 0.0, j3a, T, ua) / (ua - T);
    }
    // Past the last stored point comes the one being solved, at u = 0.
    const double uAfter = a < n ? u(a + 1) : 0.0;

    bool ended2 = false, ended3 = false;
    double p2 = m->a2, p3 = m->a3;
    double h2k = h2a, j3k = j3a;
    double g = h2T, uNext = uAfter;
    for (int k = a; k >= 1; --k) {
        const double uk = u(k), ukm = u(k - 1);
        const double dt = tk[k] - tk[k - 1];
        const double h2km = ltra_RlcH2(m, ukm), j3km = ltra_RlcJ3(m, ukm);
        const double r2 = ltra_TwiceIntLin(uk, ukm, uk, h2k, h2km, uk, ukm) / dt;
        // J3 is already integrated once, so one more integral gives the growth of the
        // twice-integral of h3'. r3 and p3 thus play the parts of ratio and previous in
        // exactWeights.
        const double r3 = ltra_IntLin(uk, ukm, j3k, j3km, uk, ukm) / dt;
        if (!ended2) {
            m->w2[k] = r2 + ltra_IntLin(uNext, uk, g, h2k, uNext, uk) - p2;
            if (m->w2[k] == 0.0) ended2 = true;
        }
        // The two lists end independently, each at its own first zero weight; the entries beyond
        // are still zero from the clearing above.
        if (!ended3) {
            m->w3[k] = r3 - p3;
            if (m->w3[k] == 0.0) ended3 = true;
        }
        p2 = r2, p3 = r3;
        g = h2k, uNext = uk;
        // The older end of this segment becomes the newer end of the next, so h2 and J3 are
        // evaluated once per stored point.
        h2k = h2km, j3k = j3km;
    }
}

// --- delayed values -------------------------------------------------------------

LtraDelayed ltra_DelayedValues(const LtraModel* m, const LtraInstance* inst, const LtraTimeList* list, double t) {
    const int n = list->last;
    const double* tk = list->times;
    const double* h[4] = {inst->v1h, inst->i1h, inst->v2h, inst->i2h};
    double out[4] = {};
    if (n <= 0) {
        // Only the point at time 0: the delayed values are its own.
        for (int q = 0; q < 4; ++q) out[q] = n == 0 ? h[q][0] : 0.0;
        return {out[0], out[1], out[2], out[3]};
    }
    // The search ends on the interval that holds the delayed time. For times 0, 1, 2 a delayed
    // time of 1.5 gives i = 1; one of 2.5 runs to i = n and is stepped back, so the last interval
    // is extrapolated.
    const double at = t - m->td;
    int i = 0;
    while (i < n && tk[i + 1] < at) ++i;
    if (i == n) i = n - 1;
    // These defaults pick sample i if ltra_LinInterp refuses two equal times and writes nothing.
    double l1 = 1.0, l2 = 0.0;
    ltra_LinInterp(at, tk[i], tk[i + 1], &l1, &l2);
    double q1 = 0.0, q2 = 0.0, q3 = 0.0;
    // The parabola needs the sample before the interval, so the first interval is linear under
    // every setting.
    const bool quadratic = m->interpolation != LtraLinInterp && i > 0 &&
                           ltra_QuadInterp(at, tk[i - 1], tk[i], tk[i + 1], &q1, &q2, &q3) == 0;
    for (int q = 0; q < 4; ++q) {
        const double linear = l1 * h[q][i] + l2 * h[q][i + 1];
        if (!quadratic) {
            out[q] = linear;
            continue;
        }
        const double a = h[q][i - 1], b = h[q][i], c = h[q][i + 1];
        const double quad = q1 * a + q2 * b + q3 * c;
        // Mixed mode keeps the parabola only within the range of its three samples. Samples 0, 1,
        // 1 at times 0, 1, 2 give 1.125 at 1.5, above the largest, so the linear value 1 is used.
        if (m->interpolation == LtraMixedInterp && (quad > std::max({a, b, c}) || quad < std::min({a, b, c})))
            out[q] = linear;
        else
            out[q] = quad;
    }
    return {out[0], out[1], out[2], out[3]};
}

// --- truncation error -------------------------------------------------------------

double ltra_TruncError(const LtraModel* m, const LtraInstance* inst, const LtraTimeList* list, double x,
                       const double present[4]) {
    if (m->lineCase != LtraCaseRlc || x <= m->td) return 0.0;
    const int n = list->last;
    const double* tk = list->times;
    int a = -1;
    for (int k = n; k >= 0; --k)
        if (x - tk[k] > m->td) {
            a = k;
            break;
        }
    // The divided differences below read index a - 1, so at least one point must precede a;
    // otherwise the estimate is 0.
    if (a <= 0) return 0.0;
    // U is the age of point a, and D = U - td is the distance from that point to the delayed time.
    // With times 0 to 3, x = 3.5 and td = 1.2, a is 2, U is 1.5 and D is 0.3.
    const double U = x - tk[a];
    const double L = std::max(m->td, tk[n] - tk[a]);
    const double D = x - m->td - tk[a];

    const double h2L = ltra_RlcH2(m, L), h2U = ltra_RlcH2(m, U);
    const double tw = ltra_TwiceIntLin(L, U, L, h2L, h2U, L, U);
    const double th = ltra_ThriceIntLin(L, U, L, L, h2L, h2U, L, U);
    // This equals half the integral from L to U of h2(u) (U - u)(u - td), the shape by which a
    // parabola departs from its chord, with h2 taken as linear between the limits.
    const double e2 = D * tw / 2.0 - th;
    const double j3L = ltra_RlcJ3(m, L), j3U = ltra_RlcJ3(m, U);
    const double il = ltra_IntLin(L, U, j3L, j3U, L, U);
    const double tw3 = ltra_TwiceIntLin(L, U, L, j3L, j3U, L, U);
    // The same form for h3', with one integration fewer in each term because J3 already holds one.
    const double e3 = D * il / 2.0 - tw3;

    const double* h[4] = {inst->v1h, inst->i1h, inst->v2h, inst->i2h};
    double d[4];
    // If the newest stored point is already older than the delay, the third sample is the solution
    // being tried at x. This is why `present` must use the same order as h: v1, i1, v2, i2.
    const bool lastIndex = a == n;
    const double tNext = lastIndex ? x : tk[a + 1];
    for (int q = 0; q < 4; ++q) {
        const double next = lastIndex ? present[q] : h[q][a + 1];
        // Second divided difference over points a - 1, a and the next one, a measure of curvature:
        // samples 0, 1, 4 at times 0, 1, 2 give (3 - 1) / 2 = 1, and a straight history gives 0.
        d[q] =
            ((next - h[q][a]) / (tNext - tk[a]) - (h[q][a] - h[q][a - 1]) / (tk[a] - tk[a - 1])) / (tNext - tk[a - 1]);
    }
    // Voltage curvature goes with the h3' term, scaled by y0, and current curvature with the h2
    // term. Magnitudes are added so that errors of opposite sign cannot cancel.
    return m->y0 * (std::fabs(d[0]) + std::fabs(d[2])) * std::fabs(e3) +
           (std::fabs(d[1]) + std::fabs(d[3])) * std::fabs(e2);
}

// --- growth ---------------------------------------------------------------------

int ltra_GrowArrays(double** arrays, int count, int32_t* capacity, int32_t need, LtraReallocFn reallocFn) {
    if (need < *capacity) return 0;
    // `need` is an index, so need = capacity already requires growth: 2048 with a capacity of 2048
    // asks for 4096 entries. The 64-bit arithmetic lets the next test catch a size beyond int32_t
    // before any array is touched.
    const int64_t wanted = (static_cast<int64_t>(need) / kLtraGrowth + 1) * kLtraGrowth;
    if (wanted > std::numeric_limits<int32_t>::max()) return E_NOMEM;
    const size_t bytes = static_cast<size_t>(wanted) * sizeof(double);
    for (int k = 0; k < count; ++k) {
        // A failed block stays as it was: the arrays grown before it keep
        // their values too, and the shared capacity stays the old one.
        void* grown = reallocFn(arrays[k], bytes);
        if (!grown) return E_NOMEM;
        arrays[k] = static_cast<double*>(grown);
        // Clearing starts at the old shared capacity, so a retry after a partial failure also
        // clears the tail of arrays that had already grown. The capacity is raised only once every
        // array has the new size.
        std::fill(arrays[k] + *capacity, arrays[k] + wanted, 0.0);
    }
    *capacity = static_cast<int32_t>(wanted);
    return 0;
}
