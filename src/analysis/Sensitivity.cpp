// The sensitivity job: its output, reference and frequency sweep can be set
// and asked back; the perturbation run itself is not part of this version, so
// a run reports that plainly and fails.
#include <iterator>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Analyses.h"
#include "analysis/Sweep.h"

namespace {

enum SensParamId : int32_t {
    SENS_V = 2,
    SENS_VN = 3,
    SENS_I = 4,
    SENS_START = 6,
    SENS_STOP = 7,
    SENS_NUMSTEPS = 8,
    SENS_DEC = 9,
    SENS_OCT = 10,
    SENS_LIN = 11,
    SENS_DC = 15,
    SENS_POSNAME = 26,
    SENS_NEGNAME = 27,
    SENS_GRAD = 28
};

enum : int32_t { SensDecade = 12, SensOctave = 13, SensLinear = 14, SensDc = 15 };

struct SENS_AN : JOB {
    int isFinalPoint(CktCircuit*) override { return 0; }

    double start = 0.0, stop = 0.0;
    int32_t mode = 0;  // SensDecade ... SensDc, 0 before any is set
    int32_t points = 0;
    CktNode* outputNode = nullptr;
    CktNode* referenceNode = nullptr;
    const char* outputSource = nullptr;  // interned instance name
    bool outputIsVoltage = false;
};

const IFparm sensParms[] = {
    ana_SweepRow("V", SENS_V, 0x2010),
    ana_SweepRow("VN", SENS_VN, 0x2010),
    ana_SweepRow("posname", SENS_POSNAME, 0x1020),
    ana_SweepRow("negname", SENS_NEGNAME, 0x1020),
    ana_SweepRow("I", SENS_I, 0x3040),
    ana_SweepRow("grad", SENS_GRAD, 0x1020),
    ana_SweepRow("start", SENS_START, 0x3004),
    ana_SweepRow("stop", SENS_STOP, 0x3004),
    ana_SweepRow("numsteps", SENS_NUMSTEPS, 0x3002),
    ana_SweepRow("dec", SENS_DEC, 0x2001),
    ana_SweepRow("oct", SENS_OCT, 0x2001),
    ana_SweepRow("lin", SENS_LIN, 0x2001),
    ana_SweepRow("dc", SENS_DC, 0x2001),
};

// Node values are node names; a name the circuit does not hold is not found.
int nodeOf(CktCircuit* ckt, const ParamValue* value, CktNode** node) {
    if (!value->scalar.text) return E_PARMVAL;
    *node = nullptr;
    if (ckt_FindNode(ckt, node, value->scalar.text) != 0 || !*node) return E_NOTFOUND;
    return 0;
}

}  // namespace

JOB* ana_SensNewJob(CktCircuit*) { return new SENS_AN; }

int ana_SensSetParam(JOB* job, int id, ParamValue* value) {
    if (!job || !value) return E_BADPARM;
    SENS_AN* sens = static_cast<SENS_AN*>(job);
    switch (id) {
    case SENS_V: {
        CktNode* node = nullptr;
        if (const int code = nodeOf(job->circuit, value, &node)) return code;
        sens->outputNode = node;
        sens->outputIsVoltage = true;
        sens->referenceNode = nullptr;
        sens->mode = SensDc;
        return 0;
    }
    case SENS_VN: {
        CktNode* node = nullptr;
        if (const int code = nodeOf(job->circuit, value, &node)) return code;
        sens->referenceNode = node;
        return 0;
    }
    case SENS_I:
        if (!value->scalar.text) return E_PARMVAL;
        sens->outputSource = ckt_InternString(job->circuit, value->scalar.text);
        sens->outputIsVoltage = false;
        sens->mode = SensDc;
        return 0;
    case SENS_START:
        sens->start = value->kind == PV_KIND_INTEGER ? value->scalar.integer : value->scalar.real;
        return 0;
    case SENS_STOP: sens->stop = value->kind == PV_KIND_INTEGER ? value->scalar.integer : value->scalar.real; return 0;
    case SENS_NUMSTEPS: sens->points = ckt_ParamValueInt(*value); return 0;
    // The flag keywords select their mode whatever the value.
    case SENS_DEC: sens->mode = SensDecade; return 0;
    case SENS_OCT: sens->mode = SensOctave; return 0;
    case SENS_LIN: sens->mode = SensLinear; return 0;
    case SENS_DC: sens->mode = SensDc; return 0;
    default: return E_BADPARM;
    }
}

int ana_SensAskParam(JOB* job, int id, ParamValue* value) {
    if (!job || !value) return E_BADPARM;
    SENS_AN* sens = static_cast<SENS_AN*>(job);
    switch (id) {
    case SENS_POSNAME: ana_SetTextAnswer(job->circuit, value, sens->outputNode ? sens->outputNode->name : ""); return 0;
    case SENS_NEGNAME:
        ana_SetTextAnswer(job->circuit, value, sens->referenceNode ? sens->referenceNode->name : "");
        return 0;
    case SENS_I: ana_SetTextAnswer(job->circuit, value, sens->outputSource ? sens->outputSource : ""); return 0;
    case SENS_GRAD: {
        const char* text = sens->mode == SensDecade                           ? "DEC"
                           : sens->mode == SensOctave                         ? "OCT"
                           : sens->mode == SensLinear || sens->mode == SensDc ? "LIN"
                                                                              : "Unknown";
        ana_SetTextAnswer(job->circuit, value, text);
        return 0;
    }
    case SENS_START:
    case SENS_STOP:
        value->kind = PV_KIND_REAL;
        value->scalar.real = id == SENS_START ? sens->start : sens->stop;
        return 0;
    case SENS_NUMSTEPS:
        value->kind = PV_KIND_INTEGER;
        value->scalar.real = 0.0;
        value->scalar.integer = sens->points;
        return 0;
    default: return E_BADPARM;
    }
}

int ana_SensRun(CktCircuit* ckt, JobRunState*) {
    ckt_AddError(ckt, "Sensitivity analysis is not available in this version");
    return E_UNSUPPORTED;
}

const AnalysisDescriptor ana_SensDescriptor = {
    .name = "SENS",
    .description = "Sensitivity",
    .numParms = static_cast<int>(std::size(sensParms)),
    .parms = sensParms,
    .newJob = ana_SensNewJob,
    .deleteJob = ana_DestroyJob,
    .setParm = ana_SensSetParam,
    .askQuest = ana_SensAskParam,
    .run = ana_SensRun,
    .prepare = nullptr,
    .kind = AnalysisKindSens,
};
