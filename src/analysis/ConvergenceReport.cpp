/*
 * Runs the devices' own convergence tests and keeps a small failure record per node and per
 * instance, from which the report picks those that belong to the failing point.
 * num_RecordNonConvergence writes the sets and ana_ConvergenceReport reads them; both rely on
 * element 0 of a set, which is a step count under GMIN or source stepping and a time otherwise.
 * The engine state must therefore still describe the failed attempt when the report is made. The
 * relaxed check shares the records but touches only its own counters.
 */
#include "analysis/ConvergenceReport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "analysis/CktLoad.h"
#include "analysis/EngineState.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/BoxPrint.h"
#include "platform/brismol/EngNumbers.h"

namespace {
// Makes the record zeroed on first use and returns null when memory runs out, which both callers
// check. It comes from calloc because an instance's slot is released with std::free, so the record
// must not gain members that need a constructor or destructor.
NonConvergenceRecord* recordIn(void** slot) {
    if (!*slot) *slot = std::calloc(1, sizeof(NonConvergenceRecord));
    return static_cast<NonConvergenceRecord*>(*slot);
}

// The first matching flag wins, so a mode with both DcOp and Tran set gives 1. With none of the
// four set the record keeps the mode it had.
int modeOf(uint32_t mode, int previous) {
    if (mode & CktMode::DcOp) return 1;
    if (mode & CktMode::Tran) return 2;
    if (mode & CktMode::Ac) return 3;
    if (mode & CktMode::TranOp) return 4;
    return previous;
}

// Sets the release function while the slot is still empty, so a record that recordIn puts there
// later is freed by the function that matches its calloc.
void** instanceSlotOwner(InstanceHostData* host) {
    InstanceExtras* extras = ckt_GetInstanceExtras(host);
    if (!extras->nonConvergence) extras->nonConvergenceFree = std::free;
    return &extras->nonConvergence;
}

// Which set of a record belongs to the failing point, or null.
const double* failingSet(CktCircuit* ckt, const NonConvergenceRecord* r) {
    // Points are matched by exact equality, so the recorded value and the engine's must be
    // identical, not merely close. With stepCount 7, a GMIN record counts only if setA[0] is 7; a
    // record of step 6 is stale and stays out of the report.
    const NumericEngineState* st = num_GetEngineState(ckt);
    if (r->opMethod == OpMethodGmin || r->opMethod == OpMethodSource)
        return r->setA[0] == st->stepCount ? r->setA : nullptr;
    if (r->setA[0] == st->tranAttemptTime) return r->setA;
    if (r->setB[0] == st->tranAttemptTime) return r->setB;
    return nullptr;
}

bool writeLine(FILE* f, const char* prefix, const char* name, const NonConvergenceRecord* r, const double* set) {
    (void)r;
    // A label of 60 characters prints two lines of 25, and the last 10 share a line with the
    // values. One of exactly 25 is not split.
    std::string label = std::string(prefix) + (name ? name : "");
    // Names longer than the column continue on further lines.
    while (label.size() > 25) {
        std::fprintf(f, "%s\n", label.substr(0, 25).c_str());
        label.erase(0, 25);
    }
    JString column = sp_FormatName(label.c_str(), 25);
    // Element 0 is the point, used only for matching, so the printed columns start at element 1.
    JString a = sp_FormatReal(set[1], 6);
    JString b = sp_FormatReal(set[2], 6);
    JString c = sp_FormatReal(set[3], 6);
    std::fprintf(f, "%s%-13s%-13s%-13s\n", column.c_str(), a.c_str(), b.c_str(), c.c_str());
    return true;
}
}  // namespace

// Types without a test or without models are skipped. The circuit's count is not cleared here, so
// one left over from before also ends the pass with 1.
int num_DeviceConvergencePass(CktCircuit* ckt, int argument, const NewtonMode& mode) {
    num_SetCktMode(ckt, mode);
    DeviceTypeList* list = ckt->deviceTypeList;
    if (!list) return 0;
    if (!list->valid) {
        list->rebuild(ckt);
        list->valid = 1;
    }
    for (int k = 0; k < list->count; ++k) {
        const int t = list->types[k];
        SPICEdev* dev = dev_GetDevice(t);
        if (!dev->DEVconvTest || !ckt->models[t]) continue;
        int code = dev->DEVconvTest(ckt->models[t], ckt, argument);
        if (code) return code;
        if (ckt->nonConvergenceCount) return 1;
    }
    return 0;
}

// With reltolMax 0.01, reference 2 and abstolMax 0.001 the tolerance is 0.021: a change of 0.02 at
// value 1 is accepted, one of 0.03 is not. The negated condition also turns away NaN, since
// comparisons with it are false.
int num_RelaxedConvergenceCheck(CktCircuit* ckt, double value, double reference, double change, void** slot) {
    const double tol = ckt->options->reltolMax * reference + ckt->options->abstolMax;
    if (!(std::fabs(value) > change && tol > change)) return 0;
    NonConvergenceRecord* r = recordIn(slot);
    // The acceptance stands even when there is no memory to record it.
    if (!r) return 1;
    if (r->relaxedCount == 0) r->firstRelaxedTime = ckt->time;
    ++r->relaxedCount;
    r->lastRelaxedTime = ckt->time;
    if (change > r->largestRelaxedChange) r->largestRelaxedChange = change;
    return 1;
}

int num_TestDeviceConvergence(CktCircuit* ckt, double value, double reference, double change, InstanceHostData* host) {
    if (!host) return 0;
    return num_RelaxedConvergenceCheck(ckt, value, reference, change, instanceSlotOwner(host));
}

void num_RecordNonConvergence(CktCircuit* ckt, void** slot, const double* values) {
    if (ckt->options->noConvReport) return;
    NonConvergenceRecord* r = recordIn(slot);
    if (!r) return;
    ++r->count;
    const NumericEngineState* st = num_GetEngineState(ckt);
    // The copy has to come before the point is stored, because it also overwrites element 0 with
    // the caller's placeholder.
    if (values) std::memcpy(st->tranAttemptPending ? r->setB : r->setA, values, sizeof(double) * 4);
    if (st->opMethod == OpMethodGmin || st->opMethod == OpMethodSource)
        r->setA[0] = st->stepCount;
    else if (st->tranAttemptPending)
        r->setB[0] = ckt->time;
    else
        r->setA[0] = ckt->time;
    r->mode = modeOf(ckt->mode, r->mode);
    r->analysisKind = ckt->analysisKind;
    // failingSet uses this to tell whether setA[0] is a step count or a time, so it must be stored
    // together with the point.
    r->opMethod = st->opMethod;
}

void num_NoteNonConvergence(CktCircuit* ckt, InstanceHostData* host, const double* values) {
    if (!ckt || !host) return;
    num_RecordNonConvergence(ckt, instanceSlotOwner(host), values);
}

void ana_ConvergenceReport(CktCircuit* ckt, FILE* file) {
    if (!file || !ckt) return;
    std::fprintf(file, "\f\n");
    sp_PrintBoxedText(file, "Convergence info", 80);
    std::fprintf(file, "\nDevice/node name          Req. tol     Act. tol     Abs. value\n\n");
    bool any = false;
    bool anyNode = false;
    for (CktNode* node = ckt->nodeList; node; node = node->next) {
        if (!node->holder || !node->holder->array) continue;
        auto* r = static_cast<const NonConvergenceRecord*>(node->holder->array);
        if (const double* set = failingSet(ckt, r)) anyNode = writeLine(file, "Node: ", node->name, r, set);
    }
    if (anyNode) std::fprintf(file, "\n");
    any = anyNode;
    // The smaller count keeps t inside both the circuit's model table and the device registry.
    const int types = std::min(ckt->deviceTypeCount, dev_GetDeviceCount());
    for (int t = 0; t < types; ++t) {
        for (GENmodel* m = ckt->models[t]; m; m = m->next) {
            for (GENinstance* inst = m->firstInstance; inst; inst = inst->next) {
                void* record = ckt_InstanceNonConvergence(inst->hostData);
                if (!record) continue;
                auto* r = static_cast<const NonConvergenceRecord*>(record);
                // writeLine stands left of the || so that it still runs once any is true; the
                // other way round only the first device would be printed.
                if (const double* set = failingSet(ckt, r)) any = writeLine(file, "Dev: ", inst->name, r, set) || any;
            }
        }
    }
    if (!any) std::fprintf(file, "No convergence data available\n");
}
