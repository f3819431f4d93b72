// The shell's Qt module on its own, with a stand-in for the engine: the
// application it makes, the command run from the event loop with and
// without a status dialog, posted messages and the Qt message handler.
#include "Main/qtshell/QtShell.h"
#include "Main/qtshell/ShellEvents.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <string>
#include <vector>

namespace {

struct RunLine {
    std::string line;
    bool guiAction;
};
std::vector<RunLine> linesRun;
void recordLine(const char* line, int* failed, bool guiAction) {
    linesRun.push_back({line, guiAction});
    *failed = 0;
}
// The engine's table with only its command line: the dialog's other
// services are missing, and then answer no.
MainUiHost hostTable(size_t size, void (*line)(const char*, int*, bool)) {
    MainUiHost table{};
    table.size = size;
    table.executeCommandLine = line;
    return table;
}
const MainUiHost engine = hostTable(sizeof(MainUiHost), recordLine);

const MainUiModule& shell() {
    static const MainUiModule* module = qtshell_Initialise(&engine);
    return *module;
}

// Each test gets the module's application of the kind it asks for, and
// leaves no dialog, factory or application behind.
class QtShell : public ::testing::Test {
protected:
    void start(bool gui) {
        linesRun.clear();
        shell().createApplication("halvern", gui);
        ASSERT_NE(QCoreApplication::instance(), nullptr);
    }
    void TearDown() override {
        shell().destroyStatusDialog();
        qtshell_SetStatusDialogFactory(nullptr);
        shell().destroyApplication();
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
};

TEST(ShellEvents, CarryTheirTypesAndPayloads) {
    CommandEvent command("Run /force x.cir", true);
    EXPECT_EQ(int(command.type()), 1003);
    EXPECT_EQ(command.commandLine(), "Run /force x.cir");
    EXPECT_TRUE(command.guiAction());
    StatusMessageEvent message(QStringLiteral("hello"));
    EXPECT_EQ(int(message.type()), 1005);
    EXPECT_EQ(message.text(), QStringLiteral("hello"));
}

TEST(ShellModule, RefusesAnEngineTableItDoesNotKnow) {
    EXPECT_EQ(qtshell_Initialise(nullptr), nullptr);
    const MainUiHost shorter = hostTable(sizeof(MainUiHost) - 1, recordLine);
    EXPECT_EQ(qtshell_Initialise(&shorter), nullptr);
    const MainUiHost empty = hostTable(sizeof(MainUiHost), nullptr);
    EXPECT_EQ(qtshell_Initialise(&empty), nullptr);
    const MainUiModule* module = qtshell_Initialise(&engine);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->size, sizeof(MainUiModule));
}

TEST(ShellModule, WithoutAnApplicationEveryCallIsHarmless) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    linesRun.clear();
    shell().processEvents();
    shell().quit();
    shell().quitWhenLoopStarts();
    shell().exec();  // returns at once
    shell().runCommandInDialog("Run /force x.cir", false);
    EXPECT_FALSE(shell().postStatusMessage("lost\n"));
    shell().createStatusDialog(true);  // no application: no dialog
    EXPECT_FALSE(shell().hasStatusDialog());
    EXPECT_TRUE(linesRun.empty());
}

TEST_F(QtShell, TheApplicationHasTheGuiOnlyWhenAsked) {
    start(false);
    EXPECT_EQ(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    // Qt is given the program name alone.
    EXPECT_EQ(QCoreApplication::arguments(), QStringList{QStringLiteral("halvern")});
    shell().destroyApplication();
    start(true);
    EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
}

TEST_F(QtShell, WithoutADialogTheLineRunsFromTheLoopWhichThenEnds) {
    start(false);
    shell().runCommandInDialog("Run /force \"my netlist.cir\"", true);
    ASSERT_EQ(linesRun.size(), 1u);
    EXPECT_EQ(linesRun[0].line, "Run /force \"my netlist.cir\"");
    EXPECT_TRUE(linesRun[0].guiAction);
    EXPECT_FALSE(shell().postStatusMessage("no dialog\n"));
}

TEST_F(QtShell, QuitWhenTheLoopStartsEndsTheLoopAtOnce) {
    start(false);
    int ran = 0;
    QTimer::singleShot(0, [&] { ++ran; });
    shell().quitWhenLoopStarts();
    shell().exec();
    EXPECT_EQ(ran, 1);  // events posted before it still ran
}

// A status dialog of the kind the dialog run mode shows: it takes the
// posted command and the messages, and asks before it lets the run go on.
class FakeDialog : public QDialog {
public:
    explicit FakeDialog(bool dialogRun) : dialogRun(dialogRun) {}
    bool dialogRun;
    bool visibleWhenCommanded = false;
    std::vector<QString> messages;
    std::vector<std::string> commands;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;

protected:
    void customEvent(QEvent* e) override {
        if (e->type() == StatusMessageEvent::TypeId) {
            messages.push_back(static_cast<StatusMessageEvent*>(e)->text());
        } else if (e->type() == CommandEvent::TypeId) {
            visibleWhenCommanded = isVisible();
            commands.push_back(static_cast<CommandEvent*>(e)->commandLine());
            // The box runs a loop of its own inside the dialog's loop; the
            // timer stands in for the user pressing Yes.
            QTimer::singleShot(0, this, [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w)) box->button(QMessageBox::Yes)->click();
            });
            answer = QMessageBox::warning(this, "Aborting Run?", "Closing this box will abort the simulation.",
                                          QMessageBox::Yes | QMessageBox::No);
            QCoreApplication::exit(0);
        }
    }
};

FakeDialog* made = nullptr;
QObject* makeDialog(bool dialogRun) { return made = new FakeDialog(dialogRun); }

TEST_F(QtShell, TheDialogIsShownTakesTheLineAndCanAskAQuestion) {
    start(true);
    qtshell_SetStatusDialogFactory(makeDialog);
    shell().createStatusDialog(true);
    ASSERT_TRUE(shell().hasStatusDialog());
    ASSERT_EQ(qtshell_GetStatusDialog(), made);
    EXPECT_TRUE(made->dialogRun);
    EXPECT_TRUE(made->isVisible());

    EXPECT_TRUE(shell().postStatusMessage("Reading netlist\n"));
    shell().runCommandInDialog("Run /force x.cir", false);
    EXPECT_TRUE(linesRun.empty());  // the dialog runs the line, not the module
    ASSERT_EQ(made->commands.size(), 1u);
    EXPECT_EQ(made->commands[0], "Run /force x.cir");
    EXPECT_TRUE(made->visibleWhenCommanded);
    EXPECT_EQ(made->answer, QMessageBox::Yes);
    // Posted before the command, delivered first, in the locale's encoding.
    ASSERT_EQ(made->messages.size(), 1u);
    EXPECT_EQ(made->messages[0], QStringLiteral("Reading netlist\n"));

    shell().destroyStatusDialog();
    EXPECT_FALSE(shell().hasStatusDialog());
    EXPECT_EQ(qtshell_GetStatusDialog(), nullptr);
}

TEST_F(QtShell, AHiddenDialogStaysHiddenAndADeletedOneIsGone) {
    start(true);
    qtshell_SetStatusDialogFactory(makeDialog);
    shell().createStatusDialog(false);  // the front-end mode's dialog
    ASSERT_TRUE(shell().hasStatusDialog());
    EXPECT_FALSE(made->dialogRun);
    EXPECT_FALSE(made->isVisible());
    // A dialog deleted by someone else is no longer the status dialog.
    delete made;
    EXPECT_FALSE(shell().hasStatusDialog());
    EXPECT_FALSE(shell().postStatusMessage("gone\n"));
}

TEST(QtMessages, FatalAbortsWithItsTextOthersAreDropped) {
    QMessageLogContext context;
    ::testing::internal::CaptureStderr();
    qtshell_MessageHandler(QtWarningMsg, context, QStringLiteral("ignored"));
    qtshell_MessageHandler(QtDebugMsg, context, QStringLiteral("ignored"));
    qtshell_MessageHandler(QtCriticalMsg, context, QStringLiteral("ignored"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_DEATH(qtshell_MessageHandler(QtFatalMsg, context, QStringLiteral("no display")), "^Fatal: no display\n");
}

TEST(QtMessages, TheHandlerIsInstalledWithTheModule) {
    shell();
    EXPECT_DEATH(qFatal("from Qt"), "^Fatal: from Qt\n");
}

}  // namespace
