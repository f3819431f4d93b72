/*
 * Builds an INPparseTree from expression text: the text is parsed into nodes of the tree's pool,
 * names are bound to parameters and circuit quantities, the shape is checked, and one derivative
 * tree is made for each dependency found. Errors found on the way collect in the pool's message
 * list, which compile reads before and after binding. Time derivatives, and distributions in
 * circuit dependent expressions, move into hidden trees that go through compile themselves. Trees
 * register in one process-wide set, through which expr_AdoptForeignNodes gives each its own nodes.
 */
#include "expr/ParseTree.h"
#include "platform/brismol/MessageHandler.h"

#include <algorithm>
#include <cstdarg>
#include <unordered_set>

#include "expr/ExprHost.h"
#include "expr/ExprParser.h"
#include "expr/ExprUtil.h"
#include "expr/ExprWalk.h"
#include "expr/UserFunc.h"
#include "expr/Variables.h"

namespace {
// Every tree from construction to destruction, so that one operation can
// reach all of them.
std::unordered_set<INPparseTree*>& liveTrees() {
    // Created on first use, so a tree made during static initialisation finds it ready.
    static std::unordered_set<INPparseTree*> set(101);
    return set;
}

int timeDerivativeCounter = 0;  // incremented before each use
int distParamCounter = 1;       // incremented after each use

// Every operand present where its node needs one, and no unbound name.
bool checkShape(const ExprNode* root) {
    // Names that bind could not resolve pass, as they have become parameters by then. A node still
    // of type kExprName is refused, which is what happens to a name when compile runs without a
    // circuit.
    if (!root) return false;
    std::vector<const ExprNode*> stack{root};
    while (!stack.empty()) {
        const ExprNode* n = stack.back();
        stack.pop_back();
        if (!n) return false;
        const uint32_t t = n->type;
        // A missing operand is pushed like any other and refused when it is popped.
        if ((t >= 1 && t <= 15) || t == kExprList || t == kExprDist || (t >= 56 && t <= 60) || t == kExprDPow ||
            t == kExprDiv2 || t == kExprPowAlt || t == kExprUserCall) {
            stack.push_back(n->right);
            stack.push_back(n->left);
        } else if (t == kExprCall && !n->unary) {
            return false;  // a call of a function the parser did not know
        } else if (t == kExprCall || t == kExprTable || t == kExprSlope) {
            stack.push_back(n->left);
        } else if (t == kExprName) {
            return false;
        } else if (t != kExprConst && t != kExprDep && t != kExprParam && t != kExprBuiltin) {
            internal_error("Error found in module %s, line %d", "Ckt\\CKTparseTree", 1580);
            return false;
        }
    }
    return true;
}

// Gives the pool its own copy of every node reached that another pool owns.
void adoptWalk(ExprNodePool& pool, ExprNode*& root, std::unordered_set<const ExprNode*>& seen) {
    // Works on slots so that a foreign node can be exchanged for its copy in the parent. The
    // copy's operands still point into the other pool until the loop reaches them in turn.
    std::vector<ExprNode**> stack{&root};
    while (!stack.empty()) {
        ExprNode*& slot = *stack.back();
        stack.pop_back();
        if (!slot) continue;
        if (slot->pool != &pool) {
            ExprNode* copy = pool.newNode();
            copy->copyFrom(*slot);
            slot = copy;
        }
        // Tested after the exchange, so `seen` holds nodes of this pool only. A foreign node
        // reached from two parents is copied once for each.
        if (!seen.insert(slot).second) continue;
        ExprNode* n = slot;
        if (n->type == kExprCall || n->type == kExprTable || n->type == kExprSlope || n->type == kExprUserCall) {
            stack.push_back(&n->left);
        } else if (expr_IsBinaryNodeType(n->type) || n->type == kExprList) {
            stack.push_back(&n->right);
            stack.push_back(&n->left);
        }
    }
}
}  // namespace

void expr_AddMessage(ExprMessages& list, const std::string& text) {
    // A text already listed is not added again, and a new one goes to the front, so the list runs
    // from newest to oldest.
    for (const auto& m : list)
        if (m == text) return;
    list.push_front(text);
}

std::string expr_JoinMessages(const ExprMessages& list, const char* separator) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += separator;
        out += list[i];
    }
    return out;
}

INPparseTree::INPparseTree() { liveTrees().insert(this); }

INPparseTree::~INPparseTree() {
    liveTrees().erase(this);
    expr_FreeParseNodes(pool);
}

// Gives null for a null pointer and for a tree of another class.
INPparseTree* expr_AsInp(IFparseTree* tree) { return dynamic_cast<INPparseTree*>(tree); }

size_t expr_LiveTreeCount() { return liveTrees().size(); }
int expr_TimeDerivativeCounter() { return timeDerivativeCounter; }
int expr_DistParamCounter() { return distParamCounter; }

void expr_FormatTreeMessage(INPparseTree& tree, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = expr_VFormat(format, args);
    va_end(args);
    // Longer texts are cut to 1023 characters. The message lands in the pool, so one added before
    // or during binding makes compile refuse the tree.
    if (text.size() > 1023) text.resize(1023);
    tree.pool.addMessage(text);
}

bool INPparseTree::build(CktCircuit* circuit, const char** text, ExprMessages& messages, int parseMode,
                         unsigned flags) {
    if (!text || !*text) return false;
    if (circuit) {
        const ExprCircuitOptions& o = expr_Host()->options(circuit);
        // The logic levels lie outside the tree: a build with a circuit overwrites them, and a
        // build without one leaves them as they are.
        exprLogicLevels.threshHigh = o.logicThreshHigh;
        exprLogicLevels.threshLow = o.logicThreshLow;
        exprLogicLevels.high = o.logicHigh;
        exprLogicLevels.low = o.logicLow;
    }
    ExprParseContext ctx;
    ctx.init(circuit, parseMode, false, false, false);
    bool ambiguous = false;
    ExprNode* root = expr_Parse(pool, *text, ctx, &ambiguous);
    return compile(circuit, root, messages, parseMode, flags);
}

bool INPparseTree::compile(CktCircuit* circuit, ExprNode* root, ExprMessages& messages, int parseMode, unsigned flags) {
    // The root's nodes must lie in this tree's pool. The order of steps is fixed: bind fills deps,
    // from which the derivatives are made, and turns names into parameters, which checkShape
    // demands. main is set only after the checks, so a refused tree does not receive the new root.
    mode = parseMode;
    // A text the parser refused in part is never bound: its half-built
    // nodes would reach the compilers of hidden trees (user-function
    // arguments, time derivatives) as if they were sound.
    if (root && circuit && pool.messages.empty()) bind(circuit, root, parseMode, flags, messages);
    // The pool is asked again after binding because bindDependency and hoistDistribution report
    // their errors there.
    if (!root || !pool.messages.empty()) {
        for (const auto& m : pool.messages) expr_AddMessage(messages, m);
        return false;
    }
    if (!checkShape(root)) {
        expr_AddMessage(messages, "Syntax error in expression");
        return false;
    }
    main = root;
    // derivatives[i] is taken with respect to deps[i], the same index that a kExprDep node holds
    // in `number`.
    derivatives.assign(deps.size(), nullptr);
    for (size_t i = 0; i < deps.size(); ++i) derivatives[i] = expr_Differentiate(pool, root, deps[i], circuit);
    measureDepth();
    // Messages from differentiation reach the caller, but the tree is accepted all the same.
    for (const auto& m : pool.messages) expr_AddMessage(messages, m);
    return true;
}

void INPparseTree::measureDepth() {
    // One memo serves all roots. The outcome decides whether expr_Optimise will take the tree.
    std::unordered_map<const ExprNode*, int> memo;
    int depth = expr_TreeDepth(main, memo);
    for (const ExprNode* r : subExprs) depth = std::max(depth, expr_TreeDepth(r, memo));
    for (const ExprNode* d : derivatives) depth = std::max(depth, expr_TreeDepth(d, memo));
    deep = depth > kExprRecursionDepth;
}

void INPparseTree::mergeDependencies(const IFparseTree& other) {
    // Appends what is missing and never reorders, so indices already stored in dependency nodes
    // stay valid.
    for (const ExprDependency& d : other.deps) {
        bool found = false;
        for (int i = static_cast<int>(deps.size()) - 1; i >= 0 && !found; --i) {
            const ExprDependency& e = deps[i];
            found = e.kind == d.kind && (d.kind == kDepNodeVoltage ? e.node == d.node : e.branch == d.branch);
        }
        if (!found) deps.push_back(d);
    }
}

void INPparseTree::bindDependency(CktCircuit* circuit, ExprNode* node) {
    ExprHost* host = expr_Host();
    ExprDependency dep;
    // Only the name v means a node voltage; any other name is taken as a branch current.
    if (expr_EqualNoCase(node->name, "v")) {
        dep.kind = kDepNodeVoltage;
        dep.node = host->findOrCreateNode(circuit, node->name2);
        if (!dep.node) {
            // Without a node there is no dependency to read: refuse the tree.
            expr_FormatParseMessage(pool, "Illegal node voltage in expression");
            return;
        }
    } else {
        dep.kind = kDepBranchCurrent;
        // Branch names are compared by pointer, here and in mergeDependencies, so the name has to
        // be the interned one.
        dep.branch = host->internName(circuit, node->name2);
    }
    // Equal quantities share one index: in a new tree, v(a)*v(b)+v(a) gives its nodes 0, 1 and 0,
    // and two derivatives follow.
    for (size_t i = 0; i < deps.size(); ++i) {
        const ExprDependency& e = deps[i];
        if (e.kind == dep.kind && (dep.kind == kDepNodeVoltage ? e.node == dep.node : e.branch == dep.branch)) {
            node->number = static_cast<int32_t>(i);
            return;
        }
    }
    deps.push_back(dep);
    node->number = static_cast<int32_t>(deps.size() - 1);
}

void INPparseTree::bind(CktCircuit* circuit, ExprNode* root, int parseMode, unsigned flags, ExprMessages& messages) {
    // Depth first, left operand first, over an explicit stack.
    std::vector<ExprNode*> stack{root};
    while (!stack.empty()) {
        ExprNode* node = stack.back();
        stack.pop_back();
        if (!node) continue;
        const uint32_t t = node->type;
        if (t == kExprName) {
            // The type changes even if the name is not resolved; position -1 then marks the node.
            node->type = kExprParam;
            node->number = 0;
            ParamBinding b;
            bool resolved = expr_ResolveName(circuit, node->name, b, (flags & kExprBindReadbacks) != 0);
            // A parameter whose tree lists dependencies but has no main is treated like an
            // unresolved name.
            bool made = resolved && (!b.tree || b.tree->deps.empty() || b.tree->main);
            if (made) {
                // This tree depends on whatever the parameter depends on, so it needs derivatives
                // for those quantities too.
                if (b.tree && !b.tree->deps.empty()) mergeDependencies(*b.tree);
                node->position = b.position;
                node->clearTarget();
                node->vars = b.context;
                node->name = b.name;
            } else {
                node->position = -1;
                node->clearTarget();
            }
        } else if ((t >= 1 && t <= 15) || t == kExprList || (t >= 56 && t <= 60) || t == kExprDiv2 ||
                   t == kExprPowAlt) {
            stack.push_back(node->right);
            stack.push_back(node->left);
        } else if (t == kExprCall || t == kExprTable) {
            // The argument is not pushed, because the hidden tree binds its own copy of it.
            if (node->tag == kFnDdt || node->tag == kFnSdt)
                translateTimeDerivative(circuit, node, parseMode, flags, messages);
            else
                stack.push_back(node->left);
        } else if (t == kExprDep) {
            if (circuit) bindDependency(circuit, node);
        } else if (t == kExprDist) {
            if (flags & kExprCircuitDependent) {
                hoistDistribution(circuit, node, parseMode, flags, messages);
            } else {
                stack.push_back(node->right);
                stack.push_back(node->left);
            }
        } else if (t == kExprUserCall) {
            ExprNode* expansion = pool.newNode();
            if (expr_BindUserFunction(circuit, node->name, node->left, expansion, pool) != 0) continue;
            // The call becomes its expansion, which is then bound in its place.
            node->copyFrom(*expansion);
            callsUserFunction = true;
            stack.push_back(node);
        }
    }
}

void INPparseTree::translateTimeDerivative(CktCircuit* circuit, ExprNode* node, int parseMode, unsigned,
                                           ExprMessages& messages) {
    // The node becomes the voltage of a new internal node, which a source made by the host drives
    // from the compiled argument. The first one reads v($$ddt_internal#1). An outer call takes its
    // number before its argument is compiled, so of two nested calls the outer gets 1 and the
    // inner 2.
    const bool integral = node->tag == kFnSdt;
    ExprNode* argument = node->left;
    std::string nodeName = "$$ddt_internal#" + std::to_string(++timeDerivativeCounter);
    node->type = kExprDep;
    node->name = "v";
    node->name2 = nodeName;
    node->left = nullptr;
    node->right = nullptr;
    node->clearTarget();
    // Adds the internal node to this tree's dependencies. If no node can be had, it also leaves
    // the message that makes compile refuse the tree, so the return below needs none.
    bind(circuit, node, parseMode, 0, messages);

    ExprHost* host = expr_Host();
    CktNode* internal = host->findOrCreateNode(circuit, nodeName);
    if (!internal) return;
    if (!integral) host->setSkipConvergence(circuit, internal);
    auto tree = std::make_unique<INPparseTree>();
    ExprNode* copy = expr_CopySubtree(tree->pool, argument);
    // The argument's own compile messages are the caller's business too: an
    // error there would otherwise vanish with the hidden source.
    ExprMessages argumentMessages;
    // With flags 0, a distribution inside the argument is not hoisted and readbacks are not asked
    // for.
    tree->compile(circuit, copy, argumentMessages, parseMode, 0);
    // expr_AddMessage puts each text in front, so going from back to front keeps the order of the
    // list.
    for (auto it = argumentMessages.rbegin(); it != argumentMessages.rend(); ++it) expr_AddMessage(messages, *it);
    std::string instanceName = "$$ddt_internal" + std::to_string(host->nodeEquation(internal));
    host->makeTimeDerivativeSource(circuit, internal, instanceName, std::move(tree), integral);
}

void INPparseTree::hoistDistribution(CktCircuit* circuit, ExprNode* node, int parseMode, unsigned flags,
                                     ExprMessages& messages) {
    if (expr_IsLotDistribution(node->name.c_str())) {
        // Into the tree's own list: compile refuses a tree whose pool holds a
        // message, and the unbound operands must never be evaluated.
        pool.addMessage("The LOT distribution function '" + node->name +
                        "' cannot be used in circuit dependent expressions. Use a random variable assigned using "
                        ".PARAM instead");
        return;
    }
    auto tree = std::make_unique<INPparseTree>();
    ExprNode* copy = expr_CopySubtree(tree->pool, node);
    // Only the readback flag is passed on. With kExprCircuitDependent still set, bind would hoist
    // the same distribution again inside the hidden tree, without end.
    tree->compile(circuit, copy, messages, parseMode, flags & kExprBindReadbacks);
    std::string name = "$$dist" + std::to_string(distParamCounter++);
    expr_DefineExprParam(circuit, tree, name, "", "");
    tree.reset();  // unused when the name was taken already
    // As a plain name the node is resolved by bind like one from the text, so the parameter must
    // be defined before this point.
    node->type = kExprName;
    node->name = name;
    node->name2.clear();
    node->left = nullptr;
    node->right = nullptr;
    node->clearTarget();
    bind(circuit, node, parseMode, flags, messages);
}

void INPparseTree::setConstant(double x) {
    if (!main) {
        mode = 0;
        main = pool.constant(x);
    } else if (main->type == kExprConst) {
        main->value = x;
    } else {
        // The root is changed in place, so main keeps pointing to the same node.
        main->makeConstant(x);
    }
}

const int* INPparseTree::dependencyIndices(CktCircuit* circuit) {
    if (deps.empty()) return nullptr;
    // Looked up at the first call and then kept, so that call must wait until the equation numbers
    // are settled. The array belongs to the tree; a voltage dependency without a node gives 0.
    if (!depEquationsMade) {
        ExprHost* host = expr_Host();
        depEquations.resize(deps.size());
        for (size_t i = 0; i < deps.size(); ++i) {
            const ExprDependency& d = deps[i];
            depEquations[i] = d.kind == kDepBranchCurrent ? host->findBranch(circuit, d.branch)
                                                          : (d.node ? host->nodeEquation(d.node) : 0);
        }
        depEquationsMade = true;
    }
    return depEquations.data();
}

ExprNode* expr_CopySubtree(ExprNodePool& pool, const ExprNode* root) {
    // A node reached by two paths is copied twice, so the result is a plain tree that shares no
    // node with its source or within itself. A null root gives null.
    ExprNode* top = nullptr;
    // Each entry: the node to copy and the slot its copy goes into.
    std::vector<std::pair<const ExprNode*, ExprNode**>> stack{{root, &top}};
    while (!stack.empty()) {
        auto [node, slot] = stack.back();
        stack.pop_back();
        if (!node) {
            *slot = nullptr;
            continue;
        }
        ExprNode* copy = pool.newNode();
        copy->copyFrom(*node);
        *slot = copy;
        const uint32_t t = node->type;
        // A slope node (derivative trees only) reads the argument of its table
        // look-up; the copy takes a private copy of it, so that no rewrite of the
        // copied tree leaves the slope without an argument or changes it.
        if (t == kExprCall || t == kExprTable || t == kExprUserCall || t == kExprSlope) {
            copy->right = nullptr;
            stack.push_back({node->left, &copy->left});
        } else if (expr_IsBinaryNodeType(t) || t == kExprList) {
            stack.push_back({node->right, &copy->right});
            stack.push_back({node->left, &copy->left});
        } else {
            copy->left = nullptr;
            copy->right = nullptr;
        }
    }
    return top;
}

void expr_AdoptForeignNodes() {
    for (INPparseTree* tree : liveTrees()) {
        // One set serves all roots of a tree, so a node of its own pool that several roots share
        // stays shared and is entered once.
        std::unordered_set<const ExprNode*> seen;
        if (tree->hasSubExpressions()) {
            for (auto& root : tree->subExprs) adoptWalk(tree->pool, root, seen);
            // adoptWalk may have exchanged the last root for a copy, and main has to be that same
            // node.
            tree->main = tree->subExprs.back();
        } else {
            adoptWalk(tree->pool, tree->main, seen);
        }
        for (auto& d : tree->derivatives) adoptWalk(tree->pool, d, seen);
    }
}

void expr_ParseExpression(CktCircuit* circuit, const char** text, std::unique_ptr<INPparseTree>& out,
                          ExprMessages& messages, int mode, unsigned flags) {
    auto tree = std::make_unique<INPparseTree>();
    // On failure `out` is emptied, so a tree it held before cannot be taken for the result.
    if (tree->build(circuit, text, messages, mode, flags))
        out = std::move(tree);
    else
        out.reset();
}

bool expr_ParseExpressionChecked(CktCircuit* circuit, const char* text, std::unique_ptr<INPparseTree>& out, int mode,
                                 ExprMessages& messages) {
    const char* cursor = text;
    expr_ParseExpression(circuit, &cursor, out, messages, mode, 0);
    // Any message makes the answer false, even when a tree was made and `out` holds it. Messages
    // already in the list at the call count too, so pass an empty one.
    return out && messages.empty();
}
