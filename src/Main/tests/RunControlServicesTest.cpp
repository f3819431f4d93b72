// The shell's services as run control sees them: the real Ctrl-C handler
// and status dialog behind the run-status poll.
#include "Fte/Fte.h"
#include "Main/Main.h"
#include "Main/UiModule.h"
#include "Main/qtshell/QtShell.h"
#include "status/Status.h"

#include "platform/brismol/Library.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <csignal>
#include <deque>

namespace {

std::deque<int> keys;
int keyReads = 0;
// Hands out the queued keys in order, then -1 once the queue is empty. Calls that find nothing
// count too, so keyReads at 0 means the console was never asked.
int scriptedKey() {
    ++keyReads;
    if (keys.empty()) return -1;
    int k = keys.front();
    keys.pop_front();
    return k;
}
bool noAnswer(JString&) { return false; }
const FteConsoleInput scripted = {scriptedKey, noAnswer};

// Qt passes events of type QEvent::User and above to customEvent, so ordinary events do not raise
// this count.
struct EventCounter : QObject {
    int events = 0;
    void customEvent(QEvent*) override { ++events; }
};
EventCounter* dialog = nullptr;
QObject* makeDialog(bool) { return dialog = new EventCounter; }

class ShellPoll : public ::testing::Test {
protected:
    void SetUp() override {
        keys.clear();
        keyReads = 0;
        fte_SetConsoleInput(&scripted);
        main_InstallInterruptHandler();
        // Throws away an interrupt noted before this test, which the first poll would otherwise
        // take for its own.
        main_TakeInterruptFlag();
    }
    void TearDown() override {
        fte_SetConsoleInput(nullptr);
        fte_EndRunAndDelete();
    }
};

TEST_F(ShellPoll, CtrlCReachesThePollThroughTheShell) {
    // raise returns only after the handler has run, so the flag is set before the poll starts.
    std::raise(SIGINT);
    ::testing::internal::CaptureStdout();
    // Asked, and no answer came: with nobody to answer, that is a yes.
    EXPECT_TRUE(fte_PollRunStatus());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\n\nDo you wish to abort?\n[yes/no] :\nNo answer can be read: the run is aborted\n");
    EXPECT_FALSE(main_TakeInterruptFlag());  // taken by the poll
}

TEST_F(ShellPoll, WithTheStatusDialogOnlyEventsAreProcessed) {
    const MainUiModule* ui = main_LoadUiModule();
    ASSERT_NE(ui, nullptr);
    ui->createApplication("test", false);
    auto setFactory = reinterpret_cast<decltype(&qtshell_SetStatusDialogFactory)>(
        sp_GetLibraryFunction(kUiModuleName, "qtshell_SetStatusDialogFactory"));
    ASSERT_NE(setFactory, nullptr);
    setFactory(makeDialog);
    main_CreateStatusDialog(false);
    ASSERT_TRUE(main_HasStatusDialog());

    // Both a key and an interrupt are waiting, so a poll that looked at either would leave a
    // trace: keyReads above 0 or the flag gone.
    keys.push_back(27);
    std::raise(SIGINT);
    // Qt owns a posted event and delivers it only when events are processed, so a count of 1 shows
    // that the poll itself did that.
    QCoreApplication::postEvent(dialog, new QEvent(QEvent::Type(QEvent::User + 7)));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(fte_PollRunStatus());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(dialog->events, 1);
    EXPECT_EQ(keyReads, 0);                 // the console is not read
    EXPECT_TRUE(main_TakeInterruptFlag());  // nor the flag taken

    // The dialog goes before the application it was made under, and the factory is cleared so that
    // a later test does not get this one.
    main_DestroyStatusObject();
    setFactory(nullptr);
    ui->destroyApplication();
}

}  // namespace
