// The status dialog on its own, headless: its form, the status operations
// with their guards, placement on the screens, the netlist text, the
// settings it keeps, the posted commands and messages, the buttons and the
// close algorithm, and its status display. The engine, the front end and
// the message boxes are stand-ins that record what the dialog asks.
#include "Main/qtshell/ShellEvents.h"
#include "Main/qtshell/SimulatorStatusGui.h"
#include "Main/qtshell/VudDialogImpl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the global
// namespace, where QString lives, and not in the unnamed one below. With it, a failed comparison
// shows the text in quotes instead of the string's elements one by one.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Records every request the dialog makes and answers its questions from public fields that a test
// sets beforehand. Nothing changes by itself: a pause or abort request only raises its counter,
// and paused or inProgress stay as the test left them. Assigning a fresh FakeEngine resets
// counters, flags, clock, settings and hook at once, while the dialog's pointer to the object
// stays good.
class FakeEngine : public VudEngine {
public:
    struct Line {
        std::string text;
        bool guiAction;
    };
    std::vector<Line> lines;
    int endRuns = 0, pauses = 0, aborts = 0;
    bool paused = false, inProgress = false, starting = false;
    // The clock moves only when a test adds to it, so the update period can be tested without real
    // waiting and with the same result on a slow machine.
    double now = 100.0;
    // Keyed by section and key. A key that is present with an empty text differs from an absent
    // one, and the "Close" setting depends on that difference.
    std::map<std::pair<std::string, std::string>, std::string> store;
    // Runs inside executeCommandLine, as a run's own status calls would.
    std::function<void()> duringLine;

    void executeCommandLine(const std::string& line, bool guiAction) override {
        // The line is recorded before the hook runs, so the hook already sees it in the list.
        // Calling an empty std::function would throw, hence the test in the next statement.
        lines.push_back({line, guiAction});
        if (duringLine) duringLine();
    }
    void endRunAndDelete() override { ++endRuns; }
    void requestPause() override { ++pauses; }
    void requestAbort() override { ++aborts; }
    bool isRunPaused() override { return paused; }
    bool isRunInProgress() override { return inProgress; }
    bool isRunStarting() override { return starting; }
    double seconds() override { return now; }
    // Marked, so that a test sees the text came through the engine's format.
    std::string formatEngineering(double value) override {
        char text[64];
        // %g keeps six significant digits and drops trailing zeros, so 1e-3 becomes "~0.001", 1e-6
        // becomes "~1e-06" and 10e-3 becomes "~0.01". The expected label texts in the tests are
        // written in this form.
        std::snprintf(text, sizeof text, "%g", value);
        return std::string("~") + text;
    }
    std::optional<std::string> setting(const char* section, const char* key) override {
        // Looks the key up with find, because operator[] would insert an empty entry and turn an
        // absent setting into a present one.
        auto it = store.find({section, key});
        if (it == store.end()) return std::nullopt;
        return it->second;
    }
    void writeSetting(const char* section, const char* key, const char* value) override {
        // Null removes the key, while an empty text is stored as a value. Assigning a null pointer
        // to the std::string would be undefined, so the two cases must stay apart.
        if (value)
            store[{section, key}] = value;
        else
            store.erase({section, key});
    }
};

// Starts unconnected, which is how a test gets the state without a front end. Texts sent are kept
// with their message number in the order of the calls.
class FakeFrontEnd : public VudFrontEnd {
public:
    bool connected = false;
    std::vector<std::pair<int, std::string>> sent;
    bool isConnected() override { return connected; }
    void sendCopyDataText(int messageId, const std::string& text) override { sent.push_back({messageId, text}); }
};

// Stands in for real boxes, which would run a loop of their own and wait for a user. Questions and
// fatal messages are kept in separate lists, so a test can also show that no question was asked.
class FakeBoxes : public VudMessageBoxes {
public:
    struct Box {
        QString title, text;
    };
    std::vector<Box> asked, fatal;
    std::deque<bool> answers;  // empty: No
    bool warningYesNo(QWidget*, const QString& title, const QString& text) override {
        asked.push_back({title, text});
        if (answers.empty()) return false;
        // Each question uses up one answer from the front of the queue. Answers left over stay for
        // the next question, so tests that loop over cases assign a new queue in each round.
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    void critical(const QString& title, const QString& text) override { fatal.push_back({title, text}); }
};

// The box texts are compared whole, line breaks included, so a change of wording in the dialog has
// to be made here too.
const QString kCloseText = QStringLiteral(
    "The simulation must be paused or aborted before the box can be closed.\n\nPress \"Yes\" to pause now\n"
    "Press \"No\" to continue run");
const QString kAbortRunning = QStringLiteral(
    "Closing this box will abort the simulation.\nDo you wish to continue?\n\nPress \"Yes\" to abort\n"
    "Press \"No\" to continue run");
// Differs from the running text only in its last line: No leaves a paused run paused, where it
// lets a running one continue.
const QString kAbortPaused = QStringLiteral(
    "Closing this box will abort the simulation.\nDo you wish to continue?\n\nPress \"Yes\" to abort\n"
    "Press \"No\" to remain paused");

// A widget application of its own per test, and the dialogs it made gone
// with it.
class Dialog : public ::testing::Test {
protected:
    void SetUp() override {
        // QApplication takes argc by reference and keeps using argc and argv as long as it lives,
        // so all three are static and not locals of SetUp. The array ends with a null pointer, as
        // argv must.
        static int argc = 1;
        static char name[] = "qtshell_tests";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        // Otherwise hiding the last window could end the event loop with 0, and loopUntilExit
        // would take that for an exit asked for by the dialog.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        // The held owner is the module's; a test leaves none behind.
        if (!dialogs.empty()) {
            // startRun drops the held owner, which is shared by the whole process and would
            // otherwise silence reports in the next test. The display is enabled first because a
            // test may leave it disabled, and a disabled one ignores status operations.
            dialogs.front()->enableDisplay();
            dialogs.front()->startRun(0);
        }
        // Widgets must be gone before their QApplication, so the dialogs are deleted first and the
        // application last. Each dialog saves its settings as it goes, through the engine, which
        // is a member of the fixture and still exists here.
        for (VudDialogImpl* d : dialogs) delete d;
        dialogs.clear();
        app.reset();
    }
    VudDialogImpl* make(bool dialogRun) {
        // The services point at the fixture's own members, which outlive each dialog made here.
        // The dialog goes on the list so that TearDown deletes it unless the test does so earlier
        // through destroy.
        VudDialogImpl* d = VudDialogImpl::create(dialogRun, {&engine, &frontEnd, &boxes});
        dialogs.push_back(d);
        return d;
    }
    void destroy(VudDialogImpl* d) {
        // Taken off the list before it is deleted, otherwise TearDown would delete it a second
        // time. Tests that look at saved settings use this, since saving happens in the
        // destructor.
        std::erase(dialogs, d);
        delete d;
    }
    // An absent key reads as "?", so it can't be confused with a key that holds an empty text.
    std::string setting(const char* section, const char* key) { return engine.setting(section, key).value_or("?"); }
    template <typename T>
    static T* child(QWidget* d, const char* name) {
        T* w = d->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QString text(QWidget* d, const char* name) {
        // Labels are tried first, then buttons; QAbstractButton covers push buttons and the check
        // box alike. An unknown name fails the test but still returns an empty text, so the
        // remaining names are checked too.
        if (auto* label = d->findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
        if (auto* button = d->findChild<QAbstractButton*>(QString::fromLatin1(name))) return button->text();
        ADD_FAILURE() << "no widget " << name;
        return {};
    }
    // Runs the event loop until the dialog ends it (answers 0) or half a
    // second passes (answers -1).
    static int loopUntilExit() {
        // The timer is local and single-shot: once the loop has ended it is destroyed, so a late
        // timeout can't end the loop of a later call. A case in which the dialog does not exit
        // costs the full half second.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(-1); });
        guard.start(500);
        return QApplication::exec();
    }

    std::unique_ptr<QApplication> app;
    FakeEngine engine;
    FakeFrontEnd frontEnd;
    FakeBoxes boxes;
    std::vector<VudDialogImpl*> dialogs;
};

// ---- The form ----------------------------------------------------------------

TEST_F(Dialog, FormHasItsWidgetsTextsAndSmallestSize) {
    // The base form is made directly, without the subclass that resets it, so its labels still
    // hold the placeholder texts listed below.
    VudDialog form;
    EXPECT_EQ(form.objectName(), QStringLiteral("VudDialog"));
    EXPECT_GE(form.width(), 376);
    EXPECT_GE(form.height(), 327);
    // expandedTo takes the larger value in each dimension: a hint of 300 by 350 would give 376 by
    // 350. The exact size thus depends on the fonts, but never falls below 376 by 327.
    EXPECT_EQ(form.size(), QSize(376, 327).expandedTo(form.minimumSizeHint()));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Simulator"));
    EXPECT_EQ(form.groupBox1->title(), QStringLiteral("Analysis parameters"));
    const std::pair<const char*, const char*> texts[] = {
        {"textLabel3", "To:"},
        {"specialNameLabel", "Spec"},
        {"specialValueLabel", "SpecialLabel"},
        {"groupLabel", "GroupLabel"},
        {"toGroupLabel", "To Group:"},
        {"analysisLabel", "AnalysisLabel"},
        {"refLimitLabel", "RefLim"},
        {"refNameLabel", "Time:"},
        {"textLabel1", "Analysis"},
        {"refLabel", "RefLabel"},
        {"pauseButton", "Pause"},
        {"closeButton", "Close"},
        {"netlistLabel", "Netlist: "},
        {"statusLabel", "Status:"},
        {"activityLabel", "Activity:"},
        {"cbCloseOnCompletion", "Close on completion"},
    };
    for (const auto& [name, expected] : texts) EXPECT_EQ(text(&form, name), QString::fromLatin1(expected)) << name;

    // Where each widget sits in the two grids: (row, column, row span, column span).
    struct Place {
        QWidget* widget;
        QGridLayout* grid;
        int row, column, rows, columns;
    };
    // The cast gives null for another kind of layout or for none, and the assertions below then
    // stop the test before either grid is used.
    auto* top = qobject_cast<QGridLayout*>(form.layout());
    auto* inner = qobject_cast<QGridLayout*>(form.groupBox1->layout());
    ASSERT_NE(top, nullptr);
    ASSERT_NE(inner, nullptr);
    const Place places[] = {
        {form.textLabel1, inner, 0, 0, 1, 1},       {form.analysisLabel, inner, 0, 1, 1, 3},
        {form.toGroupLabel, inner, 1, 0, 1, 1},     {form.groupLabel, inner, 1, 1, 1, 3},
        {form.refNameLabel, inner, 2, 0, 1, 1},     {form.refLabel, inner, 2, 1, 1, 1},
        {form.textLabel3, inner, 2, 2, 1, 1},       {form.refLimitLabel, inner, 2, 3, 1, 1},
        {form.specialNameLabel, inner, 3, 0, 1, 1}, {form.specialValueLabel, inner, 3, 1, 1, 1},
        {form.groupBox1, top, 0, 0, 2, 1},          {form.netlistLabel, top, 2, 0, 1, 2},
        {form.statusLabel, top, 3, 0, 1, 2},        {form.statusMessageEdit, top, 5, 0, 1, 2},
    };
    for (const Place& p : places) {
        // indexOf returns -1 for a widget that is not a direct item of this grid. The assertion
        // has to stop the test there, because getItemPosition would leave the four integers unset
        // for such an index.
        const int index = p.grid->indexOf(p.widget);
        ASSERT_GE(index, 0) << p.widget->objectName().toStdString();
        int row, column, rows, columns;
        p.grid->getItemPosition(index, &row, &column, &rows, &columns);
        // Comparing the four numbers as one vector makes a failure print the whole position and
        // span, not just the first value that differs.
        EXPECT_EQ((std::vector<int>{row, column, rows, columns}),
                  (std::vector<int>{p.row, p.column, p.rows, p.columns}))
            << p.widget->objectName().toStdString();
    }
    // The buttons in one column beside the group box; activity and the box in one row.
    EXPECT_EQ(form.pauseButton->parentWidget(), &form);
    EXPECT_EQ(form.refLabel->minimumWidth(), 80);
    EXPECT_EQ(form.refLimitLabel->minimumWidth(), 80);
    // frameStyle joins shape and shadow in one value, so both are checked at once; the next line
    // looks at the shape alone.
    EXPECT_EQ(form.refLabel->frameStyle(), QFrame::Panel | QFrame::Sunken);
    EXPECT_EQ(form.textLabel1->frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(form.statusMessageEdit->isReadOnly());
    EXPECT_EQ(form.statusMessageEdit->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_FALSE(form.statusMessageEdit->isUndoRedoEnabled());
}

TEST_F(Dialog, ButtonsReachTheSubclassSlots) {
    // Overrides the two virtual slots to show that the connections made by the base form reach a
    // subclass. One Close click and two Pause clicks give different counts, so swapped connections
    // would be noticed as well.
    struct Counting : VudDialog {
        int closes = 0, pauses = 0;
        void closeButton_clicked() override { ++closes; }
        void pauseButton_clicked() override { ++pauses; }
    } form;
    form.closeButton->click();
    form.pauseButton->click();
    form.pauseButton->click();
    EXPECT_EQ(form.closes, 1);
    EXPECT_EQ(form.pauses, 2);
}

TEST_F(Dialog, CreatedHiddenResetAndWithTheMessagesOnlyInTheDialogRunMode) {
    VudDialogImpl* run = make(true);
    VudDialogImpl* frontEndMode = make(false);
    // Both modes start with the same reset display. They differ in the message field and in the
    // section their settings are kept in, which is checked after the loop.
    for (VudDialogImpl* d : {run, frontEndMode}) {
        EXPECT_FALSE(d->isVisible());
        EXPECT_FALSE(d->windowIcon().isNull());
        EXPECT_TRUE(d->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(d->windowFlags() & Qt::WindowMaximizeButtonHint);
        // The placeholders are gone.
        for (const char* name : {"analysisLabel", "refNameLabel", "groupLabel", "refLimitLabel", "specialNameLabel",
                                 "refLabel", "specialValueLabel"})
            EXPECT_EQ(text(d, name), QString()) << name;
        EXPECT_EQ(text(d, "statusLabel"), QStringLiteral("Status:"));
        EXPECT_EQ(text(d, "netlistLabel"), QStringLiteral("Netlist:"));
        EXPECT_EQ(text(d, "activityLabel"), QStringLiteral("Activity:"));
        EXPECT_FALSE(d->cbCloseOnCompletion->isChecked());
    }
    // isHidden is used here and not isVisible: inside a dialog that has not been shown no child is
    // visible, so only the child's own hidden flag tells the two modes apart.
    EXPECT_FALSE(run->statusMessageEdit->isHidden());
    EXPECT_TRUE(frontEndMode->statusMessageEdit->isHidden());
    EXPECT_STREQ(run->settingsSection(), "AsyncVudStatus");
    EXPECT_STREQ(frontEndMode->settingsSection(), "VudStatus");
}

// ---- Status operations --------------------------------------------------------

TEST_F(Dialog, StatusWordsSetTheButtonTheLabelAndTheCaption) {
    VudDialogImpl* d = make(true);
    struct Case {
        const char* status;
        const char* button;
    };
    // The order of the rows matters, since one dialog goes through them all. "Abort requested"
    // expects "Resume" only because "Paused" came before it, and "Pause requested" expects "Pause"
    // because "Running" did.
    const Case cases[] = {
        {"Paused", "Resume"}, {"Abort requested", "Resume"},  // other words leave the button
        {"running", "Pause"}, {"PAUSED", "Resume"},           // letter case does not matter
        {"Running", "Pause"}, {"Pause requested", "Pause"},
    };
    for (const Case& c : cases) {
        d->setStatus(c.status);
        EXPECT_EQ(d->pauseButton->text(), QString::fromLatin1(c.button)) << c.status;
        EXPECT_EQ(d->statusLabel->text(), QStringLiteral("Status: ") + QString::fromLatin1(c.status));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Simulator - ") + QString::fromLatin1(c.status));
    }
}

TEST_F(Dialog, TargetKindChoosesTheCaptionAndWhichTextTheGroupLabelTakes) {
    VudDialogImpl* d = make(true);
    struct Case {
        const char* kind;
        const char* caption;
        const char* shown;  // after setGroupName("tran1") then setStepValue("Step 2")
    };
    // Both setters are called for each kind and just the matching one may write. With "GroupName"
    // the label keeps "tran1" although setStepValue is called last; with "StepTitle" the group
    // name is ignored and "Step 2" is shown.
    const Case cases[] = {
        {"StepTitle", "Step", "Step 2"},      {"steptitle", "Step", "Step 2"}, {"GroupName", "To Group :", "tran1"},
        {"GROUPNAME", "To Group :", "tran1"}, {"Other", "To Group :", ""},  // neither kind: the label keeps its text
    };
    for (const Case& c : cases) {
        // Cleared in each round, so that a text left by the row before can't pass for one written
        // in this row. For "Other" this is what makes the expected text empty.
        d->groupLabel->clear();
        d->setTargetKind(c.kind);
        EXPECT_EQ(d->toGroupLabel->text(), QString::fromLatin1(c.caption)) << c.kind;
        d->setGroupName("tran1");
        d->setStepValue("Step 2");
        EXPECT_EQ(d->groupLabel->text(), QString::fromLatin1(c.shown)) << c.kind;
    }
}

TEST_F(Dialog, StartRunShowsAResetDisplayOnlyInTheVisibleCase) {
    // In front-end mode without a connection the dialog is outside the visible case: startRun
    // neither shows it nor resets it, so the activity set just before survives.
    VudDialogImpl* frontEndMode = make(false);
    frontEndMode->setActivity("Simulating");
    frontEndMode->startRun(0.2);
    // No front end: hidden, and progress updates it unseen.
    EXPECT_FALSE(frontEndMode->isVisible());
    EXPECT_EQ(frontEndMode->activityLabel->text(), QStringLiteral("Activity: Simulating"));
    frontEndMode->progress(1e-3, -1);
    EXPECT_EQ(frontEndMode->refLabel->text(), QStringLiteral("~0.001"));
    frontEndMode->showWindow();
    EXPECT_FALSE(frontEndMode->isVisible());
    frontEndMode->raiseWindow();  // always shows
    EXPECT_TRUE(frontEndMode->isVisible());
    // Hidden again, so that the visibility checked after the next startRun can only come from that
    // call.
    frontEndMode->hide();

    frontEnd.connected = true;
    // Changes the caption from its reset state first. When startRun then brings back "To Group :",
    // that shows the target kind is part of what is reset.
    frontEndMode->setTargetKind("StepTitle");
    frontEndMode->startRun(0.2);
    EXPECT_TRUE(frontEndMode->isVisible());
    EXPECT_EQ(frontEndMode->activityLabel->text(), QStringLiteral("Activity:"));
    EXPECT_EQ(frontEndMode->refLabel->text(), QString());
    EXPECT_EQ(frontEndMode->toGroupLabel->text(), QStringLiteral("To Group :"));
    EXPECT_EQ(frontEndMode->windowTitle(), QStringLiteral("Simulator - Ready"));

    VudDialogImpl* run = make(true);
    run->restartRun();
    EXPECT_TRUE(run->isVisible());
}

TEST_F(Dialog, EndRunCompletesAndHidesWhenTheBoxIsChecked) {
    // Each round makes a new dialog in dialog run mode, which is shown without a front end.
    // Completion writes the same texts either way; the box only decides whether the window then
    // hides.
    for (bool checked : {false, true}) {
        VudDialogImpl* d = make(true);
        d->cbCloseOnCompletion->setChecked(checked);
        d->startRun(0);
        d->setActivity("Simulating");
        d->endRun();
        EXPECT_EQ(d->isVisible(), !checked);
        EXPECT_EQ(d->statusLabel->text(), QStringLiteral("Status: Complete"));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Simulator - Complete"));
        EXPECT_EQ(d->activityLabel->text(), QStringLiteral("Activity:"));
    }
    // Out of the visible case nothing changes.
    VudDialogImpl* hidden = make(false);
    hidden->endRun();
    EXPECT_EQ(hidden->statusLabel->text(), QStringLiteral("Status:"));
}

TEST_F(Dialog, OnlyTheFirstPointOfAPeriodShowsAndRefreshShowsTheLast) {
    VudDialogImpl* d = make(true);
    // Traced with the clock at 100: the first point is shown at once. The second, at 100.1, lies
    // within the 0.2 seconds and is only remembered. By 100.3 the period is over and the third
    // point shows without any refresh.
    d->startRun(0.2);
    d->progress(1e-3, 1e-6);
    EXPECT_EQ(d->refLabel->text(), QStringLiteral("~0.001"));
    EXPECT_EQ(d->specialValueLabel->text(), QStringLiteral("~1e-06"));
    engine.now += 0.1;
    d->progress(2e-3, 2e-6);
    EXPECT_EQ(d->refLabel->text(), QStringLiteral("~0.001"));  // within the period
    // Refresh ignores the period and writes the last value and step reported, including those that
    // were held back.
    d->refreshProgress();
    EXPECT_EQ(d->refLabel->text(), QStringLiteral("~0.002"));
    EXPECT_EQ(d->specialValueLabel->text(), QStringLiteral("~2e-06"));
    engine.now += 0.2;
    d->progress(3e-3, -1);  // a period later; -1 empties the step
    EXPECT_EQ(d->refLabel->text(), QStringLiteral("~0.003"));
    EXPECT_EQ(d->specialValueLabel->text(), QString());
    engine.now += 0.2;
    // Zero must not be taken for "no step": -1 empties the field, while 0 goes through the
    // engine's format like other steps.
    d->progress(4e-3, 0);  // a step of 0 is shown
    EXPECT_EQ(d->specialValueLabel->text(), QStringLiteral("~0"));

    // With a period of 0 every point shows.
    d->startRun(0);
    // The clock stands still in this loop, so the points show because of the zero period and not
    // because time has passed.
    for (double v : {1.0, 2.0, 3.0}) {
        d->progress(v, -1);
        EXPECT_EQ(d->refLabel->text(), QStringLiteral("~%1").arg(v));
    }
}

TEST_F(Dialog, AnalysisNameLabelAndLimit) {
    VudDialogImpl* d = make(true);
    d->runningAnalysisUntil("Transient", "Time", 10e-3);
    EXPECT_EQ(d->analysisLabel->text(), QStringLiteral("Transient"));
    EXPECT_EQ(d->refNameLabel->text(), QStringLiteral("Time"));
    EXPECT_EQ(d->refLimitLabel->text(), QStringLiteral("~0.01"));
    // Names are compared without regard to letter case, and the same name leaves the shown
    // spelling alone. The other two fields are still written: the empty label clears "Time", and
    // this call has no limit, so the old one goes.
    d->runningAnalysis("TRANSIENT", "");  // the same name in other case keeps the shown one
    EXPECT_EQ(d->analysisLabel->text(), QStringLiteral("Transient"));
    EXPECT_EQ(d->refNameLabel->text(), QString());
    EXPECT_EQ(d->refLimitLabel->text(), QString());
    d->runningAnalysis("DC Operating Point", "");
    EXPECT_EQ(d->analysisLabel->text(), QStringLiteral("DC Operating Point"));
}

TEST_F(Dialog, AHeldOwnerHoldsReportsUntilItsOwnReleaseAndKeepsLongNamesWhole) {
    VudDialogImpl* d = make(true);
    // A period of 0 makes each progress call show. The empty value field below is therefore the
    // work of the hold and not of the update period.
    d->startRun(0);
    // Longer than any fixed field: a release with the first 51 letters alone
    // must not match it.
    const std::string owner = "Monte Carlo sweep of the output stage with a rather long analysis name, run 1";
    ASSERT_GT(owner.size(), 60u);
    d->holdAnalysisReports(owner.c_str());
    EXPECT_EQ(vud_HeldOwner(), owner);
    d->holdAnalysisReports("Other");  // a second owner is ignored
    EXPECT_EQ(vud_HeldOwner(), owner);

    // The next five calls are made while the owner is held. Four leave no trace at all; the last
    // one still sets the analysis name, but neither the label nor the limit.
    d->setStatus("Running");
    d->setActivity("Simulating");
    d->progress(5, -1);
    d->setGroupName("tran1");
    d->runningAnalysisUntil("Transient", "Time", 1);
    EXPECT_EQ(d->statusLabel->text(), QStringLiteral("Status:"));
    EXPECT_EQ(d->activityLabel->text(), QStringLiteral("Activity:"));
    EXPECT_EQ(d->refLabel->text(), QString());
    EXPECT_EQ(d->groupLabel->text(), QString());
    EXPECT_EQ(d->analysisLabel->text(), QStringLiteral("Transient"));  // shown while held
    EXPECT_EQ(d->refNameLabel->text(), QString());

    // The release must match the held text exactly. Unlike analysis names, owners are compared
    // with letter case, and a prefix is not enough, as the upper-case copy and the first 51
    // characters show.
    const std::string upper = QString::fromStdString(owner).toUpper().toStdString();
    for (const std::string& other : {upper, owner.substr(0, 51), std::string("Other")}) {
        d->releaseAnalysisReports(other.c_str());
        EXPECT_EQ(vud_HeldOwner(), owner) << other;
    }
    d->releaseAnalysisReports(owner.c_str());
    EXPECT_EQ(vud_HeldOwner(), "");
    // The same call that had no effect during the hold now reaches the label.
    d->setActivity("Simulating");
    EXPECT_EQ(d->activityLabel->text(), QStringLiteral("Activity: Simulating"));

    // A new run and a restart drop the hold.
    d->holdAnalysisReports("Sweep");
    // The owner's release never comes here. Starting or restarting a run clears the hold by
    // itself, so a run that ended early can't keep the next one silent.
    d->startRun(0);
    EXPECT_EQ(vud_HeldOwner(), "");
    d->holdAnalysisReports("Sweep");
    d->restartRun();
    EXPECT_EQ(vud_HeldOwner(), "");
}

TEST_F(Dialog, LongTextsReachTheLabelsWhole) {
    VudDialogImpl* d = make(true);
    // 300 characters are far more than a status word or activity normally has, so any cut on the
    // way to the label or the caption would show.
    const std::string word(300, 'x');
    d->setStatus(word.c_str());
    d->setActivity(word.c_str());
    EXPECT_EQ(d->statusLabel->text(), QStringLiteral("Status: ") + QString::fromStdString(word));
    EXPECT_EQ(d->activityLabel->text(), QStringLiteral("Activity: ") + QString::fromStdString(word));
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Simulator - ") + QString::fromStdString(word));
    // A one-part path far wider than the label is shown whole.
    const std::string path = "/" + std::string(600, 'n') + ".cir";
    // Split at its separators the path has only an empty part and the file name, so there is
    // nothing to leave out, and the width of the label does not matter.
    d->setNetlist(path.c_str());
    EXPECT_EQ(d->netlistLabel->text(), QStringLiteral("Netlist: ") + QString::fromStdString(path));
}

TEST_F(Dialog, ADisabledDisplayChangesNothingButTheButtonsStillWork) {
    VudDialogImpl* d = make(true);
    d->startRun(0);
    // Disabled only after startRun has put the display in its reset state; the expectations below
    // are exactly that state, unchanged by the calls in between.
    d->disableDisplay();
    d->setStatus("Paused");
    d->setActivity("Simulating");
    d->setNetlist("/a/b.cir");
    d->runningAnalysis("Transient", "Time");
    d->progress(1, 1);
    d->setTargetKind("StepTitle");
    d->holdAnalysisReports("Sweep");
    d->endRun();
    EXPECT_EQ(d->pauseButton->text(), QStringLiteral("Pause"));
    EXPECT_EQ(d->statusLabel->text(), QStringLiteral("Status:"));
    EXPECT_EQ(d->activityLabel->text(), QStringLiteral("Activity:"));
    EXPECT_EQ(d->netlistLabel->text(), QStringLiteral("Netlist:"));
    EXPECT_EQ(d->analysisLabel->text(), QString());
    EXPECT_EQ(d->refLabel->text(), QString());
    EXPECT_EQ(d->toGroupLabel->text(), QStringLiteral("To Group :"));
    EXPECT_EQ(vud_HeldOwner(), "");
    // The button still reads "Pause", since the "Paused" status was ignored, and so it asks for a
    // pause. With the Escape key that makes two requests: user input does not pass through the
    // display guard.
    d->pauseButton->click();
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_EQ(engine.pauses, 2);
    d->enableDisplay();
    d->setStatus("Paused");
    EXPECT_EQ(d->pauseButton->text(), QStringLiteral("Resume"));
}

// ---- The netlist text ----------------------------------------------------

TEST(NetlistText, ShortensDeepPathsStepByStep) {
    // Ten pixels a character.
    const auto width = [](const QString& s) { return int(s.size()) * 10; };
    // The path has 47 characters, so it measures 470 by itself and 560 with the "Netlist: " in
    // front. The form with the last three parts has 31 characters, 310 in all, and the form with
    // the last one has 20, which is 200.
    const QString deep = QStringLiteral("/home/user/projects/amplifier/stage2/sim/rc.cir");
    const QString tail3 = QStringLiteral("Netlist: /.../stage2/sim/rc.cir");
    const QString tail1 = QStringLiteral("Netlist: /.../rc.cir");
    struct Case {
        QString path;
        int labelWidth;
        QString shown;
    };
    // The shortening goes in steps: whole path, last three parts, last part, bare file name. At
    // 309 the three-part form no longer fits and the result is the 200 wide one; a two-part form,
    // 240 wide, is not tried. Each limit is tested at its exact width and one pixel below. A
    // leading '/' counts as an empty first part, so "/a/b/c.cir" has four parts.
    const Case cases[] = {
        {deep, int(deep.size()) * 10, QStringLiteral("Netlist: ") + deep},  // the path alone fits
        {deep, int(tail3.size()) * 10, tail3},
        {deep, int(tail3.size()) * 10 - 1, tail1},
        {deep, int(tail1.size()) * 10, tail1},
        {deep, int(tail1.size()) * 10 - 1, QStringLiteral("Netlist: rc.cir")},
        {deep, 0, QStringLiteral("Netlist: rc.cir")},
        // Four parts or fewer: whole, however narrow the label.
        {QStringLiteral("/a/b/c.cir"), 0, QStringLiteral("Netlist: /a/b/c.cir")},
        {QStringLiteral("rel/a/b/c.cir"), 0, QStringLiteral("Netlist: rel/a/b/c.cir")},
        // The whole text is measured with its "Netlist: ": a short path
        // that does not fit skips the middle forms.
        {QStringLiteral("rel/a/b/c/d.cir"), 150, QStringLiteral("Netlist: rel/a/b/c/d.cir")},
        {QStringLiteral("rel/a/b/c/d.cir"), 149, QStringLiteral("Netlist: d.cir")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vud_NetlistText(c.path, c.labelWidth, width), c.shown) << c.path.toStdString() << " " << c.labelWidth;
}

TEST_F(Dialog, TheNetlistLabelShowsWhatItsWidthTakes) {
    VudDialogImpl* d = make(true);
    // Shown and resized before the text is set, because the text is cut to the label's current
    // width and the layout has to give the label that width first.
    d->show();
    d->resize(700, 400);
    d->setNetlist("/tmp/rc.cir");
    EXPECT_EQ(d->netlistLabel->text(), QStringLiteral("Netlist: /tmp/rc.cir"));
    std::string deep = "/top";
    // Thirty folders make the path much too wide for the 700 pixel window, while the form with its
    // last three parts still fits.
    for (int i = 0; i < 30; ++i) deep += "/folder" + std::to_string(i);
    deep += "/rc.cir";
    d->setNetlist(deep.c_str());
    EXPECT_EQ(d->netlistLabel->text(), QStringLiteral("Netlist: /.../folder28/folder29/rc.cir"));
    // Measured with the label's own font, since the result depends on the font in use and not on a
    // fixed number of characters.
    const QFontMetrics metrics(d->netlistLabel->font());
    EXPECT_LE(metrics.boundingRect(d->netlistLabel->text()).width(), d->netlistLabel->width());
}

// ---- Placement -------------------------------------------------------------

TEST(Placement, DefaultCornerAndFittingOntoTheScreens) {
    const QRect screen(0, 0, 1920, 1040);
    const QRect right(1920, 0, 1280, 1024);
    // For the full screen, 1920 / 4 = 480 and 1040 * 3 / 4 = 780. The next line has an area that
    // does not start at the origin, so its corner must be added: 100 + 200 = 300 and 50 + 450 =
    // 500.
    EXPECT_EQ(vud_DefaultPosition(screen), QPoint(480, 780));
    EXPECT_EQ(vud_DefaultPosition(QRect(100, 50, 800, 600)), QPoint(300, 500));
    struct Case {
        const char* what;
        QPoint position;
        QSize size;
        QList<QRect> screens;
        QPoint placed;
    };
    const QSize dialog(376, 327);
    // Some rows traced: 780 + 327 = 1107 passes the bottom at 1040, so y becomes 1040 - 327 = 713.
    // From 1732 the right edge would be 2108, so x becomes 1920 - 376 = 1544. On the second screen
    // the limits are 3200 - 376 = 2824 and 1024 - 327 = 697. In the tie row both screens show 188
    // by 140 pixels of the window, and the first one takes it.
    const Case cases[] = {
        {"the default corner, moved up onto the screen", {480, 780}, dialog, {screen}, {480, 713}},
        {"fully visible stays", {100, 100}, dialog, {screen}, {100, 100}},
        {"half off the right edge goes back to it", {1732, 200}, dialog, {screen}, {1544, 200}},
        {"off the left and the top comes in", {-50, -20}, dialog, {screen}, {0, 0}},
        {"spanning two screens, fully visible, stays", {1800, 300}, dialog, {screen, right}, {1800, 300}},
        {"partly off both, onto the one that shows most", {3100, 900}, dialog, {screen, right}, {2824, 697}},
        {"larger than the screen goes to its left and top", {200, 200}, {2000, 1100}, {screen}, {0, 0}},
        {"on no screen at all, onto screen 0", {5000, 5000}, dialog, {screen, right}, {1544, 713}},
        {"a tie goes to the first screen", {1732, 900}, dialog, {screen, QRect(1920, 0, 1280, 1040)}, {1544, 713}},
    };
    for (const Case& c : cases) EXPECT_EQ(vud_FitOnScreen(c.position, c.size, c.screens), c.placed) << c.what;
}

TEST(Placement, ScreenPosIsFourIntegersOrNothing) {
    struct Case {
        const char* text;
        std::optional<QRect> rect;
    };
    // Sizes of -1 are valid, because a dialog that was never shown saves them. Text after the
    // fourth number, a fifth number, other separators and a number beyond the range of int make
    // the whole value invalid; no part of it is used.
    const Case cases[] = {
        {"10 20 400 350", QRect(10, 20, 400, 350)},
        {"-5 7 -1 -1", QRect(-5, 7, -1, -1)},
        {"  1  2 3 4 ", QRect(1, 2, 3, 4)},
        {"1 2 abc", std::nullopt},
        {"1 2 3", std::nullopt},
        {"1 2 3 4 5", std::nullopt},
        {"1,2,3,4", std::nullopt},
        {"1 2 3 4x", std::nullopt},
        {"1.5 2 3 4", std::nullopt},
        {"99999999999 2 3 4", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(vud_ParseScreenPos(c.text), c.rect) << c.text;
}

TEST_F(Dialog, ASavedPlaceIsTakenAndABadOneGivesTheDefault) {
    const QList<QRect> screens = VudDialogImpl::screenAreas();
    ASSERT_FALSE(screens.isEmpty());
    const QRect area = screens.first();

    // Nothing saved, and a value that is not four integers: the default
    // corner, fitted with the dialog's own size, and the layout's smallest
    // size when shown.
    for (const char* saved : {static_cast<const char*>(nullptr), "", "1 2 abc"}) {
        if (saved) engine.store[{"AsyncVudStatus", "ScreenPos"}] = saved;
        VudDialogImpl* d = make(true);
        // The expected place is worked out with the two placement functions, which have tests of
        // their own, so the check holds for whatever screen the test platform offers.
        EXPECT_EQ(d->pos(), vud_FitOnScreen(vud_DefaultPosition(area), d->size(), screens)) << (saved ? saved : "none");
        EXPECT_EQ(d->storedSize(), QSize(-1, -1));
        d->show();
        EXPECT_EQ(d->size(), d->minimumSize());
        EXPECT_GT(d->minimumSize().height(), 0);
        destroy(d);
    }

    // This window reaches from 30 to 550 across and from 40 to 500 down. The screen must have room
    // for that, or the dialog would be moved and the position below would not hold.
    engine.store[{"AsyncVudStatus", "ScreenPos"}] = "30 40 520 460";
    VudDialogImpl* d = make(true);
    EXPECT_EQ(d->pos(), QPoint(30, 40));
    d->show();
    EXPECT_EQ(d->size(), QSize(520, 460));
    d->resize(540, 480);
    // Hiding stores the current size and showing applies it again, so the size chosen by the user
    // replaces the one read from the settings.
    d->hide();
    EXPECT_EQ(d->storedSize(), QSize(540, 480));
    d->show();
    EXPECT_EQ(d->size(), QSize(540, 480));
}

TEST_F(Dialog, PlaceAndBoxAreSavedWhenTheDialogGoes) {
    VudDialogImpl* d = make(true);
    d->move(25, 35);
    d->cbCloseOnCompletion->setChecked(true);
    destroy(d);
    // A checked box is saved as a key without a text, so its presence alone carries the meaning.
    // The key's presence is asserted before its empty value is compared.
    ASSERT_TRUE(engine.store.count({"AsyncVudStatus", "Close"}));
    EXPECT_EQ(setting("AsyncVudStatus", "Close"), "");
    // Never shown: the stored size.
    EXPECT_EQ(setting("AsyncVudStatus", "ScreenPos"), "25 35 -1 -1");

    // The next one reads both; unchecked, the box is removed.
    d = make(true);
    EXPECT_TRUE(d->cbCloseOnCompletion->isChecked());
    EXPECT_EQ(d->pos(), QPoint(25, 35));
    d->show();
    d->resize(500, 450);
    // Unchecking must remove the key that the first dialog wrote. Writing some "off" text would
    // not do, as a present key counts as checked.
    d->cbCloseOnCompletion->setChecked(false);
    // Destroyed while still shown, so the size was never stored by a hide. The saved 500 by 450 is
    // therefore the window's size at that moment.
    destroy(d);
    EXPECT_FALSE(engine.store.count({"AsyncVudStatus", "Close"}));
    EXPECT_EQ(setting("AsyncVudStatus", "ScreenPos"), "25 35 500 450");

    // The front-end mode keeps its own.
    d = make(false);
    EXPECT_FALSE(d->cbCloseOnCompletion->isChecked());
    destroy(d);
    EXPECT_TRUE(engine.store.count({"VudStatus", "ScreenPos"}));
}

// ---- Events, keys and buttons ----------------------------------------------

TEST_F(Dialog, MessagesAppendOneParagraphEach) {
    VudDialogImpl* d = make(true);
    // postEvent takes ownership of the event, so it must be made with new. Nothing is delivered
    // until processEvents runs, and events of equal priority then arrive in the order they were
    // posted.
    QApplication::postEvent(d, new StatusMessageEvent(QStringLiteral("Reading netlist\n")));
    QApplication::postEvent(d, new StatusMessageEvent(QStringLiteral("Circuit: RC step\n")));
    QApplication::processEvents();
    // The newline that ends each message leaves no empty paragraph behind, which the block count
    // of 2 confirms after the reset.
    EXPECT_EQ(d->statusMessageEdit->toPlainText(), QStringLiteral("Reading netlist\nCircuit: RC step"));
    d->resetDisplay();  // keeps the messages
    EXPECT_EQ(d->statusMessageEdit->document()->blockCount(), 2);
}

TEST_F(Dialog, APostedCommandRunsAndEndsTheLoopOnlyWhenItShould) {
    struct Case {
        const char* what;
        bool checked, pausedAfter, closeRequested;
        int loop, endRuns;
    };
    // A loop value of 0 means the dialog ended the event loop, -1 that the guard timer had to. A
    // paused run keeps the loop going even with the box checked, since it can still be resumed.
    // Only a close requested during the run makes the dialog end and delete the run itself.
    const Case cases[] = {
        {"close on completion", true, false, false, 0, 0},
        {"left open", false, false, false, -1, 0},
        {"paused: the run goes on later", true, true, false, -1, 0},
        {"closed during the run", false, false, true, 0, 1},
    };
    for (const Case& c : cases) {
        // A fresh engine drops the settings saved by the last round's dialog, so a stored "Close"
        // can't check the box here. It also drops the old hook, which refers to variables of that
        // round.
        engine = FakeEngine();
        boxes.answers = {true};
        VudDialogImpl* d = make(true);
        d->cbCloseOnCompletion->setChecked(c.checked);
        // Runs while the dialog is still inside the posted command. The run counts as in progress
        // just around close(), so the dialog asks, gets Yes and requests an abort. The loop may
        // end only after the command line has returned, which is why the exit and endRunAndDelete
        // are checked after loopUntilExit.
        engine.duringLine = [&] {
            engine.paused = c.pausedAfter;
            if (c.closeRequested) {
                engine.inProgress = true;
                d->close();  // Yes to "Aborting Run?"
                engine.inProgress = false;
            }
        };
        QApplication::postEvent(d, new CommandEvent("Run /force rc.cir", false));
        EXPECT_EQ(loopUntilExit(), c.loop) << c.what;
        ASSERT_EQ(engine.lines.size(), 1u) << c.what;
        EXPECT_EQ(engine.lines[0].text, "Run /force rc.cir");
        EXPECT_FALSE(engine.lines[0].guiAction);
        EXPECT_EQ(engine.endRuns, c.endRuns) << c.what;
        EXPECT_EQ(engine.aborts, c.closeRequested ? 1 : 0) << c.what;
        EXPECT_EQ(d->closeRequested(), c.closeRequested) << c.what;
        destroy(d);
    }
}

TEST_F(Dialog, EscapePausesAndNoKeyClosesTheDialog) {
    VudDialogImpl* d = make(true);
    d->show();
    // By default a QDialog rejects itself on Escape and clicks its default button on Return. This
    // dialog turns Escape into a pause request and ignores the other keys, so the window stays and
    // no line is run.
    QTest::keyClick(d, Qt::Key_Escape);
    QTest::keyClick(d, Qt::Key_Return);
    QTest::keyClick(d, Qt::Key_A);
    EXPECT_EQ(engine.pauses, 1);
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(engine.lines.empty());
}

TEST_F(Dialog, PauseButtonPausesOrResumesByItsText) {
    VudDialogImpl* run = make(true);
    run->pauseButton->click();
    EXPECT_EQ(engine.pauses, 1);
    // The button acts by its current text, so the status has to turn it into "Resume" first. A
    // click then resumes and leaves the pause count alone.
    run->setStatus("Paused");
    run->pauseButton->click();
    EXPECT_TRUE(engine.lines.empty());  // posted, run from the loop
    QApplication::processEvents();
    ASSERT_EQ(engine.lines.size(), 1u);
    EXPECT_EQ(engine.lines[0].text, "Resume");
    EXPECT_TRUE(engine.lines[0].guiAction);
    EXPECT_EQ(engine.pauses, 1);

    VudDialogImpl* frontEndMode = make(false);
    frontEndMode->setStatus("Paused");
    frontEndMode->pauseButton->click();
    // In front-end mode the resume line goes over the link and is not run here, so the engine's
    // list still holds only the line from the first dialog.
    EXPECT_EQ(frontEnd.sent, (std::vector<std::pair<int, std::string>>{{10, "Resume"}}));
    frontEndMode->setStatus("Running");
    frontEndMode->pauseButton->click();
    // Pausing goes directly to the engine in both modes; only resuming takes a different way in
    // each.
    EXPECT_EQ(engine.pauses, 2);
    EXPECT_EQ(engine.lines.size(), 1u);
}

// ---- Closing ------------------------------------------------------------------

TEST_F(Dialog, CloseAsksWhatTheRunNeeds) {
    struct Case {
        const char* what;
        bool dialogRun, active, paused, yes;
        QString title, text;  // empty: no box
        bool hidden, closeRequested, exits;
        int pauses, aborts;
    };
    const QString closeTitle = QStringLiteral("Close Status Box?"), abortTitle = QStringLiteral("Aborting Run?");
    // Front-end mode hides the window and asks only about a run that is active and not paused,
    // where Yes requests a pause. Dialog run mode never hides it. Without a run it exits at once;
    // for a paused run Yes exits without an abort request; for a running one Yes requests the
    // abort but leaves the loop going, because the run has yet to stop.
    const Case cases[] = {
        {"front end, running, yes", false, true, false, true, closeTitle, kCloseText, true, false, false, 1, 0},
        {"front end, running, no", false, true, false, false, closeTitle, kCloseText, false, false, false, 0, 0},
        {"front end, paused", false, true, true, false, {}, {}, true, false, false, 0, 0},
        {"front end, no run", false, false, false, false, {}, {}, true, false, false, 0, 0},
        {"dialog run, running, yes", true, true, false, true, abortTitle, kAbortRunning, false, true, false, 0, 1},
        {"dialog run, running, no", true, true, false, false, abortTitle, kAbortRunning, false, false, false, 0, 0},
        {"dialog run, no run", true, false, false, false, {}, {}, false, true, true, 0, 0},
        {"dialog run, paused, yes", true, true, true, true, abortTitle, kAbortPaused, false, true, true, 0, 0},
        {"dialog run, paused, no", true, true, true, false, abortTitle, kAbortPaused, false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        engine = FakeEngine();
        boxes = FakeBoxes();
        // An answer is queued even for the rows that expect no box. Their check that nothing was
        // asked shows the dialog decided alone.
        boxes.answers = {c.yes};
        engine.inProgress = c.active;
        engine.paused = c.paused;
        VudDialogImpl* d = make(c.dialogRun);
        d->show();
        // The click is delayed until the loop runs, because QApplication::exit has no effect
        // before exec has started. With the dialog as context, the timer does nothing if the
        // dialog is gone.
        QTimer::singleShot(0, d, [d] { d->closeButton->click(); });
        const int loop = loopUntilExit();
        EXPECT_EQ(loop == 0, c.exits) << c.what;
        if (c.title.isEmpty()) {
            EXPECT_TRUE(boxes.asked.empty()) << c.what;
        } else {
            // Asserted, not just expected, because the two lines below read the first element.
            ASSERT_EQ(boxes.asked.size(), 1u) << c.what;
            EXPECT_EQ(boxes.asked[0].title, c.title) << c.what;
            EXPECT_EQ(boxes.asked[0].text, c.text) << c.what;
        }
        EXPECT_EQ(d->isHidden(), c.hidden) << c.what;
        EXPECT_EQ(d->closeRequested(), c.closeRequested) << c.what;
        EXPECT_EQ(engine.pauses, c.pauses) << c.what;
        EXPECT_EQ(engine.aborts, c.aborts) << c.what;
        destroy(d);
    }
}

TEST_F(Dialog, ACloseWhileTheRunStartsIsTriedAgainUntilItHasStarted) {
    VudDialogImpl* d = make(false);
    d->show();
    engine.starting = true;
    // The only close call in this test. While the run is starting the dialog neither hides nor
    // asks, but keeps the request and tries again from the event loop.
    d->close();
    EXPECT_TRUE(d->isVisible());  // not yet
    // qWait runs the event loop, so the retries take place during the wait. Both waits must be
    // longer than the time between two tries.
    QTest::qWait(20);
    EXPECT_TRUE(d->isVisible());  // still starting: still waiting
    engine.starting = false;
    QTest::qWait(20);
    EXPECT_FALSE(d->isVisible());  // no run: the front-end mode's dialog hides
    EXPECT_TRUE(boxes.asked.empty());
}

// ---- The status display ----------------------------------------------------

TEST_F(Dialog, TheDisplayForwardsAndLetsAPendingClickInAfterTextChanges) {
    VudDialogImpl* d = make(true);
    SimulatorStatusGui gui(d, boxes);
    // The calls go through the interface, as a caller that knows nothing of the dialog would make
    // them.
    SimulatorStatusInterface& status = gui;
    status.startRun(0);
    status.setNetlist("/tmp/rc.cir");
    status.runningAnalysisUntil("Transient", "Time", 10e-3);
    status.progress(2e-3, 1e-5, 10e-3);
    // The kind comes before the step text, because the group label takes a step value only while
    // the kind is "StepTitle".
    status.setTargetKind("StepTitle");
    status.setStepValue("Step 1");
    EXPECT_EQ(d->netlistLabel->text(), QStringLiteral("Netlist: /tmp/rc.cir"));
    EXPECT_EQ(d->analysisLabel->text(), QStringLiteral("Transient"));
    EXPECT_EQ(d->refLimitLabel->text(), QStringLiteral("~0.01"));
    EXPECT_EQ(d->refLabel->text(), QStringLiteral("~0.002"));
    EXPECT_EQ(d->specialValueLabel->text(), QStringLiteral("~1e-05"));
    EXPECT_EQ(d->groupLabel->text(), QStringLiteral("Step 1"));

    // A Pause click waiting in the queue: progress leaves it there, setStatus
    // lets it run before it returns.
    QMetaObject::invokeMethod(d->pauseButton, "click", Qt::QueuedConnection);
    status.progress(3e-3, 1e-5, 10e-3);
    EXPECT_EQ(engine.pauses, 0);
    status.setStatus("Running");
    EXPECT_EQ(engine.pauses, 1);

    status.holdAnalysisReports("Sweep");
    EXPECT_EQ(vud_HeldOwner(), "Sweep");
    status.releaseAnalysisReports("Sweep");
    EXPECT_EQ(vud_HeldOwner(), "");
    status.disableDisplay();
    status.setActivity("Simulating");
    EXPECT_EQ(d->activityLabel->text(), QStringLiteral("Activity:"));
    status.enableDisplay();
    status.setActivity("Simulating");
    EXPECT_EQ(d->activityLabel->text(), QStringLiteral("Activity: Simulating"));

    status.fatalError("Out of memory");
    // The box list is asserted to hold one entry before that entry is read. The message arrives
    // unchanged under the fixed title.
    ASSERT_EQ(boxes.fatal.size(), 1u);
    EXPECT_EQ(boxes.fatal[0].title, QStringLiteral("Fatal Exit"));
    EXPECT_EQ(boxes.fatal[0].text, QStringLiteral("Out of memory"));

    // A dialog deleted before its display leaves the display doing nothing.
    destroy(d);
    status.setStatus("Running");
    status.endRun();
}

// Pictures of the dialog during a run and after it, grabbed offscreen (there
// is no X server here), kept for a person to look at.
TEST_F(Dialog, ScreenshotsAreKept) {
    QDir dir(QStringLiteral(HALVERN_SCREENSHOT_DIR));
    // mkpath with "." creates the directory itself together with its parents, and also succeeds
    // when it already exists.
    ASSERT_TRUE(dir.mkpath(QStringLiteral(".")));
    // Numbers as the engine writes them, for the eye.
    struct Engineering : FakeEngine {
        std::string formatEngineering(double value) override {
            static const char* const suffixes[] = {"f", "p", "n", "u", "m", "", "k", "Meg", "G", "T"};
            // Zero is handled first because its logarithm is minus infinity, which can't be
            // converted to an int exponent.
            if (value == 0) return "0";
            // Rounds the decimal exponent down to a multiple of three. For 4.2e-3 the logarithm is
            // about -2.38, a third of it rounds down to -1, and the exponent is -3. That leaves
            // 4.2 and suffix index (-3 + 15) / 3 = 4, giving "4.2m". The clamp to -15..12 keeps
            // the index within the ten suffixes.
            const int exponent = std::clamp(int(std::floor(std::log10(std::fabs(value)) / 3)) * 3, -15, 12);
            char text[64];
            std::snprintf(text, sizeof text, "%.6g%s", value / std::pow(10.0, exponent), suffixes[(exponent + 15) / 3]);
            return text;
        }
    } numbers;
    // Made without make(), because this dialog needs the local engine. It is put on the list all
    // the same, since destroy takes it off there. From here on the checks are expectations: an
    // assertion would leave the test early, and TearDown would then delete the dialog after its
    // engine had gone.
    VudDialogImpl* d = VudDialogImpl::create(true, {&numbers, &frontEnd, &boxes});
    dialogs.push_back(d);
    SimulatorStatusGui gui(d, boxes);
    gui.startRun(0);
    gui.setNetlist("/home/user/projects/filters/rc_lowpass.cir");
    gui.setActivity("Simulating");
    gui.setStatus("Running");
    gui.setGroupName("tran1");
    gui.runningAnalysisUntil("Transient", "Time", 10e-3);
    gui.progress(4.2e-3, 1e-4, 10e-3);
    for (const char* line : {"Reading netlist 'rc_lowpass.cir'\n", "Circuit: RC low-pass\n",
                             "Running DC Operating Point analysis\n", "Running Transient analysis\n"})
        QApplication::postEvent(d, new StatusMessageEvent(QString::fromLatin1(line)));
    // Delivers the posted messages, so that they are in the picture taken next.
    QApplication::processEvents();
    const QPixmap during = d->grab();
    // A pixmap's size counts device pixels, so this equality holds at a device pixel ratio of 1.
    EXPECT_EQ(during.size(), d->size());
    EXPECT_TRUE(during.save(dir.filePath(QStringLiteral("status-dialog-running.png"))));

    gui.progress(10e-3, 1e-4, 10e-3);
    gui.refreshProgress();
    // The "Close on completion" box is unchecked, so the window stays open and can be grabbed in
    // its completed state.
    gui.endRun();
    QApplication::postEvent(d, new StatusMessageEvent(QStringLiteral("Total run time: 0.02 s\n")));
    QApplication::processEvents();
    const QPixmap after = d->grab();
    EXPECT_EQ(after.size(), d->size());
    EXPECT_TRUE(after.save(dir.filePath(QStringLiteral("status-dialog-complete.png"))));
    destroy(d);  // before its engine goes
}

}  // namespace
