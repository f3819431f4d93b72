// .FUNC user-defined functions: bodies parsed once on first call, calls
// expanded by the compiler with the actual arguments substituted.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "expr/ExprNode.h"
#include "expr/ExprUtil.h"

struct CktCircuit;

class UserFunction {
public:
    std::string name;
    std::string body;
    int parameterCounter = 1;
    int dialect = 0;
    bool dialectIndependent = false;
    ExprNodePool bodyPool;
    ExprNode* bodyTree = nullptr;
    std::vector<std::string> formals;
    size_t bodySize = 0;  // nodes of the parsed body
    bool failed = false;

    UserFunction() { bodyPool.quiet = true; }
    int prepare(CktCircuit* circuit, int dialect);
    int bind(CktCircuit* circuit, ExprNode* actual, ExprNode* expansion, ExprNodePool& callerPool);

private:
    int substitute(CktCircuit* circuit, ExprNode* node, const std::vector<ExprNode*>& actuals,
                   std::vector<std::string>& generated, std::deque<std::string>& messages);
};

class UserFunctionContext {
public:
    std::unordered_map<std::string, std::unique_ptr<UserFunction>, ExprNoCaseHash, ExprNoCaseEqual> functions;
    std::deque<std::string> expansionStack;  // newest first
    bool isExpanding(const std::string& name) const;
};

UserFunctionContext& expr_GetUserFunctions(CktCircuit* circuit);
void expr_DefineUserFunction(CktCircuit* circuit, const std::string& name, const std::vector<std::string>& formals,
                             const std::string& body);
UserFunction* expr_FindUserFunction(UserFunctionContext& context, const std::string& name);
int expr_UserFunctionArgCount(CktCircuit* circuit, const std::string& name, int* count);
int expr_CallUserFunction(CktCircuit* circuit, const std::string& name, int dialect);
// Expands a call into expansion (a node of the caller's pool).
int expr_BindUserFunction(CktCircuit* circuit, const std::string& name, ExprNode* actual, ExprNode* expansion,
                          ExprNodePool& callerPool);
