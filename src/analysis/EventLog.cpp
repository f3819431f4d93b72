/*
 * Keeps a bounded log of simulation events per circuit and turns the log and the run's counters
 * into texts and plain records. ana_PostVudEvent filters an event by the options, stamps it with
 * the circuit's present state and links it in at the head; ana_GetEventTexts later walks the list
 * and formats it. Elapsed times count from the latest logged job start, or from the creation of
 * the log before that. Sequence numbers run across all circuits, so one circuit's log can have
 * gaps.
 */
#include "analysis/EventLog.h"

#include "Ckt/CktMode.h"

#include <algorithm>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ExtSim.h"
#include "analysis/EngineState.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/StringList.h"
#include "platform/brismol/Timer.h"

int VudEventList::typeIndex = CktLocalData::allocateTypeIndex();

namespace {
struct EventDef {
    const char* text;
    bool verbose;
};
// Indexed by event id, so the rows must keep the order of VudEventId: EvLteReject is 19 and finds
// "LTE reject", a verbose event. A surplus row does not compile, but a missing one does and leaves
// a null text at the end.
constexpr EventDef kEvents[EvEventCount] = {
    {"Singular matrix", false},
    {"Floating point error", false},
    {"Operating point complete", false},
    {"Operating point failed", false},
    {"GMIN step started", false},
    {"Source step started", false},
    {"Pseudo transient started", false},
    {"Job started", false},
    {"Job complete", false},
    {"Job failed", false},
    {"Job paused", false},
    {"Job resumed", false},
    {"Job aborted", false},
    {"Node limit exceeded", false},
    {"PTA failed", false},
    {"Starting new EVT OP", false},
    {"Iteration succeeded", true},
    {"Iteration failed", true},
    {"Load failed", false},
    {"LTE reject", true},
    {"LTE accept", true},
    {"Device Limit", true},
};

// Shared by every circuit of the process.
int g_eventSequence = 0;

// The names bring their own semicolon. An unknown kind yields nothing rather than an empty field,
// so the fields after it move up by one.
const char* analysisKindName(int kind) {
    switch (kind) {
    case AnalysisKindSweepSpec: return "none;";
    case AnalysisKindDcOp:
    case AnalysisKindReserved: return "Op;";
    case AnalysisKindTran: return "Tran;";
    case AnalysisKindAc: return "AC;";
    case AnalysisKindDcSweep: return "Sweep;";
    case AnalysisKindNoise: return "Noise;";
    case AnalysisKindTf: return "TF;";
    case AnalysisKindPoleZero: return "Pole-zero;";
    case AnalysisKindSens: return "Sensitivity;";
    default: return "";
    }
}

// The numbers are those of OpMethod and must change along with it.
const char* opMethodName(int method) {
    switch (method) {
    case 0: return "none;";
    case 1: return "JI2;";
    case 2: return "GMIN;";
    case 3: return "Source;";
    case 4: return "PTA;";
    default: return "";
    }
}
}  // namespace

// Starts the clock at creation, so events timed before the first job start have an origin too.
VudEventList::VudEventList() : jobStartTime(seconds()) {}

VudEventList::~VudEventList() {
    while (head) {
        // The link is read before the delete, since it lies in the event being freed.
        VudEvent* next = head->next;
        delete head;
        head = next;
    }
}

const char* ana_EventText(int eventId) {
    return eventId >= 0 && eventId < EvEventCount ? kEvents[eventId].text : "unknown";
}

bool ana_EventIsVerbose(int eventId) { return eventId >= 0 && eventId < EvEventCount && kEvents[eventId].verbose; }

void ana_PostVudEvent(CktCircuit* ckt, int eventId, bool withTiming, const JString& message) {
    if (!ckt) return;
    const CktOptions* o = ckt->options;
    // noEvents drops everything, while verbose events also need fullEventReport. A dropped event
    // uses no sequence number, and a dropped job start leaves the clock where it was.
    if ((ana_EventIsVerbose(eventId) && !o->fullEventReport) || o->noEvents) return;
    VudEventList* list = ckt_GetLocalData<VudEventList>(ckt);
    if (!list) return;
    auto* ev = new VudEvent;
    ev->sequence = g_eventSequence++;
    if (eventId == EvJobStarted) {
        list->jobStartTime = seconds();
        ev->elapsed = 0.0;
    } else if (withTiming) {
        // Without withTiming the elapsed time stays 0, the same as for a job start.
        ev->elapsed = seconds() - list->jobStartTime;
    }
    ev->iterations = ckt->statistics ? ckt->statistics->totalIterations : 0;
    ev->eventId = eventId;
    ev->analysisKind = ckt->analysisKind;
    ev->opMethod = num_GetEngineState(ckt)->opMethod;
    ev->time = ckt->time;
    ev->step = ckt->timeStep;
    ev->message = message;
    ev->next = list->head;
    // Links run both ways: next leads to older events for reading, newer lets the tail be dropped
    // without walking the list.
    if (list->head) list->head->newer = ev;
    list->head = ev;
    if (!list->tail) list->tail = ev;
    // The 10001st event raises the count to 10001, so the oldest goes, the count returns to 10000
    // and dropped rises by one. With that many events the tail has a newer neighbour, so the new
    // tail is not null.
    if (++list->count > VudEventList::kMaxEvents) {
        VudEvent* oldest = list->tail;
        list->tail = oldest->newer;
        list->tail->next = nullptr;
        delete oldest;
        --list->count;
        ++list->dropped;
    }
}

void ana_PostVudEvent(CktCircuit* ckt, int eventId, bool withTiming, const char* message) {
    ana_PostVudEvent(ckt, eventId, withTiming, JString(message ? message : ""));
}

// Fields come in a fixed order, each closed by a semicolon: a job start in a transient without an
// operating-point method begins "Job started;Tran;none;". Time, step, elapsed time, iterations and
// message follow.
JString ana_FormatEvent(const VudEvent& ev) {
    JString text;
    if (ev.eventId >= 0 && ev.eventId < EvEventCount) {
        text += kEvents[ev.eventId].text;
        text += ";";
    } else {
        text += "unknown";
    }
    text += analysisKindName(ev.analysisKind);
    text += opMethodName(ev.opMethod);
    text += sp_ConvertRealToJSEng(ev.time, 10);
    text += ";";
    text += sp_ConvertRealToJSEng(ev.step, 6);
    text += ";";
    text += sp_ConvertRealToJSEng(ev.elapsed, 6);
    text += ";";
    text.appendf("%d;", ev.iterations);
    text += ev.message;
    text += ";";
    return text;
}

void ana_GetEventTexts(CktCircuit* ckt, StringList& list) {
    if (!ckt) return;
    // A circuit without a log leaves the caller's list untouched.
    VudEventList* events = ckt_FindLocalData<VudEventList>(ckt);
    if (!events) return;
    // The log is newest first; prepending in that order leaves the oldest at the head.
    for (VudEvent* ev = events->head; ev; ev = ev->next) list.prepend(ana_FormatEvent(*ev).c_str());
}

// Callers read the values by position, so existing slots must not move. The record must have room
// for kCircuitStatsCount values, and the circuit must have its statistics.
void ana_GetCircuitStats(CktCircuit* ckt, double* r) {
    if (!ckt || !r) return;
    const CktStatistics* s = ckt->statistics;
    static const char* const kExtNames[4] = {"numOutputs", "numPorts", "numInsts", "numNodes"};
    for (int i = 0; i < 4; ++i) {
        double v = 0;
        // When the lookup fails the slot keeps what the caller had in it, so the record should be
        // initialised beforehand.
        if (ckt_ExtVudGetStatistic(ckt, kExtNames[i], &v)) r[i] = v;
    }
    r[4] = ckt->nextNodeNumber;
    r[5] = s->totalIterations;
    r[6] = s->tranIterations;
    r[7] = s->ji2Iterations;
    r[8] = s->diagGminIterations;
    r[9] = s->sourceStepIterations;
    r[10] = s->ptaIterations;
    r[11] = s->tranTimePoints;
    r[12] = s->acceptedTimePoints;
    r[13] = s->analysisTime;
    r[14] = s->tranTime;
    r[15] = s->loadTime;
    r[16] = s->reorderTime;
    r[17] = s->luTime;
    r[18] = s->solveTime;
    r[19] = ckt->stateCount;
    // Always 0; the slot is filled so that the later positions stay put.
    r[20] = 0;
    r[21] = s->tranLuTime;
    r[22] = s->tranSolveTime;
    r[23] = ckt->temperature;
    r[24] = ckt->options->tnom;
    r[25] = s->fillIns;
    r[26] = s->initTime;
    r[27] = s->juncGminIterations;
    r[28] = s->statTimeC;
    r[29] = s->dataWriteTime;
    r[30] = s->initialElements;
    r[31] = s->writeBufferFaults;
}

// New entries go in front of whatever the list already holds and belong to the caller, who must
// delete them.
void ana_GetDeviceStats(CktCircuit* ckt, DeviceStatsEntry*& list) {
    if (!ckt) return;
    CktStatistics* s = ckt->statistics;
    // Limits t to indices that both the circuit's model table and the registry have.
    const int types = std::min(ckt->deviceTypeCount, dev_GetDeviceCount());
    for (int t = 0; t < types; ++t) {
        int count = 0;
        for (GENmodel* m = ckt->models[t]; m; m = m->next)
            for (GENinstance* i = m->firstInstance; i; i = i->next) ++count;
        // Models without instances do not earn their type an entry.
        if (count <= 0) continue;
        auto* e = new DeviceStatsEntry;
        const char* name = dev_GetDevice(t)->DEVpublic.name;
        e->name = name ? name : "";
        e->loadTime = s->perTypeReals.at(t);
        e->count = count;
        e->byteCount = s->perTypeBytes.at(t);
        e->next = list;
        list = e;
    }
}

// The text must come from new; null is allowed, as delete ignores it.
void ana_DestroyString(JString* text) { delete text; }
