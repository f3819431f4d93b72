#include "expr/UserFunc.h"

#include <algorithm>

#include "expr/ExprHost.h"
#include "expr/ExprParser.h"
#include "expr/NameSpace.h"
#include "expr/ParseTree.h"
#include "expr/Variables.h"

namespace {
void collectArguments(ExprNode* node, std::vector<ExprNode*>& out) {
    if (!node) return;
    if (node->type == kExprList) {
        collectArguments(node->left, out);
        collectArguments(node->right, out);
    } else {
        out.push_back(node);
    }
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

int expr_CallUserFunction(CktCircuit* circuit, const std::string& name, int dialect) {
    UserFunctionContext& ctx = expr_GetUserFunctions(circuit);
    if (ctx.isExpanding(name)) return 3;
    UserFunction* f = expr_FindUserFunction(ctx, name);
    if (!f) return 12;
    ctx.expansionStack.push_front(name);
    int r = f->prepare(circuit, dialect);
    auto& stack = ctx.expansionStack;
    stack.erase(std::remove_if(stack.begin(), stack.end(), [&](const std::string& s) { return expr_EqualNoCase(s, name); }),
                stack.end());
    return r;
}

int expr_BindUserFunction(CktCircuit* circuit, const std::string& name, ExprNode* actual, ExprNode* expansion,
                          ExprNodePool& callerPool) {
    UserFunction* f = expr_FindUserFunction(expr_GetUserFunctions(circuit), name);
    if (!f) return 12;
    return f->bind(circuit, actual, expansion, callerPool);
}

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
    int r = bodyTree ? 0 : 20;
    if (r != 0) failed = true;
    return r;
}

int UserFunction::bind(CktCircuit* circuit, ExprNode* actual, ExprNode* expansion, ExprNodePool& callerPool) {
    if (!bodyTree) return 19;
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
    for (const auto& m : messages) expr_FormatParseMessage(callerPool, "%s", m.c_str());
    expansion->copyFrom(*copy);
    return r;
}

int UserFunction::substitute(CktCircuit* circuit, ExprNode* node, const std::vector<ExprNode*>& actuals,
                             std::vector<std::string>& generated, std::deque<std::string>& messages) {
    if (!node) return 0;
    const uint32_t t = node->type;
    if (t == kExprName) {
        int k = -1;
        for (int i = static_cast<int>(formals.size()) - 1; i >= 0; --i)
            if (expr_EqualNoCase(formals[i], node->name)) {
                k = i;
                break;
            }
        if (k < 0) return 0;
        ExprNode* a = actuals[k];
        if (a->type == kExprName || a->type == kExprConst || a->type == kExprDep || a->type == kExprBuiltin) {
            node->copyFrom(*a);
            return 0;
        }
        if (generated[k].empty()) {
            auto tree = std::make_unique<INPparseTree>();
            ExprNode* root = expr_CopySubtree(tree->pool, a);
            ExprMessages compileMessages;
            tree->compile(circuit, root, compileMessages, dialect, 0);
            if (!compileMessages.empty()) {
                for (const auto& m : compileMessages) messages.push_front(m);
                return 19;
            }
            generated[k] = "$" + name + "_" + node->name + "_" + std::to_string(parameterCounter++);
            expr_DefineParam(circuit, tree, generated[k], "", "", false);
        }
        node->name = generated[k];
        return 0;
    }
    if (t == kExprCall || t == kExprTable || t == kExprUserCall) return substitute(circuit, node->left, actuals, generated, messages);
    if (expr_IsBinaryNodeType(t) || t == kExprList) {
        int r = substitute(circuit, node->left, actuals, generated, messages);
        if (r) return r;
        return substitute(circuit, node->right, actuals, generated, messages);
    }
    return 0;
}
