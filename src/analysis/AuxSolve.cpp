#include "analysis/AuxSolve.h"

#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"
#include "analysis/CktLoad.h"
#include "analysis/CktSetup.h"
#include "analysis/EngineState.h"
#include "analysis/MatrixInterface.h"
#include "platform/brismol/Memory.h"

int num_AllocSolutionVectors(CktCircuit* ckt) {
    const int n = ckt->matrix ? mat_GetSize(ckt->matrix) : 0;
    StateAlloc* alloc = ckt_GetLocalData<StateAlloc>(ckt);
    rhsDouble** vectors[] = {&ckt->rhs, &ckt->rhsOld, &ckt->irhs};
    for (rhsDouble** v : vectors) {
        alloc->releaseVector(*v);
        *v = alloc->allocVector(n);
    }
    // The spare vector and the engine buffer serve the perturbation solve,
    // the operating-point report and the stepping strategies only: most runs
    // never touch them, so they are made, zeroed, on first use.
    alloc->releaseVector(ckt->rhsSpare);
    ckt->rhsSpare = nullptr;
    txfree(ckt->engineBuffer);
    ckt->engineBuffer = nullptr;
    txfree(ckt->eqMaxima);
    ckt->eqMaxima = tmallocArray<float>(static_cast<size_t>(n) + 1);
    ckt->solverState = NumericState::ReorderReal | NumericState::ReorderAc | NumericState::ReorderPoleZero;
    num_GetEngineState(ckt)->correctionValid = false;
    return 0;
}

rhsDouble* num_EngineBuffer(CktCircuit* ckt) {
    if (!ckt->engineBuffer && ckt->rhs) {
        const int n = ckt->matrix ? mat_GetSize(ckt->matrix) : 0;
        ckt->engineBuffer = tmallocArray<rhsDouble>(static_cast<size_t>(n) + 1);
    }
    return ckt->engineBuffer;
}

rhsDouble* num_SpareVector(CktCircuit* ckt) {
    if (!ckt->rhsSpare && ckt->rhs) {
        const int n = ckt->matrix ? mat_GetSize(ckt->matrix) : 0;
        ckt->rhsSpare = ckt_GetLocalData<StateAlloc>(ckt)->allocVector(n);
    }
    return ckt->rhsSpare;
}

void num_UnitExcitationSolve(CktCircuit* ckt, int i, int j) {
    const int n = mat_GetSize(ckt->matrix);
    std::memset(static_cast<void*>(ckt->rhs), 0, sizeof(rhsDouble) * static_cast<size_t>(n + 1));
    std::memset(static_cast<void*>(ckt->irhs), 0, sizeof(rhsDouble) * static_cast<size_t>(n + 1));
    ckt->rhs[i] = 1;
    ckt->rhs[j] = -1;
    mat_SolveTransposed(ckt->matrix, ckt->rhs, ckt->irhs);
    ckt->rhs[0] = 0;
    ckt->irhs[0] = 0;
}

int num_PerturbationSolve(CktCircuit* ckt, double gmin, const NewtonMode& mode) {
    // The load writes the right-hand side that the truncated solve overwrites;
    // do that in the imaginary vector so that the current solution survives.
    rhsDouble* current = ckt->rhs;
    ckt->rhs = ckt->irhs;
    int code = num_LoadCircuit(ckt, false, mode);
    if (code == 0) code = mat_FactorWithGminVariant(ckt->matrix, ckt->options->pivtol, gmin);
    if (code == 0) code = mat_SolveAlternate(ckt->matrix, ckt->rhs);
    if (code == 0) {
        ckt->rhs[0] = 0;
        const int n = mat_GetSize(ckt->matrix);
        rhsDouble* estimate = num_SpareVector(ckt);
        for (int k = 0; k <= n; ++k) estimate[k] = (ckt->rhs[k] - current[k]) / 255;
        // The request is met: the time loop asks again after ten attempts.
        NumericEngineState* st = num_GetEngineState(ckt);
        st->correctionValid = true;
        st->correctionRequest = 0;
    }
    ckt->rhs = current;
    return code;
}

const rhsDouble* num_CorrectionEstimate(CktCircuit* ckt) {
    NumericEngineState* st = ckt_FindLocalData<NumericEngineState>(ckt);
    return st && st->correctionValid && ckt->rhsSpare ? ckt->rhsSpare : nullptr;
}
