/*
 * Holds a circuit's named values and keeps them current. Names enter through the define functions,
 * are found through a hash index, and are bound by expr_ResolveName, which can also create
 * variables for nodes and instance quantities on demand. Later reads go by context and position,
 * which works because definitions are only appended. expr_EvaluateParameters classifies parameter
 * trees and computes those in a range of classes; expr_ReevaluateParameters recomputes, with
 * derivatives, the ones that have dependencies or are classed as following the solution.
 */
#include "expr/Variables.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/JString.h"

#include <cstring>

#include "expr/ExprHost.h"
#include "expr/ExprUtil.h"
#include "expr/NameSpace.h"
#include "expr/Optimiser.h"

namespace {
struct BuiltInConstant {
    const char* name;
    double value;
};
// The constructor adds these from last to first, so PLANCK gets position 0 and PI position 6.
const BuiltInConstant kBuiltInConstants[] = {
    {"PI", 3.141592653589793}, {"E", 2.718281828459045},    {"TRUE", 1.0}, {"FALSE", 0.0}, {"ECHARGE", 1.6021918e-19},
    {"BOLTZ", 1.3806226e-23},  {"PLANCK", 6.626069311e-34},
};

}  // namespace

bool expr_IsBuiltInConstant(const std::string& name) {
    for (const BuiltInConstant& c : kBuiltInConstants)
        if (expr_EqualNoCase(name, c.name)) return true;
    return false;
}

namespace {
Variable* lookup(CktCircuit* circuit, const std::string& name) {
    return expr_GetVariableContext(circuit).findVariable(name);
}
}  // namespace

void ConstVariable::print(FILE* file, int digits) const {
    std::fprintf(file, "%s = %s\n", name().c_str(), sp_FormatEng(value_, digits, 0, 0).c_str());
}

// Slot 0 of values_ exists even without a tree; a tree with two dependencies gives three slots.
// The sizes are set only here, so the tree's dependency list must be complete before it is handed
// over. The body reads tree_, because the argument is null after the move.
ParameterVariable::ParameterVariable(std::string name, std::string text, std::string lineRef,
                                     std::unique_ptr<INPparseTree> tree)
    : Variable(std::move(name)), text_(std::move(text)), lineRef_(std::move(lineRef)), tree_(std::move(tree)) {
    n_ = tree_ ? tree_->dependencyCount() : 0;
    values_.assign(1 + n_, 0.0);
    depValues_.assign(n_, 0.0);
}

double ParameterVariable::value(int n) const {
    return (n >= 0 && n < static_cast<int>(values_.size())) ? values_[n] : 0.0;
}

// The tree is changed as well, because evaluate writes the tree's result over values_[0].
void ParameterVariable::setValue(double x) {
    if (tree_) tree_->setConstant(x);
    values_[0] = x;
}

// The value goes to slot 0 and the derivatives from slot 1 on. Without a tree the stored value
// stands.
void ParameterVariable::evaluate(CktCircuit* circuit) {
    if (!tree_) return;
    uint8_t clamped = 0;
    tree_->evaluateWithDerivatives(circuit, &values_[0], depValues_.data(), values_.data() + 1, &clamped);
}

void ParameterVariable::print(FILE* file, int digits) const {
    std::fprintf(file, "%s = %s\n", name().c_str(), sp_FormatEng(values_[0], digits, 0, 0).c_str());
}

void ParameterVariable::printExpression(FILE* file) const {
    if (!tree_) return;
    std::fprintf(file, "Param: %s\n", name().c_str());
    expr_PrintOptimisedExpression(*tree_, file);
}

// Asks the host at each call and keeps no copy. A failed query reads as 0, and so does a
// derivative.
double ReadbackVariable::value(int n) const {
    if (n != 0) return 0.0;
    double v = 0.0;
    if (!expr_Host()->askInstanceReal(circuit_, instance_, paramId_, &v)) return 0.0;
    return negate_ ? -v : v;
}

double NodeVariable::value(int n) const { return n == 0 ? expr_Host()->solution(circuit_, equation_) : 0.0; }

// No circuit is at hand here, so the names of the constants are not passed to expr_AddNameKind as
// those of defined parameters are.
VariableContext::VariableContext() {
    definitions.reserve(20);
    evaluationList.reserve(20);
    for (int i = static_cast<int>(std::size(kBuiltInConstants)) - 1; i >= 0; --i)
        addVariable(std::make_unique<ConstVariable>(kBuiltInConstants[i].name, kBuiltInConstants[i].value,
                                                    ConstVariable::kBuiltIn));
}

// Must hash as findEntry does, or entries would be filed where no search looks.
uint32_t VariableContext::IndexTraits::hashOf(const IndexEntry& e) { return sp_HashValue(std::string_view(e.name)); }

namespace {
VariableContext::IndexEntry* findEntry(
    const HashTable<VariableContext::IndexEntry, VariableContext::IndexTraits>& table, const std::string& name) {
    return table.find(sp_HashValue(std::string_view(name)), [&](const VariableContext::IndexEntry& e) {
        return hash_SameText(e.name.c_str(), name.c_str());
    });
}
}  // namespace

// Appends without looking for an older variable of that name; the define functions check first. A
// name added here leaves the unresolved table, and dirty makes the next expr_ReevaluateParameters
// rebuild its list.
void VariableContext::addVariable(std::unique_ptr<Variable> variable) {
    const int position = static_cast<int>(definitions.size());
    const std::string name = variable->name();
    definitions.push_back(std::move(variable));
    // At the head of its bucket: the newest variable of a name is the one found.
    auto* entry = new IndexEntry();
    entry->name = name;
    entry->position = position;
    index.insert(entry);
    dirty = true;
    unresolved.removeIf(sp_HashValue(std::string_view(name)),
                        [&](const IndexEntry& e) { return hash_SameText(e.name.c_str(), name.c_str()); });
}

// The pointer stays good when definitions grows, since the vector holds owning pointers and not
// the variables themselves. position becomes -1 for an unknown name.
Variable* VariableContext::findVariable(const std::string& name, int* position) const {
    const IndexEntry* e = findEntry(index, name);
    if (position) *position = e ? e->position : -1;
    return e ? definitions[e->position].get() : nullptr;
}

void VariableContext::noteUnresolved(const std::string& name) {
    if (findEntry(unresolved, name)) return;
    auto* entry = new IndexEntry();
    entry->name = name;
    unresolved.insert(entry);
}

VariableContext& expr_GetVariableContext(CktCircuit* circuit) {
    ExprCircuitData& data = expr_Host()->data(circuit);
    if (!data.variables) data.variables = std::make_unique<VariableContext>();
    return *data.variables;
}

// Answers 0 when the name gets defined or is already fixed, and 3 when an unfixed variable has it,
// built-in constants included. A fixed variable wins silently, so a value set beforehand by
// expr_DefineFixedParam holds. If the name existed, tree stays with the caller; otherwise it is
// null afterwards.
int expr_DefineParam(CktCircuit* circuit, std::unique_ptr<INPparseTree>& tree, const std::string& name,
                     const std::string& text, const std::string& lineRef, bool keepDistributions) {
    VariableContext& ctx = expr_GetVariableContext(circuit);
    if (Variable* v = ctx.findVariable(name)) return v->isFixed() ? 0 : 3;
    // A tree without dependencies may be a plain number: 2*3, once classed as constant, is stored
    // as a ConstVariable of 6 and its tree is dropped. If a step of this fails, the messages are
    // discarded and the tree is kept in a ParameterVariable.
    if (tree && tree->deps.empty()) {
        ExprMessages messages;
        bool ok = expr_ClassifyTree(tree.get(), circuit, messages, keepDistributions, true);
        double value = 0.0;
        if (ok && messages.empty() && tree->cls == kClassConstant &&
            tree->evaluate(circuit, &value, nullptr) == kExprOk) {
            ctx.addVariable(std::make_unique<ConstVariable>(name, value, ConstVariable::kOrdinary));
            expr_AddNameKind(circuit, name, kNameParam);
            tree.reset();
            return 0;
        }
    }
    ctx.addVariable(std::make_unique<ParameterVariable>(name, text, lineRef, std::move(tree)));
    expr_AddNameKind(circuit, name, kNameParam);
    return 0;
}

// Unlike expr_DefineParam, answers 3 even when the existing variable is fixed.
int expr_DefineFixedParam(CktCircuit* circuit, const std::string& name, double value) {
    VariableContext& ctx = expr_GetVariableContext(circuit);
    if (ctx.findVariable(name)) return 3;
    ctx.addVariable(std::make_unique<ConstVariable>(name, value, ConstVariable::kFixed));
    expr_AddNameKind(circuit, name, kNameParam);
    return 0;
}

void expr_DefineNumericParam(CktCircuit* circuit, const std::string& name, double value, bool builtIn) {
    VariableContext& ctx = expr_GetVariableContext(circuit);
    if (ctx.findVariable(name)) return;
    ctx.addVariable(
        std::make_unique<ConstVariable>(name, value, builtIn ? ConstVariable::kBuiltIn : ConstVariable::kOrdinary));
    expr_AddNameKind(circuit, name, kNameParam);
}

void expr_DefineExprParam(CktCircuit* circuit, std::unique_ptr<INPparseTree>& tree, const std::string& name,
                          const std::string& text, const std::string& lineRef) {
    VariableContext& ctx = expr_GetVariableContext(circuit);
    if (ctx.findVariable(name)) return;
    ctx.addVariable(std::make_unique<ParameterVariable>(name, text, lineRef, std::move(tree)));
    expr_AddNameKind(circuit, name, kNameParam);
}

int expr_DefineParamIfAbsent(CktCircuit* circuit, const std::string& name, double value) {
    VariableContext& ctx = expr_GetVariableContext(circuit);
    if (!ctx.findVariable(name)) {
        ctx.addVariable(std::make_unique<ConstVariable>(name, value, ConstVariable::kOrdinary));
        expr_AddNameKind(circuit, name, kNameParam);
    }
    return 0;
}

// For an expression parameter this is the last value computed, not a new evaluation. An unknown
// name gives 12 and a value of 0.
int expr_GetParamValue(CktCircuit* circuit, const std::string& name, double* value) {
    Variable* v = lookup(circuit, name);
    *value = v ? v->value(0) : 0.0;
    return v ? 0 : 12;
}

// Refuses expression parameters and fixed ones, and then leaves value untouched. Built-in
// constants are accepted.
bool expr_GetConstantParamValue(CktCircuit* circuit, const std::string& name, double* value) {
    Variable* v = lookup(circuit, name);
    if (!v || !v->isConstant() || v->isFixed()) return false;
    *value = v->value(0);
    return true;
}

// Answers 0 also for node and readback variables, whose setValue does nothing.
int expr_SetParamValue(CktCircuit* circuit, const std::string& name, double value) {
    Variable* v = lookup(circuit, name);
    if (!v) return 12;
    v->setValue(value);
    return 0;
}

int expr_MarkParamFixed(CktCircuit* circuit, const std::string& name) {
    Variable* v = lookup(circuit, name);
    if (!v) return 12;
    v->markFixed();
    return 0;
}

// Walks backwards and pushes to the front, so the names end up in definition order ahead of what
// the list held: definitions ending in a, b and a list holding z give a, b, z at the end. Built-in
// constants are included.
void expr_ListParamNamesInOrder(CktCircuit* circuit, std::deque<std::string>& list) {
    VariableContext& ctx = expr_GetVariableContext(circuit);
    for (int i = ctx.size() - 1; i >= 0; --i) list.push_front(ctx.definitions[i]->name());
}

void expr_PrintParameters(CktCircuit* circuit, FILE* file, int digits) {
    for (const auto& v : expr_GetVariableContext(circuit).definitions)
        if (!v->isBuiltIn()) v->print(file, digits);
}

void expr_PrintParameterExpressions(CktCircuit* circuit, FILE* file) {
    for (const auto& v : expr_GetVariableContext(circuit).definitions)
        if (!v->isBuiltIn()) v->printExpression(file);
}

// Finds name, or with create makes a variable for a circuit node or an instance quantity, and
// fills binding. binding.value is set only for constants; other variables are read later through
// context and position, as their values change. On failure position is 0, which is also a real
// position, so callers must go by the answer or by context.
bool expr_ResolveName(CktCircuit* circuit, const std::string& name, ParamBinding& binding, bool create) {
    VariableContext& ctx = expr_GetVariableContext(circuit);
    int position = -1;
    Variable* v = ctx.findVariable(name, &position);
    if (!v && create) {
        ExprHost* host = expr_Host();
        std::string bindName = name;
        bool asNode = false;
        // Strips the wrapper and blanks: n( out ) gives out. The variable is made under the bare
        // node name, so n(out) and out share one.
        if (expr_StartsWithNoCase(name, "n(")) {
            size_t start = 2;
            while (start < name.size() && (name[start] == ' ' || name[start] == '\t')) ++start;
            size_t end = start;
            while (end < name.size() && name[end] != ' ' && name[end] != '\t' && name[end] != ')') ++end;
            bindName = name.substr(start, end - start);
            asNode = true;
            // A node that has its variable already is reused, not made twice.
            v = ctx.findVariable(bindName, &position);
        } else {
            int kind = kNameUnknown;
            expr_LookupName(circuit, name, &kind);
            asNode = kind == kNameNode;
        }
        if (!v) {
            bool added = false;
            if (asNode) {
                if (CktNode* node = host->findNode(circuit, bindName)) {
                    ctx.addVariable(std::make_unique<NodeVariable>(bindName, circuit, host->nodeEquation(node)));
                    added = true;
                }
            } else if (size_t hash = name.find('#'); hash != std::string::npos) {
                // The quantity ends at a second #, if there is one: Q1#ic#2 asks instance Q1 for
                // ic. The variable keeps the full name, so the next search for it succeeds.
                std::string instance = name.substr(0, hash);
                std::string rest = name.substr(hash + 1);
                std::string quantity = rest.substr(0, rest.find('#'));
                GENinstance* inst = nullptr;
                int id = 0;
                bool negate = false;
                if (host->lookupInstanceQuantity(circuit, instance, quantity, &inst, &id, &negate)) {
                    ctx.addVariable(std::make_unique<ReadbackVariable>(name, circuit, inst, id, negate));
                    added = true;
                }
            }
            if (added) v = ctx.findVariable(bindName, &position);
        }
    }
    if (v) {
        binding.tree = nullptr;
        if (v->isConstant())
            binding.value = v->value(0);
        else
            binding.tree = v->tree();
        binding.position = position;
        binding.context = &ctx;
        binding.fixed = v->isFixed();
        binding.name = v->name();
        return true;
    }
    binding.tree = nullptr;
    binding.position = 0;
    binding.context = nullptr;
    binding.fixed = false;
    ctx.noteUnresolved(name);
    return false;
}

double expr_VariableValue(const VariableContext* context, int position, int n) {
    if (!context) return 0.0;
    Variable* v = context->at(position);
    return v ? v->value(n) : 0.0;
}

// Turns out into the derivative of parameter name with respect to dep. No matching dependency, or
// no derivative tree for it, gives the constant 0, and a constant derivative is written as a
// number. Otherwise out refers to the derivative slot that the parameter's evaluate fills.
int expr_ParamDerivative(CktCircuit* circuit, const std::string& name, const ExprDependency& dep, ExprNode* out) {
    ParamBinding b;
    expr_ResolveName(circuit, name, b, false);
    int match = -1;
    std::string target;
    if (b.tree) {
        for (int i = b.tree->dependencyCount() - 1; i >= 0 && match < 0; --i) {
            const ExprDependency& d = b.tree->deps[i];
            if (d.kind != dep.kind) continue;
            if (dep.kind == kDepNodeVoltage && d.node == dep.node) {
                match = i;
                target = "v" + expr_Host()->nodeName(d.node);
            } else if (dep.kind == kDepBranchCurrent && d.branch == dep.branch) {
                match = i;
                target = std::string("i") + (d.branch ? d.branch : "");
            }
        }
    }
    if (match < 0 || match >= static_cast<int>(b.tree->derivatives.size()) || !b.tree->derivatives[match]) {
        out->makeConstant(0.0);
        return 1;
    }
    const ExprNode* dt = b.tree->derivatives[match];
    if (dt->type == kExprConst) {
        out->makeConstant(dt->value);
        return 1;
    }
    out->type = kExprParam;
    // The derivatives follow the value in ParameterVariable, so a match at dependency 1 is read
    // from slot 2.
    out->number = match + 1;
    out->position = b.position;
    out->clearTarget();
    out->vars = b.context;
    out->left = nullptr;
    out->right = nullptr;
    // Parameter gain and node out give D_gain_vout.
    out->name = "D_" + name + "_" + target;
    return 1;
}

// The list is rebuilt only when a variable has been added since the last pass. It keeps definition
// order, so a parameter is evaluated after the listed ones defined before it.
void expr_ReevaluateParameters(CktCircuit* circuit) {
    VariableContext& ctx = expr_GetVariableContext(circuit);
    if (ctx.dirty) {
        ctx.evaluationList.clear();
        for (const auto& v : ctx.definitions) {
            INPparseTree* t = v->tree();
            if (v->hasExpression() || (t && t->cls == kClassSolution)) ctx.evaluationList.push_back(v.get());
        }
        ctx.dirty = false;
    }
    for (Variable* v : ctx.evaluationList) v->evaluate(circuit);
}

// Classifies the trees that have no class yet, whatever the range, then evaluates those with a
// class from lowest to highest. A failed classification makes the answer false. Both kinds of
// failure are reported to the host, and the loop goes on with the next parameter.
bool expr_EvaluateParameters(CktCircuit* circuit, int lowest, int highest, RandomVarContext* random) {
    VariableContext& ctx = expr_GetVariableContext(circuit);
    ExprHost* host = expr_Host();
    bool answer = true;
    // Definitions may grow while trees are classified; index, not iterate.
    for (size_t i = 0; i < ctx.definitions.size(); ++i) {
        auto* p = dynamic_cast<ParameterVariable*>(ctx.definitions[i].get());
        if (!p || !p->tree()) continue;
        INPparseTree* tree = p->tree();
        if (tree->cls == kClassNone) {
            ExprMessages messages;
            if (!expr_ClassifyTree(tree, circuit, messages, false, false)) {
                host->addError(circuit, "Error in parameter expression '" + p->text() + "' (Line ref: " + p->lineRef() +
                                            ")\n" + expr_JoinMessages(messages, ""));
                answer = false;
                continue;
            }
            // A parameter already fixed when it is classified gets at least kClassSweep, so a pass
            // that ends below that class skips it.
            if (p->isFixed() && tree->cls < kClassSweep) tree->cls = kClassSweep;
        }
        if (tree->cls < lowest || tree->cls > highest) continue;
        RandomVarKeys keys;
        if (!host->options(circuit).trackCircuitParam) {
            // The file stands before the comma and the line after it; without a comma all of it is
            // the file. For g with amp.cir,12 the key is Param:g/Line:12/File:amp.cir, and it
            // fills all four fields.
            const std::string& ref = p->lineRef();
            size_t comma = ref.find(',');
            std::string file = comma == std::string::npos ? ref : ref.substr(0, comma);
            std::string line = comma == std::string::npos ? std::string() : ref.substr(comma + 1);
            std::string key = "Param:" + p->name() + "/Line:" + line + "/File:" + file;
            keys.lotParamKey = keys.lotOwnerKey = keys.ownerKey = keys.termKey = key;
        }
        if (!expr_EvaluateTreeValue(circuit, tree, &p->values()[0], &keys, random)) {
            std::string text = "Cannot evaluate parameter '" + p->name() + "': ";
            for (const auto& m : tree->pool.messages) text += m;
            host->addError(circuit, text);
        }
    }
    return answer;
}

// Puts each name at the front, so the table's order comes out reversed, ahead of what the list
// held.
void expr_ListUnresolvedNames(CktCircuit* circuit, std::deque<std::string>& list) {
    expr_GetVariableContext(circuit).unresolved.forEach(
        [&](const VariableContext::IndexEntry& e) { list.push_front(e.name); });
}
