// Reading an analysis job's sweep by keyword, and the range of the current
// analysis that result output asks for when it sets up a group.
#include "Fte/AnalysisRange.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktOptions.h"
#include "platform/brismol/StringList.h"
#include "Fte/JobParams.h"
#include "analysis/Jobs.h"

namespace {

// Null equals nothing, not even another null, so an unanswered keyword falls through every
// comparison to the last branch.
bool same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// A text keyword; null when the job does not answer it.
const char* askText(JOB* job, const char* keyword, ParamValue& v) {
    // The returned pointer comes out of v, so the caller must keep v alive until the text has been
    // copied or compared. An answer without text gives "", which keeps it apart from the null of
    // an unanswered keyword.
    if (fte_AskJobParameter(job, keyword, &v) != 0) return nullptr;
    return v.scalar.text ? v.scalar.text : "";
}

// Leaves `out` untouched when the job does not answer, so a value already there serves as the
// default.
bool askReal(JOB* job, const char* keyword, double& out) {
    ParamValue v;
    if (fte_AskJobParameter(job, keyword, &v) != 0) return false;
    out = v.kind == PV_KIND_INTEGER ? double(v.scalar.integer) : v.scalar.real;
    return true;
}

bool askInt(JOB* job, const char* keyword, int32_t& out) {
    ParamValue v;
    if (fte_AskJobParameter(job, keyword, &v) != 0) return false;
    // A real answer is cut toward zero: 2.9 reads as 2.
    out = v.kind == PV_KIND_REAL ? int32_t(v.scalar.real) : v.scalar.integer;
    return true;
}

// A value outside the float range is stored as the largest float of its sign.
float clampToFloat(double v) {
    constexpr double kMax = 3.4028234663852886e38;
    // The comparisons include infinity, so 1e39 and infinity both become the largest float. A NaN
    // fails both tests and passes through as NaN.
    if (v >= kMax) return float(kMax);
    if (v <= -kMax) return float(-kMax);
    return float(v);
}

// At most 63 characters and a terminating zero; a missing text gives an empty name.
void copyName(char (&to)[64], const char* from) {
    // Clearing all 64 bytes first supplies the terminating zero, because strncpy adds none when
    // the text has 63 characters or more. It also removes the rest of a longer old name.
    std::memset(to, 0, sizeof to);
    if (from) std::strncpy(to, from, sizeof to - 1);
}

}  // namespace

// Fields the job does not answer mostly keep what the caller put in `out`, so it must be
// initialised beforehand. The result is 1 on every path, unlike the readers below, where 0 means
// success.
int fte_ReadSweepSpec(FeSweepSettings& out, JOB* job) {
    ParamValue modeValue;
    const char* mode = askText(job, "mode", modeValue);
    ParamValue name, second;
    if (same(mode, "Device")) {
        out.mode = FeSweepDevice;
        // The name this mode does not use is emptied, so none is left over from an earlier read.
        copyName(out.paramName, nullptr);
        copyName(out.deviceName, askText(job, "device", name));
    } else if (same(mode, "Param")) {
        out.mode = FeSweepParam;
        copyName(out.deviceName, nullptr);
        copyName(out.paramName, askText(job, "param", name));
    } else if (same(mode, "Model")) {
        out.mode = FeSweepModel;
        // A model sweep needs both names: the parameter goes into paramName and the model's name
        // into deviceName.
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
    // Monte and Case sweeps do not ask for grad, start, stop or single. For Monte, an answer of 50
    // runs gives a linear sweep with steps 50.0.
    if (out.mode == FeSweepMonte) {
        int32_t runs = 0;
        out.type = FeSweepLin;
        if (askInt(job, "monte", runs)) out.steps = double(runs);
    } else if (out.mode == FeSweepCase) {
        out.type = FeSweepLin;
        // The value answered for "case" is stored in `start`; `stop` and `steps` are not set here.
        askReal(job, "case", out.start);
    } else {
        ParamValue gradValue;
        const char* grad = askText(job, "grad", gradValue);
        askReal(job, "start", out.start);
        askReal(job, "stop", out.stop);
        // When grad is none of these words and not "list" either, or is not answered, the type
        // stays as the caller set it.
        const bool stepped = same(grad, "lin") || same(grad, "dec") || same(grad, "oct");
        if (stepped) {
            out.type = same(grad, "lin") ? FeSweepLin : same(grad, "dec") ? FeSweepDec : FeSweepOct;
            int32_t steps = 0;
            if (askInt(job, "numsteps", steps)) out.steps = double(steps);
        } else if (same(grad, "list")) {
            out.type = FeSweepList;
            ParamValue list;
            const bool answered = fte_AskJobParameter(job, "list", &list) == 0 && list.kind == PV_KIND_REALVECTOR;
            // Without an answer of the right kind n is 0, so the loop below never touches
            // `values`.
            const int32_t n = answered && list.realArray ? list.realArray->length : 0;
            const double* values = answered ? SharedArrayRef::realData(list.realArray) : nullptr;
            // The block has room for 64 values: a longer list is cut there.
            out.listCount = std::min<int32_t>(n, 64);
            for (int32_t i = 0; i < out.listCount; ++i) out.list[i] = clampToFloat(values[i]);
        }
        int32_t single = 0;
        if (askInt(job, "single", single)) out.single = single != 0;
    }
    // This comes last because it depends on the steps read above and replaces the type chosen
    // there. A snapshot sweep given as a list also ends up here when steps is still 0.
    if (out.mode == FeSweepSnapshot && out.steps == 0.0) out.type = FeSweepSnapshotOnly;
    return 1;
}

namespace {

// Finds the analysis's job and reads its own sweep into `sweep`.
int readSweptAnalysis(const char* analysisName, FeSweepSettings& sweep, CktCircuit* ckt, JOB*& job) {
    // A failed lookup is passed on unchanged and leaves the sweep alone. On success `job` is
    // handed back so that the caller can ask it for further keywords.
    const int found = fte_FindAnalysisJob(analysisName, ckt, &job);
    if (found != 0) return found;
    fte_ReadSweepSpec(sweep, job);
    return 0;
}

// A node name where "0", ground, is left empty; a missing text too.
void copyReference(char (&to)[64], JOB* job) {
    ParamValue v;
    const char* text = askText(job, "VN", v);
    // Always writes the field, so an old reference is cleared when VN is missing or is exactly
    // "0"; copyAnswered below keeps the old text instead.
    copyName(to, text && std::strcmp(text, "0") != 0 ? text : nullptr);
}

// A text keyword into a name field, only when the job answers it.
void copyAnswered(char (&to)[64], JOB* job, const char* keyword) {
    ParamValue v;
    if (const char* text = askText(job, keyword, v)) copyName(to, text);
}


}  // namespace

int fte_ReadAcSettings(AnalysisSettings& settings, CktCircuit* ckt) {
    JOB* job = nullptr;
    const int found = readSweptAnalysis("AC", settings.acSweep, ckt, job);
    // The job may be asked only when the lookup succeeded; otherwise the pointer can still be
    // null.
    if (found == 0) askReal(job, "F", settings.acSweep.extra);
    return found;
}

int fte_ReadDcSettings(AnalysisSettings& settings, CktCircuit* ckt) {
    JOB* job = nullptr;
    return readSweptAnalysis("DC", settings.dcSweep, ckt, job);
}

int fte_ReadNoiseSettings(AnalysisSettings& settings, CktCircuit* ckt) {
    JOB* job = nullptr;
    const int found = readSweptAnalysis("NOISE", settings.noiseSweep, ckt, job);
    if (found != 0) return found;
    askReal(job, "F", settings.noiseSweep.extra);
    copyAnswered(settings.noiseOutput, job, "V");
    // The reference is rewritten on every successful read, while the output and source names keep
    // their contents when the job does not answer.
    copyReference(settings.noiseReference, job);
    copyAnswered(settings.noiseSource, job, "INSRC");
    return 0;
}

int fte_ReadTfSettings(AnalysisSettings& settings, CktCircuit* ckt) {
    JOB* job = nullptr;
    const int found = readSweptAnalysis("TF", settings.tfSweep, ckt, job);
    if (found != 0) return found;
    askReal(job, "F", settings.tfSweep.extra);
    int32_t imode = 0;
    // Any non-zero IMODE is reduced to 1 before the next line picks its keyword, so 3 asks for "I"
    // and 0 asks for "V". If IMODE is not answered, the mode already in the settings decides.
    if (askInt(job, "IMODE", imode)) settings.tfCurrentMode = imode != 0 ? 1 : 0;
    copyAnswered(settings.tfOutput, job, settings.tfCurrentMode == 1 ? "I" : "V");
    copyReference(settings.tfReference, job);
    copyAnswered(settings.tfSource, job, "INSRC");
    return 0;
}

int fte_ReadSweepSettings(FeSweepSettings& out, CktCircuit* ckt) {
    JOB* job = nullptr;
    return readSweptAnalysis("Sweep", out, ckt, job);
}

int fte_ReadTranSettings(AnalysisSettings& settings, CktCircuit* ckt) {
    JOB* job = nullptr;
    // Transient has no general sweep, so the job is looked up directly and its times are read one
    // by one. Those left unanswered keep the values in `settings`.
    const int found = fte_FindAnalysisJob("TRAN", ckt, &job);
    if (found != 0) return found;
    askReal(job, "tstart", settings.tstart);
    askReal(job, "tstop", settings.tstop);
    askReal(job, "tstep", settings.tstep);
    askReal(job, "tmax", settings.tmax);
    askReal(job, "fast", settings.fast);
    int32_t flag = 0;
    if (askInt(job, "uic", flag)) settings.uic = flag != 0;
    if (askInt(job, "rtnEnabled", flag)) settings.rtnEnabled = flag != 0;
    // Tests the stored setting rather than the answer, so a flag the caller had already set also
    // leads to the rtn keywords being read.
    if (settings.rtnEnabled) {
        settings.rtnGiven = 1;
        askReal(job, "rtnStep", settings.rtnStep);
        askReal(job, "rtnStart", settings.rtnStart);
        askReal(job, "rtnStop", settings.rtnStop);
        askInt(job, "rtnMode", settings.rtnMode);
    }
    int result = 0;
    FeSweepSettings& snap = settings.snapshots;
    // Gives 0 for an unanswered keyword, a wrong kind or a null array. A positive count therefore
    // guarantees that realArray can be read.
    auto vector = [&](const char* keyword, ParamValue& v) -> int32_t {
        if (fte_AskJobParameter(job, keyword, &v) != 0 || v.kind != PV_KIND_REALVECTOR || !v.realArray) return 0;
        return v.realArray->length;
    };
    ParamValue steps, times;
    // "snapstep" takes precedence: when it has any elements, "snapshot" is not even asked for.
    const int32_t stepCount = vector("snapstep", steps);
    if (stepCount > 0) {
        if (stepCount < 3) {
            // A short triple switches snapshots off and returns 2, but the transient settings read
            // above stay filled in.
            result = 2;
            snap.mode = FeSweepNone;
        } else {
            const double* v = SharedArrayRef::realData(steps.realArray);
            // The order is start, stop, steps: {0, 1m, 10} gives start 0, stop 1m and steps 10.
            // Elements after the third are ignored.
            snap.start = v[0];
            snap.stop = v[1];
            snap.steps = v[2];
            snap.type = FeSweepTriple;
            snap.mode = FeSweepSnapshot;
        }
    } else if (const int32_t n = vector("snapshot", times); n > 0) {
        const double* v = SharedArrayRef::realData(times.realArray);
        snap.mode = FeSweepSnapshot;
        snap.type = FeSweepList;
        // The same limit of 64 applies as for a sweep list, so of 100 times the first 64 are kept.
        snap.listCount = std::min<int32_t>(n, 64);
        for (int32_t i = 0; i < snap.listCount; ++i) snap.list[i] = clampToFloat(v[i]);
    } else {
        snap.mode = FeSweepNone;
    }
    // An unanswered "snapmode" keeps the content already set, whereas an unknown word, or an empty
    // one, cancels the snapshots altogether without changing the result code.
    if (snap.mode != FeSweepNone) {
        ParamValue v;
        if (const char* content = askText(job, "snapmode", v)) {
            if (same(content, "dcop"))
                settings.snapshotContent = 0;
            else if (same(content, "savestate"))
                settings.snapshotContent = 1;
            else if (same(content, "all"))
                settings.snapshotContent = 2;
            else
                snap.mode = FeSweepNone;
        }
    }
    return result;
}

int fte_ReadOptionSettings(AnalysisSettings& settings, CktCircuit* ckt) {
    StringList changed;
    ckt_GetChangedOptions(ckt, changed);
    // Replaces all earlier entries with one blank entry for each changed option, so the index k
    // below cannot run past the end.
    settings.options.assign(size_t(changed.count), OptionSetting{});
    size_t k = 0;
    for (const JString& keyword : changed) {
        // k moves on before the lookup can fail. An unknown keyword thus leaves a blank entry in
        // its place, and the later entries stay in step with `changed`.
        OptionSetting& entry = settings.options[k++];
        OptionDef row;
        if (!ckt_FindOptionDef(keyword, row)) continue;
        simdata_SetOptionKeyword(entry, row.keyword);
        ParamValue value;
        ckt_AskOption(ckt, row, value);
        switch (row.kind()) {
        case 4:
        case 132:
            entry.kind = FeOptionReal;
            // The answer's kind may differ from the option's, so an integer answer is widened here
            // and a real one is cut to an integer in case 2.
            entry.value.real = value.kind == PV_KIND_INTEGER ? double(value.scalar.integer) : value.scalar.real;
            break;
        case 1:
            entry.kind = FeOptionFlag;
            entry.value.flag = value.scalar.integer != 0;
            break;
        case 2:
            entry.kind = FeOptionInteger;
            entry.value.integer = value.kind == PV_KIND_REAL ? int32_t(value.scalar.real) : value.scalar.integer;
            break;
        case 32:
            entry.kind = FeOptionText;
            simdata_SetOptionText(entry, value.scalar.text);
            break;
        // The entry keeps its keyword but gets no value; readers must check `kind` before they use
        // `value`.
        default: entry.kind = FeOptionOther; break;
        }
    }
    return 0;
}

// Returns 5, with the outputs unwritten, when there is no circuit, job or named analysis. Past
// that point it returns 0 and writes all three outputs, even if reading the settings fails.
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
        // The settings are read into a local block, so asking for the range does not alter any the
        // caller holds. Unanswered limits come out as a fresh block has them.
        AnalysisSettings scratch;
        const FeSweepSettings* sweep = nullptr;
        if (same(info.name, "DC")) {
            result = fte_ReadDcSettings(scratch, ckt);
            sweep = &scratch.dcSweep;
        } else if (same(info.name, "AC")) {
            result = fte_ReadAcSettings(scratch, ckt);
            sweep = &scratch.acSweep;
        } else {
            result = fte_ReadNoiseSettings(scratch, ckt);
            sweep = &scratch.noiseSweep;
        }
        from = sweep->start;
        to = sweep->stop;
        // Only decade and octave sweeps count as logarithmic: a "dec" sweep from 1 to 1000 reports
        // 1, 1000 and 1, while a list reports 0.
        log = sweep->type == FeSweepDec || sweep->type == FeSweepOct ? 1 : 0;
    }
    // A failed read may have left partial values, so the range is reset to 0, 0 and linear.
    // Analyses with other names report the same from their initial values.
    if (result != 0) from = to = 0.0, log = 0;
    *start = from;
    *stop = to;
    *logarithmic = log;
    return 0;
}
