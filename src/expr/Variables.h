// .PARAM values and the per-circuit variable table, with name binding and
// the passes that keep expression parameters current.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "expr/ExprUtil.h"
#include "expr/HashTable.h"
#include "expr/ParseTree.h"

struct CktCircuit;
struct GENinstance;
struct RandomVarContext;

// One named value of the table. Index 0 of value is the value itself and higher ones are
// derivatives. The defaults below do nothing or answer no, so a subclass overrides just what it
// supports.
class Variable {
public:
    explicit Variable(std::string name) : name_(std::move(name)) {}
    virtual ~Variable() = default;
    const std::string& name() const { return name_; }

    virtual double value(int n) const = 0;
    virtual void setValue(double) {}
    virtual void markFixed() {}
    virtual bool isBuiltIn() const { return false; }
    // Tells whether there are dependencies, not whether there is a tree: a ParameterVariable whose
    // tree has none answers false.
    virtual bool hasExpression() const { return false; }
    virtual void evaluate(CktCircuit*) {}
    // Borrowed; the variable remains the owner.
    virtual INPparseTree* tree() const { return nullptr; }
    virtual bool isFixed() const { return false; }
    // True lets expr_ResolveName copy the number into the binding at once instead of leaving it to
    // be read later.
    virtual bool isConstant() const { return false; }
    virtual void print(FILE*, int) const {}
    virtual void printExpression(FILE*) const {}

private:
    std::string name_;
};

// A plain number. setValue does not look at the state, so a fixed or built-in one still changes
// through expr_SetParamValue.
class ConstVariable : public Variable {
public:
    // One state at a time: marking a built-in constant fixed ends its built-in state, and
    // expr_PrintParameters then no longer skips it.
    enum State { kOrdinary = 0, kFixed = 1, kBuiltIn = 2 };
    ConstVariable(std::string name, double value, State state)
        : Variable(std::move(name)), value_(value), state_(state) {}
    double value(int n) const override { return n == 0 ? value_ : 0.0; }
    void setValue(double x) override { value_ = x; }
    void markFixed() override { state_ = kFixed; }
    bool isBuiltIn() const override { return state_ == kBuiltIn; }
    bool isFixed() const override { return state_ == kFixed; }
    bool isConstant() const override { return true; }
    void print(FILE* file, int digits) const override;

private:
    double value_;
    State state_;
};

// A parameter given by an expression. The tree computes it, and values_ keeps the last result for
// readers in between.
class ParameterVariable : public Variable {
public:
    ParameterVariable(std::string name, std::string text, std::string lineRef, std::unique_ptr<INPparseTree> tree);
    double value(int n) const override;
    void setValue(double x) override;
    void markFixed() override { fixed_ = true; }
    bool hasExpression() const override { return n_ > 0; }
    void evaluate(CktCircuit* circuit) override;
    INPparseTree* tree() const override { return tree_.get(); }
    bool isFixed() const override { return fixed_; }
    void print(FILE* file, int digits) const override;
    void printExpression(FILE* file) const override;
    const std::string& text() const { return text_; }
    const std::string& lineRef() const { return lineRef_; }
    // Writable so that expr_EvaluateParameters can store into slot 0. The size must stay 1 + n_,
    // since evaluate passes raw pointers into the vector.
    std::vector<double>& values() { return values_; }

private:
    std::string text_;
    std::string lineRef_;
    std::unique_ptr<INPparseTree> tree_;
    int n_ = 0;
    std::vector<double> values_;     // value, then the n derivatives
    std::vector<double> depValues_;  // n dependency values
    bool fixed_ = false;
};

// An instance quantity looked up through the host. instance_ is borrowed, so it has to outlive the
// variable's use.
class ReadbackVariable : public Variable {
public:
    ReadbackVariable(std::string name, CktCircuit* circuit, GENinstance* instance, int paramId, bool negate)
        : Variable(std::move(name)), circuit_(circuit), instance_(instance), paramId_(paramId), negate_(negate) {}
    double value(int n) const override;
    // Answering true makes expr_DefineParam accept a later definition of this name with 0 but
    // store nothing.
    bool isFixed() const override { return true; }

private:
    CktCircuit* circuit_;
    GENinstance* instance_;
    int paramId_;
    bool negate_;
};

// The solution value of one equation, stored under the node's name and read afresh at each use.
class NodeVariable : public Variable {
public:
    NodeVariable(std::string name, CktCircuit* circuit, int equation)
        : Variable(std::move(name)), circuit_(circuit), equation_(equation) {}
    double value(int n) const override;
    bool isFixed() const override { return true; }

private:
    CktCircuit* circuit_;
    int equation_;
};

// The variable table of one circuit. definitions owns the variables and index finds them by name.
// Bindings and expression nodes keep positions, so entries must not be removed or reordered.
class VariableContext {
public:
    // Name index entry: a name and its position in the definition list.
    struct IndexEntry {
        std::string name;
        int position = -1;
        IndexEntry* next = nullptr;
    };
    struct IndexTraits {
        static uint32_t hashOf(const IndexEntry& e);
    };
    static constexpr int kIndexBuckets = 1001;
    static constexpr int kIndexMaxLoad = 5;
    static constexpr int kUnresolvedBuckets = 101;  // never grows

    VariableContext();
    void addVariable(std::unique_ptr<Variable> variable);
    Variable* findVariable(const std::string& name, int* position = nullptr) const;
    // Takes any position, including the -1 of a failed findVariable, and answers null when it is
    // out of range.
    Variable* at(int position) const {
        return position >= 0 && position < static_cast<int>(definitions.size()) ? definitions[position].get() : nullptr;
    }
    int size() const { return static_cast<int>(definitions.size()); }
    // Remembers a name that binding could not find (each name once).
    void noteUnresolved(const std::string& name);

    std::vector<std::unique_ptr<Variable>> definitions;
    // Borrowed pointers to variables in definitions, in the same order; the list may be incomplete
    // while dirty is set.
    std::vector<Variable*> evaluationList;
    HashTable<IndexEntry, IndexTraits> index{kIndexBuckets, kIndexMaxLoad};
    HashTable<IndexEntry, IndexTraits> unresolved{kUnresolvedBuckets, 0};
    // Starts true so that the first expr_ReevaluateParameters builds the list.
    bool dirty = true;
};

// What expr_ResolveName found. For a variable that is not constant, value is not filled, and tree
// is null if it stands for a node or an instance quantity.
struct ParamBinding {
    INPparseTree* tree = nullptr;
    double value = 0.0;
    std::string name;
    int position = -1;
    VariableContext* context = nullptr;
    bool fixed = false;
};

VariableContext& expr_GetVariableContext(CktCircuit* circuit);

int expr_DefineParam(CktCircuit* circuit, std::unique_ptr<INPparseTree>& tree, const std::string& name,
                     const std::string& text, const std::string& lineRef, bool keepDistributions);
int expr_DefineFixedParam(CktCircuit* circuit, const std::string& name, double value);
void expr_DefineNumericParam(CktCircuit* circuit, const std::string& name, double value, bool builtIn);
void expr_DefineExprParam(CktCircuit* circuit, std::unique_ptr<INPparseTree>& tree, const std::string& name,
                          const std::string& text, const std::string& lineRef);
int expr_DefineParamIfAbsent(CktCircuit* circuit, const std::string& name, double value);
int expr_GetParamValue(CktCircuit* circuit, const std::string& name, double* value);
// True for the names of the constants every circuit has (pi, e, ...).
bool expr_IsBuiltInConstant(const std::string& name);
bool expr_GetConstantParamValue(CktCircuit* circuit, const std::string& name, double* value);
int expr_SetParamValue(CktCircuit* circuit, const std::string& name, double value);
int expr_MarkParamFixed(CktCircuit* circuit, const std::string& name);
void expr_ListParamNamesInOrder(CktCircuit* circuit, std::deque<std::string>& list);
void expr_PrintParameters(CktCircuit* circuit, FILE* file, int digits);
void expr_PrintParameterExpressions(CktCircuit* circuit, FILE* file);

// Name binding and the parameter passes.
bool expr_ResolveName(CktCircuit* circuit, const std::string& name, ParamBinding& binding, bool create);
// Index 0 reads the value and n the derivative for dependency n - 1. A null context or an unknown
// position reads as 0.
double expr_VariableValue(const VariableContext* context, int position, int n);
int expr_ParamDerivative(CktCircuit* circuit, const std::string& name, const ExprDependency& dep, ExprNode* out);
void expr_ReevaluateParameters(CktCircuit* circuit);
// Unlike expr_ReevaluateParameters, this writes values without derivatives and selects by class,
// so it also reaches parameters without dependencies.
bool expr_EvaluateParameters(CktCircuit* circuit, int lowest, int highest, RandomVarContext* random);
void expr_ListUnresolvedNames(CktCircuit* circuit, std::deque<std::string>& list);
