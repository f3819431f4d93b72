// The network data of one N-port model: admittance matrices over frequency,
// point 0 always at DC, with the linear interpolation the device loads from
// and the ways its DC point is found.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

using QComplex = std::complex<double>;

// Network-parameter kinds of a data file's option line.
enum FreqParamType : int32_t { ParamY = 0, ParamS = 1, ParamZ = 2, ParamH = 3, ParamG = 4 };
// How a data file writes each value's two numbers.
enum FreqNumberFormat : int32_t { FormatDB = 0, FormatMA = 1, FormatRI = 2 };
// How the DC point is found from the data when neither the file nor the
// model gives it; DcUnknown is what a text other than the two names selects.
enum DcMethod : int32_t { DcExtrapolate = 0, DcExtend = 1, DcUnknown = 2 };

struct FreqPoint {
    double frequency = 0.0;  // hertz
    std::vector<QComplex> values;  // row-major, entry (i, j) at i * N + j

    // An index the point does not hold reads as 0.
    QComplex value(size_t index) const { return index < values.size() ? values[index] : QComplex(); }

    // Scattering values at reference resistance r to admittances, in place:
    // a point of 4 values as a 2-port, any other by its first value as a
    // 1-port. False (nothing changed) when the conversion is singular.
    static bool convertSToY(FreqPoint& point, double r);
    // A point at frequency 0: every value becomes the signed real |z| (minus
    // when its angle is outside the open range -90 .. 90 degrees).
    static void makeDcReal(FreqPoint& point);
};

class FreqTable {
public:
    FreqTable(std::string path, int32_t ports, int32_t dcMethod);

    // Y_ij at frequency f (hertz): linear in f between points, along the
    // last segment above the table; 0 while the table has fewer than 2 points.
    QComplex valueAt(double f, int i, int j);

    // Fills the DC point from the lowest data points unless the file gave
    // it. "extrapolate" with a single data point takes that point as
    // "extend" does. False when there is no data point at all.
    bool extractDc();

    // Points besides the DC point.
    size_t dataPointCount() const { return points.empty() ? 0 : points.size() - 1; }
    // Drops every point and starts again from the zero DC point.
    void resetPoints();

    std::vector<FreqPoint> points;
    std::string path;
    int32_t ports;
    int32_t dcMethod;
    int32_t paramType = ParamS;
    int32_t numberFormat = FormatMA;
    double unitFactor = 1e9;
    double referenceResistance = 50.0;
    int32_t cacheLower = 0;
    int32_t cacheUpper = 0;
    double cacheFrequency = 0.0;
    bool dcFromFile = false;

private:
    void findSegment(double f, size_t* lo, size_t* hi);
};

// Sets the DC point from `count` reals in row-major order (converted from
// scattering values when the table holds them). False, and nothing changed,
// when count is not N squared or the table has no point.
bool quennet_DcFromParams(FreqTable& table, const double* values, int64_t count);
