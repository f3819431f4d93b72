// The status display of remote mode: every status call becomes one status
// block (id 28) sent to the front end, which shows the progress. Progress
// is thinned to one block every 0.2 s; everything else goes at once.
#include "Main/StatusRemote.h"

#include "Fte/Fte.h"
#include "platform/brismol/CopyData.h"
#include "status/Status.h"

namespace {

// Turns status calls into numbered records for the front end. Each sending method picks a code and
// passes its values to send(), which fills a SendVudStatus and hands it to fte_SendCopyData. A
// static object registers the maker function while static objects are built, and writeBlock and
// readBlock fix the order of the fields in the block.
constexpr int kStatusBlockId = 28;

class SimulatorStatusRemote : public SimulatorStatusInterface {
public:
    void progress(double value, double step, double stop) override {
        // A point that comes too early is dropped, not queued; the next one sent carries its own
        // current values.
        if (periodElapsed(lastShown_, kUpdatePeriod)) send(1, value, step, stop);
    }
    void setNetlist(const char* path) override { send(2, 0, 0, 0, path); }
    void runningAnalysis(const char* name, const char* label) override { send(3, 0, 0, 0, name, label); }
    void runningAnalysisUntil(const char* name, const char* label, double stop) override {
        // The stop value travels in real3, as in progress(); a stop of 0.001 gives code 4 with
        // reals 0, 0, 0.001.
        send(4, 0, 0, stop, name, label);
    }
    void endRun() override { send(5); }
    void refreshProgress() override { send(6); }
    void setStepValue(const char* text) override { send(7, 0, 0, 0, text); }
    void enableDisplay() override { send(8); }
    void disableDisplay() override { send(9); }
    void setGroupName(const char* name) override { send(10, 0, 0, 0, name); }
    void releaseAnalysisReports(const char* owner) override { send(11, 0, 0, 0, owner); }
    void holdAnalysisReports(const char* owner) override { send(12, 0, 0, 0, owner); }
    void setActivity(const char* text) override { send(13, 0, 0, 0, text); }
    void setStatus(const char* text) override { send(14, 0, 0, 0, text); }
    void showWindow() override { send(15); }
    void setTargetKind(const char* kind) override { send(16, 0, 0, 0, kind); }
    void restartRun() override { send(17); }
    void raiseWindow() override { send(19); }
    void startRun(double) override {
        // The first point of every run is shown.
        lastShown_ = 0.0;
        // The caller's period is ignored; real1 tells the receiver the fixed 0.2 instead.
        send(20, kUpdatePeriod);
    }
    void fatalError(const char*) override {}

private:
    static constexpr double kUpdatePeriod = 0.2;
    // A null text is sent as an empty one, so the receiver cannot tell the two apart.
    static void send(int code, double r1 = 0, double r2 = 0, double r3 = 0, const char* t1 = nullptr,
                     const char* t2 = nullptr) {
        SendVudStatus block;
        block.real1 = r1;
        block.real2 = r2;
        block.real3 = r3;
        block.text1 = t1 ? t1 : "";
        block.text2 = t2 ? t2 : "";
        block.code = code;
        fte_SendCopyData(block, kStatusBlockId);
    }
    double lastShown_ = 0.0;
};

SimulatorStatusInterface* makeRemote() { return main_NewStatusRemote(); }

struct InstallRemoteStatus {
    InstallRemoteStatus() { main_SetRemoteStatusMaker(makeRemote); }
} installRemoteStatus;

}  // namespace

// The order must match readBlock: three reals, two texts, then the code last.
void SendVudStatus::writeBlock(ByteWriter& out) const {
    out.real(real1);
    out.real(real2);
    out.real(real3);
    out.str(text1);
    out.str(text2);
    out.i32(code);
}

bool SendVudStatus::readBlock(ByteReader& in, DataMessageTranceiver*) {
    // Fields are read into a local copy, so a block refused by the done() check leaves this object
    // unchanged.
    SendVudStatus s;
    s.real1 = in.real();
    s.real2 = in.real();
    s.real3 = in.real();
    s.text1 = in.str();
    s.text2 = in.str();
    s.code = in.i32();
    if (!in.done()) return false;
    *this = s;
    return true;
}

SimulatorStatusInterface* main_NewStatusRemote() { return new SimulatorStatusRemote; }
