// The expression engine over arbitrary text: user functions and parameters
// defined from the leading lines, the last line compiled, classified,
// printed and evaluated with its derivatives at each optimise level, and
// rewritten through name mappers. Output of the engine is caught: any
// internal-error text is a finding.
#include <cstring>
#include <vector>

#include "FuzzTargets.h"
#include "expr/ExprPrint.h"
#include "expr/ParseTree.h"
#include "expr/UserFunc.h"
#include "expr/Variables.h"
#include "expr/tests/ExprTestHost.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Streams.h"

namespace {
// Input up to its first NUL is split into lines: those before the last may define functions and
// parameters, and the last is the expression under test. The same lines go through runOnce() at
// optimise levels 0, 1 and 2, each time on a fresh FakeCircuit. Output reaching the hook collects
// here across all three runs, and fuzz_Expression() returns it as a finding if it holds the
// internal-error text. The host and hook are set before the first run and withdrawn after the
// last.
std::string caught;

void catchOutput(JString text) { caught += text.str(); }

// Node "a" becomes "x1.a".
void prefixNode(std::string& out, const std::string& name, long) { out = "x1." + name; }

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        // There is at least one entry even for empty text, which makes lines.back() valid in
        // runOnce(). A final newline adds an empty last line: "a\n" gives "a" and "".
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return lines;
        start = nl + 1;
    }
}

// ".func name(a,b) body"
void defineFunction(FakeCircuit& fc, const std::string& line) {
    // Position 6 is just past ".func ". For ".func f(a,b) a+b" the brackets are at 7 and 11,
    // giving name "f", arguments "a,b" and body " a+b".
    const size_t open = line.find('(', 6);
    const size_t close = line.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return;
    const std::string name = line.substr(6, open - 6);
    std::vector<std::string> formals;
    std::string args = line.substr(open + 1, close - open - 1);
    size_t p = 0;
    // args never changes, so this test only skips the loop for "()"; the break after the last
    // argument ends it. "a," yields "a" and an empty name.
    while (!args.empty()) {
        const size_t comma = args.find(',', p);
        formals.push_back(args.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
        if (comma == std::string::npos) break;
        p = comma + 1;
    }
    if (name.empty()) return;
    expr_DefineUserFunction(fc.ckt(), name, formals, line.substr(close + 1));
}

// ".param name=text"
void defineParameter(FakeCircuit& fc, const std::string& line) {
    const size_t eq = line.find('=');
    // The name starts at 7, so an equals sign there would leave it empty. ".param k=2" has it at
    // 8: name "k", text "2".
    if (eq == std::string::npos || eq <= 7) return;
    const std::string text = line.substr(eq + 1);
    const char* cursor = text.c_str();
    std::unique_ptr<INPparseTree> tree;
    ExprMessages messages;
    expr_ParseExpression(fc.ckt(), &cursor, tree, messages, 0, 0);
    if (tree) expr_DefineParam(fc.ckt(), tree, line.substr(7, eq - 7), text, "", false);
}

void runOnce(const std::vector<std::string>& lines, int optimise, unsigned flags) {
    FakeCircuit fc;
    fc.options.optimise = optimise;
    fc.setVoltage("a", 0.7);
    fc.setVoltage("b", -1.3);
    fc.setVoltage("c", 2.5);
    // Writing i + 1 keeps the last line out of the definitions. They are made in line order, and
    // lines with neither prefix are ignored.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind(".func ", 0) == 0)
            defineFunction(fc, lines[i]);
        else if (lines[i].rfind(".param ", 0) == 0)
            defineParameter(fc, lines[i]);
    }
    const std::string& text = lines.back();
    const char* cursor = text.c_str();
    std::unique_ptr<INPparseTree> tree;
    ExprMessages messages;
    expr_ParseExpression(fc.ckt(), &cursor, tree, messages, 0, flags);

    bool error = false;
    ExprRewriteOptions options;
    // The text length picks dialect 0, 1 or 2, so an input repeats with the same one: 7 characters
    // give 1.
    options.dialect = static_cast<int>(text.size() % 3);
    ExprNameMappers mappers;
    mappers.node = prefixNode;
    (void)expr_RewriteExpressionText(fc.ckt(), 0, text, mappers, options, error);
    // Rewriting takes the text, not the tree, so it has already run even for text that does not
    // parse.
    if (!tree) return;

    (void)expr_TreeToText(tree->main);
    if (!expr_ClassifyTree(tree.get(), fc.ckt(), messages, false, false)) return;
    for (const ExprNode* root : tree->subExprs) (void)expr_TreeToText(root);
    for (const ExprNode* d : tree->derivatives) (void)expr_TreeToText(d);
    // Taken after classification has succeeded; both arrays get one slot per dependency, and the
    // dependency values start at zero.
    const size_t n = tree->deps.size();
    std::vector<double> depValues(n), derivs(n);
    double value = 0.0;
    uint8_t clamped = 0;
    (void)tree->evaluateWithDerivatives(fc.ckt(), &value, depValues.data(), derivs.data(), &clamped);
    // The value-only form reads no dependency values: only for trees without.
    if (n == 0) (void)tree->evaluate(fc.ckt(), &value, nullptr);
}
}  // namespace

std::string fuzz_Expression(const uint8_t* data, size_t size) {
    static FakeHost host;
    expr_SetHost(&host);
    caught.clear();
    sp_PublishDynamicFunction("outputToStdout", reinterpret_cast<void*>(&catchOutput));
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));  // the engine's texts end at a NUL
    const std::vector<std::string> lines = splitLines(text);
    // Only level 1 parses with kExprCircuitDependent; levels 0 and 2 pass no flags.
    for (int optimise = 0; optimise <= 2; ++optimise)
        runOnce(lines, optimise, optimise == 1 ? unsigned(kExprCircuitDependent) : 0u);
    sp_PublishDynamicFunction("outputToStdout", nullptr);
    expr_SetHost(nullptr);
    if (caught.find("Error found in module") != std::string::npos) return "internal error: " + caught;
    return std::string();
}
