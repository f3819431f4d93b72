/*
 * Turns one .SETSOA line into a SoaDefinition and hands it to the circuit. One cursor runs through
 * a copy of the line: sp_GetToken takes the words, and soa_ReadToken takes over after a quantity
 * to read its bracketed range, so the loop relies on the cursor being left past that range. A word
 * that is no known keyword counts as a quantity. The definition is filled locally and added as the
 * last step, so the error returns leave the circuit without it.
 */
#include "Ri/RiSetSoa.h"

#include <strings.h>

#include <memory>
#include <string>

#include "Ri/NetlistReader.h"
#include "monitor/Soa.h"
#include "netlist/Subckt.h"
#include "platform/brismol/Tokens.h"

namespace {

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The range reader passes over words before the opening bracket, so that
// "out=0,5)" would read as a range with no value, which never fails.
bool rangeOpensHere(const char* cursor) {
    while (*cursor == ' ' || *cursor == '\t' || *cursor == '=' || *cursor == ',') ++cursor;
    // For "out=(0,5)" the scan skips "=" and stops at the bracket; for "out=0,5)" it stops at 0
    // and refuses. The pointer is passed by value, so the caller's cursor stays put.
    return *cursor == '(';
}

// A value may be written in double quotes, apostrophes or braces.
std::string unquoted(const std::string& v, bool braces) {
    // The length test keeps a lone quote, which is its own front and back, from being cut; just
    // one outer pair is removed.
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'') ||
                          (braces && v.front() == '{' && v.back() == '}')))
        return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

void ri_ReadSetSoaControl(RiLine& line, const SubcktContext& context, CktCircuit* circuit) {
    const std::string text(line.text.view());
    ScanSpec spec;
    // With "=" as a separator, "LABEL=text" gives two words, the keyword and then its value.
    spec.separators = " \t=,";
    spec.singleChars = "()";
    spec.openQuotes = "\"{'";
    spec.closeQuotes = "\"}'";
    const char* cursor = text.c_str();
    int kind = TokenEnd;
    sp_GetToken(cursor, spec, nullptr, &kind);  // the control word

    SoaDefinition d;
    d.location = line.locationText();
    d.subcktPath = context.path().str();
    if (!context.isTop() && context.header()) {
        auto names = std::make_shared<SoaNameSet>();
        for (const JString& pin : context.header()->pins) names->set(pin.str(), context.mapNode(pin.c_str()).str());
        d.nameSet = std::move(names);
    }
    bool model = false, instance = false;
    auto value = [&](bool braces) {
        int k = TokenEnd;
        const JString v = sp_GetToken(cursor, spec, nullptr, &k);
        // A keyword at the end of the line yields an empty value rather than an error.
        return k == TokenEnd ? std::string() : unquoted(v.str(), braces);
    };
    while (true) {
        char delimiter = 0;
        const JString tokenText = sp_GetToken(cursor, spec, &delimiter, &kind);
        if (kind == TokenEnd) break;
        const std::string word = tokenText.str();
        // Ranges are consumed together with their quantity below, so a bracket met here has no
        // quantity before it.
        if (kind == TokenSingle) {
            ri_ReportLineError(line, "Limit range without a quantity in .SETSOA control");
            return;
        }
        if (same(word, "label")) {
            d.label = value(false);
        } else if (same(word, "model")) {
            d.kind = SoaModel;
            d.modelName = value(false);
            d.qualifiedModelName = context.qualifyByDefinition(d.modelName.c_str(), true).str();
            model = true;
        } else if (same(word, "inst")) {
            d.kind = SoaInstance;
            d.instanceName = value(false);
            instance = true;
        } else if (same(word, "allowwild")) {
            d.allowWild = true;
        } else if (same(word, "allowunused")) {
            d.allowNoMatch = true;
        } else if (same(word, "device")) {
            d.deviceName = value(false);
        } else if (same(word, "derating")) {
            d.derating = value(true);
        } else if (same(word, "mean")) {
            d.windowMode = SoaMean;
        } else if (same(word, "rms")) {
            d.windowMode = SoaRms;
        } else {
            SoaLimit limit;
            limit.expression = unquoted(word, true);
            if (!rangeOpensHere(cursor) || !soa_ReadToken(limit, cursor)) {
                ri_ReportLineError(line, "Cannot read the limit range of '%s' in .SETSOA control",
                                   limit.expression.c_str());
                return;
            }
            d.limits.push_back(std::move(limit));
        }
    }
    // Tested after the whole line is read, so the order of MODEL and INST does not matter; d.kind
    // would show just the later one.
    if (model && instance) {
        ri_ReportLineError(line, "A .SETSOA control names either a model or an instance, not both");
        return;
    }
    soa_AddDefinition(circuit, d);
}
