// Lexer and operator-precedence parser of the expression language, and the
// resolution of calls (built-in functions, special forms, node voltages,
// look-up tables, user functions).
#pragma once

#include <string>

#include "expr/ExprNode.h"

struct CktCircuit;

enum SpiceLanguage : int { kLangNative = 0, kLangPSpice = 1, kLangHSpice = 2 };

struct ExprParseContext {
    CktCircuit* circuit = nullptr;
    int dialect = kLangNative;
    bool allowUnknownFunctions = false;
    bool allowRecursion = false;
    bool conditionalEnabled = true;
    bool namesOnly = false;
    bool legacy = false;

    void init(CktCircuit* circuit, int dialect, bool allowUnknown, bool allowRecursion, bool namesOnly);
};

// Token kinds (binary operators share the node type codes).
enum ExprTokenKind : int {
    kTokEnd = 0,
    kTokUnaryMinus = 16,
    kTokTilde = 17,
    kTokBang = 18,
    kTokOpen = 19,
    kTokClose = 20,
    kTokOperand = 21,
    kTokComma = 22,
    kTokUnaryPlus = 23,
    kTokQuestion = 24,
    kTokColon = 25,
};

struct ExprToken {
    int previousKind = 0;
    int previousForm = 0;
    int kind = 0;
    int form = 0;  // 0 number, 1 name
    std::string name;
    double value = 0.0;
    int viState = 0;  // 0 normal, 1 just read "v" or "i", 2 inside its parentheses
};

// Parses from cursor; the cursor is left at the first character not used.
// Answers none on failure with the reason in the pool's messages.
ExprNode* expr_Parse(ExprNodePool& pool, const char*& cursor, const ExprParseContext& ctx, bool* ambiguous);

const int* expr_NextToken(ExprNodePool& pool, const char*& cursor, ExprToken& token, int dialect,
                          const ExprParseContext& ctx);
double expr_ReadNumber(const char*& cursor, bool* notANumber);
bool expr_IsTableStart(const char*& cursor);

ExprNode* expr_BuildCall(ExprNodePool& pool, const std::string& name, ExprNode* argument, const ExprParseContext& ctx,
                         bool* ambiguous);
std::string expr_PspiceFunctionName(const std::string& name);
std::string expr_HspiceFunctionName(const std::string& name);
int expr_FindSpecialForm(const std::string& name);
