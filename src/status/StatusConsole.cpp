// Status display of console mode: one line when an analysis starts, a
// progress line rewritten in place at most ten times a second, and a line
// end when the run ends.
#include "status/Status.h"

#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/Streams.h"

#include <cstdio>
#include <string>

namespace {

// Two independent switches govern the output. displayOff_ silences analysis lines and progress,
// while a non-empty holdOwner_ silences only the analysis lines. endRun and fatalError print
// regardless of both.
class SimulatorStatusConsole : public SimulatorStatusInterface {
public:
    // Resets the throttle, so the first progress call of a run shows as soon as the clock reads at
    // least 0.1.
    void startRun(double) override { lastShown_ = 0; }

    void runningAnalysis(const char* name, const char* label) override {
        // Returning before the label is stored matters: during a hold, progress lines keep the
        // label of the analysis announced before it.
        if (displayOff_ || !holdOwner_.empty()) return;
        valueLabel_ = label ? label : "";
        std::printf("Running %s analysis                     \n", name ? name : "");
        std::fflush(stdout);
    }

    void runningAnalysisUntil(const char* name, const char* label, double stop) override {
        if (displayOff_ || !holdOwner_.empty()) return;
        valueLabel_ = label ? label : "";
        std::printf("Running %s analysis. Finishes at %s              \n", name ? name : "",
                    sp_ConvertRealToJSEng(stop, 6, false).c_str());
        std::fflush(stdout);
    }

    void progress(double value, double step, double) override {
        // The switch is tested first, so calls made while the display is off do not touch
        // lastShown_.
        if (displayOff_ || !periodElapsed(lastShown_, updatePeriod_)) return;
        JString line;
        // The trailing blanks wipe what a longer earlier value left on the line.
        line.sprintf("%s: %s                        ", valueLabel_.c_str(),
                     sp_ConvertRealToJSEng(value, 6, false).c_str());
        sp_WriteConsoleLine(line.c_str(), 0);
        // A step of -1 means there is no step to show.
        if (step != -1) {
            line.sprintf("Time step: %s           ", sp_ConvertRealToJSEng(step, 6, false).c_str());
            sp_WriteConsoleLine(line.c_str(), 25);
        }
    }

    void endRun() override {
        std::printf("\n");
        std::fflush(stdout);
    }

    // The first owner wins. After holds by "A" and then "B", a release by "B" changes nothing and
    // one by "A" ends the hold. A null or empty owner holds nothing, since an empty string means
    // no hold.
    void holdAnalysisReports(const char* owner) override {
        if (displayOff_ || !holdOwner_.empty()) return;
        holdOwner_ = owner ? owner : "";
    }

    void releaseAnalysisReports(const char* owner) override {
        if (displayOff_ || holdOwner_.empty()) return;
        if (owner && holdOwner_ == owner) holdOwner_.clear();
    }

    void fatalError(const char* message) override {
        std::printf("A fatal error has occurred\n%s\nSimulator aborted\n", message ? message : "");
        std::fflush(stdout);
    }

    // A flag, not a count: one call turns output on again however often it was disabled.
    void enableDisplay() override { displayOff_ = false; }
    void disableDisplay() override { displayOff_ = true; }

private:
    double lastShown_ = 0;
    const double updatePeriod_ = 0.1;  // fixed: the period given to startRun is for the dialog
    std::string holdOwner_;            // any length; analysis names are short
    JString valueLabel_;
    bool displayOff_ = false;
};

}  // namespace

// The caller owns the result; main_CreateStatusObject hands it on to main_SetStatusObject, which
// deletes it when it is replaced.
SimulatorStatusInterface* main_NewStatusConsole() { return new SimulatorStatusConsole; }
