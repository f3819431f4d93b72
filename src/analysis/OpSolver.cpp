/*
 * Finds the DC operating point, normally by a plain Newton solve and, if that does not converge,
 * by the fall-back methods named in the dcopSequence option. The stepping methods ease the problem
 * with extra gmin or scaled-down sources, walk it back to the real circuit in adaptive steps, and
 * return to the last good point when a step fails. One NewtonMode is passed by reference through
 * the methods, so each of them sets the fields it depends on before solving. Notes on failed
 * attempts collect in the engine state until the solver reports them together. An outer loop
 * repeats the whole solve until the event-driven part of the circuit has settled.
 */
#include "analysis/OpSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/ExtSim.h"
#include "analysis/OutputServices.h"
#include "analysis/AuxSolve.h"
#include "analysis/CktLoad.h"
#include "analysis/EngineState.h"
#include "analysis/EventLog.h"
#include "analysis/MatrixInterface.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/StringList.h"
#include "status/Status.h"

namespace {
int equationCount(CktCircuit* ckt) { return ckt->matrix ? mat_GetSize(ckt->matrix) : 0; }

// Gives a stepping method a zero starting point, so that nothing a failed solve left in the
// vectors carries over. The vectors hold one entry more than the matrix size, hence the + 1.
void clearSolution(CktCircuit* ckt) {
    const size_t bytes = sizeof(rhsDouble) * static_cast<size_t>(equationCount(ckt) + 1);
    if (ckt->rhs) std::memset(static_cast<void*>(ckt->rhs), 0, bytes);
    if (ckt->rhsOld) std::memset(static_cast<void*>(ckt->rhsOld), 0, bytes);
    if (ckt->states[0] && ckt->stateCount > 0)
        std::memset(ckt->states[0], 0, sizeof(double) * static_cast<size_t>(ckt->stateCount));
}

// The last good point of a stepping strategy: the previous solution in the
// circuit's scratch vector and state vector 0 in a backup of its own.
class SteppingBackup {
public:
    explicit SteppingBackup(CktCircuit* ckt)
        : ckt_(ckt), n_(equationCount(ckt)), states_(static_cast<size_t>(std::max(ckt->stateCount, 0)), 0.0) {}
    // Hands the shared scratch vector back zeroed, whichever way the stepping method returns.
    ~SteppingBackup() {
        if (ckt_->engineBuffer)
            std::memset(static_cast<void*>(ckt_->engineBuffer), 0, sizeof(rhsDouble) * static_cast<size_t>(n_ + 1));
    }
    SteppingBackup(const SteppingBackup&) = delete;
    SteppingBackup& operator=(const SteppingBackup&) = delete;

    void save() {
        if (ckt_->rhsOld && num_EngineBuffer(ckt_))
            std::memcpy(static_cast<void*>(ckt_->engineBuffer), ckt_->rhsOld,
                        sizeof(rhsDouble) * static_cast<size_t>(n_ + 1));
        if (ckt_->states[0] && !states_.empty())
            std::memcpy(states_.data(), ckt_->states[0], sizeof(double) * states_.size());
    }
    // Meaningful only after a save(). Both stepping loops ensure this by giving up when their very
    // first solve fails, before they reach restore().
    void restore() {
        if (ckt_->rhsOld && num_EngineBuffer(ckt_))
            std::memcpy(static_cast<void*>(ckt_->rhsOld), ckt_->engineBuffer,
                        sizeof(rhsDouble) * static_cast<size_t>(n_ + 1));
        if (ckt_->states[0] && !states_.empty())
            std::memcpy(ckt_->states[0], states_.data(), sizeof(double) * states_.size());
    }

private:
    CktCircuit* ckt_;
    int n_;
    std::vector<double> states_;
};

// Why a Newton solve or a stepping strategy stopped, for the attempt notes.
std::string whyStopped(int code) {
    switch (code) {
    case E_ITERLIM: return "iteration limit reached";
    case E_SINGULAR: return "singular matrix";
    case E_FPERROR: return "floating-point error in a device";
    case E_GMINITERLIMIT:
    case E_SOURCEITERLIMIT: return "iteration budget used up";
    // The text is copied into the returned std::string before the temporary JString is destroyed.
    default: return JString::format("code %d", code).c_str();
    }
}

// num_DcOperatingPoint empties this list when it starts and prints it only when more than one
// attempt was noted.
void noteAttempt(CktCircuit* ckt, const std::string& text) { num_GetEngineState(ckt)->opAttempts.push_back(text); }

// Results that end the method sequence: success, a user abort, a singular matrix or a general
// error. Other codes, including the -1 that means no solve was tried, let the next method run.
bool isFinalCode(int code) { return code == 0 || code == E_USERABORT || code == E_SINGULAR || code == ER_GENERAL; }

// Splits at '|' and drops empty entries, so "SOURCE||GMIN|" gives SOURCE and GMIN. Null text gives
// an empty list. Blanks are not trimmed and stay part of the name.
std::vector<std::string> splitSequence(const char* text) {
    std::vector<std::string> tokens;
    std::string cur;
    for (const char* p = text ? text : "";; ++p) {
        if (*p == '|' || *p == 0) {
            if (!cur.empty()) tokens.push_back(cur);
            cur.clear();
            if (*p == 0) break;
        } else {
            cur += *p;
        }
    }
    return tokens;
}
}  // namespace

// Accepts a sequence unless PTA, in any case, stands before the last entry: "SOURCE|PTA" passes
// and "PTA|GMIN" does not. Method names are not checked here; unknown ones only cause a warning
// when their turn comes.
bool num_ParseDcopSequence(const char* text) {
    const std::vector<std::string> tokens = splitSequence(text);
    // Written as i + 1 < size because size() - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < tokens.size(); ++i)
        if (strcasecmp(tokens[i].c_str(), "PTA") == 0) return false;
    return true;
}

// True once two instances are found, counted over all matching device types together. The scan
// stops there, since the caller only uses the answer to put JUNCGMIN first in the default
// sequence.
bool num_CountLatchCandidates(CktCircuit* ckt) {
    // Latch-capable MOS types always count; the older ones too with newGmin.
    const bool oldToo = ckt->options->newGmin != 0;
    int count = 0;
    // The index is used both for the circuit's model lists and for the device registry, so it must
    // stay within the smaller of the two counts.
    const int types = std::min(ckt->deviceTypeCount, dev_GetDeviceCount());
    for (int t = 0; t < types; ++t) {
        const char* category = dev_GetDevice(t)->DEVpublic.category;
        if (!category) continue;
        // Compares prefixes only (12 and 15 characters), so categories with further text after
        // them match as well.
        const bool latch = strncasecmp(category, "semi;MOS;lat", 12) == 0 ||
                           (oldToo && strncasecmp(category, "semi;MOS;oldlat", 15) == 0);
        if (!latch) continue;
        for (GENmodel* m = ckt->models[t]; m; m = m->next)
            for (GENinstance* i = m->firstInstance; i; i = i->next)
                if (++count >= 2) return true;
    }
    return false;
}

// Names the node of the singular row reported by the matrix. Without a matrix the row stays 0.
void num_SingularMatrixMessage(CktCircuit* ckt) {
    int row = 0, col = 0;
    if (ckt->matrix) mat_GetSingularRowCol(ckt->matrix, &row, &col);
    ckt_AddError(ckt,
                 "Singular matrix\nThis may be due to a floating node or a loop of voltage sources and/or "
                 "inductors.\nIn particular, check node/pin %s. Check also that there is a ground node.\n"
                 "Try setting \".options noopiter\"",
                 ckt_GetNodeName(ckt, row));
}

// Must run before the first apply(), which adds each step to the values saved here and overwrites
// options->mosGmin.
void JuncGminStep::attach(CktCircuit* ckt) {
    ckt_ = ckt;
    savedGmin_ = ckt->options->gmin;
    savedMosGmin_ = ckt->options->mosGmin;
}

void JuncGminStep::apply(double gmin, NewtonLimits&) {
    ckt_->gmin = gmin + savedGmin_;
    ckt_->options->mosGmin = gmin + savedMosGmin_;
}

void JuncGminStep::recordSteps(int iterations) { ckt_->statistics->juncGminIterations += iterations; }

// Works through the limits handed to the Newton solve and leaves the circuit's own gmin settings
// alone.
void DiagGminStep::apply(double gmin, NewtonLimits& limits) {
    limits.diagGmin = gmin;
    ckt_->statistics->diagGmin = gmin;
}

void DiagGminStep::recordSteps(int iterations) { ckt_->statistics->diagGminIterations += iterations; }

// Starts at gmin 0.01 and divides it by a factor f after each converged solve, until a solve with
// no added gmin succeeds. The method object decides where the gmin is applied. Success also
// requires a last solve in Normal mode after the loop.
int num_GminStepping(CktCircuit* ckt, NewtonMode& mode, int iterationLimit, GminStep& method) {
    const CktOptions* o = ckt->options;
    CktStatistics* stats = ckt->statistics;
    NumericEngineState* st = num_GetEngineState(ckt);
    double g = 0.01;
    double lastGood = 0.0;
    double f = o->gminmult;
    const double largestFactor = o->gminmult;
    const double smallestFactor = o->minGminMultiplier;
    double target = 1e-12;
    int budget = o->gminMaxIters;
    // Without advancedGmin a budget of 0 or less means no limit, because the check in the loop
    // needs a positive budget.
    if (o->advancedGmin && budget <= 0) budget = 20000;
    bool first = true;
    bool final = false;
    const int startIterations = stats->totalIterations;
    const long ceiling = static_cast<long>(stats->totalIterations) + budget;

    ana_PostVudEvent(ckt, EvGminStepStarted, true, "");
    clearSolution(ckt);
    main_StatusRunningAnalysis(method.title(), "");

    NewtonLimits limits;
    limits.iterationLimit = iterationLimit;
    mode.initialisation = NewtonMode::Junction;
    mode.fixed = 0;
    method.attach(ckt);
    if (!method.isApplicable(mode, limits)) return E_GMINNOCONV;

    // Built after clearSolution, and destroyed only after the closing Normal solve.
    SteppingBackup backup(ckt);
    int code = 0;
    int newtonCode = 0;
    double tried = g;
    method.apply(g, limits);
    for (;;) {
        tried = g;
        limits.displayValue = g;
        ckt->nonConvergenceCount = 1;
        main_StatusProgress(g, -1, 0);
        code = num_NewtonSolve(ckt, mode, limits);
        // Kept apart because code may be replaced by E_GMINNOCONV below, while the attempt note
        // should give Newton's own reason.
        newtonCode = code;
        // Only the first solve gets the caller's limit. Later steps, and the closing solve after
        // the loop, use the step limit.
        limits.iterationLimit = o->gminStepIterLimit;
        // Tested before the result is looked at, so even a converged solve ends the method once it
        // has overrun the budget.
        if (budget > 0 && stats->totalIterations > ceiling) {
            code = E_GMINITERLIMIT;
            break;
        }
        if (code == ER_GENERAL || code == E_BADMATRIX) break;
        if (ana_PollRun(ckt, false)) {
            code = E_USERABORT;
            break;
        }
        if (code == 0) {
            if (final) break;
            // Below the target the next trial is gmin 0. The target drops tenfold each time, so if
            // that trial fails, gmin must be stepped lower before zero is tried again.
            if (g < target) {
                target /= 10;
                final = true;
            }
            backup.save();
            lastGood = g;
            // Squaring lets the factor recover after failures, up to gminmult. With gminmult 10, a
            // factor cut to 1.33 grows to 1.78 and then 3.16 over two good steps.
            f = std::min(f * f, largestFactor);
        } else {
            // The eighth root shortens the step: with f = 10, a failure at 0.001 after success at
            // 0.01 gives f = 1.33 and a retry at 0.0075. A failed trial at zero leaves f alone,
            // and stepping goes on below the last good value.
            if (!final) f = std::pow(f, 1.0 / 8);
            final = false;
            if (f < smallestFactor || first || target <= 1e-18) {
                g = 0;
                // A singular matrix is passed on only when the target has run out, meaning that
                // repeated trials at zero got nowhere. It then ends the whole method sequence,
                // whereas E_GMINNOCONV lets the next method try.
                if (!(target <= 1e-18 && code == E_SINGULAR)) code = E_GMINNOCONV;
                break;
            }
            backup.restore();
        }
        g = final ? 0.0 : lastGood / f;
        method.apply(g, limits);
        ++st->stepCount;
        first = false;
    }
    // Runs on every exit from the loop, failures and aborts included, so that no added gmin is
    // left for the next method.
    method.apply(0, limits);
    limits.displayValue = 0;
    if (code == 0) {
        mode.initialisation = NewtonMode::Normal;
        mode.fixed = 0;
        code = num_NewtonSolve(ckt, mode, limits);
    }
    method.recordSteps(stats->totalIterations - startIterations);
    if (code && code != E_USERABORT) {
        std::string where;
        if (newtonCode == 0)
            where = "in the final solve without gmin";
        else
            where =
                JString::format("at gmin %g (%s)", tried,
                                first ? "none converged" : JString::format("last converged at %g", lastGood).c_str())
                    .c_str();
        noteAttempt(ckt, JString::format("%s: %s %s", method.title(),
                                         whyStopped(code == E_GMINNOCONV ? newtonCode : code).c_str(), where.c_str())
                             .c_str());
    }
    return code;
}

int num_JuncGminStepping(CktCircuit* ckt, NewtonMode& mode, int iterationLimit) {
    JuncGminStep method;
    return num_GminStepping(ckt, mode, iterationLimit, method);
}

int num_DiagGminStepping(CktCircuit* ckt, NewtonMode& mode, int iterationLimit) {
    DiagGminStep method;
    return num_GminStepping(ckt, mode, iterationLimit, method);
}

// Raises all sources together from 0 to full value through sourceFactor. From zero the first step
// is 0.2, since s is doubled before use; if 0.2 fails, s becomes 0.025 and the retry is at 0.025.
int num_SourceStepping(CktCircuit* ckt, NewtonMode& mode, int iterationLimit) {
    const CktOptions* o = ckt->options;
    CktStatistics* stats = ckt->statistics;
    NumericEngineState* st = num_GetEngineState(ckt);
    double s = 0.1;
    double r0 = 0.0;
    const int startIterations = stats->totalIterations;
    const long ceiling = static_cast<long>(stats->totalIterations) + o->sourceMaxIters;
    ana_PostVudEvent(ckt, EvSourceStepStarted, true, "");
    clearSolution(ckt);
    ckt->sourceFactor = 0.0;
    main_StatusRunningAnalysis("DC Operating Point - Source", "");

    mode.initialisation = NewtonMode::Normal;
    mode.fixed = 1;
    NewtonLimits limits;
    limits.iterationLimit = iterationLimit;

    SteppingBackup backup(ckt);
    int code = 0;
    int newtonCode = 0;
    double tried = 0.0;
    bool anyConverged = false;
    for (;;) {
        tried = ckt->sourceFactor;
        limits.displayValue = ckt->sourceFactor;
        main_StatusProgress(ckt->sourceFactor, -1, 0);
        code = num_NewtonSolve(ckt, mode, limits);
        newtonCode = code;
        if (o->sourceMaxIters >= 1 && stats->totalIterations > ceiling) {
            code = E_SOURCEITERLIMIT;
            break;
        }
        if (code == ER_GENERAL || code == E_BADMATRIX) break;
        if (ana_PollRun(ckt, false)) {
            code = E_USERABORT;
            break;
        }
        if (code) {
            s /= 8;
            // A failure with the sources at zero cannot be eased by a smaller step. Otherwise,
            // starting from s = 0.2, the eleventh failure in a row takes s to about 2.3e-11 and
            // stops the method.
            if (s < 1e-10 || ckt->sourceFactor == 0.0) {
                code = E_SOURCENOCONV;
                break;
            }
            backup.restore();
        } else {
            // Leaves before r0 is updated, so r0 holds the last converged factor below 1.
            if (ckt->sourceFactor >= 1.0) break;
            anyConverged = true;
            backup.save();
            s = std::min(2 * s, 0.2);
            r0 = ckt->sourceFactor;
        }
        // Steps from the last converged factor r0, not from the one that may just have failed, and
        // is capped so that the last step lands exactly on 1.
        ckt->sourceFactor = std::min(r0 + s, 1.0);
        ++st->stepCount;
    }
    // Needed on failure as well: the methods that follow must see the sources at full value.
    ckt->sourceFactor = 1.0;
    limits.displayValue = 0;
    if (code == 0) {
        mode.initialisation = NewtonMode::Normal;
        mode.fixed = 0;
        code = num_NewtonSolve(ckt, mode, limits);
    }
    stats->sourceStepIterations += stats->totalIterations - startIterations;
    if (code && code != E_USERABORT) {
        const std::string where =
            anyConverged ? JString::format("past the last converged source factor %g (step %g)", r0, tried - r0).c_str()
                         : JString::format("at source factor %g (none converged)", tried).c_str();
        noteAttempt(ckt, JString::format("DC Operating Point - Source: %s %s",
                                         whyStopped(code == E_SOURCENOCONV ? newtonCode : code).c_str(), where.c_str())
                             .c_str());
    }
    return code;
}

// Tries plain Newton, then the sequence until a method gives a final code. Each stepping method
// begins from a cleared solution, so only the plain solve profits from a good starting point left
// by the caller.
int num_DcOperatingPoint(CktCircuit* ckt, int analysisMode, int iterationLimit, int initialisation,
                         bool extraIteration) {
    const CktOptions* o = ckt->options;
    CktStatistics* stats = ckt->statistics;
    NumericEngineState* st = num_GetEngineState(ckt);
    NewtonMode mode;
    mode.analysis = analysisMode;
    mode.initialisation = initialisation;
    NewtonLimits limits;
    limits.iterationLimit = iterationLimit;
    limits.extraIteration = extraIteration ? 1 : 0;
    const int startIterations = stats->totalIterations;
    st->opAttempts.clear();

    // Stays -1 if no solve is tried. This is not a final code, so with noOpIter set the sequence
    // below starts at once.
    int code = -1;
    if (initialisation == NewtonMode::Junction) {
        const bool uic = num_IsUicTransient(ckt);
        if (!o->noOpIter || uic) {
            st->opMethod = OpMethodJi2;
            main_StatusRunningAnalysis("DC Operating Point", "");
            limits.nodeLimitReorder = 1;
            code = num_NewtonSolve(ckt, mode, limits);
            // Turned into a final code, so a node limit hit in this first solve ends the analysis
            // instead of starting the fall-back methods.
            if (code == E_NODELIMIT) code = ER_GENERAL;
            // A UIC transient takes the result of the Junction solve as it is; otherwise a second
            // solve in Normal mode must converge too.
            if (code == 0 && !uic) {
                mode.initialisation = NewtonMode::Normal;
                mode.fixed = 0;
                code = num_NewtonSolve(ckt, mode, limits);
            }
            stats->ji2Iterations += stats->totalIterations - startIterations;
        }
    } else {
        code = num_NewtonSolve(ckt, mode, limits);
        stats->ji2Iterations += stats->totalIterations - startIterations;
    }
    if (code > 0)
        noteAttempt(ckt, JString::format("DC Operating Point: %s after %d iterations", whyStopped(code).c_str(),
                                         stats->totalIterations - startIterations)
                             .c_str());

    std::string sequence = o->dcopSequence ? o->dcopSequence : "default";
    if (strcasecmp(sequence.c_str(), "default") == 0)
        sequence = num_CountLatchCandidates(ckt) ? "JUNCGMIN|SOURCE|GMIN|PTA" : "SOURCE|GMIN|PTA";
    // Checked even if Newton has already converged, so a misplaced PTA is an error regardless of
    // whether the sequence is needed.
    if (!num_ParseDcopSequence(sequence.c_str())) {
        ckt_AddError(ckt, "Invalid dcopSequence option value. If PTA is present, it must be the last entry");
        st->opMethod = OpMethodNone;
        return ER_GENERAL;
    }
    if (!isFinalCode(code)) {
        for (const std::string& token : splitSequence(sequence.c_str())) {
            const char* t = token.c_str();
            if (strcasecmp(t, "GMIN") == 0) {
                st->opMethod = OpMethodGmin;
                code = num_DiagGminStepping(ckt, mode, iterationLimit);
            } else if (strcasecmp(t, "JUNCGMIN") == 0) {
                st->opMethod = OpMethodGmin;
                code = num_JuncGminStepping(ckt, mode, iterationLimit);
            } else if (strcasecmp(t, "SOURCE") == 0) {
                st->opMethod = OpMethodSource;
                code = num_SourceStepping(ckt, mode, iterationLimit);
            } else if (strcasecmp(t, "PTA") == 0) {
                st->opMethod = OpMethodPta;
                code = num_PseudoTransient(ckt, mode, iterationLimit);
            } else if (strcasecmp(t, "none") != 0) {
                // An unknown name leaves code as the previous method set it, and the loop moves
                // on.
                ckt_AddWarning(ckt, "Unrecognised DCOP method '%s' in DCOPSEQUENCE option", t);
            }
            if (isFinalCode(code)) break;
        }
    }
    // Reached when noOpIter is set and the sequence holds no method that runs, for example "none".
    if (code == -1) {
        ckt_AddError(ckt, "No DC operating point analysis specified");
        code = ER_GENERAL;
    }
    if (code == E_SINGULAR) {
        num_SingularMatrixMessage(ckt);
        code = ER_SINGULAR;
    }
    // A failure after fall-back methods says how far each got, in the order
    // they were tried; a plain Newton alone is told by the failure itself.
    if (code != 0 && code != E_USERABORT && st->opAttempts.size() > 1) {
        std::string text = "Operating point methods tried:";
        for (const std::string& a : st->opAttempts) text += "\n" + a;
        ckt_AddError(ckt, "%s", text.c_str());
    }
    st->opAttempts.clear();
    st->opMethod = OpMethodNone;
    ana_PostVudEvent(ckt, code == 0 ? EvOpComplete : EvOpFailed, true, "");
    // Done last, because the tests and messages above work with the Newton code.
    if (code == E_ITERLIM) code = E_DCNOCONV;
    return code;
}

// Alternates between the analog solve and the event-driven check until the latter reports that it
// has settled. A zero return therefore means both that the solve converged and that settled was
// set.
int num_OperatingPointLoop(CktCircuit* ckt, int analysisMode, int iterationLimit, bool notice, bool junction,
                           bool extraIteration, double time) {
    if (notice) ckt_ExtVudBeginIteration(ckt);
    double instances = 0;
    ckt_ExtVudGetStatistic(ckt, "numInsts", &instances);
    int passes = 1;
    // Without event-driven instances one pass is enough; otherwise maxOpAlternations bounds the
    // passes.
    if (instances != 0) {
        double alternations = 0;
        ckt_ExtVudGetStatistic(ckt, "maxOpAlternations", &alternations);
        passes = static_cast<int>(alternations);
    }
    int code = 0;
    bool settled = false;
    for (int pass = 0; pass < passes; ++pass) {
        code = num_DcOperatingPoint(ckt, analysisMode, iterationLimit,
                                    junction ? NewtonMode::Junction : NewtonMode::Predictor, extraIteration);
        if (code == 0 && !ckt_ExtVudCheckTimePoint(ckt, &settled, time)) code = ER_GENERAL;
        // Errors added to the circuit during the pass fail it even when the solver returned 0.
        if (code == 0 && ckt_HasErrors(ckt)) code = ER_GENERAL;
        if (code || settled) break;
        ana_PostVudEvent(ckt, EvNewEvtOp, false, JString::format("%d", pass));
    }
    if (code == 0 && !settled) {
        ckt_AddError(ckt,
                     "Too many analog/event-driven solution iterations\nThis may be due to an unstable "
                     "feedback loop e.g. an oscillator\nUse an \"Initial Condition\" to break loop during DC "
                     "bias calculation");
        StringList unsettled;
        ckt_ExtVudGetUnsettledNodes(ckt, unsettled);
        for (const JString& name : unsettled)
            ckt_AddError(ckt, "Convergence problem at event driven node '%s'", name.c_str());
        code = ER_GENERAL;
    }
    return code;
}

// Starts from Junction initialisation at time 0, and announces the iteration to the event-driven
// side.
int num_FirstOperatingPoint(CktCircuit* ckt, int analysisMode, int iterationLimit) {
    return num_OperatingPointLoop(ckt, analysisMode, iterationLimit, true, true, false, 0.0);
}

// Starts in Predictor mode, which makes num_DcOperatingPoint do a single Newton solve before any
// fall-back. The event-driven side is told of a new iteration only for a TranOp analysis.
int num_SweepOperatingPoint(CktCircuit* ckt, int analysisMode, int iterationLimit, bool extraIteration, double time) {
    return num_OperatingPointLoop(ckt, analysisMode, iterationLimit, analysisMode == NewtonMode::TranOp, false,
                                  extraIteration, time);
}
