// The noise analysis: the output noise density of the linearised circuit,
// each device noise source's part of it and, with an input source, the same
// noise referred to the input; one adjoint solve per point serves all devices.
#include <strings.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/OutputServices.h"
#include "analysis/Analyses.h"
#include "analysis/AuxSolve.h"
#include "analysis/MatrixInterface.h"
#include "analysis/NoiseSources.h"
#include "analysis/SmallSignal.h"
#include "analysis/SweptAnalysis.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/os/Exceptions.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Lower bound of the squared gain from input to output, which is an amplitude of 1e-10. It holds
// inverseGainPower to 1e20 at most when the input hardly reaches the output.
constexpr double kGainFloor = 1e-20;
// These ids are looked at only after the shared sweep functions have answered E_BADPARM, so an id
// that they accept as well would never reach the cases in this file.
enum NoiseParamId : int32_t { NS_V = 27, NS_VN = 28, NS_INSRC = 29, NS_PTSPERSUM = 30, NS_F = 31, NS_RUNNAME = 32 };

// The job copies the texts it is given: the caller's buffers need not outlive it.
struct NoiseAn : SWEEPan {
    double frequency = 1000.0;
    JString output, reference, input;
    bool hasV = false, hasVN = false, hasInput = false;
    int32_t pointsPerSummary = 1;
};

// The object sits in the circuit's local data and is used again by later runs, so beginSweep has
// to reset hasInput and names. preparePoint leaves totalOutputNoise and inverseGainPower behind
// and solvePoint only converts and writes them; without a fresh preparePoint it would report the
// noise of the point before.
class NoiseAnalysis : public SweptAnalysis {
public:
    // The block inside values belongs to this object. beginSweep resizes it for the new list of
    // names, and it is released only here.
    ~NoiseAnalysis() override { SharedArrayRef::release(values.values); }
    int beginSweep(CktCircuit* ckt) override;
    int outputCount(CktCircuit*) override { return static_cast<int>(names.size()); }
    // The record kind of inoise depends on the input source: 19 for a current source, 16 for a
    // voltage source. The other outputs take 16.
    void describeOutputs(CktCircuit*, OutputRecord* records) override {
        for (size_t i = 0; i < names.size(); ++i) {
            records[i].name = names[i];
            records[i].kind = inputIsCurrent && strcasecmp(names[i], "inoise") == 0 ? 19 : 16;
        }
    }
    int preparePoint(CktCircuit* ckt) override;
    int solvePoint(CktCircuit* ckt, JOB* job, double value, uint8_t) override {
        // The totals are power densities, while the outputs are their square roots. With
        // totalOutputNoise at 4e-18 and a gain of 10, inverseGainPower is 0.01, so onoise is 2e-9
        // and inoise is 2e-10.
        ana_NoiseSetValue(&values, onoiseIndex, std::sqrt(totalOutputNoise));
        if (hasInput) ana_NoiseSetValue(&values, inoiseIndex, std::sqrt(totalOutputNoise * inverseGainPower));
        ana_WriteOutputPoint(ckt, job->output, value, SharedArrayRef::realData(values.values), nullptr,
                             static_cast<int>(names.size()), 0);
        return 0;
    }
    bool needsOperatingPoint() override { return true; }
    int outputValueType() override { return OutputValueReal; }
    int outputDomainCode() override { return 2; }
    int outputKindCode() override { return 5; }
    const char* analysisName() override { return "NOISE"; }

    int outputPos = -1, outputNeg = -1;
    int onoiseIndex = 0, inoiseIndex = 0;
    bool inputIsCurrent = false;
    bool hasInput = false;
    double inverseGainPower = 1.0;
    double totalOutputNoise = 0.0;
    Ndata values;
    // Position i names element i of values, so both must keep the same length and order.
    std::vector<const char*> names;  // interned, by output index
};

class NoiseAnalysisState : public CktLocalData {
public:
    static constexpr const char* kClassName = "NoiseAnalysisState";
    static int typeIndex;
    NoiseAnalysis analysis;
};
int NoiseAnalysisState::typeIndex = CktLocalData::allocateTypeIndex();

// Resolves the node and source names of the job, sets the AC excitation and lays out the output
// vector. Errors in the names are kept in code rather than returned at once, so the source loop
// below runs on those paths too.
int NoiseAnalysis::beginSweep(CktCircuit* ckt) {
    NoiseAn* job = static_cast<NoiseAn*>(ckt->currentJob);
    int code = 0;
    bool resolved = false;
    hasInput = false;
    if (!job->hasVN) {
        // The default is stored in the job itself, so ana_NoiseAskParam reports "0" for VN after
        // the first run.
        job->reference = "0";
        job->hasVN = true;
    }
    if (!job->hasV) {
        ckt_AddError(ckt, "Output node not specified for NOISE analysis");
        code = ER_GENERAL;
    } else {
        CktNode* pos = nullptr;
        CktNode* neg = nullptr;
        if (ckt_FindNode(ckt, &pos, job->output.c_str()) != 0 || !pos ||
            ckt_FindNode(ckt, &neg, job->reference.c_str()) != 0 || !neg) {
            ckt_AddError(ckt, "Unknown output nodes '%s' and/or '%s' for NOISE analysis", job->output.c_str(),
                         job->reference.c_str());
            code = ER_GENERAL;
        } else {
            outputPos = pos->number;
            outputNeg = neg->number;
            resolved = true;
        }
    }
    GENinstance* source = nullptr;
    if (code == 0 && job->hasInput) {
        int type = -1;
        if (ckt_FindInstance(ckt, &type, &source, job->input.c_str()) != 0 || !source) {
            ckt_AddError(ckt, "Unknown input source '%s' for NOISE analysis", job->input.c_str());
            code = ER_GENERAL;
            source = nullptr;
        } else if (ckt_InstanceType(source) == ana_VsourceType() || ckt_InstanceType(source) == ana_IsourceType()) {
            inputIsCurrent = ckt_InstanceType(source) == ana_IsourceType();
            hasInput = true;
        } else {
            ckt_AddError(ckt, "Input device '%s' for NOISE analysis must be a voltage or current source",
                         job->input.c_str());
            code = ER_GENERAL;
            // Back to null so that the loop below matches no instance and gives every source it
            // visits a zero excitation.
            source = nullptr;
        }
    }
    // Only the input source excites the circuit; with no input, nothing does.
    ana_ForEachIndependentSource(ckt, [&](GENinstance* inst, bool) {
        if (inst == source && resolved)
            ana_SetSourceAc(ckt, inst, 1.0, 0.0);
        else
            ana_SetSourceAc(ckt, inst, 0.0, 0.0);
    });
    if (code) return code;

    names.clear();
    for (int t = 0; t < ckt->deviceTypeCount; ++t) {
        const SPICEdev* dev = dev_GetDevice(t);
        if (!dev->DEVnoise || !ckt->models) continue;
        for (GENmodel* m = ckt->models[t]; m; m = m->next)
            for (GENinstance* inst = m->firstInstance; inst; inst = inst->next) {
                // The instance's sources take consecutive places from here. If R1 has one source
                // and no name table, and M1 then has sources id and rg, the names are R1, M1#id
                // and M1#rg; M1 gets index 1, onoise is 3 and inoise is 4.
                inst->noiseOutputIndex = static_cast<int32_t>(names.size());
                for (int k = 0; k < dev->numNoiseSources; ++k) {
                    const char* src = dev->noiseSourceNames ? dev->noiseSourceNames[k] : "";
                    JString name = inst->name;
                    if (src && *src) name = name + "#" + src;
                    names.push_back(ckt_InternString(ckt, name));
                }
            }
    }
    // The totals come after the device entries, so the number of names so far is the index of
    // onoise.
    onoiseIndex = static_cast<int>(names.size());
    names.push_back("onoise");
    if (hasInput) {
        inoiseIndex = onoiseIndex + 1;
        names.push_back("inoise");
    }
    if (!SharedArrayRef::resizeReal(values.values, static_cast<int32_t>(names.size()))) return E_NOMEM;
    return 0;
}

int NoiseAnalysis::preparePoint(CktCircuit* ckt) {
    int code;
    // The gain needs a forward solve with the input source at 1. It must be read from rhs and irhs
    // before num_UnitExcitationSolve, which uses the same vectors for its own solution. Without an
    // input there is no gain to find, and loading and factoring the matrix is enough.
    if (hasInput) {
        code = num_AcSolvePoint(ckt);
        if (code) return code;
        const double re = static_cast<double>(ckt->rhs[outputPos > 0 ? outputPos : 0]) -
                          (outputNeg > 0 ? static_cast<double>(ckt->rhs[outputNeg]) : 0.0);
        const double im = static_cast<double>(ckt->irhs[outputPos > 0 ? outputPos : 0]) -
                          (outputNeg > 0 ? static_cast<double>(ckt->irhs[outputNeg]) : 0.0);
        double g2 = re * re + im * im;
        // Written as a negated comparison so that a NaN gain also falls back to the floor.
        if (!(g2 > kGainFloor)) g2 = kGainFloor;
        inverseGainPower = 1.0 / g2;
    } else {
        code = num_AcLoadAndFactor(ckt);
        if (code) return code;
    }
    // After this solve the difference between two nodes in rhs and irhs is the transfer from a
    // source across them to the output pair. The noise source functions square it as their gain,
    // so one solve serves all devices.
    num_UnitExcitationSolve(ckt, outputPos, outputNeg);
    // Cleared once per point and not per device type, because the same total is handed to each
    // type in the loop.
    totalOutputNoise = 0.0;
    // Refuses zero, negative and NaN values before any device is evaluated, since power law
    // sources divide by the frequency or raise it to a power.
    if (!(ckt->omega > 0.0)) {
        ckt_AddError(ckt, "Frequency for noise analysis must be greater than zero");
        return ER_GENERAL;
    }
    for (int t = 0; t < ckt->deviceTypeCount; ++t) {
        const SPICEdev* dev = dev_GetDevice(t);
        if (!dev->DEVnoise || !ckt->models || !ckt->models[t]) continue;
        // Cleared per type so that the message below cannot name an instance left over from an
        // earlier type.
        ckt->currentInstanceName = nullptr;
        try {
            code = dev->DEVnoise(1, 2, ckt->models[t], ckt, &values, &totalOutputNoise);
        } catch (const OrvaneException& e) {
            // Only an exception that fails the step becomes an analysis error here; the others
            // travel on to the caller.
            if (!e.failsTheStep()) throw;
            ckt_AddError(ckt,
                         "Fatal error occurred during noise evaluation of device '%s' instance '%s'\n"
                         "This may be due to an invalid model parameter",
                         dev->DEVpublic.description ? dev->DEVpublic.description : "",
                         ckt->currentInstanceName ? ckt->currentInstanceName : "unknown");
            return ER_GENERAL;
        }
        if (code) return code;
    }
    return 0;
}

const IFparm noiseParms[] = {ANA_SWEEP_SHARED_ROWS,
                             ana_SweepRow("V", NS_V, 0x3020),
                             ana_SweepRow("VN", NS_VN, 0x3020),
                             ana_SweepRow("INSRC", NS_INSRC, 0x3020),
                             ana_SweepRow("PTSPERSUM", NS_PTSPERSUM, 0x3002),
                             ana_SweepRow("F", NS_F, 0x3004),
                             ana_SweepRow("runname", NS_RUNNAME, 0x3020)};

// A null text is read as an empty string, so the setters can assign it directly.
const char* textOf(const ParamValue* v) { return v->scalar.text ? v->scalar.text : ""; }

}  // namespace

JOB* ana_NoiseNewJob(CktCircuit* ckt) {
    // Matches the default of 1000 in NoiseAn, so omega is already positive when no F parameter is
    // given.
    if (ckt) ckt->omega = kTwoPi * 1000.0;
    return new NoiseAn;
}

int ana_NoiseSetParam(JOB* job, int id, ParamValue* value) {
    // The shared sweep parameters go first. Any answer but E_BADPARM is final, whether success or
    // error, and only an unknown id goes on to the switch.
    const int code = ana_SweepSetParam(job, id, value);
    if (code != E_BADPARM) return code;
    NoiseAn* n = static_cast<NoiseAn*>(job);
    switch (id) {
    case NS_V:
        n->output = textOf(value);
        n->hasV = true;
        return 0;
    case NS_VN:
        n->reference = textOf(value);
        n->hasVN = true;
        return 0;
    case NS_INSRC:
        n->input = textOf(value);
        n->hasInput = true;
        return 0;
    case NS_PTSPERSUM: n->pointsPerSummary = ckt_ParamValueInt(*value); return 0;
    case NS_F:
        n->frequency = value->scalar.real;
        // The circuit follows the new frequency at once: F = 50 gives an omega of about 314.16.
        if (job->circuit) job->circuit->omega = kTwoPi * n->frequency;
        return 0;
    default: return E_BADPARM;
    }
}

int ana_NoiseAskParam(JOB* job, int id, ParamValue* value) {
    const int code = ana_SweepAskParam(job, id, value);
    if (code != E_BADPARM) return code;
    NoiseAn* n = static_cast<NoiseAn*>(job);
    auto text = [&](bool has, const JString& t) {
        value->kind = PV_KIND_PLAIN;
        // The text is interned in the circuit, so the caller's pointer does not depend on the
        // job's own string, which a later set may replace. A parameter that was not given answers
        // null.
        value->scalar.text = has ? ckt_InternString(job->circuit, t) : nullptr;
        return 0;
    };
    switch (id) {
    case NS_V: return text(n->hasV, n->output);
    case NS_VN: return text(n->hasVN, n->reference);
    case NS_INSRC: return text(n->hasInput, n->input);
    case NS_PTSPERSUM:
        value->kind = PV_KIND_INTEGER;
        value->scalar.real = 0.0;
        value->scalar.integer = n->pointsPerSummary;
        return 0;
    case NS_F:
        value->kind = PV_KIND_REAL;
        value->scalar.real = n->frequency;
        return 0;
    default: return E_BADPARM;
    }
}

int ana_NoiseRun(CktCircuit* ckt, JobRunState* state) {
    NoiseAnalysisState* st = ckt_GetLocalData<NoiseAnalysisState>(ckt);
    NoiseAn* job = static_cast<NoiseAn*>(ckt->currentJob);
    if (ckt->omega == 0.0) ckt_AddError(ckt, "Frequency for noise analysis must be greater than zero");
    // Tested ahead of the sweep, so a job without an output node ends before beginSweep touches
    // the sources.
    if (!job->hasV) {
        ckt_AddError(ckt, "Output node not specified for NOISE analysis");
        return ER_GENERAL;
    }
    return ana_RunSweptAnalysis(ckt, state, st->analysis);
}

const AnalysisDescriptor ana_NoiseDescriptor = {
    .name = "NOISE",
    .description = "Noise",
    .numParms = static_cast<int>(std::size(noiseParms)),
    .parms = noiseParms,
    .newJob = ana_NoiseNewJob,
    .deleteJob = ana_DestroyJob,
    .setParm = ana_NoiseSetParam,
    .askQuest = ana_NoiseAskParam,
    .run = ana_NoiseRun,
    .prepare = nullptr,
    .kind = AnalysisKindNoise,
};
