#include "expr/ExprParser.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/MessageHandler.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "expr/ExprEval.h"
#include "expr/ExprHost.h"
#include "expr/ExprUtil.h"
#include "expr/ExprWalk.h"
#include "expr/NameSpace.h"
#include "expr/UserFunc.h"

namespace {
constexpr int kStackSize = 200;
const char* const kSyntaxError = "Syntax error in expression";
const char* const kConditionalError =
    "Syntax error in expression. Incorrect use of '?' ':' conditional expression. Use '.options "
    "disableTernaryConditional' to use ':' or '?' in a parameter name";
const char* const kParenError = "Syntax error in expression. Mismatched parentheses";
const char* const kStackError = "Stack overflow while parsing expression";
const char* const kArgCountError = "Incorrect number of arguments to function '%s'";
const char* const kTooLargeError = "Expression too large: its shared parts expand to more than 200000 nodes";
constexpr size_t kExpandedLimit = 200000;

bool isBinaryKind(int k) { return k >= 1 && k <= 15; }
bool isPrefixKind(int k) { return k == kTokUnaryMinus || k == kTokTilde || k == kTokBang || k == kTokUnaryPlus; }

int operatorLevel(int k) {
    static const int levels[16] = {0, 1, 2, 3, 4, 5, 5, 6, 6, 6, 6, 7, 7, 8, 8, 9};
    return levels[k];
}

// Operator-precedence relation: 1 reduce, 2 shift, 3 match, 4 error.
int relation(int top, int input) {
    enum Column { End, BinLow, BinHigh, Prefix, Open, Close, Operand, Comma, Question, Colon, Other };
    Column col;
    if (input == kTokEnd)
        col = End;
    else if (isBinaryKind(input))
        col = (isBinaryKind(top) && operatorLevel(input) > operatorLevel(top)) ? BinHigh : BinLow;
    else if (isPrefixKind(input))
        col = Prefix;
    else if (input == kTokOpen)
        col = Open;
    else if (input == kTokClose)
        col = Close;
    else if (input == kTokOperand)
        col = Operand;
    else if (input == kTokComma)
        col = Comma;
    else if (input == kTokQuestion)
        col = Question;
    else if (input == kTokColon)
        col = Colon;
    else
        col = Other;
    if (col == Other) return 4;
    //                          End BinL BinH Pre  (   )   opd  ,   ?   :
    static const int binRow[] = {1, 1, 2, 2, 2, 1, 2, 1, 1, 1};
    static const int preRow[] = {1, 1, 1, 1, 2, 1, 2, 1, 1, 1};
    static const int openRow[] = {4, 2, 2, 2, 2, 3, 2, 2, 2, 4};
    static const int closeRow[] = {1, 1, 1, 1, 4, 1, 4, 1, 1, 1};
    static const int commaRow[] = {1, 2, 2, 2, 2, 1, 2, 1, 2, 4};
    static const int questRow[] = {4, 2, 2, 2, 2, 4, 2, 4, 2, 3};
    static const int colonRow[] = {1, 2, 2, 2, 2, 1, 2, 1, 2, 1};
    static const int bottomRow[] = {4, 2, 2, 2, 2, 4, 2, 4, 2, 4};
    if (isBinaryKind(top)) return binRow[col];
    if (isPrefixKind(top)) return preRow[col];
    switch (top) {
    case kTokOpen: return openRow[col];
    case kTokClose: return closeRow[col];
    case kTokComma: return commaRow[col];
    case kTokQuestion: return questRow[col];
    case kTokColon: return colonRow[col];
    case kTokEnd: return bottomRow[col];
    default: return 4;
    }
}

struct StackEntry {
    int kind = 0;
    int form = 0;  // 0 number, 1 name, 2 node
    std::string name;
    double value = 0.0;
    ExprNode* node = nullptr;
};

ExprNode* nameOperand(ExprNodePool& pool, const std::string& name, const ExprParseContext& ctx, bool callFlag,
                      bool* ambiguous) {
    int builtin = expr_BuiltinVariableIndex(name);
    if (builtin >= 0) {
        ExprNode* n = pool.newNode();
        n->type = kExprBuiltin;
        n->number = builtin;
        n->name = name;
        return n;
    }
    if (!callFlag && ctx.circuit) {
        int kind = kNameUnknown;
        int count = -1;
        expr_LookupName(ctx.circuit, name, &kind);
        if (kind == kNameUserFunction && expr_UserFunctionArgCount(ctx.circuit, name, &count) == 0 && count == 0)
            return expr_BuildCall(pool, name, nullptr, ctx, ambiguous);
    }
    ExprNode* n = pool.newNode();
    n->type = kExprName;
    n->name = name;
    return n;
}

ExprNode* operandToNode(ExprNodePool& pool, const StackEntry& e, const ExprParseContext& ctx, bool callFlag,
                        bool* ambiguous) {
    if (e.kind != kTokOperand) return nullptr;
    switch (e.form) {
    case 0: return pool.constant(e.value);
    case 1: return nameOperand(pool, e.name, ctx, callFlag, ambiguous);
    case 2: return e.node;
    default: internal_error("Error found in module %s, line %d", "Ckt\\CKTparser", 756); return nullptr;
    }
}

ExprNode* unresolvedCall(ExprNodePool& pool, const std::string& name, ExprNode* argument) {
    ExprNode* n = pool.newNode();
    n->type = kExprCall;
    n->left = argument;
    n->name = name;
    n->tag = kFnUnknown;
    return n;
}

// Special forms.
struct SpecialForm {
    const char* name;
    const char* messageName;
    int minimumArgs;
};
const SpecialForm kSpecialForms[] = {
    {"limit", "LIMIT", 3}, {"pwr", "PWR", 2}, {"pwrs", "PWRS", 2}, {"iff", "IFF", 3}, {"if", "IFF", 3},
};

int countAtLeast(const ExprNode* arg) {
    if (!arg) return 0;
    if (arg->type != kExprList) return 1;
    return arg->left && arg->left->type == kExprList ? 3 : 2;
}

ExprNode* buildSpecialForm(ExprNodePool& pool, int form, ExprNode* arg) {
    if (form == 0 || form >= 3) {  // three arguments: (first, second), third
        ExprNode* third = arg->right;
        ExprNode* second = arg->left->right;
        ExprNode* first = arg->left->left;
        if (form == 0) return pool.binaryCall(kExprMin, pool.binaryCall(kExprMax, first, second), third);
        return pool.binaryOp(kExprAdd, pool.binaryCall(kExprIf0, first, second),
                             pool.binaryCall(kExprIfn0, first, third));
    }
    ExprNode* x = arg->left;
    ExprNode* y = arg->right;
    ExprNode* pwr = pool.binaryOp(kExprPow, pool.unaryCall(kFnAbs, x), y);
    if (form == 1) return pwr;
    return pool.binaryOp(kExprMul, pwr, pool.unaryCall(kFnSgn, x));
}
}  // namespace

void ExprParseContext::init(CktCircuit* c, int d, bool allowUnknown, bool recursion, bool names) {
    circuit = c;
    dialect = d;
    allowUnknownFunctions = allowUnknown;
    allowRecursion = recursion;
    namesOnly = names;
    conditionalEnabled = true;
    legacy = false;
    if (c) {
        const ExprCircuitOptions& o = expr_Host()->options(c);
        conditionalEnabled = !o.disableTernaryConditional;
        legacy = o.legacyExpressionParser;
    }
}

std::string expr_PspiceFunctionName(const std::string& name) {
    return expr_EqualNoCase(name, "log") ? std::string("ln") : name;
}

std::string expr_HspiceFunctionName(const std::string& name) {
    if (expr_EqualNoCase(name, "log")) return "ln";
    if (expr_EqualNoCase(name, "pwr")) return "pwrs";
    return name;
}

int expr_FindSpecialForm(const std::string& name) {
    for (int i = static_cast<int>(std::size(kSpecialForms)) - 1; i >= 0; --i)
        if (expr_EqualNoCase(name, kSpecialForms[i].name)) return i;
    return -1;
}

double expr_ReadNumber(const char*& cursor, bool* notANumber) {
    // A unit after the number ("V", "Hz") is read with it and ignored.
    const char* end = cursor;
    double value = sp_ConvertEngUnitToReal(cursor, &end);
    if (end == cursor) {
        *notANumber = true;
        return 0.0;
    }
    *notANumber = false;
    cursor = end;
    return value;
}

bool expr_IsTableStart(const char*& cursor) {
    if (!expr_StartsWithNoCase(cursor, "table")) return false;
    const char* p = cursor + 5;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '[') return false;
    cursor = p + 1;
    return true;
}

const int* expr_NextToken(ExprNodePool& pool, const char*& cursor, ExprToken& tok, int dialect,
                          const ExprParseContext& ctx) {
    const char* delimiters = ctx.conditionalEnabled ? (ctx.legacy ? " \t()^+-*/,&|=<>?:" : " \t()^+-*/,&|=<>?:!")
                                                    : (ctx.legacy ? " \t()^+-*/,&|=<>" : " \t()^+-*/,&|=<>!");
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    const bool afterOperand = tok.previousKind == kTokOperand || tok.previousKind == kTokClose;
    const char c = *cursor;
    bool operand = false;
    tok.form = 0;

    if (tok.viState == 2 && (c == '+' || c == '-')) {
        operand = true;
    } else {
        switch (c) {
        case '\0': tok.kind = kTokEnd; break;
        case '!':
            if (cursor[1] == '=')
                tok.kind = kExprNe, cursor += 2;
            else
                tok.kind = kTokBang, cursor += 1;
            break;
        case '&':
            if (cursor[1] == '&')
                tok.kind = kExprAnd, cursor += 2;
            else
                tok.kind = dialect == kLangPSpice ? kExprAnd : kExprTAnd, cursor += 1;
            break;
        case '|':
            if (cursor[1] == '|')
                tok.kind = kExprOr, cursor += 2;
            else
                tok.kind = dialect == kLangPSpice ? kExprOr : kExprTOr, cursor += 1;
            break;
        case '(':
            if ((tok.previousKind == kTokOperand && tok.previousForm == 0) || tok.previousKind == kTokClose) {
                tok.kind = kTokEnd;
            } else {
                tok.kind = kTokOpen;
                ++cursor;
                if (tok.viState == 1) tok.viState = 2;
            }
            break;
        case ')': tok.kind = kTokClose, ++cursor, tok.viState = 0; break;
        case '*':
            if (cursor[1] == '*')
                tok.kind = kExprPow, cursor += 2;
            else
                tok.kind = kExprMul, cursor += 1;
            break;
        case '/': tok.kind = kExprDiv, ++cursor; break;
        case '^': tok.kind = kExprPow, ++cursor; break;
        case '~': tok.kind = kTokTilde, ++cursor; break;
        case ',': tok.kind = kTokComma, ++cursor; break;
        case '+': tok.kind = afterOperand ? int(kExprAdd) : int(kTokUnaryPlus), ++cursor; break;
        case '-': tok.kind = afterOperand ? int(kExprSub) : int(kTokUnaryMinus), ++cursor; break;
        case '<':
            if (cursor[1] == '=')
                tok.kind = kExprLe, cursor += 2;
            else if (cursor[1] == '>')
                tok.kind = kExprNe, cursor += 2;
            else
                tok.kind = kExprLt, cursor += 1;
            break;
        case '>':
            if (cursor[1] == '=')
                tok.kind = kExprGe, cursor += 2;
            else
                tok.kind = kExprGt, cursor += 1;
            break;
        case '=':
            tok.kind = kExprEq;
            cursor += cursor[1] == '=' ? 2 : 1;
            break;
        case '?':
        case ':':
            if (ctx.conditionalEnabled) {
                tok.kind = c == '?' ? kTokQuestion : kTokColon;
                ++cursor;
            } else {
                operand = true;
            }
            break;
        default: operand = true; break;
        }
    }

    if (operand) {
        if (afterOperand) {
            tok.kind = kTokEnd;  // two operands in a row end the expression
        } else {
            bool numberRead = false;
            if (tok.viState != 2) {
                bool notANumber = true;
                double v = expr_ReadNumber(cursor, &notANumber);
                if (!notANumber) {
                    tok.kind = kTokOperand;
                    tok.form = 0;
                    tok.value = v;
                    numberRead = true;
                }
            }
            if (!numberRead) {
                const char* p = cursor;
                if (tok.viState != 2 && expr_IsTableStart(p)) {
                    int id = 0;
                    if (!pool.readLookupTable(p, id)) {
                        cursor = p;
                        return nullptr;
                    }
                    cursor = p;
                    tok.kind = kTokOperand;
                    tok.form = 1;
                    tok.name = "table" + std::to_string(id);
                } else {
                    const char* start = cursor;
                    if (tok.viState == 2) {
                        while (*cursor && !std::strchr(" \t(),", *cursor)) ++cursor;
                    } else {
                        while (*cursor && !std::strchr(delimiters, *cursor)) ++cursor;
                    }
                    tok.kind = kTokOperand;
                    tok.form = 1;
                    tok.name.assign(start, cursor);
                    if (tok.viState == 0 && (expr_EqualNoCase(tok.name, "v") || expr_EqualNoCase(tok.name, "i")))
                        tok.viState = 1;
                }
            }
        }
    }

    tok.previousKind = tok.kind;
    tok.previousForm = tok.form;
    if (tok.kind != kTokOperand && tok.viState == 1) tok.viState = 0;
    return &tok.kind;
}

ExprNode* expr_Parse(ExprNodePool& pool, const char*& cursor, const ExprParseContext& ctx, bool* ambiguous) {
    bool localAmbiguous = false;
    if (!ambiguous) ambiguous = &localAmbiguous;
    *ambiguous = false;
    pool.text = cursor ? cursor : "";
    if (!cursor) {
        pool.addMessage(kSyntaxError);
        return nullptr;
    }

    std::vector<StackEntry> stack(kStackSize);
    int t = 0;
    ExprToken tok;
    if (!expr_NextToken(pool, cursor, tok, ctx.dialect, ctx)) return nullptr;

    auto fail = [&](const char* message) -> ExprNode* {
        pool.addMessage(message);
        return nullptr;
    };
    auto convert = [&](int index, bool callFlag) {
        return operandToNode(pool, stack[index], ctx, callFlag, ambiguous);
    };

    for (;;) {
        const int input = tok.kind;
        if (input == kTokEnd && t <= 1) {
            if (t == 1) {
                ExprNode* n = convert(1, false);
                // A conditional uses its condition twice, so nested ones
                // double what every later walk visits: bounded here.
                if (n && expr_ExpandedSize(n, kExpandedLimit + 1) > kExpandedLimit) return fail(kTooLargeError);
                if (n) return n;
            }
            return fail(kSyntaxError);
        }
        int i = t;
        while (stack[i].kind == kTokOperand) --i;
        const int r = relation(stack[i].kind, input);

        if (r == 2 || r == 3) {
            if (t == kStackSize - 1) return fail(kStackError);
            StackEntry& e = stack[++t];
            e.kind = tok.kind;
            e.form = tok.form;
            e.name = tok.name;
            e.value = tok.value;
            e.node = nullptr;
            if (!expr_NextToken(pool, cursor, tok, ctx.dialect, ctx)) return nullptr;
            continue;
        }
        if (r == 4) {
            if (input == kTokColon || stack[i].kind == kTokQuestion) return fail(kConditionalError);
            if (input == kTokClose || stack[i].kind == kTokOpen) return fail(kParenError);
            return fail(kSyntaxError);
        }

        // Reduce: find the handle c..d.
        const int d = t;
        if (stack[t].kind == kTokOperand) --t;
        while (t > 0) {
            int s = stack[t - 1].kind == kTokOperand ? 2 : 1;
            if (relation(stack[t - s].kind, stack[t].kind) == 2) break;
            t -= s;
        }
        if (t > 0 && stack[t - 1].kind == kTokOperand) --t;
        const int c = t;
        auto kindAt = [&](int k) { return k <= d ? stack[k].kind : -1; };
        auto isOperand = [&](int k) { return kindAt(k) == kTokOperand; };

        ExprNode* node = nullptr;
        if (c == d) {
            node = convert(c, false);
            if (!node) return fail(kSyntaxError);
        } else if (kindAt(c) == kTokUnaryMinus && d == c + 1) {
            ExprNode* a = convert(d, false);
            if (!a) return fail(kSyntaxError);
            node = expr_BuildCall(pool, "-", a, ctx, ambiguous);
            if (!node) return nullptr;
        } else if (kindAt(c) == kTokUnaryPlus && d == c + 1) {
            node = convert(d, false);
            if (!node) return fail(kSyntaxError);
        } else if ((kindAt(c) == kTokTilde || kindAt(c) == kTokBang) && d == c + 1) {
            ExprNode* a = convert(d, false);
            if (!a) return fail(kSyntaxError);
            node = expr_BuildCall(pool, kindAt(c) == kTokTilde ? "~" : "!", a, ctx, ambiguous);
            if (!node) return nullptr;
        } else if (kindAt(c) == kTokOpen && kindAt(d) == kTokClose) {
            if (d != c + 2 || !isOperand(c + 1)) return fail(kSyntaxError);
            node = convert(c + 1, false);
            if (!node) return fail(kSyntaxError);
        } else if (kindAt(c + 1) == kTokOpen && kindAt(d) == kTokClose) {
            if (!isOperand(c) || stack[c].form != 1) return fail(kSyntaxError);
            ExprNode* arg = nullptr;
            if (d == c + 3 && isOperand(c + 2)) {
                arg = convert(c + 2, true);
                if (!arg) return fail(kSyntaxError);
            } else if (d != c + 2) {
                return fail(kSyntaxError);
            }
            node = expr_BuildCall(pool, stack[c].name, arg, ctx, ambiguous);
            if (!node) return nullptr;
        } else if (d - c == 4 && kindAt(c + 1) == kTokQuestion && kindAt(c + 3) == kTokColon) {
            ExprNode* cond = convert(c, false);
            ExprNode* a = convert(c + 2, false);
            ExprNode* b = convert(c + 4, false);
            if (!cond || !a || !b) return fail(kSyntaxError);
            node = pool.binaryOp(kExprAdd, pool.binaryCall(kExprIf0, cond, a), pool.binaryCall(kExprIfn0, cond, b));
        } else if (d == c + 2 && (isBinaryKind(kindAt(c + 1)) || kindAt(c + 1) == kTokComma)) {
            ExprNode* a = convert(c, false);
            ExprNode* b = convert(d, false);
            if (!a || !b) return fail(kSyntaxError);
            node = pool.parserBinaryOp(kindAt(c + 1), a, b);
        } else {
            return fail(kSyntaxError);
        }
        StackEntry& e = stack[c];
        e.kind = kTokOperand;
        e.form = 2;
        e.node = node;
        t = c;
    }
}

ExprNode* expr_BuildCall(ExprNodePool& pool, const std::string& writtenName, ExprNode* arg, const ExprParseContext& ctx,
                         bool* ambiguous) {
    if (expr_EqualNoCase(writtenName, "log") || expr_EqualNoCase(writtenName, "pwr")) {
        if (ambiguous) *ambiguous = true;
    }
    std::string name = writtenName;
    if (ctx.dialect == kLangPSpice)
        name = expr_PspiceFunctionName(name);
    else if (ctx.dialect == kLangHSpice)
        name = expr_HspiceFunctionName(name);

    auto argCountError = [&](const std::string& shown) -> ExprNode* {
        expr_FormatParseMessage(pool, kArgCountError, shown.c_str());
        return nullptr;
    };

    if (expr_EqualNoCase(name, "v") || expr_EqualNoCase(name, "i")) {
        if (!arg) return argCountError(name);
        std::string lower = expr_Lower(name);
        if (arg->type == kExprName) {
            ExprNode* n = pool.newNode();
            n->type = kExprDep;
            n->name = lower;
            n->name2 = arg->name;
            return n;
        }
        if (arg->type == kExprList) {
            // v(a,b,c) is v(a)-v(b)-v(c): the list is as deep as it is long,
            // so its left spine is walked in a loop.
            std::vector<ExprNode*> rest;
            ExprNode* first = arg;
            while (first->type == kExprList) {
                rest.push_back(first->right);
                first = first->left;
            }
            ExprNode* a = expr_BuildCall(pool, name, first, ctx, ambiguous);
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
                ExprNode* b = expr_BuildCall(pool, name, *it, ctx, ambiguous);
                a = a && b ? pool.binaryOp(kExprSub, a, b) : nullptr;
            }
            return a;
        }
        pool.addMessage(lower == "v" ? "Illegal node voltage in expression" : "Illegal branch current in expression");
        ExprNode* n = unresolvedCall(pool, lower, arg);
        return n;
    }

    if (ctx.namesOnly) return unresolvedCall(pool, name, arg);

    if (expr_EqualNoCase(name, "n")) {
        if (!arg) return argCountError(name);
        ExprNode* n = pool.newNode();
        n->type = kExprName;
        n->name = "n(" + (arg->type == kExprConst ? expr_RealToText(arg->value) : arg->name) + ")";
        return n;
    }

    int row = expr_FindFunction(name.c_str());
    if (row >= 0) {
        const FunctionTableEntry& f = exprFunctionTable[row];
        if (!arg) return argCountError(f.name);
        if (f.unary) {
            if (arg->type == kExprConst) {
                arg->value = f.unary(arg->value);
                return arg;
            }
            if (arg->type == kExprList) return argCountError(f.name);
            ExprNode* n = pool.newNode();
            n->type = kExprCall;
            n->left = arg;
            n->tag = static_cast<uint8_t>(f.code);
            n->unary = f.unary;
            n->name = f.name;
            return n;
        }
        const int args = countAtLeast(arg);
        if (f.distribution) {
            if (args >= 3) return argCountError(f.name);
            if (args == 2) {
                arg->type = kExprDist;
                arg->clearTarget();
                arg->dist = f.distribution;
                arg->name = f.name;
                return arg;
            }
            ExprNode* n = pool.newNode();
            n->type = kExprDist;
            n->left = arg;
            n->right = pool.constant(0.0);
            n->tag = kExprDist;
            n->dist = f.distribution;
            n->name = f.name;
            return n;
        }
        if (args != 2) return argCountError(f.name);
        arg->type = static_cast<uint32_t>(f.code);
        arg->clearTarget();
        arg->binary = f.binary;
        arg->name = f.name;
        return arg;
    }

    int form = expr_FindSpecialForm(name);
    if (form >= 0) {
        if (countAtLeast(arg) < kSpecialForms[form].minimumArgs) return argCountError(kSpecialForms[form].messageName);
        return buildSpecialForm(pool, form, arg);
    }

    if (ExprLookupTable* table = pool.findLookupTable(name)) {
        if (!arg) return argCountError(name);
        ExprNode* n = pool.newNode();
        n->type = kExprTable;
        n->left = arg;
        n->table = table;
        return n;
    }

    if (ctx.circuit) {
        int r = expr_CallUserFunction(ctx.circuit, name, ctx.dialect);
        if (r != 12) {
            if (r == 3 && !ctx.allowRecursion) {
                expr_FormatParseMessage(pool, "User function '%s' is recursive", name.c_str());
                return nullptr;
            }
            if (r == 63 && !ctx.allowUnknownFunctions) {
                expr_FormatParseMessage(
                    pool,
                    "User function '%s' uses ambiguous function call i.e. log() or pwr(). These functions have a "
                    "different meaning depending on the language used (i.e. Hspice/PSpice/Orvane). To resolve, use "
                    "unambiguous functions (e.g. ln() or log10()) or declare language using *# syntax",
                    name.c_str());
                return nullptr;
            }
            if (r == 20) {
                // The body's own messages stay in its pool: its circuit
                // error names them once. Copied into the caller's, they
                // would repeat on every call, and a body calling a failed
                // one would report them again as its own error.
                if (!pool.quiet) expr_FormatParseMessage(pool, "Problem with user defined function '%s'", name.c_str());
                return nullptr;
            }
            ExprNode* n = pool.newNode();
            n->type = kExprUserCall;
            n->name = name;
            n->left = arg;
            return n;
        }
    }

    if (ctx.allowUnknownFunctions) return unresolvedCall(pool, name, arg);
    expr_FormatParseMessage(pool, "Unknown function '%s'", name.c_str());
    return nullptr;
}
