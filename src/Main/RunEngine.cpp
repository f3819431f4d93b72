// The main routine: run modes, the start-up hooks, the Qt application and
// event loop, the console and dialog runs and the ordered shut-down.
#include "Main/Main.h"
#include "Main/MainEvents.h"
#include "status/Status.h"

#include "Fte/Fte.h"
#include "platform/brismol/ArgSwitch.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Streams.h"
#include "platform/brismol/System.h"
#include "platform/frandel/Qrl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

volatile sig_atomic_t interruptFlag = 0;

StatusDialogFactory dialogFactory = nullptr;
QPointer<QObject> statusDialog;

// Qt reads its own options from the list it is given; it gets only the
// program name, so that no argument meant for the run can be taken by Qt.
int qtArgc = 1;

// Runs the command line of dialog mode while there is no status dialog to
// run it, and ends the loop afterwards.
class CommandRunner : public QObject {
protected:
    void customEvent(QEvent* event) override {
        if (event->type() != CommandEvent::TypeId) return;
        auto* command = static_cast<CommandEvent*>(event);
        int failed = 0;
        fte_ExecuteCommandLine(command->commandLine().c_str(), &failed, command->guiAction());
        QCoreApplication::exit(0);
    }
};

void quitWhenLoopStarts(QCoreApplication* app) {
    QTimer::singleShot(0, app, [] { QCoreApplication::exit(0); });
}

void waitForEnter() {
    int c;
    do {
        c = std::getchar();
    } while (c != EOF && c != '\n');
}

}  // namespace

RunModeSettings main_GetRunModeSettings(int mode) {
    switch (mode) {
    case 0: return {0, true, 2};
    case 1: return {0, false, 0};
    case 2: return {2, true, 2};
    default: return {1, false, 1};
    }
}

void main_InitialiseEngine() {
    // The run-time library's zone offset and daylight flag are cleared;
    // glibc's local-time conversions keep their own zone state and do not
    // read these two.
    timezone = 0;
    daylight = 0;
    std::srand(17);
    executeAutoFunction("Init");
    qrl_LoadScriptPlugins("scripts");
    executeAutoFunction("InitCli");
}

JString main_BuildRunCommandLine(int argc, char** argv) {
    JString line("Run /force");
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        // Entries consumed by the switch readers are null or a marker.
        if (!word || sp_IsMissingValueMarker(word)) continue;
        line += " ";
        if (!*word || std::strpbrk(word, " \t\"\r\n")) {
            // Quoted and escaped, so that no argument can split into words
            // or end the quotes early and add switches of its own; an empty
            // argument stays one, as "".
            line += qrl_QuoteWord(word).c_str();
        } else {
            line += word;
        }
    }
    return line;
}

void main_SetStatusDialogFactory(StatusDialogFactory factory) { dialogFactory = factory; }

void main_CreateStatusDialog(bool show) {
    if (!dialogFactory) return;
    statusDialog = dialogFactory(show);
    if (show && statusDialog && statusDialog->isWidgetType()) QMetaObject::invokeMethod(statusDialog, "show");
}

QObject* main_GetStatusDialog() { return statusDialog.data(); }
bool main_HasStatusDialog() { return !statusDialog.isNull(); }

void main_PostCommandToDialog(const JString& commandLine, QCoreApplication* app, bool guiAction) {
    if (QObject* dialog = main_GetStatusDialog()) {
        if (dialog->isWidgetType()) QMetaObject::invokeMethod(dialog, "show");
        QCoreApplication::postEvent(dialog, new CommandEvent(commandLine, guiAction));
        app->exec();
        return;
    }
    CommandRunner runner;
    QCoreApplication::postEvent(&runner, new CommandEvent(commandLine, guiAction));
    app->exec();
}

void main_DestroyStatusObject() {
    main_DeleteStatusObject();
    delete statusDialog.data();
    statusDialog = nullptr;
}

int main_ProcessEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    return 0;
}

void main_QuitApplication() {
    if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

extern "C" void main_OnInterruptSignal(int) { interruptFlag = 1; }

void main_InstallInterruptHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = main_OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool main_TakeInterruptFlag() {
    bool set = interruptFlag != 0;
    interruptFlag = 0;
    main_InstallInterruptHandler();
    return set;
}

bool main_DisplayAvailable() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) {
        const std::string name(platform, std::strcspn(platform, ":;"));
        if (name == "xcb") return set("DISPLAY");
        if (name.rfind("wayland", 0) == 0) return set("WAYLAND_DISPLAY");
        return true;  // offscreen, minimal, framebuffer and the like need none
    }
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int main_RunEngine(int mode, bool keepConsole, int& argc, char** argv) {
    int runFailed = 0;
    if (argc <= 1) {
        // Straight to the error stream: the message route would send it to
        // standard output.
        std::fprintf(stderr, "%s\n", "Usage: ZOR [/check] [/list listfile] [/options options] [/nolist] [/k]");
        std::fflush(stderr);
        return 0;
    }
    const RunModeSettings settings = main_GetRunModeSettings(mode);
    // Qt cannot recover from a platform it cannot open: it aborts.
    if (settings.statusKind == 0 && !main_DisplayAvailable()) {
        std::fprintf(stderr,
                     "No display is available for /gui mode %d: set DISPLAY or QT_QPA_PLATFORM, or run in "
                     "console mode\n",
                     mode);
        std::fflush(stderr);
        return 2;
    }
    main_InitialiseEngine();
    sp_ResetFpu();

    std::unique_ptr<QCoreApplication> app;
    if (settings.statusKind == 0)
        app = std::make_unique<QApplication>(qtArgc, argv);
    else
        app = std::make_unique<QCoreApplication>(qtArgc, argv);

    if (settings.statusKind == 0) main_CreateStatusDialog(settings.messageRoute == 0);
    main_CreateStatusObject(settings.statusKind);
    main_SetMessageRoute(settings.messageRoute);

    if (settings.runEventLoopFirst) {
        if (executeAutoFunction("GuiStart") == 0) {
            // No link to the front end exists, so nothing can ever connect.
            std::fprintf(stderr, "No front-end link is available; shutting down\n");
            std::fflush(stderr);
            quitWhenLoopStarts(app.get());
        }
        app->exec();
        executeAutoFunction("GuiStop");
    } else {
        main_InstallInterruptHandler();
        JString commandLine = main_BuildRunCommandLine(argc, argv);
        int failed = 0;
        fte_ExecuteCommandLine("_OptionsInitialised", &failed, false);
        if (mode == 1) {
            main_PostCommandToDialog(commandLine, app.get(), false);
        } else {
            fte_ExecuteCommandLine(commandLine.c_str(), &failed, false);
            runFailed = failed;
            if (keepConsole) {
                kz_fprintf(stdout, "\n\n*** Press enter to continue... ***\n");
                std::fflush(stdout);
                waitForEnter();
            }
            kz_fprintf(stdout, "Complete\n");
        }
    }

    fte_EndRunAndDelete();
    main_DestroyStatusObject();
    executeAutoFunction("ExitCli");
    executeAutoFunction("Exit");
    app.reset();
    return runFailed ? 1 : 0;
}
