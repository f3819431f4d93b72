// The current run and the front-end link as the shell sees them before
// run control and the link exist: there is never a run in progress and the
// front end is never connected, so every send is dropped.
#include "Fte/Fte.h"

#include "status/Status.h"

void fte_EndRunAndDelete() { main_StatusEndRun(); }

void fte_RequestPause() { main_StatusSetStatus("Pause requested"); }
void fte_RequestAbort() { main_StatusSetStatus("Abort requested"); }
bool fte_IsRunPaused() { return false; }
bool fte_IsRunInProgress() { return false; }
bool fte_IsRunStarting() { return false; }
CktCircuit* fte_GetRunCircuit() { return nullptr; }

bool fte_IsFrontEndConnected() { return false; }
void fte_SendTextToFrontEnd(const JString&) {}
void fte_SendCopyDataText(int, const JString&) {}
