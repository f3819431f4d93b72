#include "devices/semi/MosCommon.h"

#include <algorithm>
#include <cmath>

double mos_LimitVds(double vnew, double vold, uint8_t* limited) {
    double result = vnew;
    if (vold >= 3.5) {
        if (vnew > vold)
            result = std::min(vnew, 3.0 * vold + 2.0);
        else if (vnew < 3.5)
            result = std::max(vnew, 2.0);
    } else if (vnew > vold) {
        result = std::min(vnew, 4.0);
    } else {
        result = std::max(vnew, -0.5);
    }
    *limited = result != vnew;
    return result;
}

// Meyer's gate capacitances as halves: the load adds the halves of two
// points (or doubles one) to get the capacitance of the step.
void mos_MeyerCharges(double vgs, double vgd, double, double von, double vdsat, double* capgs, double* capgd,
                      double* capgb, double phi, double cox) {
    const double vds = vgs - vgd;
    const double vgst = vgs - von;
    if (vgst <= -phi) {
        *capgb = cox / 2.0;
        *capgs = *capgd = 0.0;
    } else if (vgst <= -phi / 2.0) {
        *capgb = -vgst * cox / (2.0 * phi);
        *capgs = *capgd = 0.0;
    } else if (vgst <= 0.0) {
        *capgb = -vgst * cox / (2.0 * phi);
        *capgs = vgst * cox / (1.5 * phi) + cox / 3.0;
        *capgd = 0.0;
    } else if (vds >= vdsat) {
        *capgs = cox / 3.0;
        *capgd = *capgb = 0.0;
    } else {
        const double d = 2.0 * vdsat - vds;
        *capgd = cox * (1.0 - vdsat * vdsat / (d * d)) / 3.0;
        const double e = vdsat - vds;
        *capgs = cox * (1.0 - e * e / (d * d)) / 3.0;
        *capgb = 0.0;
    }
    if (vds < 0.1) {
        const double b = (vds / 0.1 + 1.0) / 2.0;
        const double gs = *capgs, gd = *capgd;
        *capgs = (gs - gd) * b + gd;
        *capgd = (gd - gs) * b + gs;
    }
}
