#include "Fte/Fte.h"

#include "Main/Main.h"
#include "Main/Status.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <csignal>
#include <deque>
#include <string>
#include <unistd.h>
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
        fte_SetConsoleInput(&scripted);
        main_SetStatusObject(new StatusRecorder(&statuses));
        main_InstallInterruptHandler();
        main_TakeInterruptFlag();
    }
    void TearDown() override {
        main_SetStatusObject(nullptr);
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
        int key;          // -1 none
        bool interrupt;   // Ctrl-C pressed
        const char* answer; // null: end of input
        bool asks, pauses;
    };
    const Case cases[] = {
        {-1, false, "yes", false, false},  // nothing to do: no prompt, nothing read
        {'a', false, "yes", false, false}, // another key is dropped
        {27, false, "no", true, false},
        {27, false, "", true, false},
        {27, false, "yesterday", true, false},
        {27, false, nullptr, true, false},
        {27, false, "y", true, true},
        {27, false, "YES", true, true},
        {-1, true, "Yes", true, true},
        {'q', true, "no", true, false}, // a dropped key does not hide Ctrl-C
    };
    for (const Case& c : cases) {
        keys.clear();
        answers.clear();
        statuses.clear();
        answerReads = 0;
        if (c.key >= 0) keys.push_back(c.key);
        if (c.answer) answers.push_back(c.answer);
        if (c.interrupt) std::raise(SIGINT);
        std::string printed;
        const std::string what = std::to_string(c.key) + " " + (c.answer ? c.answer : "<eof>");
        EXPECT_EQ(poll(printed), c.pauses) << what;
        EXPECT_EQ(printed, c.asks ? kPrompt : "") << what;
        EXPECT_EQ(answerReads, c.asks ? 1 : 0) << what;
        EXPECT_TRUE(keys.empty()) << what; // the waiting key was taken
        EXPECT_EQ(statuses, c.pauses ? std::vector<std::string>{"Pause requested"} : std::vector<std::string>{})
            << what;
        EXPECT_FALSE(main_TakeInterruptFlag()) << what; // taken by the poll
    }
}

TEST_F(RunPoll, CtrlCDuringAnEscapeQuestionIsKeptForTheNextPoll) {
    keys.push_back(27);
    answers.push_back("no");
    answers.push_back("y");
    std::raise(SIGINT);
    std::string printed;
    EXPECT_FALSE(poll(printed));
    EXPECT_EQ(printed, kPrompt);
    EXPECT_TRUE(poll(printed)); // now the flag asks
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

struct EventCounter : QObject {
    int events = 0;
    void customEvent(QEvent*) override { ++events; }
};
EventCounter* dialog = nullptr;
QObject* makeDialog(bool) { return dialog = new EventCounter; }

TEST_F(RunPoll, WithTheStatusDialogOnlyEventsAreProcessed) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    main_SetStatusDialogFactory(makeDialog);
    main_CreateStatusDialog(false);
    ASSERT_TRUE(main_HasStatusDialog());

    keys.push_back(27);
    std::raise(SIGINT);
    QCoreApplication::postEvent(dialog, new QEvent(QEvent::Type(QEvent::User + 7)));
    std::string printed;
    EXPECT_FALSE(poll(printed));
    EXPECT_EQ(dialog->events, 1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(keyReads, 0); // the console is not read
    EXPECT_TRUE(main_TakeInterruptFlag()); // nor the flag taken

    main_DestroyStatusObject();
    main_SetStatusDialogFactory(nullptr);
    main_SetStatusObject(new StatusRecorder(&statuses)); // TearDown expects one
}

} // namespace
