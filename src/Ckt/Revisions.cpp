// .REVISE records: a pattern over random-variable keys, a mode and an
// expression whose value replaces the drawn value of every variable the
// pattern matches.
#include <cstdio>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktOptions.h"
#include "Ckt/RandomVarTable.h"
#include "expr/ExprPrint.h"
#include "expr/ExprUtil.h"
#include "expr/Optimiser.h"
#include "expr/ParseTree.h"
#include "platform/brismol/Tokens.h"

int RevInfo::typeIndex = CktLocalData::allocateTypeIndex();

RevisionRecord::RevisionRecord() = default;
RevisionRecord::~RevisionRecord() = default;

// The list owns its records. Table entries that point to them hold plain pointers and must not be
// followed after this.
RevInfo::~RevInfo() {
    for (RevisionRecord* r = head; r;) {
        RevisionRecord* next = r->next;
        delete r;
        r = next;
    }
}

RevInfo* expr_GetRevInfo(CktCircuit* circuit) { return ckt_GetLocalData<RevInfo>(circuit); }

// A null circuit or null options selects glob matching.
int RevInfo::match(CktCircuit* circuit, const char* pattern, const char* key) {
    const bool regexp = circuit && circuit->options && circuit->options->reviseRegexp;
    return regexp ? sp_RegexpMatch(pattern, key) : sp_GlobMatch(pattern, key);
}

bool RevisionRecord::compile(CktCircuit* circuit, std::string& why) {
    ExprMessages messages;
    std::unique_ptr<INPparseTree> made;
    bool ok = expr_ParseExpressionChecked(circuit, text.c_str(), made, 0, messages);
    // A parse can succeed and still leave a name unbound; that counts as a failure, and a message
    // is added only when the parser gave none.
    if (ok && !expr_IsFullyBound(*made)) {
        ok = false;
        if (messages.empty()) expr_AddMessage(messages, "The expression names a parameter that is not defined");
    }
    // Any message left by now rejects the expression, even if both parsing and classification
    // returned success.
    if (ok && (!expr_ClassifyTree(made.get(), circuit, messages, false, false) || !messages.empty())) ok = false;
    if (!ok) {
        why = expr_JoinMessages(messages, "");
        tree.reset();
        return false;
    }
    // The tree is stored only after all checks have passed; the failure path above drops an
    // earlier one instead.
    tree = std::move(made);
    return true;
}

bool RevisionRecord::evaluate(CktCircuit* circuit) {
    if (!tree) return false;
    double v = 0.0;
    const int r = tree->evaluate(circuit, &v, nullptr);
    // Stored even when the evaluation fails, so callers have to look at the result before they
    // rely on value.
    value = v;
    return r == 0;
}

// Turns the revision into a number relative to the tolerance. RevRel is returned as it stands and
// needs no division, which is why it is handled before the zero test.
double RevisionRecord::convert(CktCircuit* circuit, double tolerance) {
    if (mode == RevRel) return value;
    if (tolerance == 0.0) {
        // The message shows the compiled expression when there is one, else the text as written.
        const std::string defined = tree ? expr_TreeToText(tree->main) : text;
        ckt_AddError(circuit,
                     "%s: .REVISE evaluation failed.Division by zero while converting tolerance value from absolute "
                     "to relative. In parameter %s, defined as { %s }",
                     owner ? owner->location.c_str() : "", pattern.c_str(), defined.c_str());
        return 0.0;
    }
    // With value 0.02 and tolerance 0.1, RevAbs gives 0.2 and RevShift gives 1.2.
    if (mode == RevAbs) return value / tolerance;
    if (mode == RevShift) return 1.0 + value / tolerance;
    return 1.0;
}

bool expr_AddRevision(RevInfo* info, CktCircuit* circuit, const char* pattern, const char* expression,
                      const char* modeWord) {
    if (!info) return false;
    auto* r = new RevisionRecord();
    const char* w = modeWord ? modeWord : "";
    // The mode word is compared without regard to letter case. A missing or unknown word becomes
    // RevOther, for which convert returns 1 when the tolerance is not zero.
    r->mode = expr_EqualNoCase(w, "abs")     ? RevAbs
              : expr_EqualNoCase(w, "shift") ? RevShift
              : expr_EqualNoCase(w, "rel")   ? RevRel
                                             : RevOther;
    r->text = expression ? expression : "";
    std::string why;
    if (!r->compile(circuit, why)) {
        // The item stays (it still covers its variables, which then take
        // the value 0), but the user learns of it where it was written.
        ckt_AddError(circuit, "%s: .REVISE expression '%s' for '%s' is not valid%s%s", info->location.c_str(),
                     r->text.c_str(), pattern ? pattern : "", why.empty() ? "" : "\n", why.c_str());
    }
    r->pattern = pattern ? pattern : "";
    r->owner = info;
    // Appending keeps the records in the order they were added, which linkRevisions relies on to
    // let the last match win.
    if (info->tail)
        info->tail->next = r;
    else
        info->head = r;
    info->tail = r;
    ++info->count;
    return true;
}
