#include "expr/ExprPrint.h"
#include "platform/brismol/MessageHandler.h"

#include <cstdio>

#include "expr/ExprParser.h"
#include "expr/ExprUtil.h"

namespace {
std::string mapped(ExprNameMapper mapper, const std::string& name, long context) {
    if (!mapper) return name;
    std::string out;
    mapper(out, name, context);
    return out;
}

struct Printer {
    long context;
    const ExprNameMappers& maps;
    const ExprRewriteOptions& options;
    bool& error;

    std::string kindWord(const ExprNode* n) {
        return (options.namesOnly && maps.function) ? mapped(maps.function, n->name, context) : n->name;
    }

    std::string print(const ExprNode* n) {
        if (!n) return std::string();
        const uint32_t t = n->type;
        switch (t) {
        case kExprName:
        case kExprParam: return mapped(maps.parameter, n->name, context);
        case kExprBuiltin: return n->name;
        case kExprConst: {
            if (!n->name.empty()) return std::string();
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "%.15g", n->value);
            return buffer;
        }
        case kExprDep: {
            const bool current = expr_EqualNoCase(n->name, "i");
            return kindWord(n) + "(" + mapped(current ? maps.device : maps.node, n->name2, context) + ")";
        }
        case kExprCall:
        case kExprUserCall: {
            std::string a = print(n->left);
            if (error) return std::string();
            return mapped(maps.function, n->name, context) + "(" + a + ")";
        }
        case kExprDist:
        case kExprAtan2:
        case kExprMax:
        case kExprMin:
        case kExprIf0:
        case kExprIfn0: {
            std::string a = print(n->left);
            if (error) return n->name + "(" + a + ")";
            std::string b = print(n->right);
            return n->name + "(" + a + "," + b + ")";
        }
        case kExprTable: {
            std::string a = print(n->left);
            if (error) return std::string();
            std::string s = "table[";
            const ExprLookupTable* tb = n->table;
            for (int i = 0; tb && i < tb->n && i < static_cast<int>(tb->x.size()); ++i) {
                if (i) s += ",";
                s += expr_RealToText(tb->x[i]) + "," + expr_RealToText(tb->y[i]);
            }
            return s + "](" + a + ")";
        }
        case kExprSubRef: return "sub" + std::to_string(n->number);
        case kExprDPow: {
            std::string l = print(n->left);
            if (error) return std::string();
            std::string r = print(n->right);
            if (error) return std::string();
            return "((" + l + ")^(" + r + "-1)*(" + r + "))";
        }
        default: break;
        }
        if ((t >= 1 && t <= 15) || t == kExprList || t == kExprDiv2 || t == kExprPowAlt) {
            if (t == kExprSub && n->left && n->right && n->left->type == kExprDep && n->right->type == kExprDep &&
                expr_EqualNoCase(n->left->name, "v") && expr_EqualNoCase(n->right->name, "v")) {
                return kindWord(n->left) + "(" + mapped(maps.node, n->left->name2, context) + "," +
                       mapped(maps.node, n->right->name2, context) + ")";
            }
            std::string l = print(n->left);
            if (error) return std::string();
            std::string r = print(n->right);
            if (error) return std::string();
            const int p = expr_PrintPrecedence(t);
            if (n->left && (expr_PrintPrecedence(n->left->type) < p || n->left->type == kExprPow)) l = "(" + l + ")";
            if (n->right && expr_PrintPrecedence(n->right->type) <= p) r = "(" + r + ")";
            return l + n->name + r;
        }
        error = true;
        internal_error("Error found in module %s, line %d", "Ckt\\CKTparseTree", 1313);
        return std::string();
    }
};
}  // namespace

int expr_PrintPrecedence(uint32_t type) {
    switch (type) {
    case kExprList: return 0;
    case kExprOr: return 1;
    case kExprAnd: return 2;
    case kExprTOr: return 3;
    case kExprTAnd: return 4;
    case kExprEq:
    case kExprNe: return 5;
    case kExprLt:
    case kExprGt:
    case kExprLe:
    case kExprGe: return 6;
    case kExprAdd:
    case kExprSub: return 7;
    case kExprMul:
    case kExprDiv:
    case kExprDiv2: return 8;
    default: return 9;
    }
}

std::string expr_PrintTree(const ExprNode* node, long context, const ExprNameMappers& mappers,
                           const ExprRewriteOptions& options, bool& error) {
    Printer p{context, mappers, options, error};
    return p.print(node);
}

std::string expr_TreeToText(const ExprNode* node) {
    bool error = false;
    return expr_PrintTree(node, 0, ExprNameMappers{}, ExprRewriteOptions{}, error);
}

std::string expr_RewriteExpressionText(CktCircuit* circuit, long context, const std::string& text,
                                       const ExprNameMappers& mappers, const ExprRewriteOptions& options, bool& error) {
    if (text.empty()) return text;
    error = false;
    ExprNodePool pool;
    ExprParseContext ctx;
    ctx.init(circuit, options.dialect, true, false, options.namesOnly);
    const char* cursor = text.c_str();
    bool ambiguous = false;
    ExprNode* root = expr_Parse(pool, cursor, ctx, &ambiguous);
    if (!root || !pool.messages.empty()) error = true;
    if (!error) {
        for (const char* p = cursor; *p; ++p)
            if (*p != ' ' && *p != '\t') error = true;
    }
    std::string out;
    if (!error) out = expr_PrintTree(root, context, mappers, options, error);
    return error ? text : out;
}
