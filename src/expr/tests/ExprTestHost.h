// A fake circuit for the expression tests: nodes with equation numbers, a
// solution vector, branches, options and a recording matrix.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "expr/ExprHost.h"
#include "expr/ExprUtil.h"
#include "expr/ParseTree.h"

// Backs the expression code with plain containers in place of a simulator circuit, so a test can
// set inputs and inspect what was written. ckt() hands out a FakeCircuit as an opaque CktCircuit*,
// and FakeHost casts it back on each call that needs the circuit; nodes travel as CktNode* in the
// same way. The host keeps no data of its own, so several circuits can share the one that
// FakeHostScope installs. That scope has to be alive while expression code calls back into the
// host.
struct FakeNode {
    std::string name;
    int equation = 0;
    bool skipConvergence = false;
};

struct FakeSource {
    std::string instance;
    std::string node;
    bool integral = false;
    std::unique_ptr<IFparseTree> tree;
};

struct FakeCircuit {
    ExprCircuitOptions options;
    ExprCircuitState state;
    ExprCircuitData data;
    std::vector<std::unique_ptr<FakeNode>> nodes;
    std::map<std::string, FakeNode*, std::less<>> byName;  // lower-case names
    // Indexed by equation number, so a circuit has room for 64 nodes, ground included.
    std::vector<double> solutionOld = std::vector<double>(64, 0.0);
    std::vector<double> solution = std::vector<double>(64, 0.0);
    std::set<std::string> interned;
    std::map<std::string, int> branches;  // lower-case device name -> equation
    std::vector<std::string> errors;
    std::map<std::pair<int, int>, long double> matrix;
    std::map<int, double> rhs;
    std::vector<FakeSource> sources;
    int nonConvergence = 0;
    bool multiRun = false;

    // Ground comes first and takes equation 0, which leaves 0 free as findBranch's answer for an
    // unknown device.
    FakeCircuit() { addNode("0"); }
    CktCircuit* ckt() { return reinterpret_cast<CktCircuit*>(this); }
    FakeNode* addNode(const std::string& name) {
        auto n = std::make_unique<FakeNode>();
        n->name = name;
        // Taken before the push, so the number equals the node's index in nodes. The unique_ptr
        // keeps the address in byName valid when the vector grows.
        n->equation = static_cast<int>(nodes.size());
        FakeNode* p = n.get();
        byName[expr_Lower(name)] = p;
        nodes.push_back(std::move(n));
        return p;
    }
    void setVoltage(const std::string& name, double v) {
        FakeNode* n = byName.count(expr_Lower(name)) ? byName[expr_Lower(name)] : addNode(name);
        // Both vectors get the value, so solutionOld() and solution() agree.
        solutionOld[n->equation] = v;
        solution[n->equation] = v;
    }
    int equationOf(const std::string& name) { return byName.at(expr_Lower(name))->equation; }
};

class FakeHost : public ExprHost {
public:
    static FakeCircuit* fc(CktCircuit* c) { return reinterpret_cast<FakeCircuit*>(c); }
    const ExprCircuitOptions& options(CktCircuit* c) override { return fc(c)->options; }
    ExprCircuitState state(CktCircuit* c) override { return fc(c)->state; }
    ExprCircuitData& data(CktCircuit* c) override { return fc(c)->data; }
    void addError(CktCircuit* c, const std::string& text) override { fc(c)->errors.push_back(text); }
    CktNode* findNode(CktCircuit* c, const std::string& name) override {
        auto it = fc(c)->byName.find(expr_Lower(name));
        return it == fc(c)->byName.end() ? nullptr : reinterpret_cast<CktNode*>(it->second);
    }
    CktNode* findOrCreateNode(CktCircuit* c, const std::string& name) override {
        if (CktNode* n = findNode(c, name)) return n;
        return reinterpret_cast<CktNode*>(fc(c)->addNode(name));
    }
    int nodeEquation(CktNode* n) override { return reinterpret_cast<FakeNode*>(n)->equation; }
    std::string nodeName(CktNode* n) override { return reinterpret_cast<FakeNode*>(n)->name; }
    void setSkipConvergence(CktCircuit*, CktNode* n) override {
        reinterpret_cast<FakeNode*>(n)->skipConvergence = true;
    }
    const char* internName(CktCircuit* c, const std::string& name) override {
        // A std::set never moves its strings, so the pointer lasts as long as the circuit, and
        // names differing only in case share one pointer.
        return fc(c)->interned.insert(expr_Lower(name)).first->c_str();
    }
    int findBranch(CktCircuit* c, const char* name) override {
        auto it = fc(c)->branches.find(expr_Lower(name ? name : ""));
        return it == fc(c)->branches.end() ? 0 : it->second;
    }
    double solutionOld(CktCircuit* c, int eq) override { return fc(c)->solutionOld.at(eq); }
    double solution(CktCircuit* c, int eq) override { return fc(c)->solution.at(eq); }
    std::complex<double> smallSignalSolution(CktCircuit* c, int eq) override {
        // The imaginary part is twice the real one: 3 gives 3+6i.
        return {fc(c)->solution.at(eq), 2 * fc(c)->solution.at(eq)};
    }
    // A first access creates a zero entry; map entries stay put, so pointers taken earlier remain
    // valid as the matrix grows.
    long double* matrixElement(CktCircuit* c, int row, int col) override { return &fc(c)->matrix[{row, col}]; }
    void addRhs(CktCircuit* c, int eq, double v) override { fc(c)->rhs[eq] += v; }
    void noteNonConvergence(CktCircuit* c, GENinstance*) override { ++fc(c)->nonConvergence; }
    bool isMultiRun(CktCircuit* c) override { return fc(c)->multiRun; }
    bool makeTimeDerivativeSource(CktCircuit* c, CktNode* node, const std::string& instance,
                                  std::unique_ptr<IFparseTree> tree, bool integral) override {
        // Records the request and takes ownership of the tree; no device is built.
        fc(c)->sources.push_back({instance, nodeName(node), integral, std::move(tree)});
        return true;
    }
};

// Installs the fake host for the lifetime of a test.
struct FakeHostScope {
    FakeHost host;
    FakeHostScope() { expr_SetHost(&host); }
    ~FakeHostScope() { expr_SetHost(nullptr); }
};
