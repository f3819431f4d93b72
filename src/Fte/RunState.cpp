// The current run as the shell and the devices see it, and the front-end
// link, which is not part of this build: it is never connected, so every
// send is dropped.
#include "Fte/Fte.h"
#include "Fte/Simulation.h"

#include "status/Status.h"

void fte_EndRunAndDelete() {
    if (Simulation::reset(false)) main_StatusEndRun();
}

void fte_RequestPause() {
    if (Simulation* run = Simulation::current()) run->pauseRequested = true;
    main_StatusSetStatus("Pause requested");
}

void fte_RequestAbort() {
    if (Simulation* run = Simulation::current()) run->pauseRequested = run->abortRequested = true;
    main_StatusSetStatus("Abort requested");
}

bool fte_IsRunPaused() {
    const Simulation* run = Simulation::current();
    return run && run->paused;
}

bool fte_IsRunInProgress() {
    const Simulation* run = Simulation::current();
    return run && run->inProgress;
}

bool fte_IsRunStarting() {
    const Simulation* run = Simulation::current();
    return run && run->insideStart;
}

CktCircuit* fte_GetRunCircuit() {
    const Simulation* run = Simulation::current();
    return run ? run->circuit() : nullptr;
}

bool fte_IsFrontEndConnected() { return false; }
void fte_SendTextToFrontEnd(const JString&) {}
void fte_SendCopyDataText(int, const JString&) {}
