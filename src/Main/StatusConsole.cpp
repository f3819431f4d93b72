// Status display of console mode: one line when an analysis starts, a
// progress line rewritten in place at most ten times a second, and a line
// end when the run ends.
#include "Main/Status.h"

#include "platform/brismol/EngNumbers.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Rewrites the console line from `column` on a terminal; elsewhere (a pipe
// or a file) the text is written plainly, so captured output has no control
// sequences.
void writeConsoleLine(const char* text, int column) {
    if (isatty(fileno(stdout)))
        std::printf("\r\x1b[%dG%s", column + 1, text);
    else
        std::printf("%s", text);
    std::fflush(stdout);
}

class SimulatorStatusConsole : public SimulatorStatusInterface {
public:
    void startRun(double) override { lastShown_ = 0; }

    void runningAnalysis(const char* name, const char* label) override {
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
        if (displayOff_ || !periodElapsed(lastShown_, updatePeriod_)) return;
        JString line;
        line.sprintf("%s: %s                        ", valueLabel_.c_str(), sp_ConvertRealToJSEng(value, 6, false).c_str());
        writeConsoleLine(line.c_str(), 0);
        if (step != -1) {
            line.sprintf("Time step: %s           ", sp_ConvertRealToJSEng(step, 6, false).c_str());
            writeConsoleLine(line.c_str(), 25);
        }
    }

    void endRun() override {
        std::printf("\n");
        std::fflush(stdout);
    }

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

    void enableDisplay() override { displayOff_ = false; }
    void disableDisplay() override { displayOff_ = true; }

private:
    double lastShown_ = 0;
    const double updatePeriod_ = 0.1; // fixed: the period given to startRun is for the dialog
    std::string holdOwner_;           // any length; analysis names are short
    JString valueLabel_;
    bool displayOff_ = false;
};

} // namespace

SimulatorStatusInterface* main_NewStatusConsole() { return new SimulatorStatusConsole; }
