// The cost of a device that comes from a library: one load pass over a
// ladder of 10^4 resistors of the tests' device library (parameters stored
// through the host table, matrix elements from it, loaded through the
// descriptor like any type) against the same ladder of built-in resistors.
//   items_per_second  resistors loaded per second (one load pass, clearing
//                 the matrix included); the two should be of one order, as
//                 both are a descriptor call per model and four stamps per
//                 instance.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "Ri/DeviceLibraries.h"
#include "analysis/CktLoad.h"
#include "analysis/CktSetup.h"
#include "analysis/OpSolver.h"

namespace {

// The library stays loaded for the program.
bool libraryLoaded() {
    static const bool loaded = [] {
        JString text;
        const bool ok = dev_LoadDeviceLibrary(HALVERN_TEST_LIBS_DIR "/devlib_good.so", text);
        if (!ok) std::fprintf(stderr, "devlib_good.so: %s\n", text.c_str());
        return ok;
    }();
    return loaded;
}

struct Ladder {
    CktCircuit* ckt = nullptr;
    Ladder(const char* type, const char* keyword, long n) {
        ckt_NewCircuit(&ckt, "ladder", nullptr, static_cast<int>(n + 10));
        CktNode* ground = nullptr;
        ckt_FindOrCreateNode(ckt, "0", nullptr, &ground);
        add("Vsource", "v1", "n0", "0", "dc", 1.0);
        for (long i = 0; i < n; ++i) {
            const std::string a = "n" + std::to_string(i), b = i + 1 < n ? "n" + std::to_string(i + 1) : "0";
            add(type, "r" + std::to_string(i), a, b, keyword, 1000.0);
        }
        num_DeviceSetupPass(ckt);
        num_DevicePrecalc(ckt);
        ckt->analysisKind = AnalysisKindDcOp;
    }
    ~Ladder() { ckt_DeleteCircuit(ckt); }
    void add(const char* type, const std::string& name, const std::string& p, const std::string& n,
             const char* keyword, double value) {
        GENmodel* model = nullptr;
        ckt_FindOrCreateModel(ckt, dev_FindDeviceType(type), &model, type, nullptr, nullptr, 0);
        GENinstance* inst = nullptr;
        if (ckt_CreateInstance(ckt, model, &inst, name.c_str(), 0) != 0) return;
        ckt_ConnectInstance(ckt, inst, {p.c_str(), n.c_str()});
        IFparm* parm = nullptr;
        if (dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &parm)) {
            ParamValue v(value);
            ckt_SetInstanceParam(ckt, inst, parm->paramId, &v, -1);
        }
    }
};

void loadPass(benchmark::State& state, const char* type, const char* keyword) {
    if (!libraryLoaded()) {
        state.SkipWithError("the test library did not load");
        return;
    }
    const long n = state.range(0);
    Ladder ladder(type, keyword, n);
    NewtonMode mode;
    for (auto _ : state) {
        num_LoadCircuit(ladder.ckt, false, mode);
        benchmark::DoNotOptimize(ladder.ckt->rhs);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_LoadPassLibraryResistors(benchmark::State& state) { loadPass(state, "LibRes", "r"); }
void BM_LoadPassBuiltInResistors(benchmark::State& state) { loadPass(state, "Resistor", "r"); }

BENCHMARK(BM_LoadPassLibraryResistors)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPassBuiltInResistors)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
