// The transfer function analysis: the small-signal transfer from every
// independent source to one output, the output impedance or admittance and
// the input impedance of a named source, all from one adjoint solve per point.
#include <strings.h>

#include <complex>
#include <iterator>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/OutputServices.h"
#include "analysis/Analyses.h"
#include "analysis/AuxSolve.h"
#include "analysis/MatrixInterface.h"
#include "analysis/SmallSignal.h"
#include "analysis/SweptAnalysis.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"

namespace {

// Works out small-signal transfer figures at each point of a sweep. The parameters gather in a
// TFan job; beginSweep turns its names into equation numbers and lists the independent sources,
// one result slot each. preparePoint then factors the AC system, excites the output once and reads
// each source's figure from that one solution, with a second solve only for the input impedance.
// solvePoint merely writes the stored results, so it depends on preparePoint having run, and both
// depend on the arrays sized by beginSweep.
constexpr double kTwoPi = 6.283185307179586;
enum TfParamId : int32_t { TF_V = 27, TF_VN = 28, TF_I = 29, TF_INSRC = 30, TF_F = 31, TF_IMODE = 32, TF_RUNNAME = 33 };

// The job copies the texts it is given: the caller's buffers need not outlive it.
struct TFan : SWEEPan {
    double frequency = 0.0;
    JString outputNode, referenceNode, outputSource, inputSource;
    bool hasV = false, hasVN = false, hasI = false, hasInput = false;
    bool outputIsVoltage = true;
};

// One result slot and where to read it. A current source uses both its node equations, a voltage
// source only its branch equation in eq1. Equation numbers of 0 or below read as zero.
struct TfSource {
    int eq1 = 0;
    int eq2 = -1;
    int index = 0;
    JString name;
    bool isVoltageSource = false;
    int kind = 0;  // 0 current-source input, 1 voltage-source input, 2 the source whose current is the output
};

class TransferFunction : public SweptAnalysis {
public:
    int beginSweep(CktCircuit* ckt) override;
    // The input impedance, when present, takes the last slot, after those of the sources.
    int outputCount(CktCircuit*) override { return static_cast<int>(sources.size()) + (hasInput ? 1 : 0); }
    void describeOutputs(CktCircuit* ckt, OutputRecord* records) override;
    int preparePoint(CktCircuit* ckt) override;
    int solvePoint(CktCircuit* ckt, JOB* job, double value, uint8_t) override {
        const int n = static_cast<int>(re.size());
        return ana_WriteOutputPoint(ckt, job->output, value, re.data(), im.data(), n, 0);
    }
    bool needsOperatingPoint() override { return true; }
    int outputValueType() override { return OutputValueComplex; }
    int outputDomainCode() override { return 2; }
    int outputKindCode() override { return 8; }
    const char* analysisName() override { return "TF"; }

    std::vector<double> re, im;
    std::vector<TfSource> sources;
    int outputPos = 0, outputNeg = -1, outputIndex = -1;
    JString outputName;
    bool outputIsCurrent = true;
    // Means that the named source was found in the circuit; the job's flag of the same name means
    // only that one was asked for.
    bool hasInput = false;
    TfSource input;

private:
    void buildSources(CktCircuit* ckt, TFan* job);
};

class TransferFunctionState : public CktLocalData {
public:
    static constexpr const char* kClassName = "TransferFunctionState";
    static int typeIndex;
    TransferFunction analysis;
};
int TransferFunctionState::typeIndex = CktLocalData::allocateTypeIndex();

// An integer instance parameter asked by keyword (equation numbers of the sources).
int askInteger(CktCircuit* ckt, GENinstance* inst, const char* keyword) {
    IFparm* p = nullptr;
    if (!dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p) || !p) return 0;
    ParamValue v;
    if (ckt_AskInstanceParam(ckt, inst, p->paramId, &v, -1) != 0) return 0;
    return ckt_ParamValueInt(v);
}

int TransferFunction::beginSweep(CktCircuit* ckt) {
    TFan* job = static_cast<TFan*>(ckt->currentJob);
    if (job->outputIsVoltage) {
        // Without a reference node the output is taken against node 0. The choice is stored in the
        // job, so a later query of VN returns it.
        if (!job->hasVN) {
            job->referenceNode = "0";
            job->hasVN = true;
        }
        if (!job->hasV) {
            ckt_AddError(ckt, "Output nodes not specified for transfer function");
            return ER_GENERAL;
        }
        CktNode* pos = nullptr;
        CktNode* neg = nullptr;
        if (ckt_FindNode(ckt, &pos, job->outputNode.c_str()) != 0 || !pos ||
            ckt_FindNode(ckt, &neg, job->referenceNode.c_str()) != 0 || !neg) {
            ckt_AddError(ckt, "Unknown output nodes '%s' and/or '%s' for transfer function", job->outputNode.c_str(),
                         job->referenceNode.c_str());
            return ER_GENERAL;
        }
        outputPos = pos->number;
        outputNeg = neg->number;
        outputIsCurrent = false;
    } else {
        const int branch = ckt_FindBranch(ckt, job->outputSource.c_str());
        if (branch <= 0) {
            ckt_AddError(ckt, "Unknown source '%s' for transfer function analysis", job->outputSource.c_str());
            return ER_GENERAL;
        }
        outputPos = branch;
        outputNeg = 0;
        outputName = job->outputSource;
        outputIsCurrent = true;
    }
    buildSources(ckt, job);
    // Sized only after buildSources, because the count depends on the sources found and on whether
    // the input was among them.
    const size_t n = static_cast<size_t>(outputCount(ckt));
    re.assign(n, 0.0);
    im.assign(n, 0.0);
    // Can be tested only now, as the input's name is looked up during the walk over the sources.
    if (job->hasInput && !hasInput) {
        ckt_AddError(ckt, "Unknown input source '%s' for transfer function analysis", job->inputSource.c_str());
        return ER_GENERAL;
    }
    return 0;
}

// Lists the sources in the order of the walk, so that an entry's index is also its place in the
// results. With V1, I1 and neither of them at the output, they take slots 0 and 1, the appended
// output entry slot 2, and Zin, if asked for, slot 3.
void TransferFunction::buildSources(CktCircuit* ckt, TFan* job) {
    sources.clear();
    outputIndex = -1;
    hasInput = false;
    int running = 0;
    ana_ForEachIndependentSource(ckt, [&](GENinstance* inst, bool isCurrent) {
        TfSource s;
        s.index = running;
        s.name = inst->name;
        if (!isCurrent) {
            s.eq1 = askInteger(ckt, inst, "branch");
            s.eq2 = -1;
            s.isVoltageSource = true;
            // The voltage source whose current is the output stands for the output itself, so its
            // slot will hold the output admittance. The first match wins.
            if (outputIndex == -1 && outputIsCurrent && s.eq1 == outputPos) outputIndex = running;
        } else {
            s.eq1 = askInteger(ckt, inst, "pos_node");
            s.eq2 = askInteger(ckt, inst, "neg_node");
            // A current source counts as the output's own only with its negative node on the
            // output and its positive node on the reference; one connected the other way round
            // stays an ordinary source.
            if (outputIndex == -1 && !outputIsCurrent && s.eq2 == outputPos && s.eq1 == outputNeg)
                outputIndex = running;
        }
        if (job->hasInput && strcasecmp(job->inputSource.c_str(), s.name.c_str()) == 0) {
            input = s;
            hasInput = true;
        }
        sources.push_back(s);
        ++running;
    });
    // No source sits at the output, so an entry with the output's own equations is added. The
    // common readout in preparePoint then gives the output impedance or admittance without a
    // special case.
    if (outputIndex == -1) {
        outputIndex = running;
        TfSource s;
        s.eq1 = outputPos;
        s.eq2 = outputNeg;
        s.index = outputIndex;
        s.name = outputName;
        s.isVoltageSource = outputIsCurrent;
        sources.push_back(s);
    }
    // Needs the final outputIndex and so comes after the walk. Current sources keep kind 0, even
    // the one at the output.
    for (TfSource& s : sources)
        if (s.isVoltageSource) s.kind = s.index == outputIndex ? 2 : 1;
}

void TransferFunction::describeOutputs(CktCircuit* ckt, OutputRecord* records) {
    for (const TfSource& s : sources) {
        OutputRecord& r = records[s.index];
        if (s.index == outputIndex) {
            // A voltage source at the output (or the pseudo-source of a
            // current output) shows an admittance, anything else an impedance.
            const bool admittance = s.isVoltageSource;
            r.name = admittance ? "Yout" : "Zout";
            r.kind = admittance ? 7 : 6;
        } else if (s.isVoltageSource) {
            // The joined name is a temporary string, so the record takes an interned copy; the
            // fixed names need none.
            r.name = ckt_InternString(ckt, s.name + (outputIsCurrent ? "#Transconductance" : "#Vgain"));
            r.kind = outputIsCurrent ? 7 : 1;
        } else {
            r.name = ckt_InternString(ckt, s.name + (outputIsCurrent ? "#Igain" : "#Transresistance"));
            r.kind = outputIsCurrent ? 1 : 6;
        }
    }
    if (hasInput) {
        records[outputCount(ckt) - 1].name = "Zin";
        records[outputCount(ckt) - 1].kind = 6;
    }
}

int TransferFunction::preparePoint(CktCircuit* ckt) {
    // Both solves below use the factors made here, so a failure ends the point before anything is
    // read.
    int code = num_AcLoadAndFactor(ckt);
    if (code) return code;
    num_UnitExcitationSolve(ckt, outputPos, outputIsCurrent ? 0 : outputNeg);
    // Reads whatever solution currently stands in the circuit's right-hand sides. Equations of 0
    // or below give zero, which covers ground and the unused eq2 of -1.
    auto x = [ckt](int eq) {
        return eq > 0 ? std::complex<double>(static_cast<double>(ckt->rhs[eq]), static_cast<double>(ckt->irhs[eq]))
                      : std::complex<double>();
    };
    for (const TfSource& s : sources) {
        // Current sources take the difference across their nodes and voltage sources the value of
        // their branch equation, negated for the source at the output. With x(3) = 2 and eq2 at
        // ground, a current source from node 3 gives 2 - 0 = 2.
        std::complex<double> v = s.kind == 0 ? x(s.eq1) - x(s.eq2) : s.kind == 1 ? x(s.eq1) : -x(s.eq1);
        re[static_cast<size_t>(s.index)] = v.real();
        im[static_cast<size_t>(s.index)] = v.imag();
    }
    if (hasInput) {
        const int n = ckt_GetEquationCount(ckt);
        // Wipes the first solution, so the source figures must have been stored by now. Entry 0 is
        // cleared along with the n equations.
        for (int i = 0; i <= n; ++i) ckt->rhs[i] = ckt->irhs[i] = 0.0L;
        // A unit drive through the input source: 1 in the branch equation of a voltage source, or
        // 1 and -1 at the two nodes of a current source. Ground gets no entry.
        if (input.eq1 > 0) ckt->rhs[input.eq1] = 1.0L;
        if (!input.isVoltageSource && input.eq2 > 0) ckt->rhs[input.eq2] = -1.0L;
        code = num_AcSolve(ckt);
        if (code) return code;
        std::complex<double> zin;
        // With 1 V applied, the impedance is the reciprocal of the current drawn: a branch value
        // of -0.001 gives a = 0.001 and 1000 ohms. No current at all gives 1e30 rather than a
        // division by zero. For a current source the drive is 1 A, so the voltage difference is
        // already the impedance.
        if (input.isVoltageSource) {
            const std::complex<double> a = -x(input.eq1);
            zin = a == std::complex<double>() ? std::complex<double>(1e30, 0.0) : 1.0 / a;
        } else {
            zin = x(input.eq1) - x(input.eq2);
        }
        re.back() = zin.real();
        im.back() = zin.imag();
    }
    return 0;
}

const IFparm tfParms[] = {ANA_SWEEP_SHARED_ROWS,
                          ana_SweepRow("V", TF_V, 0x3020),
                          ana_SweepRow("VN", TF_VN, 0x3020),
                          ana_SweepRow("I", TF_I, 0x3020),
                          ana_SweepRow("INSRC", TF_INSRC, 0x3020),
                          ana_SweepRow("F", TF_F, 0x3004),
                          ana_SweepRow("IMODE", TF_IMODE, 0x1001),
                          ana_SweepRow("runname", TF_RUNNAME, 0x3020)};

// A null text is taken as an empty name; the caller still marks the parameter as given.
const char* textOf(const ParamValue* v) { return v->scalar.text ? v->scalar.text : ""; }

}  // namespace

JOB* ana_TfNewJob(CktCircuit*) { return new TFan; }

int ana_TfSetParam(JOB* job, int id, ParamValue* value) {
    // The shared sweep parameters are tried first. Only E_BADPARM means that the id is not one of
    // theirs; any other answer, errors included, is final.
    const int code = ana_SweepSetParam(job, id, value);
    if (code != E_BADPARM) return code;
    TFan* tf = static_cast<TFan*>(job);
    switch (id) {
    case TF_V:
        tf->outputNode = textOf(value);
        tf->hasV = true;
        tf->outputIsVoltage = true;
        return 0;
    case TF_VN:
        tf->referenceNode = textOf(value);
        tf->hasVN = true;
        tf->outputIsVoltage = true;
        return 0;
    case TF_I:
        tf->outputSource = textOf(value);
        tf->hasI = true;
        tf->outputIsVoltage = false;
        return 0;
    case TF_INSRC:
        tf->inputSource = textOf(value);
        tf->hasInput = true;
        return 0;
    case TF_F:
        tf->frequency = value->scalar.real;
        // The circuit works with angular frequency: 1000 Hz becomes about 6283.19. A job not
        // attached to a circuit only remembers the value.
        if (job->circuit) job->circuit->omega = kTwoPi * tf->frequency;
        return 0;
    default: return E_BADPARM;
    }
}

int ana_TfAskParam(JOB* job, int id, ParamValue* value) {
    const int code = ana_SweepAskParam(job, id, value);
    if (code != E_BADPARM) return code;
    TFan* tf = static_cast<TFan*>(job);
    switch (id) {
    case TF_V: ana_SetTextAnswer(job->circuit, value, tf->outputNode.c_str()); return 0;
    case TF_VN: ana_SetTextAnswer(job->circuit, value, tf->referenceNode.c_str()); return 0;
    case TF_I: ana_SetTextAnswer(job->circuit, value, tf->outputSource.c_str()); return 0;
    case TF_INSRC: ana_SetTextAnswer(job->circuit, value, tf->inputSource.c_str()); return 0;
    case TF_F:
        value->kind = PV_KIND_REAL;
        value->scalar.real = tf->frequency;
        return 0;
    // Not stored as such but derived from the kind of output: 0 for a voltage, 1 for a current.
    case TF_IMODE:
        value->kind = PV_KIND_INTEGER;
        value->scalar.real = 0.0;
        value->scalar.integer = tf->outputIsVoltage ? 0 : 1;
        return 0;
    default: return E_BADPARM;
    }
}

int ana_TfRun(CktCircuit* ckt, JobRunState* state) {
    // The analysis object lives in the circuit's local data, so the lists made by beginSweep are
    // still there at each later point of the sweep.
    return ana_RunSweptAnalysis(ckt, state, ckt_GetLocalData<TransferFunctionState>(ckt)->analysis);
}

const AnalysisDescriptor ana_TfDescriptor = {
    .name = "TF",
    .description = "Transfer Function",
    .numParms = static_cast<int>(std::size(tfParms)),
    .parms = tfParms,
    .newJob = ana_TfNewJob,
    .deleteJob = ana_DestroyJob,
    .setParm = ana_TfSetParam,
    .askQuest = ana_TfAskParam,
    .run = ana_TfRun,
    .prepare = nullptr,
    .kind = AnalysisKindTf,
};
