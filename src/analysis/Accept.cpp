/*
 * Handles points that have been solved: lets the devices accept them, and turns the solution
 * vectors into values for the output or a text listing. The accept passes walk the device types
 * and merge pause and finish requests. The point writers share the circuit's DumpBlock, whose list
 * of scaled equations is rebuilt when the equation count changes and whose value vectors are
 * reused from point to point. Real points come from rhsOld, complex ones from rhs and irhs; these
 * are indexed by equation number from 1, while the output arrays start at 0.
 */
#include "analysis/Accept.h"

#include "analysis/NoiseSources.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/OutputServices.h"
#include "analysis/EngineState.h"
#include "analysis/MatrixInterface.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/EngNumbers.h"

int DumpBlock::typeIndex = CktLocalData::allocateTypeIndex();

namespace {
// Finish outranks pause whichever device answered first, so the result does not depend on device
// order.
int combine(int remembered, int code) {
    if (code == E_FINISH || remembered == E_FINISH) return E_FINISH;
    if (code == E_PAUSE || remembered == E_PAUSE) return E_PAUSE;
    return remembered;
}
}  // namespace

int num_AcceptTimePoint(CktCircuit* ckt, bool final) {
    int remembered = 0;
    // The smaller count keeps the index inside both the circuit's model table and the device
    // registry.
    const int types = std::min(ckt->deviceTypeCount, dev_GetDeviceCount());
    for (int t = 0; t < types; ++t) {
        SPICEdev* dev = dev_GetDevice(t);
        if (!dev->DEVaccept || !ckt->models[t]) continue;
        const int code = dev->DEVaccept(ckt, ckt->models[t], final ? 1 : 0);
        // A pause or finish request does not stop the loop, because the remaining devices still
        // have to accept this point. Any other non-zero code returns at once and skips the steps
        // after the loop.
        if (code == E_PAUSE || code == E_FINISH)
            remembered = combine(remembered, code);
        else if (code)
            return code;
    }
    if (!ckt->ptaActive) ana_RtnSampleStep(ckt);
    if (ckt->options->maxVDeltaRel > 0 && !ckt->ptaActive) num_StoreNodeStates(ckt);
    return remembered;
}

int num_AcceptSweepPoint(CktCircuit* ckt) {
    int remembered = 0;
    const int types = std::min(ckt->deviceTypeCount, dev_GetDeviceCount());
    for (int t = 0; t < types; ++t) {
        SPICEdev* dev = dev_GetDevice(t);
        if (!dev->DEVsweepAccept || !ckt->models[t]) continue;
        const int code = dev->DEVsweepAccept(ckt, ckt->models[t]);
        if (code == E_PAUSE || code == E_FINISH)
            remembered = combine(remembered, code);
        else if (code)
            return code;
    }
    return remembered;
}

// engineNodeWordA is the node's index into the state vector; ground and nodes whose index lies
// outside 0 to stateCount - 1 are passed over.
void num_StoreNodeStates(CktCircuit* ckt) {
    if (!ckt->states[0] || !ckt->rhsOld) return;
    for (CktNode* node = ckt->nodeList; node; node = node->next)
        if (node->number > 0 && node->engineNodeWordA >= 0 && node->engineNodeWordA < ckt->stateCount)
            ckt->states[0][node->engineNodeWordA] = static_cast<double>(ckt->rhsOld[node->number]);
}

namespace {
// The circuit's DumpBlock with its list of scaled equations made.
DumpBlock* dumpBlockOf(CktCircuit* ckt) {
    DumpBlock* dump = ckt_GetLocalData<DumpBlock>(ckt);
    // Number 0 is ground, so a next free number of 5 means equations 1 to 4.
    const int n = ckt->nextNodeNumber - 1;
    if (!dump->scalesBuilt || dump->scaledCount != n) {
        // A table of every instance name made here for a large circuit's few
        // branches is not kept through the analysis: a later lookup by name
        // makes it again.
        const InstanceLookupTable* before = ckt_FindLocalData<InstanceLookupTable>(ckt);
        // Has to be noted before the loop, since ckt_FindInstance may build the table; one that
        // was already there and up to date is left alone afterwards.
        const bool tableKept = before && !before->dirty;
        dump->scaled.clear();
        for (CktNode* node = ckt->nodeList; node; node = node->next) {
            if (node->number <= 0 || node->number > n || node->kind != NODE_BRANCH || !node->name) continue;
            // A branch equation is named by its instance: "<instance>#<terminal>".
            std::string owner(node->name);
            const size_t hash = owner.find('#');
            if (hash != std::string::npos) owner.erase(hash);
            GENinstance* inst = nullptr;
            // A branch whose owner is not found gets no entry and is written unscaled.
            if (ckt_FindInstance(ckt, nullptr, &inst, owner.c_str()) == 0 && inst)
                dump->scaled.push_back({node->number, inst->multiplier});
        }
        // In equation order, the last scale found for an equation kept (as a
        // table of every equation would keep it), and those of 1 let go.
        std::vector<DumpBlock::Scaled>& scaled = dump->scaled;
        // The sort must be stable, so that entries of one equation stay in the order found. {5,2},
        // {3,1}, {5,4} becomes {3,1}, {5,2}, {5,4}, and the loop below leaves only {5,4}.
        std::stable_sort(scaled.begin(), scaled.end(), [](const DumpBlock::Scaled& a, const DumpBlock::Scaled& b) {
            return a.equation < b.equation;
        });
        size_t kept = 0;
        for (size_t k = 0; k < scaled.size(); ++k) {
            // Duplicates are dropped before the test for 1, so a last scale of 1 also cancels an
            // earlier different one. kept never passes k, which makes compacting in place
            // possible.
            if (k + 1 < scaled.size() && scaled[k + 1].equation == scaled[k].equation) continue;
            if (scaled[k].scale != 1.0) scaled[kept++] = scaled[k];
        }
        scaled.resize(kept);
        scaled.shrink_to_fit();
        dump->scaledCount = n;
        if (!tableKept)
            if (InstanceLookupTable* table = ckt_FindLocalData<InstanceLookupTable>(ckt)) table->release();
        dump->scalesBuilt = true;
    }
    return dump;
}
}  // namespace

// The reference is to the DumpBlock's own vector, so the next point written for this circuit
// overwrites it.
const std::vector<double>& ana_SolutionPointValues(CktCircuit* ckt) {
    DumpBlock* dump = dumpBlockOf(ckt);
    const int n = ckt->nextNodeNumber - 1;
    // Every value is written below: the vector is only sized, not cleared.
    dump->values.resize(static_cast<size_t>(std::max(n, 0)));
    double* const values = dump->values.data();
    const rhsDouble* const x = ckt->rhsOld;
    // An overflowed value keeps its sign.
    for (int i = 1; i <= n; ++i) {
        const long double v = x[i];
        // The solution is long double and can exceed the range of double. Infinities are limited
        // too, while a NaN fails the comparison and passes through.
        values[i - 1] = std::fabs(v) >= DBL_MAX ? (v < 0 ? -DBL_MAX : DBL_MAX) : static_cast<double>(v);
    }
    for (const DumpBlock::Scaled& s : dump->scaled) {
        const long double v = x[s.equation];
        // Starts again from the solution value: a current of 0.002 with multiplier 3 is written as
        // 0.006. An overflowed value keeps the limit set above, unscaled.
        if (!(std::fabs(v) >= DBL_MAX)) values[s.equation - 1] = static_cast<double>(v) * s.scale;
    }
    return dump->values;
}

int ana_WriteSolutionPoint(CktCircuit* ckt, double x, AnalysisOutput* output, int mode) {
    const std::vector<double>& values = ana_SolutionPointValues(ckt);
    const AnalysisMonitorServices& monitor = ana_GetMonitorServices();
    if (!ckt->ptaActive && monitor.checkPoint) monitor.checkPoint(ckt, mode, x);
    // The last point of a sweep or transient holds every event-driven
    // output's last value up to its reference value.
    return ana_WriteOutputPoint(ckt, output, x, values.data(), nullptr, static_cast<int>(values.size()),
                                mode != 0 ? 1 : 0);
}

int ana_WriteComplexSolutionPoint(CktCircuit* ckt, double x, AnalysisOutput* output) {
    DumpBlock* dump = dumpBlockOf(ckt);
    const int n = std::max(ckt->nextNodeNumber - 1, 0);
    // Clearing first means that a circuit lacking rhs or irhs still yields a point of full length,
    // all zeros.
    dump->values.assign(static_cast<size_t>(n), 0.0);
    dump->imagValues.assign(static_cast<size_t>(n), 0.0);
    if (ckt->rhs && ckt->irhs) {
        for (int i = 1; i <= n; ++i) {
            dump->values[static_cast<size_t>(i - 1)] = static_cast<double>(ckt->rhs[i]);
            dump->imagValues[static_cast<size_t>(i - 1)] = static_cast<double>(ckt->irhs[i]);
        }
        for (const DumpBlock::Scaled& s : dump->scaled) {
            dump->values[static_cast<size_t>(s.equation - 1)] = static_cast<double>(ckt->rhs[s.equation]) * s.scale;
            dump->imagValues[static_cast<size_t>(s.equation - 1)] =
                static_cast<double>(ckt->irhs[s.equation]) * s.scale;
        }
    }
    return ana_WriteOutputPoint(ckt, output, x, dump->values.data(), dump->imagValues.data(), n, 0);
}

void ana_WriteNodeValues(CktCircuit* ckt, FILE* file, bool nodesetForm) {
    if (!file || !ckt->rhsOld) return;
    // Without a matrix the limit is 0 and no node is listed, though the nodeset header is still
    // written.
    const int last = ckt->matrix ? mat_GetSize(ckt->matrix) : 0;
    if (nodesetForm) std::fputs(".nodeset\n", file);
    std::string line;
    for (CktNode* node = ckt->nodeList; node; node = node->next) {
        if (node->number < 1 || node->number > last) continue;
        const char* name = node->name ? node->name : "";
        if (nodesetForm) {
            if (node->kind == NODE_BRANCH) continue;
            std::fprintf(file, "+v(%s)=%g\n", name, static_cast<double>(ckt->rhsOld[node->number]));
            continue;
        }
        long double& slot = ckt->rhsOld[node->number];
        // slot is a reference, so the limit is applied to the stored solution itself and not just
        // to the printed number.
        slot = std::clamp<long double>(slot, -DBL_MAX, DBL_MAX);
        // The name padded to 30 columns and at least one blank, then the value.
        const size_t len = std::strlen(name);
        line.assign(name, len);
        // A name of 3 characters gets 27 blanks; one of 30 or more gets a single blank and pushes
        // its value to the right.
        line.append(len < 30 ? 30 - len : 1, ' ');
        line += sp_FormatEng(static_cast<double>(slot), ckt->options->numdgt).str();
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), file);
    }
}
