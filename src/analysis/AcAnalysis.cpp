// The AC analysis: the complex small-signal solution, linearised at the DC
// operating point, at every point of its sweep (normally over frequency).
#include <iterator>

#include "Ckt/CktCircuit.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Accept.h"
#include "analysis/Analyses.h"
#include "analysis/MatrixInterface.h"
#include "analysis/OutputServices.h"
#include "analysis/SweptAnalysis.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Only this id is handled in the set and ask functions below; kAcRunName gets whatever answer the
// shared sweep functions give.
constexpr int32_t kAcFrequency = 27;
constexpr int32_t kAcRunName = 28;

struct ACAN : SWEEPan {
    ACAN() { sweep.kind = SweepFreq; }
    double frequency = 0.0;
};

// The hooks through which the shared sweep runs an AC analysis. The complex solve happens in
// preparePoint; solvePoint, despite its name, only writes the result to the job's output.
class ACSweep : public SweptAnalysis {
public:
    int outputCount(CktCircuit* ckt) override { return ana_EquationOutputCount(ckt); }
    void describeOutputs(CktCircuit* ckt, OutputRecord* records) override { ana_DescribeEquationOutputs(ckt, records); }
    int preparePoint(CktCircuit* ckt) override { return num_AcSolvePoint(ckt); }
    int solvePoint(CktCircuit* ckt, JOB* job, double value, uint8_t) override {
        return ana_WriteComplexSolutionPoint(ckt, value, job->output);
    }
    bool needsOperatingPoint() override { return true; }
    int outputValueType() override { return OutputValueComplex; }
    int outputDomainCode() override { return 1; }
    int outputKindCode() override { return 3; }
    const char* analysisName() override { return "AC"; }
};

// Keeps the sweep object with the circuit, so two circuits running AC do not share its state.
class ACSweepState : public CktLocalData {
public:
    static constexpr const char* kClassName = "ACSweepState";
    static int typeIndex;
    ACSweep analysis;
};
int ACSweepState::typeIndex = CktLocalData::allocateTypeIndex();

const IFparm acParms[] = {ANA_SWEEP_SHARED_ROWS, ana_SweepRow("F", kAcFrequency, 0x3004),
                          ana_SweepRow("runname", kAcRunName, 0x3020)};

}  // namespace

JOB* ana_AcNewJob(CktCircuit*) { return new ACAN; }

// The shared sweep code gets the first try, and only its E_BADPARM lets the AC id be tested; any
// other code, success included, is final.
int ana_AcSetParam(JOB* job, int id, ParamValue* value) {
    const int code = ana_SweepSetParam(job, id, value);
    if (code != E_BADPARM) return code;
    if (id != kAcFrequency) return E_BADPARM;
    static_cast<ACAN*>(job)->frequency = value->scalar.real;
    // omega follows at once when the job has a circuit: 1000 Hz gives about 6283.19 rad/s. Without
    // one, only the job's own value is stored.
    if (job->circuit) job->circuit->omega = value->scalar.real * kTwoPi;
    return 0;
}

// Mirrors ana_AcSetParam. The frequency comes from the job and is not derived from omega, so a
// later change of omega does not show here.
int ana_AcAskParam(JOB* job, int id, ParamValue* value) {
    const int code = ana_SweepAskParam(job, id, value);
    if (code != E_BADPARM) return code;
    if (id != kAcFrequency) return E_BADPARM;
    value->kind = PV_KIND_REAL;
    value->scalar.real = static_cast<ACAN*>(job)->frequency;
    return 0;
}

int ana_AcRun(CktCircuit* ckt, JobRunState* state) {
    return ana_RunSweptAnalysis(ckt, state, ckt_GetLocalData<ACSweepState>(ckt)->analysis);
}

const AnalysisDescriptor ana_AcDescriptor = {
    .name = "AC",
    .description = "AC",
    .numParms = static_cast<int>(std::size(acParms)),
    .parms = acParms,
    .newJob = ana_AcNewJob,
    .deleteJob = ana_DestroyJob,
    .setParm = ana_AcSetParam,
    .askQuest = ana_AcAskParam,
    .run = ana_AcRun,
    .prepare = nullptr,
    .kind = AnalysisKindAc,
};
