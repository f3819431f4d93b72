// The range of the current analysis that result output gives its live
// display: start and stop of the swept variable and whether the sweep is
// logarithmic, from the analysis job's own keywords.
#include <gtest/gtest.h>

#include "Ckt/CktCircuit.h"
#include "Fte/AnalysisRange.h"
#include "Fte/JobParams.h"
#include "Ri/RiBuild.h"

namespace {

struct RangeCase {
    const char* line;      // the analysis statement
    const char* analysis;  // the job made the current one
    double start, stop;
    int logarithmic;
};

TEST(AnalysisRange, TheSweptVariableOfEachAnalysis) {
    const RangeCase cases[] = {
        {".tran 1u 10m 2m", "TRAN", 2e-3, 10e-3, 0},
        {".tran 1u 5m", "TRAN", 0.0, 5e-3, 0},
        {".dc V1 -1 4 0.5", "DC", -1.0, 4.0, 0},
        {".ac dec 10 1 1meg", "AC", 1.0, 1e6, 1},
        {".ac oct 4 10 80k", "AC", 10.0, 80e3, 1},
        {".ac lin 11 100 200", "AC", 100.0, 200.0, 0},
        {".noise v(out) V1 dec 5 10 100k", "NOISE", 10.0, 1e5, 1},
        {".noise v(out) V1 lin 5 1k 2k", "NOISE", 1e3, 2e3, 0},
        // Any other analysis has no swept variable.
        {".op", "DCOP", 0.0, 0.0, 0},
        {".tf v(out) V1", "TF", 0.0, 0.0, 0},
    };
    for (const RangeCase& c : cases) {
        RiBuild b = ri_BuildNetlistLines({"range", "V1 in 0 DC 1 AC 1", "R1 in out 1k", "C1 out 0 1u", c.line});
        ASSERT_TRUE(b.ok) << c.line << "\n" << b.messages();
        CktCircuit* ckt = b.deck->circuit();
        JOB* job = nullptr;
        ASSERT_EQ(fte_FindAnalysisJob(c.analysis, ckt, &job), 0) << c.line;
        ckt->currentJob = job;
        double start = -7, stop = -7;
        int logarithmic = -7;
        EXPECT_EQ(fte_GetAnalysisRange(&start, &stop, &logarithmic, ckt), 0) << c.line;
        EXPECT_NEAR(start, c.start, 1e-12 * std::max(1.0, std::abs(c.start))) << c.line;
        EXPECT_NEAR(stop, c.stop, 1e-12 * std::max(1.0, std::abs(c.stop))) << c.line;
        EXPECT_EQ(logarithmic, c.logarithmic) << c.line;
    }
}

TEST(AnalysisRange, NoCurrentJobAnswersFiveAndLeavesTheValues) {
    RiBuild b = ri_BuildNetlistLines({"range", "V1 in 0 DC 1", "R1 in 0 1k", ".dc V1 0 1 0.1"});
    ASSERT_TRUE(b.ok) << b.messages();
    CktCircuit* ckt = b.deck->circuit();
    // The circuit owns its job: set aside, and handed back so it is freed.
    JOB* const job = ckt->currentJob;
    ckt->currentJob = nullptr;
    double start = 3, stop = 4;
    int logarithmic = 1;
    EXPECT_EQ(fte_GetAnalysisRange(&start, &stop, &logarithmic, ckt), 5);
    EXPECT_EQ(start, 3);
    EXPECT_EQ(stop, 4);
    EXPECT_EQ(logarithmic, 1);
    EXPECT_EQ(fte_GetAnalysisRange(&start, &stop, &logarithmic, nullptr), 5);
    ckt->currentJob = job;
}

TEST(AnalysisRange, TheSweepBlocksOfADeviceSweepAndAFrequencyList) {
    RiBuild b = ri_BuildNetlistLines({"range", "V1 in 0 DC 1 AC 1", "R1 in 0 1k", ".dc V1 0 1 0.25"});
    ASSERT_TRUE(b.ok) << b.messages();
    AnalysisSettings settings;
    ASSERT_EQ(fte_ReadDcSettings(settings, b.deck->circuit()), 0);
    const FeSweepSettings& dc = settings.dcSweep;
    EXPECT_EQ(dc.mode, FeSweepDevice);
    EXPECT_STREQ(dc.deviceName, "V1");
    EXPECT_STREQ(dc.paramName, "");
    EXPECT_EQ(dc.type, FeSweepLin);
    EXPECT_EQ(dc.start, 0.0);
    EXPECT_EQ(dc.stop, 1.0);
    // A missing job leaves the block as it was.
    AnalysisSettings untouched;
    untouched.acSweep.start = 9;
    EXPECT_EQ(fte_ReadAcSettings(untouched, b.deck->circuit()), 5);
    EXPECT_EQ(untouched.acSweep.start, 9);

    RiBuild a = ri_BuildNetlistLines({"range", "V1 in 0 DC 1 AC 1", "R1 in 0 1k", ".ac list 1 2.5 4"});
    ASSERT_TRUE(a.ok) << a.messages();
    AnalysisSettings withList;
    ASSERT_EQ(fte_ReadAcSettings(withList, a.deck->circuit()), 0);
    const FeSweepSettings& ac = withList.acSweep;
    EXPECT_EQ(ac.mode, FeSweepFreq);
    EXPECT_EQ(ac.type, FeSweepList);
    ASSERT_EQ(ac.listCount, 3);
    EXPECT_EQ(ac.list[0], 1.0f);
    EXPECT_EQ(ac.list[1], 2.5f);
    EXPECT_EQ(ac.list[2], 4.0f);
}

}  // namespace
