// Readbacks read at an output point, as result output and the
// safe-operating-area checks ask them: one ckt_AskInstanceParam of the hidden
// readback instance, on a divider and a transistor solved once.
//
//   Readback/<kind>  vd (a terminal voltage), ip_m (a current per parallel
//                    unit, one current and two multiplier asks), pow (two
//                    terms of a resistor), pow_q (four terms of a
//                    transistor), each outside and in AC
//
// One iteration is one evaluation, so the time column is the time per
// evaluation; the counter is the heap allocations (operator new) per
// evaluation, which must stay 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/CktSetup.h"
#include "analysis/Newton.h"
#include "analysis/OpSolver.h"
#include "monitor/Readbacks.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Counting replacement of the global allocation functions (malloc-backed,
// as the default ones are); the compiler cannot see that they pair up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// V1 = 10 V, R1 = 1k (m = 2) to mid, R2 = 1k to ground; Q1 with its base
// fed through RB = 100k and its collector through RC = 100.
struct Circuit {
    CktCircuit* ckt = nullptr;
    bool ok = false;

    Circuit() {
        ckt_NewCircuit(&ckt, "readback bench", nullptr, 0);
        CktNode* ground = nullptr;
        ckt_FindOrCreateNode(ckt, "0", nullptr, &ground);
        add("Vsource", "V1", {"in", "0"}, "dc", 10.0);
        GENinstance* r1 = add("Resistor", "R1", {"in", "mid"}, "r", 1000.0);
        set(r1, "m", 2.0);
        add("Resistor", "R2", {"mid", "0"}, "r", 1000.0);
        add("Resistor", "RB", {"in", "b"}, "r", 100e3);
        add("Resistor", "RC", {"in", "c"}, "r", 100.0);
        add("BJT", "Q1", {"c", "b", "0"}, nullptr, 0.0);
        ok = num_DeviceSetupPass(ckt) == 0 && num_DevicePrecalc(ckt) == 0;
        ckt->analysisKind = AnalysisKindDcOp;
        ok = ok && num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1) == 0;
        // An AC solution of the same size to read in AC.
        const size_t slots = size_t(ckt_GetEquationCount(ckt)) + 1;
        acReal.assign(slots, 0.5L);
        acImag.assign(slots, 0.25L);
    }
    ~Circuit() { ckt_DeleteCircuit(ckt); }

    GENinstance* add(const char* type, const char* name, std::vector<const char*> nodes, const char* keyword,
                     double value) {
        GENmodel* model = nullptr;
        ckt_FindOrCreateModel(ckt, dev_FindDeviceType(type), &model, type, nullptr, nullptr, 0);
        GENinstance* inst = nullptr;
        ckt_CreateInstance(ckt, model, &inst, name, 0);
        ckt_ConnectInstance(ckt, inst, nodes);
        if (keyword) set(inst, keyword, value);
        return inst;
    }
    void set(GENinstance* inst, const char* keyword, double value) {
        IFparm* p = nullptr;
        if (!dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p)) return;
        ParamValue v(value);
        ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
    }

    std::vector<rhsDouble> acReal, acImag;
};

Circuit& circuit() {
    static Circuit c;
    return c;
}

struct Kind {
    const char* instance;
    const char* quantity;
};
const Kind kKinds[] = {{"R1", "vd"}, {"R1", "ip_m"}, {"R1", "pow"}, {"Q1", "pow"}};

void Readback(benchmark::State& state) {
    Circuit& c = circuit();
    const Kind& kind = kKinds[state.range(0)];
    const bool ac = state.range(1) != 0;
    GENinstance* inst = nullptr;
    IFparm parm{};
    if (!c.ok || !rb_LookupInstanceQuantity(c.ckt, kind.instance, kind.quantity, &inst, &parm, nullptr, false)) {
        state.SkipWithError("no readback");
        return;
    }
    rhsDouble* savedRhs = c.ckt->rhs;
    rhsDouble* savedIrhs = c.ckt->irhs;
    if (ac) {
        c.ckt->analysisKind = AnalysisKindAc;
        c.ckt->rhs = c.acReal.data();
        c.ckt->irhs = c.acImag.data();
    }
    ParamValue value;
    double sum = 0.0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        ckt_AskInstanceParam(c.ckt, inst, parm.paramId, &value, -1);
        sum += value.scalar.real;
        benchmark::DoNotOptimize(sum);
    }
    const double evaluations = double(state.iterations());
    state.counters["allocs/eval"] = double(g_allocations.load() - before) / evaluations;
    c.ckt->analysisKind = AnalysisKindDcOp;
    c.ckt->rhs = savedRhs;
    c.ckt->irhs = savedIrhs;
    state.SetLabel(std::string(kind.instance) + "#" + kind.quantity + (ac ? " ac" : ""));
}

BENCHMARK(Readback)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

}  // namespace
