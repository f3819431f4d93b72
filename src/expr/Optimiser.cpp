/*
 * Rewrites one bound expression tree and its derivative trees so that operations they have in
 * common become named entries of a working list, then turns the surviving entries into an indexed
 * evaluation list. expr_Optimise runs up to ten passes of cancelling, extracting, inlining and
 * folding over the tree's own node pool. During the passes, entries and the main tree are known by
 * name; finalise replaces the names with indices, and an entry may read only lower ones. Use
 * counts decide what is dropped, inlined and kept, so they are taken anew in every pass and once
 * more before finalise.
 */
#include "expr/Optimiser.h"
#include "platform/brismol/MessageHandler.h"

#include <cstdio>
#include <functional>
#include <unordered_map>

#include "expr/ExprHost.h"
#include "expr/ExprPrint.h"
#include "expr/ExprUtil.h"

namespace {
int subExpressionCounter = 1;  // process-wide: sub-expression names never repeat
// Compared with the node count of the whole pool, which holds the derivative trees as well as the
// main one.
constexpr size_t kOptimiseNodeLimit = 5000;

bool isConst(const ExprNode* n) { return n && n->type == kExprConst; }
bool isConstValue(const ExprNode* n, double v) { return isConst(n) && n->value == v; }
// expr_Optimise starts only when every parameter has vars, so one without them met later is a
// reference made by Optimiser::reference.
bool isUnboundRef(const ExprNode* n) { return n && n->type == kExprParam && !n->vars; }
// User calls and slopes also keep an operand in `left` but are not listed here; mark has to name
// them itself.
bool hasOneOperand(uint32_t t) { return t == kExprCall || t == kExprTable; }
bool hasTwoOperands(uint32_t t) { return expr_IsBinaryNodeType(t) || t == kExprList; }

// The state of one optimisation of one tree. It edits `tree` directly and takes new nodes from
// tree.pool. entryByName must follow every change of position in tree.working: replace adds to it,
// and expr_Optimise calls reindex after dropping entries.
struct Optimiser {
    INPparseTree& tree;
    CktCircuit* circuit;
    // May be null. fold sets it to true on a constant divisor of zero, and nothing here sets it
    // back to false.
    bool* zeroDivisor;
    // At 0 the right operand of an if0 or ifn0 node is left out of extraction.
    int optimiseIf;
    FILE* report = nullptr;

    // Position of the last working entry of each name: every parameter
    // reference of every walk looks its entry up.
    std::unordered_map<std::string, int, ExprNoCaseHash, ExprNoCaseEqual> entryByName;

    // After the working list was replaced as a whole.
    void reindex() {
        entryByName.clear();
        for (int i = 0; i < static_cast<int>(tree.working.size()); ++i) entryByName[tree.working[i].name] = i;
    }

    // The last working entry of that name, or -1.
    int entryIndex(const std::string& name) const {
        // The tree's own name gives -1 too, because the main tree is no entry of the working list;
        // counting and inlining therefore pass over references to it.
        auto it = entryByName.find(name);
        return it == entryByName.end() ? -1 : it->second;
    }

    ExprNode* reference(const std::string& name) {
        ExprNode* r = tree.pool.newNode();
        r->type = kExprParam;
        r->name = name;
        r->position = -1;
        return r;
    }

    // Roots in the order the walks visit them: entries last first, the main
    // tree, the derivatives last first.
    template <class F>
    void forEachRoot(bool withEntries, F f) {
        if (withEntries)
            for (int i = static_cast<int>(tree.working.size()) - 1; i >= 0; --i) f(tree.working[i].tree);
        f(tree.main);
        for (int i = static_cast<int>(tree.derivatives.size()) - 1; i >= 0; --i) f(tree.derivatives[i]);
    }

    // --- cancelling common factors ---
    void collectSlots(ExprNode** slot, std::vector<ExprNode**>& num, std::vector<ExprNode**>& den) {
        // Slots rather than nodes are gathered so that cancel can overwrite a factor in its
        // parent. Below the right operand of a quotient the two lists trade places: for a/(b/c)
        // the factors a and c land in num and b in den.
        ExprNode* n = *slot;
        if (n && n->type == kExprMul) {
            collectSlots(&n->left, num, den);
            collectSlots(&n->right, num, den);
        } else if (n && n->type == kExprDiv) {
            collectSlots(&n->left, num, den);
            collectSlots(&n->right, den, num);
        } else {
            num.insert(num.begin(), slot);
        }
    }

    // Replaces a factor found both above and below the division line by 1 in both places. In
    // (a*b)/(b*c) the lists are num = b, a and den = c, b; the two b match and the tree becomes
    // (a*1)/(1*c). The ones go when fold gathers the constants.
    void cancel(ExprNode* n) {
        if (!n) return;
        if (n->type == kExprMul || n->type == kExprDiv) {
            std::vector<ExprNode**> num, den;
            if (n->type == kExprMul) {
                collectSlots(&n->left, num, den);
                collectSlots(&n->right, num, den);
            } else {
                collectSlots(&n->left, num, den);
                collectSlots(&n->right, den, num);
            }
            // A divisor cancels one factor only: in (a*a)/a the first match uses up the single
            // divisor and the other a stays.
            std::vector<bool> used(den.size(), false);
            for (ExprNode** f : num) {
                // Constants are left to fold, which gathers them into one coefficient.
                if (isConst(*f)) continue;
                for (size_t j = 0; j < den.size(); ++j) {
                    if (used[j] || !expr_CompareTrees(*f, *den[j])) continue;
                    used[j] = true;
                    *f = tree.pool.constant(1.0);
                    *den[j] = tree.pool.constant(1.0);
                    break;
                }
            }
        }
        if (hasOneOperand(n->type))
            cancel(n->left);
        else if (hasTwoOperands(n->type)) {
            cancel(n->left);
            cancel(n->right);
        }
    }

    // --- extraction ---
    bool simpleLeaf(const ExprNode* n) const {
        if (!n) return false;
        if (n->type == kExprConst || n->type == kExprDep) return true;
        // The tree's own name stands for the main result, which finalise places after all entries.
        // An entry that read it would refer to a later index and convert would refuse it, so it
        // does not count as a leaf.
        if (n->type == kExprParam) return !expr_EqualNoCase(n->name, tree.treeName);
        if (n->type == kExprList) return simpleLeaf(n->left) && simpleLeaf(n->right);
        return false;
    }
    // True for a single operation whose operands are all leaves. Larger expressions are reached
    // from the bottom up: once the inner operation has become a reference, which is a leaf, a
    // later subpass finds the outer one eligible.
    bool eligible(const ExprNode* n) const {
        if (!n) return false;
        if (hasOneOperand(n->type)) return simpleLeaf(n->left);
        if (expr_IsBinaryNodeType(n->type)) return simpleLeaf(n->left) && simpleLeaf(n->right);
        return false;
    }

    // Turns the operand in `slot` into a reference to an equal entry, to the main tree if the
    // whole of it is equal, or to a new entry. A new entry takes over the slot's nodes without
    // copying them, so the slot must be overwritten afterwards or both places would rewrite the
    // same nodes.
    void replace(ExprNode*& slot) {
        std::string name;
        for (int i = static_cast<int>(tree.working.size()) - 1; i >= 0 && name.empty(); --i)
            if (expr_CompareTrees(tree.working[i].tree, slot)) name = tree.working[i].name;
        if (name.empty() && expr_CompareTrees(slot, tree.main)) name = tree.treeName;
        if (name.empty()) {
            name = "sub" + std::to_string(subExpressionCounter++);
            // References inside the slot name entries made earlier, so appending puts operands
            // ahead of their user, the order convert insists on.
            tree.working.push_back({name, slot, 0});
            entryByName[name] = static_cast<int>(tree.working.size()) - 1;
        }
        slot = reference(name);
    }

    // Replaces operands below n, never n itself, so a root stays a tree of its own. With the
    // counter at 1, x*y + sin(x*y) first gives sub1 = x*y and leaves sub1 + sin(sub1); the second
    // subpass makes sub2 = sin(sub1) and leaves sub1 + sub2; the third adds nothing.
    void extract(ExprNode* n) {
        if (!n) return;
        const uint32_t t = n->type;
        if (hasOneOperand(t)) {
            if (eligible(n->left))
                replace(n->left);
            else
                extract(n->left);
            return;
        }
        if (!hasTwoOperands(t)) return;
        if (eligible(n->left))
            replace(n->left);
        else
            extract(n->left);
        // The left operand has been handled by now; the right one stays whole, so no entry is made
        // from within it.
        if (optimiseIf == 0 && (t == kExprIf0 || t == kExprIfn0)) return;
        if (eligible(n->right))
            replace(n->right);
        else
            extract(n->right);
    }

    // --- use counting and inlining ---
    void count(const ExprNode* n) {
        if (!n) return;
        if (n->type == kExprParam) {
            int k = entryIndex(n->name);
            // Only direct references count. What an entry refers to is counted when the walk
            // visits that entry's own tree.
            if (k >= 0) ++tree.working[k].uses;
            return;
        }
        if (hasOneOperand(n->type))
            count(n->left);
        else if (hasTwoOperands(n->type)) {
            count(n->left);
            count(n->right);
        }
    }
    // Entries that are themselves unused still count as readers, so a chain of dead entries is
    // dropped link by link and not all at once.
    void countUses() {
        for (auto& e : tree.working) e.uses = 0;
        forEachRoot(true, [&](ExprNode* root) { count(root); });
    }

    // Entries such as 1*x, which fold produces for a lone factor, are inlined however often they
    // are used. The entry's tree must not be null.
    bool trivial(const ExprNode* t) const {
        if (t->type == kExprMul)
            return isConstValue(t->left, 1) || isConstValue(t->left, -1) || isConstValue(t->right, 1) ||
                   isConstValue(t->right, -1);
        if (t->type == kExprDiv) return isConstValue(t->right, 1) || isConstValue(t->right, -1);
        return false;
    }
    void inlineSlot(ExprNode*& slot) {
        if (slot && slot->type == kExprParam) {
            int k = entryIndex(slot->name);
            if (k >= 0) {
                OptimiserEntry& e = tree.working[k];
                // With a single use, sharing gains nothing. A trivial entry passes this test again
                // at its next reference although its count is 0 by then, so its further references
                // are inlined as well.
                if (e.uses == 1 || trivial(e.tree)) {
                    // A copy: the entry's nodes must not become shared by
                    // several places that later rewrites change in place.
                    slot = expr_CopySubtree(tree.pool, e.tree);
                    // References inside the copy are not followed here; the recount in the next
                    // pass picks them up. For an entry kept from an earlier pass, the zero differs
                    // from its saved count and so asks for that next pass.
                    e.uses = 0;
                }
            }
            return;
        }
        inlineWalk(slot);
    }
    // A root is no operand: only what lies below it is inlined.
    void inlineSlotRoot(ExprNode* root) { inlineWalk(root); }
    void inlineWalk(ExprNode* n) {
        if (!n) return;
        if (hasOneOperand(n->type))
            inlineSlot(n->left);
        else if (hasTwoOperands(n->type)) {
            inlineSlot(n->left);
            inlineSlot(n->right);
        }
    }

    // --- folding products and quotients ---
    void collectFactors(ExprNode* n, std::vector<ExprNode*>& num, std::vector<ExprNode*>& den) {
        // Exchanges the lists for divisors as collectSlots does, but also looks through a
        // reference whose entry is just a constant and a parameter. With sub1 = 2*p, the factors
        // of 4*sub1 are 4, 2 and p, so fold can write 8*p.
        if (n->type == kExprMul) {
            collectFactors(n->left, num, den);
            collectFactors(n->right, num, den);
        } else if (n->type == kExprDiv) {
            collectFactors(n->left, num, den);
            collectFactors(n->right, den, num);
        } else {
            if (n->type == kExprParam) {
                int k = entryIndex(n->name);
                if (k >= 0) {
                    ExprNode* t = tree.working[k].tree;
                    if ((t->type == kExprMul || t->type == kExprDiv) &&
                        ((isConst(t->left) && t->right->type == kExprParam) ||
                         (isConst(t->right) && t->left->type == kExprParam))) {
                        // These nodes still belong to the entry, which is why fold copies a factor
                        // before folding it.
                        num.insert(num.begin(), t->left);
                        (t->type == kExprMul ? num : den).insert((t->type == kExprMul ? num : den).begin(), t->right);
                        return;
                    }
                }
            }
            num.insert(num.begin(), n);
        }
    }

    // Returns a replacement for n, which the caller must store. A product or quotient is rebuilt
    // as (coefficient * factors) / divisors: (2*a)/(4*b) gives the coefficient 2, then 2/4 = 0.5,
    // and so (0.5*a)/b. Other nodes are kept and only get folded operands.
    ExprNode* fold(ExprNode* n) {
        if (!n) return n;
        ExprNodePool& pool = tree.pool;
        if (n->type == kExprMul || n->type == kExprDiv) {
            std::vector<ExprNode*> num, den;
            collectFactors(n, num, den);
            double coefficient = 1.0;
            ExprNode* product = nullptr;
            ExprNode* denominator = nullptr;
            for (ExprNode* f : num) {
                if (isConst(f)) {
                    coefficient = exprfn::mul(coefficient, f->value);
                    continue;
                }
                ExprNode* g = fold(expr_CopySubtree(pool, f));
                product = product ? pool.binaryOp(kExprMul, product, g) : g;
            }
            for (ExprNode* f : den) {
                if (isConst(f) && f->value != 0) {
                    coefficient = exprfn::div(coefficient, f->value);
                    continue;
                }
                // A zero divisor is left to the evaluator, which clamps it.
                if (isConst(f) && zeroDivisor) *zeroDivisor = true;
                ExprNode* g = isConst(f) ? pool.constant(f->value) : fold(expr_CopySubtree(pool, f));
                denominator = denominator ? pool.binaryOp(kExprMul, denominator, g) : g;
            }
            // The coefficient stays even when it is 1, so a lone factor x comes out as 1*x, a form
            // that trivial recognises. With no factor left above the line the constant stands
            // alone.
            ExprNode* result =
                product ? pool.binaryOp(kExprMul, pool.constant(coefficient), product) : pool.constant(coefficient);
            if (denominator) result = pool.binaryOp(kExprDiv, result, denominator);
            return result;
        }
        if (hasOneOperand(n->type))
            n->left = fold(n->left);
        else if (hasTwoOperands(n->type)) {
            n->left = fold(n->left);
            n->right = fold(n->right);
        }
        return n;
    }

    // Entries keep their names and positions, so entryByName remains valid while their trees are
    // exchanged.
    void foldAll() {
        for (int i = static_cast<int>(tree.working.size()) - 1; i >= 0; --i)
            tree.working[i].tree = fold(tree.working[i].tree);
        tree.main = fold(tree.main);
        for (int i = static_cast<int>(tree.derivatives.size()) - 1; i >= 0; --i)
            tree.derivatives[i] = fold(tree.derivatives[i]);
    }

    // --- finalising ---
    bool convert(ExprNode* n, const std::unordered_map<std::string, int, ExprNoCaseHash, ExprNoCaseEqual>& map,
                 int limit) {
        // Works in place and stops at the first reference it cannot number, with part of the tree
        // already converted; expr_Optimise keeps backups for that case.
        if (!n) return true;
        if (isUnboundRef(n)) {
            auto it = map.find(n->name);
            // Only earlier entries have values when an entry is evaluated.
            if (it == map.end() || it->second >= limit) {
                return false;
            }
            n->type = kExprSubRef;
            n->number = it->second;
            return true;
        }
        if (hasOneOperand(n->type)) return convert(n->left, map, limit);
        if (hasTwoOperands(n->type)) return convert(n->left, map, limit) && convert(n->right, map, limit);
        return true;
    }

    // Numbers the used entries in list order and puts the main tree after them. With sub1 used
    // twice, sub2 unused and sub3 used once, sub1 gets 0, sub3 gets 1 and the main tree stands at
    // m = 2. The counts must be fresh from countUses.
    bool finalise() {
        std::vector<ExprNode*> roots;
        std::unordered_map<std::string, int, ExprNoCaseHash, ExprNoCaseEqual> map;
        for (const auto& e : tree.working)
            if (e.uses > 0) {
                map[e.name] = static_cast<int>(roots.size());
                roots.push_back(e.tree);
            }
        const int m = static_cast<int>(roots.size());
        map[tree.treeName] = m;
        roots.push_back(tree.main);
        for (int i = 0; i <= m; ++i)
            if (!convert(roots[i], map, i)) return false;
        // The limit m + 1 lets a derivative read the main value as well as the entries.
        for (ExprNode* d : tree.derivatives)
            if (!convert(d, map, m + 1)) return false;
        tree.m = m;
        tree.subExprs = roots;
        tree.subValues.assign(m + 1, 0.0);
        tree.subFlags.assign(m + 1, 0);
        tree.subResults.assign(m + 1, 0);
        return true;
    }

    // Marks what is reachable from n so that collectUnmarked keeps it. A node already marked ends
    // the walk, so shared nodes are entered once; this needs marks that were cleared beforehand.
    void mark(ExprNode* n) {
        if (!n || n->mark) return;
        n->mark = 1;
        if (n->type == kExprCall || n->type == kExprTable || n->type == kExprSlope || n->type == kExprUserCall)
            mark(n->left);
        else if (hasTwoOperands(n->type)) {
            mark(n->left);
            mark(n->right);
        }
    }

    void printList(const char* header) {
        if (!report) return;
        if (header) std::fputs(header, report);
        expr_PrintSubExpressions(tree, report, true);
        expr_PrintMainExpression(tree, report);
        std::fputs("Derivatives:\n", report);
        expr_PrintDerivativeList(report, tree);
    }
};
}  // namespace

// Made at the first call and then kept with the circuit's data, so tree numbers and the state of
// the report run on from one tree to the next.
OptimiseInfo& expr_GetOptimiseInfo(CktCircuit* circuit) {
    ExprCircuitData& data = expr_Host()->data(circuit);
    if (!data.optimiseInfo) data.optimiseInfo = std::make_unique<OptimiseInfo>();
    return *data.optimiseInfo;
}

// Structural equality, with the operands of a sum or product accepted in either order. Grouping
// still matters: a+b equals b+a, but (a+b)+c does not equal a+(b+c). Two null pointers are equal;
// null and a node are not.
bool expr_CompareTrees(const ExprNode* a, const ExprNode* b) {
    if (a == b) return true;
    if (!a || !b || a->type != b->type) return false;
    switch (a->type) {
    case kExprAdd:
    case kExprMul:
        return (expr_CompareTrees(a->left, b->left) && expr_CompareTrees(a->right, b->right)) ||
               (expr_CompareTrees(a->left, b->right) && expr_CompareTrees(a->right, b->left));
    case kExprCall:
    case kExprUserCall: return expr_EqualNoCase(a->name, b->name) && expr_CompareTrees(a->left, b->left);
    case kExprConst: return a->value == b->value;
    case kExprDep: return expr_EqualNoCase(a->name, b->name) && expr_EqualNoCase(a->name2, b->name2);
    case kExprTable: return a->table == b->table;
    case kExprParam:
        // Bound parameters are equal when they denote the same binding, whatever their spelling.
        // The optimiser's references have no vars and are told apart by name.
        if (a->vars || b->vars) return a->vars == b->vars && a->position == b->position && a->number == b->number;
        return expr_EqualNoCase(a->name, b->name);
    default:
        // Remaining types without two operands are equal only when both pointers are the same
        // node, which was settled at the top.
        if (hasTwoOperands(a->type))
            return expr_CompareTrees(a->left, b->left) && expr_CompareTrees(a->right, b->right);
        return false;
    }
}

static bool fullyBound(const ExprNode* n) {
    if (!n) return true;
    if (n->type == kExprCall || n->type == kExprTable) return fullyBound(n->left);
    if (n->type == kExprParam) return n->vars != nullptr;
    if (hasTwoOperands(n->type) || n->type == kExprUserCall) return fullyBound(n->left) && fullyBound(n->right);
    return true;
}

// An unresolved parameter lacks vars just as the optimiser's references do and would be taken for
// one of them, so expr_Optimise turns such trees away.
bool expr_IsFullyBound(const INPparseTree& tree) {
    if (!fullyBound(tree.main)) return false;
    for (const ExprNode* d : tree.derivatives)
        if (!fullyBound(d)) return false;
    return true;
}

void expr_Optimise(INPparseTree* tree, CktCircuit* circuit, bool* zeroDivisor) {
    if (!tree || !tree->main || tree->hasSubExpressions()) return;
    // The rewrites below recurse, and folding turns products into chains as
    // long as their factor count: very deep or very large trees are
    // evaluated as they are, which gives the same values.
    if (tree->deep || tree->pool.nodeCount() > kOptimiseNodeLimit) return;
    OptimiseInfo& info = expr_GetOptimiseInfo(circuit);
    if (!expr_IsFullyBound(*tree)) return;
    // Rewrites change nodes in place and the final collection drops nodes of this pool, so no live
    // tree may still use nodes from another tree's pool. The call can replace tree->main and must
    // come before any root is copied.
    if (!info.nodesUnshared) {
        expr_AdoptForeignNodes();
        info.nodesUnshared = true;
    }
    const ExprCircuitOptions& o = expr_Host()->options(circuit);
    // Trees turned away above use up no number.
    const int number = info.treeNumber++;
    tree->treeName = "var_" + std::to_string(number);
    // With -1 every optimised tree is reported, but the detail for each pass needs the tree's own
    // number.
    const bool reported = o.optimiserReport && (o.detailOptReportVar == -1 || o.detailOptReportVar == number);
    const bool detail = o.optimiserReport && o.detailOptReportVar == number;

    Optimiser opt{*tree, circuit, zeroDivisor, o.optimiseIf, nullptr, {}};
    opt.reindex();
    if (reported) {
        // An empty name marks the circuit's first report, which starts the log afresh; later trees
        // append to it.
        if (info.reportFileName.empty()) {
            info.reportFileName = "optimise.log";
            opt.report = std::fopen(info.reportFileName.c_str(), "w");
            if (opt.report) std::fputs("*** Optimiser Report ***\n\n", opt.report);
        } else {
            opt.report = std::fopen(info.reportFileName.c_str(), "a");
        }
        if (opt.report) {
            expr_PrintMainExpression(*tree, opt.report);
            std::fputs("Derivatives:\n", opt.report);
            expr_PrintDerivativeList(opt.report, *tree);
        }
    }

    // Kept so that a result that cannot be finalised is undone.
    ExprNode* backupMain = expr_CopySubtree(tree->pool, tree->main);
    std::vector<ExprNode*> backupDerivs;
    // A derivative is copied twice, once as the backup and once to work on, so that rewriting it
    // in place cannot reach nodes it shares with the main tree or another derivative.
    for (auto& d : tree->derivatives) {
        backupDerivs.push_back(expr_CopySubtree(tree->pool, d));
        d = expr_CopySubtree(tree->pool, d);
    }

    bool changed = true;
    for (int pass = 1; pass <= 10 && changed; ++pass) {
        opt.cancel(tree->main);
        for (int i = static_cast<int>(tree->derivatives.size()) - 1; i >= 0; --i) opt.cancel(tree->derivatives[i]);

        size_t noted = tree->working.size();
        // Folding moved references since the last count; an entry still
        // referenced must not be dropped.
        opt.countUses();
        std::vector<OptimiserEntry> kept;
        for (const auto& e : tree->working)
            if (e.uses != 0) kept.push_back(e);
        tree->working = kept;
        // Dropping entries shifts positions, so the index must be rebuilt before the next lookup.
        opt.reindex();
        // Extraction only appends, so position k means the same entry here and in the working list
        // when the counts are compared below.
        const std::vector<OptimiserEntry> saved = kept;

        if (detail && opt.report)
            std::fprintf(opt.report,
                         "\n\n******************************\n********* PASS %d ************\n"
                         "******************************\n\n",
                         pass);
        // References made in one subpass can make the operation around them eligible in the next.
        // A subpass that ends with the noted list length stops the loop.
        for (int subpass = 1; subpass < 1000; ++subpass) {
            opt.extract(tree->main);
            for (int i = static_cast<int>(tree->derivatives.size()) - 1; i >= 0; --i) opt.extract(tree->derivatives[i]);
            if (detail && opt.report) {
                std::fprintf(opt.report,
                             "\n\n------------------------------\n--------- SUBPASS %d ---------\n"
                             "------------------------------\n",
                             subpass);
                opt.printList(nullptr);
            }
            if (tree->working.size() == noted) break;
            noted = tree->working.size();
        }
        opt.countUses();
        // The entries' own trees come before the main tree, so a copy placed there already carries
        // what was inlined into its entry.
        for (int i = static_cast<int>(tree->working.size()) - 1; i >= 0; --i) opt.inlineWalk(tree->working[i].tree);
        opt.inlineSlotRoot(tree->main);
        for (int i = static_cast<int>(tree->derivatives.size()) - 1; i >= 0; --i)
            opt.inlineSlotRoot(tree->derivatives[i]);

        changed = false;
        for (size_t k = 0; k < tree->working.size(); ++k) {
            // Kept entries are compared with their counts at the start of the pass. A new entry is
            // a change only if it survived inlining.
            if (k < saved.size() ? tree->working[k].uses != saved[k].uses : tree->working[k].uses != 0) changed = true;
        }
        opt.foldAll();
    }

    if (opt.report) {
        std::fputs(" After optimisation\n", opt.report);
        expr_PrintSubExpressions(*tree, opt.report, false);
        expr_PrintMainExpression(*tree, opt.report);
        std::fputs("Derivatives:\n", opt.report);
        expr_PrintDerivativeList(opt.report, *tree);
    }

    // References met nowhere in the final count would read nothing.
    opt.countUses();
    if (!opt.finalise()) {
        internal_error("Error found in module %s, line %d", "Ckt\\CKToptimise", __LINE__);
        // The backups share no nodes with the rewritten trees, so references that were already
        // converted disappear with the swap.
        tree->main = backupMain;
        tree->derivatives = backupDerivs;
        tree->working.clear();
        tree->subExprs.clear();
        tree->subValues.clear();
        tree->subFlags.clear();
        tree->subResults.clear();
        tree->m = 0;
    } else {
        tree->main = tree->subExprs[tree->m];
    }
    // Marks must start at 0, or mark would stop at a stale one and leave the nodes below it to be
    // collected. After a success the backups stay unmarked and go together with the discarded
    // rewrites.
    for (auto& n : tree->pool.nodes) n->mark = 0;
    if (tree->hasSubExpressions())
        for (ExprNode* r : tree->subExprs) opt.mark(r);
    else
        opt.mark(tree->main);
    for (ExprNode* d : tree->derivatives) opt.mark(d);
    for (auto& e : tree->working)
        if (e.tree && !e.tree->mark) e.tree = nullptr;  // its nodes are about to go
    tree->pool.collectUnmarked();
    tree->measureDepth();
    if (opt.report) std::fclose(opt.report);
}

void expr_PrintMainExpression(const INPparseTree& tree, FILE* file) {
    if (!tree.main) return;
    std::fprintf(file, "Main expression = %s:\n", tree.treeName.c_str());
    std::fprintf(file, "%s\n\n", expr_TreeToText(tree.main).c_str());
}

void expr_PrintDerivativeList(FILE* file, const INPparseTree& tree) {
    ExprHost* host = expr_Host();
    // Derivative i belongs to dependency i; the shorter list ends the loop.
    for (size_t i = 0; i < tree.deps.size() && i < tree.derivatives.size(); ++i) {
        const ExprDependency& d = tree.deps[i];
        std::string label = d.kind == kDepNodeVoltage     ? "Node:" + host->nodeName(d.node)
                            : d.kind == kDepBranchCurrent ? std::string("Branch:") + (d.branch ? d.branch : "")
                                                          : std::string("***UNKNOWN***");
        std::fprintf(file, "%s\t%s\n", label.c_str(), expr_TreeToText(tree.derivatives[i]).c_str());
    }
}

void expr_PrintDerivatives(const INPparseTree& tree, FILE* file) {
    if (tree.deps.empty() || tree.derivatives.empty()) return;
    std::fputs("Derivatives:\n", file);
    expr_PrintDerivativeList(file, tree);
    std::fputs("\n\n", file);
}

void expr_PrintSubExpressions(const INPparseTree& tree, FILE* file, bool all) {
    // The heading is held back until an entry qualifies. With `all` false, entries whose last
    // count was 0 are left out.
    bool any = false;
    for (const auto& e : tree.working)
        if (all || e.uses > 0) any = true;
    if (!any) return;
    std::fputs("Sub Expressions:\n", file);
    for (const auto& e : tree.working)
        if (all || e.uses > 0) std::fprintf(file, "%s = %s \n", e.name.c_str(), expr_TreeToText(e.tree).c_str());
    std::fputs("\n\n", file);
}

void expr_PrintOptimisedExpression(const INPparseTree& tree, FILE* file) {
    if (tree.hasSubExpressions()) {
        std::fputs("Main expression, sub-expressions:\n", file);
        // Entries are labelled with their final index, the number convert stored in the
        // references, and not with their working name: used entries sub1 and sub3 print as sub0
        // and sub1. Index m is the main expression and has no label.
        for (int i = 0; i <= tree.m; ++i) {
            std::string text = expr_TreeToText(tree.subExprs[i]);
            if (i < tree.m)
                std::fprintf(file, "sub%d %s\n", i, text.c_str());
            else
                std::fprintf(file, "%s\n", text.c_str());
        }
    } else {
        std::fputs("Main expression:\n", file);
        std::fprintf(file, "%s\n", expr_TreeToText(tree.main).c_str());
    }
    std::fputs("\n", file);
    expr_PrintDerivatives(tree, file);
}
