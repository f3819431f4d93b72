// Small test-only devices and a circuit builder for the engine tests: a
// linear resistor, an independent voltage source with a branch equation, and
// an ideal exponential diode i = Is (exp(v / Vt) - 1) without limiting.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktDeviceAbi.h"

struct TestTwoTerminal {
    GENinstance gen;
    int32_t pos;
    int32_t neg;
    int32_t branch;
    double value;  // resistance, source voltage or saturation current
    SpElement* e[5];
    int convTestCalls;
};

struct TestDeviceTypes {
    int resistor = -1;
    int vsource = -1;
    int diode = -1;
    int rshuntProbe = -1;
    int latch = -1;     // resistor-like, category "semi;MOS;lat"
    int oldLatch = -1;  // resistor-like, category "semi;MOS;oldlat"
};
const TestDeviceTypes& testDeviceTypes();

// What `f` holds from its start.
std::string readStream(FILE* f);
// What `write` prints into a temporary file.
std::string writtenBy(const std::function<void(FILE*)>& write);

// Thermal voltage used by the test diode.
inline constexpr double kTestVt = 0.025852;

class CircuitFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TestTwoTerminal* add(int type, const char* name, const char* pos, const char* neg, double value);
    TestTwoTerminal* resistor(const char* name, const char* p, const char* n, double r) {
        return add(testDeviceTypes().resistor, name, p, n, r);
    }
    TestTwoTerminal* vsource(const char* name, const char* p, const char* n, double v) {
        return add(testDeviceTypes().vsource, name, p, n, v);
    }
    TestTwoTerminal* diode(const char* name, const char* p, const char* n, double is) {
        return add(testDeviceTypes().diode, name, p, n, is);
    }
    // Set-up and precalculation, as the job runner does before an analysis.
    int setup();
    // Set-up, then the operating point of a new DC analysis.
    int operatingPoint();
    double v(const char* node);
    int eq(const char* node);
    std::vector<std::string> events();
    std::vector<std::string> errors();
    std::vector<std::string> warnings();

    CktCircuit* ckt = nullptr;
};
