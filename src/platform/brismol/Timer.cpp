/*
 * Measures time with named stopwatches and supplies clock, date and sleep helpers. A KzTimer is
 * only a handle: its figures live in a process-wide list of records, so handles made with the same
 * name add to the same totals. Start and stop take readings from the monotonic clock, and print
 * and clearKzTimers walk the whole list. Nothing here takes a lock.
 */
#include "platform/brismol/Timer.h"

#include <ctime>
#include <memory>
#include <vector>

#include "platform/brismol/Streams.h"

struct KzTimer::Record {
    JString name;
    int count = 0;
    double total = 0.0;
    double lastLap = 0.0;
    double startedAt = 0.0;
    bool running = false;
};

namespace {

// Records are held by pointer because handles keep their addresses, which must survive growth of
// the vector.
std::vector<std::unique_ptr<KzTimer::Record>>& timers() {
    // Never destroyed: timers may be stopped or printed at process exit.
    static auto* list = new std::vector<std::unique_ptr<KzTimer::Record>>;
    return *list;
}

JString formatTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return JString(buffer, n);
}

}  // namespace

// Wall-clock time since the epoch, which can jump when the system clock is set; intervals use
// sp_GetPerfTime instead.
double seconds() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double sp_GetPerfTime() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int64_t sp_GetSystemTime() { return static_cast<int64_t>(std::time(nullptr)); }

void sp_Sleep(int milliseconds) {
    if (milliseconds <= 0) return;
    // For example 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, the remaining time is written back to ts and the loop
    // sleeps for just that.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// strftime's %b follows LC_TIME; the engine runs with the C locale, and the
// texts are only for display.
JString sp_GetFormattedDate() { return formatTime("%d-%b-%Y"); }
JString sp_GetFormattedTime() { return formatTime("%H:%M:%S"); }
void sp_GetFormattedDate(JString& out) { out = sp_GetFormattedDate(); }
void sp_GetFormattedTime(JString& out) { out = sp_GetFormattedTime(); }

KzTimer::KzTimer(const char* name) : record_(nullptr) {
    // Names match without regard to case, and the spelling used first is the one printed.
    for (auto& r : timers())
        if (r->name.equalsNoCase(name)) {
            record_ = r.get();
            return;
        }
    timers().push_back(std::make_unique<Record>());
    record_ = timers().back().get();
    record_->name = name;
}

// Starting a timer that already runs moves its start time, and the time so far is not counted.
void KzTimer::start() {
    record_->startedAt = sp_GetPerfTime();
    record_->running = true;
}

void KzTimer::stop() {
    // A stop without a start adds neither time nor a lap.
    if (!record_->running) return;
    record_->lastLap = sp_GetPerfTime() - record_->startedAt;
    record_->total += record_->lastLap;
    ++record_->count;
    record_->running = false;
}

bool KzTimer::isRunning() const { return record_->running; }
int KzTimer::count() const { return record_->count; }
double KzTimer::total() const { return record_->total; }
double KzTimer::lastLap() const { return record_->lastLap; }
JString KzTimer::name() const { return record_->name; }

void KzTimer::print(kzstream& stream) {
    stream.printf("%-30s %8s %14s %14s\n", "Timer", "Count", "Total (s)", "Last (s)");
    for (const auto& r : timers())
        stream.printf("%-30s %8d %14.6f %14.6f\n", r->name.c_str(), r->count, r->total, r->lastLap);
}

// Resets the figures but keeps the records, so existing handles stay valid. A timer running at
// that moment is halted, and its next stop does nothing until it is started again.
void KzTimer::clearKzTimers() {
    for (auto& r : timers()) {
        r->count = 0;
        r->total = 0.0;
        r->lastLap = 0.0;
        r->running = false;
    }
}
