// Newton step limiting shared by the semiconductor models: logarithmic damping
// of a pn-junction voltage above its critical voltage, and damping of a FET
// gate voltage relative to its threshold. Pure functions, called from loads.
#pragma once

#include <cstdint>

// Limits vnew against the previous junction voltage vold; vt is the scaled
// thermal voltage (n x kT/q), vcrit the junction's critical voltage. *check
// becomes 1 when a limiting branch was taken, else 0.
long double semi_PnjLimit(double vnew, double vold, double vt, double vcrit, int32_t* check);

// Limits a gate voltage step relative to the threshold vto. *limited becomes 1
// when the returned value replaces vnew, else 0 (and vnew is returned).
long double semi_FetLimit(double vnew, double vold, double vto, uint8_t* limited);
