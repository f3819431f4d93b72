// The status display of the front-end and dialog run modes: every status
// operation goes to the status dialog; after those that change visible
// text Qt processes pending events, so that the dialog repaints and its
// buttons work during a long run.
#pragma once

#include "status/Status.h"

#include <QPointer>

#include "Main/qtshell/VudDialogImpl.h"

class SimulatorStatusGui : public SimulatorStatusInterface {
public:
    // The dialog is not owned: shut-down deletes it after this object.
    SimulatorStatusGui(VudDialogImpl* dialog, VudMessageBoxes& boxes) : dialog_(dialog), boxes_(boxes) {}

    void startRun(double updatePeriod) override;
    void raiseWindow() override;
    void restartRun() override;
    void setTargetKind(const char* kind) override;
    void showWindow() override;
    void endRun() override;
    void progress(double value, double step, double stop) override;
    void setStatus(const char* status) override;
    void setActivity(const char* activity) override;
    void setNetlist(const char* path) override;
    void runningAnalysisUntil(const char* name, const char* label, double stop) override;
    void runningAnalysis(const char* name, const char* label) override;
    void refreshProgress() override;
    void setStepValue(const char* step) override;
    void holdAnalysisReports(const char* owner) override;
    void releaseAnalysisReports(const char* owner) override;
    void setGroupName(const char* name) override;
    void fatalError(const char* message) override;
    void enableDisplay() override;
    void disableDisplay() override;

private:
    // Guarded: a dialog deleted early leaves the display doing nothing.
    QPointer<VudDialogImpl> dialog_;
    VudMessageBoxes& boxes_;
};
