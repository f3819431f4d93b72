// Newton step limiting shared by the semiconductor models: logarithmic damping
// of a pn-junction voltage above its critical voltage, and damping of a FET
// gate voltage relative to its threshold. Pure functions, called from loads.
#pragma once

#include <cmath>
#include <cstdint>

// Limits vnew against the previous junction voltage vold; vt is the scaled
// thermal voltage (n x kT/q), vcrit the junction's critical voltage. *check
// becomes 1 when a limiting branch was taken, else 0.
long double semi_PnjLimit(double vnew, double vold, double vt, double vcrit, int32_t* check);

// Limits a gate voltage step relative to the threshold vto. *limited becomes 1
// when the returned value replaces vnew, else 0 (and vnew is returned).
long double semi_FetLimit(double vnew, double vold, double vto, uint8_t* limited);

// The same in line, for the loads that call them every iteration.
namespace semi {

[[gnu::always_inline]] inline long double pnjLimit(double vnew, double vold, double vt, double vcrit, int32_t* check) {
    if (vnew <= vcrit || std::fabs(vnew - vold) <= 2.0 * vt) {
        *check = 0;
        return vnew;
    }
    long double result;
    if (vold > 0.0) {
        long double arg = (static_cast<long double>(vnew) - vold) / vt + 1.0L;
        result = arg > 0.0L ? vold + vt * std::log(arg) : static_cast<long double>(vcrit);
    } else {
        long double ratio = static_cast<long double>(vnew) / vt;
        // A non-positive ratio keeps vnew but still counts as limited.
        result = ratio > 0.0L ? vt * std::log(ratio) : static_cast<long double>(vnew);
    }
    *check = 1;
    return result;
}

// Regions of the previous gate voltage: off (below vto), fully on (at or above
// vto + 3.5) and the middle between. Steps away from the middle are cut to a
// span that grows with the distance of vold from the threshold.
[[gnu::always_inline]] inline long double fetLimit(double vnew, double vold, double vto, uint8_t* limited) {
    const double vtsthi = std::fabs(2.0 * (vold - vto)) + 2.0;
    const double vtstlo = vtsthi / 2.0 + 2.0;
    const double vtox = vto + 3.5;
    const double delv = vnew - vold;
    *limited = 0;
    long double result = vnew;
    auto take = [&](long double v) {
        result = v;
        *limited = 1;
    };
    if (vold < vto) {
        if (delv <= 0.0) {
            if (-delv > vtsthi) take(static_cast<long double>(vold) - vtsthi);
        } else if (vnew > vto + 0.5) {
            take(static_cast<long double>(vto) + 0.5L);
        } else if (delv > vtstlo) {
            take(static_cast<long double>(vold) + vtstlo);
        }
    } else if (vold >= vtox) {
        if (delv <= 0.0) {
            if (vnew >= vtox) {
                if (-delv > vtstlo) take(static_cast<long double>(vold) - vtstlo);
            } else if (vnew < vto + 2.0) {
                take(static_cast<long double>(vto) + 2.0L);
            }
        } else if (delv >= vtsthi) {
            take(static_cast<long double>(vold) + vtsthi);
        }
    } else if (delv <= 0.0) {
        if (vnew < vto - 0.5) take(static_cast<long double>(vto) - 0.5L);
    } else if (vnew > vto + 4.0) {
        take(static_cast<long double>(vto) + 4.0L);
    }
    return result;
}

}  // namespace semi
