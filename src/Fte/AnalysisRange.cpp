// Reading an analysis job's sweep by keyword, and the range of the current
// analysis that result output asks for when it sets up a group.
#include "Fte/AnalysisRange.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktDeviceAbi.h"
#include "Fte/JobParams.h"
#include "analysis/Jobs.h"

namespace {

bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// A text keyword; null when the job does not answer it.
const char* askText(JOB* job, const char* keyword, ParamValue& v) {
    if (fte_AskJobParameter(job, keyword, &v) != 0) return nullptr;
    return v.scalar.text ? v.scalar.text : "";
}

bool askReal(JOB* job, const char* keyword, double& out) {
    ParamValue v;
    if (fte_AskJobParameter(job, keyword, &v) != 0) return false;
    out = v.kind == PV_KIND_INTEGER ? double(v.scalar.integer) : v.scalar.real;
    return true;
}

bool askInt(JOB* job, const char* keyword, int32_t& out) {
    ParamValue v;
    if (fte_AskJobParameter(job, keyword, &v) != 0) return false;
    out = v.kind == PV_KIND_REAL ? int32_t(v.scalar.real) : v.scalar.integer;
    return true;
}

// At most 63 characters and a terminating zero; a missing text gives an empty name.
void copyName(char (&to)[64], const char* from) {
    std::memset(to, 0, sizeof to);
    if (from) std::strncpy(to, from, sizeof to - 1);
}

}  // namespace

int fte_ReadSweepSpec(FeSweepSettings& out, JOB* job) {
    ParamValue modeValue;
    const char* mode = askText(job, "mode", modeValue);
    ParamValue name, second;
    if (same(mode, "Device")) {
        out.mode = FeSweepDevice;
        copyName(out.paramName, nullptr);
        copyName(out.deviceName, askText(job, "device", name));
    } else if (same(mode, "Param")) {
        out.mode = FeSweepParam;
        copyName(out.deviceName, nullptr);
        copyName(out.paramName, askText(job, "param", name));
    } else if (same(mode, "Model")) {
        out.mode = FeSweepModel;
        copyName(out.paramName, askText(job, "param", name));
        copyName(out.deviceName, askText(job, "model", second));
    } else if (same(mode, "Temp")) {
        out.mode = FeSweepTemp;
    } else if (same(mode, "Freq")) {
        out.mode = FeSweepFreq;
    } else if (same(mode, "Monte")) {
        out.mode = FeSweepMonte;
    } else if (same(mode, "Case")) {
        out.mode = FeSweepCase;
    } else if (same(mode, "Snapshot")) {
        out.mode = FeSweepSnapshot;
    } else {
        out.mode = FeSweepNone;
    }
    if (out.mode == FeSweepMonte) {
        int32_t runs = 0;
        out.type = FeSweepLin;
        if (askInt(job, "monte", runs)) out.steps = double(runs);
    } else if (out.mode == FeSweepCase) {
        out.type = FeSweepLin;
        askReal(job, "case", out.start);
    } else {
        ParamValue gradValue;
        const char* grad = askText(job, "grad", gradValue);
        askReal(job, "start", out.start);
        askReal(job, "stop", out.stop);
        const bool stepped = same(grad, "lin") || same(grad, "dec") || same(grad, "oct");
        if (stepped) {
            out.type = same(grad, "lin") ? FeSweepLin : same(grad, "dec") ? FeSweepDec : FeSweepOct;
            int32_t steps = 0;
            if (askInt(job, "numsteps", steps)) out.steps = double(steps);
        } else if (same(grad, "list")) {
            out.type = FeSweepList;
            ParamValue list;
            const bool answered = fte_AskJobParameter(job, "list", &list) == 0 && list.kind == PV_KIND_REALVECTOR;
            const int32_t n = answered && list.realArray ? list.realArray->length : 0;
            const double* values = answered ? SharedArrayRef::realData(list.realArray) : nullptr;
            // The block has room for 64 values: a longer list is cut there.
            out.listCount = std::min<int32_t>(n, 64);
            for (int32_t i = 0; i < out.listCount; ++i) out.list[i] = float(values[i]);
        }
        int32_t single = 0;
        if (askInt(job, "single", single)) out.single = single != 0;
    }
    if (out.mode == FeSweepSnapshot && out.steps == 0.0) out.type = FeSweepSnapshotOnly;
    return 1;
}

int fte_ReadAnalysisSweep(const char* analysisName, FeSweepSettings& out, CktCircuit* ckt) {
    JOB* job = nullptr;
    const int found = fte_FindAnalysisJob(analysisName, ckt, &job);
    if (found != 0) return found;
    fte_ReadSweepSpec(out, job);
    if (!same(analysisName, "DC")) askReal(job, "F", out.extra);
    return 0;
}

int fte_GetAnalysisRange(double* start, double* stop, int* logarithmic, CktCircuit* ckt) {
    JOB* job = nullptr;
    AnalysisDescriptorInfo info{};
    if (!ckt || ckt_FindJob(ckt, &job, "") != 0 || !job || !ana_GetDescriptorInfo(job, &info) || !info.name) return 5;
    int result = 0;
    double from = 0.0, to = 0.0;
    int log = 0;
    if (same(info.name, "TRAN")) {
        TranRange range;
        result = fte_ReadTranRange(&range, ckt);
        from = range.tstart;
        to = range.tstop;
    } else if (same(info.name, "DC") || same(info.name, "AC") || same(info.name, "NOISE")) {
        FeSweepSettings sweep;
        result = fte_ReadAnalysisSweep(info.name, sweep, ckt);
        from = sweep.start;
        to = sweep.stop;
        log = sweep.type == FeSweepDec || sweep.type == FeSweepOct ? 1 : 0;
    }
    if (result != 0) from = to = 0.0, log = 0;
    *start = from;
    *stop = to;
    *logarithmic = log;
    return 0;
}
