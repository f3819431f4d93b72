// The pole-zero analysis: the poles and zeros of the transfer function
// between an input and an output port of the circuit linearised at its DC
// operating point, found as the roots of the determinant of a modified
// complex admittance matrix (the search is in PoleZeroRoots.cpp).
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Analyses.h"
#include "analysis/AuxSolve.h"
#include "analysis/CktLoad.h"
#include "analysis/CktSetup.h"
#include "analysis/DcOp.h"
#include "analysis/JobRunState.h"
#include "analysis/MatrixInterface.h"
#include "analysis/OpSolver.h"
#include "analysis/OutputServices.h"
#include "analysis/PoleZeroRoots.h"
#include "analysis/Sweep.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/os/Exceptions.h"
#include "status/Status.h"

namespace {

// The ids link the rows of pzParms to the switches of ana_PzSetParam and ana_PzAskParam. Ids 10 to
// 15 can only be asked: setting one ends in E_BADPARM.
enum PzParamId : int32_t {
    PZ_NODEI = 1,
    PZ_NODEG = 2,
    PZ_NODEJ = 3,
    PZ_NODEK = 4,
    PZ_VOL = 5,
    PZ_CUR = 6,
    PZ_POL = 7,
    PZ_ZER = 8,
    PZ_PZ = 9,
    PZ_NODEINAME = 10,
    PZ_NODEGNAME = 11,
    PZ_NODEJNAME = 12,
    PZ_NODEKNAME = 13,
    PZ_VOLCUR = 14,
    PZ_POLZER = 15
};

enum : int32_t { PzInputVoltage = 1, PzInputCurrent = 2 };
// The values work as bits: PzBoth is 1 + 2, so testing `which & PzPoles` and `which & PzZeros`
// selects both passes for it.
enum : int32_t { PzPoles = 1, PzZeros = 2, PzBoth = 3 };

struct PZAN : JOB {
    int isFinalPoint(CktCircuit*) override { return 0; }

    // Equation numbers of the ports, 0 (ground) until set.
    int32_t inputPos = 0, inputNeg = 0, outputPos = 0, outputNeg = 0;
    int32_t inputType = 0;  // PzInputVoltage, PzInputCurrent, 0 unset
    int32_t which = 0;      // PzPoles, PzZeros, PzBoth, 0 unset

    // The matrix of the pass in progress: the drive replaces the solution
    // column, which is first added into the balance column.
    int32_t numSwaps = 0;
    int32_t balanceColumn = 0;
    int32_t solutionColumn = 0;
    // The drive pointers refer to elements of the matrix made by ana_PzSetup and are valid only
    // while that matrix exists; ana_PzRun clears them before the matrix is replaced.
    SpElement* positiveDrive = nullptr;
    SpElement* negativeDrive = nullptr;
    // The job owns both root lists. They are filled by the search and live until freeRoots.
    PzTrial* poles = nullptr;
    PzTrial* zeros = nullptr;
    int32_t poleCount = 0;
    int32_t zeroCount = 0;

    // Resetting the pointers and counts lets this run repeatedly without a double delete: before a
    // run, after it and from the destructor.
    void freeRoots() {
        ana_PzFreeTrials(poles);
        ana_PzFreeTrials(zeros);
        poles = zeros = nullptr;
        poleCount = zeroCount = 0;
    }
    ~PZAN() override { freeRoots(); }
};

const IFparm pzParms[] = {
    ana_SweepRow("nodei", PZ_NODEI, 0x2010),
    ana_SweepRow("nodeg", PZ_NODEG, 0x2010),
    ana_SweepRow("nodej", PZ_NODEJ, 0x2010),
    ana_SweepRow("nodek", PZ_NODEK, 0x2010),
    ana_SweepRow("vol", PZ_VOL, 0x2001),
    ana_SweepRow("cur", PZ_CUR, 0x2001),
    ana_SweepRow("pol", PZ_POL, 0x2001),
    ana_SweepRow("zer", PZ_ZER, 0x2001),
    ana_SweepRow("pz", PZ_PZ, 0x2001),
    ana_SweepRow("nodeiname", PZ_NODEINAME, 0x1020),
    ana_SweepRow("nodegname", PZ_NODEGNAME, 0x1020),
    ana_SweepRow("nodejname", PZ_NODEJNAME, 0x1020),
    ana_SweepRow("nodekname", PZ_NODEKNAME, 0x1020),
    ana_SweepRow("volcur", PZ_VOLCUR, 0x1020),
    ana_SweepRow("polzer", PZ_POLZER, 0x1020),
};

// The kind decides which member of the value is read, so a flag may arrive as a real or an
// integer.
bool flagOf(const ParamValue* v) { return v->kind == PV_KIND_REAL ? v->scalar.real != 0.0 : v->scalar.integer != 0; }

void setInteger(ParamValue* v, int32_t x) {
    v->kind = PV_KIND_INTEGER;
    v->scalar.real = 0.0;
    v->scalar.integer = x;
}

// Every id not listed falls to the negative output node, so callers must pass node ids only; both
// do so from within their node cases.
int32_t* portOf(PZAN* pz, int id) {
    switch (id) {
    case PZ_NODEI:
    case PZ_NODEINAME: return &pz->inputPos;
    case PZ_NODEG:
    case PZ_NODEGNAME: return &pz->inputNeg;
    case PZ_NODEJ:
    case PZ_NODEJNAME: return &pz->outputPos;
    default: return &pz->outputNeg;
    }
}

}  // namespace

JOB* ana_PzNewJob(CktCircuit*) { return new PZAN; }

// Node values are node names; a name the circuit does not hold leaves the job unchanged.
int ana_PzSetParam(JOB* job, int id, ParamValue* value) {
    if (!job || !value) return E_BADPARM;
    PZAN* pz = static_cast<PZAN*>(job);
    switch (id) {
    case PZ_NODEI:
    case PZ_NODEG:
    case PZ_NODEJ:
    case PZ_NODEK: {
        if (!value->scalar.text) return E_PARMVAL;
        CktNode* node = nullptr;
        if (ckt_FindNode(job->circuit, &node, value->scalar.text) != 0 || !node) return E_NOTFOUND;
        *portOf(pz, id) = node->number;
        return 0;
    }
    case PZ_VOL:
        // A zero flag is accepted but changes nothing, so a choice is replaced only by a later
        // non-zero flag: vol=1 followed by cur=1 leaves a current input, while vol=1 followed by
        // vol=0 stays a voltage input. The pol, zer and pz flags act on `which` in the same way.
        if (flagOf(value)) pz->inputType = PzInputVoltage;
        return 0;
    case PZ_CUR:
        if (flagOf(value)) pz->inputType = PzInputCurrent;
        return 0;
    case PZ_POL:
        if (flagOf(value)) pz->which = PzPoles;
        return 0;
    case PZ_ZER:
        if (flagOf(value)) pz->which = PzZeros;
        return 0;
    case PZ_PZ:
        if (flagOf(value)) pz->which = PzBoth;
        return 0;
    default: return E_BADPARM;
    }
}

int ana_PzAskParam(JOB* job, int id, ParamValue* value) {
    if (!job || !value) return E_BADPARM;
    PZAN* pz = static_cast<PZAN*>(job);
    switch (id) {
    case PZ_NODEI:
    case PZ_NODEG:
    case PZ_NODEJ:
    case PZ_NODEK:
    case PZ_NODEINAME:
    case PZ_NODEGNAME:
    case PZ_NODEJNAME:
    case PZ_NODEKNAME: {
        // The job keeps only the equation number, so the name is looked up again here; a number
        // without a named node answers an empty text.
        const CktNode* node = ckt_FindNodeRecord(job->circuit, *portOf(pz, id));
        ana_SetTextAnswer(job->circuit, value, node && node->name ? node->name : "");
        return 0;
    }
    case PZ_VOL: setInteger(value, pz->inputType == PzInputVoltage); return 0;
    case PZ_CUR: setInteger(value, pz->inputType == PzInputCurrent); return 0;
    case PZ_POL: setInteger(value, pz->which == PzPoles); return 0;
    case PZ_ZER: setInteger(value, pz->which == PzZeros); return 0;
    case PZ_PZ: setInteger(value, pz->which == PzBoth); return 0;
    case PZ_VOLCUR: ana_SetTextAnswer(job->circuit, value, pz->inputType == PzInputVoltage ? "vol" : "cur"); return 0;
    case PZ_POLZER: {
        const char* text = pz->which == PzPoles   ? "pol"
                           : pz->which == PzZeros ? "zer"
                           : pz->which == PzBoth  ? "pz"
                                                  : "Unknown";
        ana_SetTextAnswer(job->circuit, value, text);
        return 0;
    }
    default: return E_BADPARM;
    }
}

namespace {

PZAN* pzJob(CktCircuit* ckt) { return static_cast<PZAN*>(ckt->currentJob); }

// The smaller of the two counts keeps an index valid both for the circuit's model table and for
// the device registry.
int deviceTypeLimit(CktCircuit* ckt) { return std::min(ckt->deviceTypeCount, dev_GetDeviceCount()); }

// Transmission lines have no pole-zero load: their delay is no rational
// function of s. Every line type counts, not only the first one registered:
// a lossy line passed over would leave its nodes out of the matrix.
bool hasTransmissionLines(CktCircuit* ckt) {
    for (const char* name : {"transmission line", "Tranline", "LTRA"}) {
        const int type = dev_FindDeviceType(name);
        if (type >= 0 && type < ckt->deviceTypeCount && ckt->models && ckt->models[type]) return true;
    }
    return false;
}

}  // namespace

// Runs before any matrix work, so a refused circuit keeps its own matrix. Roots of an earlier run
// are dropped here first, as the job object can be run again for the next step.
int ana_PzCheckCircuit(CktCircuit* ckt, PZAN* job) {
    job->freeRoots();
    if (hasTransmissionLines(ckt)) return E_XMISSIONLINE;
    // Ports left unset have both nodes at 0 and are refused here as shorted too.
    if (job->inputPos == job->inputNeg || job->outputPos == job->outputNeg) return E_SHORT;
    // With a voltage input across the same two nodes as the output, in either polarity, the
    // transfer function is the constant 1 or -1 and has no roots to find.
    if (job->inputType == PzInputVoltage && ((job->inputPos == job->outputPos && job->inputNeg == job->outputNeg) ||
                                             (job->inputPos == job->outputNeg && job->inputNeg == job->outputPos)))
        return E_INISOUT;
    return 0;
}

// A fresh matrix made by the devices' pole-zero set-up, with the drive of
// the pass (kind 1 poles, 2 zeros) in place of the port's column.
int ana_PzSetup(CktCircuit* ckt, PZAN* job, int kind) {
    num_FreeSolutionVectors(ckt);
    int code = num_CreateMatrix(ckt);
    if (code) return code;
    // Each device set-up receives the address of this counter, so it restarts at zero for the new
    // matrix.
    ckt->stateCount = 0;
    const int types = deviceTypeLimit(ckt);
    for (int t = 0; t < types && code == 0; ++t) {
        SPICEdev* dev = dev_GetDevice(t);
        if (dev->DEVpzSetup && ckt->models[t])
            code = dev->DEVpzSetup(ckt->matrix, ckt->models[t], ckt, &ckt->stateCount);
    }
    if (code) return code;
    int32_t pos = 0, neg = 0;
    // The pass picks the port whose voltage column gives way to the drive: the output port for
    // zeros, the input port for poles with a voltage input. For poles with a current input both
    // nodes stay 0, so solutionColumn is 0 and ana_PzLoad neither adds nor clears a column.
    if (kind == PzZeros) {
        pos = job->outputPos;
        neg = job->outputNeg;
    } else if (job->inputType == PzInputVoltage) {
        pos = job->inputPos;
        neg = job->inputNeg;
    }
    int32_t drivePos = job->inputPos, driveNeg = job->inputNeg;
    // For a port between nodes 3 and 5, solutionColumn is 3 and balanceColumn is 5. Writing v3 = u
    // + v5 makes the port voltage u the unknown of column 3, and column 5 then needs the sum of
    // both columns. With node 5 grounded the balance column is 0 and no sum is needed. If instead
    // the positive node is ground, column 5 stands for -u, so the two drive rows are exchanged to
    // keep the sign.
    if (pos != 0) {
        job->solutionColumn = pos;
        job->balanceColumn = neg;
    } else {
        job->solutionColumn = neg;
        job->balanceColumn = 0;
        std::swap(drivePos, driveNeg);
    }
    job->positiveDrive = drivePos ? num_GetMatrixElement(ckt, drivePos, job->solutionColumn) : nullptr;
    job->negativeDrive = driveNeg ? num_GetMatrixElement(ckt, driveNeg, job->solutionColumn) : nullptr;
    // A null element is an error only for a row that is not ground, since ground rows were never
    // asked for.
    if ((drivePos && !job->positiveDrive) || (driveNeg && !job->negativeDrive)) return E_NOMEM;
    // This is a sign factor rather than a count: it starts at 1, the reordering receives its
    // address, and findRoots multiplies the determinant by it.
    job->numSwaps = 1;
    return num_AllocSolutionVectors(ckt);
}

// Builds the matrix for one value of s. It has to follow ana_PzSetup, which chose the columns and
// fetched the drive elements used at the end.
int ana_PzLoad(CktCircuit* ckt, PZAN* job, SPcomplex* s) {
    const int n = mat_GetSize(ckt->matrix);
    // The loop includes index n because equations count from 1, with 0 for ground.
    for (int i = 0; i <= n; ++i) ckt->rhs[i] = ckt->irhs[i] = 0.0L;
    mat_ClearComplex(ckt->matrix);
    const int types = deviceTypeLimit(ckt);
    // Cleared so that an error text does not name an instance left over from an earlier load.
    ckt->currentInstanceName = nullptr;
    for (int t = 0; t < types; ++t) {
        SPICEdev* dev = dev_GetDevice(t);
        if (!dev->DEVpzLoad || !ckt->models[t]) continue;
        int code = 0;
        try {
            code = dev->DEVpzLoad(ckt->models[t], ckt, s);
        } catch (const OrvaneException& e) {
            // Only exceptions that fail the step become an error of this analysis; others travel
            // on to the caller.
            if (!e.failsTheStep()) throw;
            ckt_AddError(ckt, "%s\nError occurred during the pole-zero load of device of type '%s' (%s)", e.what(),
                         dev->DEVpublic.name ? dev->DEVpublic.name : "",
                         ckt->currentInstanceName ? ckt->currentInstanceName : "unknown");
            return ER_GENERAL;
        }
        if (code) return code;
    }
    // The sum must come before the clearing, which would otherwise wipe the values to be added.
    // With a non-zero solutionColumn the column then holds just the drive: 1 in the positive row
    // and -1 in the negative one, with ground rows left out.
    if (job->balanceColumn && job->solutionColumn) mat_AddColumn(ckt->matrix, job->balanceColumn, job->solutionColumn);
    if (job->solutionColumn) mat_ZeroColumn(ckt->matrix, job->solutionColumn);
    if (job->positiveDrive) job->positiveDrive->real = 1;
    if (job->negativeDrive) job->negativeDrive->real -= 1;
    return mat_GetError(ckt->matrix);
}

namespace {

int findRoots(CktCircuit* ckt, PZAN* job, PzTrial** list, int32_t* count) {
    PzSearchHooks hooks;
    // Gives the search the determinant at s as a mantissa pair and an exponent. The matrix is
    // loaded afresh for each trial value, then reordered. Since each row or column exchange flips
    // the determinant's sign, the result is multiplied by numSwaps, which is set to 1 once per
    // pass and not reset between trials.
    hooks.evaluate = [ckt, job](double re, double im, long double* mre, long double* mim, int* exponent) {
        SPcomplex s{re, im};
        int code = ana_PzLoad(ckt, job, &s);
        if (code == 0) code = mat_ReorderComplex(ckt->matrix, 1e-30L, 0.0L, &job->numSwaps);
        if (code == 0) code = mat_Determinant(ckt->matrix, mre, mim, exponent);
        *mre *= job->numSwaps;
        *mim *= job->numSwaps;
        return code;
    };
    // The search cannot be continued after a pause, so the poll is marked as not resumable.
    hooks.poll = [ckt] { return ana_PollRun(ckt, false); };
    hooks.warn = [ckt](const char* text) { ckt_AddWarning(ckt, "%s", text); };
    int n = 0;
    // The count is handed over even when the search fails; whatever the list holds by then is
    // released by freeRoots at the end of the run.
    const int code = ana_PzFindRoots(mat_GetSize(ckt->matrix), hooks, list, &n);
    *count = n;
    return code;
}

// The set-up of the passes replaced the circuit's matrix, and with it every
// element the devices, node bindings and shunts hold: the circuit is set up
// afresh so that the next run step (or analysis) finds a matrix of its own.
int restoreCircuitMatrix(CktCircuit* ckt) {
    num_FreeSolutionVectors(ckt);
    int code = num_CreateMatrix(ckt);
    if (code) return code;
    ckt->stateCount = 0;
    return num_DeviceSetupPass(ckt);
}

// A complex root is listed once for its conjugate pair and written out as two values. A trial at
// -1 + 2j with multiplicity 1 gives -1 + 2j and -1 - 2j, and a real root -3 with multiplicity 2
// gives -3 twice. The job's counts must include these repeats, because the output records are made
// from the counts and the values from this expansion.
void appendRoots(const PzTrial* list, std::vector<double>& re, std::vector<double>& im) {
    for (const PzTrial* t = list; t; t = t->next)
        for (int k = 0; k < t->multiplicity; ++k) {
            re.push_back(t->sRe);
            im.push_back(t->sIm);
            if (t->sIm != 0.0) {
                re.push_back(t->sRe);
                im.push_back(-t->sIm);
            }
        }
}

JString divisionName(const SweepController& d, CktCircuit* ckt) {
    JString label;
    ana_StepDivisionLabel(d, label, ckt);
    // An empty label means that the step has no division name, which the caller turns into a null
    // pointer.
    if (label.empty()) return JString();
    return label + "=" + sp_FormatEng(ana_StepDivisionValue(d, ckt), 6);
}

}  // namespace

int ana_PzWriteResults(CktCircuit* ckt, PZAN* job, JobRunState* state) {
    std::vector<std::string> names;
    for (int i = 1; i <= job->poleCount; ++i) names.push_back("pole#" + std::to_string(i));
    for (int i = 1; i <= job->zeroCount; ++i) names.push_back("zero#" + std::to_string(i));
    std::vector<OutputRecord> records(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // The records point at interned text, not into `names`, which is gone when this function
        // returns.
        records[i].name = ckt_InternString(ckt, names[i].c_str());
        records[i].kind = 5;
    }
    OutputRequest request;
    request.circuit = ckt;
    request.job = job;
    request.owner = ckt->owner;
    request.label = job->label;
    request.userRunName = job->runName;
    request.records = records.data();
    request.analysisName = ana_PzDescriptor.name;
    request.referenceValueType = OutputValueReal;
    request.outputCount = static_cast<int32_t>(records.size());
    request.valueType = OutputValueComplex;
    request.referencePhysType = 0;
    request.domainCode = 2;
    request.kindCode = OutputCodePz;
    request.localData = ana_GetAnalysisLine(ckt)->localDataFlag;
    request.dcopGroupText = "none";
    // The steps of a stepped run are divisions of one group.
    JString division;
    if (state && state->multiStep && state->runController) {
        const SweepController& ctl = *state->runController;
        division = divisionName(ctl, ckt);
        // Set to 1 only when the division stands for a stepped value; single, Monte Carlo, repeat
        // and case runs get 0.
        request.divisionValue =
            !(ctl.single || ctl.kind == SweepMonte || ctl.kind == SweepRepeat || ctl.kind == SweepCase);
    }
    request.divisionName = division.empty() ? nullptr : ckt_InternString(ckt, division);
    int code = ana_OpenAnalysisOutput(&request);
    // Stored in the job while the output is open and reset to null after the close, since closing
    // deletes the output.
    job->output = request.output;
    job->outputName = ckt_InternString(ckt, request.groupName);
    std::vector<double> re, im;
    appendRoots(job->poles, re, im);
    appendRoots(job->zeros, re, im);
    // All roots go out as one point, in record order: with two poles and one zero the values
    // belong to pole#1, pole#2 and zero#1. A failed open skips the write, yet the close still runs
    // and ignores a null output.
    if (code == 0)
        code = ana_WriteOutputPoint(ckt, job->output, 0.0, re.data(), im.data(), static_cast<int>(re.size()), 1);
    ana_CloseAnalysisOutput(job->output, ana_GetAnalysisLine(ckt));
    job->output = nullptr;
    return code;
}

// Solves the operating point, lets the devices linearise there, then makes one set-up and one
// search per requested pass. The order is fixed, because the passes replace the matrix that the
// operating point was solved with.
int ana_PzRun(CktCircuit* ckt, JobRunState* state) {
    PZAN* job = pzJob(ckt);
    int code = ana_PzCheckCircuit(ckt, job);
    if (code) return code;
    code = num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1);
    if (code) return code;
    main_StatusRunningAnalysis("Pole-Zero", "");
    if (ckt->options->opInfo) {
        code = ana_OpWriteResultsFile(ckt, state ? state->stepLabel.c_str() : "");
    } else {
        // The devices keep their small-signal values for the pole-zero loads.
        NewtonMode mode;
        mode.analysis = NewtonMode::DcOp;
        mode.initialisation = NewtonMode::SmallSignal;
        code = num_LoadCircuit(ckt, false, mode);
    }
    if (code) return code;
    // Remembers whether a pass was asked for, and so whether the circuit's matrix needs restoring
    // at the end. With `which` unset no pass runs and the matrix stays as it was.
    const bool passes = job->which & (PzPoles | PzZeros);
    if (job->which & PzPoles) {
        code = ana_PzSetup(ckt, job, PzPoles);
        if (code == 0) code = findRoots(ckt, job, &job->poles, &job->poleCount);
    }
    // The zeros get a fresh set-up even after a pole pass, as their drive replaces another column;
    // a failed pole pass skips them.
    if (code == 0 && (job->which & PzZeros)) {
        code = ana_PzSetup(ckt, job, PzZeros);
        if (code == 0) code = findRoots(ckt, job, &job->zeros, &job->zeroCount);
    }
    job->positiveDrive = job->negativeDrive = nullptr;
    if (code == 0) code = ana_PzWriteResults(ckt, job, state);
    job->freeRoots();
    if (passes) {
        // Restoring also happens after a failed or aborted search, so that the next step does not
        // meet the pole-zero matrix. An earlier error code is kept over one from the restoring.
        const int restored = restoreCircuitMatrix(ckt);
        if (code == 0) code = restored;
    }
    return code;
}

const AnalysisDescriptor ana_PzDescriptor = {
    .name = "PZ",
    .description = "Pole-Zero",
    .numParms = static_cast<int>(std::size(pzParms)),
    .parms = pzParms,
    .newJob = ana_PzNewJob,
    .deleteJob = ana_DestroyJob,
    .setParm = ana_PzSetParam,
    .askQuest = ana_PzAskParam,
    .run = ana_PzRun,
    .prepare = nullptr,
    .kind = AnalysisKindPoleZero,
};
