// The piecewise-linear source language: parse errors, point streams of the
// block kinds, values between points, and the guard against endless groups
// that never move the time line on.
#include <gmock/gmock.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <cstdio>
#include <cstring>

#include "Ckt/CktRunFiles.h"
#include "devices/Pwls.h"

namespace {

// Holds the message as a std::string copy, so it outlives the JString that parse() fills and
// compares directly with the text in a case table.
struct Parsed {
    int code;
    std::string error;
};

// The definition is changed by the parse, so it comes in by reference and the caller can go on to
// draw points from it.
Parsed parse(PwlsDefinition& d) {
    JString error;
    const int code = d.parse(&error);
    return {code, error.c_str()};
}

// Only builds the definition; the tests here parse it before they ask for points or values.
PwlsDefinition make(const char* text) { return PwlsDefinition(JString(text), pwls_DummyEvaluator(), pwls_Registry()); }

// Parses the text and draws exactly n points, going on past the end of the data if n is larger.
// The parse is checked with EXPECT because gtest's ASSERT macros work only in functions that
// return void.
std::vector<std::pair<double, double>> stream(const char* text, int n) {
    PwlsDefinition d(JString(text), pwls_DummyEvaluator(), pwls_Registry());
    JString error;
    EXPECT_EQ(d.parse(&error), 0) << text << ": " << error.c_str();
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i < n; ++i) {
        double t = 0, v = 0;
        d.nextPoint(&t, &v);
        out.emplace_back(t, v);
    }
    return out;
}

// Draws as many points as are wanted, so a case shows the end of a stream by listing points at
// 1e100. The time tolerance is relative with a small floor: 1e-15 at t = 0, about 2e-15 at 1 ms,
// and 1e88 at the end mark, where an absolute limit would mean nothing.
void expectStream(const char* text, const std::vector<std::pair<double, double>>& want) {
    const auto got = stream(text, static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-15 + 1e-12 * std::fabs(want[i].first)) << text << " point " << i;
        EXPECT_NEAR(got[i].second, want[i].second, 1e-12) << text << " point " << i;
    }
}

// In this table code 3 goes with text that cannot be read as written, and code 1 with sine or
// pulse parameters that read well but are missing or out of range.
TEST(PwlsParse, ErrorTexts) {
    struct Case {
        const char* text;
        int code;
        const char* error;
    };
    // Messages that echo the source stop at the offending token, write keywords in capitals and
    // join a plus sign to its number, as in "1m +x". Of the two pulses with 0.6m edges, the one
    // without a width fails on WIDTH and DELAY, since the edges alone take 1.2m of a 1m period;
    // with width 0 given, the check on the sum of the parts answers instead.
    const Case cases[] = {
        {"0 0 1m 5 2m 5 3m 0", 0, ""},
        {"0 0 1m", 0, ""},  // an item cut short by the end is dropped
        {"0 0 1m x", 3, "Number expected: 1m x"},
        {"0 0 1m + x", 3, "Number expected: 1m +x"},
        {"+ x", 3, "Number expected: + x"},
        {"+ 1m x", 3, "Number expected: +1m x"},
        {"+ 1m + x", 3, "Number expected: +1m +x"},
        {"value_scale_factor x", 3, "Number expected: VALUE_SCALE_FACTOR x"},
        {"time_scale_factor x", 3, "Number expected: TIME_SCALE_FACTOR x"},
        {"time_scale_factor 0 0 0", 3, "time_scale_factor must be greater than zero"},
        {"repeat 3 0 0 endrepeat", 3, "Repeat control expected: REPEAT 3"},
        {"repeat for x 0 0 endrepeat", 3, "Number expected: REPEAT FOR x"},
        {"repeat for 2 0 0 1m 1", 3, "REPEAT block missing ENDREPEAT"},
        {"xyz 1 2", 3, "Unrecognised symbol: xyz"},
        {"{a+b}", 3, "Missing '}'"},
        {"0 0 }", 3, "Missing '}'"},
        {"sin freq 1k end", 0, ""},
        {"sin freq 1k colour 3 end", 0, ""},
        {"sin peak 2 end", 1, "Required parameter in 'SINE' not set: 'freq'"},
        {"sin freq x end", 3, "Unexpected value after 'freq': x"},
        {"sin freq 1k minpoints 0 end", 1, "Invalid parameter in 'SINE': 'minpoints' must be greater than 0"},
        {"sin freq 1k minpoints 1 end", 1, "Invalid parameter in 'SINE': 'minpoints' must be greater than 1"},
        {"sin freq 1k", 0, ""},  // no "end": the block is dropped
        {"0 0 1m 1 sin", 3, "Missing \"END\""},
        {"pulse rise 1u end", 1, "PERIOD parameter is missing"},
        {"pulse period 1m end", 0, ""},
        {"pulse period 1m rise 0.6m fall 0.6m end", 1, "WIDTH and DELAY must not be less than zero"},
        {"pulse period 1m rise 0.6m fall 0.6m width 0 end", 1,
         "Invalid parameter in 'PULSE': 'period' is less than the sum of its parts."},
        {"pulse period 1m rise 0 end", 1, "RISE, FALL, and PERIOD must be greater than zero"},
        {"pulse period 1m v1 y end", 3, "Unexpected value after 'v1': y"},
        // An endless group without points could never end.
        {"repeat forever endrepeat", 3, "REPEAT FOREVER block has no points"},
        {"repeat for -1 endrepeat", 3, "REPEAT FOREVER block has no points"},
    };
    // Each case gets a definition of its own, so nothing left by a failed parse reaches the next
    // one.
    for (const Case& c : cases) {
        PwlsDefinition d = make(c.text);
        const Parsed p = parse(d);
        EXPECT_EQ(p.code, c.code) << c.text;
        EXPECT_EQ(p.error, c.error) << c.text;
    }
}

TEST(PwlsStream, PointsRelativePointsAndTokens) {
    // Once the points are used up, nextPoint() answers 1e100 with the last value, and keeps doing
    // so: the second end mark checks that the end is stable.
    expectStream("0 0 1m 5 2m 5 3m 0", {{0, 0}, {1e-3, 5}, {2e-3, 5}, {3e-3, 0}, {1e100, 0}, {1e100, 0}});
    // A plus before the time adds to the time of the point before: 0, then 0 + 1m, then 1m + 1m.
    expectStream("0 0 + 1m 5 + 1m 5", {{0, 0}, {1e-3, 5}, {2e-3, 5}, {1e100, 5}});
    // "1+2" is the two tokens 1 and 2; "1 + 2" the point (1, 2) with a relative value.
    expectStream("1+2", {{1, 2}});
    // No point comes before this one, so the relative value counts from 0 and gives 0 + 2 = 2.
    expectStream("1 + 2", {{1, 2}});
    // A brace expression reads as 0 with the sources' evaluator.
    expectStream("{a} 1 1m {b}", {{0, 1}, {1e-3, 0}});
    // Each factor touches one axis only. The value factor 2 turns (1m, 1) into (1m, 2), while the
    // time factor 2 turns it into (2m, 1).
    expectStream("value_scale_factor 2 0 0 1m 1", {{0, 0}, {1e-3, 2}});
    expectStream("time_scale_factor 2 0 0 1m 1", {{0, 0}, {2e-3, 1}});
    expectStream("time_scale_factor 1m 0 0 1 1", {{0, 0}, {1e-3, 1}});
}

TEST(PwlsStream, RepeatedGroups) {
    // Each pass starts where the one before ended. The second pass's "0 0" falls on 2m, where a
    // point already stands, and is left out, so three passes give 1 + 3 x 2 = 7 points before the
    // end mark.
    expectStream("repeat for 3 0 0 1m 1 2m 0 endrepeat",
                 {{0, 0}, {1e-3, 1}, {2e-3, 0}, {3e-3, 1}, {4e-3, 0}, {5e-3, 1}, {6e-3, 0}, {1e100, 0}});
    // With relative times no pass begins on an existing point, so nothing is dropped: 2 x 2 = 4
    // points.
    expectStream("repeat for 2 + 1m 1 + 1m 0 endrepeat", {{1e-3, 1}, {2e-3, 0}, {3e-3, 1}, {4e-3, 0}, {1e100, 0}});
    // The "0 0" of later passes falls on the end of the pass before and is dropped. The value
    // therefore stays at 1 from 1m on and does not fall back to 0.
    expectStream("repeat forever 0 0 1m 1 endrepeat", {{0, 0}, {1e-3, 1}, {2e-3, 1}, {3e-3, 1}});
    // A negative count means endless. The group is 2m long, so the fourth point is the second
    // pass's 1m + 2m = 3m.
    expectStream("repeat for -1 0 0 1m 1 2m 0 endrepeat", {{0, 0}, {1e-3, 1}, {2e-3, 0}, {3e-3, 1}, {4e-3, 0}});
}

TEST(PwlsStream, EndlessGroupThatNeverAdvancesEnds) {
    // Every pass yields only the point at its own start: the stream ends
    // instead of looping.
    expectStream("0 1 repeat forever 0 2 endrepeat", {{0, 1}, {1e100, 1}, {1e100, 1}});
    // No point stands before this group, so its first pass does yield (0, 3). Later passes stay at
    // time 0, and the end mark carries the value 3.
    expectStream("repeat forever + 0 3 endrepeat", {{0, 3}, {1e100, 3}});
}

TEST(PwlsStream, GeneratedPulseAndSine) {
    // With only the period given, the levels are -1 and 1 and each edge takes 1u. Edges are
    // centred on multiples of half the period, so the stream starts in the middle of a rise at
    // value 0, falls from 0.4995m to 0.5005m, and ends after two cycles in mid-rise at 2m.
    expectStream("pulse period 1m cycles 2 end", {{0, 0},
                                                  {0.5e-6, 1},
                                                  {0.4995e-3, 1},
                                                  {0.5005e-3, -1},
                                                  {0.9995e-3, -1},
                                                  {1.0005e-3, 1},
                                                  {1.4995e-3, 1},
                                                  {1.5005e-3, -1},
                                                  {1.9995e-3, -1},
                                                  {2e-3, 0},
                                                  {1e100, 0}});

    PwlsDefinition d = make("sin freq 1k cycles 1 end");
    ASSERT_EQ(parse(d).code, 0);
    std::vector<double> times;
    for (int i = 0; i < 14; ++i) {
        double t = 0, v = 0;
        d.nextPoint(&t, &v);
        // One cycle is cut into 12 steps, which makes 13 points with both ends. The fourteenth
        // draw is the end mark at 1e100, and this test keeps it out of the count.
        if (t < 1e99) {
            times.push_back(t);
            EXPECT_NEAR(v, std::sin(2 * M_PI * 1e3 * t), 1e-12) << t;
        }
    }
    ASSERT_EQ(times.size(), 13u);
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_NEAR(times.back(), 1e-3, 1e-18);

    // Between two of its points a sine block gives the exact sine.
    PwlsDefinition e = make("sin freq 1k end");
    ASSERT_EQ(parse(e).code, 0);
    double t = 0, v = 0;
    e.nextPoint(&t, &v);
    e.nextPoint(&t, &v);
    e.nextPoint(&t, &v);
    // The three draws leave the window between 1/12 ms and 2/12 ms, and 0.1 ms lies inside it. A
    // straight line there would give 0.5 + 0.2 x 0.366 = 0.573, but the sine of 36 degrees is
    // 0.588, so the tolerance tells the two apart.
    const double x = 0.1e-3;
    double value = 0;
    EXPECT_EQ(e.valueAt(x, &value), 0);
    EXPECT_NEAR(value, std::sin(2 * M_PI * 1e3 * x), 1e-12);

    // A sine block after the point (5m, 2) starts at 5m.
    expectStream("5m 2 sin freq 1k end", {{5e-3, 2}, {5e-3 + 1e-3 / 12, std::sin(2 * M_PI / 12)}});
}

// valueAt() works between the two points drawn last, so each question has to follow the
// nextPoint() that brings its time into that window.
TEST(PwlsValue, InterpolationEmptyDefinitionAndOutsideTheWindow) {
    PwlsDefinition d = make("0 0 1m 1 2m 0");
    ASSERT_EQ(parse(d).code, 0);
    double t = 0, v = 0;
    d.nextPoint(&t, &v);
    d.nextPoint(&t, &v);
    double value = 0;
    // Two points are drawn, so the window is 0 to 1m and a quarter of the way up gives 0.25.
    EXPECT_EQ(d.valueAt(0.25e-3, &value), 0);
    EXPECT_NEAR(value, 0.25, 1e-12);
    // Moves the window on to 1m to 2m, where the value falls from 1 to 0 and is 0.5 halfway.
    d.nextPoint(&t, &v);
    EXPECT_EQ(d.valueAt(1.5e-3, &value), 0);
    EXPECT_NEAR(value, 0.5, 1e-12);

    PwlsDefinition empty = make("");
    ASSERT_EQ(parse(empty).code, 0);
    empty.nextPoint(&t, &v);
    // Starts from a value other than 0, so the 0 checked below must have been written by
    // valueAt().
    value = 7;
    empty.valueAt(1e-3, &value);
    EXPECT_EQ(value, 0.0);

    // After a reset the stream starts again.
    d.reset();
    d.nextPoint(&t, &v);
    // The stream had already reached 2m, so time 0 can only come from starting over.
    EXPECT_EQ(t, 0.0);
}

}  // namespace

namespace {

// The fake opener leaves what it was asked with here, for the test to compare after the parse.
CktCircuit* g_seenCircuit = nullptr;
std::string g_seenName;
// Serves two points from memory under one name and answers null, as for a file that does not
// exist, under others. The data is static because the stream goes on reading it after this
// function returns, and its length leaves out the closing zero byte.
FILE* fakeOpener(CktCircuit* circuit, const char* name, const char* mode) {
    g_seenCircuit = circuit;
    g_seenName = name;
    static const char data[] = "0 1\n1m 3\n";
    return std::strcmp(name, "inline.txt") == 0 ? fmemopen(const_cast<char*>(data), sizeof data - 1, mode) : nullptr;
}

TEST(PwlsFile, FileItemsGoThroughTheRunFileOpenerAndAMissingFileIsAnError) {
    // Runs before the fake opener is set, so the message comes from a real attempt to open the
    // file.
    PwlsDefinition missing = make("file halvern_no_such_pwls.txt");
    const Parsed p = parse(missing);
    EXPECT_EQ(p.code, 3);
    EXPECT_EQ(p.error, "Cannot open PWLS file 'halvern_no_such_pwls.txt'");

    // The circuit's opener is asked, with the circuit, for the name as
    // written: a netlist's embedded file is found there.
    CktRunFileOpener old = ckt_SetRunFileOpener(fakeOpener);
    // An address that is not null and easy to recognise is enough, because fakeOpener() stores the
    // pointer without reading through it.
    auto* circuit = reinterpret_cast<CktCircuit*>(&g_seenName);  // only passed through
    PwlsDefinition d = make("file inline.txt");
    // The circuit has to be set before the parse, since the file is opened during the parse and
    // not at the first point.
    d.setCircuit(circuit);
    // gtest evaluates the streamed part only on failure, so the second parse does not run when the
    // first succeeds.
    ASSERT_EQ(parse(d).code, 0) << parse(d).error;
    EXPECT_EQ(g_seenCircuit, circuit);
    EXPECT_EQ(g_seenName, "inline.txt");
    double t = 0, v = 0;
    d.nextPoint(&t, &v);
    EXPECT_DOUBLE_EQ(t, 0.0);
    EXPECT_DOUBLE_EQ(v, 1.0);
    d.nextPoint(&t, &v);
    EXPECT_DOUBLE_EQ(t, 1e-3);
    EXPECT_DOUBLE_EQ(v, 3.0);
    // The opener is shared by the whole program, so the former one is put back for the tests that
    // follow.
    ckt_SetRunFileOpener(old);
}

}  // namespace
