// Evaluation of a compiled expression with its derivatives, as behavioural
// sources do at every Newton iteration.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expr/ExprHost.h"
#include "expr/ParseTree.h"

namespace {
// The host hands these out as CktNode pointers by a cast, so a handle may only be read back
// through nodeEquation and nodeName.
struct BenchNode {
    int equation;
    std::string name;
};

// Stands in for a circuit: nodes are made on first use by name, and the CktCircuit argument is
// ignored by all the overrides.
class BenchHost final : public ExprHost {
public:
    ExprCircuitOptions opts;
    ExprCircuitData store;
    std::map<std::string, std::unique_ptr<BenchNode>> nodes;
    // Indexed by equation number without a range check. Numbers start at 1, so the eight slots
    // hold seven nodes. At 0.7 the expression's divisor is 1 + 0.7 * 0.7 = 1.49, well away from
    // zero.
    std::vector<double> values = std::vector<double>(8, 0.7);

    const ExprCircuitOptions& options(CktCircuit*) override { return opts; }
    ExprCircuitState state(CktCircuit*) override { return {}; }
    ExprCircuitData& data(CktCircuit*) override { return store; }
    void addError(CktCircuit*, const std::string&) override {}
    CktNode* findNode(CktCircuit*, const std::string& name) override {
        auto it = nodes.find(name);
        return it == nodes.end() ? nullptr : reinterpret_cast<CktNode*>(it->second.get());
    }
    CktNode* findOrCreateNode(CktCircuit* c, const std::string& name) override {
        if (CktNode* n = findNode(c, name)) return n;
        // The empty slot goes in before size() is read, so the first node gets equation 1, the
        // second 2, and index 0 is left unused.
        auto& slot = nodes[name];
        slot = std::make_unique<BenchNode>(BenchNode{static_cast<int>(nodes.size()), name});
        return reinterpret_cast<CktNode*>(slot.get());
    }
    int nodeEquation(CktNode* n) override { return reinterpret_cast<BenchNode*>(n)->equation; }
    std::string nodeName(CktNode* n) override { return reinterpret_cast<BenchNode*>(n)->name; }
    const char* internName(CktCircuit*, const std::string&) override { return "x"; }
    int findBranch(CktCircuit*, const char*) override { return 0; }
    // Old and present solutions read the same array, so both give the same voltage for a node.
    double solutionOld(CktCircuit*, int eq) override { return values[eq]; }
    double solution(CktCircuit*, int eq) override { return values[eq]; }
};

// 20 nodes: 3 dependencies, 5 constants, 12 operators and functions.
const char* const kExpression = "v(a)*v(b)+sin(v(a))*2-v(b)/(1+v(a)*v(c))+exp(0.1*v(b))*tanh(v(c)-0.5)";

void evaluateWithDerivatives(benchmark::State& state, int optimise) {
    BenchHost host;
    // Set before the parse, so that parsing and classification both run under the chosen level.
    host.opts.optimise = optimise;
    expr_SetHost(&host);
    // Only a handle: the host's address cast to the circuit type, which the host's methods never
    // dereference.
    CktCircuit* circuit = reinterpret_cast<CktCircuit*>(&host);
    ExprMessages messages;
    // The parser takes the address of the text pointer, and kExpression itself is const, so it
    // gets a copy.
    const char* text = kExpression;
    std::unique_ptr<INPparseTree> tree;
    expr_ParseExpression(circuit, &text, tree, messages, 0, 0);
    if (!tree || !expr_ClassifyTree(tree.get(), circuit, messages, false, false)) {
        state.SkipWithError("expression did not compile");
        return;
    }
    // One slot per dependency, three for v(a), v(b) and v(c), allocated outside the timed loop.
    std::vector<double> depValues(tree->dependencyCount()), derivs(tree->dependencyCount());
    double value = 0;
    uint8_t clamped = 0;
    for (auto _ : state) {
        tree->evaluateWithDerivatives(circuit, &value, depValues.data(), derivs.data(), &clamped);
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(derivs.data());
    }
    // Frees the tree while the host is still installed; left to scope exit, it would go after the
    // host is cleared.
    tree.reset();
    expr_SetHost(nullptr);
}

void BM_ExprEvaluateWithDerivatives(benchmark::State& state) { evaluateWithDerivatives(state, 0); }
void BM_ExprEvaluateWithDerivativesOptimised(benchmark::State& state) { evaluateWithDerivatives(state, 2); }
}  // namespace

BENCHMARK(BM_ExprEvaluateWithDerivatives);
BENCHMARK(BM_ExprEvaluateWithDerivativesOptimised);
