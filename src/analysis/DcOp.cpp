#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Jobs.h"
#include "analysis/OpSolver.h"

JOB* ana_OpNewJob(CktCircuit*) { return new OP; }

int ana_OpParamStub(JOB*, int, ParamValue*) { return E_BADPARM; }

int ana_OpRun(CktCircuit* ckt, JobRunState*) {
    // The operating point is solved here; writing it as an output point and
    // the operating-point report need the run control's analysis output.
    return num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1);
}
