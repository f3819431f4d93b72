// Sweep specifications, the job runner and the swept analyses (DC sweep, AC,
// transfer function, noise) on circuits of the built-in elements, checked
// against values worked out by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/OutputServices.h"
#include "analysis/EventLog.h"
#include "analysis/JobRunner.h"
#include "analysis/Jobs.h"
#include "analysis/MatrixInterface.h"
#include "analysis/NoiseSources.h"
#include "analysis/Sweep.h"
#include "analysis/SweptAnalysis.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ExtSim.h"
#include "Ckt/ParamExpression.h"
#include "expr/ParseTree.h"
#include "expr/Variables.h"
#include "platform/brismol/StringList.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

constexpr double kPi = 3.14159265358979323846;

// --- what the analyses handed to the output services --------------------------

struct Captured {
    int opens = 0, closes = 0;
    // Grows over all opens of a test, unlike names, kinds and the points, so back() is the
    // analysis opened last.
    std::vector<std::string> analyses;
    std::vector<std::string> names;  // of the last open
    std::vector<int> kinds;          // of the last open
    std::string referenceName;
    int valueType = 0;
    std::vector<double> x;
    std::vector<std::vector<double>> re, im;
};
Captured g_out;
AnalysisOutput* const kOutput = reinterpret_cast<AnalysisOutput*>(&g_out);

// Points are kept for the latest output only: a swept analysis opens its
// operating-point group first, then its own.
int openOutput(OutputRequest* r) {
    ++g_out.opens;
    g_out.x.clear();
    g_out.re.clear();
    g_out.im.clear();
    g_out.analyses.push_back(r->analysisName ? r->analysisName : "");
    g_out.names.clear();
    g_out.kinds.clear();
    for (int i = 0; i < r->outputCount; ++i) {
        g_out.names.emplace_back(r->records[i].name ? r->records[i].name : "");
        g_out.kinds.push_back(r->records[i].kind);
    }
    g_out.referenceName = r->referenceName ? r->referenceName : "";
    g_out.valueType = r->valueType;
    r->output = kOutput;
    r->groupName = "g";
    return 0;
}
int writePoint(CktCircuit*, AnalysisOutput*, double x, const double* re, const double* im, int n, uint8_t) {
    g_out.x.push_back(x);
    g_out.re.emplace_back(re, re + n);
    // The imaginary row gets zeros when no array is given, so re and im have the same shape and
    // at() can build a complex value for real analyses as well.
    g_out.im.emplace_back(im ? std::vector<double>(im, im + n) : std::vector<double>(static_cast<size_t>(n), 0.0));
    return 0;
}
int closeOutput(AnalysisOutput*, AnalysisLineRecord*) {
    ++g_out.closes;
    return 0;
}

class SweptAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_out = Captured();
        AnalysisOutputServices services;
        services.openOutput = openOutput;
        services.writePoint = writePoint;
        services.closeOutput = closeOutput;
        // The services are set for the process and not for the circuit, which is why TearDown puts
        // the defaults back after deleting it.
        ana_SetOutputServices(services);
        ASSERT_EQ(ckt_NewCircuit(&ckt, "swept", nullptr, 0), 0);
        CktNode* ground = nullptr;
        ASSERT_EQ(ckt_FindOrCreateNode(ckt, "0", nullptr, &ground), 0);
    }
    void TearDown() override {
        ckt_DeleteCircuit(ckt);
        ana_SetOutputServices(AnalysisOutputServices());
    }

    // Gives the element no value; the callers set what their type needs. One model per type, named
    // m_ plus the type, is shared by all its instances (E_EXISTS is the answer for the second), so
    // a model parameter set through one instance holds for the others. Errors name models this
    // way, as in 'm_Switch'.
    GENinstance* add(const char* type, const char* name, std::vector<const char*> nodes) {
        GENmodel* m = nullptr;
        const int t = dev_FindDeviceType(type);
        EXPECT_GE(t, 0) << type;
        const int rc = ckt_FindOrCreateModel(ckt, t, &m, (std::string("m_") + type).c_str(), nullptr, nullptr, 0);
        EXPECT_TRUE(rc == 0 || rc == E_EXISTS) << rc;
        GENinstance* inst = nullptr;
        EXPECT_EQ(ckt_CreateInstance(ckt, m, &inst, name, 0), 0);
        EXPECT_EQ(ckt_ConnectInstance(ckt, inst, nodes), 0);
        return inst;
    }
    void set(GENinstance* inst, const char* keyword, double value) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p)) << keyword;
        ParamValue v(value);
        ASSERT_EQ(ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1), 0) << keyword;
    }
    void setVector(GENinstance* inst, const char* keyword, std::vector<double> values) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p)) << keyword;
        ParamValue v;
        v.kind = PV_KIND_REALVECTOR;
        ASSERT_TRUE(SharedArrayRef::resizeReal(v.realArray, static_cast<int32_t>(values.size())));
        std::copy(values.begin(), values.end(), SharedArrayRef::realData(v.realArray));
        ASSERT_EQ(ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1), 0) << keyword;
    }
    GENinstance* resistor(const char* name, const char* p, const char* n, double r) {
        GENinstance* inst = add("Resistor", name, {p, n});
        set(inst, "r", r);
        return inst;
    }
    GENinstance* vsource(const char* name, const char* p, const char* n, double dc, double ac = 0.0) {
        GENinstance* inst = add("Vsource", name, {p, n});
        set(inst, "dc", dc);
        if (ac != 0.0) setVector(inst, "ac", {ac, 0.0});
        return inst;
    }
    // V1 (dc volts) across R1 = 1k from in to out and R2 = 3k from out to
    // ground: out is three quarters of in.
    void divider(double dc) {
        vsource("V1", "in", "0", dc);
        resistor("R1", "in", "out", 1000.0);
        resistor("R2", "out", "0", 3000.0);
    }
    GENinstance* capacitor(const char* name, const char* p, const char* n, double c) {
        GENinstance* inst = add("Capacitor", name, {p, n});
        set(inst, "c", c);
        return inst;
    }

    // Names match without regard to case; the tests use both "AC" and "ac". The job goes into the
    // circuit, and a sweep job is kept apart in ckt->sweepJob, so one run can have an analysis and
    // a sweep over it.
    JOB* job(const char* analysis) {
        JOB* j = nullptr;
        EXPECT_EQ(ana_CreateJob(ckt, analysis, JString("job"), &j, nullptr), 0);
        return j;
    }
    // The keyword is looked up in the table of this very job. The code of ana_SetJobParam is
    // returned unchecked, because some tests expect a refusal.
    int param(JOB* j, const char* keyword, ParamValue value) {
        IFparm row;
        EXPECT_TRUE(ana_FindJobParam(j, keyword, &row)) << keyword;
        return ana_SetJobParam(j, row.paramId, &value);
    }
    int param(JOB* j, const char* keyword, double value) { return param(j, keyword, ParamValue(value)); }
    int text(JOB* j, const char* keyword, const char* value) {
        ParamValue v;
        v.scalar.text = value;
        return param(j, keyword, v);
    }
    int vec(JOB* j, const char* keyword, std::vector<double> values) {
        ParamValue v;
        v.kind = PV_KIND_REALVECTOR;
        EXPECT_TRUE(SharedArrayRef::resizeReal(v.realArray, static_cast<int32_t>(values.size())));
        std::copy(values.begin(), values.end(), SharedArrayRef::realData(v.realArray));
        return param(j, keyword, v);
    }
    ParamValue ask(JOB* j, const char* keyword) {
        IFparm row;
        EXPECT_TRUE(ana_FindJobParam(j, keyword, &row)) << keyword;
        ParamValue v;
        EXPECT_EQ(ana_AskJobParam(j, row.paramId, &v), 0) << keyword;
        return v;
    }

    // Uses the fixture's line record, so a snapshot file the run opened stays reachable in
    // line.snapshotFile afterwards, where the test can close it.
    int run() { return ana_RunJobs(ckt, true, &line); }

    // The column number is good until the next open, which brings new names. A missing name is
    // recorded as a failure and gives column 0, so that the test goes on.
    int index(const char* name) {
        for (size_t i = 0; i < g_out.names.size(); ++i)
            if (g_out.names[i] == name) return static_cast<int>(i);
        ADD_FAILURE() << "no output " << name;
        return 0;
    }
    // The checked at() turns a missing point into an exception that fails the test, rather than a
    // read past the end.
    std::complex<double> at(size_t point, const char* name) {
        const size_t i = static_cast<size_t>(index(name));
        return {g_out.re.at(point).at(i), g_out.im.at(point).at(i)};
    }
    std::vector<std::string> errors() {
        StringList list;
        ckt_GetErrors(ckt, list);
        std::vector<std::string> out;
        for (StringListNode* n = list.head; n; n = n->next) out.emplace_back(n->text.c_str());
        return out;
    }

    CktCircuit* ckt = nullptr;
    AnalysisLineRecord line;
};

// --- sweep counts and messages ----------------------------------------------------

struct CountCase {
    // The values stand in the order the keyword takes them: count, start, stop for lin; start,
    // stop, step for stp; points per decade or octave, start, stop for dec and oct; the points
    // themselves for list.
    const char* form;
    std::vector<double> values;
    int count;
    double first, second, last;
};

TEST_F(SweptAnalysisTest, StepCountsOfEveryStepMode) {
    // The counts include both ends: (1 - 0) / 0.1 + 1 = 11 for stp, 10 points in each of 3 decades
    // + 1 = 31 for dec, 1 in each of 4 octaves + 1 = 5 for oct. A downward range steps down
    // although the step is given as positive.
    const CountCase cases[] = {
        {"lin", {11, 0, 1}, 11, 0.0, 0.1, 1.0},
        {"stp", {0, 1, 0.1}, 11, 0.0, 0.1, 1.0},
        {"stp", {1, 0, 0.1}, 11, 1.0, 0.9, 0.0},  // reversed: steps down
        {"dec", {10, 1, 1000}, 31, 1.0, std::pow(10.0, 0.1), 1000.0},
        {"dec", {10, 1000, 1}, 31, 1000.0, 1000.0 / std::pow(10.0, 0.1), 1.0},
        {"oct", {1, 1, 16}, 5, 1.0, 2.0, 16.0},
        {"list", {3, 1, 2}, 3, 3.0, 1.0, 2.0},
        {"stp", {1, 1, 0}, 1, 1.0, 1.0, 1.0},
        // A million steps: the rounding slack must not add a point past stop.
        {"stp", {0, 1, 1e-6}, 1000001, 0.0, 1e-6, 1.0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + std::to_string(c.values[0]) + " " + std::to_string(c.values[1]));
        JOB* j = job("sweep");
        ASSERT_EQ(text(j, "param", "p"), 0);
        ASSERT_EQ(vec(j, c.form, c.values), 0);
        SweepController ctl;
        ASSERT_EQ(ana_ConfigureSweep(ctl, ckt, *ana_SweepSettingsOf(j), true), 0);
        EXPECT_EQ(ctl.count, c.count);
        // The controller is walked to its end and the values counted, so that count and isDone are
        // checked against each other.
        std::vector<double> values;
        for (; !ctl.isDone(); ana_NextStep(ctl, ckt))
            if (!ctl.isDone()) values.push_back(ctl.value);
        ASSERT_EQ(static_cast<int>(values.size()), c.count);
        // With a first value of 0 the tolerance is 0 too: the start must come out exact. The last
        // value gets an absolute 1e-12 more below, since a sweep down to 0 may end on a rounding
        // residue.
        EXPECT_NEAR(values.front(), c.first, 1e-9 * std::fabs(c.first));
        // A sweep of one point has no second value; the table repeats the first there only to fill
        // the field.
        if (c.count > 1) {
            EXPECT_NEAR(values[1], c.second, 1e-9 * std::fabs(c.second));
        }
        EXPECT_NEAR(values.back(), c.last, 1e-6 * std::fabs(c.last) + 1e-12);
    }
}

TEST_F(SweptAnalysisTest, SweepSpecificationErrors) {
    struct ErrorCase {
        const char* form;
        std::vector<double> values;
        std::vector<std::string> messages;
    } cases[] = {
        {"stp", {1, 2, 0}, {"Zero step size in SWEEP specification"}},
        {"oct", {4, -1, 4}, {"Start and stop must be non-zero and of the same sign for a DECADE or OCTAVE sweep"}},
        {"dec",
         {0, 0, 10},
         {"Start and stop must be non-zero and of the same sign for a DECADE or OCTAVE sweep",
          "Number of points per decade must be >0 for a DECADE or OCTAVE sweep"}},
        // Counts past what a controller holds are refused with the count,
        // never wrapped to a negative count that runs no point at all.
        {"lin",
         {2147483648.0, 1, 1e6},
         {"Too many points in SWEEP specification: 2147483648 (the limit is 2147483647)"}},
        {"stp", {0, 2.15, 1e-9}, {"Too many points in SWEEP specification: 2150000001 (the limit is 2147483647)"}},
        {"dec", {1e10, 1, 1e6}, {"Too many points in SWEEP specification: 60000000001 (the limit is 2147483647)"}},
        {"oct", {std::nan(""), 1, 2}, {"Number of points per decade must be >0 for a DECADE or OCTAVE sweep"}},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.form);
        // errors() gives back what has gathered since the last clear, and the list is compared as
        // a whole, so each case needs an empty one.
        ckt_ClearErrors(ckt);
        JOB* j = job("sweep");
        ASSERT_EQ(text(j, "param", "p"), 0);
        ASSERT_EQ(vec(j, c.form, c.values), 0);
        SweepController ctl;
        // The keyword took the values above; whether they make a sweep is decided here. Both
        // faults of the dec case are reported, in this order. For the limits: 2.15 / 1e-9 + 1 =
        // 2150000001 and 6 decades x 1e10 + 1 = 60000000001, both past 2147483647. The NaN count
        // is refused like one that is not above 0.
        EXPECT_EQ(ana_ConfigureSweep(ctl, ckt, *ana_SweepSettingsOf(j), true), ER_GENERAL);
        EXPECT_EQ(errors(), c.messages);
    }
    // Too few values are refused by the keyword itself.
    JOB* j = job("sweep");
    EXPECT_EQ(vec(j, "lin", {1, 2}), E_FEWPARAM);
    EXPECT_EQ(vec(j, "list", {}), E_FEWPARAM);
}

TEST_F(SweptAnalysisTest, DescriptorTablesAndKeywordAnswers) {
    const std::pair<const char*, int> sizes[] = {{"AC", 29}, {"DC", 28}, {"TF", 34}, {"NOISE", 33}, {"Sweep", 27}};
    for (const auto& [name, count] : sizes) {
        JOB* j = job(name);
        AnalysisDescriptorInfo info{};
        ASSERT_TRUE(ana_GetDescriptorInfo(j, &info));
        EXPECT_EQ(info.numParms, count) << name;
        IFparm row;
        ASSERT_TRUE(ana_FindJobParam(j, "runname", &row));
        EXPECT_EQ(row.paramId, 26) << name;  // the shared row, never the trailing one
    }
    JOB* ac = job("ac");
    EXPECT_STREQ(ask(ac, "mode").scalar.text, "Freq");
    ASSERT_EQ(param(ac, "F", 1000.0), 0);
    // Setting F acts on the circuit at once, without a run: omega = 2 pi x 1000.
    EXPECT_NEAR(ckt->omega, 2000.0 * kPi, 1e-9);
    ParamValue v;
    EXPECT_EQ(ana_SetJobParam(ac, 28, &v), E_BADPARM);

    JOB* dc = job("dc");
    ASSERT_EQ(vec(dc, "lin", {2, 0, 1}), 0);
    EXPECT_DOUBLE_EQ(ask(dc, "step").scalar.real, 1.0);
    ASSERT_EQ(vec(dc, "stp", {0, 10}), 0);
    // Without a third value the step is a fiftieth of the range: 10 / 50 = 0.2.
    EXPECT_DOUBLE_EQ(ask(dc, "step").scalar.real, 0.2);
    ASSERT_EQ(param(dc, "monte", ParamValue(5.0)), 0);
    EXPECT_STREQ(ask(dc, "label").scalar.text, "Run");
    ASSERT_EQ(param(dc, "repeat", ParamValue(3.0)), 0);
    EXPECT_STREQ(ask(dc, "mode").scalar.text, "Unknown");
    ASSERT_EQ(vec(dc, "stp", {2, 2, 0}), 0);
    EXPECT_EQ(ask(dc, "lin").realArray->length, 3);
    // A step of 0 gives no quotient for the number of points, and the answer holds 1e30 in its
    // place. The array is read while the temporary ParamValue that ask returned still lives, up to
    // the end of the statement.
    EXPECT_DOUBLE_EQ(SharedArrayRef::realData(ask(dc, "lin").realArray)[0], 1e30);
}

// --- DC sweep -----------------------------------------------------------------------

TEST_F(SweptAnalysisTest, DcSweepOfASourceAcrossADivider) {
    divider(0.0);
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    ASSERT_EQ(vec(dc, "stp", {0, 10, 1}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 11u);
    EXPECT_EQ(g_out.analyses.back(), "DC");
    EXPECT_EQ(g_out.referenceName, "V1");
    // The sweep replaces the 0 V the source was given, so at point i the source is i volts and out
    // is 3 / 4 of it.
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_DOUBLE_EQ(g_out.x[i], static_cast<double>(i));
        EXPECT_NEAR(at(i, "out").real(), 0.75 * static_cast<double>(i), 1e-12);
        EXPECT_NEAR(at(i, "in").real(), static_cast<double>(i), 1e-12);
    }
    EXPECT_EQ(g_out.closes, 1);
}

TEST_F(SweptAnalysisTest, ParameterSweepReachesAnInstanceExpression) {
    vsource("V1", "in", "0", 4.0);
    resistor("R1", "in", "out", 1000.0);
    GENinstance* r2 = add("Resistor", "R2", {"out", "0"});
    IFparm* row = nullptr;
    ASSERT_TRUE(dev_FindInstanceParam("r", ckt_InstanceType(r2), &row));
    ParamValue v;
    v.kind = PV_KIND_PARAMEXPR;
    v.scalar.text = "rv";
    // As the netlist reader leaves it: the swept parameter defined and held
    // fixed (so that the instance keeps its expression instead of the number),
    // the expression evaluated.
    expr_DefineFixedParam(ckt, "rv", 500.0);
    ASSERT_EQ(ckt_SetInstanceParam(ckt, r2, row->paramId, &v, -1), 0);
    ASSERT_TRUE(expr_EvaluateInstanceParams(ckt, 1, 3, nullptr));
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "param", "rv"), 0);
    ASSERT_EQ(vec(dc, "list", {1000.0, 3000.0}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 2u);
    // The leading # marks a swept parameter, where a swept device gives its bare name. With 4 V at
    // the top, out is 4 x 1000 / 2000 = 2 V and 4 x 3000 / 4000 = 3 V.
    EXPECT_EQ(g_out.referenceName, "#rv");
    EXPECT_NEAR(at(0, "out").real(), 2.0, 1e-12);
    EXPECT_NEAR(at(1, "out").real(), 3.0, 1e-12);
}

TEST_F(SweptAnalysisTest, AnAbortRequestEndsTheSweepAfterThePoint) {
    vsource("V1", "in", "0", 0.0);
    resistor("R1", "in", "0", 1000.0);
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    ASSERT_EQ(vec(dc, "stp", {0, 10, 1}), 0);
    // Static because a lambda without captures has to reach it, and set to 0 apart from the
    // definition because a static keeps its value when the test is repeated in one process.
    static int polls;
    polls = 0;
    AnalysisRunServices services;
    // Asks for the abort on the third poll. With one poll after each point, the third point is
    // still written and the other eight of the eleven are not run.
    services.pollRunStatus = [](AnalysisOutput*, bool) { return ++polls == 3; };
    ana_SetRunServices(services);
    const int code = run();
    // Put back before the checks: the run services are not tied to the circuit and would otherwise
    // reach into later tests.
    ana_SetRunServices(AnalysisRunServices());
    EXPECT_EQ(code, E_USERABORT);
    EXPECT_EQ(g_out.x.size(), 3u);
}

TEST_F(SweptAnalysisTest, TemperatureSweepFollowsTheResistorsCoefficient) {
    GENinstance* i1 = add("Isource", "I1", {"0", "a"});
    set(i1, "dc", 1e-3);
    GENinstance* r = resistor("R1", "a", "0", 1000.0);
    set(r, "tc1", 1e-3);
    JOB* dc = job("dc");
    ASSERT_EQ(param(dc, "temp", 1.0), 0);
    ASSERT_EQ(vec(dc, "stp", {27, 127, 25}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 5u);
    EXPECT_EQ(g_out.referenceName, "Temperature");
    for (size_t i = 0; i < 5; ++i) {
        const double dT = g_out.x[i] - 27.0;
        // At 27 the resistor has its nominal 1 V; at 127, dT = 100 gives 1e-3 x 1000 x 1.1 = 1.1
        // V. The current flows from ground into a, which makes the voltage positive.
        EXPECT_NEAR(at(i, "a").real(), 1e-3 * 1000.0 * (1.0 + 1e-3 * dT), 1e-12) << g_out.x[i];
    }
}

TEST_F(SweptAnalysisTest, RunLevelSweepRunsTheAnalysisOncePerStep) {
    divider(1.0);
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    ASSERT_EQ(vec(dc, "stp", {0, 2, 1}), 0);
    JOB* sweep = job("sweep");
    ASSERT_EQ(text(sweep, "device", "R2"), 0);
    ASSERT_EQ(vec(sweep, "list", {1000, 3000}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    // openOutput clears the points, so finding all six means that both steps wrote to one output.
    // R2 is the outer sweep: points 0 to 2 have 1000 ohms and a ratio of one half, points 3 to 5
    // have 3000 ohms and three quarters.
    ASSERT_EQ(g_out.x.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(at(i, "out").real(), 0.5 * static_cast<double>(i), 1e-12);
        EXPECT_NEAR(at(i + 3, "out").real(), 0.75 * static_cast<double>(i), 1e-12);
    }
    int count = 8;
    int seeds[8];
    ana_GetRunSeeds(ckt, seeds, &count);
    EXPECT_EQ(count, 2);
}

TEST_F(SweptAnalysisTest, ANewJobOnAResetCircuitGetsItsOwnSweep) {
    divider(1.0);
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    ASSERT_EQ(vec(dc, "stp", {0, 2, 1}), 0);
    JOB* sweep = job("sweep");
    ASSERT_EQ(param(sweep, "repeat", ParamValue(2.0)), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());  // resets the circuit between its runs
    // The sweep job is taken away by hand, and the circuit's pointer is cleared with it so that
    // nothing uses the deleted job. The run after this has one step again.
    ana_DeleteJob(ckt->sweepJob);
    ckt->sweepJob = nullptr;
    JOB* second = job("dc");
    ASSERT_EQ(text(second, "device", "V1"), 0);
    ASSERT_EQ(vec(second, "list", {4.0}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    // Had the sweep of the first run been kept, there would be the three points of 0 to 2 here
    // instead of one at 4 V, where out is 3 V.
    ASSERT_EQ(g_out.x.size(), 1u);
    EXPECT_NEAR(at(0, "out").real(), 3.0, 1e-12);
}

TEST_F(SweptAnalysisTest, RunnerWithoutAJobAndAMonteCarloSweepOfFourRuns) {
    EXPECT_EQ(run(), ER_GENERAL);
    EXPECT_THAT(errors(), Contains("No analysis has been specified"));
    ckt_ClearErrors(ckt);
    vsource("V1", "in", "0", 1.0);
    resistor("R1", "in", "0", 1000.0);
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    ASSERT_EQ(vec(dc, "stp", {0, 2, 1}), 0);
    JOB* sweep = job("sweep");
    ASSERT_EQ(param(sweep, "monte", ParamValue(4.0)), 0);
    EXPECT_EQ(run(), 0) << ::testing::PrintToString(errors());
    int count = 0;
    // A null array with a count of 0 asks for the number of seeds alone.
    ana_GetRunSeeds(ckt, nullptr, &count);
    EXPECT_EQ(count, 4);  // one seed per run
}

TEST_F(SweptAnalysisTest, OneStepPostsOneStartAndOneResult) {
    vsource("V1", "in", "0", 1.0);
    resistor("R1", "in", "0", 1000.0);
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    ASSERT_EQ(vec(dc, "stp", {0, 1, 1}), 0);
    ASSERT_EQ(run(), 0);
    StringList list;
    ana_GetEventTexts(ckt, list);
    int started = 0, complete = 0;
    for (StringListNode* n = list.head; n; n = n->next) {
        const std::string t = n->text.c_str();
        // Each comparison adds 0 or 1. The sweep has two points but the run has one step, and the
        // events go by step.
        started += t.find("Job started") != std::string::npos;
        complete += t.find("Job complete") != std::string::npos;
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(complete, 1);
}

TEST(MathsErrors, UnderflowIsZeroAndOtherKindsThrow) {
    MathsError under;
    under.kind = MathsError::Underflow;
    under.function = "exp";
    under.result = 1e-320;
    // Underflow is mended in place: the handler returns 0 and overwrites result, here a denormal
    // 1e-320, with 0. The other kinds leave by exception, so the line after the call below is
    // reached only when none came.
    EXPECT_EQ(ana_MathsErrorHandler(&under), 0);
    EXPECT_EQ(under.result, 0.0);
    const std::pair<int, const char*> kinds[] = {{MathsError::Domain, "'Domain' error evaluating 'log'"},
                                                 {MathsError::Singularity, "'Singularity' error evaluating 'log'"},
                                                 {MathsError::Overflow, "'Overflow' error evaluating 'log'"},
                                                 {9, "'Unknown' error evaluating 'log'"}};
    for (const auto& [kind, text] : kinds) {
        MathsError e;
        e.kind = kind;
        e.function = "log";
        try {
            ana_MathsErrorHandler(&e);
            ADD_FAILURE() << "no exception for kind " << kind;
        } catch (const OrvaneException& x) {
            EXPECT_EQ(x.kind, 2);
            EXPECT_STREQ(x.what(), text);
        }
    }
}

TEST_F(SweptAnalysisTest, CoSimulatorsHearOfTheRunAndItsSteps) {
    static int prepared, begun, firstSteps;
    prepared = begun = firstSteps = 0;
    ExtVudInterface sim{};
    sim.prepareRun = [](ExtVudHandle, CktCircuit*, unsigned char) { return ++prepared, 1; };
    sim.beginAnalysis = [](ExtVudHandle, CktCircuit*, unsigned char first, int32_t) {
        ++begun;
        firstSteps += first;
        return 1;
    };
    // Registered by address, so sim has to outlive both runs, and the prepareRun put in between
    // them takes effect without registering again.
    ASSERT_TRUE(ckt_RegisterExtVud(&sim));
    vsource("V1", "in", "0", 1.0);
    resistor("R1", "in", "0", 1000.0);
    job("dc");
    JOB* sweep = job("sweep");
    ASSERT_EQ(param(sweep, "repeat", ParamValue(3.0)), 0);
    const int code = run();
    // A co-simulator that refuses the run stops it before its first step.
    sim.prepareRun = [](ExtVudHandle, CktCircuit*, unsigned char) { return 0; };
    const int refused = run();
    // sim is a local variable: the registry must let go of it before the test returns, and doing
    // it before the checks covers a failing one too.
    ckt_ResetExtSimsForTest();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(prepared, 1);
    // The run as a whole is prepared once, each of the three steps is begun, and the first flag is
    // 1 for one of them. The refused run called the replaced prepareRun and no beginAnalysis, so
    // it adds to neither count.
    EXPECT_EQ(begun, 3);
    EXPECT_EQ(firstSteps, 1);
    EXPECT_EQ(refused, ER_GENERAL);
}

TEST_F(SweptAnalysisTest, SeedOptionIsTheRunSeed) {
    vsource("V1", "in", "0", 1.0);
    resistor("R1", "in", "0", 1000.0);
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    ASSERT_EQ(vec(dc, "stp", {0, 1, 1}), 0);
    ckt->options->seed = 5;
    ASSERT_EQ(run(), 0);
    int seeds[4] = {};
    int count = 4;
    ana_GetRunSeeds(ckt, seeds, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(seeds[0], 5);
}

// --- AC ------------------------------------------------------------------------------

TEST_F(SweptAnalysisTest, AcOfAnRcLowPass) {
    vsource("V1", "in", "0", 0.0, 1.0);
    resistor("R1", "in", "out", 1000.0);
    capacitor("C1", "out", "0", 1e-6);
    JOB* ac = job("ac");
    const double fc = 1.0 / (2.0 * kPi * 1000.0 * 1e-6);
    // Decade points from fc up by three decades: fc is the first point.
    ASSERT_EQ(vec(ac, "dec", {10, fc, 1000.0 * fc}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 31u);
    EXPECT_EQ(g_out.valueType, 8);
    EXPECT_EQ(g_out.referenceName, "Frequency");
    // At fc = 1 / (2 pi R C) = 159.15 Hz the resistance equals the reactance: |H| = 1 / sqrt(2),
    // which is -3.0103 dB, with a phase of -45 degrees.
    const std::complex<double> h = at(0, "out");
    EXPECT_NEAR(20.0 * std::log10(std::abs(h)), -3.0103, 1e-4);
    EXPECT_NEAR(std::arg(h) * 180.0 / kPi, -45.0, 1e-9);
    // Well above the corner the response falls by 20 dB per decade.
    const double at100 = 20.0 * std::log10(std::abs(at(20, "out")));
    const double at1000 = 20.0 * std::log10(std::abs(at(30, "out")));
    // Points 20 and 30 are 100 fc and 1000 fc. The exact difference is 10 log10((1 + 1e6) / (1 +
    // 1e4)) = 19.9996 dB, which is why the limit is 1e-3 and no tighter.
    EXPECT_NEAR(at100 - at1000, 20.0, 1e-3);
    EXPECT_NEAR(g_out.x[30], 1000.0 * fc, 1e-6 * fc);
}

// --- transfer function ---------------------------------------------------------------

TEST_F(SweptAnalysisTest, TransferFunctionOfADivider) {
    divider(10.0);
    JOB* tf = job("tf");
    ASSERT_EQ(text(tf, "V", "out"), 0);
    ASSERT_EQ(text(tf, "INSRC", "V1"), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 1u);
    EXPECT_EQ(g_out.names, (std::vector<std::string>{"V1#Vgain", "Zout", "Zin"}));
    EXPECT_NEAR(at(0, "V1#Vgain").real(), 0.75, 1e-12);
    // Seen from out with V1 shorted, R1 and R2 are in parallel: 1000 x 3000 / 4000 = 750. From the
    // input they are in series: 4000.
    EXPECT_NEAR(at(0, "Zout").real(), 750.0, 1e-9);
    EXPECT_NEAR(at(0, "Zin").real(), 4000.0, 1e-9);
}

TEST_F(SweptAnalysisTest, TransferFunctionWithACurrentOutput) {
    vsource("V1", "in", "0", 10.0);
    resistor("R1", "in", "out", 1000.0);
    // A 0 V source as an ammeter: it holds out at ground, so the whole of V1 lies across R1 and
    // the transconductance is 1 / 1000.
    vsource("VM", "out", "0", 0.0);
    JOB* tf = job("tf");
    ASSERT_EQ(text(tf, "I", "VM"), 0);
    EXPECT_EQ(ask(tf, "IMODE").scalar.integer, 1);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    // No input source was named, yet the gain is that of V1, and it is not accompanied by a Zin.
    // The order of the two is left open.
    EXPECT_THAT(g_out.names, ::testing::UnorderedElementsAre("V1#Transconductance", "Yout"));
    // The current into VM's p terminal from V1 through R1 is V1 / R1.
    EXPECT_NEAR(std::fabs(at(0, "V1#Transconductance").real()), 1e-3, 1e-15);
}

TEST_F(SweptAnalysisTest, TransferFunctionFromACurrentSource) {
    GENinstance* i1 = add("Isource", "I1", {"0", "in"});
    set(i1, "dc", 1e-3);
    resistor("R1", "in", "0", 1000.0);
    resistor("R2", "in", "out", 1000.0);
    resistor("R3", "out", "0", 3000.0);
    JOB* tf = job("tf");
    ASSERT_EQ(text(tf, "V", "out"), 0);
    ASSERT_EQ(text(tf, "INSRC", "I1"), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    EXPECT_EQ(g_out.names, (std::vector<std::string>{"I1#Transresistance", "Zout", "Zin"}));
    // Into `in`: R1 || (R2 + R3) = 800; out is 3/4 of in; from out: R3 || (R2 + R1) = 1200.
    // The source's pos_node is the node it drives its current into (`in`).
    EXPECT_NEAR(at(0, "I1#Transresistance").real(), 600.0, 1e-9);
    EXPECT_NEAR(at(0, "Zin").real(), 800.0, 1e-9);
    EXPECT_NEAR(at(0, "Zout").real(), 1200.0, 1e-9);
}

TEST_F(SweptAnalysisTest, TransferFunctionErrors) {
    resistor("R1", "a", "0", 1000.0);
    JOB* tf = job("tf");
    // The name is taken as it is; whether such a node exists comes out when the analysis runs.
    ASSERT_EQ(text(tf, "V", "nowhere"), 0);
    EXPECT_EQ(run(), ER_GENERAL);
    EXPECT_THAT(errors(), Contains("Unknown output nodes 'nowhere' and/or '0' for transfer function"));
}

// --- noise ---------------------------------------------------------------------------

TEST_F(SweptAnalysisTest, ThermalNoiseOfAResistor) {
    resistor("R1", "a", "0", 1000.0);
    JOB* noise = job("noise");
    ASSERT_EQ(text(noise, "V", "a"), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 1u);
    EXPECT_EQ(g_out.names, (std::vector<std::string>{"R1#therm", "R1#1overf", "R1#noise", "onoise"}));
    // sqrt(4 k T R) at 27 degrees C, 300.15 K: a density of 4.07e-9 V per root hertz. Thermal
    // noise is the whole of onoise, as R1 has no flicker coefficient set; without an INSRC there
    // is no inoise among the names.
    const double expected = std::sqrt(4.0 * kNoiseBoltzmann * 300.15 * 1000.0);
    EXPECT_NEAR(at(0, "onoise").real(), expected, 1e-6 * expected);
    EXPECT_NEAR(at(0, "R1#therm").real(), expected, 1e-6 * expected);
    EXPECT_NEAR(expected, 4.0709e-9, 1e-12);
}

TEST_F(SweptAnalysisTest, IntegratedNoiseOfAnRcApproachesKtOverC) {
    vsource("V1", "in", "0", 0.0);
    resistor("R1", "in", "out", 1000.0);
    capacitor("C1", "out", "0", 1e-9);
    JOB* noise = job("noise");
    ASSERT_EQ(text(noise, "V", "out"), 0);
    ASSERT_EQ(text(noise, "INSRC", "V1"), 0);
    ASSERT_EQ(param(noise, "freq", 1.0), 0);
    // The corner is 1 / (2 pi x 1e-6 s) = 159 kHz, so 1e10 lies almost five decades above it and
    // what the integral leaves out there is far below the 1 % allowed.
    ASSERT_EQ(vec(noise, "dec", {50, 1.0, 1e10}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    double total = 0.0;
    for (size_t i = 1; i < g_out.x.size(); ++i) {
        const double a = at(i - 1, "onoise").real(), b = at(i, "onoise").real();
        // onoise is a root density, so it is squared before the trapezoid rule. The sum tends to k
        // T / C = 4.14e-12 V^2, whatever the resistance.
        total += 0.5 * (a * a + b * b) * (g_out.x[i] - g_out.x[i - 1]);
    }
    const double kT_C = kNoiseBoltzmann * 300.15 / 1e-9;
    EXPECT_NEAR(total, kT_C, 0.01 * kT_C);
    // Referred to the input: output noise over the gain magnitude.
    for (size_t i : {0u, 10u, 200u}) {
        const double gain = 1.0 / std::sqrt(1.0 + std::pow(2.0 * kPi * g_out.x[i] * 1e-6, 2.0));
        EXPECT_NEAR(at(i, "inoise").real(), at(i, "onoise").real() / gain, 1e-6 * at(i, "inoise").real());
    }
}

TEST_F(SweptAnalysisTest, NoiseAnalysisErrors) {
    resistor("R1", "a", "0", 1000.0);
    JOB* noise = job("noise");
    EXPECT_EQ(run(), ER_GENERAL);
    EXPECT_THAT(errors(), Contains("Output node not specified for NOISE analysis"));
    ckt_ClearErrors(ckt);
    ASSERT_EQ(text(noise, "V", "a"), 0);
    // R1 exists, so this is not an unknown name; it is refused for being neither kind of source.
    ASSERT_EQ(text(noise, "INSRC", "R1"), 0);
    EXPECT_EQ(run(), ER_GENERAL);
    EXPECT_THAT(errors(), Contains("Input device 'R1' for NOISE analysis must be a voltage or current source"));
}

// --- the voltage-controlled switch --------------------------------------------------

TEST_F(SweptAnalysisTest, SwitchConductanceAcrossItsControlBand) {
    GENinstance* i1 = add("Isource", "I1", {"0", "a"});
    set(i1, "dc", 1e-3);
    GENinstance* s1 = add("Switch", "S1", {"a", "0", "c", "0"});
    const std::pair<const char*, double> model[] = {{"ron", 1.0}, {"roff", 1e6}, {"von", 1.0}, {"voff", 0.0}};
    for (const auto& [keyword, value] : model) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindModelParam(keyword, s1->model, &p)) << keyword;
        ParamValue v(value);
        ASSERT_EQ(ckt_SetModelParam(ckt, s1->model, p->paramId, &v, 0, -1), 0) << keyword;
    }
    vsource("VC", "c", "0", 0.0);
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "VC"), 0);
    // Two points below and at voff, two at and above von, and two inside the band. 1 mA turns each
    // conductance into a voltage, from 1000 V when off to 1 mV when on.
    ASSERT_EQ(vec(dc, "list", {-1.0, 0.0, 0.25, 0.5, 1.0, 2.0}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 6u);
    const double gon = 1.0, goff = 1e-6;
    const double x = (0.25 - 0.5) / 1.0;  // position in the band
    // The logarithm of the conductance follows a cubic in x. At x = -0.5 and 0.5 the term x (1.5 -
    // 2 x^2) is itself -0.5 and 0.5, so the curve meets goff and gon exactly; at 0.25 V, x = -0.25
    // gives exp(-11.657) = 8.66e-6 S, or 115.5 V for 1 mA.
    const double a = -0.5 * std::log(gon * goff), d = std::log(goff / gon);
    const double expected[] = {
        1e-3 / goff, 1e-3 / goff, 1e-3 / std::exp(-a - d * x * (1.5 - 2 * x * x)), 1e-3 / std::sqrt(gon * goff),
        1e-3 / gon,  1e-3 / gon};
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(at(i, "a").real(), expected[i], 1e-9 * expected[i]) << g_out.x[i];
}

TEST_F(SweptAnalysisTest, SwitchWithEqualThresholdsAndBadResistance) {
    GENinstance* s1 = add("Switch", "S1", {"a", "0", "c", "0"});
    IFparm* p = nullptr;
    ASSERT_TRUE(dev_FindModelParam("ron", s1->model, &p));
    ParamValue zero(0.0);
    EXPECT_EQ(ckt_SetModelParam(ckt, s1->model, p->paramId, &zero, 0, -1), E_BADSWITCHPARAM);
    for (const char* keyword : {"von", "voff"}) {
        ASSERT_TRUE(dev_FindModelParam(keyword, s1->model, &p));
        // Each threshold is legal by itself, so both settings succeed and the equal pair is found
        // in the run. A ron of 0, in contrast, is refused on setting.
        ParamValue v(0.7);
        ASSERT_EQ(ckt_SetModelParam(ckt, s1->model, p->paramId, &v, 0, -1), 0);
    }
    resistor("R1", "a", "0", 1.0);
    vsource("VC", "c", "0", 0.0);
    job("dc");
    EXPECT_EQ(run(), ER_GENERAL);
    EXPECT_THAT(errors(), Contains("Model 'm_Switch': On voltage must not equal off voltage"));
}

// --- the behavioural source -----------------------------------------------------------

class BehaviouralSourceTest : public SweptAnalysisTest {
protected:
    // Parses the expression and gives the tree to the instance. keyword picks the form of the
    // source: v, i, q or integ. On a parse or look-up failure the instance is still returned,
    // without an expression, so that the test fails on its checks and not on a null pointer.
    GENinstance* bsource(const char* name, const char* p, const char* n, const char* keyword, const char* text) {
        GENinstance* inst = add("ASRC", name, {p, n});
        std::unique_ptr<INPparseTree> tree;
        ExprMessages messages;
        const char* cursor = text;
        expr_ParseExpression(ckt, &cursor, tree, messages, 0, 0);
        EXPECT_TRUE(tree) << text << ": " << ::testing::PrintToString(messages);
        IFparm* row = nullptr;
        EXPECT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &row)) << keyword;
        if (!tree || !row) return inst;
        ParamValue v;
        v.kind = PV_KIND_PARSETREE;
        // release() ends the ownership of tree, as the instance goes on using it. The cast comes
        // first so that what is stored is the address of the IFparseTree part.
        v.scalar.pointer = static_cast<IFparseTree*>(tree.release());
        EXPECT_EQ(ckt_SetInstanceParam(ckt, inst, row->paramId, &v, -1), 0);
        return inst;
    }
};

TEST_F(BehaviouralSourceTest, SquareLawVoltageSourceOperatingPointAndAcGain) {
    vsource("V1", "a", "0", 3.0, 1.0);
    bsource("B1", "out", "0", "v", "v(a)*v(a)");
    resistor("RL", "out", "0", 1000.0);
    JOB* ac = job("ac");
    ASSERT_EQ(vec(ac, "list", {1000.0}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 1u);
    EXPECT_NEAR(std::abs(at(0, "out")), 2.0 * 3.0, 1e-9);  // d(v^2)/dv at v = 3
    int32_t out = -1;
    ckt_FindNodeNumber(ckt, "out", &out);
    ckt_ClearErrors(ckt);
    g_out = Captured();
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    ASSERT_EQ(vec(dc, "list", {3.0, -2.0}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    // The operating point is solved again at each step: 3^2 = 9 and (-2)^2 = 4, whereas the AC run
    // above saw the slope 2 v.
    EXPECT_NEAR(at(0, "out").real(), 9.0, 1e-9);
    EXPECT_NEAR(at(1, "out").real(), 4.0, 1e-9);
}

TEST_F(BehaviouralSourceTest, ChargeFormIsACapacitorInAc) {
    vsource("V1", "in", "0", 0.0, 1.0);
    resistor("R1", "in", "out", 1000.0);
    bsource("B1", "out", "0", "q", "1n*v(out)");
    JOB* ac = job("ac");
    // With q = 1n v the source must act as 1 nF, so the corner with 1 kOhm is at 159.15 kHz.
    const double fc = 1.0 / (2.0 * kPi * 1000.0 * 1e-9);
    ASSERT_EQ(vec(ac, "dec", {10, fc, 100.0 * fc}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 21u);
    EXPECT_NEAR(20.0 * std::log10(std::abs(at(0, "out"))), -3.0103, 1e-4);
    EXPECT_NEAR(std::arg(at(0, "out")) * 180.0 / kPi, -45.0, 1e-9);
    // Between 10 fc and 100 fc: |H| = 1 / sqrt(1 + (f / fc)^2).
    EXPECT_NEAR(20.0 * std::log10(std::abs(at(10, "out")) / std::abs(at(20, "out"))),
                10.0 * std::log10((1.0 + 1e4) / (1.0 + 1e2)), 1e-6);
}

TEST_F(BehaviouralSourceTest, ChargeFormIsACapacitorInTransient) {
    // Two equal RC sections from one ramp: a capacitor, and a charge source q = 1n v.
    GENinstance* v1 = add("Vsource", "V1", {"in", "0"});
    setVector(v1, "pwl", {0.0, 0.0, 1e-6, 1.0});
    resistor("R1", "in", "a", 1000.0);
    GENinstance* c1 = add("Capacitor", "C1", {"a", "0"});
    set(c1, "c", 1e-9);
    resistor("R2", "in", "b", 1000.0);
    bsource("B1", "b", "0", "q", "1n*v(b)");
    JOB* tran = job("tran");
    ASSERT_EQ(param(tran, "tstop", 5e-6), 0);
    ASSERT_EQ(param(tran, "tstep", 5e-8), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_GT(g_out.x.size(), 20u);
    const int a = index("a"), b = index("b");
    // By closed form a 1 us ramp into a 1 us time constant reaches 1 - (e - 1) exp(-5) = 0.988 V
    // at 5 us. The check on largest also keeps the comparison of a with b from passing on two flat
    // nodes.
    double largest = 0.0;
    for (size_t i = 0; i < g_out.x.size(); ++i) {
        EXPECT_NEAR(g_out.re[i][static_cast<size_t>(b)], g_out.re[i][static_cast<size_t>(a)], 1e-9) << g_out.x[i];
        largest = std::max(largest, g_out.re[i][static_cast<size_t>(a)]);
    }
    // At 5 us, 4 time constants after the ramp: within 2 % of the 1 V plateau.
    EXPECT_GT(largest, 0.98);
}

TEST_F(BehaviouralSourceTest, CurrentFormWithALimit) {
    vsource("V1", "a", "0", 3.0);
    // Ground is the first node and out the second, so a positive value drives current into out and
    // raises it.
    GENinstance* b = bsource("B1", "0", "out", "i", "2*v(a)");
    resistor("RL", "out", "0", 1.0);
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    ASSERT_EQ(vec(dc, "list", {0.25, 3.0}), 0);
    set(b, "max", 1.0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    EXPECT_NEAR(at(0, "out").real(), 0.5, 1e-9);  // 2 x 0.25 A into 1 ohm
    EXPECT_NEAR(at(1, "out").real(), 1.0, 1e-9);  // clamped at 1 A
}

TEST_F(BehaviouralSourceTest, TimeDerivativeInAnExpressionDrivesAnInternalNode) {
    vsource("V1", "a", "0", 1.0, 1.0);
    bsource("B1", "y", "0", "v", "1e-3*ddt(v(a))");
    resistor("RY", "y", "0", 1000.0);
    JOB* ac = job("ac");
    ASSERT_EQ(vec(ac, "list", {1000.0, 2000.0}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const double w = 2.0 * kPi * g_out.x[i];
        EXPECT_NEAR(at(i, "y").real(), 0.0, 1e-12);
        // ddt becomes a factor j w: at 1000 Hz, 1e-3 x 6283.2 = 6.2832, purely imaginary.
        EXPECT_NEAR(at(i, "y").imag(), 1e-3 * w, 1e-9 * w);
    }
    bool internal = false;
    // rfind with position 0 tests for a prefix; what follows the # is left open.
    for (const std::string& name : g_out.names) internal = internal || name.rfind("$$ddt_internal#", 0) == 0;
    EXPECT_TRUE(internal);
}

TEST_F(BehaviouralSourceTest, IntegratorIsAOneFaradCapacitorInAc) {
    vsource("V1", "a", "0", 0.0, 1.0);
    bsource("B1", "y", "0", "integ", "v(a)");
    JOB* ac = job("ac");
    ASSERT_EQ(vec(ac, "list", {1.0, 10.0}), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // j w v(y) + v(a) = 0 at node y: v(y) = j v(a) / w.
        const double w = 2.0 * kPi * g_out.x[i];
        EXPECT_NEAR(at(i, "y").real(), 0.0, 1e-12);
        // With 1 F the voltage falls as 1 / w: 0.159 at 1 Hz and a tenth of it at 10 Hz.
        EXPECT_NEAR(at(i, "y").imag(), 1.0 / w, 1e-12);
    }
}

TEST_F(BehaviouralSourceTest, UnknownControllingCurrent) {
    vsource("V1", "a", "0", 1.0);
    // The expression parses with a source name that is not in the circuit; the unknown name comes
    // out in the run.
    bsource("B1", "b", "0", "i", "i(Vmissing)");
    resistor("R1", "b", "0", 1.0);
    job("dc");
    EXPECT_EQ(run(), ER_GENERAL);
    bool found = false;
    for (const std::string& e : errors()) found = found || e.find("unknown controlling source") != std::string::npos;
    EXPECT_TRUE(found) << ::testing::PrintToString(errors());
}

// --- real-time noise ----------------------------------------------------------------

class RealTimeNoiseTest : public SweptAnalysisTest {
protected:
    // The samples a 1 kOhm resistor injects into node a, one per sample step.
    std::vector<double> samples(int count, double step) {
        resistorOnce();
        EXPECT_EQ(ana_RtnSetUpWith(ckt, 0.0, (count + 2) * step, step, -1, 0.0), 0);
        std::vector<double> out;
        const int a = nodeA();
        ckt->mode = CktMode::Tran | CktMode::InitNormal;  // loads of transient time points
        // Runs count + 1 times: the load after k = 0 is made but not kept, so count samples are
        // returned.
        for (int k = 0; k <= count; ++k) {
            ckt->time = k * step;
            ana_RtnSampleStep(ckt);
            // At the next sample time the interpolation gives the new sample.
            ckt->time = (k + 1) * step;
            // Loads add into the right-hand side, so it is cleared before each pass; index 0 is
            // ground's entry. After one pass entry a is the noise current alone.
            for (int i = 0; i <= ckt_GetEquationCount(ckt); ++i) ckt->rhs[i] = 0.0L;
            EXPECT_EQ(ana_RtnLoadPass(ckt), 0);
            if (k > 0) out.push_back(static_cast<double>(ckt->rhs[a]));
        }
        return out;
    }
    void resistorOnce() {
        // The full DC run gives the circuit its equations and arrays before the noise routines are
        // called directly. The flag keeps a second samples() from adding R1 again, and a test that
        // builds its own R1 sets it for the same reason.
        if (built) return;
        built = true;
        resistor("R1", "a", "0", 1000.0);
        job("dc");
        ASSERT_EQ(run(), 0);
    }
    int nodeA() {
        int32_t a = -1;
        ckt_FindNodeNumber(ckt, "a", &a);
        return a;
    }
    bool built = false;
};

TEST_F(RealTimeNoiseTest, ThermalSampleVarianceIsTheDensityOverTwiceTheStep) {
    ana_RtnSetSeed(7);
    const double step = 1e-9;
    const std::vector<double> x = samples(10000, step);
    ASSERT_EQ(x.size(), 10000u);
    double mean = 0.0, var = 0.0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    for (double v : x) var += (v - mean) * (v - mean);
    var /= static_cast<double>(x.size() - 1);
    // 4 k T / R = 1.66e-23 A^2 per hertz. Samples spaced by step carry a band of 1 / (2 step) =
    // 5e8 Hz, so the variance is 8.29e-15 A^2. For 10000 samples its relative standard error is
    // sqrt(2 / 10000) = 1.4 %, well inside the 5 % allowed.
    const double density = 4.0 * kNoiseBoltzmann * 300.15 * 1e-3;
    EXPECT_NEAR(var, density / (2.0 * step), 0.05 * density / (2.0 * step));
}

TEST_F(RealTimeNoiseTest, ASeedMakesTwoRunsIdentical) {
    ana_RtnSetSeed(11);
    const std::vector<double> first = samples(200, 1e-9);
    ana_RtnSetSeed(11);
    const std::vector<double> second = samples(200, 1e-9);
    EXPECT_EQ(first, second);
    const std::vector<double> third = samples(200, 1e-9);  // the sequence goes on
    EXPECT_NE(first, third);
}

TEST_F(RealTimeNoiseTest, FlickerSourceFallsTenDecibelsPerDecade) {
    // 1 V across the resistor and a flicker coefficient that buries its thermal noise.
    GENinstance* i1 = add("Isource", "I1", {"0", "a"});
    set(i1, "dc", 1e-3);
    GENinstance* r = add("Resistor", "R1", {"a", "0"});
    set(r, "r", 1000.0);
    IFparm* row = nullptr;
    ASSERT_TRUE(dev_FindModelParam("kf", r->model, &row));
    ParamValue kf(1e-6);
    ASSERT_EQ(ckt_SetModelParam(ckt, r->model, row->paramId, &kf, 0, -1), 0);
    job("dc");
    ASSERT_EQ(run(), 0);
    built = true;
    ana_RtnSetSeed(3);
    const int n = 16384;
    std::vector<double> x = samples(n + 16, 1e-9);
    x.erase(x.begin(), x.begin() + 16);  // the first samples precede the octave bands
    // Mean periodogram over bins lo..hi (bin k is k / (n step)).
    auto power = [&](int lo, int hi) {
        double sum = 0.0;
        for (int k = lo; k <= hi; ++k) {
            std::complex<double> acc;
            for (int i = 0; i < n; ++i) acc += x[static_cast<size_t>(i)] * std::polar(1.0, -2.0 * kPi * k * i / n);
            sum += std::norm(acc);
        }
        return sum / (hi - lo + 1);
    };
    // For a 1/f density the mean over a band goes as 1 over its place: bins 10 to 30 and 1000 to
    // 3000 have the same shape a factor of 100 apart, hence 20 dB. The 3 dB allow for scatter, as
    // the low band averages only 21 bins.
    const double drop = 10.0 * std::log10(power(10, 30) / power(1000, 3000));
    EXPECT_NEAR(drop, 20.0, 3.0);  // two decades
}

TEST_F(RealTimeNoiseTest, TransientWithRealTimeNoise) {
    resistor("R1", "a", "0", 1000.0);
    built = true;
    auto transient = [&](int seed) {
        ckt->options->rtnSeed = seed;
        JOB* tran = job("tran");
        EXPECT_EQ(param(tran, "tstop", 2e-6), 0);
        EXPECT_EQ(param(tran, "tstep", 1e-9), 0);
        EXPECT_EQ(param(tran, "rtnstep", 1e-9), 0);
        EXPECT_EQ(run(), 0) << ::testing::PrintToString(errors());
        // The node voltage at each sample time: R times the injected sample.
        std::vector<double> v;
        const size_t a = static_cast<size_t>(index("a"));
        for (size_t i = 0; i < g_out.x.size(); ++i) {
            // The transient may take points between the samples, where the value is interpolated
            // and its variance smaller. Keeping points at whole multiples of 1 ns compares like
            // with like; the first 5 ns are left out.
            const double k = g_out.x[i] / 1e-9;
            if (g_out.x[i] > 5e-9 && std::fabs(k - std::round(k)) < 1e-6) v.push_back(g_out.re[i][a]);
        }
        return v;
    };
    const std::vector<double> first = transient(21);
    // 2 us at 1 ns has 2000 sample times; the limit guards against a filter that lets too few
    // through for the variance to mean anything.
    ASSERT_GT(first.size(), 1500u);
    double var = 0.0;
    for (double x : first) var += x * x;
    var /= static_cast<double>(first.size());
    const double density = 4.0 * kNoiseBoltzmann * 300.15 * 1e-3;
    // The injected current's variance times R^2: 1e6 x 8.29e-15 = 8.29e-9 V^2, about 91 uV rms.
    const double expected = 1000.0 * 1000.0 * density / (2.0 * 1e-9);
    EXPECT_NEAR(var, expected, 0.1 * expected);
    EXPECT_EQ(transient(21), first);  // the seed makes the run repeat
}

TEST_F(RealTimeNoiseTest, LoadsOutsideATransientTakeNoNoise) {
    ana_RtnSetSeed(2);
    samples(10, 1e-9);  // leaves the noise enabled, as a run that ended early would
    // The time lies inside the 12 ns the noise was set up for, so the mode is the one reason left
    // for the load to add nothing.
    ckt->mode = CktMode::DcOp | CktMode::InitNormal;
    ckt->time = 5e-9;
    for (int i = 0; i <= ckt_GetEquationCount(ckt); ++i) ckt->rhs[i] = 0.0L;
    EXPECT_EQ(ana_RtnLoadPass(ckt), 0);
    EXPECT_EQ(static_cast<double>(ckt->rhs[nodeA()]), 0.0);
}

TEST_F(RealTimeNoiseTest, InvalidDefinition) {
    resistorOnce();
    EXPECT_EQ(ana_RtnSetUpWith(ckt, 0.0, 1e-6, 0.0, -1, 0.0), ER_GENERAL);
    EXPECT_EQ(ana_RtnSetUpWith(ckt, 2e-6, 1e-6, 1e-9, -1, 0.0), ER_GENERAL);
    EXPECT_THAT(errors(), Contains("Invalid real-time noise definition"));
    // A stop of 0 is the transient's stop time.
    EXPECT_EQ(ana_RtnSetUpWith(ckt, 0.0, 0.0, 1e-9, -1, 1e-6), 0);
}

// --- the wire resistor -----------------------------------------------------------------

class WireResistorTest : public SweptAnalysisTest {
protected:
    GENinstance* wire(const char* name, const char* p, const char* n) { return add("HspiceRes", name, {p, n}); }
    void modelSet(GENinstance* inst, const char* keyword, double value) {
        IFparm* row = nullptr;
        ASSERT_TRUE(dev_FindModelParam(keyword, inst->model, &row)) << keyword;
        ParamValue v(value);
        ASSERT_EQ(ckt_SetModelParam(ckt, inst->model, row->paramId, &v, 0, -1), 0) << keyword;
    }
    // Asks the device type's own DEVask for the result, so computed values such as Res can be read
    // after a run though no test set them.
    double askReal(GENinstance* inst, const char* keyword) {
        IFparm* row = nullptr;
        EXPECT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &row)) << keyword;
        ParamValue v;
        EXPECT_EQ(dev_GetDevice(ckt_InstanceType(inst))->DEVask(ckt, inst, row->paramId, &v, nullptr), 0) << keyword;
        return v.scalar.real;
    }
};

TEST_F(WireResistorTest, SheetResistanceAndGeometry) {
    GENinstance* i1 = add("Isource", "I1", {"0", "a"});
    set(i1, "dc", 1e-3);
    GENinstance* r = wire("R1", "a", "0");
    modelSet(r, "rsh", 10.0);
    set(r, "l", 10e-6);
    set(r, "w", 1e-6);
    job("dc");
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    // 10 ohms per square over 10u / 1u = 10 squares makes 100 ohms, and 1 mA through it 0.1 V.
    EXPECT_NEAR(askReal(r, "Res"), 100.0, 1e-9);
    EXPECT_NEAR(at(0, "a").real(), 0.1, 1e-12);
    EXPECT_NEAR(askReal(r, "IP"), 1e-3, 1e-15);
}

TEST_F(WireResistorTest, CapacitanceSplitAndItsTemperatureFactorAppliedOnce) {
    resistor("R0", "a", "0", 1.0);
    GENinstance* r = wire("R1", "a", "0");
    set(r, "r", 50.0);
    set(r, "l", 10e-6);
    set(r, "w", 2e-6);
    set(r, "dtemp", 100.0);
    modelSet(r, "cox", 1e-3);
    modelSet(r, "cratio", 0.3);
    modelSet(r, "tc1c", 1e-3);
    job("dc");
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    // dtemp 100 above tref: G = 1 + 100 x 1e-3 = 1.1, once.
    const double cap = 1.1 * 1e-3 * 10e-6 * 2e-6;
    // cox x l x w = 1e-3 x 2e-11 = 2e-14 F, times 1.1 is 2.2e-14; cratio puts 6.6e-15 on Cap1 and
    // the other 1.54e-14 on Cap2. Applied twice, the factor would be 1.21 and miss by 10 %.
    EXPECT_NEAR(askReal(r, "Cap1"), 0.3 * cap, 1e-9 * cap);
    EXPECT_NEAR(askReal(r, "Cap2"), 0.7 * cap, 1e-9 * cap);
}

TEST_F(WireResistorTest, ResistanceExpression) {
    GENinstance* i1 = add("Isource", "I1", {"0", "a"});
    set(i1, "dc", 1e-3);
    GENinstance* r = wire("R1", "a", "0");
    IFparm* row = nullptr;
    ASSERT_TRUE(dev_FindInstanceParam("r", ckt_InstanceType(r), &row));
    ParamValue v;
    v.kind = PV_KIND_EXPRTEXT;
    // A sum, because a reader that took the text for a plain number would stop at the first 1000
    // and give 1 V.
    v.scalar.text = "1000+1000";
    ASSERT_EQ(ckt_SetInstanceParam(ckt, r, row->paramId, &v, -1), 0);
    job("dc");
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    EXPECT_NEAR(at(0, "a").real(), 2.0, 1e-9);  // 1 mA through 2 kOhm
}

TEST_F(WireResistorTest, ZeroThicknessAndZeroResistanceErrors) {
    resistor("R0", "a", "0", 1.0);
    GENinstance* r = wire("R1", "a", "0");
    modelSet(r, "thick", 0.0);
    set(r, "r", 0.0);
    job("dc");
    // One run reports both faults, the model's and the instance's, so checking goes on past the
    // first one found.
    EXPECT_EQ(run(), ER_GENERAL);
    EXPECT_THAT(errors(), Contains("Model 'm_HspiceRes': THICK may not be zero if COX is not specified"));
    EXPECT_THAT(errors(), Contains("Instance 'R1': Zero resistance not supported"));
}

TEST_F(WireResistorTest, ThermalNoiseScaledByTheModelFactor) {
    GENinstance* r = wire("R1", "a", "0");
    set(r, "r", 1000.0);
    modelSet(r, "noise", 2.0);
    JOB* noise = job("noise");
    ASSERT_EQ(text(noise, "V", "a"), 0);
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    // The factor multiplies the noise power, so 2 raises the voltage density by sqrt(2), from
    // 4.07e-9 to 5.76e-9.
    const double expected = std::sqrt(4.0 * kNoiseBoltzmann * 300.15 * 2.0 * 1000.0);
    EXPECT_NEAR(at(0, "onoise").real(), expected, 1e-6 * expected);
    EXPECT_NEAR(at(0, "R1#BTHERMAL").real(), expected, 1e-6 * expected);
}

// --- snapshots -----------------------------------------------------------------------

class SnapshotTest : public SweptAnalysisTest {
protected:
    void SetUp() override {
        SweptAnalysisTest::SetUp();
        dir =
            std::filesystem::temp_directory_path() / ("halvern-snap-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        path = (dir / "named.snp").string();
    }
    void TearDown() override {
        // The circuit goes before the directory; its options may still point to path, a member
        // that outlives both.
        SweptAnalysisTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Hides the divider of the base class. The middle node's name is a parameter because a
    // snapshot is matched by node names; the node is at 8 x 3000 / 4000 = 6 V.
    void divider(const char* mid) {
        vsource("V1", "in", "0", 8.0);
        resistor("R1", "in", mid, 1000.0);
        resistor("R2", mid, "0", 3000.0);
    }
    std::filesystem::path dir;
    std::string path;

    // A transient with a snapshot time it never reaches, over a file that is
    // already there; true when that file is still there afterwards.
    bool keepsEarlierFile(bool named) {
        vsource("V1", "in", "0", 1.0);
        resistor("R1", "in", "0", 1000.0);
        // Without a named file the runner builds the name as folder, base name and .snp; this has
        // to agree with the folder and base name set on line below, trailing slash included.
        const std::string file = named ? path : dir.string() + "/deck.snp";
        {
            std::ofstream out(file);
            out << "earlier";
        }
        JOB* tran = job("tran");
        EXPECT_EQ(param(tran, "tstop", 1e-6), 0);
        EXPECT_EQ(param(tran, "tstep", 1e-8), 0);
        EXPECT_EQ(vec(tran, "snapshot", {5e-6}), 0);  // after tstop: never reached
        EXPECT_EQ(text(tran, "snapmode", "savestate"), 0);
        if (named) {
            ckt->options->snapshotFile = path.c_str();
        } else {
            line.outputFolder = (dir.string() + "/").c_str();
            line.outputBaseName = "deck";
        }
        EXPECT_EQ(run(), 0) << ::testing::PrintToString(errors());
        // The run can leave the file open in the line record, and closing it falls to the test;
        // the null keeps it from being closed twice.
        if (line.snapshotFile) std::fclose(line.snapshotFile);
        line.snapshotFile = nullptr;
        return std::filesystem::exists(file);
    }
};

TEST_F(SnapshotTest, WriteLoadAndApplyRoundTrip) {
    divider("mid");
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    // Start equal to stop with a step of 0 is one point, so the circuit is left at its 8 V
    // solution.
    ASSERT_EQ(vec(dc, "stp", {8, 8, 0}), 0);
    ckt->options->snapshotFile = path.c_str();
    ASSERT_EQ(run(), 0);
    ana_SetAnalysisLine(ckt, &line);
    ASSERT_EQ(ana_WriteSnapshot(ckt), 0);
    ASSERT_EQ(ana_SaveSnapshot(ckt), 0);  // appends a second record
    std::fclose(line.snapshotFile);
    line.snapshotFile = nullptr;
    // Three equations and ground: N = 4, no states; 16 + 4 x 20 bytes a record.
    EXPECT_EQ(std::filesystem::file_size(path), 2u * (16u + 4u * 20u));

    // Wipes the solution, so that the 6 V checked below can only have come from the file.
    for (int i = 1; i <= 3; ++i) ckt->rhsOld[i] = 0.0L;
    AnalysisLineRecord reader;
    ana_SetAnalysisLine(ckt, &reader);
    EXPECT_EQ(ana_SnapshotCount(ckt), 2);
    // Indices start at 0: of two records, 1 is the last and 2 does not exist.
    ASSERT_EQ(ana_ApplySnapshot(ckt, 1), 0);
    int32_t mid = -1;
    ckt_FindNodeNumber(ckt, "mid", &mid);
    EXPECT_NEAR(static_cast<double>(ckt->rhsOld[mid]), 6.0, 1e-12);
    EXPECT_EQ(ana_ApplySnapshot(ckt, 2), ER_GENERAL);
    EXPECT_THAT(errors(), Contains("Non-existent snapshot index: '2'"));
    // reader is about to go out of scope, so the circuit must not keep its address.
    ana_SetAnalysisLine(ckt, nullptr);
}

TEST_F(SnapshotTest, RenamedNodeIsIncompatibleAndCountsAreChecked) {
    {
        // A record written from a circuit whose middle node has another name.
        CktCircuit* other = nullptr;
        ASSERT_EQ(ckt_NewCircuit(&other, "other", nullptr, 0), 0);
        // The helpers build into ckt, so the other circuit takes its place for this block and is
        // swapped back before it is deleted.
        std::swap(ckt, other);
        CktNode* ground = nullptr;
        ckt_FindOrCreateNode(ckt, "0", nullptr, &ground);
        divider("centre");
        JOB* dc = job("dc");
        ASSERT_EQ(text(dc, "device", "V1"), 0);
        ASSERT_EQ(vec(dc, "stp", {8, 8, 0}), 0);
        ckt->options->snapshotFile = path.c_str();
        ASSERT_EQ(run(), 0);
        ASSERT_EQ(ana_SaveSnapshot(ckt), 0);
        std::swap(ckt, other);
        ckt_DeleteCircuit(other);
    }
    divider("mid");
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    ASSERT_EQ(vec(dc, "stp", {8, 8, 0}), 0);
    ckt->options->snapshotFile = path.c_str();
    ASSERT_EQ(run(), 0);
    AnalysisLineRecord reader;
    ana_SetAnalysisLine(ckt, &reader);
    // Both circuits have the same elements and the same number of equations, so the record cannot
    // be told apart by its size; the middle node's name differs.
    EXPECT_EQ(ana_ApplySnapshot(ckt, 0), ER_GENERAL);
    EXPECT_THAT(errors(), Contains("Incompatible snapshot data"));
    ana_SetAnalysisLine(ckt, nullptr);

    // A record that claims more equations than the file holds is refused
    // before anything is allocated.
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The 16 bytes of a record's head: equation count, state count, time. Nothing follows, so
        // the 2e9 equations cannot be there, and the count of snapshots is 0 with a warning
        // instead of an error.
        const int32_t n = 2'000'000'000, s = 0;
        const double t = 0.0;
        out.write(reinterpret_cast<const char*>(&n), 4);
        out.write(reinterpret_cast<const char*>(&s), 4);
        out.write(reinterpret_cast<const char*>(&t), 8);
    }
    AnalysisLineRecord bad;
    ana_SetAnalysisLine(ckt, &bad);
    EXPECT_EQ(ana_SnapshotCount(ckt), 0);
    StringList warnings;
    ckt_GetWarnings(ckt, warnings);
    bool warned = false;
    for (StringListNode* w = warnings.head; w; w = w->next)
        warned = warned || std::string(w->text.c_str()) == "Incompatible snapshot data in file '" + path + "'";
    EXPECT_TRUE(warned);
    ana_SetAnalysisLine(ckt, nullptr);
}

TEST_F(SnapshotTest, ARunOverSnapshotsTakesEachAsTheOperatingPoint) {
    GENinstance* v1 = add("Vsource", "V1", {"a", "0"});
    setVector(v1, "ac", {1.0, 0.0});
    GENinstance* b1 = add("ASRC", "B1", {"out", "0"});
    {
        std::unique_ptr<INPparseTree> tree;
        ExprMessages messages;
        const char* text = "v(a)*v(a)";
        expr_ParseExpression(ckt, &text, tree, messages, 0, 0);
        ASSERT_TRUE(tree);
        IFparm* row = nullptr;
        ASSERT_TRUE(dev_FindInstanceParam("v", ckt_InstanceType(b1), &row));
        ParamValue v;
        v.kind = PV_KIND_PARSETREE;
        v.scalar.pointer = static_cast<IFparseTree*>(tree.release());
        ASSERT_EQ(ckt_SetInstanceParam(ckt, b1, row->paramId, &v, -1), 0);
    }
    resistor("RL", "out", "0", 1000.0);
    ckt->options->snapshotFile = path.c_str();
    // Operating points at v(a) = 1 and 2 go into the file.
    for (double v : {1.0, 2.0}) {
        set(v1, "dc", v);
        job("dc");
        ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
        // line is kept across both passes, so the second record is added to the same open file.
        // The circuit's pointer is set for the write and cleared after it.
        ana_SetAnalysisLine(ckt, &line);
        ana_WriteSnapshot(ckt);
        ana_SetAnalysisLine(ckt, nullptr);
    }
    std::fclose(line.snapshotFile);
    line.snapshotFile = nullptr;

    set(v1, "dc", 3.0);
    JOB* ac = job("ac");
    ASSERT_EQ(vec(ac, "list", {1000.0}), 0);
    JOB* sweep = job("sweep");
    // On the sweep job this makes one step for each record, two here. From the source's own 3 V
    // both gains would be 6.
    ASSERT_EQ(param(sweep, "snapshot", 1.0), 0);
    AnalysisLineRecord reader;
    ASSERT_EQ(ana_RunJobs(ckt, true, &reader), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 2u);
    // The small-signal gain 2 v(a) follows each snapshot, not the source's 3 V.
    EXPECT_NEAR(std::abs(at(0, "out")), 2.0, 1e-9);
    EXPECT_NEAR(std::abs(at(1, "out")), 4.0, 1e-9);
}

TEST_F(SnapshotTest, ASnapshotSweepOfTheBiasIsIllegal) {
    divider("mid");
    JOB* dc = job("dc");
    // The same keyword on the DC job itself: this analysis solves for the very bias point that a
    // snapshot would put in place, hence the refusal.
    ASSERT_EQ(param(dc, "snapshot", 1.0), 0);
    EXPECT_EQ(run(), ER_GENERAL);
    EXPECT_THAT(errors(), Contains("Illegal snapshot usage.\nSnapshot initialisation may only be applied to sweeps\n"
                                   "or multi step runs that do not alter the DC bias point"));
}

TEST_F(SnapshotTest, TransientSnapshotTimesWriteRecords) {
    divider("mid");
    JOB* tran = job("tran");
    ASSERT_EQ(param(tran, "tstop", 1e-6), 0);
    ASSERT_EQ(param(tran, "tstep", 1e-8), 0);
    ASSERT_EQ(vec(tran, "snapshot", {2e-7, 5e-7}), 0);
    ASSERT_EQ(text(tran, "snapmode", "savestate"), 0);
    ckt->options->snapshotFile = path.c_str();
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    if (line.snapshotFile) std::fclose(line.snapshotFile);
    line.snapshotFile = nullptr;
    EXPECT_EQ(std::filesystem::file_size(path), 2u * (16u + 4u * 20u));
    AnalysisLineRecord reader;
    ana_SetAnalysisLine(ckt, &reader);
    ASSERT_EQ(ana_SnapshotCount(ckt), 2);
    double t = 0.0;
    ASSERT_TRUE(ana_SnapshotTime(ckt, 1, &t));
    EXPECT_NEAR(t, 5e-7, 1e-15);
    ana_SetAnalysisLine(ckt, nullptr);
}

// An RC charging from 0 V (uic) through 1 kOhm into 1 uF: the record written
// at 0.5 ms holds v = 1 - exp(-0.5) and the charge C v, and applying it puts
// both back after the circuit has moved on.
TEST_F(SnapshotTest, TransientSnapshotRoundTrip) {
    vsource("V1", "in", "0", 1.0);
    resistor("R1", "in", "c", 1000.0);
    capacitor("C1", "c", "0", 1e-6);
    JOB* tran = job("tran");
    ASSERT_EQ(param(tran, "tstop", 1e-3), 0);
    ASSERT_EQ(param(tran, "tstep", 1e-5), 0);
    // Starts from 0 V instead of the operating point, which would have the capacitor charged to 1
    // V already.
    ASSERT_EQ(param(tran, "uic", 1.0), 0);
    ASSERT_EQ(vec(tran, "snapshot", {5e-4}), 0);
    ASSERT_EQ(text(tran, "snapmode", "all"), 0);
    ckt->options->snapshotFile = path.c_str();
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    if (line.snapshotFile) std::fclose(line.snapshotFile);
    line.snapshotFile = nullptr;

    int32_t c = -1;
    ASSERT_EQ(ckt_FindNodeNumber(ckt, "c", &c), 0);
    const double atEnd = static_cast<double>(ckt->rhsOld[c]);
    EXPECT_NEAR(atEnd, 1.0 - std::exp(-1.0), 2e-3);
    // R C is 1 ms, so v is 0.632 at the end and 0.393 at the snapshot. The gap is over a hundred
    // times the tolerance, so the check after applying cannot pass on the old voltage.
    const double expected = 1.0 - std::exp(-0.5);
    AnalysisLineRecord reader;
    ana_SetAnalysisLine(ckt, &reader);
    ASSERT_EQ(ana_SnapshotCount(ckt), 1);
    double t = 0.0;
    ASSERT_TRUE(ana_SnapshotTime(ckt, 0, &t));
    EXPECT_NEAR(t, 5e-4, 1e-15);
    ASSERT_EQ(ana_ApplySnapshot(ckt, 0), 0) << ::testing::PrintToString(errors());
    EXPECT_NEAR(static_cast<double>(ckt->rhsOld[c]), expected, 2e-3);
    // The capacitor's charge state came back with it.
    bool charge = false;
    // The place of the charge among the states is not assumed; any one will do. C v = 3.93e-7, and
    // 2e-9 is the voltage tolerance of 2e-3 times 1 uF.
    for (int k = 0; k < ckt->stateCount; ++k) charge = charge || std::abs(ckt->states[0][k] - 1e-6 * expected) < 2e-9;
    EXPECT_TRUE(charge);
    ana_SetAnalysisLine(ckt, nullptr);
}

// A transient that writes snapshot records starts the named file afresh, even
// when it ends before its first snapshot time; a name the runner made up keeps
// the file that is there.
TEST_F(SnapshotTest, TransientStartsANamedSnapshotFileAfresh) { EXPECT_FALSE(keepsEarlierFile(true)); }

TEST_F(SnapshotTest, TransientKeepsTheFileOfAMadeUpName) { EXPECT_TRUE(keepsEarlierFile(false)); }

TEST_F(SnapshotTest, ADerivedFileNameNeverReplacesAnExistingFile) {
    divider("mid");
    JOB* dc = job("dc");
    ASSERT_EQ(text(dc, "device", "V1"), 0);
    ASSERT_EQ(vec(dc, "stp", {8, 8, 0}), 0);
    line.outputFolder = (dir.string() + "/").c_str();
    line.outputBaseName = "deck";
    const std::string derived = dir.string() + "/deck.snp";
    {
        std::ofstream out(derived);
        out << "user data";
    }
    ASSERT_EQ(run(), 0);
    // The made-up name ends up in the options, the same field a user's own name is in. The runner
    // must still tell the two apart, which the second run below tests.
    EXPECT_STREQ(ckt->options->snapshotFile, derived.c_str());
    ana_SetAnalysisLine(ckt, &line);
    ana_WriteSnapshot(ckt);
    ana_SetAnalysisLine(ckt, nullptr);
    // No handle means that no file was left open for writing; the content is compared at the end.
    EXPECT_EQ(line.snapshotFile, nullptr);
    // A later run finds the made-up name in the options: still not the user's.
    AnalysisLineRecord second;
    ASSERT_EQ(ana_RunJobs(ckt, true, &second), 0);
    ana_SetAnalysisLine(ckt, &second);
    ana_WriteSnapshot(ckt);
    ana_SetAnalysisLine(ckt, nullptr);
    EXPECT_EQ(second.snapshotFile, nullptr);
    std::ifstream in(derived);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "user data");
}

}  // namespace

// Here monte is set on the DC job itself, so the points of one run are the draws, not separate
// runs as with a sweep job. R1 lies between 900 and 1100 ohms, so out lies between 3 / 4.1 =
// 0.7317 and 3 / 3.9 = 0.7692. The unnamed namespace is closed above, but its fixture is still
// visible in this file.
TEST_F(SweptAnalysisTest, AMonteCarloDcSweepDrawsNewValuesAtEveryPoint) {
    // out = 3k / (3k + R1) with R1 = 1k * unif(0.1): within [3/4.1, 3/3.9).
    vsource("V1", "in", "0", 1.0);
    GENinstance* r1 = add("Resistor", "R1", {"in", "out"});
    IFparm* p = nullptr;
    ASSERT_TRUE(dev_FindInstanceParam("r", ckt_InstanceType(r1), &p));
    ParamValue expression;
    expression.kind = PV_KIND_PARAMEXPR;
    // Given as an expression, not a number, so that it can be evaluated anew for each point.
    expression.scalar.text = "1k*unif(0.1)";
    ASSERT_EQ(ckt_SetInstanceParam(ckt, r1, p->paramId, &expression, -1), 0);
    resistor("R2", "out", "0", 3000.0);
    JOB* dc = job("dc");
    ASSERT_EQ(param(dc, "monte", ParamValue(5.0)), 0);
    // A fixed seed makes the draws repeat, so that neighbouring values being unequal does not
    // depend on luck from run to run.
    ckt->options->seed = 7;
    ASSERT_EQ(run(), 0) << ::testing::PrintToString(errors());
    ASSERT_EQ(g_out.x.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const double out = at(i, "out").real();
        EXPECT_GT(out, 3.0 / 4.1 - 1e-12) << i;
        EXPECT_LE(out, 3.0 / 3.9) << i;
        if (i > 0) {
            EXPECT_NE(out, at(i - 1, "out").real()) << i;
        }
    }
}
