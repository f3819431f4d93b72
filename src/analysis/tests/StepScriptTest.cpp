// Script sweeps: each step runs the job's script through the command
// language; counting the steps never runs it.
#include <string>
#include <vector>

#include "Ckt/CktErrors.h"
#include "Ckt/ErrorCodes.h"
#include "TestCircuit.h"
#include "analysis/OutputServices.h"
#include "analysis/Sweep.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/frandel/Qrl.h"

namespace {

std::vector<std::vector<std::string>> g_runs;

int stepCommand(int argc, char** argv, MessageHandler& mh, bool) {
    g_runs.emplace_back(argv + 1, argv + argc);
    if (argc > 1 && std::string(argv[1]) == "fail") {
        mh.error("asked to fail\n");
        return 1;
    }
    return 0;
}

QrlCommandDef stepCommandDef("TestStepCommand", stepCommand, 8, __FILE__, __LINE__);

class StepScript : public CircuitFixture {
protected:
    void SetUp() override {
        CircuitFixture::SetUp();
        g_runs.clear();
        line.scriptsInEngine = 1;
        ana_SetAnalysisLine(ckt, &line);
    }
    void TearDown() override {
        ana_SetAnalysisLine(ckt, nullptr);
        CircuitFixture::TearDown();
    }
    SweepSettings script(const char* text, int count) {
        SweepSettings s;
        s.kind = SweepScript;
        s.script = text;
        s.scriptCount = count;
        return s;
    }
    AnalysisLineRecord line;
};

TEST_F(StepScript, RunsAtConfigurationAndAtEveryFollowingStep) {
    SweepController ctl;
    ASSERT_EQ(ana_ConfigureSweep(ctl, ckt, script("TestStepCommand a \"b c\"", 3), false), 0);
    EXPECT_EQ(ctl.count, 3);
    ASSERT_EQ(g_runs.size(), 1u);
    EXPECT_EQ(g_runs[0], (std::vector<std::string>{"a", "b c"}));
    ana_NextStep(ctl, ckt);
    ana_NextStep(ctl, ckt);
    EXPECT_EQ(g_runs.size(), 3u);
    EXPECT_EQ(ctl.pointValue(), 3.0);
    JString label;
    ana_StepLabel(ctl, label, ckt, 12);
    EXPECT_STREQ(label.c_str(), "Run 3");
    EXPECT_TRUE(errors().empty());
}

TEST_F(StepScript, FailuresAreErrorsOfTheCircuit) {
    struct Case {
        const char* text;
        int count;
        bool inEngine;
        const char* error;
    };
    const Case cases[] = {
        {"TestStepCommand fail", 2, true, "Step script 'TestStepCommand fail': asked to fail"},
        {"NoSuchCommand x", 2, true, "Step script 'NoSuchCommand x': Unknown command 'NoSuchCommand'"},
        {"TestStepCommand", 0, true, "Script sweep needs a scriptcount of at least 1"},
        {"TestStepCommand", 2, false, "Step script 'TestStepCommand': running it in the front end is not available in this version"},
    };
    for (const Case& c : cases) {
        ckt_ClearErrors(ckt);
        g_runs.clear();
        line.scriptsInEngine = c.inEngine ? 1 : 0;
        SweepController ctl;
        EXPECT_EQ(ana_ConfigureSweep(ctl, ckt, script(c.text, c.count), false), ER_GENERAL) << c.text;
        EXPECT_EQ(errors(), std::vector<std::string>{c.error}) << c.text;
        if (!c.inEngine || c.count < 1) {
            EXPECT_TRUE(g_runs.empty()) << c.text;
        }
    }
}

std::vector<std::string> g_frontEndScripts;

// A run whose results are the front end's has the front end run its step
// script, once a step, and goes on.
TEST_F(StepScript, ARunOfTheFrontEndHasItRunTheScript) {
    AnalysisOutputServices saved = ana_GetOutputServices();
    AnalysisOutputServices services = saved;
    services.runFrontEndScript = [](const char* script) { g_frontEndScripts.emplace_back(script); };
    ana_SetOutputServices(services);
    g_frontEndScripts.clear();
    line.scriptsInEngine = 0;
    SweepController ctl;
    EXPECT_EQ(ana_ConfigureSweep(ctl, ckt, script("TestStepCommand x", 2), false), 0);
    ana_NextStep(ctl, ckt);
    ana_SetOutputServices(saved);
    EXPECT_EQ(g_frontEndScripts, (std::vector<std::string>{"TestStepCommand x", "TestStepCommand x"}));
    EXPECT_TRUE(g_runs.empty());
    EXPECT_TRUE(errors().empty());
}

TEST_F(StepScript, CountingTheStepsNeverRunsTheScript) {
    JOB* job = ana_SweepNewJob(ckt);
    ASSERT_NE(job, nullptr);
    job->circuit = ckt;
    ParamValue v;
    v.kind = PV_KIND_PLAIN;
    v.scalar.text = "TestStepCommand counted";
    ASSERT_EQ(ana_SweepSetParam(job, SWP_SCRIPT, &v), 0);
    v.kind = PV_KIND_INTEGER;
    v.scalar.integer = 4;
    ASSERT_EQ(ana_SweepSetParam(job, SWP_SCRIPTCOUNT, &v), 0);
    ParamValue steps;
    ASSERT_EQ(ana_SweepAskParam(job, SWP_NUMSTEPS, &steps), 0);
    EXPECT_EQ(steps.scalar.integer, 4);
    EXPECT_TRUE(g_runs.empty());
    delete job;
}

}  // namespace
