// The pole-zero analysis on circuits of the built-in elements: an RC ladder
// against its closed-form poles, coupled inductors with multipliers against
// the same coupling without them, and an analysis after a pole-zero run on
// the circuit's own matrix again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/JobRunner.h"
#include "analysis/Jobs.h"
#include "analysis/OutputServices.h"
#include "platform/brismol/JString.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Output {
    std::vector<std::string> names;
    std::vector<int> kinds;
    int valueType = 0;
    std::vector<std::complex<double>> values;  // of the last point
};
// The output callbacks receive no pointer to the test, so they leave their results in this global
// for the test body to read.
Output g_out;
// Only the address matters: it gives the analysis a non-null output handle, which the callbacks
// here never look into.
int g_token;

// Starting from an empty Output means that g_out describes the latest output opened, with nothing
// left from an earlier run in the same test. A record without a name is stored as an empty string,
// which keeps names, kinds and values in step by index.
int openOutput(OutputRequest* r) {
    g_out = Output();
    for (int i = 0; i < r->outputCount; ++i) {
        g_out.names.emplace_back(r->records[i].name ? r->records[i].name : "");
        g_out.kinds.push_back(r->records[i].kind);
    }
    g_out.valueType = r->valueType;
    r->output = reinterpret_cast<AnalysisOutput*>(&g_token);
    r->groupName = "g";
    return 0;
}
// Each point replaces the one before, so a sweep leaves just its last point. Real analyses may
// pass no imaginary array, and those values then get an imaginary part of 0.
int writePoint(CktCircuit*, AnalysisOutput*, double, const double* re, const double* im, int n, uint8_t) {
    g_out.values.clear();
    for (int i = 0; i < n; ++i) g_out.values.emplace_back(re[i], im ? im[i] : 0.0);
    return 0;
}
int closeOutput(AnalysisOutput*, AnalysisLineRecord*) { return 0; }

class PoleZeroTest : public ::testing::Test {
protected:
    // The callbacks are installed before any job can run, and ground is created ahead of every
    // element that connects to "0".
    void SetUp() override {
        AnalysisOutputServices services;
        services.openOutput = openOutput;
        services.writePoint = writePoint;
        services.closeOutput = closeOutput;
        ana_SetOutputServices(services);
        ASSERT_EQ(ckt_NewCircuit(&ckt, "pz", nullptr, 0), 0);
        CktNode* ground = nullptr;
        ASSERT_EQ(ckt_FindOrCreateNode(ckt, "0", nullptr, &ground), 0);
    }
    // Default services go back in place so that later tests don't write into g_out by accident.
    void TearDown() override {
        ckt_DeleteCircuit(ckt);
        ana_SetOutputServices(AnalysisOutputServices());
    }

    // The model is named after its type, so all elements of one type share it. The second resistor
    // therefore meets an existing model, which is why E_EXISTS counts as success.
    GENinstance* add(const char* type, const char* name, std::vector<const char*> nodes) {
        GENmodel* m = nullptr;
        const int rc = ckt_FindOrCreateModel(ckt, dev_FindDeviceType(type), &m, type, nullptr, nullptr, 0);
        EXPECT_TRUE(rc == 0 || rc == E_EXISTS) << rc;
        GENinstance* inst = nullptr;
        EXPECT_EQ(ckt_CreateInstance(ckt, m, &inst, name, 0), 0);
        EXPECT_EQ(ckt_ConnectInstance(ckt, inst, nodes), 0);
        return inst;
    }
    // One value travels as a scalar and several as a real vector, so values must hold at least one
    // entry. A failed ASSERT leaves only this helper, not the calling test, though the test is
    // still marked as failed.
    void set(GENinstance* inst, const char* keyword, std::vector<double> values) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p)) << keyword;
        ParamValue v(values[0]);
        if (values.size() > 1) {
            v.kind = PV_KIND_REALVECTOR;
            ASSERT_TRUE(SharedArrayRef::resizeReal(v.realArray, static_cast<int32_t>(values.size())));
            for (size_t i = 0; i < values.size(); ++i) SharedArrayRef::realData(v.realArray)[i] = values[i];
        }
        ASSERT_EQ(ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1), 0) << keyword;
    }
    // Two values make set() send "ac" as a vector. The amplitude of 1 lets the AC test read the
    // output voltage directly as the gain.
    void source(const char* name, const char* p) { set(add("Vsource", name, {p, "0"}), "ac", {1.0, 0.0}); }
    void two(const char* type, const char* keyword, const char* name, const char* p, const char* n, double v) {
        set(add(type, name, {p, n}), keyword, {v});
    }
    void job(const char* name, const std::vector<std::pair<int, const char*>>& texts, const std::vector<int>& flags) {
        JOB* j = nullptr;
        ASSERT_EQ(ana_CreateJob(ckt, name, JString(name), &j, nullptr), 0);
        for (const auto& [id, text] : texts) {
            ParamValue v;
            v.kind = PV_KIND_PLAIN;
            // The job is handed a bare pointer. In the ladder test it comes from a temporary
            // string that lives until the poleZero call is done, and the job has run by then.
            v.scalar.text = text;
            ASSERT_EQ(ana_SetJobParam(j, id, &v), 0) << id;
        }
        for (const int id : flags) {
            ParamValue v;
            v.kind = PV_KIND_INTEGER;
            v.scalar.integer = 1;
            ASSERT_EQ(ana_SetJobParam(j, id, &v), 0) << id;
        }
    }
    // `.pz i 0 j 0 vol pz` through the job runner.
    int poleZero(const char* i, const char* j) {
        // Ids 1 to 4 take the node names in the order of the line above; 5 and 9 are switches,
        // each set to 1.
        job("PZ", {{1, i}, {2, "0"}, {3, j}, {4, "0"}}, {5, 9});
        AnalysisLineRecord line;
        return ana_RunJobs(ckt, true, &line);
    }
    // Names and values are paired by index, so call this after a run that succeeded and wrote its
    // point. The rfind at position 0 is a test for a leading prefix.
    std::vector<std::complex<double>> roots(const char* prefix) {
        std::vector<std::complex<double>> r;
        for (size_t k = 0; k < g_out.names.size(); ++k)
            if (g_out.names[k].rfind(prefix, 0) == 0) r.push_back(g_out.values[k]);
        return r;
    }

    CktCircuit* ckt = nullptr;
};

TEST_F(PoleZeroTest, RcLadderPolesAreTheEigenvaluesOfItsTridiagonalMatrix) {
    // N sections of R and C with the far end open: s_k = -(4 / RC) sin^2((2k - 1) pi / (2 (2N + 1))).
    const int n = 30;
    source("vin", "n0");
    for (int k = 1; k <= n; ++k) {
        const std::string a = "n" + std::to_string(k - 1), b = "n" + std::to_string(k);
        two("Resistor", "r", ("r" + std::to_string(k)).c_str(), a.c_str(), b.c_str(), 1e3);
        two("Capacitor", "c", ("c" + std::to_string(k)).c_str(), b.c_str(), "0", 1e-12);
    }
    ASSERT_EQ(poleZero("n0", ("n" + std::to_string(n)).c_str()), 0);
    EXPECT_EQ(g_out.valueType, OutputValueComplex);
    // The run asks for zeros as well, so exactly n names also means that the ladder reported none.
    ASSERT_EQ(g_out.names.size(), static_cast<size_t>(n));
    EXPECT_EQ(g_out.names.front(), "pole#1");
    EXPECT_EQ(g_out.names.back(), "pole#30");
    EXPECT_THAT(g_out.kinds, ::testing::Each(5));
    std::vector<double> expected;
    for (int k = 1; k <= n; ++k) {
        // With R = 1e3 and C = 1e-12, 4 / RC is 4e9. For k = 1 the sine is about 0.02575, giving a
        // pole near -2.65e6; for k = 30 it is about 0.9987, giving one near -3.99e9.
        const double x = std::sin((2 * k - 1) * kPi / (2 * (2 * n + 1)));
        expected.push_back(-4e9 * x * x);
    }
    // Ascending order puts the most negative pole first. The computed poles are not sorted, so the
    // comparison also fixes the order in which the analysis reports them.
    std::sort(expected.begin(), expected.end());
    const std::vector<std::complex<double>> poles = roots("pole#");
    ASSERT_EQ(poles.size(), expected.size());
    for (size_t k = 0; k < poles.size(); ++k) {
        // The poles span a factor of about 1500, so the tolerance is relative to each one.
        EXPECT_NEAR(poles[k].real(), expected[k], 1e-9 * std::fabs(expected[k])) << k;
        EXPECT_EQ(poles[k].imag(), 0.0) << k;
    }
}

TEST_F(PoleZeroTest, CoupledInductorsWithMultipliersAreTheCouplingOfTheirShares) {
    // 2 mH and 8 mH, two in parallel each, coupled by 0.9: the 1 mH and
    // 4 mH pair. With 50 ohm, 10 nF and 2k: (s + 50000) (s^2 + 263158 s
    // + 1.316e11) by the determinant of the two coupled loops.
    auto build = [&](double l1, double l2, double m) {
        source("v1", "p");
        two("Resistor", "r", "rs", "p", "q", 50);
        GENinstance* a = add("Inductor", "l1", {"q", "0"});
        set(a, "l", {l1});
        GENinstance* b = add("Inductor", "l2", {"s", "0"});
        set(b, "l", {l2});
        // With m = 1 the multiplier is left unset, so the first build is the plain coupling that
        // the second is measured against. There, 2 mH with m = 2 acts as 2 / 2 = 1 mH, and 8 mH as
        // 4 mH.
        if (m != 1.0) {
            set(a, "m", {m});
            set(b, "m", {m});
        }
        // The coupling has no nodes of its own. It names its two inductors, which have already
        // been created.
        GENinstance* k = add("mutual", "k1", {});
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindInstanceParam("inductor1", ckt_InstanceType(k), &p));
        ParamValue v;
        v.kind = PV_KIND_PLAIN;
        v.scalar.text = "l1";
        ASSERT_EQ(ckt_SetInstanceParam(ckt, k, p->paramId, &v, -1), 0);
        ASSERT_TRUE(dev_FindInstanceParam("inductor2", ckt_InstanceType(k), &p));
        v.scalar.text = "l2";
        ASSERT_EQ(ckt_SetInstanceParam(ckt, k, p->paramId, &v, -1), 0);
        set(k, "coefficient", {0.9});
        two("Capacitor", "c", "c1", "s", "0", 10e-9);
        two("Resistor", "r", "rl", "s", "0", 2e3);
    };
    build(1e-3, 4e-3, 1.0);
    ASSERT_EQ(poleZero("p", "s"), 0);
    const std::vector<std::complex<double>> plain = roots("pole#");
    // The second circuit reuses the same element names, so the first has to be deleted. The poles
    // in plain are copies and outlive it.
    TearDown();
    SetUp();
    build(2e-3, 8e-3, 2.0);
    ASSERT_EQ(poleZero("p", "s"), 0);
    const std::vector<std::complex<double>> shared = roots("pole#");
    ASSERT_EQ(plain.size(), 3u);
    ASSERT_EQ(shared.size(), plain.size());
    // Poles are matched by index, and the difference is taken in the complex plane so that it
    // covers both parts of the conjugate pair.
    for (size_t k = 0; k < plain.size(); ++k) EXPECT_LE(std::abs(shared[k] - plain[k]), 1e-9 * std::abs(plain[k]));
    // The quadratic has a negative discriminant, so its roots are a conjugate pair with real part
    // -263158 / 2 = -131579. The real pole at -50000 lies to the right of them and comes last.
    EXPECT_NEAR(plain[2].real(), -50000.0, 1e-3);
}

TEST_F(PoleZeroTest, AnAnalysisAfterAPoleZeroRunWorksOnTheCircuitsOwnMatrix) {
    // RC low-pass, 1k and 1 uF: the pole at -1000, then twice more, then an
    // AC point at 1000 / (2 pi) Hz, where |V(out)| = 1 / sqrt 2.
    source("v1", "in");
    two("Resistor", "r", "r1", "in", "out", 1e3);
    two("Capacitor", "c", "c1", "out", "0", 1e-6);
    // Each pass adds a new job to the same circuit, so a run that left the matrix or the circuit
    // changed would show in the next pass. A single pole stands at -1 / (1e3 * 1e-6) = -1000.
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(poleZero("in", "out"), 0) << run;
        const std::vector<std::complex<double>> poles = roots("pole#");
        ASSERT_EQ(poles.size(), 1u) << run;
        EXPECT_NEAR(poles[0].real(), -1000.0, 1e-9) << run;
        EXPECT_TRUE(roots("zero#").empty()) << run;
    }
    JOB* ac = nullptr;
    ASSERT_EQ(ana_CreateJob(ckt, "AC", JString("ac"), &ac, nullptr), 0);
    IFparm row;
    ASSERT_TRUE(ana_FindJobParam(ac, "list", &row));
    ParamValue frequencies;
    frequencies.kind = PV_KIND_REALVECTOR;
    ASSERT_TRUE(SharedArrayRef::resizeReal(frequencies.realArray, 1));
    // This is about 159.15 Hz, where the angular frequency is 1000 and equals 1 / RC. The gain is
    // then 1 / (1 + j), whose magnitude is 1 / sqrt 2.
    SharedArrayRef::realData(frequencies.realArray)[0] = 1000.0 / (2 * kPi);
    ASSERT_EQ(ana_SetJobParam(ac, row.paramId, &frequencies), 0);
    AnalysisLineRecord line;
    ASSERT_EQ(ana_RunJobs(ckt, true, &line), 0);
    int32_t out = -1;
    ASSERT_EQ(ckt_FindNodeNumber(ckt, "out", &out), 0);
    ASSERT_GE(out, 1);
    ASSERT_GE(g_out.values.size(), static_cast<size_t>(out));
    // Ground has no entry among the values, so node number k sits at index k - 1. The check above
    // that out is at least 1 keeps the index from wrapping.
    EXPECT_NEAR(std::abs(g_out.values[static_cast<size_t>(out - 1)]), 1.0 / std::sqrt(2.0), 1e-9);
}

}  // namespace
