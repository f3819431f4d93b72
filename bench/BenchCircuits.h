// The benchmark decks' RC ladder and RC mesh built through the circuit API,
// and a transient run of the job runner's steps over them.
//
//   RC ladder: N sections of 1k and 1p, pulse(0 1 0 1n 1n 1 2)
//   RC mesh:   K x K nodes of 100 ohm with 1p to ground at every node but
//              the driven corner, pulse(0 1 0 1n 1n 50n 100n), 1k to ground
//              at the far corner
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/CktSetup.h"
#include "analysis/JobRunState.h"
#include "analysis/Jobs.h"
#include "analysis/OutputServices.h"
#include "analysis/Transient.h"
#include "platform/brismol/JString.h"

namespace bench {

// Results of the runs go nowhere: a pass is timed without the output.
inline void installNullOutput() {
    static int output;
    AnalysisOutputServices out;
    out.openOutput = [](OutputRequest* r) {
        r->output = reinterpret_cast<AnalysisOutput*>(&output);
        return 0;
    };
    out.writePoint = [](CktCircuit*, AnalysisOutput*, double, const double*, const double*, int, uint8_t) { return 0; };
    out.closeOutput = [](AnalysisOutput*, AnalysisLineRecord*) { return 0; };
    ana_SetOutputServices(out);
}

// The job runner's steps for one transient of `ckt` (a maximum step when
// `tmax` is above 0); 0 or the error.
inline int runTransient(CktCircuit* ckt, double tstop, double tstep, double tmax = 0.0) {
    JOB* job = nullptr;
    if (int code = ana_CreateJob(ckt, "TRAN", JString("tran"), &job, nullptr)) return code;
    for (auto [id, value] : {std::pair{TRAN_TSTOP, tstop}, {TRAN_TSTEP, tstep}, {TRAN_TMAX, tmax}}) {
        if (id == TRAN_TMAX && value <= 0.0) continue;
        ParamValue v(value);
        ana_SetJobParam(job, id, &v);
    }
    int code = num_DeviceSetupPass(ckt);
    ckt->analysisKind = AnalysisKindTran;
    if (code == 0) code = num_DevicePrecalc(ckt);
    if (code == 0) code = ana_TranPrepare(ckt, nullptr);
    if (code == 0) code = num_TranInitPass(ckt);
    JobRunState state;
    if (code == 0) code = ana_TranRun(ckt, &state);
    return code;
}

class Circuit {
public:
    // The node count sizes the circuit's node table, as the reader does; 0
    // leaves it to grow.
    explicit Circuit(int nodes = 0) {
        ckt_NewCircuit(&ckt, "bench", nullptr, nodes);
        CktNode* ground = nullptr;
        ckt_FindOrCreateNode(ckt, "0", nullptr, &ground);
    }
    ~Circuit() { ckt_DeleteCircuit(ckt); }
    Circuit(const Circuit&) = delete;
    Circuit& operator=(const Circuit&) = delete;

    GENinstance* two(const char* type, const std::string& name, const std::string& p, const std::string& n) {
        GENmodel* m = nullptr;
        ckt_FindOrCreateModel(ckt, dev_FindDeviceType(type), &m, type, nullptr, nullptr, 0);
        GENinstance* inst = nullptr;
        ckt_CreateInstance(ckt, m, &inst, name.c_str(), 0);
        ckt_ConnectInstance(ckt, inst, {p.c_str(), n.c_str()});
        return inst;
    }
    void set(GENinstance* inst, const char* keyword, double value) {
        IFparm* p = nullptr;
        dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p);
        ParamValue v(value);
        ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
    }
    void setVector(GENinstance* inst, const char* keyword, const std::vector<double>& values) {
        IFparm* p = nullptr;
        dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p);
        ParamValue v;
        v.kind = PV_KIND_REALVECTOR;
        SharedArrayRef::resizeReal(v.realArray, static_cast<int32_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i) SharedArrayRef::realData(v.realArray)[i] = values[i];
        ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
    }
    // The driving source, not counted among the devices.
    void pulse(const std::string& p, const std::vector<double>& values) {
        setVector(two("Vsource", "vin", p, "0"), "pulse", values);
    }
    void resistor(const std::string& name, const std::string& p, const std::string& n, double r) {
        set(two("Resistor", name, p, n), "r", r);
        ++devices;
    }
    void capacitor(const std::string& name, const std::string& p, const std::string& n, double c) {
        set(two("Capacitor", name, p, n), "c", c);
        ++devices;
    }

    // The job runner's steps for one transient; 0 or the error.
    int runTransient(double tstop, double tstep) { return bench::runTransient(ckt, tstop, tstep); }

    CktCircuit* ckt = nullptr;
    long devices = 0;  // resistors and capacitors
};

inline void rcLadder(Circuit& c, int n) {
    c.pulse("in", {0, 1, 0, 1e-9, 1e-9, 1, 2});
    std::string prev = "in";
    for (int i = 1; i <= n; ++i) {
        const std::string node = "n" + std::to_string(i);
        c.resistor("r" + std::to_string(i), prev, node, 1e3);
        c.capacitor("c" + std::to_string(i), node, "0", 1e-12);
        prev = node;
    }
}

inline void rcMesh(Circuit& c, int k) {
    auto node = [](int i, int j) { return "n_" + std::to_string(i) + "_" + std::to_string(j); };
    c.pulse(node(0, 0), {0, 1, 0, 1e-9, 1e-9, 50e-9, 100e-9});
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
            const std::string tag = std::to_string(i) + "_" + std::to_string(j);
            if (j + 1 < k) c.resistor("rh_" + tag, node(i, j), node(i, j + 1), 100);
            if (i + 1 < k) c.resistor("rv_" + tag, node(i, j), node(i + 1, j), 100);
        }
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
            if (i != 0 || j != 0) c.capacitor("c_" + std::to_string(i) + "_" + std::to_string(j), node(i, j), "0", 1e-12);
    c.resistor("rg", node(k - 1, k - 1), "0", 1e3);
}

}  // namespace bench
