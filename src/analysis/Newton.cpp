#include "analysis/Newton.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/AuxSolve.h"
#include "analysis/CktLoad.h"
#include "analysis/ConvergenceReport.h"
#include "analysis/EngineState.h"
#include "analysis/EventLog.h"
#include "analysis/MatrixInterface.h"
#include "platform/os/Exceptions.h"

int IterationData::typeIndex = CktLocalData::allocateTypeIndex();

namespace {
using Clock = std::chrono::steady_clock;

// Adds the elapsed time to a statistics field when option acct is on.
class AcctTimer {
public:
    AcctTimer(CktCircuit* ckt, double& field) : field_(ckt->options->timeStats ? &field : nullptr) {
        if (field_) start_ = Clock::now();
    }
    ~AcctTimer() {
        if (field_) *field_ += std::chrono::duration<double>(Clock::now() - start_).count();
    }
    AcctTimer(const AcctTimer&) = delete;
    AcctTimer& operator=(const AcctTimer&) = delete;

private:
    double* field_;
    Clock::time_point start_{};
};

int equationCount(CktCircuit* ckt) { return ckt->matrix ? mat_GetSize(ckt->matrix) : 0; }

// A stretch of the nodes the convergence test visits: nodes that follow one
// another in the list, on consecutive equations, with one absolute
// tolerance: that of their discipline, else vntol for voltages and abstol
// for branch currents.
struct ConvergenceRun {
    int32_t first = 0;  // the equation of `node`
    int32_t end = 0;    // one past the last equation
    CktNode* node = nullptr;
    double ownTol = 0.0;  // the discipline's tolerance, 0 when none
    bool branch = false;
};

// The convergence test's view of the nodes, in list order, so that the test
// reads the two solution vectors and not the node records.  It is made
// again whenever the circuit's node revision has moved on since.
class ConvergenceList : public CktLocalData {
public:
    static constexpr const char* kClassName = "ConvergenceList";
    static int typeIndex;

    void onCircuitReset() override { made = false; }
    bool checkBeforeRun(CktCircuit*, int) override {
        made = false;
        return true;
    }

    bool made = false;
    uint32_t revision = 0;
    std::vector<ConvergenceRun> runs;
};

// The runs of the nodes the test visits: those with an equation that are
// neither noconv nor left out by their device; made in `scratch` for a
// circuit without a slot for the list.
const std::vector<ConvergenceRun>& convergenceRuns(CktCircuit* ckt, std::vector<ConvergenceRun>& scratch) {
    ConvergenceList* list = ckt_GetLocalData<ConvergenceList>(ckt);
    if (list && list->made && list->revision == ckt->nodeRevision) return list->runs;
    std::vector<ConvergenceRun>& runs = list ? list->runs : scratch;
    runs.clear();
    bool open = false;
    for (CktNode* node = ckt->nodeList; node; node = node->next) {
        const int i = node->number;
        if (i <= 0 || node->noconv || node->skipConvergence) {
            open = false;
            continue;
        }
        const double ownTol = node->abstol > 0 ? node->abstol : 0.0;
        const bool branch = !(ownTol > 0) && node->kind == NODE_BRANCH;
        if (open && i == runs.back().end && ownTol == runs.back().ownTol && branch == runs.back().branch) {
            ++runs.back().end;
            continue;
        }
        runs.push_back(ConvergenceRun{i, i + 1, node, ownTol, branch});
        open = true;
    }
    if (list) {
        list->made = true;
        list->revision = ckt->nodeRevision;
    }
    return runs;
}

// The value the relative tolerance scales: the larger magnitude of the two
// values, or the running maximum's share when that is larger.
template <bool WithMaxima>
inline double reference(double newV, double oldV, const float* maxima, double pointTol, int i) {
    double ref = std::max(std::fabs(newV), std::fabs(oldV));
    if (WithMaxima && maxima) ref = std::max(ref, pointTol * maxima[i]);
    return ref;
}

// The first equation from `i` on before `end` whose change is past its
// tolerance, else `end`: the walk's common case, kept out of line from the
// work a failing node makes so that it runs in registers.
template <bool WithMaxima>
[[gnu::noinline]] int firstUnconverged(const rhsDouble* rhs, const rhsDouble* rhsOld, const float* maxima,
                                       double pointTol, double reltol, double absTol, int i, int end) {
    for (; i < end; ++i) {
        const double newV = static_cast<double>(rhs[i]);
        const double oldV = static_cast<double>(rhsOld[i]);
        const double tol = reltol * reference<WithMaxima>(newV, oldV, maxima, pointTol, i) + absTol;
        if (!(std::fabs(newV - oldV) <= tol)) return i;
    }
    return end;
}

// The first equation up to n whose value, as a double, is past the node
// limit in magnitude, else n + 1. A value's exponent field alone clears it
// when even rounded up it stays within the limit, so that most values are
// not converted.
int firstPastLimit(const rhsDouble* x, int n, double limit) {
    static_assert(std::numeric_limits<long double>::digits == 64, "the x87 extended format");
    // Below 2^(e - 16382) for a biased exponent e, and so is its double;
    // the limit is at least 2^(k - 1).
    int clear = -1;
    if (std::isfinite(limit) && limit > 0) {
        int k = 0;
        std::frexp(limit, &k);
        clear = std::min(k + 16381, 0x7FFE);
    }
    for (int i = 0; i <= n; ++i) {
        uint16_t head;
        std::memcpy(&head, reinterpret_cast<const unsigned char*>(x + i) + 8, sizeof head);
        if ((head & 0x7FFF) <= clear) continue;
        if (std::fabs(static_cast<double>(x[i])) > limit) return i;
    }
    return n + 1;
}

void writeMatrixFile(CktCircuit* ckt) {
    const char* path = ckt->options->writeMatrixFile;
    if (!path || !*path) return;
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    const int n = equationCount(ckt);
    for (int i = 0; i <= n; ++i) {
        CktNode* node = ckt_FindNodeRecord(ckt, i);
        if (node) std::fprintf(f, "%d\t%s\n", i, node->name ? node->name : "");
    }
    mat_Print(ckt->matrix, f, "");
    std::fclose(f);
}
}  // namespace

int ConvergenceList::typeIndex = CktLocalData::allocateTypeIndex();

double num_NodeLimit(CktCircuit* ckt) {
    const CktOptions* o = ckt->options;
    double limit = 1e100;
    if (o->softNodeLimit > 0) {
        const IterationData* data = ckt_GetLocalData<IterationData>(ckt);
        limit = std::max(1000.0 * data->largestValue, o->softNodeLimit);
    }
    if (o->nodeLimit > 0 && o->nodeLimit < limit) limit = o->nodeLimit;
    return limit;
}

int num_NewtonIteration(CktCircuit* ckt, int& count, NewtonMode& mode, NewtonLimits& limits) {
    int code = 0;
    const int n = equationCount(ckt);
    for (;;) {
        ckt->nonConvergenceCount = 0;
        const double limit = num_NodeLimit(ckt);
        if (const int i = firstPastLimit(ckt->rhsOld, n, limit); i <= n) {
            const char* name = "";
            if (CktNode* node = ckt_FindNodeRecord(ckt, i)) name = node->name ? node->name : "";
            ana_PostVudEvent(ckt, EvNodeLimitExceeded, false, name);
            code = E_ITERLIM;
            if (limits.nodeLimitReorder) {
                mat_StripFills(ckt->matrix);
                ckt->solverState |= NumericState::ReorderReal;
            }
        }
        if (code == 0) {
            code = num_LoadCircuit(ckt, count > limits.iterationLimit, mode);
            ++count;
        }
        if (code == 0 && !(ckt->solverState & NumericState::PreOrdered)) {
            code = mat_PreOrder(ckt->matrix);
            if (code == 0) ckt->solverState |= NumericState::PreOrdered;
        }
        if (code) break;

        if (mode.initialisation == NewtonMode::Junction || (mode.initialisation == NewtonMode::TranStart && count == 1))
            ckt->solverState |= NumericState::ReorderReal;
        if (count >= limits.iterationLimit) writeMatrixFile(ckt);

        if (ckt->solverState & NumericState::ReorderReal) {
            {
                AcctTimer timer(ckt, ckt->statistics->reorderTime);
                code = mat_ReorderWithGmin(ckt->matrix, ckt->options->pivtol, ckt->options->pivrel, limits.diagGmin);
            }
            if (code == 0) {
                ckt->solverState &= ~NumericState::ReorderReal;
            } else if (code == E_SINGULAR) {
                int row = 0, col = 0;
                mat_GetSingularRowCol(ckt->matrix, &row, &col);
                ana_PostVudEvent(ckt, EvSingularMatrix, false, ckt_GetNodeName(ckt, row));
                return E_SINGULAR;
            }
        } else {
            {
                AcctTimer timer(ckt, ckt->statistics->luTime);
                const long skipped = ckt->matrix->refactorsSkipped;
                code = mat_FactorWithGmin(ckt->matrix, 0, limits.diagGmin);
                ckt->statistics->refactorsSkipped += int32_t(ckt->matrix->refactorsSkipped - skipped);
            }
            if (code == E_SINGULAR) {
                // A zero pivot in the existing order: reload and reorder.
                ckt->solverState |= NumericState::ReorderReal;
                code = 0;
                continue;
            }
        }
        break;
    }
    if (code == 0) {
        {
            AcctTimer timer(ckt, ckt->statistics->solveTime);
            code = mat_Solve(ckt->matrix, ckt->rhs);
        }
    }
    if (code == 0) {
        ckt->rhs[0] = 0;
        ckt->rhsOld[0] = 0;
        if (count >= limits.iterationLimit && mode.analysis == NewtonMode::Tran)
            num_PerturbationSolve(ckt, limits.diagGmin, mode);
        if (count > limits.iterationLimit) code = E_ITERLIM;
    }
    if (code == 0 && ckt->nonConvergenceCount == 0) {
        if (count == 1)
            ckt->nonConvergenceCount = 1;
        else if (num_NodeConvergenceTest(ckt, count == limits.iterationLimit, mode))
            ckt->nonConvergenceCount = std::max(ckt->nonConvergenceCount, 1);
    }
    return code;
}

int num_NodeConvergenceTest(CktCircuit* ckt, bool record, const NewtonMode& mode) {
    const CktOptions* o = ckt->options;
    const double dv = o->dv;
    double a = 0, b = 0;
    if (dv > 0) {
        a = dv * dv;
        b = dv * (1 - dv * std::log(dv));
    }
    const rhsDouble* estimate = num_CorrectionEstimate(ckt);
    std::vector<ConvergenceRun> scratch;
    const std::vector<ConvergenceRun>& runs = convergenceRuns(ckt, scratch);
    rhsDouble* const rhs = ckt->rhs;
    const rhsDouble* const rhsOld = ckt->rhsOld;
    const double reltol = o->reltol;
    const double pointTol = o->pointTol;
    const float* const maxima = pointTol > 0 ? ckt->eqMaxima : nullptr;
    bool failed = false;
    for (const ConvergenceRun& run : runs) {
        const double absTol = run.ownTol > 0 ? run.ownTol : run.branch ? o->abstol : o->vntol;
        // The node of an equation is found only when one fails, by
        // following the list on from the last one found.
        CktNode* node = run.node;
        int nodeEquation = run.first;
        for (int i = run.first;; ++i) {
            i = maxima ? firstUnconverged<true>(rhs, rhsOld, maxima, pointTol, reltol, absTol, i, run.end)
                       : firstUnconverged<false>(rhs, rhsOld, maxima, pointTol, reltol, absTol, i, run.end);
            if (i == run.end) break;
            const double newV = static_cast<double>(rhs[i]);
            const double oldV = static_cast<double>(rhsOld[i]);
            const double ref = reference<true>(newV, oldV, maxima, pointTol, i);
            const double tol = reltol * ref + absTol;
            const double change = std::fabs(newV - oldV);
            if (dv > 0) {
                // Only a damped value is stored back: rewriting an undamped one
                // would cut the extended-precision solution to a double.
                if (newV > oldV + dv)
                    rhs[i] = oldV + b + a * std::log(newV - oldV);
                else if (newV < oldV - dv)
                    rhs[i] = oldV - (a * std::log(oldV - newV) + b);
            }
            if (!estimate && !record) {
                if (!(dv > 0)) return 1;
                failed = true;
                continue;
            }
            for (; nodeEquation < i; ++nodeEquation) node = node->next;
            if (estimate) {
                if (!node->holder) node->holder = new CktNodeHolder;
                if (num_RelaxedConvergenceCheck(ckt, static_cast<double>(estimate[i]), ref, change,
                                                &node->holder->array))
                    continue;
            }
            if (!record) {
                if (!(dv > 0)) return 1;
                failed = true;
                continue;
            }
            failed = true;
            if (!node->holder) node->holder = new CktNodeHolder;
            const double values[4] = {0.0, tol, change, ref};
            num_RecordNonConvergence(ckt, &node->holder->array, values);
        }
    }
    const int devices = num_DeviceConvergencePass(ckt, record ? 1 : 0, mode);
    return (devices != 0 || failed) ? 1 : 0;
}

int num_NewtonSolve(CktCircuit* ckt, NewtonMode& mode, NewtonLimits& limits) {
    if (mode.analysis == NewtonMode::TranOp && num_IsUicTransient(ckt)) {
        std::swap(ckt->rhs, ckt->rhsOld);
        return num_LoadCircuit(ckt, false, mode);
    }
    if (ckt->solverState & NumericState::VectorsMissing) num_AllocSolutionVectors(ckt);

    CktStatistics* stats = ckt->statistics;
    IterationData* data = ckt_GetLocalData<IterationData>(ckt);
    int count = 0;
    int code = 0;
    bool converged = false;
    while (code == 0 && !converged) {
        stats->iteration = count + 1;
        try {
            code = num_NewtonIteration(ckt, count, mode, limits);
        } catch (const OrvaneException& e) {
            if (!e.failsTheStep()) throw;
            ana_PostVudEvent(ckt, EvFloatingPointError, false, JString::format("Iteration #%d", count));
            code = E_ITERLIM;
        }
        if (code) break;
        if (ckt->nonConvergenceCount == 0 && limits.extraIteration) {
            ckt->nonConvergenceCount = 1;
            limits.extraIteration = 0;
        }
        switch (mode.initialisation) {
        case NewtonMode::Normal:
            if (ckt->nonConvergenceCount == 0) {
                if (limits.perturbation) num_PerturbationSolve(ckt, limits.diagGmin, mode);
                const int n = equationCount(ckt);
                double largest = data->largestValue;
                const bool track = ckt->options->pointTol > 0 && ckt->eqMaxima;
                for (int i = 1; i <= n; ++i) {
                    const double x = std::fabs(static_cast<double>(ckt->rhs[i]));
                    largest = std::max(largest, x);
                    if (track)
                        ckt->eqMaxima[i] =
                            std::max(ckt->eqMaxima[i], static_cast<float>(std::min(x, static_cast<double>(FLT_MAX))));
                }
                data->largestValue = largest;
                converged = true;
            }
            break;
        case NewtonMode::Junction:
            mode.fixed = 1;
            mode.initialisation = NewtonMode::Normal;
            ckt->solverState |= NumericState::ReorderReal;
            break;
        case NewtonMode::SmallSignal:
        case NewtonMode::Predictor: mode.initialisation = NewtonMode::Normal; break;
        case NewtonMode::TranStart:
            if (count <= 1) ckt->solverState |= NumericState::ReorderReal;
            mode.initialisation = NewtonMode::Normal;
            break;
        default: code = E_INTERN; break;
        }
        std::swap(ckt->rhs, ckt->rhsOld);
    }
    stats->totalIterations += count;
    // Both events are verbose: format the text only when it will be kept.
    const int event = code == 0 ? EvIterationSucceeded : EvIterationFailed;
    if (ckt->options->fullEventReport && !ckt->options->noEvents)
        ana_PostVudEvent(ckt, event, false, JString::format("%g", limits.displayValue));
    return code;
}
