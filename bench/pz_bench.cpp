// Pole-zero analysis of RC ladders, built through the circuit API:
//
//   RcLadder/<N>   N sections of 1k and 1p driven by a source with an AC
//                  value, `.pz in 0 n<N> 0 vol pz`
//
// One benchmark iteration is one whole run of the job (set-up, operating
// point, both root searches and the rebuilt matrix); building the circuit is
// not timed. Counters: trials (one matrix load, factorisation and
// determinant each) and roots found per run, time per trial and per root.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/JobRunner.h"
#include "analysis/Jobs.h"
#include "analysis/OutputServices.h"
#include "platform/brismol/JString.h"

namespace {

int g_output;
long g_trials = 0;
long g_roots = 0;

// Results go nowhere but are counted; the search polls once per trial.
void installServices() {
    AnalysisOutputServices out;
    out.openOutput = [](OutputRequest* r) {
        r->output = reinterpret_cast<AnalysisOutput*>(&g_output);
        return 0;
    };
    out.writePoint = [](CktCircuit*, AnalysisOutput*, double, const double*, const double*, int count, uint8_t) {
        g_roots += count;
        return 0;
    };
    out.closeOutput = [](AnalysisOutput*, AnalysisLineRecord*) { return 0; };
    ana_SetOutputServices(out);
    AnalysisRunServices run;
    run.pollRunCode = [](AnalysisOutput*, bool) {
        ++g_trials;
        return 0;
    };
    ana_SetRunServices(run);
}

class Builder {
public:
    Builder() {
        ckt_NewCircuit(&ckt, "bench", nullptr, 0);
        CktNode* ground = nullptr;
        ckt_FindOrCreateNode(ckt, "0", nullptr, &ground);
    }
    ~Builder() { ckt_DeleteCircuit(ckt); }

    GENinstance* two(const char* type, const std::string& name, const std::string& p, const std::string& n) {
        GENmodel* m = nullptr;
        ckt_FindOrCreateModel(ckt, dev_FindDeviceType(type), &m, type, nullptr, nullptr, 0);
        GENinstance* inst = nullptr;
        ckt_CreateInstance(ckt, m, &inst, name.c_str(), 0);
        ckt_ConnectInstance(ckt, inst, {p.c_str(), n.c_str()});
        return inst;
    }
    void set(GENinstance* inst, const char* keyword, std::vector<double> values) {
        IFparm* p = nullptr;
        dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p);
        ParamValue v;
        if (values.size() == 1) {
            v = ParamValue(values[0]);
        } else {
            v.kind = PV_KIND_REALVECTOR;
            SharedArrayRef::resizeReal(v.realArray, static_cast<int32_t>(values.size()));
            for (size_t i = 0; i < values.size(); ++i) SharedArrayRef::realData(v.realArray)[i] = values[i];
        }
        ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
    }
    void ladder(int n) {
        set(two("Vsource", "vin", "in", "0"), "ac", {1.0, 0.0});
        std::string prev = "in";
        for (int i = 1; i <= n; ++i) {
            const std::string node = "n" + std::to_string(i);
            set(two("Resistor", "r" + std::to_string(i), prev, node), "r", {1e3});
            set(two("Capacitor", "c" + std::to_string(i), node, "0"), "c", {1e-12});
            prev = node;
        }
        output = prev;
    }
    // `.pz in 0 <output> 0 vol pz` through the job runner; 0 or the error.
    int run() {
        JOB* job = nullptr;
        if (int code = ana_CreateJob(ckt, "PZ", JString("pz"), &job, nullptr)) return code;
        const char* nodes[] = {"in", "0", output.c_str(), "0"};
        for (int id = 1; id <= 4; ++id) {
            ParamValue v;
            v.kind = PV_KIND_PLAIN;
            v.scalar.text = nodes[id - 1];
            ana_SetJobParam(job, id, &v);
        }
        for (const int id : {5, 9}) {  // vol, pz
            ParamValue v;
            v.kind = PV_KIND_INTEGER;
            v.scalar.integer = 1;
            ana_SetJobParam(job, id, &v);
        }
        AnalysisLineRecord line;
        return ana_RunJobs(ckt, true, &line);
    }

    CktCircuit* ckt = nullptr;
    std::string output;
};

void PoleZeroRcLadder(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    installServices();
    long trials = 0, roots = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Builder b;
        b.ladder(size);
        g_trials = g_roots = 0;
        state.ResumeTiming();
        const int code = b.run();
        state.PauseTiming();
        if (code) state.SkipWithError(("pole-zero run failed with code " + std::to_string(code)).c_str());
        trials += g_trials;
        roots += g_roots;
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["trials"] = static_cast<double>(trials) / runs;
    state.counters["roots"] = static_cast<double>(roots) / runs;
    state.counters["time/trial"] =
        benchmark::Counter(static_cast<double>(trials), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["time/root"] =
        benchmark::Counter(static_cast<double>(roots), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(PoleZeroRcLadder)->Name("RcLadder")->Arg(10)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
