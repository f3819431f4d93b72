// DC operating points through the circuit API: linear circuits, an
// exponential diode against its hand-solved value, fall-back strategies and
// the failures the user sees.
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <string>

#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "TestCircuit.h"
#include "analysis/ConvergenceReport.h"
#include "analysis/OpSolver.h"
#include "analysis/OutputServices.h"
#include "status/Status.h"

using ::testing::HasSubstr;

namespace {
// The diode's operating point with a series resistor, from the diode
// equation (vs - v) / r = is (exp(v / Vt) - 1), by bisection.
double diodeVoltage(double vs, double r, double is) {
    // The root lies between 0 and vs: at 0 the resistor current vs / r is positive and the diode
    // current is zero, and at vs the resistor current is zero.
    double lo = 0, hi = vs;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        // f falls as mid rises, so a positive f means the root is higher and lo moves up;
        // otherwise hi moves down. The 200 halvings are more than a double can resolve, so the
        // loop needs no tolerance.
        const double f = (vs - mid) / r - is * (std::exp(mid / kTestVt) - 1);
        (f > 0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Searching backwards from position 0 can match there and nowhere else, so the rest of the string
// is not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

int countStartingWith(const std::vector<std::string>& texts, const char* prefix) {
    int n = 0;
    // The bool counts as 0 or 1, so n is the number of matching texts.
    for (const std::string& t : texts) n += startsWith(t, prefix);
    return n;
}

std::string readReport(CktCircuit* ckt) {
    return writtenBy([&](FILE* f) { ana_ConvergenceReport(ckt, f); });
}
}  // namespace

using OperatingPoint = CircuitFixture;

// The current is 10 V / 4k = 2.5 mA and mid is 2.5 mA * 3k = 7.5 V. The event and iteration checks
// then show that plain Newton found the point without a fall-back.
TEST_F(OperatingPoint, DividerGivesHandValues) {
    vsource("V1", "in", "0", 10.0);
    resistor("R1", "in", "mid", 1000.0);
    resistor("R2", "mid", "0", 3000.0);
    ASSERT_EQ(operatingPoint(), 0);
    EXPECT_NEAR(v("in"), 10.0, 1e-12);
    EXPECT_NEAR(v("mid"), 7.5, 1e-12);
    // The source's branch current flows from its + terminal through the source.
    EXPECT_NEAR(v("V1#p"), -2.5e-3, 1e-15);
    const std::vector<std::string> ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_TRUE(startsWith(ev.back(), "Operating point complete;Op;none;")) << ev.back();
    EXPECT_EQ(countStartingWith(ev, "GMIN step started"), 0);
    EXPECT_EQ(countStartingWith(ev, "Source step started"), 0);
    EXPECT_GT(ckt->statistics->ji2Iterations, 0);
    // Plain Newton's iterations are counted in ji2Iterations. Being equal to the total means no
    // other phase added any.
    EXPECT_EQ(ckt->statistics->ji2Iterations, ckt->statistics->totalIterations);
    // A linear circuit loads the same values again: the factors are kept.
    EXPECT_GT(ckt->statistics->refactorsSkipped, 0);
    // At least one iteration has to factor the matrix before its factors can be kept, so the
    // skipped count stays below the total.
    EXPECT_LT(ckt->statistics->refactorsSkipped, ckt->statistics->totalIterations);
}

TEST_F(OperatingPoint, DiodeConvergesToTheDiodeEquation) {
    vsource("V1", "in", "0", 1.0);
    resistor("R1", "in", "a", 1000.0);
    TestTwoTerminal* d = diode("D1", "a", "0", 1e-14);
    ASSERT_EQ(operatingPoint(), 0);
    const double vd = diodeVoltage(1.0, 1000.0, 1e-14);
    EXPECT_NEAR(vd, 0.6, 0.1);  // the reference itself is a forward-biased junction
    EXPECT_NEAR(v("a"), vd, 1e-6);
    // The branch current is negative while the source delivers power, so its sign is turned before
    // it is compared with the resistor current (1 - vd) / 1000.
    EXPECT_NEAR(-v("V1#p"), (1.0 - vd) / 1000.0, 1e-9);
    EXPECT_GT(d->convTestCalls, 0);  // the device convergence pass ran
    EXPECT_GT(ckt->statistics->totalIterations, 3);
}

TEST_F(OperatingPoint, SourceSteppingRescuesWhatPlainNewtonCannot) {
    // From 0 V an unlimited exponential walks down about Vt per iteration:
    // 10 V needs far more than itl1 iterations.
    vsource("V1", "in", "0", 10.0);
    resistor("R1", "in", "a", 1000.0);
    diode("D1", "a", "0", 1e-14);
    ASSERT_EQ(operatingPoint(), 0);
    const double vd = diodeVoltage(10.0, 1000.0, 1e-14);
    EXPECT_NEAR(v("a"), vd, 1e-6);
    // The ramp must end at the full source value. A factor left below 1 would solve a circuit with
    // a weaker source.
    EXPECT_DOUBLE_EQ(ckt->sourceFactor, 1.0);
    const std::vector<std::string> ev = events();
    EXPECT_EQ(countStartingWith(ev, "Source step started;Op;Source;"), 1);
    EXPECT_EQ(countStartingWith(ev, "GMIN step started"), 0);
    EXPECT_TRUE(startsWith(ev.back(), "Operating point complete;Op;none;")) << ev.back();
    EXPECT_GT(ckt->statistics->sourceStepIterations, 0);
    // The failed plain Newton attempt still counts. Its iterations and those of source stepping
    // must add up to the total, so none is lost or counted twice.
    EXPECT_EQ(ckt->statistics->ji2Iterations + ckt->statistics->sourceStepIterations, ckt->statistics->totalIterations);
}

TEST_F(OperatingPoint, DiagonalGminSteppingRescuesWhatPlainNewtonCannot) {
    vsource("V1", "in", "0", 10.0);
    resistor("R1", "in", "a", 1000.0);
    diode("D1", "a", "0", 1e-14);
    // Naming one method keeps source stepping out, so the result and the counters belong to gmin
    // stepping alone. The word is accepted in lower case.
    ckt->options->dcopSequence = "gmin";
    ASSERT_EQ(operatingPoint(), 0);
    EXPECT_NEAR(v("a"), diodeVoltage(10.0, 1000.0, 1e-14), 1e-6);
    const std::vector<std::string> ev = events();
    EXPECT_EQ(countStartingWith(ev, "GMIN step started;Op;GMIN;"), 1);
    EXPECT_EQ(countStartingWith(ev, "Source step started"), 0);
    EXPECT_GT(ckt->statistics->diagGminIterations, 0);
    EXPECT_DOUBLE_EQ(ckt->statistics->diagGmin, 0.0);  // stepping leaves no gmin behind
}

TEST_F(OperatingPoint, IterationLimitGivesConvergenceReport) {
    vsource("V1", "in", "0", 10.0);
    resistor("R1", "in", "a", 1000.0);
    diode("D1", "a", "0", 1e-14);
    // Five iterations are too few for the diode at 10 V, and "none" leaves no fall-back, so the
    // run ends with E_DCNOCONV and leaves records for the report.
    ckt->options->itl1 = 5;
    ckt->options->dcopSequence = "none";
    EXPECT_EQ(operatingPoint(), E_DCNOCONV);
    const std::vector<std::string> ev = events();
    EXPECT_TRUE(startsWith(ev.back(), "Operating point failed;Op;none;")) << ev.back();

    const std::string report = readReport(ckt);
    // Form feed, then "Convergence info" boxed 80 wide (16 characters: 31 blanks each side).
    const std::string edge = "+" + std::string(78, '-') + "+\n";
    const std::string sides = "|" + std::string(78, ' ') + "|\n";
    const std::string title = "|" + std::string(31, ' ') + "Convergence info" + std::string(31, ' ') + "|\n";
    // rfind with position 0 matches at the very start, so nothing may come before the form feed.
    EXPECT_EQ(report.rfind("\f\n" + edge + sides + title + sides + edge + "\nDevice/node name", 0), 0u) << report;
    EXPECT_THAT(report, HasSubstr("\nDevice/node name          Req. tol     Act. tol     Abs. value\n\n"));
    EXPECT_THAT(report, HasSubstr("Node: a..................")) << report;
    EXPECT_THAT(report, ::testing::Not(HasSubstr("No convergence data available")));
}

// A converged run leaves no records, and the report must say so instead of printing an empty
// table.
TEST_F(OperatingPoint, ReportWithoutRecordsSaysSo) {
    vsource("V1", "in", "0", 1.0);
    resistor("R1", "in", "0", 1000.0);
    ASSERT_EQ(operatingPoint(), 0);
    EXPECT_THAT(readReport(ckt), HasSubstr("No convergence data available\n"));
}

// The same failing circuit as in IterationLimitGivesConvergenceReport. The option takes away the
// records but not the error code.
TEST_F(OperatingPoint, NoConvReportSuppressesRecords) {
    vsource("V1", "in", "0", 10.0);
    resistor("R1", "in", "a", 1000.0);
    diode("D1", "a", "0", 1e-14);
    ckt->options->itl1 = 5;
    ckt->options->dcopSequence = "none";
    ckt->options->noConvReport = 1;
    EXPECT_EQ(operatingPoint(), E_DCNOCONV);
    EXPECT_THAT(readReport(ckt), HasSubstr("No convergence data available\n"));
}

// Both sources fix the voltage of node a, so their branch equations have the same left side and
// the matrix has no unique solution. The resistor does not change that.
TEST_F(OperatingPoint, ParallelVoltageSourcesAreSingular) {
    vsource("V1", "a", "0", 1.0);
    vsource("V2", "a", "0", 2.0);
    resistor("R1", "a", "0", 1000.0);
    EXPECT_EQ(operatingPoint(), ER_SINGULAR);
    const std::vector<std::string> err = errors();
    ASSERT_EQ(err.size(), 1u);
    EXPECT_THAT(err[0], HasSubstr("Singular matrix\nThis may be due to a floating node or a loop of voltage "
                                  "sources and/or inductors.\nIn particular, check node/pin "));
    EXPECT_THAT(err[0], HasSubstr(". Check also that there is a ground node.\nTry setting \".options noopiter\""));
    // The node named is one of the loop's equations.
    const bool names = err[0].find("pin a.") != std::string::npos || err[0].find("pin V1#p.") != std::string::npos ||
                       err[0].find("pin V2#p.") != std::string::npos;
    // Node a and the two branch currents are all part of the loop, so any one of them is an
    // acceptable name.
    EXPECT_TRUE(names) << err[0];
    const std::vector<std::string> ev = events();
    EXPECT_EQ(countStartingWith(ev, "Singular matrix;Op;JI2;"), 1);
    // No strategy is tried on a singular matrix.
    EXPECT_EQ(countStartingWith(ev, "Source step started"), 0);
}

// A null error means the case must produce no error message; otherwise exactly one with this text
// is expected.
struct SequenceCase {
    const char* sequence;
    bool noOpIter;
    int code;
    const char* error;
};

class DcopSequence : public CircuitFixture, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(DcopSequence, RefusedOrEmptySequences) {
    const SequenceCase& c = GetParam();
    vsource("V1", "in", "0", 1.0);
    resistor("R1", "in", "0", 1000.0);
    ckt->options->dcopSequence = c.sequence;
    ckt->options->noOpIter = c.noOpIter;
    EXPECT_EQ(operatingPoint(), c.code);
    const std::vector<std::string> err = errors();
    if (c.error) {
        ASSERT_EQ(err.size(), 1u);
        EXPECT_EQ(err[0], c.error);
    } else {
        EXPECT_TRUE(err.empty());
    }
}

// The position of PTA is checked even though plain Newton would solve this circuit: the first case
// fails with noOpIter false. "gmin|pta" passes because PTA comes last, and the words are accepted
// in either case.
INSTANTIATE_TEST_SUITE_P(Cases, DcopSequence,
                         ::testing::Values(
                             // PTA must be last, even when plain Newton converged.
                             SequenceCase{
                                 "PTA|GMIN", false, ER_GENERAL,
                                 "Invalid dcopSequence option value. If PTA is present, it must be the last entry"},
                             SequenceCase{"gmin|pta", false, 0, nullptr},
                             SequenceCase{"none", true, ER_GENERAL, "No DC operating point analysis specified"},
                             // noOpIter skips plain Newton; the sequence then finds the point.
                             SequenceCase{"SOURCE", true, 0, nullptr}));

TEST_F(OperatingPoint, UnknownSequenceWordIsWarnedOnlyWhenReached) {
    vsource("V1", "in", "0", 1.0);
    resistor("R1", "in", "0", 1000.0);
    ckt->options->dcopSequence = "bogus|SOURCE";
    // Without this, plain Newton would converge and the sequence words would not be reached. With
    // it the words are taken from left to right: "bogus" gives the warning and is passed over,
    // then SOURCE finds the point.
    ckt->options->noOpIter = 1;
    ASSERT_EQ(operatingPoint(), 0);
    const std::vector<std::string> w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], "Unrecognised DCOP method 'bogus' in DCOPSEQUENCE option");
    EXPECT_NEAR(v("in"), 1.0, 1e-12);
}

// The counterpart of the test above: the same unknown word gives no warning when plain Newton
// converges first.
TEST_F(OperatingPoint, ConvergedNewtonNeverReadsTheSequence) {
    vsource("V1", "in", "0", 1.0);
    resistor("R1", "in", "0", 1000.0);
    ckt->options->dcopSequence = "bogus";
    ASSERT_EQ(operatingPoint(), 0);
    EXPECT_TRUE(warnings().empty());
}

struct LatchCase {
    int latches;
    int oldLatches;
    bool newGmin;
    bool candidates;
};

class LatchCandidates : public CircuitFixture, public ::testing::WithParamInterface<LatchCase> {};

TEST_P(LatchCandidates, CountsLatchTypesAndOldOnesWithNewGmin) {
    const LatchCase& c = GetParam();
    // Both loops draw from one counter, so each latch device gets a node of its own: n0, n1 and so
    // on.
    int k = 0;
    for (int i = 0; i < c.latches; ++i)
        add(testDeviceTypes().latch, ("ML" + std::to_string(i)).c_str(), ("n" + std::to_string(k++)).c_str(), "0", 1e3);
    for (int i = 0; i < c.oldLatches; ++i)
        add(testDeviceTypes().oldLatch, ("MO" + std::to_string(i)).c_str(), ("n" + std::to_string(k++)).c_str(), "0",
            1e3);
    resistor("R1", "x", "0", 1e3);  // other types never count
    resistor("R2", "y", "0", 1e3);
    ckt->options->newGmin = c.newGmin;
    EXPECT_EQ(num_CountLatchCandidates(ckt), c.candidates);
}

// The answer turns true at two counted devices. One latch and one old latch give 1 without
// newGmin, so false, and 2 with it, so true.
INSTANTIATE_TEST_SUITE_P(Cases, LatchCandidates,
                         ::testing::Values(LatchCase{1, 0, false, false}, LatchCase{2, 0, false, true},
                                           LatchCase{0, 2, false, false}, LatchCase{0, 2, true, true},
                                           // newGmin adds the older types; it never drops the others.
                                           LatchCase{2, 0, true, true}, LatchCase{1, 1, true, true},
                                           LatchCase{1, 1, false, false}));

// The ramp is time divided by ptaRampTime, held at 1: 0.025 / 0.1 = 0.25, while 0.5 / 0.1 = 5 is
// cut to 1. Outside pseudo-transient it is 1 whatever the time. The circuit is made without the
// fixture, so the test deletes it itself.
TEST(SourceRamp, FollowsPseudoTransientTime) {
    CktCircuit* ckt = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&ckt, "ramp", nullptr, 4), 0);
    EXPECT_DOUBLE_EQ(num_GetSourceRamp(ckt), 1.0);
    ckt->ptaActive = 1;
    ckt->time = 0.025;
    EXPECT_DOUBLE_EQ(num_GetSourceRamp(ckt), 0.25);  // ptaRampTime 0.1
    ckt->time = 0.5;
    EXPECT_DOUBLE_EQ(num_GetSourceRamp(ckt), 1.0);
    ckt_DeleteCircuit(ckt);
}

namespace {

// What the strategies show, in order, and a poll that asks for the run to
// stop at a chosen call.
std::vector<std::string> shown;
int pollCalls = 0;
int stopAtPoll = 0;  // 0: never

// Turns each status call into one text in shown, the list that scriptedPoll also writes to. The
// order of titles, steps and polls can then be compared directly.
struct RecordingStatus : SimulatorStatusInterface {
    void runningAnalysis(const char* name, const char* label) override {
        shown.push_back(std::string("running ") + name + "|" + label);
    }
    void progress(double value, double step, double stop) override {
        char text[80];
        // Six significant digits hide the rounding error of a summed ramp value, so the texts can
        // be compared exactly.
        std::snprintf(text, sizeof text, "progress %.6g %g %g", value, step, stop);
        shown.push_back(text);
    }
};

// The count goes up before the comparison, so the first call is number 1 and a stopAtPoll of 0
// never matches. The text is added before the answer, which leaves an aborting poll as the last
// entry.
bool scriptedPoll(AnalysisOutput*, bool resumable) {
    EXPECT_FALSE(resumable);
    ++pollCalls;
    shown.push_back("poll");
    return pollCalls == stopAtPoll;
}

class OperatingPointStatus : public CircuitFixture {
protected:
    // The base SetUp comes first because the elements below are added to its circuit. The list and
    // both counters are global and would otherwise carry over from the previous test.
    void SetUp() override {
        CircuitFixture::SetUp();
        shown.clear();
        pollCalls = stopAtPoll = 0;
        main_SetStatusObject(new RecordingStatus);
        AnalysisRunServices run;
        run.pollRunStatus = scriptedPoll;
        ana_SetRunServices(run);
        // From 0 V the unlimited diode needs stepping to reach 10 V.
        vsource("V1", "in", "0", 10.0);
        resistor("R1", "in", "a", 1000.0);
        diode("D1", "a", "0", 1e-14);
    }
    // The run services and the status object are taken away before the circuit is torn down, so
    // nothing that runs later reports to these recorders.
    void TearDown() override {
        ana_SetRunServices(AnalysisRunServices());
        main_SetStatusObject(nullptr);
        CircuitFixture::TearDown();
    }
    // The first n recorded texts.
    static std::vector<std::string> prefix(size_t n) {
        // With fewer than n texts recorded it returns what there is, so the comparison fails with
        // a readable difference instead of reading past the end.
        return std::vector<std::string>(shown.begin(), shown.begin() + static_cast<long>(std::min(n, shown.size())));
    }
};

TEST_F(OperatingPointStatus, SourceSteppingShowsItsRampAndPollsAfterEachStep) {
    ASSERT_EQ(operatingPoint(), 0);
    // Plain Newton first, then the source ramp from 0 in steps of 0.1.
    const std::vector<std::string> start = {
        "running DC Operating Point|",
        "running DC Operating Point - Source|",
        "progress 0 -1 0",
        "poll",
        "progress 0.2 -1 0",
        "poll",
        "progress 0.4 -1 0",
        "poll",
    };
    // Eight texts are compared exactly. The steps after 0.4 are left open here and are covered by
    // the counts and the end value below.
    EXPECT_EQ(prefix(start.size()), start);
    // Every step is shown before its solve and polled after it; the ramp ends at 1.
    int progress = 0, polls = 0;
    for (const std::string& s : shown) {
        progress += s.rfind("progress", 0) == 0;
        polls += s == "poll";
    }
    // Equal counts mean that each shown step was followed by its poll, including the last one.
    EXPECT_EQ(progress, polls);
    EXPECT_EQ(shown[shown.size() - 2], "progress 1 -1 0");
    EXPECT_EQ(shown.back(), "poll");
}

TEST_F(OperatingPointStatus, GminSteppingShowsItsTitleAndConductance) {
    // Plain Newton's title still comes first, since the sequence is read after it has failed. The
    // first conductance shown is 0.01.
    ckt->options->dcopSequence = "gmin";
    ASSERT_EQ(operatingPoint(), 0);
    const std::vector<std::string> start = {
        "running DC Operating Point|",
        "running DC Op. Point - DIAG GMIN|",
        "progress 0.01 -1 0",
        "poll",
    };
    EXPECT_EQ(prefix(start.size()), start);
}

TEST_F(OperatingPointStatus, AnAbortAnsweredByThePollStopsEachStrategyWith44) {
    struct Case {
        const char* sequence;
        const char* running;
    };
    // Set-up is done once because the three cases reuse one circuit. The loop itself resets the
    // list, the poll count and the solution.
    ASSERT_EQ(setup(), 0);
    ckt->analysisKind = AnalysisKindDcOp;
    for (const Case& c :
         {Case{"source", "running DC Operating Point - Source|"}, Case{"gmin", "running DC Op. Point - DIAG GMIN|"},
          Case{"juncgmin|source", "running DC Op. Point - JUNC GMIN|"}}) {
        shown.clear();
        pollCalls = 0;
        // The first poll lets the strategy go on and the second asks it to stop, so the abort
        // arrives in the middle of the stepping.
        stopAtPoll = 2;
        ckt->options->dcopSequence = c.sequence;
        ASSERT_EQ(ckt_ResetSolution(ckt), 0);  // start from 0 V again
        EXPECT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1), E_USERABORT) << c.sequence;
        EXPECT_EQ(pollCalls, 2) << c.sequence;  // nothing runs after the abort
        ASSERT_GE(shown.size(), 2u);
        // Entry 0 is the title of plain Newton, which fails first, so the strategy's own title is
        // entry 1.
        EXPECT_EQ(shown[1], c.running) << c.sequence;
        EXPECT_EQ(shown.back(), "poll") << c.sequence;
    }
}

}  // namespace
