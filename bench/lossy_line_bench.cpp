// 10^4 transient points of a lossy RLC line, with and without the option
// tryToCompact, built through the circuit API:
//
//   V1 src 0 PULSE(0 1 1n 1n 1n 1 2); RS src in 50; O1 in 0 out 0 rlc; RL out 0 50
//   .model rlc ltra(r=5 l=250n c=100p len=1)   (z0 = 50 ohm, td = 5 ns)
//   .tran 1n 10u 0 1n                          (the largest step makes 10^4 points)
//
// After its one edge the circuit is at rest: with tryToCompact each new
// point replaces the previous one, so the history stays short and the
// convolution at every point stays cheap; without it the history holds
// every point and each point costs a sum over all of them. One iteration is
// one whole transient (set-up, operating point and time loop); building the
// circuit is not timed. Counters: accepted points, the entries the line's
// time list holds at the end (its growth), the bytes of the line's histories
// and weight lists, and the time per accepted point.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/CktSetup.h"
#include "analysis/JobRunState.h"
#include "analysis/Jobs.h"
#include "analysis/OutputServices.h"
#include "analysis/Transient.h"
#include "devices/LossyLine.h"
#include "BenchCircuits.h"
#include "platform/brismol/JString.h"

namespace {

struct LineCircuit {
    LineCircuit() {
        ckt_NewCircuit(&ckt, "bench", nullptr, 0);
        CktNode* ground = nullptr;
        ckt_FindOrCreateNode(ckt, "0", nullptr, &ground);
    }
    ~LineCircuit() { ckt_DeleteCircuit(ckt); }
    LineCircuit(const LineCircuit&) = delete;
    LineCircuit& operator=(const LineCircuit&) = delete;

    GENmodel* model(const char* type, const char* name) {
        GENmodel* m = nullptr;
        ckt_FindOrCreateModel(ckt, dev_FindDeviceType(type), &m, name, nullptr, nullptr, 0);
        return m;
    }
    GENinstance* instance(GENmodel* m, const char* name, std::vector<const char*> nodes) {
        GENinstance* inst = nullptr;
        ckt_CreateInstance(ckt, m, &inst, name, 0);
        ckt_ConnectInstance(ckt, inst, nodes);
        return inst;
    }
    void set(GENinstance* inst, const char* keyword, double value) {
        IFparm* p = nullptr;
        dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p);
        ParamValue v(value);
        ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
    }
    void setModel(GENmodel* m, const char* keyword, double value) {
        IFparm* p = nullptr;
        dev_FindModelParam(keyword, m, &p);
        ParamValue v(value);
        ckt_SetModelParam(ckt, m, p->paramId, &v, 0, -1);
    }

    void build() {
        GENinstance* v = instance(model("Vsource", "Vsource"), "v1", {"src", "0"});
        IFparm* p = nullptr;
        dev_FindInstanceParam("pulse", ckt_InstanceType(v), &p);
        ParamValue pulse;
        pulse.kind = PV_KIND_REALVECTOR;
        const double values[] = {0, 1, 1e-9, 1e-9, 1e-9, 1, 2};
        SharedArrayRef::resizeReal(pulse.realArray, 7);
        for (int i = 0; i < 7; ++i) SharedArrayRef::realData(pulse.realArray)[i] = values[i];
        ckt_SetInstanceParam(ckt, v, p->paramId, &pulse, -1);
        GENmodel* r = model("Resistor", "Resistor");
        set(instance(r, "rs", {"src", "in"}), "r", 50);
        set(instance(r, "rl", {"out", "0"}), "r", 50);
        line = model("LTRA", "rlc");
        for (auto [keyword, value] : {std::pair{"r", 5.0}, {"l", 250e-9}, {"c", 100e-12}, {"len", 1.0}})
            setModel(line, keyword, value);
        instance(line, "o1", {"in", "0", "out", "0"});
    }

    int run(double tstop, double tstep) { return bench::runTransient(ckt, tstop, tstep, tstep); }

    CktCircuit* ckt = nullptr;
    GENmodel* line = nullptr;
};

void LossyRlcLine(benchmark::State& state) {
    const bool compact = state.range(0) != 0;
    bench::installNullOutput();
    long points = 0;
    double entries = 0, bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LineCircuit c;
        c.build();
        c.ckt->options->tryToCompact = compact ? 1 : 0;
        const int accepted0 = c.ckt->statistics->acceptedTimePoints;
        state.ResumeTiming();
        const int code = c.run(10e-6, 1e-9);
        state.PauseTiming();
        if (code) state.SkipWithError(("transient failed with code " + std::to_string(code)).c_str());
        points += c.ckt->statistics->acceptedTimePoints - accepted0;
        const auto* list = static_cast<const LtraTimeList*>(c.ckt->typeData[c.line->typeIndex]);
        const auto* m = reinterpret_cast<const LtraModel*>(c.line);
        const auto* inst = reinterpret_cast<const LtraInstance*>(m->gen.firstInstance);
        entries = list ? list->last + 1 : 0;
        bytes = 8.0 * ((list ? list->capacity : 0) + 3.0 * m->listCapacity + 4.0 * inst->historyCapacity);
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["points"] = static_cast<double>(points) / runs;
    state.counters["history"] = entries;
    state.counters["historyBytes"] = bytes;
    state.counters["time/point"] =
        benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(LossyRlcLine)->ArgName("tryToCompact")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
