// The frequency list of a sensitivity run: how many points each mode gives
// and the step between them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "analysis/Sensitivity.h"

namespace {

enum : int { Decade = 12, Octave = 13, Linear = 14, Dc = 15 };

TEST(SensitivityPoints, EachModeCountsItsPointsAndStep) {
    const struct {
        int mode, n;
        double start, stop;
        int points;
        double step;
    } cases[] = {
        {Linear, 4, 1, 5, 4, 1.0},                        // 1, 2, 3, 4: the last a step below the stop
        {Linear, 0, 1, 5, 1, 4.0},                        // below 1 counts as 1
        {Decade, 10, 10, 1000, 21, std::pow(10.0, 0.1)},  // int(10 * 2 + 1.01)
        {Decade, 1, 0, 0, 2, 10.0},                       // start 0.001, stop 10 x start
        {Octave, 10, 100, 200, 11, std::pow(2.0, 0.1)},   // one octave
        {Octave, 2, 5, 1, 3, std::sqrt(2.0)},             // a stop not above the start: one octave
        {Dc, 7, 1, 100, 1, 0.0},
        {0, 7, 1, 100, 1, 0.0},                                                     // no mode set
        {Decade, 2000000000, 1, 1e300, INT_MAX, std::pow(10.0, 1.0 / 2000000000)},  // held at the end
    };
    for (const auto& c : cases) {
        double step = -1.0;
        EXPECT_EQ(ana_SensCountPoints(c.mode, c.n, c.start, c.stop, &step), c.points) << c.mode << " " << c.n;
        EXPECT_DOUBLE_EQ(step, c.step) << c.mode << " " << c.n;
    }
}

}  // namespace
