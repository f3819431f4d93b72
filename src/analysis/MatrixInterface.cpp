/*
 * Makes, frees and solves with the circuit's matrix, and hands these operations to the circuit
 * database together with some job functions. An AC point goes through load, factorisation or
 * reordering, and then a solve that overwrites the right-hand side with the solution. The bits in
 * solverState carry requests between the steps, such as a pending reorder. A static object at the
 * end installs the function pointers.
 */
#include "analysis/MatrixInterface.h"

#include "Ckt/CktCircuit.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/CktOptions.h"
#include "analysis/CktLoad.h"
#include "analysis/CktSetup.h"
#include "analysis/EngineState.h"
#include "analysis/ConvergenceReport.h"
#include "analysis/Jobs.h"
#include "platform/brismol/Memory.h"

int NumericEngineState::typeIndex = CktLocalData::allocateTypeIndex();

NumericEngineState* num_GetEngineState(CktCircuit* ckt) { return ckt_GetLocalData<NumericEngineState>(ckt); }

int num_CreateMatrix(CktCircuit* ckt) {
    if (!ckt) return E_BADMATRIX;
    // A plain assignment, so flags describing the old matrix go too. num_NewtonSolve allocates the
    // vectors when it finds this bit.
    ckt->solverState = NumericState::VectorsMissing;
    // A matrix made over an existing one would be lost with every element
    // it holds; nothing can still point into it once a new one is asked for.
    if (ckt->matrix) {
        mat_Destroy(ckt->matrix);
        ckt->matrix = nullptr;
    }
    int code = mat_Create(&ckt->matrix, 0);
    // Counted even when creation failed, since the old matrix is gone either way.
    if (NumericEngineState* st = num_GetEngineState(ckt)) ++st->matrixGeneration;
    return code;
}

void num_FreeSolutionVectors(CktCircuit* ckt) {
    if (!ckt) return;
    if (ckt->matrix) {
        mat_Destroy(ckt->matrix);
        ckt->matrix = nullptr;
    }
    StateAlloc* alloc = ckt_GetLocalData<StateAlloc>(ckt);
    // Addresses of the fields, not their values, so that the loop can also null each one in the
    // circuit.
    rhsDouble** vectors[] = {&ckt->rhs, &ckt->rhsOld, &ckt->irhs, &ckt->rhsSpare};
    for (rhsDouble** v : vectors) {
        if (alloc) alloc->releaseVector(*v);
        *v = nullptr;
    }
    txfree(ckt->engineBuffer);
    ckt->engineBuffer = nullptr;
    txfree(ckt->eqMaxima);
    ckt->eqMaxima = nullptr;
    if (NumericEngineState* st = ckt_FindLocalData<NumericEngineState>(ckt)) st->correctionValid = false;
}

SpElement* num_GetMatrixElement(CktCircuit* ckt, int row, int column) {
    if (!ckt || !ckt->matrix) return nullptr;
    return mat_GetElement(ckt->matrix, row, column);
}

int num_AcLoadAndFactor(CktCircuit* ckt) {
    // The AC bit is forced only for the duration of this step; the caller's
    // mode word comes back on every exit, a failed load included.
    const uint32_t savedMode = ckt->mode;
    ckt->mode = (savedMode & ~CktMode::AnalysisMask) | CktMode::Ac;
    int code = 0;
    // At most two passes: a singular factorisation requests a reorder and loads again, and the
    // reorder branch leaves the loop whatever its result.
    for (;;) {
        ckt->nonConvergenceCount = 0;
        code = num_LoadCircuitAc(ckt);
        if (code) break;
        if (ckt->solverState & NumericState::ReorderAc) {
            int exchanges = 0;
            code = mat_ReorderComplex(ckt->matrix, ckt->options->pivtol, ckt->options->pivrel, &exchanges);
            ckt->solverState &= ~NumericState::ReorderAc;
            break;
        }
        // The matrix keeps a running count, so only the difference goes to the statistics: a count
        // moving from 7 to 8 adds 1.
        const long skipped = ckt->matrix->refactorsSkipped;
        code = mat_FactorComplex(ckt->matrix);
        if (ckt->statistics) ckt->statistics->refactorsSkipped += int32_t(ckt->matrix->refactorsSkipped - skipped);
        if (code != E_SINGULAR) break;
        // The failed factorisation has already worked on the matrix values in place, so the
        // circuit must be loaded again before the reorder.
        ckt->solverState |= NumericState::ReorderAc;
    }
    ckt->mode = savedMode;
    return code;
}

// Needs a matrix already factored by num_AcLoadAndFactor. The ground entries are cleared even when
// the solve fails; rhsOld and rhsSpare may be absent, but rhs and irhs may not.
int num_AcSolve(CktCircuit* ckt) {
    const int code = mat_SolveComplex(ckt->matrix, ckt->rhs, ckt->irhs);
    ckt->rhs[0] = 0;
    ckt->irhs[0] = 0;
    if (ckt->rhsOld) ckt->rhsOld[0] = 0;
    if (ckt->rhsSpare) ckt->rhsSpare[0] = 0;
    return code;
}

// After a failed load or factorisation the solve is skipped, so rhs and irhs then hold no
// solution.
int num_AcSolvePoint(CktCircuit* ckt) {
    int code = num_AcLoadAndFactor(ckt);
    if (code == 0) code = num_AcSolve(ckt);
    return code;
}

// The circuit database reaches the matrix and the jobs through these.
namespace {
int serviceMatrixSize(SparseMatrix* matrix) { return matrix ? mat_GetSize(matrix) : 0; }
// Drops the matrix alone; the solution vectors stay, unlike in num_FreeSolutionVectors.
void serviceDestroyMatrix(CktCircuit* ckt) {
    if (ckt->matrix) mat_Destroy(ckt->matrix);
    ckt->matrix = nullptr;
}
const char* serviceJobName(JOB* job) { return job && job->label ? job->label : ""; }

// Exists for its constructor, which runs during static initialisation. The order between source
// files is not fixed, so other static constructors cannot count on the services being installed.
struct InstallEngineServices {
    InstallEngineServices() {
        CktEngineServices services;
        services.createMatrix = num_CreateMatrix;
        services.destroyMatrix = serviceDestroyMatrix;
        services.matrixSize = serviceMatrixSize;
        services.getElement = num_GetMatrixElement;
        services.freeJob = ana_FreeJob;
        services.jobName = serviceJobName;
        services.jobSweeps = ana_JobSweeps;
        services.isMultiRun = ana_IsMultiRun;
        services.noteNonConvergence = num_NoteNonConvergence;
        ckt_SetEngineServices(services);
    }
} installEngineServices;
}  // namespace
