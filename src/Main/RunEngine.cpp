// The main routine: run modes, the start-up hooks, the Qt application and
// event loop (through the shell's Qt module, which a console run never
// loads), the console and dialog runs and the ordered shut-down.
#include "Main/Main.h"
#include "Main/UiModule.h"
#include "status/Status.h"

#include "Fte/Fte.h"
#include "Fte/FrontEndLink.h"
#include "platform/brismol/ArgSwitch.h"
#include "platform/brismol/DataMessage.h"
#include "platform/brismol/Library.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Streams.h"
#include "platform/brismol/System.h"
#include "platform/frandel/Qrl.h"
#include "platform/gorlith/SharedBlock.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

volatile sig_atomic_t interruptFlag = 0;

// The front-end link's sockets are served by the module's event loop.
void watchLinkDescriptors() {
    static DescriptorWatcher watcher = {
        reinterpret_cast<void (*)(int, void (*)(void*), void*)>(
            sp_GetLibraryFunction(kUiModuleName, "qtshell_WatchDescriptor")),
        reinterpret_cast<void (*)(int)>(sp_GetLibraryFunction(kUiModuleName, "qtshell_UnwatchDescriptor")),
    };
    if (watcher.watch && watcher.unwatch) sp_SetDescriptorWatcher(&watcher);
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
    // Shared rings of runs that were killed outright are found by the dead
    // process id in their names.
    sp_RemoveDeadRings();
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

void main_CreateStatusDialog(bool show) {
    if (const MainUiModule* ui = main_GetUiModule()) ui->createStatusDialog(show);
}

bool main_HasStatusDialog() {
    const MainUiModule* ui = main_GetUiModule();
    return ui && ui->hasStatusDialog();
}

void main_PostCommandToDialog(const JString& commandLine, bool guiAction) {
    if (const MainUiModule* ui = main_GetUiModule()) ui->runCommandInDialog(commandLine.c_str(), guiAction);
}

void main_DestroyStatusObject() {
    main_DeleteStatusObject();
    if (const MainUiModule* ui = main_GetUiModule()) ui->destroyStatusDialog();
}

int main_ProcessEvents() {
    if (const MainUiModule* ui = main_GetUiModule()) ui->processEvents();
    return 0;
}

void main_QuitApplication() {
    if (const MainUiModule* ui = main_GetUiModule()) ui->quit();
}

extern "C" void main_OnInterruptSignal(int) { interruptFlag = 1; }

void main_InstallInterruptHandler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = main_OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void main_InstallTerminateHandlers() {
    // Run control's handler notes the signal; the run stops at its next
    // poll and closes its files. It holds for one signal: a second one ends
    // a run that is stuck outside the analyses at once.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = fte_OnTerminateSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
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
    bool linkFailed = false;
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
    // Only the event loop and the dialog need Qt: the console run (status
    // kind 1) has no use for the application object and loads none of Qt.
    // The module is loaded before anything starts, so that a missing one
    // stops the run as cleanly as a missing display.
    const MainUiModule* ui = nullptr;
    if (settings.statusKind != 1 && !(ui = main_LoadUiModule())) return 2;
    main_InitialiseEngine();
    sp_ResetFpu();

    if (ui) ui->createApplication(argv[0], settings.statusKind == 0);

    if (settings.statusKind == 0) main_CreateStatusDialog(settings.messageRoute == 0);
    main_CreateStatusObject(settings.statusKind);
    main_SetMessageRoute(settings.messageRoute);

    if (settings.runEventLoopFirst) {
        watchLinkDescriptors();
        executeAutoFunction("GuiStart");
        if (!fte_HasFrontEndLink()) {
            // Nothing could ever connect (another engine holds the channel
            // name, say): said so, and no loop to wait in.
            std::fprintf(stderr, "The front-end link cannot be opened: %s\n", fte_GetFrontEndLinkError().c_str());
            std::fflush(stderr);
            linkFailed = true;
        } else {
            ui->exec();
        }
        executeAutoFunction("GuiStop");
        sp_SetDescriptorWatcher(nullptr);
    } else {
        main_InstallInterruptHandler();
        // Only a console run polls without an event loop to wait in.
        if (settings.statusKind == 1) main_InstallTerminateHandlers();
        JString commandLine = main_BuildRunCommandLine(argc, argv);
        int failed = 0;
        fte_ExecuteCommandLine("_OptionsInitialised", &failed, false);
        if (mode == 1) {
            main_PostCommandToDialog(commandLine, false);
        } else {
            fte_SetEngineEndsWithRun(settings.statusKind == 1);
            fte_ExecuteCommandLine(commandLine.c_str(), &failed, false);
            fte_SetEngineEndsWithRun(false);
            // A run ended by SIGTERM or SIGHUP did not complete, even when
            // the signal came after its last analysis.
            runFailed = failed || fte_TerminateSignal() != 0;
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
    if (ui) ui->destroyApplication();
    if (linkFailed) return 2;
    return runFailed ? 1 : 0;
}
