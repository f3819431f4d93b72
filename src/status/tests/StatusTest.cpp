/*
 * Checks the console status display and the global functions in front of it by capturing standard
 * output and comparing the text. Time comes from a clock set by hand, so the limit on how often
 * progress shows is tested without waiting. The fixture's tests drive one console object directly,
 * while the StatusFacade tests go through main_ functions that act on one shared current object.
 * The clock and the display factory are shared state too, so whatever installs one sets it back to
 * nullptr at the end.
 */
#include "status/Status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

double fakeNow = 0;
double fakeClock() { return fakeNow; }

class ConsoleStatus : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock goes in before the console is made and the run started, so neither can pick up
        // real time.
        main_SetStatusClock(fakeClock);
        fakeNow = 0;
        status = main_NewStatusConsole();
        status->startRun(0.2);
    }
    void TearDown() override {
        delete status;
        main_SetStatusClock(nullptr);
    }
    // Output of one step, written to a pipe-like stdout (plain text).
    template <typename F>
    std::string out(F step) {
        ::testing::internal::CaptureStdout();
        // A step must not capture stdout itself: googletest allows one stdout capture at a time.
        step();
        return ::testing::internal::GetCapturedStdout();
    }
    SimulatorStatusInterface* status = nullptr;
};

// These tails are fixed runs of blanks, not padding to a column: "Time: 500u" and "Time: 2" both
// get 24.
const std::string kValueTail(24, ' ');
const std::string kStepTail(11, ' ');

TEST_F(ConsoleStatus, AnalysisStartLines) {
    // Both start lines come to 56 characters before the newline: 35 of text and 21 blanks here, 42
    // and 14 below.
    EXPECT_EQ(out([&] { status->runningAnalysis("DC Operating Point", ""); }),
              "Running DC Operating Point analysis" + std::string(21, ' ') + "\n");
    EXPECT_EQ(out([&] { status->runningAnalysisUntil("Transient", "Time", 1e-3); }),
              "Running Transient analysis. Finishes at 1m" + std::string(14, ' ') + "\n");
}

TEST_F(ConsoleStatus, ProgressLinesAndTheirRate) {
    status->runningAnalysisUntil("Transient", "Time", 1e-3);
    // The first point after startRun shows at once.
    fakeNow = 0.1;
    EXPECT_EQ(out([&] { status->progress(5e-4, 1e-6, 1e-3); }),
              "Time: 500u" + kValueTail + "Time step: 1u" + kStepTail);
    // Exactly 0.1 s later: shown; then 0.05 s later: not shown.
    fakeNow = 0.2;
    // In binary 0.2 is exactly twice 0.1, so the difference is exactly 0.1 and the limit is seen
    // to be inclusive.
    EXPECT_EQ(out([&] { status->progress(6e-4, 2e-6, 1e-3); }),
              "Time: 600u" + kValueTail + "Time step: 2u" + kStepTail);
    fakeNow = 0.25;
    EXPECT_EQ(out([&] { status->progress(7e-4, 2e-6, 1e-3); }), "");
    fakeNow = 0.5;
    // Step -1: the value line only.
    EXPECT_EQ(out([&] { status->progress(1.5, -1, 0); }), "Time: 1.5" + kValueTail);
    // startRun shows the next point at once again.
    status->startRun(5.0);
    // Only 0.05 s after the line shown at 0.5, so without the startRun above this point would be
    // dropped.
    fakeNow = 0.55;
    EXPECT_EQ(out([&] { status->progress(2, -1, 0); }), "Time: 2" + kValueTail);
}

TEST_F(ConsoleStatus, HoldSuppressesStartLinesOnlyAndNeedsTheExactOwner) {
    status->runningAnalysis("DCOP - Pseudo Transient", "Time");
    status->holdAnalysisReports("Monte Carlo");
    // The label "Count" is passed while held; the progress line below still says "Time", so a held
    // call leaves the label alone.
    EXPECT_EQ(out([&] { status->runningAnalysis("Transient", "Count"); }), "");
    // Progress lines still show, with the label from before the hold.
    fakeNow = 1;
    EXPECT_EQ(out([&] { status->progress(3, -1, 0); }), "Time: 3" + kValueTail);
    status->holdAnalysisReports("Other");  // a second hold does not replace the first
    // Had "Other" taken over the hold, this would lift it and the next start line would print.
    status->releaseAnalysisReports("Other");
    status->releaseAnalysisReports("monte carlo");
    EXPECT_EQ(out([&] { status->runningAnalysis("Transient", "Time"); }), "");
    status->releaseAnalysisReports("Monte Carlo");
    EXPECT_NE(out([&] { status->runningAnalysis("Transient", "Time"); }), "");
}

TEST_F(ConsoleStatus, LongOwnerNamesHoldAndRelease) {
    const std::string owner(120, 'x');
    status->holdAnalysisReports(owner.c_str());
    EXPECT_EQ(out([&] { status->runningAnalysis("Transient", "Time"); }), "");
    // One character short of the owner: a name cut off when stored, or compared by prefix, would
    // release here.
    status->releaseAnalysisReports(std::string(119, 'x').c_str());
    EXPECT_EQ(out([&] { status->runningAnalysis("Transient", "Time"); }), "");
    status->releaseAnalysisReports(owner.c_str());
    EXPECT_NE(out([&] { status->runningAnalysis("Transient", "Time"); }), "");
}

TEST_F(ConsoleStatus, DisplayOffSilencesEverythingButEndAndFatal) {
    status->disableDisplay();
    fakeNow = 1;
    EXPECT_EQ(out([&] {
                  status->runningAnalysis("Transient", "Time");
                  status->progress(1, 1, 1);
                  status->holdAnalysisReports("Sweep");  // ignored while off
              }),
              "");
    EXPECT_EQ(out([&] { status->endRun(); }), "\n");
    EXPECT_EQ(out([&] { status->fatalError("disk full"); }),
              "A fatal error has occurred\ndisk full\nSimulator aborted\n");
    status->enableDisplay();
    // Also shows that the hold asked for while off left nothing behind, since it would silence
    // this line.
    EXPECT_NE(out([&] { status->runningAnalysis("Transient", "Time"); }), "");
}

TEST(StatusFacade, DoNothingBeforeAndAfterTheConsoleObject) {
    main_SetStatusClock(fakeClock);
    auto capture = [](auto step) {
        ::testing::internal::CaptureStdout();
        step();
        return ::testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(capture([] {
                  main_StatusRunningAnalysis("Transient", "Time");
                  main_StatusEndRun();
                  main_StatusProgress(1, 1, 1);
              }),
              "");
    main_CreateStatusObject(1);
    EXPECT_EQ(capture([] { main_StatusEndRun(); }), "\n");
    {
        // Silences the display until the end of this block; the same call prints again after it.
        StatusDisplaySuspender quiet;
        EXPECT_EQ(capture([] { main_StatusRunningAnalysis("Transient", "Time"); }), "");
    }
    EXPECT_NE(capture([] { main_StatusRunningAnalysis("Transient", "Time"); }), "");
    main_DeleteStatusObject();
    EXPECT_EQ(capture([] { main_StatusEndRun(); }), "");
    // Kinds without a display of their own report nothing.
    for (int kind : {0, 2, 7}) {
        main_CreateStatusObject(kind);
        EXPECT_EQ(capture([] { main_StatusEndRun(); }), "");
        main_DeleteStatusObject();
    }
    main_SetStatusClock(nullptr);
}

// Kind 0 is the display the layer above installs; while it answers none
// (no status dialog), a do-nothing object.
struct RecordingDisplay : SimulatorStatusInterface {
    // Static, so the test can read what was recorded without a pointer to the display, even after
    // it is replaced.
    static inline std::vector<std::string> seen;
    void setStatus(const char* status) override { seen.push_back(status); }
};
int displaysMade = 0;
bool dialogExists = false;
SimulatorStatusInterface* makeDisplay() {
    // Counts each request, including those answered with nullptr.
    ++displaysMade;
    return dialogExists ? new RecordingDisplay : nullptr;
}

TEST(StatusFacade, KindZeroIsTheInstalledDisplayWhenThereIsOne) {
    RecordingDisplay::seen.clear();
    displaysMade = 0;
    main_SetStatusGuiFactory(makeDisplay);
    dialogExists = false;
    main_CreateStatusObject(0);
    main_StatusSetStatus("Running");
    EXPECT_TRUE(RecordingDisplay::seen.empty());
    dialogExists = true;
    // Replaces the current object without a delete first, and asks the factory anew.
    main_CreateStatusObject(0);
    main_StatusSetStatus("Paused");
    EXPECT_EQ(RecordingDisplay::seen, std::vector<std::string>{"Paused"});
    // Only kind 0 asks for it.
    main_CreateStatusObject(2);
    main_StatusSetStatus("Running");
    // One request for each kind 0 creation, none for kind 2.
    EXPECT_EQ(displaysMade, 2);
    EXPECT_EQ(RecordingDisplay::seen.size(), 1u);
    main_DeleteStatusObject();
    main_SetStatusGuiFactory(nullptr);
    main_CreateStatusObject(0);
    main_StatusSetStatus("Running");
    // With the factory removed, kind 0 no longer calls it, so the count stays at 2.
    EXPECT_EQ(displaysMade, 2);
    main_DeleteStatusObject();
}

}  // namespace
