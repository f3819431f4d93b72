// Run progress goes through one current status object, reached only
// through the main_Status* facade, so that run control and the analyses do
// not know whether progress shows on the console, in the status dialog or
// at the front end. The facade sits low in the engine so that devices and
// analyses may report; the displays built on Qt stay with the shell.
#pragma once

// Every operation does nothing here; this is also the do-nothing display
// that is current before the engine chooses one and after shut-down.
class SimulatorStatusInterface {
public:
    virtual ~SimulatorStatusInterface() = default;
    virtual void startRun(double updatePeriod) { (void)updatePeriod; }
    virtual void raiseWindow() {}
    virtual void restartRun() {}
    virtual void setTargetKind(const char* kind) { (void)kind; }  // "GroupName" or "StepTitle"
    virtual void showWindow() {}
    virtual void endRun() {}
    virtual void progress(double value, double step, double stop) {
        (void)value;
        (void)step;
        (void)stop;
    }
    virtual void setStatus(const char* status) { (void)status; }
    virtual void setActivity(const char* activity) { (void)activity; }
    virtual void setNetlist(const char* path) { (void)path; }
    virtual void runningAnalysisUntil(const char* name, const char* label, double stop) {
        (void)name;
        (void)label;
        (void)stop;
    }
    virtual void runningAnalysis(const char* name, const char* label) {
        (void)name;
        (void)label;
    }
    virtual void refreshProgress() {}
    virtual void setStepValue(const char* step) { (void)step; }
    virtual void holdAnalysisReports(const char* owner) { (void)owner; }
    virtual void releaseAnalysisReports(const char* owner) { (void)owner; }
    virtual void setGroupName(const char* name) { (void)name; }
    virtual void fatalError(const char* message) { (void)message; }
    virtual void enableDisplay() {}
    virtual void disableDisplay() {}

protected:
    // Shared by the console and remote displays: true, and the clock stored,
    // when at least `period` seconds passed since the last shown point.
    bool periodElapsed(double& lastShown, double period);
};

// The clock of periodElapsed (seconds); replaceable for tests. Null
// restores the real clock.
using StatusClock = double (*)();
void main_SetStatusClock(StatusClock clock);

// Status kinds: 0 dialog display, 1 console, 2 remote; anything else (and 0
// without a dialog) gives a do-nothing object. The result becomes current.
void main_CreateStatusObject(int statusKind);
// The dialog display sits above this layer with the status dialog: the
// shell installs its maker at start-up, which answers null while there is
// no dialog. Null (the default) makes kind 0 a do-nothing object.
using StatusGuiFactory = SimulatorStatusInterface* (*)();
void main_SetStatusGuiFactory(StatusGuiFactory factory);
// Deletes the current object (when it is not the static one) and makes the
// static do-nothing object current again.
void main_DeleteStatusObject();
SimulatorStatusInterface& main_GetStatusObject();
// Makes `status` current, taking ownership (tests and the displays to come).
void main_SetStatusObject(SimulatorStatusInterface* status);

SimulatorStatusInterface* main_NewStatusConsole();
// The remote display (kind 2) lives with the front-end link above this
// layer, which sets its maker at start-up; without one kind 2 reports nothing.
using StatusMaker = SimulatorStatusInterface* (*)();
void main_SetRemoteStatusMaker(StatusMaker maker);

// Facade.
void main_StatusStartRun(double period);
void main_StatusRaiseWindow();
void main_StatusRestartRun();
void main_StatusSetTargetKind(bool stepTitle);
void main_StatusShowWindow();
void main_StatusEndRun();
void main_StatusProgress(double value, double step, double stop);
void main_StatusSetStatus(const char* text);
void main_StatusSetActivity(const char* text);
void main_StatusSetNetlist(const char* path);
void main_StatusRunningAnalysisUntil(const char* name, const char* label, double stop);
void main_StatusRunningAnalysis(const char* name, const char* label);
void main_StatusRefreshProgress();
void main_StatusSetStepValue(const char* text);
void main_StatusHoldAnalysisReports(const char* owner);
void main_StatusReleaseAnalysisReports(const char* owner);
void main_StatusSetGroupName(const char* name);
void main_StatusEnableDisplay();

// Silences the current display for its lifetime (the Run switch noStatus).
class StatusDisplaySuspender {
public:
    StatusDisplaySuspender();
    ~StatusDisplaySuspender();
    StatusDisplaySuspender(const StatusDisplaySuspender&) = delete;
    StatusDisplaySuspender& operator=(const StatusDisplaySuspender&) = delete;
};
