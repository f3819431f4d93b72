#include "Ckt/ExprHost.h"

#include <unordered_map>

#include "Ckt/NameSpace.h"
#include "Ckt/Optimiser.h"
#include "Ckt/UserFunc.h"
#include "Ckt/Variables.h"

ExprCircuitData::ExprCircuitData() = default;
ExprCircuitData::~ExprCircuitData() = default;

namespace {
// Answers for code that runs before the engine installed its host: default
// options, no nodes, per-circuit data kept by address.
class StandaloneHost final : public ExprHost {
public:
    const ExprCircuitOptions& options(CktCircuit*) override { return options_; }
    ExprCircuitState state(CktCircuit*) override { return {}; }
    // The first request for a circuit creates its entry. References to elements of an
    // unordered_map survive later insertions, so callers may hold one while other circuits are
    // added.
    ExprCircuitData& data(CktCircuit* circuit) override { return data_[circuit]; }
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
    std::unordered_map<CktCircuit*, ExprCircuitData> data_;
};

ExprHost* installedHost = nullptr;
}  // namespace

void expr_SetHost(ExprHost* host) { installedHost = host; }

ExprHost* expr_Host() {
    if (installedHost) return installedHost;
    // Built on first use, so it is ready even for calls made during static construction.
    static StandaloneHost standalone;
    return &standalone;
}
