// The dialog run mode's pieces in process, with the module's own status
// dialog: the dialog display becomes status kind 0, a real run reports to
// the dialog through the facade, and the dialog ends the loop.
#include "Main/Main.h"
#include "Main/UiModule.h"
#include "Main/qtshell/QtShell.h"
#include "status/Status.h"

#include "Fte/Fte.h"
#include "platform/brismol/Config.h"
#include "platform/brismol/Library.h"
#include "support/ScratchFolders.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

template <typename F>
F moduleFunction(const char* name) {
    auto f = reinterpret_cast<F>(sp_GetLibraryFunction(kUiModuleName, name));
    EXPECT_NE(f, nullptr) << name << ": " << sp_GetLastLibraryError().c_str();
    return f;
}

std::string textOf(QObject* dialog, const char* name) {
    QObject* widget = dialog->findChild<QObject*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget ? widget->property("text").toString().toStdString() : std::string();
}

// RC = 1k * 1u = 1 ms, run to 5 ms: the last point the dialog shows is the
// stop time, in the engine's notation.
TEST(StatusDialogRun, ARealRunReportsToTheDialogWhichEndsTheLoop) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-dialog-run-" + std::to_string(getpid()));
    fs::create_directories(dir);
    scratch::removeAfterPassingRun(dir);
    std::ofstream(dir / "rc.cir") << "RC step\nV1 in 0 PULSE(0 1 0 1n 1n 1 2)\nR1 in out 1k\nC1 out 0 1u\n"
                                     ".tran 0.1m 5m\n.end\n";
    // The dialog saves its place in this store, not the user's.
    main_SetConfigLocation(dir.string().c_str());

    const MainUiModule* ui = main_LoadUiModule();
    ASSERT_NE(ui, nullptr);
    ASSERT_NE(ui->newStatusGui, nullptr);
    moduleFunction<decltype(&qtshell_SetStatusDialogFactory)>("qtshell_SetStatusDialogFactory")(
        moduleFunction<decltype(&qtshell_MakeStatusDialog)>("qtshell_MakeStatusDialog"));
    ui->createApplication("halvern", true);
    main_CreateStatusDialog(true);
    ASSERT_TRUE(main_HasStatusDialog());
    main_CreateStatusObject(0);
    main_SetMessageRoute(0);
    QObject* dialog = moduleFunction<decltype(&qtshell_GetStatusDialog)>("qtshell_GetStatusDialog")();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->property("visible").toBool());
    dialog->findChild<QObject*>(QStringLiteral("cbCloseOnCompletion"))->setProperty("checked", true);

    // What the dialog shows once the transient has started, seen from the
    // events the run lets through.
    std::string statusDuring, activityDuring;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (statusDuring.empty() && textOf(dialog, "analysisLabel") == "Transient") {
            statusDuring = textOf(dialog, "statusLabel");
            activityDuring = textOf(dialog, "activityLabel");
        }
    });
    watch.start(0);

    const std::string path = (dir / "rc.cir").string();
    main_PostCommandToDialog(JString(("Run /force " + path).c_str()), false);  // returns when the dialog ends the loop
    watch.stop();

    EXPECT_EQ(statusDuring, "Status: Running");
    EXPECT_EQ(activityDuring, "Activity: Simulating");
    EXPECT_EQ(textOf(dialog, "statusLabel"), "Status: Complete");
    EXPECT_EQ(dialog->property("windowTitle").toString().toStdString(), "Simulator - Complete");
    EXPECT_FALSE(dialog->property("visible").toBool());  // closed on completion
    // Run control names the netlist as it reads it, from its own folder.
    EXPECT_EQ(textOf(dialog, "netlistLabel"), "Netlist: rc.cir");
    EXPECT_EQ(textOf(dialog, "refNameLabel"), "Time");
    EXPECT_EQ(textOf(dialog, "refLimitLabel"), "5m");
    EXPECT_EQ(textOf(dialog, "refLabel"), "5m");
    EXPECT_EQ(textOf(dialog, "toGroupLabel"), "To Group :");
    EXPECT_EQ(textOf(dialog, "groupLabel"), "tran1");
    EXPECT_TRUE(fs::exists(dir / "rc.raw"));

    fte_EndRunAndDelete();
    main_DestroyStatusObject();
    EXPECT_FALSE(main_HasStatusDialog());
    JString saved;
    EXPECT_TRUE(cfgman_GetConfigSetting("AsyncVudStatus", "ScreenPos", saved));
    EXPECT_TRUE(cfgman_GetConfigSetting("AsyncVudStatus", "Close", saved));
    ui->destroyApplication();
    main_SetMessageRoute(1);
}

// Pause from the dialog while the transient runs: the run command returns
// paused and the loop goes on; the button then reads Resume, and Resume
// runs the rest from the loop, after which the dialog closes on completion.
TEST(StatusDialogRun, PauseAndResumeFromTheDialog) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-dialog-pause-" + std::to_string(getpid()));
    fs::create_directories(dir);
    scratch::removeAfterPassingRun(dir);
    // Enough small steps that the run outlasts a few polls.
    std::ofstream(dir / "rc.cir") << "RC step\nV1 in 0 PULSE(0 1 0 1n 1n 1 2)\nR1 in out 1k\nC1 out 0 1u\n"
                                     ".tran 1u 200m 0 1u\n.end\n";
    main_SetConfigLocation(dir.string().c_str());
    const MainUiModule* ui = main_LoadUiModule();
    ASSERT_NE(ui, nullptr);
    moduleFunction<decltype(&qtshell_SetStatusDialogFactory)>("qtshell_SetStatusDialogFactory")(
        moduleFunction<decltype(&qtshell_MakeStatusDialog)>("qtshell_MakeStatusDialog"));
    ui->createApplication("halvern", true);
    main_CreateStatusDialog(true);
    main_CreateStatusObject(0);
    main_SetMessageRoute(0);
    QObject* dialog = moduleFunction<decltype(&qtshell_GetStatusDialog)>("qtshell_GetStatusDialog")();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QObject*>(QStringLiteral("cbCloseOnCompletion"))->setProperty("checked", true);
    QObject* pause = dialog->findChild<QObject*>(QStringLiteral("pauseButton"));
    ASSERT_NE(pause, nullptr);

    bool clickedPause = false, clickedResume = false, sawPaused = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!clickedPause && textOf(dialog, "analysisLabel") == "Transient") {
            clickedPause = true;
            QMetaObject::invokeMethod(pause, "click");
        } else if (clickedPause && !clickedResume && fte_IsRunPaused()) {
            // The run command has returned paused; the loop runs on.
            clickedResume = true;
            sawPaused = textOf(dialog, "pauseButton") == "Resume" && textOf(dialog, "statusLabel") == "Status: Paused";
            QMetaObject::invokeMethod(pause, "click");
        }
    });
    watch.start(0);
    main_PostCommandToDialog(JString(("Run /force " + (dir / "rc.cir").string()).c_str()), false);
    watch.stop();

    EXPECT_TRUE(clickedPause);
    EXPECT_TRUE(clickedResume);
    EXPECT_TRUE(sawPaused);
    EXPECT_FALSE(fte_IsRunPaused());
    EXPECT_EQ(textOf(dialog, "statusLabel"), "Status: Complete");
    EXPECT_EQ(textOf(dialog, "pauseButton"), "Pause");
    EXPECT_EQ(textOf(dialog, "refLabel"), "200m");
    fte_EndRunAndDelete();
    main_DestroyStatusObject();
    ui->destroyApplication();
    main_SetMessageRoute(1);
}

}  // namespace
