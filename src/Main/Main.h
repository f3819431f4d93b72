// The engine shell: process start-up, run modes and the main loop, message
// routing and the small event-loop services that run control uses. Qt
// itself stays inside the shell's Qt module (UiModule.h).
#pragma once

#include "platform/brismol/JString.h"

class MessageHandler;
class QrlInterface;

// ---- Start-up -------------------------------------------------------------

// The whole process entry: switches, configuration location, fault
// translation around main_RunEngine. Answers the exit code: 0, -1 for an
// unsupported platform, 1 after a fault that may have corrupted the
// process (access violation and other non-arithmetic faults) or when the
// console run failed, 2 for a bad "/gui" value, a GUI mode without a display
// or an event-loop mode without the shell's Qt module.
int main_Start(int argc, char** argv);

// Value of a key of the start-up section "Startup"; empty when absent.
JString main_GetStartupSetting(const char* key);
void main_SetConfigLocation(const char* text);

// ---- Run modes and main loop ---------------------------------------------

struct RunModeSettings {
    int statusKind;          // 0 dialog display, 1 console, 2 remote
    bool runEventLoopFirst;  // serve the front end from the event loop
    int messageRoute;        // 0 status dialog, 1 standard output, 2 front end
};
RunModeSettings main_GetRunModeSettings(int mode);

// Mode -1 console, 0 front end, 1 dialog, 2 remote. With one argument or
// none it prints the usage line to the error stream and returns.
//
// Modes 0 and 2 open the front-end link ("GuiStart") and run the event loop
// until the front end ends the link (or CloseSimulator quits the loop).
// When the link cannot be opened (another engine holds the channel name)
// the reason goes to the error stream and the engine shuts down with 2.
// Mode 1 posts the run line to the status dialog; while there is no
// dialog, the line runs from the event loop and the loop then ends.
// Answers 0; 1 when the console run's command failed (a bad netlist); 2,
// with the reason on the error stream, when the mode needs a display and
// there is none, when a mode other than the console cannot load the
// shell's Qt module, or when the front-end link cannot be opened.
int main_RunEngine(int mode, bool keepConsole, int& argc, char** argv);
// Whether Qt's platform (QT_QPA_PLATFORM, else the X or Wayland display)
// can open windows.
bool main_DisplayAvailable();
void main_InitialiseEngine();

// "Run /force" followed by the program arguments 1..argc-1, skipping the
// entries consumed by the switch readers. A word holding a blank, a tab or
// a double quote is written in double quotes, with its double quotes and
// backslashes escaped, so it reaches the command as one word.
JString main_BuildRunCommandLine(int argc, char** argv);

// The status dialog, inside the Qt module: created by a factory that the
// dialog's source file registers there; none while no factory is
// registered, and never while the module is not loaded (console mode).
void main_CreateStatusDialog(bool show);
bool main_HasStatusDialog();
void main_PostCommandToDialog(const JString& commandLine, bool guiAction);
void main_DestroyStatusObject();

// Both do nothing while there is no Qt application.
int main_ProcessEvents();
void main_QuitApplication();

// Ctrl-C: the handler only sets a flag; taking the flag clears it and arms
// the handler again.
extern "C" void main_OnInterruptSignal(int signo);
bool main_TakeInterruptFlag();
void main_InstallInterruptHandler();
// SIGTERM and SIGHUP end a console run cleanly (run control's handler).
void main_InstallTerminateHandlers();

// ---- Messages ------------------------------------------------------------

void main_SetMessageRoute(int route);
int main_GetMessageRoute();
MessageHandler& main_GetDefaultMessageHandler();
void main_RouteMessageText(JString text);
void main_PostStatusMessage(const JString& text);

// ---- Shell ---------------------------------------------------------------

QrlInterface* main_GetQrlInterface();
JString main_GetVersionString();
void main_GetProductAndVersion(JString& product, JString& version);
