// The frequency table: interpolation, S-to-Y conversion and the DC point,
// against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "FreqTable.h"

namespace {

// Absolute tolerance for results of a division, square root or angle; values that must stay
// untouched are compared exactly.
constexpr double kTol = 1e-12;

// std::polar takes radians, while the cases are written in degrees.
QComplex polar(double magnitude, double degrees) { return std::polar(magnitude, degrees / 180.0 * std::numbers::pi); }

// A 1-port table with the zero DC point and the given data points.
FreqTable onePort(int method, std::initializer_list<std::pair<double, QComplex>> data) {
    FreqTable t("", 1, method);
    // Creates the DC point at index 0, so the data points start at index 1. They are appended in
    // the order given and not sorted, so callers must list them by increasing frequency.
    t.resetPoints();
    for (const auto& [f, y] : data) {
        FreqPoint p;
        p.frequency = f;
        p.values = {y};
        t.points.push_back(p);
    }
    return t;
}

TEST(FreqTableDc, ExtractionFromTheLowestPoints) {
    struct Case {
        const char* what;
        int method;
        std::initializer_list<std::pair<double, QComplex>> data;
        double dc;
    };
    // Magnitude and angle are extrapolated separately, and the angle gives the sign: (100 * 2000 -
    // 1000 * 140) / 1000 = 60 degrees is positive. Extending 2 at 100 degrees gives -2, the full
    // magnitude with a sign, not the real part of about -0.35. The point at 5 kHz in the first
    // case must not count, as the two lowest points decide.
    const Case cases[] = {
        // (2 * 2000 - 1000 * 3) / (2000 - 1000) = 1
        {"extrapolate |Y| 2 at 1 kHz, 3 at 2 kHz", DcExtrapolate, {{1e3, 2.0}, {2e3, 3.0}, {5e3, 9.0}}, 1.0},
        // the magnitude goes below 0 along its line: (2 * 2000 - 1000 * 5) / 1000 = -1
        {"extrapolate to a negative magnitude", DcExtrapolate, {{1e3, 2.0}, {2e3, 5.0}}, -1.0},
        {"extend takes the first point", DcExtend, {{1e3, 2.0}, {2e3, 3.0}}, 2.0},
        {"extend at 100 degrees is negative", DcExtend, {{1e3, polar(2.0, 100.0)}}, -2.0},
        {"extend at -80 degrees is positive", DcExtend, {{1e3, polar(2.0, -80.0)}}, 2.0},
        // angles 100 and 140 degrees extrapolate to 60: positive
        {"extrapolated angle decides the sign", DcExtrapolate, {{1e3, polar(2.0, 100.0)}, {2e3, polar(2.0, 140.0)}}, 2.0},
        // one data point: "extrapolate" has no line to follow and extends
        {"extrapolate with a single point", DcExtrapolate, {{1e6, 0.01}}, 0.01},
    };
    for (const Case& c : cases) {
        FreqTable t = onePort(c.method, c.data);
        ASSERT_TRUE(t.extractDc()) << c.what;
        EXPECT_NEAR(t.points[0].value(0).real(), c.dc, kTol) << c.what;
        EXPECT_EQ(t.points[0].value(0).imag(), 0.0) << c.what;
        // Asking for the value at frequency 0 must give the extracted point itself.
        EXPECT_NEAR(t.valueAt(0.0, 0, 0).real(), c.dc, kTol) << c.what;
    }
}

TEST(FreqTableDc, NoDataPointGivesNoDcPoint) {
    FreqTable t = onePort(DcExtend, {});
    // There is no data point to derive a DC value from, whichever method is set.
    EXPECT_FALSE(t.extractDc());
    // A table of the DC point alone answers 0 everywhere.
    t.points[0].values = {QComplex(5.0, 0.0)};
    // The DC value was set to 5 so that this 0 can come only from the lack of data points, not
    // from a DC point that happens to be 0.
    EXPECT_EQ(t.valueAt(0.0, 0, 0), QComplex());
    EXPECT_EQ(t.valueAt(1e3, 0, 0), QComplex());
}

TEST(FreqTableDc, FileDcPointIsKept) {
    FreqTable t = onePort(DcExtend, {{1e3, 2.0}});
    t.points[0].values = {QComplex(-4.0, 0.0)};
    // Without this flag, the extend method would replace -4 with 2, the value of the first data
    // point.
    t.dcFromFile = true;
    EXPECT_TRUE(t.extractDc());
    EXPECT_EQ(t.points[0].value(0), QComplex(-4.0, 0.0));
}

TEST(FreqTableInterpolation, LinearBetweenPointsAndAlongTheLastSegment) {
    // DC 1 (extrapolated), 2 at 1 kHz, 3 + 1j at 2 kHz.
    FreqTable t = onePort(DcExtend, {{1e3, 2.0}, {2e3, QComplex(3.0, 1.0)}});
    // Written directly, without extractDc, which under the extend method would give 2 and make the
    // first segment flat.
    t.points[0].values = {QComplex(1.0, 0.0)};
    struct Case {
        double f;
        QComplex y;
    };
    // Asked out of order and repeated, so a stale segment cache shows.
    const Case cases[] = {
        {1500.0, {2.5, 0.5}}, {500.0, {1.5, 0.0}},  {1500.0, {2.5, 0.5}}, {1e3, {2.0, 0.0}},
        {0.0, {1.0, 0.0}},    {2e3, {3.0, 1.0}},    {4e3, {5.0, 3.0}},    {250.0, {1.25, 0.0}},
        {1999.0, {2.999, 0.999}},
    };
    // At 500 Hz the value lies halfway between DC and the first point, 1.5. Above the last point
    // the last segment goes on: at 4 kHz it is 2 + 3 * (1 + 1j) = 5 + 3j.
    for (const Case& c : cases) {
        const QComplex y = t.valueAt(c.f, 0, 0);
        EXPECT_NEAR(y.real(), c.y.real(), 1e-9) << c.f;
        EXPECT_NEAR(y.imag(), c.y.imag(), 1e-9) << c.f;
    }
}

TEST(FreqTableInterpolation, EntriesOfANPortByRowAndColumn) {
    FreqTable t("", 2, DcExtend);
    t.resetPoints();
    FreqPoint a{1e3, {1.0, 2.0, 3.0, 4.0}}, b{2e3, {3.0, 6.0, 9.0, 12.0}};
    t.points.push_back(a);
    t.points.push_back(b);
    // Entry (row, column) is at row * 2 + column, so (0, 1) lies midway between 2 and 6. Entry (1,
    // 0) lies between 3 and 9, so swapped indices would show.
    EXPECT_NEAR(t.valueAt(1500.0, 0, 1).real(), 4.0, kTol);
    EXPECT_NEAR(t.valueAt(1500.0, 1, 0).real(), 6.0, kTol);
    EXPECT_NEAR(t.valueAt(1500.0, 1, 1).real(), 8.0, kTol);
}

TEST(FreqPointConversion, OnePortSToY) {
    struct Case {
        QComplex s;
        bool converts;
        QComplex y;
    };
    // For the short, 1 + S is 0 and the conversion is refused. Its expected value is the S it
    // started with, because a refused point must keep its values.
    const Case cases[] = {
        {0.0, true, 0.02},                             // matched: 1 / 50
        {1.0, true, 0.0},                              // open
        {0.5, true, (0.5 / 1.5) / 50.0},               // (1 - S) / (1 + S) / R
        {QComplex(0.0, 1.0), true, QComplex(0.0, -0.02)},  // (1 - j) / (1 + j) = -j
        {-1.0, false, -1.0},                           // short: no admittance
    };
    for (const Case& c : cases) {
        FreqPoint p{1e3, {c.s}};
        EXPECT_EQ(FreqPoint::convertSToY(p, 50.0), c.converts) << c.s;
        EXPECT_NEAR(p.values[0].real(), c.y.real(), kTol) << c.s;
        EXPECT_NEAR(p.values[0].imag(), c.y.imag(), kTol) << c.s;
    }
}

TEST(FreqPointConversion, TwoPortSToY) {
    // S12 = S21 = 0: each port alone.
    FreqPoint apart{1e3, {0.5, 0.0, 0.0, 0.0}};
    ASSERT_TRUE(FreqPoint::convertSToY(apart, 50.0));
    EXPECT_NEAR(apart.values[0].real(), 1.0 / 150.0, kTol);
    // Without coupling the off-diagonal entries are exactly 0, so no tolerance is needed.
    EXPECT_EQ(apart.values[1], QComplex());
    EXPECT_EQ(apart.values[2], QComplex());
    EXPECT_NEAR(apart.values[3].real(), 0.02, kTol);

    // S = [[0, a], [a, 0]], a = 0.5: Y = (I - S)(I + S)^-1 / R
    // = [[1 + a^2, -2a], [-2a, 1 + a^2]] / ((1 - a^2) R).
    FreqPoint coupled{1e3, {0.0, 0.5, 0.5, 0.0}};
    ASSERT_TRUE(FreqPoint::convertSToY(coupled, 50.0));
    // With a^2 = 0.25 the divisor is 0.75 * 50 = 37.5 and the diagonal numerator is 1 + 0.25.
    EXPECT_NEAR(coupled.values[0].real(), 1.25 / 37.5, kTol);
    EXPECT_NEAR(coupled.values[1].real(), -1.0 / 37.5, kTol);
    EXPECT_NEAR(coupled.values[2].real(), -1.0 / 37.5, kTol);
    EXPECT_NEAR(coupled.values[3].real(), 1.25 / 37.5, kTol);

    // A lossless thru (a = 1) has no admittance matrix.
    FreqPoint thru{1e3, {0.0, 1.0, 1.0, 0.0}};
    // Here 1 - a^2 is 0, so there is nothing to divide by; the check below shows that the S values
    // stay as they were.
    EXPECT_FALSE(FreqPoint::convertSToY(thru, 50.0));
    EXPECT_EQ(thru.values[1], QComplex(1.0, 0.0));
}

TEST(FreqPointConversion, DcValuesBecomeSignedReals) {
    FreqPoint p{0.0, {QComplex(3.0, -4.0), QComplex(0.0, 2.0), QComplex(-1.0, 0.0), QComplex(0.0, -2.0), 0.0}};
    FreqPoint::makeDcReal(p);
    // The first value has magnitude 5 at about -53 degrees, within 90 degrees of the positive
    // axis, so it stays positive.
    const double expected[] = {5.0, -2.0, -1.0, -2.0, 0.0};  // +-90 degrees count as negative
    for (size_t k = 0; k < p.values.size(); ++k) {
        EXPECT_NEAR(p.values[k].real(), expected[k], kTol) << k;
        EXPECT_EQ(p.values[k].imag(), 0.0) << k;
    }
    // A point at any other frequency is left alone, even if its value is purely imaginary.
    FreqPoint notDc{1.0, {QComplex(0.0, 2.0)}};
    FreqPoint::makeDcReal(notDc);
    EXPECT_EQ(notDc.values[0], QComplex(0.0, 2.0));
}

TEST(FreqTableDc, FromParameters) {
    FreqTable y("", 2, DcExtrapolate);
    y.resetPoints();
    y.paramType = ParamY;
    const double three[] = {1.0, 2.0, 3.0};
    // A 2-port needs 2 * 2 = 4 values, so a list of three is refused.
    EXPECT_FALSE(quennet_DcFromParams(y, three, 3));
    const double four[] = {2e-3, 1e-3, -1e-3, 4e-3};
    ASSERT_TRUE(quennet_DcFromParams(y, four, 4));
    // Row-major: 11, 12, 21, 22.
    EXPECT_EQ(y.points[0].value(1), QComplex(1e-3, 0.0));
    EXPECT_EQ(y.points[0].value(2), QComplex(-1e-3, 0.0));

    // The parameter type is left at its default, S with a resistance of 50, so the given values
    // are converted: a matched port, S = 0, gives 1 / 50 = 0.02.
    FreqTable s("", 1, DcExtrapolate);
    s.resetPoints();
    const double matched[] = {0.0};
    ASSERT_TRUE(quennet_DcFromParams(s, matched, 1));
    EXPECT_NEAR(s.points[0].value(0).real(), 0.02, kTol);
    const double shorted[] = {-1.0};
    EXPECT_FALSE(quennet_DcFromParams(s, shorted, 1));
    // The values are stored before the conversion is tried. After a refusal, point 0 holds the raw
    // S of -1 and no longer the 0.02 of the call before, so the result must be checked before the
    // point is used as an admittance.
    EXPECT_EQ(s.points[0].value(0), QComplex(-1.0, 0.0));
}

}  // namespace
