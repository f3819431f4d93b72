// Walks over expression trees with an explicit stack instead of recursion:
// a flat chain such as v(a)+v(a)+...+1 is a tree as deep as it is long, and
// any expression the parser accepts must compile, print and evaluate.
#pragma once

#include <unordered_map>
#include <utility>
#include <vector>

#include "expr/ExprNode.h"

// Post-order walk. operands(node, kids) fills kids[0..1] with the operands to
// visit (null ones included) and answers how many; it is called when the node
// is reached, before its operands are walked. combine(node, results, count) makes
// the node's result from its operands' results, in order. An absent operand has
// the result `none`.
template <class R, class Operands, class Combine>
R expr_WalkPostOrder(ExprNode* root, R none, Operands operands, Combine combine) {
    if (!root) return none;
    struct Frame {
        ExprNode* node;
        ExprNode* kids[2];
        int count;
        int next;
    };
    std::vector<Frame> stack;
    std::vector<R> results;
    auto enter = [&](ExprNode* n) {
        Frame f{n, {nullptr, nullptr}, 0, 0};
        f.count = operands(n, f.kids);
        stack.push_back(f);
    };
    enter(root);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.count) {
            ExprNode* kid = f.kids[f.next++];
            if (kid)
                enter(kid);
            else
                results.push_back(none);
            continue;
        }
        ExprNode* n = f.node;
        const int count = f.count;
        stack.pop_back();
        R* args = results.data() + (results.size() - static_cast<size_t>(count));
        R r = combine(n, args, count);
        results.resize(results.size() - static_cast<size_t>(count));
        results.push_back(std::move(r));
    }
    return std::move(results.back());
}

// Every operand a node holds (a slope's table argument included).
inline int expr_NodeOperands(const ExprNode* n, ExprNode* kids[2]) {
    const uint32_t t = n->type;
    if (t == kExprCall || t == kExprTable || t == kExprSlope) {
        kids[0] = n->left;
        return 1;
    }
    if (expr_IsBinaryNodeType(t) || t == kExprList || t == kExprUserCall) {
        kids[0] = n->left;
        kids[1] = n->right;
        return 2;
    }
    return 0;
}

// Longest path from a node down to a leaf (1 for a leaf, 0 for none). Shared
// operands are measured once, so derivative trees that reuse their
// operands cost their size, not their number of paths.
int expr_TreeDepth(const ExprNode* root, std::unordered_map<const ExprNode*, int>& memo);

// Number of nodes a walk that does not remember shared operands visits: a
// shared operand counts every time it is used. Counting stops at cap.
size_t expr_ExpandedSize(const ExprNode* root, size_t cap);
