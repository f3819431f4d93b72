/*
 * Writes an expression tree as text, and renames the names inside an expression by parsing it and
 * printing the tree again. The printer pops one piece at a time: literal text goes to the output,
 * and a node writes what comes first and pushes the rest for later. Names pass through the
 * caller's mappers on the way out, and parentheses come from comparing the precedence of a node
 * with that of its operands. If parsing or printing fails, a rewrite sets the error flag and gives
 * back the text it was given.
 */
#include "expr/ExprPrint.h"
#include "platform/brismol/MessageHandler.h"

#include <cstdio>
#include <vector>

#include "expr/ExprParser.h"
#include "expr/ExprUtil.h"

namespace {
// Without a mapper the name stands unchanged. A mapper starts from an empty string, so one that
// writes nothing makes the name vanish from the output.
std::string mapped(ExprNameMapper mapper, const std::string& name, long context) {
    if (!mapper) return name;
    std::string out;
    mapper(out, name, context);
    return out;
}

// Prints in one pass over an explicit stack of pieces (a node to expand or a
// literal text), appending to one output, so a long chain costs its length
// and needs no deep recursion.
struct Printer {
    // The members below are references, so a Printer must not outlive the call that supplied them.
    long context;
    const ExprNameMappers& maps;
    const ExprRewriteOptions& options;
    bool& error;

    struct Piece {
        const ExprNode* node;  // null: the literal text
        std::string text;
    };
    std::vector<Piece> pending;

    // The word before the parenthesis, v or i for instance, goes through the function mapper only
    // when namesOnly is set.
    std::string kindWord(const ExprNode* n) {
        return (options.namesOnly && maps.function) ? mapped(maps.function, n->name, context) : n->name;
    }

    // Pieces go on the stack last first.
    void text(std::string s) { pending.push_back({nullptr, std::move(s)}); }
    // A null node becomes an empty literal, so a missing operand prints as nothing and needs no
    // test at the call sites.
    void node(const ExprNode* n) { pending.push_back({n, std::string()}); }

    std::string print(const ExprNode* root) {
        std::string out;
        if (!root) return out;
        node(root);
        while (!pending.empty()) {
            // The piece is moved out before expand runs, because expand pushes onto the same
            // vector and may reallocate it.
            Piece p = std::move(pending.back());
            pending.pop_back();
            if (!p.node) {
                out += p.text;
                continue;
            }
            // An unknown node type gives up the whole text: what was already written to out is
            // dropped and an empty string is returned.
            if (!expand(p.node, out)) {
                error = true;
                internal_error("Error found in module %s, line %d", "Ckt\\CKTparseTree", 1313);
                return std::string();
            }
        }
        return out;
    }

    // Points are written as x,y pairs, so (0,1) and (2,5) give "table[0,1,2,5](", and the caller
    // pushes the closing parenthesis. The loop stops at the smaller of the point count and the
    // size of x, and a null table gives empty brackets.
    std::string tableText(const ExprNode* n, const char* word) {
        std::string s = word;
        s += "[";
        const ExprLookupTable* tb = n->table;
        for (int i = 0; tb && i < tb->n && i < static_cast<int>(tb->x.size()); ++i) {
            if (i) s += ",";
            s += expr_RealToText(tb->x[i]) + "," + expr_RealToText(tb->y[i]);
        }
        return s + "](";
    }

    // Leaves append to out; inner nodes push their pieces. False for a node
    // type the printer does not know.
    bool expand(const ExprNode* n, std::string& out) {
        // Everything to the left of this node is already in out, so its opening text can be
        // appended directly while the remainder waits on the stack.
        const uint32_t t = n->type;
        switch (t) {
        case kExprName:
        case kExprParam: out += mapped(maps.parameter, n->name, context); return true;
        case kExprBuiltin: out += n->name; return true;
        case kExprConst: {
            if (!n->name.empty()) return true;
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "%.15g", n->value);
            out += buffer;
            return true;
        }
        case kExprDep: {
            // The mappers may record what they see: called one after the
            // other, in the order the names are written.
            const bool current = expr_EqualNoCase(n->name, "i");
            // Only i, in either case, names a device; any other word takes its argument through
            // the node mapper.
            out += kindWord(n);
            out += "(" + mapped(current ? maps.device : maps.node, n->name2, context) + ")";
            return true;
        }
        case kExprCall:
        case kExprUserCall:
            text(")");
            node(n->left);
            out += mapped(maps.function, n->name, context) + "(";
            return true;
        case kExprDist:
        case kExprAtan2:
        case kExprMax:
        case kExprMin:
        case kExprIf0:
        case kExprIfn0:
            // Read these pushes from the bottom up: the name and "(" are written at once, then
            // left, the comma, right and the closing parenthesis.
            text(")");
            node(n->right);
            text(",");
            node(n->left);
            out += n->name + "(";
            return true;
        case kExprTable:
            text(")");
            node(n->left);
            out += tableText(n, "table");
            return true;
        case kExprSlope:
            // Only derivative trees hold slopes; written like the table they
            // read, so that a listing shows which table and argument.
            text(")");
            node(n->left);
            out += tableText(n, "slope");
            return true;
        case kExprSubRef: out += "sub" + std::to_string(n->number); return true;
        case kExprDPow:
            // Prints left^(right-1)*right, with the right operand expanded twice: x and 3 give
            // "((x)^(3-1)*(3))". The outer parentheses let the product stand as an operand of any
            // operator.
            text("))");
            node(n->right);
            text("-1)*(");
            node(n->right);
            text(")^(");
            node(n->left);
            out += "((";
            return true;
        default: break;
        }
        if ((t >= 1 && t <= 15) || t == kExprList || t == kExprDiv2 || t == kExprPowAlt) {
            // A difference of two v() terms is shortened to the two-node form, so v(a)-v(b)
            // becomes v(a,b). Both nodes are still mapped, left before right, and the word is
            // taken from the left term.
            if (t == kExprSub && n->left && n->right && n->left->type == kExprDep && n->right->type == kExprDep &&
                expr_EqualNoCase(n->left->name, "v") && expr_EqualNoCase(n->right->name, "v")) {
                out += kindWord(n->left);
                out += "(" + mapped(maps.node, n->left->name2, context);
                out += "," + mapped(maps.node, n->right->name2, context) + ")";
                return true;
            }
            const int p = expr_PrintPrecedence(t);
            // Equal precedence needs no parentheses on the left, as (a-b)-c reads the same without
            // them. A power on the left is wrapped whatever the operator, so its grouping stays
            // explicit.
            const bool wrapLeft = n->left && (expr_PrintPrecedence(n->left->type) < p || n->left->type == kExprPow);
            // Equal precedence does need them on the right: a-(b-c) has 7 on both sides, and
            // without them it would read back as (a-b)-c. Under a power even a plain name is
            // wrapped, since both have precedence 9.
            const bool wrapRight = n->right && expr_PrintPrecedence(n->right->type) <= p;
            if (wrapRight) text(")");
            node(n->right);
            if (wrapRight) text("(");
            text(n->name);
            if (wrapLeft) text(")");
            node(n->left);
            if (wrapLeft) out += "(";
            return true;
        }
        return false;
    }
};
}  // namespace

// A higher number binds tighter. Names, constants, calls and powers fall to the default of 9, so
// below a product or sum they count as complete operands. A new operator type must be listed here,
// or it would lose the parentheses it needs.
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

// The flag is only ever raised here, never cleared, so the caller must set it to false first. A
// null tree gives empty text without an error.
std::string expr_PrintTree(const ExprNode* node, long context, const ExprNameMappers& mappers,
                           const ExprRewriteOptions& options, bool& error) {
    Printer p{context, mappers, options, error, {}};
    return p.print(node);
}

// Names are printed as stored. The error flag stays local, so a caller sees a failure only as an
// empty string.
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
    // Unknown functions are accepted and recursion is not.
    ctx.init(circuit, options.dialect, true, false, options.namesOnly);
    const char* cursor = text.c_str();
    bool ambiguous = false;
    ExprNode* root = expr_Parse(pool, cursor, ctx, &ambiguous);
    // A message in the pool counts as failure even when a tree came back.
    if (!root || !pool.messages.empty()) error = true;
    if (!error) {
        // The parser stops at the first character it cannot use, so only blanks and tabs may
        // remain; "a+b )" is refused because of the parenthesis.
        for (const char* p = cursor; *p; ++p)
            if (*p != ' ' && *p != '\t') error = true;
    }
    std::string out;
    if (!error) out = expr_PrintTree(root, context, mappers, options, error);
    return error ? text : out;
}
