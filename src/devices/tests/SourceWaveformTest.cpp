// Time-domain source waveforms against their closed forms, their preparation
// defaults, the pwl checks, pwl files and the noise waveform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Ckt/ErrorCodes.h"
#include "analysis/Transient.h"
#include "devices/SourceWaveform.h"
#include "platform/brismol/JString.h"

namespace {

class Waveform : public ::testing::Test {
protected:
    SourceWaveform w{};
    TranSettings s;
    void SetUp() override {
        s.tstop = 10e-3;
        s.tstep = 1e-6;
        s.minStep = 1e-12;
        s.minBreak = 1e-9;
    }
    void TearDown() override { wave_Release(&w); }
    // The number of values travels as the array's length, which is what the count checks have to
    // go by. The code of wave_SetParam is returned rather than asserted, so that refusals can be
    // tested.
    int set(int index, std::vector<double> v) {
        ParamValue p;
        p.kind = PV_KIND_REALVECTOR;
        SharedArrayRef::resizeReal(p.realArray, static_cast<int32_t>(v.size()));
        for (size_t i = 0; i < v.size(); ++i) SharedArrayRef::realData(p.realArray)[i] = v[i];
        return wave_SetParam(nullptr, index, &p, &w);
    }
    // The settings go in by pointer and are an output as well: preparing a pulse can lower
    // s.minBreak.
    int prepare() { return wave_Prepare(&w, nullptr, &s, "V1"); }
};

TEST_F(Waveform, PulseClosedFormAndDefaults) {
    ASSERT_EQ(set(WAVE_P_PULSE, {0, 5, 1e-3, 1e-6, 2e-6, 2e-3, 5e-3}), 0);
    ASSERT_EQ(prepare(), 0);
    // Delay 1 ms, rise 1u, width 2 ms, fall 2u, period 5 ms: the rise ends at 1.001 ms, the fall
    // runs from 3.001 to 3.003 ms, and the next period starts at 6 ms. So 6 ms + 0.25u is a
    // quarter of the way up, 1.25, and 8.001 ms + 1u is half way down, 2.5.
    struct {
        double t, v;
    } cases[] = {{0, 0},
                 {1e-3, 0},
                 {1e-3 + 0.5e-6, 2.5},
                 {1.001e-3, 5},
                 {3e-3, 5},
                 {3.001e-3, 5},
                 {3.002e-3, 2.5},
                 {3.003e-3, 0},
                 {5.9e-3, 0},
                 {6e-3 + 0.25e-6, 1.25},
                 {8.001e-3 + 1e-6, 2.5}};
    for (auto c : cases) EXPECT_NEAR(wave_Value(&w, c.t), c.v, 1e-9) << c.t;
    // The edges are kept relative to the start of a period, without the 1 ms delay: end of rise,
    // start of fall, end of fall, period.
    EXPECT_DOUBLE_EQ(w.pulseEdges[0], 1e-6);
    EXPECT_DOUBLE_EQ(w.pulseEdges[1], 1e-6 + 2e-3);
    EXPECT_DOUBLE_EQ(w.pulseEdges[2], 1e-6 + 2e-3 + 2e-6);
    EXPECT_DOUBLE_EQ(w.pulseEdges[3], 5e-3);
    // The smallest of tr/4, tf/4, td/4, pw/4 and per x 5e-5 is 0.25u: above
    // the spacing, so the spacing stays.
    EXPECT_EQ(s.minBreak, 1e-9);

    // Two values: rise and fall default to the step, width and period to 1e100.
    SourceWaveform two{};
    ParamValue p;
    p.kind = PV_KIND_REALVECTOR;
    SharedArrayRef::resizeReal(p.realArray, 2);
    SharedArrayRef::realData(p.realArray)[0] = 0;
    SharedArrayRef::realData(p.realArray)[1] = 5;
    ASSERT_EQ(wave_SetParam(nullptr, WAVE_P_PULSE, &p, &two), 0);
    ASSERT_EQ(wave_Prepare(&two, nullptr, &s, "V2"), 0);
    EXPECT_NEAR(wave_Value(&two, 0.5e-6), 2.5, 1e-12);
    EXPECT_EQ(wave_Value(&two, 1e-6), 5.0);
    EXPECT_EQ(wave_Value(&two, 1.0), 5.0);
    EXPECT_EQ(two.pulseEdges[1], 0.0);  // no width: only the rising edge
    wave_Release(&two);
}

TEST_F(Waveform, PulseNegativeDelayWrapsAndSpacingIsLowered) {
    ASSERT_EQ(set(WAVE_P_PULSE, {0, 1, -7e-3, 1e-6, 1e-6, 2e-3, 5e-3}), 0);
    // Set above the 0.25u the pulse asks for; with the fixture's 1e-9 the lowering would not show.
    s.minBreak = 1e-6;
    ASSERT_EQ(prepare(), 0);
    EXPECT_NEAR(w.values[2], -2e-3, 1e-15);
    // Spacing: min(tr/4, tf/4, pw/4, per x 5e-5) = 0.25u, above ten minimum steps.
    EXPECT_DOUBLE_EQ(s.minBreak, 0.25e-6);
    // The period started 2m before time 0: still high at 0, falling at
    // 1.0015u past the width, rising again at 3m.
    EXPECT_NEAR(wave_Value(&w, 0.0), 1.0, 1e-12);
    // From a start at -2 ms the rise takes 1u and the width 2 ms, so the fall covers 1u to 2u and
    // this is its middle.
    EXPECT_NEAR(wave_Value(&w, 1.5e-6), 0.5, 1e-9);
    EXPECT_NEAR(wave_Value(&w, 1e-3), 0.0, 1e-12);
    EXPECT_NEAR(wave_Value(&w, 3e-3 + 0.5e-6), 0.5, 1e-9);
}

TEST_F(Waveform, SinExpSffmClosedForms) {
    ASSERT_EQ(set(WAVE_P_SIN, {0.5, 2, 1e3, 1e-3, 100, 30}), 0);
    ASSERT_EQ(prepare(), 0);
    // Before the delay the sine is held at its starting phase: 0.5 + 2 sin(30 degrees) = 1.5.
    EXPECT_NEAR(wave_Value(&w, 0.5e-3), 0.5 + 2 * std::sin(2 * M_PI * 30 / 360), 1e-12);
    for (double t : {1.1e-3, 1.37e-3, 4e-3}) {
        const double x = t - 1e-3;
        EXPECT_NEAR(wave_Value(&w, t), 0.5 + 2 * std::sin(2 * M_PI * (30.0 / 360 + 1e3 * x)) * std::exp(-x * 100),
                    1e-12);
    }
    // Release first: the assignment below replaces the fields, and what they refer to could not be
    // released afterwards.
    wave_Release(&w);
    w = SourceWaveform{};
    // A sine without a frequency in a run to 10 ms runs at 100 Hz.
    ASSERT_EQ(set(WAVE_P_SIN, {0, 1}), 0);
    ASSERT_EQ(prepare(), 0);
    EXPECT_DOUBLE_EQ(w.values[2], 100.0);
    EXPECT_NEAR(wave_Value(&w, 2.5e-3), 1.0, 1e-12);

    wave_Release(&w);
    w = SourceWaveform{};
    ASSERT_EQ(set(WAVE_P_EXP, {0, 1, 1e-3, 2e-3}), 0);
    ASSERT_EQ(prepare(), 0);
    // The second delay defaults to the first plus one step, 1.001 ms, and the second time constant
    // to one step, as the closed form at 3 ms uses.
    const double td2 = 1e-3 + s.tstep;  // defaulted
    EXPECT_DOUBLE_EQ(w.values[4], td2);
    EXPECT_EQ(wave_Value(&w, 0.9e-3), 0.0);
    EXPECT_NEAR(wave_Value(&w, td2), 1 - std::exp(-(td2 - 1e-3) / 2e-3), 1e-12);
    const double t = 3e-3;
    EXPECT_NEAR(wave_Value(&w, t), (1 - std::exp(-(t - 1e-3) / 2e-3)) - (1 - std::exp(-(t - td2) / s.tstep)), 1e-12);

    wave_Release(&w);
    w = SourceWaveform{};
    ASSERT_EQ(set(WAVE_P_SFFM, {1, 2, 10e3, 5, 1e3}), 0);
    ASSERT_EQ(prepare(), 0);
    for (double x : {0.0, 1.3e-5, 7.7e-4})
        EXPECT_NEAR(wave_Value(&w, x), 1 + 2 * std::sin(2 * M_PI * 10e3 * x + 5 * std::sin(2 * M_PI * 1e3 * x)), 1e-12);
}

TEST_F(Waveform, UnpreparedWaveformUsesTheDefaultSettings) {
    // Outside a transient a sine without a frequency runs at 1 kHz.
    ASSERT_EQ(set(WAVE_P_SIN, {0, 1}), 0);
    // wave_Value prepares the waveform itself when that has not been done, and the frequency it
    // fills in stays in values[2]. A quarter period at 1 kHz is 0.25 ms, the peak.
    EXPECT_NEAR(wave_Value(&w, 0.25e-3), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(w.values[2], 1000.0);
    // Setting the waveform again drops the prepared form.
    ASSERT_EQ(set(WAVE_P_PULSE, {0, 1}), 0);
    EXPECT_EQ(w.prepared, 0);
    EXPECT_NEAR(wave_Value(&w, 1e-5), 0.5, 1e-12);  // rise = default step 2e-5
}

TEST_F(Waveform, PwlInterpolationAndChecks) {
    // The point at 2 ms stands twice with one value. That segment has no length, so the
    // interpolation must not divide by it. Outside the points the first and last values hold: 1
    // before 1 ms and -1 after 4 ms.
    ASSERT_EQ(set(WAVE_P_PWL, {1e-3, 1, 2e-3, 3, 2e-3, 3, 4e-3, -1}), 0);
    ASSERT_EQ(prepare(), 0);
    struct {
        double t, v;
    } cases[] = {{0, 1}, {1e-3, 1}, {1.5e-3, 2}, {2e-3, 3}, {3e-3, 1}, {4e-3, -1}, {9e-3, -1}};
    for (auto c : cases) EXPECT_NEAR(wave_Value(&w, c.t), c.v, 1e-12) << c.t;

    const double vertical[] = {0, 0, 1e-3, 1, 1e-3, 2};
    const double back[] = {0, 0, 2e-3, 1, 1e-3, 2};
    const double repeated[] = {0, 0, 1e-3, 1, 1e-3, 1, 2e-3, 0};
    EXPECT_FALSE(wave_CheckPwl(vertical, 3));
    EXPECT_FALSE(wave_CheckPwl(back, 3));
    EXPECT_TRUE(wave_CheckPwl(repeated, 4));
    // The count is in points, not numbers: with 1 only the first pair is looked at and the jump at
    // 1 ms is out of reach.
    EXPECT_TRUE(wave_CheckPwl(vertical, 1));
}

TEST_F(Waveform, ValueCountsAreChecked) {
    EXPECT_EQ(set(WAVE_P_PULSE, {1}), E_FEWPARAM);
    EXPECT_EQ(set(WAVE_P_PULSE, {1, 2, 3, 4, 5, 6, 7, 8}), E_MANYPARAM);
    EXPECT_EQ(set(WAVE_P_SFFM, {1, 2, 3, 4, 5, 6}), E_MANYPARAM);
    EXPECT_EQ(set(WAVE_P_NOISE, {1}), E_FEWPARAM);
    EXPECT_EQ(w.kind, WAVE_NONE);  // refused values leave nothing behind
}

TEST_F(Waveform, NoiseMakesReproduciblePoints) {
    s.tstop = 4.0;
    wave_SeedRandom(17);
    ASSERT_EQ(set(WAVE_P_NOISE, {0.5, 1}), 0);
    ASSERT_EQ(prepare(), 0);
    ASSERT_EQ(w.kind, WAVE_PWL);
    // An interval of 0.5 up to 4 s gives points at 0 to 4.5 and a closing one at 5.0 with value 0;
    // count is in numbers, two to a point.
    ASSERT_EQ(w.count, 22);  // 11 points
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(w.values[2 * i], 0.5 * i);
    EXPECT_DOUBLE_EQ(w.values[20], 5.0);
    EXPECT_EQ(w.values[21], 0.0);
    std::vector<double> first(w.values, w.values + 22);

    SourceWaveform again{};
    // The points are drawn in wave_Prepare, so the seed has to be set again before the second one
    // to get the same sequence.
    wave_SeedRandom(17);
    ParamValue p;
    p.kind = PV_KIND_REALVECTOR;
    SharedArrayRef::resizeReal(p.realArray, 2);
    SharedArrayRef::realData(p.realArray)[0] = 0.5;
    SharedArrayRef::realData(p.realArray)[1] = 1;
    ASSERT_EQ(wave_SetParam(nullptr, WAVE_P_NOISE, &p, &again), 0);
    ASSERT_EQ(wave_Prepare(&again, nullptr, &s, "V2"), 0);
    EXPECT_EQ(std::vector<double>(again.values, again.values + 22), first);
    wave_Release(&again);

    // The generator gives 15-bit numbers, and a seed gives one sequence.
    wave_SeedRandom(17);
    int lo = 32767, hi = 0;
    for (int i = 0; i < 20000; ++i) {
        const int r = wave_Random15();
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 32767);
    EXPECT_GT(hi, 32000);
    EXPECT_LT(lo, 700);
    // Standard normal numbers: mean near 0, variance near 1.
    wave_SeedRandom(17);
    double sum = 0, sum2 = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double g = wave_Gaussian();
        sum += g;
        sum2 += g * g;
    }
    // For 20000 numbers the mean has a standard error of 1 / sqrt(20000) = 0.007 and the variance
    // one of sqrt(2 / 20000) = 0.01, so the limits are about four and five of these.
    EXPECT_NEAR(sum / n, 0.0, 0.03);
    EXPECT_NEAR(sum2 / n, 1.0, 0.05);
}

TEST_F(Waveform, NoiseDefinitionErrors) {
    // The keyword takes these values, as their number is right; an interval of 0 is refused on
    // preparing.
    ASSERT_EQ(set(WAVE_P_NOISE, {0, 1}), 0);
    EXPECT_EQ(prepare(), ER_GENERAL);
    ASSERT_EQ(set(WAVE_P_NOISE, {1e-3, 1, 5e-3, 5e-3}), 0);
    EXPECT_EQ(prepare(), ER_GENERAL);
}

class PwlFile : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        // The process id and the test name keep runs side by side out of each other's files.
        dir =
            std::filesystem::temp_directory_path() / ("halvern-pwl-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string write(const char* name, const std::string& text) {
        const std::string path = (dir / name).string();
        // The temporary stream closes at the end of the statement, so the text is written out
        // before the reader opens the path.
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(PwlFile, ReadsPairsAndNamesTheBadLine) {
    double* v = nullptr;
    int n = 0;
    JString error;
    const std::string bad = write("bad.txt", "* comment\n0 0\n1e-3, 1\n\n2e-3 0 3e-3 1x # trailing\n");
    EXPECT_EQ(wave_ReadPwlFile(bad.c_str(), &v, &n, &error), E_BADPWL);
    EXPECT_NE(std::string(error.c_str()).find("line 5"), std::string::npos) << error.c_str();
    EXPECT_NE(std::string(error.c_str()).find(bad), std::string::npos);

    const std::string ok = write("ok.txt", "0 0\n1e-3, 1\n\n2m 0 3m 1 # trailing\n");
    ASSERT_EQ(wave_ReadPwlFile(ok.c_str(), &v, &n, &error), 0);
    // n is the count of numbers: one pair on each of the first two lines and two on the last make
    // 8. The array belongs to the caller, who frees it with std::free.
    ASSERT_EQ(n, 8);
    EXPECT_EQ(v[2], 1e-3);
    EXPECT_DOUBLE_EQ(v[4], 2e-3);
    EXPECT_EQ(v[7], 1.0);
    std::free(v);

    const std::string odd = write("odd.txt", "0 0\n1e-3\n");
    EXPECT_EQ(wave_ReadPwlFile(odd.c_str(), &v, &n, &error), E_BADPWL);
    EXPECT_NE(std::string(error.c_str()).find("line 2"), std::string::npos);

    const std::string empty = write("empty.txt", "* nothing\n");
    EXPECT_EQ(wave_ReadPwlFile(empty.c_str(), &v, &n, &error), E_FILENOVALUES);

    const std::string missing = (dir / "missing.txt").string();
    EXPECT_EQ(wave_ReadPwlFile(missing.c_str(), &v, &n, &error), E_FILEOPENFAIL);
    EXPECT_NE(std::string(error.c_str()).find(missing), std::string::npos);

    // A line longer than the reader's buffer is refused, not split.
    const std::string longLine = write("long.txt", "0 0\n" + std::string(5000, '1') + " 1\n");
    EXPECT_EQ(wave_ReadPwlFile(longLine.c_str(), &v, &n, &error), E_BADPWL);
    EXPECT_NE(std::string(error.c_str()).find("line 2"), std::string::npos);
}

}  // namespace
