// The circuit's log of simulation events and its run statistics.
#pragma once

#include <cstdint>

#include "Ckt/CktLocalData.h"
#include "platform/brismol/JString.h"

struct CktCircuit;
struct StringList;

// Fixed event ids; texts and verbose flags are in the event table.
enum VudEventId : int {
    EvSingularMatrix = 0,
    EvFloatingPointError = 1,
    EvOpComplete = 2,
    EvOpFailed = 3,
    EvGminStepStarted = 4,
    EvSourceStepStarted = 5,
    EvPseudoTranStarted = 6,
    EvJobStarted = 7,
    EvJobComplete = 8,
    EvJobFailed = 9,
    EvJobPaused = 10,
    EvJobResumed = 11,
    EvJobAborted = 12,
    EvNodeLimitExceeded = 13,
    EvPtaFailed = 14,
    EvNewEvtOp = 15,
    EvIterationSucceeded = 16,
    EvIterationFailed = 17,
    EvLoadFailed = 18,
    EvLteReject = 19,
    EvLteAccept = 20,
    EvDeviceLimit = 21,
    EvEventCount = 22,
};

struct VudEvent {
    int sequence = 0;
    int iterations = 0;
    int eventId = 0;
    int analysisKind = 0;
    int opMethod = 0;
    double time = 0.0;
    double step = 0.0;
    double elapsed = 0.0;
    JString message;
    VudEvent* next = nullptr;      // older
    VudEvent* newer = nullptr;
};

class VudEventList : public CktLocalData {
public:
    static constexpr const char* kClassName = "VudEventList";
    static int typeIndex;

    VudEventList();
    ~VudEventList() override;

    // The newest events only: a sweep posts an event at every point, and a
    // log of every one would grow with the points.
    static constexpr int kMaxEvents = 10000;

    VudEvent* head = nullptr;  // newest first
    VudEvent* tail = nullptr;  // oldest kept
    int count = 0;             // events kept
    long long dropped = 0;     // oldest events let go to stay within kMaxEvents
    double jobStartTime = 0.0;
};

// Text and verbose flag of an event id ("unknown", false outside the table).
const char* ana_EventText(int eventId);
bool ana_EventIsVerbose(int eventId);

void ana_PostVudEvent(CktCircuit* ckt, int eventId, bool withTiming, const JString& message);
void ana_PostVudEvent(CktCircuit* ckt, int eventId, bool withTiming, const char* message = "");
// One text per logged event, oldest first from the list's head.
void ana_GetEventTexts(CktCircuit* ckt, StringList& list);
// The text of one event.
JString ana_FormatEvent(const VudEvent& event);

// The 32-value statistics record.
inline constexpr int kCircuitStatsCount = 32;
void ana_GetCircuitStats(CktCircuit* ckt, double* record);

struct DeviceStatsEntry {
    JString name;
    double loadTime = 0.0;
    int count = 0;
    int byteCount = 0;
    DeviceStatsEntry* next = nullptr;
};
// Adds one entry per device type with instances, highest type index first.
void ana_GetDeviceStats(CktCircuit* ckt, DeviceStatsEntry*& list);
void ana_DestroyString(JString* text);
