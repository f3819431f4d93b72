// The pole-zero job: its ports, input type and root selection can be set and
// asked back; the root search itself is not part of this version, so a run
// reports that plainly and fails.
#include <iterator>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Analyses.h"
#include "analysis/Sweep.h"

namespace {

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
enum : int32_t { PzPoles = 1, PzZeros = 2, PzBoth = 3 };

struct PZAN : JOB {
    int isFinalPoint(CktCircuit*) override { return 0; }

    // Equation numbers of the ports, 0 (ground) until set.
    int32_t inputPos = 0, inputNeg = 0, outputPos = 0, outputNeg = 0;
    int32_t inputType = 0;  // PzInputVoltage, PzInputCurrent, 0 unset
    int32_t which = 0;      // PzPoles, PzZeros, PzBoth, 0 unset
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

bool flagOf(const ParamValue* v) { return v->kind == PV_KIND_REAL ? v->scalar.real != 0.0 : v->scalar.integer != 0; }

void setInteger(ParamValue* v, int32_t x) {
    v->kind = PV_KIND_INTEGER;
    v->scalar.real = 0.0;
    v->scalar.integer = x;
}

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

int ana_PzRun(CktCircuit* ckt, JobRunState*) {
    ckt_AddError(ckt, "Pole-zero analysis is not available in this version");
    return E_UNSUPPORTED;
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
