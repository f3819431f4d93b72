// One Newton iteration end to end: clear, device load, factor and solve;
// and the circuit database alone building a large circuit.
//
//   Mesh/<N>, RcMesh/<N>  a square mesh of N nodes built through the circuit
//                   API: 1k resistors, a source at one corner and a 1k
//                   resistor to ground at the other; the RC mesh has 100 Ohm
//                   resistors and, at every node, the companion conductance
//                   of 1p at a 1n trapezoidal step (2C/h, as a 500 Ohm
//                   resistor to ground: there is no capacitor element yet).
//                   The values alternate with a diagonal gmin so that every
//                   iteration factors; "Linear" loads the same values each
//                   time, as a linear circuit's later iterations do, and
//                   keeps its factors. "t/madd" is the time per multiply-add
//                   of the factorisation.
//   DatabaseLadder/<N>  N resistors in a ladder made through the circuit API
//                   (model, instance, nodes, value), no reader: the
//                   database's share of building a netlist. "us/device" and
//                   "B/device" (heap in use) should hold still as N grows;
//                   "free_ms" is the time to delete the circuit.
//   DatabaseLadderNoHint/<N>  the same, the circuit made with no size hint,
//                   as a caller of the API that does not know its size.
#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "analysis/CktLoad.h"
#include "analysis/CktSetup.h"
#include "analysis/OpSolver.h"
#include "Ckt/DeviceRegistry.h"
#include "matrix/SparseMatrix.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FactorCounts.h"

namespace {

int sideFor(int n) { return int(std::lround(std::sqrt(double(n)))); }

// A two-terminal device of the default model of `type`, with one value.
GENinstance* addTwoTerminal(CktCircuit* ckt, const char* type, const std::string& name, const std::string& p,
                            const std::string& n, const char* keyword, double value) {
    GENmodel* model = nullptr;
    ckt_FindOrCreateModel(ckt, dev_FindDeviceType(type), &model, type, nullptr, nullptr, 0);
    GENinstance* inst = nullptr;
    if (ckt_CreateInstance(ckt, model, &inst, name.c_str(), 0) != 0) return nullptr;
    ckt_ConnectInstance(ckt, inst, {p.c_str(), n.c_str()});
    IFparm* parm = nullptr;
    if (dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &parm)) {
        ParamValue v(value);
        ckt_SetInstanceParam(ckt, inst, parm->paramId, &v, -1);
    }
    return inst;
}

// A square mesh as a circuit, ready for Newton iterations.
struct MeshCircuit {
    CktCircuit* ckt = nullptr;

    GENinstance* two(const char* type, const std::string& name, const std::string& p, const std::string& n,
                     const char* keyword, double value) {
        return addTwoTerminal(ckt, type, name, p, n, keyword, value);
    }
    MeshCircuit(int k, bool rc) {
        ckt_NewCircuit(&ckt, "mesh", nullptr, k * k);
        CktNode* ground = nullptr;
        ckt_FindOrCreateNode(ckt, "0", nullptr, &ground);
        auto name = [](const char* prefix, int i, int j) {
            char text[64];
            std::snprintf(text, sizeof text, "%s_%d_%d", prefix, i, j);
            return std::string(text);
        };
        two("Vsource", "v1", name("n", 0, 0), "0", "dc", 1.0);
        const double r = rc ? 100.0 : 1000.0;
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k; ++j) {
                if (j + 1 < k) two("Resistor", name("rh", i, j), name("n", i, j), name("n", i, j + 1), "r", r);
                if (i + 1 < k) two("Resistor", name("rv", i, j), name("n", i, j), name("n", i + 1, j), "r", r);
                if (rc && (i || j)) two("Resistor", name("c", i, j), name("n", i, j), "0", "r", 500.0);
            }
        two("Resistor", "rg", name("n", k - 1, k - 1), "0", "r", 1000.0);
        num_DeviceSetupPass(ckt);
        num_DevicePrecalc(ckt);
        ckt->analysisKind = AnalysisKindDcOp;
        num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1);
    }
    ~MeshCircuit() { ckt_DeleteCircuit(ckt); }
};

void meshBench(benchmark::State& state, bool rc, bool linear) {
    MeshCircuit mesh(sideFor(int(state.range(0))), rc);
    CktCircuit* ckt = mesh.ckt;
    NewtonMode mode;
    int iteration = 0;
    for (auto _ : state) {
        num_LoadCircuit(ckt, false, mode);  // clears the matrix and the right-hand side first
        const long double gmin = (!linear && (++iteration & 1)) ? 1e-12L : 0;
        if (mat_FactorWithGmin(ckt->matrix, 0, gmin) != MAT_OK) state.SkipWithError("singular");
        mat_Solve(ckt->matrix, ckt->rhs);
        benchmark::DoNotOptimize(ckt->rhs);
    }
    state.counters["unknowns"] = mat_GetSize(ckt->matrix);
    state.counters["fillins"] = mat_FillinCount(ckt->matrix);
    if (!linear) reportMadds(state, ckt->matrix);
}

double heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

void databaseLadder(benchmark::State& state, bool hinted) {
    using Clock = std::chrono::steady_clock;
    const long n = state.range(0);
    for (auto _ : state) {
        const double before = heapInUse();
        const auto start = Clock::now();
        CktCircuit* ckt = nullptr;
        ckt_NewCircuit(&ckt, "ladder", nullptr, hinted ? static_cast<int>(2 * n + 10) : 0);
        CktNode* ground = nullptr;
        ckt_FindOrCreateNode(ckt, "0", nullptr, &ground);
        addTwoTerminal(ckt, "Vsource", "v1", "n0", "0", "dc", 1.0);
        auto name = [](const char* prefix, long i) {
            std::string text(prefix);
            text += std::to_string(i);
            return text;
        };
        for (long i = 0; i < n; ++i)
            addTwoTerminal(ckt, "Resistor", name("r", i), name("n", i), name("n", i + 1), "r", 1000.0);
        const double builtUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        const double held = heapInUse() - before;
        state.PauseTiming();
        state.counters["us/device"] = builtUs / static_cast<double>(n);
        state.counters["B/device"] = held / static_cast<double>(n);
        const auto freeing = Clock::now();
        ckt_DeleteCircuit(ckt);
        state.counters["free_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - freeing).count();
        state.ResumeTiming();
    }
}

void BM_DatabaseLadder(benchmark::State& state) { databaseLadder(state, true); }
void BM_DatabaseLadderNoHint(benchmark::State& state) { databaseLadder(state, false); }
void BM_MeshIteration(benchmark::State& state) { meshBench(state, false, false); }
void BM_MeshIterationLinear(benchmark::State& state) { meshBench(state, false, true); }
void BM_RcMeshIteration(benchmark::State& state) { meshBench(state, true, false); }
void BM_RcMeshIterationLinear(benchmark::State& state) { meshBench(state, true, true); }

}  // namespace

BENCHMARK(BM_DatabaseLadder)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseLadderNoHint)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshIteration)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshIterationLinear)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RcMeshIteration)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RcMeshIterationLinear)->Arg(10000)->Unit(benchmark::kMillisecond);
