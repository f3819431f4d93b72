// The safe-operating-area test at every output point: each check reads its
// quantity, keeps its extremes and running integral, and turns a stay out
// of range that lasts its x-window into a recorded failure; the final point
// of an analysis tests the mean and starts the next run afresh.
#include <strings.h>

#include <cmath>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "analysis/OutputServices.h"
#include "expr/ParseTree.h"
#include "monitor/Soa.h"

namespace {

SoaMessageRoute g_route = nullptr;

}  // namespace

void soa_SetMessageRoute(SoaMessageRoute route) { g_route = route; }

std::string SoaResult::text(bool brief) const {
    const std::string head = stepLabel.empty() ? "'" + label : stepLabel + ": '" + label;
    const std::string bound = which == 2 ? "maximum" : "minimum";
    if (kind == 1) return head + "' failure. Mean value exceeded maximum limit " + soa_Number(limit) + ".";
    if (kind != 0) return std::string();
    if (brief)
        return head + "' violated " + bound + " limit " + soa_Number(limit) + ". First failure from " +
               soa_Number(fromX) + " to " + soa_Number(toX) + ".";
    return head + "' failure from " + soa_Number(fromX) + " to " + soa_Number(toX) + ". Violated " + bound + " limit " +
           soa_Number(limit);
}

void SoaContext::addResult(const SoaResult& result) {
    results.push_back(result);
    if (messageOutput && g_route) g_route((result.text(brief != 0) + "\n").c_str());
}

bool SoaCheck::readValue(CktCircuit* circuit, double& value) {
    switch (quantityKind) {
    case Node: value = static_cast<double>(circuit->rhsOld[node1]); return true;
    case NodeDifference: value = static_cast<double>(circuit->rhsOld[node1] - circuit->rhsOld[node2]); return true;
    case InstanceQuantity:
    case NegatedQuantity: {
        ParamValue v;
        if (ckt_AskInstanceParam(circuit, instance, parameterId, &v, 0) != 0) return false;
        value = quantityKind == NegatedQuantity ? -v.scalar.real : v.scalar.real;
        return true;
    }
    case Expression: {
        double v = 0.0;
        tree->evaluate(circuit, &v, nullptr);
        value = v;
        return true;
    }
    default: return false;
    }
}

void SoaCheck::record(SoaContext& context, const std::string& step, double from, double to, double bound, int which,
                      int kind) {
    SoaResult r;
    r.label = label;
    r.stepLabel = step;
    r.fromX = from;
    r.toX = to;
    r.limit = bound;
    r.which = which;
    r.kind = kind;
    context.addResult(r);
}

bool SoaCheck::checkPoint(CktCircuit* circuit, bool final, const std::string& step, double x, bool brief,
                          SoaContext& context) {
    double v = 0.0;
    if (!readValue(circuit, v)) return false;
    testValue(v, final, step, x, brief, context);
    return true;
}

// Testing the last value again at its own x adds nothing to the extremes or
// the integral, and closes the stay it is in like a final point.
void SoaCheck::endRun(const std::string& step, bool brief, SoaContext& context) {
    if (testedInRun) testValue(lastValue, true, step, previousX, brief, context);
}

void SoaCheck::testValue(double v, bool final, const std::string& step, double x, bool brief, SoaContext& context) {
    testedInRun = !final;
    lastValue = v;
    if (v > maxSeen) {
        maxSeen = v;
        xAtMax = x;
    }
    if (v < minSeen) {
        minSeen = v;
        xAtMin = x;
    }
    integral += (x - previousX) * v;
    previousX = x;
    if (windowMode == SoaPeak && (resultCount < 1 || !brief)) {
        const int t = v < minimum ? 1 : v <= maximum ? 0 : 2;
        auto boundOf = [&](int s) { return s == 1 ? minimum : maximum; };
        // A sweep may run down as well as up: a stay lasts its span.
        const double lasted = std::fabs(x - stateStart);
        if (t == state && !final) {
            if (lasted >= xWindow && (t == 1 || t == 2)) violated = true;
        } else {
            if ((state == 1 || state == 2) && lasted >= xWindow) {
                record(context, step, stateStart, x, boundOf(state), state, 0);
                violated = true;
                ++resultCount;
            } else if (final && xWindow <= 0.0 && (t == 1 || t == 2)) {
                record(context, step, x, x, boundOf(t), t, 0);
                violated = true;
                ++resultCount;
            }
            stateStart = x;
            previousState = state;
            state = t;
        }
    }
    if (final) {
        stateStart = 0.0;
        state = previousState = resultCount = 0;
        // A run that ends at x = 0 (an operating point, a sweep down to 0)
        // spans nothing: it has no mean to test or keep.
        if (x != 0.0) {
            const double mean = integral / x;
            if (windowMode == SoaMean && mean > maximum) {
                record(context, step, x, x, maximum, 2, 1);
                violated = true;
            }
            if (std::abs(largestMean) < std::abs(mean)) largestMean = mean;
        }
        integral = 0.0;
        previousX = 0.0;
    }
}

void SoaContext::checkPoint(CktCircuit* circuit, bool final, double x) {
    for (const std::unique_ptr<SoaCheck>& check : checks)
        check->checkPoint(circuit, final, stepLabel, x, brief != 0, *this);
}

void SoaContext::endRun() {
    for (const std::unique_ptr<SoaCheck>& check : checks) check->endRun(stepLabel, brief != 0, *this);
}

int soa_CheckPoint(CktCircuit* circuit, int final, double x) {
    const CktOptions* options = circuit ? circuit->options : nullptr;
    if (!options || !options->soaMode || strcasecmp(options->soaMode, "off") == 0) return 0;
    const bool tested = x >= options->soaStart && (options->soaEnd < 0.0 || x <= options->soaEnd);
    if (!tested && !final) return 0;
    // A circuit without definitions has no context and needs none.
    SoaContext* context = ckt_FindLocalData<SoaContext>(circuit);
    if (!context) return 0;
    // A final point outside the span is not tested, but the run still ends:
    // a stay out of range that lasts past soaEnd is a failure up to the
    // last point tested, and the next run must not carry it on.
    if (tested)
        context->checkPoint(circuit, final != 0, x);
    else
        context->endRun();
    return 0;
}

namespace {
// The analyses reach the check through their monitoring table.
struct InstallSoaCheck {
    InstallSoaCheck() {
        AnalysisMonitorServices services = ana_GetMonitorServices();
        services.checkPoint = [](CktCircuit* ckt, int mode, double x) { soa_CheckPoint(ckt, mode, x); };
        ana_SetMonitorServices(services);
    }
} installSoaCheck;
}  // namespace
