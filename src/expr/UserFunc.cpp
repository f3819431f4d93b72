/*
 * Keeps each circuit's .FUNC definitions and expands the calls to them. A definition stores only
 * text; expr_CallUserFunction has prepare parse it on the first call, and expr_BindUserFunction
 * then writes a substituted copy over a node of the caller's tree. Preparing must come first,
 * since bind refuses a function without a parsed body. The context's expansion stack stops a
 * function from being prepared inside itself, and a node count in the caller's pool bounds the
 * growth.
 */
#include "expr/UserFunc.h"

#include <algorithm>

#include "expr/ExprHost.h"
#include "expr/ExprParser.h"
#include "expr/ExprWalk.h"
#include "expr/NameSpace.h"
#include "expr/ParseTree.h"
#include "expr/Variables.h"

namespace {
// The leaves of an argument list, left to right.
void collectArguments(ExprNode* root, std::vector<ExprNode*>& out) {
    // The right operand goes on the stack first so that the left one comes off first: ((a, b), c)
    // gives a, b, c. A null root gives an empty list, which fits a function without formals.
    std::vector<ExprNode*> stack{root};
    while (!stack.empty()) {
        ExprNode* node = stack.back();
        stack.pop_back();
        if (!node) continue;
        if (node->type == kExprList) {
            stack.push_back(node->right);
            stack.push_back(node->left);
        } else {
            out.push_back(node);
        }
    }
}

// Largest number of nodes that the calls of one tree may expand into. Each
// level of a function calling another twice doubles its expansion, so a few
// lines of .FUNC could otherwise ask for more memory than there is.
constexpr size_t kExpansionLimit = 200000;

// Works over an explicit stack, so a deep tree does not use up the call stack.
size_t countNodes(const ExprNode* root) {
    size_t count = 0;
    std::vector<const ExprNode*> stack{root};
    while (!stack.empty()) {
        const ExprNode* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        ++count;
        ExprNode* kids[2] = {nullptr, nullptr};
        for (int i = expr_NodeOperands(n, kids); i-- > 0;) stack.push_back(kids[i]);
    }
    return count;
}
}  // namespace

bool UserFunctionContext::isExpanding(const std::string& name) const {
    return std::any_of(expansionStack.begin(), expansionStack.end(),
                       [&](const std::string& s) { return expr_EqualNoCase(s, name); });
}

UserFunctionContext& expr_GetUserFunctions(CktCircuit* circuit) {
    ExprCircuitData& data = expr_Host()->data(circuit);
    if (!data.userFunctions) data.userFunctions = std::make_unique<UserFunctionContext>();
    return *data.userFunctions;
}

// Stores the text unparsed, so a mistake in the body shows up only when the function is first
// called.
void expr_DefineUserFunction(CktCircuit* circuit, const std::string& name, const std::vector<std::string>& formals,
                             const std::string& body) {
    UserFunctionContext& ctx = expr_GetUserFunctions(circuit);
    if (ctx.functions.count(name)) return;  // the first definition stays
    auto f = std::make_unique<UserFunction>();
    f->name = name;
    f->body = body;
    f->formals = formals;
    ctx.functions.emplace(name, std::move(f));
    expr_AddNameKind(circuit, name, kNameUserFunction);
}

UserFunction* expr_FindUserFunction(UserFunctionContext& context, const std::string& name) {
    auto it = context.functions.find(name);
    return it == context.functions.end() ? nullptr : it->second.get();
}

int expr_UserFunctionArgCount(CktCircuit* circuit, const std::string& name, int* count) {
    UserFunction* f = expr_FindUserFunction(expr_GetUserFunctions(circuit), name);
    if (!f) {
        *count = -1;
        return 12;
    }
    *count = static_cast<int>(f->formals.size());
    return 0;
}

// Answers 0 when the function is ready to bind, 3 when its preparation is already under way, 12
// when it is unknown, otherwise the code from prepare. The name is on the stack only while prepare
// runs, so a body of f that leads back to f gets 3 instead of recursing without end.
int expr_CallUserFunction(CktCircuit* circuit, const std::string& name, int dialect) {
    UserFunctionContext& ctx = expr_GetUserFunctions(circuit);
    if (ctx.isExpanding(name)) return 3;
    UserFunction* f = expr_FindUserFunction(ctx, name);
    if (!f) return 12;
    ctx.expansionStack.push_front(name);
    int r = f->prepare(circuit, dialect);
    auto& stack = ctx.expansionStack;
    stack.erase(
        std::remove_if(stack.begin(), stack.end(), [&](const std::string& s) { return expr_EqualNoCase(s, name); }),
        stack.end());
    return r;
}

int expr_BindUserFunction(CktCircuit* circuit, const std::string& name, ExprNode* actual, ExprNode* expansion,
                          ExprNodePool& callerPool) {
    UserFunction* f = expr_FindUserFunction(expr_GetUserFunctions(circuit), name);
    if (!f) return 12;
    return f->bind(circuit, actual, expansion, callerPool);
}

// A failure is remembered, so later calls get 20 without a second report. When the parser found
// the text ambiguous, the tree serves only the dialect it was parsed in: after a first call with
// dialect 1, a call with dialect 2 gets 63.
int UserFunction::prepare(CktCircuit* circuit, int callDialect) {
    if (failed) return 20;
    if (bodyTree) return (dialectIndependent || callDialect == dialect) ? 0 : 63;
    ExprParseContext ctx;
    ctx.init(circuit, callDialect, false, false, false);
    const char* cursor = body.c_str();
    bool ambiguous = false;
    bodyTree = expr_Parse(bodyPool, cursor, ctx, &ambiguous);
    dialect = callDialect;
    dialectIndependent = !ambiguous;
    if (!bodyPool.messages.empty()) {
        std::string text = "Error in user defined function " + name;
        for (const auto& m : bodyPool.messages) text += "\n" + m;
        expr_Host()->addError(circuit, text);
    }
    // A body with messages is one the parser refused in part (an illegal
    // v() or i() leaves a call it cannot evaluate): no call may use it.
    int r = bodyTree && bodyPool.messages.empty() ? 0 : 20;
    if (r != 0)
        failed = true;
    else
        bodySize = countNodes(bodyTree);
    return r;
}

int UserFunction::bind(CktCircuit* circuit, ExprNode* actual, ExprNode* expansion, ExprNodePool& callerPool) {
    if (!bodyTree || failed) return 19;
    // The sum may reach the limit but not pass it: with a 50-node body, 4000 calls fit in one pool
    // and the next is refused. Testing before the copy avoids allocating an oversized expansion.
    if (callerPool.expandedNodes + bodySize > kExpansionLimit) {
        expr_FormatParseMessage(callerPool, "Expansion of user function '%s' is too large", name.c_str());
        return 19;
    }
    callerPool.expandedNodes += bodySize;
    // Substitution overwrites nodes in place, so it works on a copy and leaves bodyTree intact for
    // the next call.
    ExprNode* copy = expr_CopySubtree(callerPool, bodyTree);
    std::vector<ExprNode*> actuals;
    collectArguments(actual, actuals);
    if (actuals.size() != formals.size()) {
        expr_FormatParseMessage(callerPool, "Incorrect number of arguments to user function '%s'", name.c_str());
        return 19;
    }
    std::vector<std::string> generated(actuals.size());
    std::deque<std::string> messages;
    int r = substitute(circuit, copy, actuals, generated, messages);
    // Passed through "%s" because the text may hold percent signs of its own.
    for (const auto& m : messages) expr_FormatParseMessage(callerPool, "%s", m.c_str());
    expansion->copyFrom(*copy);
    return r;
}

// Replaces each formal in the copied body by its actual. A leaf actual is copied over the node; a
// compound one is compiled into a parameter, and the node is renamed to it. A replaced node is not
// visited again: when f(x, y) is called as f(y, 1), the y put in for x stays the caller's y and
// does not turn into 1.
int UserFunction::substitute(CktCircuit* circuit, ExprNode* root, const std::vector<ExprNode*>& actuals,
                             std::vector<std::string>& generated, std::deque<std::string>& messages) {
    // Depth first, left operand first, over an explicit stack.
    std::vector<ExprNode*> stack{root};
    while (!stack.empty()) {
        ExprNode* node = stack.back();
        stack.pop_back();
        if (!node) continue;
        const uint32_t t = node->type;
        if (t == kExprCall || t == kExprTable || t == kExprUserCall) {
            stack.push_back(node->left);
            continue;
        }
        if (expr_IsBinaryNodeType(t) || t == kExprList) {
            stack.push_back(node->right);
            stack.push_back(node->left);
            continue;
        }
        if (t != kExprName) continue;
        int k = -1;
        // Searches from the back, so of two formals with the same name the later one is used.
        for (int i = static_cast<int>(formals.size()) - 1; i >= 0; --i)
            if (expr_EqualNoCase(formals[i], node->name)) {
                k = i;
                break;
            }
        if (k < 0) continue;
        ExprNode* a = actuals[k];
        if (a->type == kExprName || a->type == kExprConst || a->type == kExprDep || a->type == kExprBuiltin) {
            node->copyFrom(*a);
            continue;
        }
        // A second use of the same formal in this call takes the name already made, so the
        // argument is compiled once.
        if (generated[k].empty()) {
            auto tree = std::make_unique<INPparseTree>();
            ExprNode* copy = expr_CopySubtree(tree->pool, a);
            ExprMessages compileMessages;
            tree->compile(circuit, copy, compileMessages, dialect, 0);
            if (!compileMessages.empty()) {
                for (const auto& m : compileMessages) messages.push_front(m);
                return 19;
            }
            // The counter belongs to the function and goes up with each name, so calls do not
            // share parameters: formal x of f gives $f_x_1, and $f_x_2 if the next call needs one
            // too.
            generated[k] = "$" + name + "_" + node->name + "_" + std::to_string(parameterCounter++);
            expr_DefineParam(circuit, tree, generated[k], "", "", false);
        }
        node->name = generated[k];
    }
    return 0;
}
