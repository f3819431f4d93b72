// The current status object and the main_Status* facade over it.
#include "status/Status.h"

#include "platform/brismol/Options.h"
#include "platform/brismol/Timer.h"

namespace {

// Minimum seconds between two progress displays of the dialog display; run
// control reads it when a run starts.
MakeOption statusUpdatePeriodOption("StatusUpdatePeriod", 0.2, true);

// Built on the first call, so the facade has an object to call even when none was ever set. It is
// not on the heap and must never reach the delete in main_SetStatusObject.
SimulatorStatusInterface& staticStatus() {
    static SimulatorStatusInterface nothing;
    return nothing;
}

// Owned here when not null; null stands for the static do-nothing object.
SimulatorStatusInterface* currentStatus = nullptr;
StatusClock statusClock = nullptr;
StatusGuiFactory statusGuiFactory = nullptr;
StatusMaker remoteStatusMaker = nullptr;

SimulatorStatusInterface& current() { return currentStatus ? *currentStatus : staticStatus(); }

}  // namespace

bool SimulatorStatusInterface::periodElapsed(double& lastShown, double period) {
    double now = statusClock ? statusClock() : seconds();
    if (now - lastShown >= period) {
        lastShown = now;
        return true;
    }
    return false;
}

void main_SetStatusClock(StatusClock clock) { statusClock = clock; }

void main_SetRemoteStatusMaker(StatusMaker maker) { remoteStatusMaker = maker; }

// The new object is in place before the old one is deleted, so a facade call from the old
// destructor would not reach the dying object. The static object is stored as null, which keeps it
// away from delete, and setting the current object again leaves it alive.
void main_SetStatusObject(SimulatorStatusInterface* status) {
    SimulatorStatusInterface* old = currentStatus;
    currentStatus = status == &staticStatus() ? nullptr : status;
    if (old && old != currentStatus) delete old;
}

void main_CreateStatusObject(int statusKind) {
    SimulatorStatusInterface* status = nullptr;
    switch (statusKind) {
    case 0:
        if (statusGuiFactory) status = statusGuiFactory();
        break;
    case 1: status = main_NewStatusConsole(); break;
    case 2: status = remoteStatusMaker ? remoteStatusMaker() : nullptr; break;
    default: break;
    }
    // A maker that is absent or answers null ends here too. The substitute comes from the heap, so
    // it is owned and deleted like the real displays.
    main_SetStatusObject(status ? status : new SimulatorStatusInterface);
}

void main_SetStatusGuiFactory(StatusGuiFactory factory) { statusGuiFactory = factory; }

void main_DeleteStatusObject() { main_SetStatusObject(nullptr); }

// The reference holds only until another object is made current, so fetch it anew instead of
// keeping it.
SimulatorStatusInterface& main_GetStatusObject() { return current(); }

void main_StatusStartRun(double period) { current().startRun(period); }
void main_StatusRaiseWindow() { current().raiseWindow(); }
void main_StatusRestartRun() { current().restartRun(); }
void main_StatusSetTargetKind(bool stepTitle) { current().setTargetKind(stepTitle ? "StepTitle" : "GroupName"); }
void main_StatusShowWindow() { current().showWindow(); }
void main_StatusEndRun() { current().endRun(); }
void main_StatusProgress(double value, double step, double stop) { current().progress(value, step, stop); }
void main_StatusSetStatus(const char* text) { current().setStatus(text); }
void main_StatusSetActivity(const char* text) { current().setActivity(text); }
void main_StatusSetNetlist(const char* path) { current().setNetlist(path); }
void main_StatusRunningAnalysisUntil(const char* name, const char* label, double stop) {
    current().runningAnalysisUntil(name, label, stop);
}
void main_StatusRunningAnalysis(const char* name, const char* label) { current().runningAnalysis(name, label); }
void main_StatusRefreshProgress() { current().refreshProgress(); }
void main_StatusSetStepValue(const char* text) { current().setStepValue(text); }
void main_StatusHoldAnalysisReports(const char* owner) { current().holdAnalysisReports(owner); }
void main_StatusReleaseAnalysisReports(const char* owner) { current().releaseAnalysisReports(owner); }
void main_StatusSetGroupName(const char* name) { current().setGroupName(name); }
void main_StatusEnableDisplay() { current().enableDisplay(); }

// Neither end remembers an object: constructor and destructor each act on whichever display is
// current at that moment.
StatusDisplaySuspender::StatusDisplaySuspender() { current().disableDisplay(); }
StatusDisplaySuspender::~StatusDisplaySuspender() { main_StatusEnableDisplay(); }
