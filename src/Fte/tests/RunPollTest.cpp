#include "Fte/Fte.h"

#include "platform/brismol/MessageHandler.h"
#include "status/Status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Scripted console: keys waiting, answers typed, and how often each was read.
std::deque<int> keys;
std::deque<std::string> answers;
int keyReads = 0, answerReads = 0;
int scriptedKey() {
    ++keyReads;
    if (keys.empty()) return -1;
    int k = keys.front();
    keys.pop_front();
    return k;
}
bool scriptedAnswer(JString& word) {
    ++answerReads;
    if (answers.empty()) return false;
    word = answers.front().c_str();
    answers.pop_front();
    return true;
}
const FteConsoleInput scripted = {scriptedKey, scriptedAnswer};

// A stand-in shell: a Ctrl-C flag, a status dialog or none, and a count of
// event-processing calls.
bool interruptFlag = false;
bool dialogPresent = false;
int eventPasses = 0;
const FteShellServices fakeShell = {
    []() -> MessageHandler& { return sp_GetStdoutMessageHandler(); },  // not used by the poll
    [] { return dialogPresent; },
    [] { return ++eventPasses, 0; },
    [] { return std::exchange(interruptFlag, false); },
};

struct StatusRecorder : SimulatorStatusInterface {
    std::vector<std::string>* texts;
    explicit StatusRecorder(std::vector<std::string>* t) : texts(t) {}
    void setStatus(const char* text) override { texts->push_back(text ? text : ""); }
};

const char* const kPrompt = "\n\nDo you wish to abort?\n[yes/no] :";

class RunPoll : public ::testing::Test {
protected:
    void SetUp() override {
        keys.clear();
        answers.clear();
        keyReads = answerReads = 0;
        interruptFlag = dialogPresent = false;
        eventPasses = 0;
        fte_SetConsoleInput(&scripted);
        fte_SetShellServices(&fakeShell);
        main_SetStatusObject(new StatusRecorder(&statuses));
    }
    void TearDown() override {
        main_SetStatusObject(nullptr);
        fte_SetShellServices(nullptr);
        fte_SetConsoleInput(nullptr);
    }
    // One poll: its answer and what it printed.
    bool poll(std::string& printed) {
        ::testing::internal::CaptureStdout();
        bool paused = fte_PollRunStatus();
        printed = ::testing::internal::GetCapturedStdout();
        return paused;
    }
    std::vector<std::string> statuses;
};

TEST_F(RunPoll, ConsoleAsksOnEscapeOrCtrlCAndPausesOnYes) {
    struct Case {
        int key;             // -1 none
        bool interrupt;      // Ctrl-C pressed
        const char* answer;  // null: end of input, nobody to answer: taken as yes
        bool asks, pauses;
    };
    const Case cases[] = {
        {-1, false, "yes", false, false},   // nothing to do: no prompt, nothing read
        {'a', false, "yes", false, false},  // another key is dropped
        {27, false, "no", true, false},    {27, false, "", true, false},   {27, false, "yesterday", true, false},
        {27, false, nullptr, true, true},  {27, false, "y", true, true},   {27, false, "YES", true, true},
        {-1, true, "Yes", true, true},     {'q', true, "no", true, false},  // a dropped key does not hide Ctrl-C
    };
    for (const Case& c : cases) {
        keys.clear();
        answers.clear();
        statuses.clear();
        answerReads = 0;
        if (c.key >= 0) keys.push_back(c.key);
        if (c.answer) answers.push_back(c.answer);
        if (c.interrupt) interruptFlag = true;
        std::string printed;
        const std::string what = std::to_string(c.key) + " " + (c.answer ? c.answer : "<eof>");
        EXPECT_EQ(poll(printed), c.pauses) << what;
        const std::string noAnswer = c.answer ? "" : "\nNo answer can be read: the run is aborted\n";
        EXPECT_EQ(printed, c.asks ? kPrompt + noAnswer : "") << what;
        EXPECT_EQ(answerReads, c.asks ? 1 : 0) << what;
        EXPECT_TRUE(keys.empty()) << what;  // the waiting key was taken
        EXPECT_EQ(statuses, c.pauses ? std::vector<std::string>{"Pause requested"} : std::vector<std::string>{})
            << what;
        EXPECT_FALSE(interruptFlag) << what;  // taken by the poll
    }
}

TEST_F(RunPoll, CtrlCDuringAnEscapeQuestionIsKeptForTheNextPoll) {
    keys.push_back(27);
    answers.push_back("no");
    answers.push_back("y");
    interruptFlag = true;
    std::string printed;
    EXPECT_FALSE(poll(printed));
    EXPECT_EQ(printed, kPrompt);
    EXPECT_TRUE(poll(printed));  // now the flag asks
    EXPECT_EQ(printed, kPrompt);
    EXPECT_EQ(statuses, std::vector<std::string>{"Pause requested"});
}

TEST_F(RunPoll, TerminalInputReadsNothingFromAPipe) {
    if (::isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
    fte_SetConsoleInput(nullptr);
    std::string printed;
    EXPECT_FALSE(poll(printed));
    EXPECT_EQ(printed, "");
}

TEST_F(RunPoll, WithTheStatusDialogOnlyEventsAreProcessed) {
    dialogPresent = true;
    keys.push_back(27);
    interruptFlag = true;
    std::string printed;
    EXPECT_FALSE(poll(printed));
    EXPECT_EQ(eventPasses, 1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(keyReads, 0);      // the console is not read
    EXPECT_TRUE(interruptFlag);  // nor the flag taken
}

}  // namespace

#include "Ckt/ErrorCodes.h"
#include "Fte/Simulation.h"
#include "analysis/OutputServices.h"

namespace {

std::vector<std::string> questions;
bool answerYes = false;
bool scriptedAsk(const char* text, const char*) {
    questions.push_back(text);
    return answerYes;
}

TEST_F(RunPoll, APauseWhereTheAnalysisCannotPauseAsksBeforeAborting) {
    struct Case {
        bool abort;      // an abort request, not a pause alone
        bool resumable;  // the analysis can go on from this point later
        bool yes;        // the answer to the question
        int code;
        bool asks;
    };
    const Case cases[] = {
        {false, true, false, E_PAUSE, false},    {false, false, false, 0, true},
        {false, false, true, E_USERABORT, true}, {true, false, false, E_USERABORT, false},
        {true, true, false, E_USERABORT, false},
    };
    fte_SetUserAsker(scriptedAsk);
    for (const Case& c : cases) {
        ASSERT_TRUE(Simulation::create(RunRequest()));
        questions.clear();
        answerYes = c.yes;
        if (c.abort)
            fte_RequestAbort();
        else
            fte_RequestPause();
        const std::string what = std::to_string(c.abort) + std::to_string(c.resumable) + std::to_string(c.yes);
        EXPECT_EQ(ana_PollRun(nullptr, c.resumable), c.code) << what;
        EXPECT_EQ(questions.size(), c.asks ? 1u : 0u) << what;
        if (c.asks) {
            EXPECT_EQ(questions[0],
                      "The simulation can only be aborted at this point\nYou will not be able to resume. "
                      "Do you wish to abort?");
        }
        EXPECT_EQ(Simulation::instance().abortRequested, c.code == E_USERABORT) << what;
        // The request is taken: the next poll goes on.
        EXPECT_EQ(ana_PollRun(nullptr, c.resumable), 0) << what;
    }
    fte_SetUserAsker(nullptr);
    Simulation::reset(false);
}

TEST_F(RunPoll, WithNoRunTheConsolesYesStopsTheAnalysisAndANoGoesOn) {
    // An empty run stands for none: the console's question is still asked,
    // and its yes is an abort even where the analysis could pause.
    struct Case {
        const char* answer;
        int code;
    };
    for (const Case& c : {Case{"yes", E_USERABORT}, Case{"no", 0}}) {
        Simulation::reset(false);
        keys.assign({27});
        answers.assign({c.answer});
        // The poll looks at the console ten times a second at most.
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ana_PollRun(nullptr, true), c.code) << c.answer;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), kPrompt) << c.answer;
        EXPECT_FALSE(fte_IsRunInProgress()) << c.answer;
        // Nothing is left for the next poll.
        EXPECT_EQ(ana_PollRun(nullptr, true), 0) << c.answer;
    }
    Simulation::reset(false);
}

TEST_F(RunPoll, TheConsoleAskerReadsOneAnswerWord) {
    for (const char* answer : {"yes", "no"}) {
        answers.push_back(answer);
        ::testing::internal::CaptureStdout();
        const bool yes = fte_AskUserYesNo("Continue?", "Title");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nContinue?\n[yes/no] :");
        EXPECT_EQ(yes, std::string(answer) == "yes");
    }
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(fte_AskUserYesNo("Continue?", "Title"));  // end of input
    ::testing::internal::GetCapturedStdout();
    // Behind the status dialog there is no console to ask at.
    dialogPresent = true;
    answers.push_back("yes");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(fte_AskUserYesNo("Continue?", "Title"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(answers.size(), 1u);
    dialogPresent = false;
    // Nor at a pipe (the terminal reader, standard input not a terminal).
    if (!::isatty(STDIN_FILENO)) {
        fte_SetConsoleInput(nullptr);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(fte_AskUserYesNo("Continue?", "Title"));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
}

}  // namespace
