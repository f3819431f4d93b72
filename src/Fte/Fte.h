// Run control as far as the engine shell needs it: the pending-command
// queue, the current run and the front-end link.
#pragma once

#include "platform/brismol/JString.h"

#include <string>
#include <vector>

class MessageHandler;
class CopyDataObject;

// What run control needs of the engine shell above it, installed by the
// shell at start-up. Without a shell (tests of this layer) lines run with
// the standard-output handler, there is no status dialog, no events are
// processed and no Ctrl-C is ever seen.
struct FteShellServices {
    MessageHandler& (*defaultMessageHandler)();
    bool (*hasStatusDialog)();
    int (*processEvents)();
    bool (*takeInterruptFlag)();  // true once per Ctrl-C, clearing it
};
// Null goes back to the no-shell services.
void fte_SetShellServices(const FteShellServices* services);
const FteShellServices& fte_GetShellServices();

// Appends a line to the pending-command queue without running it.
void fte_EnqueueCommand(const char* commandLine);

// Appends the line, then runs every pending line in order through the
// command language with the default message handler. `failed` ends as the
// result of the last line run (true when it failed).
void fte_ExecuteCommandLine(const char* commandLine, int* failed, bool guiAction);

// Read and write index of the queue (0 and -1 when empty).
void fte_GetQueueIndices(int& readIndex, int& writeIndex);

// One entry per registered command listed for the front end (flag 8):
// its name and its flag bits 1, 2 and 4, in the reverse of registration order.
// The external co-simulators are loaded first (once), so that the commands
// they offer are registered and listed too.
struct FteCommandListEntry {
    JString name;
    bool flag1, flag2, flag4;
};
void fte_GetCommandList(std::vector<FteCommandListEntry>& list);

// Loads the external co-simulators unless they are loaded, has the commands
// they offer registered, and replaces the list with those command names.
struct StringList;
void fte_LoadExternalSimulators(StringList& commandNames);

// Registers every device library of the folder (relative to the
// executable's folder) in the order listed; the failures of device
// libraries, one line each with path and reason, are added to out.
void fte_LoadDeviceLibraries(const char* folder, std::string& out);
// The "PostInit" step: the libraries of "devices" (failures on the
// console), then the device configuration file.
void fte_LoadDeviceLibrariesHook(void*);

// Tells the status display that the run ended and deletes the current run.
// The hooks below act on the current run; with none they act on an empty
// one (not in progress, not paused), which the next run replaces.
void fte_EndRunAndDelete();
// The engine ends when the command it runs now does, with nothing to take
// commands in between (a console run from the command line): the last
// build of that run may let go of the netlist's lines.
void fte_SetEngineEndsWithRun(bool ends);
void fte_RequestPause();
void fte_RequestAbort();
bool fte_IsRunPaused();
bool fte_IsRunInProgress();
bool fte_IsRunStarting();

// The run-status poll of the analyses. With the status dialog it processes
// pending events. On the console it takes a waiting key (only Escape
// counts) or else the Ctrl-C flag; on either it asks
// "\n\nDo you wish to abort?\n[yes/no] :" and reads one word: "y" or "yes"
// (any case) requests a pause (fte_RequestPause) and answers true. With
// no answer to read (terminal input that is not a terminal, or end of
// input) it says so and answers as a yes. Never waits unless it asks.
bool fte_PollRunStatus();

// SIGTERM and SIGHUP: the handler only notes the signal (it is safe in a
// signal handler); the analyses' next poll aborts the run, which then ends
// as an aborted run does, its files closed. The signal noted (0 none), and
// the run's error line for it (null when none).
extern "C" void fte_OnTerminateSignal(int signo);
int fte_TerminateSignal();
const char* fte_TerminateReason();

// What the poll reads on the console: a waiting key or -1 (never waits), and
// one answer word (false at end of input). Tests replace it; null restores
// the terminal, whose keys are read only when standard input is one.
struct FteConsoleInput {
    int (*pollKey)();
    bool (*readAnswer)(JString& word);
};
void fte_SetConsoleInput(const FteConsoleInput* input);

// Asks the user a yes/no question: through the asker the shell installed
// (its dialog), else on the console ("\n<text>\n[yes/no] :", one answer word
// read as the abort question reads it; end of input is no). With neither
// an asker nor a terminal to ask at (behind the status dialog, input from
// a pipe) the answer is no.
bool fte_AskUserYesNo(const char* text, const char* title);
void fte_SetUserAsker(bool (*ask)(const char* text, const char* title));

// The circuit of the current run, or null when no run has built one.
struct CktCircuit;
CktCircuit* fte_GetRunCircuit();
// The requests as a device asks them (host table positions 45, abort, and
// 46, pause): they act only when `circuit` is the current run's circuit.
void fte_RequestAbortForCircuit(CktCircuit* circuit);
void fte_RequestPauseForCircuit(CktCircuit* circuit);

// Registers a command that a co-simulator offers (listed for the front
// end). Its handler passes the command line to the co-simulators of the
// current run's circuit; 0 when one accepted it, else 1. Installed as the
// co-simulator layer's command registrar at start-up.
void fte_RegisterSimulatorCommand(const char* commandName);
// The handler of those commands: the words joined into one line (a word
// holding a blank or a tab in double quotes, its double quotes and
// backslashes escaped), offered to the co-simulators of the current run's
// circuit; their reply printed on success, reported as an error on failure.
int fte_ExternalSimulatorCommand(int argc, char** argv, MessageHandler& mh, bool flag);

// Front-end link (FrontEndLink.h has the rest). Every send does nothing
// while no front end is connected.
bool fte_IsFrontEndConnected();
// A type 2 message: the text and its terminator.
void fte_SendTextToFrontEnd(const JString& text);
// Sends a typed block and waits until the front end has handled it (what
// it sends back meanwhile is received first), at most the reply timeout;
// always 0.
int fte_SendCopyData(const CopyDataObject& block, int messageId);
void fte_PostCopyData(const CopyDataObject& block, int messageId);
void fte_SendCopyDataText(int messageId, const JString& text);
