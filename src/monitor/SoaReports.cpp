// Safe-operating-area reports: the list-file sections "SOA Definitions" and
// "SOA Results", and the records the script functions return.
#include <algorithm>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"
#include "expr/ExprPrint.h"
#include "expr/ParseTree.h"
#include "monitor/Soa.h"

// With no step label, "M1" above a limit of 5 from 1 to 2 gives 'M1';1;2;over;5. A mean failure is
// recorded with which 2 and the same x twice, so it reads "over" with equal ends.
std::string SoaResult::listText() const {
    const std::string head = stepLabel.empty() ? "'" + label + "'" : stepLabel + ": '" + label + "'";
    return head + ";" + soa_Number(fromX) + ";" + soa_Number(toX) + ";" + (which == 2 ? "over" : "under") + ";" +
           soa_Number(limit);
}

std::string SoaCheck::describe() const {
    const std::string limits =
        ", Min: " + soa_Number(minimum) + ", Max: " + soa_Number(maximum) + ", Xwindow: " + soa_Number(xWindow);
    switch (quantityKind) {
    case Expression:
        return "Label: " + label + ", Expression: " + expr_TreeToText(tree ? tree->main : nullptr) + limits;
    case InstanceQuantity:
    case NegatedQuantity:
        return "Label: " + label + ", Instance: " + (instance && instance->name ? instance->name : "") + limits;
    case Node:
    case NodeDifference: return "Label: " + label + ", RHS" + limits;
    default: return "unknown";
    }
}

// The end of a run resets the stay, the failure count and the integral but leaves the extremes,
// the largest mean and the violated flag, so this line sums up the runs so far and not just the
// last one.
std::string SoaCheck::maxMinText() const {
    return label + ";" + soa_Number(minSeen) + ";" + soa_Number(xAtMin) + ";" + soa_Number(maxSeen) + ";" +
           soa_Number(xAtMax) + ";" + soa_Number(largestMean) + ";" + (violated ? "violation" : "clear");
}

std::string SoaCheck::definitionText() const {
    const char* mode = windowMode == SoaPeak   ? "Peak"
                       : windowMode == SoaMean ? "Mean"
                       : windowMode == SoaRms  ? "Rms"
                                               : "unknown";
    return label + ";" + soa_Number(minimum) + ";" + soa_Number(maximum) + ";" + soa_Number(xWindow) + ";" +
           soa_Number(derate) + ";" + mode;
}

void SoaContext::writeDefinitions(std::vector<std::string>& lines) const {
    for (const auto& c : checks) lines.push_back(c->describe());
}

// With 5 results of which 3 were written, onlyNew gives the last 2 and moves writtenCount to 5. A
// full listing leaves writtenCount alone, so a later onlyNew call may repeat lines from it. While
// listOutput is off nothing is marked as written either, and those results still count as new.
void SoaContext::writeResults(std::vector<std::string>& lines, bool onlyNew) {
    if (!listOutput) return;
    // The min keeps the start inside the list should results hold fewer entries than were once
    // written.
    for (size_t i = onlyNew ? std::min(writtenCount, results.size()) : 0; i < results.size(); ++i)
        lines.push_back(results[i].text(brief != 0));
    if (onlyNew) writtenCount = results.size();
}

void SoaContext::resultStrings(std::vector<std::string>& lines) const {
    for (const SoaResult& r : results) lines.push_back(r.listText());
}

void SoaContext::maxMinStrings(std::vector<std::string>& lines) const {
    for (const auto& c : checks) lines.push_back(c->maxMinText());
}

void SoaContext::definitionStrings(std::vector<std::string>& lines) const {
    for (const auto& c : checks) lines.push_back(c->definitionText());
}

// Values follow the order of checks, but ignoreWindow drops those with an x-window, so positions
// then no longer match the other lists. With derate 0.8, maximum 80 and maxSeen 60, the derated
// ratio is 60 / 80 = 0.75 and the other 0.8 * 60 / 80 = 0.6, as against a limit of 100.
void SoaContext::overloadValues(std::vector<double>& values, bool ignoreWindow, bool derated) const {
    for (const auto& c : checks) {
        if (ignoreWindow && c->xWindow > 0.0) continue;
        // Against the limit before derating, unless asked for the derated one.
        const double f = derated ? 1.0 : c->derate;
        double ratio = 0.0;
        if (c->windowMode == SoaPeak) {
            // Only a positive maximum and a negative minimum give a ratio, which also rules out a
            // division by zero. A minimum of -10 with minSeen at -12 gives 1.2 when derated, and
            // the worse side wins.
            const double a = c->maximum > 0.0 ? f * c->maxSeen / c->maximum : 0.0;
            const double b = c->minimum < 0.0 ? f * c->minSeen / c->minimum : 0.0;
            ratio = std::max(a, b);
        } else if (c->windowMode == SoaMean) {
            // largestMean moves only when a run ends, so a mean check does not yet reflect a run
            // in progress.
            ratio = c->maximum > 0.0 ? f * c->largestMean / c->maximum : 0.0;
        }
        values.push_back(ratio);
    }
}

// False means the option is off or there is no circuit to ask. True does not promise lines: a
// circuit without checks adds none.
bool soa_WriteDefinitions(CktCircuit* circuit, std::vector<std::string>& lines) {
    if (!circuit || !circuit->options || !circuit->options->soaWriteDefs) return false;
    if (SoaContext* context = soa_GetContext(circuit)) context->writeDefinitions(lines);
    return true;
}

int soa_WriteResults(CktCircuit* circuit, std::vector<std::string>& lines, bool onlyNew) {
    if (SoaContext* context = soa_GetContext(circuit)) context->writeResults(lines, onlyNew);
    return 0;
}

int soa_GetResults(CktCircuit* circuit, std::vector<std::string>& lines) {
    if (SoaContext* context = soa_GetContext(circuit)) context->resultStrings(lines);
    return 0;
}

int soa_GetMaxMinResults(CktCircuit* circuit, std::vector<std::string>& lines) {
    if (SoaContext* context = soa_GetContext(circuit)) context->maxMinStrings(lines);
    return 0;
}

int soa_GetOverloadResults(CktCircuit* circuit, std::vector<double>& values, bool ignoreWindow, bool derated) {
    if (SoaContext* context = soa_GetContext(circuit)) context->overloadValues(values, ignoreWindow, derated);
    return 0;
}

int soa_GetDefinitions(CktCircuit* circuit, std::vector<std::string>& lines) {
    if (SoaContext* context = soa_GetContext(circuit)) context->definitionStrings(lines);
    return 0;
}
