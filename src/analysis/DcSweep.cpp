// The DC sweep: the DC solution at every point of a sweep of a parameter, a
// device value, a model parameter or the temperature.
#include <iterator>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Accept.h"
#include "analysis/Analyses.h"
#include "analysis/OutputServices.h"
#include "analysis/SweptAnalysis.h"

namespace {

// Adds nothing to SWEEPan, so the shared sweep setter and getter can work on it directly.
struct TRCV : SWEEPan {};

// Supplies what the shared sweep driver asks of a DC sweep; the loop over the points is not here.
class DCSweep : public SweptAnalysis {
public:
    int outputCount(CktCircuit* ckt) override { return ana_EquationOutputCount(ckt); }
    void describeOutputs(CktCircuit* ckt, OutputRecord* records) override { ana_DescribeEquationOutputs(ckt, records); }
    // Hands the present solution to the output with the swept value as its abscissa, and returns
    // the store's code to the driver.
    int solvePoint(CktCircuit* ckt, JOB* job, double value, uint8_t last) override {
        return ana_WriteSolutionPoint(ckt, value, job->output, last);
    }
    bool needsOperatingPoint() override { return false; }
    int outputValueType() override { return OutputValueReal; }
    int outputDomainCode() override { return 0; }
    int outputKindCode() override { return 2; }
    const char* analysisName() override { return "DC"; }
};

// Keeps the sweep object in the circuit's local data, so that it outlives one call of ana_DcRun
// and each circuit has its own.
class DCTrCurveState : public CktLocalData {
public:
    static constexpr const char* kClassName = "DCTrCurveState";
    static int typeIndex;
    DCSweep analysis;
};
int DCTrCurveState::typeIndex = CktLocalData::allocateTypeIndex();

// Must differ from the ids of the shared rows: ana_DcSetParam offers each id to the shared setter
// first, which would take a clashing one.
constexpr int32_t kDcRunName = 27;
const IFparm dcParms[] = {ANA_SWEEP_SHARED_ROWS, ana_SweepRow("runname", kDcRunName, 0x3020)};

}  // namespace

JOB* ana_DcNewJob(CktCircuit*) { return new TRCV; }

int ana_DcSetParam(JOB* job, int id, ParamValue* value) {
    const int code = ana_SweepSetParam(job, id, value);
    // E_BADPARM means the shared setter does not know the id; success or another error is final.
    if (code != E_BADPARM) return code;
    if (id != kDcRunName) return E_BADPARM;
    // A null text is stored as an empty name.
    job->runName = ckt_InternString(job->circuit, value->scalar.text ? value->scalar.text : "");
    return 0;
}

int ana_DcAskParam(JOB* job, int id, ParamValue* value) { return ana_SweepAskParam(job, id, value); }

int ana_DcRun(CktCircuit* ckt, JobRunState* state) {
    return ana_RunSweptAnalysis(ckt, state, ckt_GetLocalData<DCTrCurveState>(ckt)->analysis);
}

// The count follows dcParms, so a new row needs only its handling in ana_DcSetParam.
const AnalysisDescriptor ana_DcDescriptor = {
    .name = "DC",
    .description = "DC Sweep",
    .numParms = static_cast<int>(std::size(dcParms)),
    .parms = dcParms,
    .newJob = ana_DcNewJob,
    .deleteJob = ana_DestroyJob,
    .setParm = ana_DcSetParam,
    .askQuest = ana_DcAskParam,
    .run = ana_DcRun,
    .prepare = nullptr,
    .kind = AnalysisKindDcSweep,
};
