// The sensitivity analysis's frequency list.
#pragma once

// The number of points (at least 1) of a sensitivity run of `mode` (12
// decade, 13 octave, 14 linear, 15 DC), `points` per decade or octave or in
// all (below 1 counts as 1) from `start` to `stop`; `step` is what each point
// adds (linear) or multiplies by (decade, octave), 0 for DC.
int ana_SensCountPoints(int mode, int points, double start, double stop, double* step);
