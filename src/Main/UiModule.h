// The shell's Qt side - the application object and its event loop, the
// status dialog, message boxes - is a module of its own ("qtshell" beside
// the executable), loaded when a run mode first needs it, so that a console
// run maps no Qt library at all. The two sides meet only through the two
// plain tables below: the module links no engine library and the engine no
// Qt library.
#pragma once

#include <cstddef>

class SimulatorStatusInterface;

extern "C" {

// What the module may ask of the engine, handed to it when it is loaded.
struct MainUiHost {
    size_t size;  // sizeof(MainUiHost) as the engine was built
    // Runs one line through the pending-command queue (fte_ExecuteCommandLine).
    void (*executeCommandLine)(const char* line, int* failed, bool guiAction);
    // What the status dialog asks of run control (fte_EndRunAndDelete and
    // the other hooks of the current run) and of the front-end link, which
    // answers "not connected" while there is none.
    void (*endRunAndDelete)();
    void (*requestPause)();
    void (*requestAbort)();
    bool (*isRunPaused)();
    bool (*isRunInProgress)();
    bool (*isRunStarting)();
    bool (*isFrontEndConnected)();
    void (*sendCopyDataText)(int messageId, const char* text);
    // The support library's clock and its engineering notation of 6
    // significant digits, written into `text` (at most `size` bytes).
    double (*seconds)();
    void (*formatEngineering)(double value, char* text, size_t size);
    // A setting of the configuration store: null when absent, else its value
    // (empty for a key without one), valid until the next call. A null value
    // removes the key.
    const char* (*configSetting)(const char* section, const char* key);
    bool (*writeConfigSetting)(const char* section, const char* key, const char* value);
};

// What the engine asks of the module. Every operation but createApplication
// is safe to call while no application exists, and then does nothing.
struct MainUiModule {
    size_t size;  // sizeof(MainUiModule) as the module was built
    // The application object: with the GUI (status dialog, message boxes)
    // or the event loop alone. Qt takes only the program name, so that no
    // argument meant for the run can be taken by Qt.
    void (*createApplication)(const char* programName, bool gui);
    void (*destroyApplication)();
    // Runs the event loop until it is asked to quit.
    void (*exec)();
    // Ends the event loop as soon as it starts.
    void (*quitWhenLoopStarts)();
    void (*processEvents)();
    void (*quit)();
    // The status dialog, made by the factory its source file registers
    // within the module; none while no factory is registered.
    void (*createStatusDialog)(bool show);
    bool (*hasStatusDialog)();
    void (*destroyStatusDialog)();
    // Posts a message text to the status dialog; false when there is no
    // dialog (or no application), so that the caller can keep the text.
    bool (*postStatusMessage)(const char* text);
    // Shows the dialog, posts the command line to it and runs the event
    // loop until the dialog ends it. Without a dialog the line runs from
    // the event loop, which then ends.
    void (*runCommandInDialog)(const char* line, bool guiAction);
    // The dialog display (status kind 0) over the status dialog; null when
    // there is no status dialog of the module's own.
    SimulatorStatusInterface* (*newStatusGui)();
};

// The module's one export.
const MainUiModule* qtshell_Initialise(const MainUiHost* host);
}

// File name of the module, found in the executable's folder.
constexpr const char* kUiModuleName = "qtshell.so";

// Loads the module on the first call; later calls answer the same table.
// Null, with the reason on the error stream, when it cannot be loaded.
const MainUiModule* main_LoadUiModule();
// The loaded module; null while none was loaded (always in a console run).
const MainUiModule* main_GetUiModule();
