/*
 * Out-of-line forms of the inline limiters, sharing their arithmetic.
 */
#include "devices/semi/SemiLimit.h"

long double semi_PnjLimit(double vnew, double vold, double vt, double vcrit, int32_t* check) {
    return semi::pnjLimit(vnew, vold, vt, vcrit, check);
}

// With vold 0 and vto 1, vnew 3 returns 1.5.
long double semi_FetLimit(double vnew, double vold, double vto, uint8_t* limited) {
    return semi::fetLimit(vnew, vold, vto, limited);
}
