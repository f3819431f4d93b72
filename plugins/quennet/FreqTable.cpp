// Frequency table of the N-port device: interpolation, S-to-Y conversion and
// the DC point.
//
// The device asks for all N^2 entries at one frequency in a row, so the
// segment found by the bisection is kept with the exact frequency it was
// found for; every later entry of that frequency reuses it.
#include "FreqTable.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace {
constexpr double kHalfPi = std::numbers::pi / 2.0;
constexpr int kMaxHalvings = 33;

double signedMagnitude(double magnitude, double angle) {
    // An extrapolated angle from extractDc may lie beyond -180 .. 180 degrees and still gets a
    // minus here.
    return (angle <= -kHalfPi || angle >= kHalfPi) ? -magnitude : magnitude;
}
}  // namespace

bool FreqPoint::convertSToY(FreqPoint& p, double r) {
    const QComplex one(1.0, 0.0);
    if (p.values.size() == 4) {
        const QComplex s11 = p.values[0], s12 = p.values[1], s21 = p.values[2], s22 = p.values[3];
        // r is part of the divisor: with all s at 0 and r = 50, d is 50 and the diagonal becomes 1
        // / 50 = 0.02.
        const QComplex d = r * ((one + s11) * (one + s22) - s12 * s21);
        if (std::norm(d) == 0.0) return false;
        p.values[0] = ((one - s11) * (one + s22) + s12 * s21) / d;
        p.values[1] = -2.0 * s12 / d;
        p.values[2] = -2.0 * s21 / d;
        p.values[3] = ((one + s11) * (one - s22) + s12 * s21) / d;
        return true;
    }
    const QComplex s = p.value(0);
    if (std::norm(one + s) == 0.0) return false;
    const QComplex y = (one - s) / (one + s);
    if (p.values.empty()) p.values.resize(1);
    p.values[0] = QComplex(y.real() / r, y.imag() / r);
    return true;
}

void FreqPoint::makeDcReal(FreqPoint& p) {
    if (p.frequency != 0.0) return;
    for (size_t k = p.values.size(); k-- > 0;) {
        // -3 stays -3 (angle 180 degrees) and 3 + 4i becomes 5.
        const QComplex z = p.values[k];
        p.values[k] = QComplex(signedMagnitude(std::abs(z), std::arg(z)), 0.0);
    }
}

FreqTable::FreqTable(std::string path_, int32_t ports_, int32_t dcMethod_)
    : path(std::move(path_)), ports(ports_), dcMethod(dcMethod_) {}

void FreqTable::resetPoints() {
    points.clear();
    points.emplace_back();  // the DC point, all zero until it is known
    dcFromFile = false;
    // The cached indices belong to the dropped points. 0 and 0 mark an empty cache, as a segment
    // found by findSegment has an upper index of at least 1.
    cacheLower = cacheUpper = 0;
    cacheFrequency = 0.0;
}

void FreqTable::findSegment(double f, size_t* lo, size_t* hi) {
    if ((cacheLower > 0 || cacheUpper > 0) && f == cacheFrequency && size_t(cacheUpper) < points.size()) {
        *lo = size_t(cacheLower);
        *hi = size_t(cacheUpper);
        return;
    }
    // Keeps f at or above points[l] and below points[h], for f >= 0 and rising frequencies; h
    // starts one past the end. With points at 0, 1, 2 and 3 and f = 1.5, h goes from 4 to 2 and l
    // to 1.
    size_t l = 0, h = points.size();
    for (int halvings = 0; h - l > 1 && halvings < kMaxHalvings; ++halvings) {
        const size_t mid = (l + h) / 2;
        if (f < points[mid].frequency)
            h = mid;
        else
            l = mid;
    }
    if (h >= points.size()) h = points.size() - 1;  // only reached with more than 2^33 points
    cacheLower = int32_t(l);
    cacheUpper = int32_t(h);
    cacheFrequency = f;
    *lo = l;
    *hi = h;
}

QComplex FreqTable::valueAt(double f, int i, int j) {
    const size_t n = points.size();
    if (n < 2 || ports < 1) return QComplex();
    const size_t idx = size_t(i) * size_t(ports) + size_t(j);
    size_t a, b;
    // Handled apart from the bisection, which expects f below the last point.
    if (f >= points[n - 1].frequency) {
        a = n - 2;
        b = n - 1;
    } else {
        findSegment(f, &a, &b);
    }
    const double fa = points[a].frequency, fb = points[b].frequency;
    const QComplex ya = points[a].value(idx), yb = points[b].value(idx);
    const double span = fb - fa;
    // Weights by distance to the far end. Above the table the first weight is negative: between 1
    // and 2 with f = 3 this gives 2 * yb - ya.
    return QComplex(((fb - f) * ya.real() + (f - fa) * yb.real()) / span,
                    ((fb - f) * ya.imag() + (f - fa) * yb.imag()) / span);
}

bool FreqTable::extractDc() {
    if (dcFromFile) return true;
    if (points.size() < 2 || ports < 1) return false;
    // points also counts the DC point, so 3 means two data points.
    const bool extrapolate = dcMethod == DcExtrapolate && points.size() >= 3;
    const size_t count = size_t(ports) * size_t(ports);
    FreqPoint& dc = points[0];
    dc.values.resize(count);
    const FreqPoint& p1 = points[1];
    for (size_t k = 0; k < count; ++k) {
        const QComplex z1 = p1.value(k);
        double m = std::abs(z1), phi = std::arg(z1);
        if (extrapolate) {
            const FreqPoint& p2 = points[2];
            const double f1 = p1.frequency, f2 = p2.frequency;
            const QComplex z2 = p2.value(k);
            // The straight line through both magnitudes, read at frequency 0; the angle likewise.
            // Magnitudes 3 at f1 = 1 and 5 at f2 = 2 give (3 * 2 - 1 * 5) / 1 = 1.
            m = (std::abs(z1) * f2 - f1 * std::abs(z2)) / (f2 - f1);
            phi = (std::arg(z1) * f2 - f1 * std::arg(z2)) / (f2 - f1);
        }
        dc.values[k] = QComplex(signedMagnitude(m, phi), 0.0);
    }
    return true;
}

bool quennet_DcFromParams(FreqTable& t, const double* v, int64_t count) {
    if (t.ports < 1 || t.points.empty()) return false;
    const int64_t n2 = int64_t(t.ports) * int64_t(t.ports);
    if (count != n2 || (count > 0 && !v)) return false;
    FreqPoint& dc = t.points[0];
    // Replaces a DC point the file gave as well. dcFromFile stays as it is, so calling extractDc
    // afterwards could overwrite these values; prepareModel calls one or the other.
    dc.values.assign(size_t(n2), QComplex());
    for (int64_t k = 0; k < n2; ++k) dc.values[size_t(k)] = QComplex(v[k], 0.0);
    if (t.paramType == ParamS) return FreqPoint::convertSToY(dc, t.referenceResistance);
    return true;
}
