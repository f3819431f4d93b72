// Compiled parse trees: an expression with its dependencies (node voltages
// and branch currents), one derivative tree per dependency, a dependency
// class and, once optimised, shared sub-expressions.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "expr/ExprEval.h"
#include "expr/ExprNode.h"

struct CktCircuit;
struct CktNode;

// Messages of a build or classification: newest first, each text once.
using ExprMessages = std::deque<std::string>;
void expr_AddMessage(ExprMessages& list, const std::string& text);
std::string expr_JoinMessages(const ExprMessages& list, const char* separator);

enum ExprDependencyKind : int { kDepNodeVoltage = 16, kDepBranchCurrent = 64 };

struct ExprDependency {
    int kind = kDepNodeVoltage;
    CktNode* node = nullptr;       // node voltage
    const char* branch = nullptr;  // interned device name of a branch current
};

// Compile flags.
enum : unsigned { kExprBindReadbacks = 1u, kExprCircuitDependent = 2u };

// Deepest tree the recursive evaluator and the optimiser are given.
constexpr int kExprRecursionDepth = 1000;

// Dependency classes.
enum ExprClass : int { kClassNone = 0, kClassConstant = 1, kClassStatistical = 2, kClassSweep = 3, kClassSolution = 4 };

class IFparseTree {
public:
    virtual ~IFparseTree() = default;

    int dependencyCount() const { return static_cast<int>(deps.size()); }
    const ExprDependency& dependency(int i) const { return deps[i]; }

    std::vector<ExprDependency> deps;
    std::vector<int> depEquations;
    bool depEquationsMade = false;
};

struct OptimiserEntry {
    std::string name;
    ExprNode* tree = nullptr;
    int uses = 0;
};

class INPparseTree : public IFparseTree {
public:
    INPparseTree();
    ~INPparseTree() override;
    INPparseTree(const INPparseTree&) = delete;
    INPparseTree& operator=(const INPparseTree&) = delete;

    ExprNodePool pool;
    ExprNode* main = nullptr;
    std::vector<ExprNode*> derivatives;  // one per dependency
    std::vector<ExprNode*> subExprs;     // m + 1 once optimised, entry m the main expression
    std::vector<double> subValues;
    std::vector<uint8_t> subFlags;  // 1 when the entry clamped
    std::vector<int> subResults;    // result code of each entry at the last evaluation
    int cls = kClassNone;
    bool usesBuiltin = false;
    bool callsUserFunction = false;
    int mode = 0;
    std::vector<OptimiserEntry> working;
    std::string treeName;
    int m = 0;
    // Set when a root is deeper than the recursive walks may go: evaluation
    // then takes the explicit-stack evaluator and the optimiser leaves the
    // tree alone.
    bool deep = false;

    bool build(CktCircuit* circuit, const char** text, ExprMessages& messages, int mode, unsigned flags);
    bool compile(CktCircuit* circuit, ExprNode* root, ExprMessages& messages, int mode, unsigned flags);
    void mergeDependencies(const IFparseTree& other);

    uint32_t mainNodeType() const { return main ? main->type : 0; }
    double constantValue() const { return main ? main->value : 0.0; }
    void setConstant(double x);
    bool hasSubExpressions() const { return !subExprs.empty(); }

    const int* dependencyIndices(CktCircuit* circuit);
    int evaluate(CktCircuit* circuit, double* out, EvalContext* ctx);
    int evaluateWithDerivatives(CktCircuit* circuit, double* value, double* depValues, double* derivs,
                                uint8_t* clamped);
    int evaluateFrom(CktCircuit* circuit, double* value, const double* depValues, double* derivs, uint8_t* clamped);
    double subExpressionValue(int position, uint8_t* flag) const;
    // Sets `deep` from the roots as they are now.
    void measureDepth();

private:
    void bind(CktCircuit* circuit, ExprNode* node, int mode, unsigned flags, ExprMessages& messages);
    void bindDependency(CktCircuit* circuit, ExprNode* node);
    void translateTimeDerivative(CktCircuit* circuit, ExprNode* node, int mode, unsigned flags, ExprMessages& messages);
    void hoistDistribution(CktCircuit* circuit, ExprNode* node, int mode, unsigned flags, ExprMessages& messages);
};

INPparseTree* expr_AsInp(IFparseTree* tree);

// Makes a tree from text; out is none when the build failed.
void expr_ParseExpression(CktCircuit* circuit, const char** text, std::unique_ptr<INPparseTree>& out,
                          ExprMessages& messages, int mode, unsigned flags);
bool expr_ParseExpressionChecked(CktCircuit* circuit, const char* text, std::unique_ptr<INPparseTree>& out, int mode,
                                 ExprMessages& messages);

ExprNode* expr_CopySubtree(ExprNodePool& pool, const ExprNode* node);
void expr_AdoptForeignNodes();
size_t expr_LiveTreeCount();
void expr_FormatTreeMessage(INPparseTree& tree, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Counters of the hidden objects the compiler makes (process-wide).
int expr_TimeDerivativeCounter();
int expr_DistParamCounter();

// Derivative trees.
ExprNode* expr_Differentiate(ExprNodePool& pool, ExprNode* node, const ExprDependency& dep, CktCircuit* circuit);
bool expr_SameDependency(CktCircuit* circuit, const ExprNode* node, const ExprDependency& dep);

// Classification and evaluation.
bool expr_ClassifyTree(INPparseTree* tree, CktCircuit* circuit, ExprMessages& messages, bool keepDistributions,
                       bool recordOnlyWhenFinal);
bool expr_ClassifyNode(CktCircuit* circuit, ExprNode* node, bool keep, ExprMessages& messages, int& cls,
                       bool& usesBuiltin);
int expr_EvaluateConstantTree(CktCircuit* circuit, std::unique_ptr<INPparseTree>& tree, double* value, bool deleteTree);
int expr_EvaluateWithDerivatives(IFparseTree* tree, CktCircuit* circuit, double* value, double* depValues,
                                 double* derivs, uint8_t* clamped);
void expr_ClassifyTreeCollectErrors(IFparseTree* tree, CktCircuit* circuit, std::string& text);
void expr_CheckDeviceExpression(IFparseTree* tree, CktCircuit* circuit, std::string& text);
