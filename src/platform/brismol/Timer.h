// Clocks and named accumulating timers.
#pragma once

#include <cstdint>

#include "platform/brismol/JString.h"

class kzstream;

double seconds();            // wall clock, seconds since the epoch
double sp_GetPerfTime();     // monotonic high-resolution clock, seconds
int64_t sp_GetSystemTime();  // seconds since the epoch (run ids, stamps)
void sp_Sleep(int milliseconds);
// "12-Mar-2024" and "14:05:09" (local time); C-locale month names.
JString sp_GetFormattedDate();
JString sp_GetFormattedTime();
void sp_GetFormattedDate(JString& out);
void sp_GetFormattedTime(JString& out);

// A named timer: every KzTimer of one name (case ignored) shares one
// record that lives until the process ends. start/stop accumulate; a stop
// without a start changes nothing.
class KzTimer {
public:
    explicit KzTimer(const char* name);

    void start();
    void stop();
    bool isRunning() const;
    int count() const;       // completed start/stop laps
    double total() const;    // seconds over all laps
    double lastLap() const;  // seconds of the latest lap
    JString name() const;

    // Writes every timer, one line each: name, count, total, last lap.
    static void print(kzstream& stream);
    // Zeroes every timer (records stay valid).
    static void clearKzTimers();

    struct Record;  // shared per name; defined in Timer.cpp

private:
    Record* record_;
};

// Starts a timer on construction and stops it on destruction.
class KzTimerScope {
public:
    explicit KzTimerScope(KzTimer& timer) : timer_(timer) { timer_.start(); }
    ~KzTimerScope() { timer_.stop(); }
    KzTimerScope(const KzTimerScope&) = delete;
    KzTimerScope& operator=(const KzTimerScope&) = delete;

private:
    KzTimer& timer_;
};
