// The current run as the shell and the devices see it.
#include "Fte/Fte.h"
#include "Fte/Simulation.h"

#include "status/Status.h"

void fte_EndRunAndDelete() {
    if (Simulation::reset(false)) main_StatusEndRun();
}

void fte_RequestPause() {
    // With no run the request is kept by an empty one, which the next run replaces.
    Simulation::instance().pauseRequested = true;
    main_StatusSetStatus("Pause requested");
}

void fte_RequestAbort() {
    Simulation& run = Simulation::instance();
    run.pauseRequested = run.abortRequested = true;
    main_StatusSetStatus("Abort requested");
}

void fte_RequestPauseForCircuit(CktCircuit* circuit) {
    // Only the run's own circuit: a scratch circuit (of a check, say) asks nothing.
    if (circuit && circuit == Simulation::instance().circuit()) fte_RequestPause();
}

void fte_RequestAbortForCircuit(CktCircuit* circuit) {
    if (circuit && circuit == Simulation::instance().circuit()) fte_RequestAbort();
}

bool fte_IsRunPaused() { return Simulation::instance().paused; }

bool fte_IsRunInProgress() { return Simulation::instance().inProgress; }

bool fte_IsRunStarting() { return Simulation::instance().insideStart; }

CktCircuit* fte_GetRunCircuit() { return Simulation::instance().circuit(); }
