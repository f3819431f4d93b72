// Evaluation of expression trees: a table dispatch on the node type with no
// allocation, plus the values of the built-in circuit variables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "expr/ExprNode.h"
#include "expr/ExprUtil.h"

struct CktCircuit;
class INPparseTree;

// Keys handed to the Monte Carlo distribution functions.
struct RandomVarKeys {
    std::string lotParamKey;
    std::string lotOwnerKey;
    std::string ownerKey;
    std::string termKey;
    int termCount = 0;
};

// One random variable's value in a pass (an entry of the value cache).
struct RandomDraw {
    std::string key;  // full key
    bool revised = false;
    double revisedValue = 0.0;
    double tolerance = 0.0;  // the call's first operand
    double drawn = 0.0;
    RandomDraw* next = nullptr;
};

// The values drawn in one pass, by full key (letter case ignored). A fixed
// bucket count: the table never grows, so its visiting order (bucket by
// bucket, newest first in each), which orders the random-variable table, is
// fixed by the keys alone. Look-ups go through an index beside the
// buckets, so that a pass over many variables does not walk long chains.
class RandomValueCache {
public:
    explicit RandomValueCache(int buckets);
    ~RandomValueCache();
    RandomValueCache(const RandomValueCache&) = delete;
    RandomValueCache& operator=(const RandomValueCache&) = delete;

    RandomDraw* find(const std::string& key) const;
    // Puts a record at the head of its bucket; the cache owns it.
    RandomDraw* add(RandomDraw draw);
    int bucketCount() const { return static_cast<int>(buckets_.size()); }
    const RandomDraw* bucket(int i) const { return buckets_[static_cast<size_t>(i)]; }
    int size() const { return size_; }

private:
    size_t bucketOf(const std::string& key) const;
    std::vector<RandomDraw*> buckets_;
    std::unordered_map<std::string_view, RandomDraw*, ExprNoCaseHash, ExprNoCaseEqual> index_;
    int size_ = 0;
};

// The statistical-run state a parameter pass evaluates under: nominal
// passes answer 1 for every distribution, collecting ones register the
// random variables they meet, and a case step moves the variable named by
// caseLabel to caseValue and every other unrevised one to 0.
struct RandomVarContext {
    RandomVarContext() = default;
    explicit RandomVarContext(int buckets) : bucketCount(buckets) {}
    bool nominal = true;
    bool collect = false;
    double lastTolerance = 0.0;
    std::string caseLabel;
    double caseValue = 0.0;
    int bucketCount = 101;
    std::unique_ptr<RandomValueCache> cache;  // made on first use

    RandomValueCache& values() {
        if (!cache) cache = std::make_unique<RandomValueCache>(bucketCount);
        return *cache;
    }
};

struct EvalContext {
    CktCircuit* circuit = nullptr;
    RandomVarContext* random = nullptr;
    RandomVarKeys* keys = nullptr;
};

enum ExprBuiltinVariable { kVarTime = 0, kVarTemp, kVarPtaRamp, kVarHertz, kVarAnalysis, kVarAg0, kBuiltinCount };

// Process-wide evaluation state. expr_EvaluateNode saves and restores it, so
// an evaluation started from inside another leaves the outer one intact.
struct ExprEvalState {
    double builtins[kBuiltinCount] = {0, 27.0, 1.0, 0, 0, 0};
    const INPparseTree* tree = nullptr;
    const double* subValues = nullptr;
    const uint8_t* subFlags = nullptr;
    const int* subResults = nullptr;  // a failed entry fails every reference to it
    int subCount = 0;
    const double* depValues = nullptr;
    int depCount = 0;
    EvalContext* context = nullptr;
    CktCircuit* circuit = nullptr;
};
extern ExprEvalState exprEvalState;

using ExprNodeEvaluator = int (*)(const ExprNode* node, double* out);
// Filled by the "Init" hook, or by the first evaluation when that has not run.
extern ExprNodeEvaluator exprNodeEvaluators[72];
void expr_InitEvaluatorTable();

// Result codes used by the evaluator.
enum ExprResult : int {
    kExprOk = 0,
    kExprPanic = 2,
    kExprExists = 3,
    kExprNotFound = 12,
    kExprBadExpr = 19,
    kExprBadExprQuiet = 20,
    kExprBadParamExpr = 21,
    kExprFpError = 51,
    kExprWrongLang = 63,
};

inline int expr_EvalChild(const ExprNode* node, double* out) { return exprNodeEvaluators[node->type](node, out); }

// Evaluates node under the given tree, dependency values and context.
int expr_EvaluateNode(const INPparseTree* tree, CktCircuit* circuit, const ExprNode* node, double* out,
                      const double* depValues, int depCount, EvalContext* ctx);
void expr_UpdateEvalGlobals(CktCircuit* circuit);
int expr_BuiltinVariableIndex(const std::string& name);
int expr_BuiltinVariableClass(int index, CktCircuit* circuit);
bool expr_EvaluateTreeValue(CktCircuit* circuit, INPparseTree* tree, double* value, RandomVarKeys* keys,
                            RandomVarContext* random);

double expr_TableValue(const ExprLookupTable& table, double x);
double expr_TableSlope(const ExprLookupTable& table, double x);

// Saves the whole evaluation state and restores it on exit, for evaluations
// that may be started while another is under way.
struct ExprEvalStateGuard {
    ExprEvalState saved = exprEvalState;
    ~ExprEvalStateGuard() { exprEvalState = saved; }
};
