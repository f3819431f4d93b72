// Which host the expression code asks: the one a test or tool installs, else
// the circuit's, else a host that knows no circuit at all.
#include "expr/ExprHost.h"

#include "expr/NameSpace.h"
#include "expr/Optimiser.h"
#include "expr/UserFunc.h"
#include "expr/Variables.h"

ExprCircuitData::ExprCircuitData() = default;
ExprCircuitData::~ExprCircuitData() = default;

namespace {

// Answers for code that runs before any circuit layer is present: defaults,
// no nodes and no branches.
class DetachedHost final : public ExprHost {
public:
    const ExprCircuitOptions& options(CktCircuit*) override { return options_; }
    ExprCircuitState state(CktCircuit*) override { return {}; }
    ExprCircuitData& data(CktCircuit*) override { return data_; }
    void addError(CktCircuit*, const std::string&) override {}
    CktNode* findNode(CktCircuit*, const std::string&) override { return nullptr; }
    CktNode* findOrCreateNode(CktCircuit*, const std::string&) override { return nullptr; }
    int nodeEquation(CktNode*) override { return 0; }
    std::string nodeName(CktNode*) override { return std::string(); }
    const char* internName(CktCircuit*, const std::string&) override { return nullptr; }
    int findBranch(CktCircuit*, const char*) override { return 0; }
    double solutionOld(CktCircuit*, int) override { return 0.0; }
    double solution(CktCircuit*, int) override { return 0.0; }

private:
    ExprCircuitOptions options_;
    ExprCircuitData data_;
};

// Plain pointers, constant-initialised: the circuit layer's start-up object
// may set its host before or after this file's own initialisers run.
ExprHost* installedHost = nullptr;
ExprHost* circuitHost = nullptr;

}  // namespace

void expr_SetHost(ExprHost* host) { installedHost = host; }

void expr_SetCircuitHost(ExprHost* host) { circuitHost = host; }

ExprHost* expr_Host() {
    if (installedHost) return installedHost;
    if (circuitHost) return circuitHost;
    static DetachedHost detached;
    return &detached;
}
