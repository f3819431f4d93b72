// The dialog display: each operation is the dialog's; the ones that change
// what the dialog shows let Qt process pending events afterwards.
#include "Main/qtshell/SimulatorStatusGui.h"
#include "Main/qtshell/QtShell.h"
#include "Main/qtshell/VudDialogImpl.h"

#include <QCoreApplication>

namespace {

// Passes the engine's status calls on to the dialog, which decides what is shown. Calls that
// change texts then run Qt's pending events through this helper, since a running simulation does
// not return to the event loop. A click or close is therefore handled inside such a call, and a
// pause or abort may have been requested by the time it returns. Once the dialog is deleted, its
// guarded pointer is null and the calls leave out the dialog.
void processEvents() { QCoreApplication::processEvents(); }

}  // namespace

void SimulatorStatusGui::startRun(double updatePeriod) {
    if (dialog_) dialog_->startRun(updatePeriod);
}
void SimulatorStatusGui::raiseWindow() {
    if (dialog_) dialog_->raiseWindow();
}
void SimulatorStatusGui::restartRun() {
    if (dialog_) dialog_->restartRun();
}
void SimulatorStatusGui::setTargetKind(const char* kind) {
    // The dialog takes a std::string, which must not be built from null.
    if (dialog_) dialog_->setTargetKind(kind ? kind : "");
}
void SimulatorStatusGui::showWindow() {
    if (dialog_) dialog_->showWindow();
}
void SimulatorStatusGui::endRun() {
    if (dialog_) dialog_->endRun();
}
void SimulatorStatusGui::progress(double value, double step, double) {
    // The stop value is dropped, as the limit comes with runningAnalysisUntil. No events run here,
    // which keeps frequent reports cheap.
    if (dialog_) dialog_->progress(value, step);
}

void SimulatorStatusGui::setStatus(const char* status) {
    if (dialog_) dialog_->setStatus(status);
    processEvents();
}

void SimulatorStatusGui::setActivity(const char* activity) {
    if (dialog_) dialog_->setActivity(activity);
    processEvents();
}

void SimulatorStatusGui::setNetlist(const char* path) {
    if (dialog_) dialog_->setNetlist(path);
    processEvents();
}

void SimulatorStatusGui::runningAnalysisUntil(const char* name, const char* label, double stop) {
    if (dialog_) dialog_->runningAnalysisUntil(name, label, stop);
    processEvents();
}

void SimulatorStatusGui::runningAnalysis(const char* name, const char* label) {
    if (dialog_) dialog_->runningAnalysis(name, label);
    processEvents();
}

void SimulatorStatusGui::refreshProgress() {
    if (dialog_) dialog_->refreshProgress();
    processEvents();
}

void SimulatorStatusGui::setStepValue(const char* step) {
    if (dialog_) dialog_->setStepValue(step);
    processEvents();
}

void SimulatorStatusGui::holdAnalysisReports(const char* owner) {
    if (dialog_) dialog_->holdAnalysisReports(owner);
}
void SimulatorStatusGui::releaseAnalysisReports(const char* owner) {
    if (dialog_) dialog_->releaseAnalysisReports(owner);
}

void SimulatorStatusGui::setGroupName(const char* name) {
    if (dialog_) dialog_->setGroupName(name);
    processEvents();
}

void SimulatorStatusGui::fatalError(const char* message) {
    // Goes to the message boxes and not the dialog, so it appears even when the dialog is gone.
    boxes_.critical(QStringLiteral("Fatal Exit"), QString::fromLocal8Bit(message ? message : ""));
}

void SimulatorStatusGui::enableDisplay() {
    if (dialog_) dialog_->enableDisplay();
}
void SimulatorStatusGui::disableDisplay() {
    if (dialog_) dialog_->disableDisplay();
}

SimulatorStatusInterface* qtshell_NewStatusGui(QObject* dialog) {
    // Gives null for a null pointer as well as for an object of another class, so both end without
    // a display.
    auto* vud = qobject_cast<VudDialogImpl*>(dialog);
    return vud ? new SimulatorStatusGui(vud, *qtshell_DialogServices().boxes) : nullptr;
}
