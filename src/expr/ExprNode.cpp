/*
 * Builds the nodes of expression graphs, simplifying constants and identities as they are made,
 * reads inline look-up tables and measures finished graphs. The pool owns nodes and tables, while
 * nodes refer to each other and to tables by raw pointer, so a subtree may be shared by several
 * parents. An operand dropped by a simplification stays in the pool until collectUnmarked removes
 * the nodes whose mark is 0 or expr_FreeParseNodes empties it. Problems met while reading a table
 * are gathered as messages in the pool.
 */
#include "expr/ExprNode.h"
#include "platform/brismol/EngNumbers.h"

#include <algorithm>
#include <cstdarg>

#include "expr/ExprUtil.h"
#include "expr/ExprWalk.h"

namespace {
int lookupTableCounter = 0;  // process-wide; table ids stay unique

// Accepts a null node. Negative zero compares equal to 0, so it triggers the same simplifications.
bool isConstant(const ExprNode* n, double v) { return n && n->type == kExprConst && n->value == v; }
bool isConst(const ExprNode* n) { return n && n->type == kExprConst; }
}  // namespace

// Codes 1 to 15 are the operators from || to ^, and 56 to 60 the functions from atan2 to ifn0.
bool expr_IsBinaryNodeType(uint32_t type) {
    return (type >= 1 && type <= 15) || type == kExprDist || (type >= 56 && type <= 60) || type == kExprDPow ||
           type == kExprDiv2 || type == kExprPowAlt;
}

// Operands, table and vars are copied as pointers, so both nodes then share them. The pool pointer
// is left out: the target still belongs to the pool that made it.
void ExprNode::copyFrom(const ExprNode& o) {
    type = o.type;
    tag = o.tag;
    mark = o.mark;
    value = o.value;
    left = o.left;
    number = o.number;
    right = o.right;
    position = o.position;
    name = o.name;
    name2 = o.name2;
    unary = o.unary;
    binary = o.binary;
    dist = o.dist;
    table = o.table;
    vars = o.vars;
}

void ExprNode::clearTarget() {
    unary = nullptr;
    binary = nullptr;
    dist = nullptr;
    table = nullptr;
    vars = nullptr;
}

// Changes the node in place, so every parent pointing at it sees the constant. Former operands are
// only unlinked; the pool still owns them.
void ExprNode::makeConstant(double v) {
    type = kExprConst;
    value = v;
    left = nullptr;
    right = nullptr;
    name.clear();
    name2.clear();
    clearTarget();
}

ExprNode* ExprNodePool::newNode() {
    // Each node has its own allocation, so pointers to it stay valid when the vector grows.
    nodes.push_back(std::make_unique<ExprNode>());
    ExprNode* n = nodes.back().get();
    n->pool = this;
    return n;
}

ExprNode* ExprNodePool::constant(double x) {
    ExprNode* n = newNode();
    n->type = kExprConst;
    n->value = x;
    return n;
}

// The code must belong to a row with a unary function, as the row is used unchecked. Folding runs
// the real function at build time, clamps included: ln of a constant 0 becomes the constant
// -230.2585093. Threshold functions are folded with the levels in force at that moment.
ExprNode* ExprNodePool::unaryCall(int code, ExprNode* argument) {
    const FunctionTableEntry* row = expr_FunctionByCode(code);
    if (isConst(argument)) return constant(row->unary(argument->value));
    ExprNode* n = newNode();
    n->type = kExprCall;
    n->left = argument;
    n->tag = static_cast<uint8_t>(code);
    n->unary = row->unary;
    n->name = row->name;
    return n;
}

// Unlike a unary call, which is a kExprCall node with the code in its tag, a binary call carries
// its code as the node type. The row must have a binary function.
ExprNode* ExprNodePool::binaryCall(int code, ExprNode* a, ExprNode* b) {
    const FunctionTableEntry* row = expr_FunctionByCode(code);
    if (isConst(a) && isConst(b)) return constant(row->binary(a->value, b->value));
    ExprNode* n = newNode();
    n->type = static_cast<uint32_t>(code);
    n->left = a;
    n->right = b;
    n->binary = row->binary;
    n->name = row->name;
    return n;
}

static ExprNode* makeOperatorNode(ExprNodePool& pool, int code, ExprNode* a, ExprNode* b) {
    const OperatorTableEntry* op = expr_FindOperator(code);
    ExprNode* n = pool.newNode();
    n->type = static_cast<uint32_t>(code);
    n->left = a;
    n->right = b;
    if (op) {
        n->binary = op->function;
        n->name = op->symbol;
    }
    return n;
}

// May return one of its operands instead of a new node, so the caller must use the returned
// pointer and not assume a fresh node.
ExprNode* ExprNodePool::binaryOp(int code, ExprNode* a, ExprNode* b) {
    const OperatorTableEntry* op = expr_FindOperator(code);
    // Folding comes before the identities, so a constant 0/0 gives 1 as div defines it; the rule
    // for a zero numerator below would give 0.
    if (isConst(a) && isConst(b) && op && op->function) return constant(op->function(a->value, b->value));
    switch (code) {
    case kExprMul:
        if (isConstant(a, 0)) return a;
        if (isConstant(b, 0)) return b;
        if (isConstant(a, 1)) return b;
        if (isConstant(b, 1)) return a;
        break;
    case kExprDiv:
        if (isConstant(a, 0)) return a;
        if (isConstant(b, 1)) return a;
        break;
    case kExprAdd:
        if (isConstant(a, 0)) return b;
        if (isConstant(b, 0)) return a;
        break;
    case kExprSub:
        if (isConstant(b, 0)) return a;
        // The operand b is not constant here, since two constants were folded above, so this makes
        // a real negation node.
        if (isConstant(a, 0)) return unaryCall(kFnNeg, b);
        break;
    case kExprPow:
    case kExprPowAlt:
        if (isConstant(b, 0)) return constant(1.0);
        if (isConstant(b, 1)) return a;
        break;
    default: break;
    }
    return makeOperatorNode(*this, code, a, b);
}

// Applies fewer identities than binaryOp: x * 0, 0 - x and x ^ 1 keep their nodes, while x * 1, x
// / 1, x + 0, x - 0, 1 * x and 0 + x reduce to x.
ExprNode* ExprNodePool::parserBinaryOp(int code, ExprNode* a, ExprNode* b) {
    const OperatorTableEntry* op = expr_FindOperator(code);
    if (!isConst(a) && isConst(b)) {
        if (b->value == 1 && (code == kExprMul || code == kExprDiv)) return a;
        if (b->value == 0 && (code == kExprAdd || code == kExprSub)) return a;
    }
    if (isConst(a) && isConst(b) && op && op->function) {
        // The result overwrites the left operand: for 2 * 3 the node holding 2 now holds 6. That
        // node must therefore not be shared with another expression.
        a->value = op->function(a->value, b->value);
        return a;
    }
    if (isConst(a)) {
        if (a->value == 1 && code == kExprMul) return b;
        if (a->value == 0 && code == kExprAdd) return b;
    }
    return makeOperatorNode(*this, code, a, b);
}

// The copy refers to the same table as the original node, so the table must outlive both.
ExprNode* ExprNodePool::slopeNode(ExprNode* tableNode) {
    ExprNode* n = newNode();
    n->copyFrom(*tableNode);
    n->type = kExprSlope;
    return n;
}

// The name is the word "table" in any letter case followed by the id: "table12" finds the table
// with id 12, and "table" without digits finds none.
ExprLookupTable* ExprNodePool::findLookupTable(const std::string& name) const {
    if (tables.empty() || !expr_StartsWithNoCase(name, "table")) return nullptr;
    const char* digits = name.c_str() + 5;
    char* end = nullptr;
    long id = std::strtol(digits, &end, 10);
    if (end == digits) return nullptr;
    for (const auto& t : tables)
        if (t->id == id) return t.get();
    return nullptr;
}

// The cursor must stand on the first value, past any opening bracket. Commas fix the number of
// pairs: "0,1,2,3]" has three, so four values and the points (0,1) and (2,3). On failure id is
// left unset.
bool ExprNodePool::readLookupTable(const char*& cursor, int& id) {
    const char* p = cursor;
    int count = 1;
    const char* close = p;
    while (*close && *close != ']') {
        if (*close == ',') ++count;
        ++close;
    }
    if (count % 2 != 0) {
        addMessage("Look up table must have one or more pairs of values");
        return false;
    }
    if (*close != ']') {
        addMessage("Bad syntax in look up table");
        return false;
    }
    // From here on the cursor is past the bracket even if a value turns out bad, and the table
    // stays in the pool with its id used up.
    cursor = close + 1;
    auto table = std::make_unique<ExprLookupTable>();
    table->id = lookupTableCounter++;
    table->n = count / 2;
    // Moving the unique_ptr hands over ownership but not the object, so this pointer stays good.
    ExprLookupTable* t = table.get();
    tables.push_back(std::move(table));

    // Split at commas, blanks and tabs, skipping empty values.
    std::vector<std::string> values;
    std::string current;
    for (const char* q = p; q < close; ++q) {
        if (*q == ',' || *q == ' ' || *q == '\t') {
            if (!current.empty()) values.push_back(current);
            current.clear();
        } else {
            current += *q;
        }
    }
    if (!current.empty()) values.push_back(current);

    size_t next = 0;
    auto readValue = [&](double& out) {
        if (next >= values.size()) return false;
        const char* text = values[next++].c_str();
        const char* end = text;
        out = sp_ConvertEngToReal(text, &end);
        return end != text;  // a word that is no number is a syntax error
    };
    for (int j = 0; j < t->n; ++j) {
        double xj, yj;
        if (!readValue(xj)) {
            addMessage("Bad syntax in look up table");
            return false;
        }
        // Requires strictly rising x values; the negated comparison rejects an equal x and a NaN
        // as well.
        if (j > 0 && !(xj > t->x.back())) {
            addMessage("Look up table non-monotonic");
            return false;
        }
        if (!readValue(yj)) {
            addMessage("Bad syntax in look up table");
            return false;
        }
        t->x.push_back(xj);
        t->y.push_back(yj);
    }
    // Catches values separated only by blanks: "0 1, 2 3]" has one comma, hence one pair, but four
    // values.
    if (next != values.size()) {
        addMessage("Bad syntax in look up table");
        return false;
    }
    id = t->id;
    return true;
}

// Marks are read and not reset. Everything still reachable must be marked beforehand, operands
// included, or the surviving nodes would point at freed ones.
void ExprNodePool::collectUnmarked() {
    nodes.erase(
        std::remove_if(nodes.begin(), nodes.end(), [](const std::unique_ptr<ExprNode>& n) { return n->mark == 0; }),
        nodes.end());
}

void ExprNodePool::addMessage(const std::string& message) {
    // Shortened before the comparison, so a repeated long message still matches its stored form.
    // The newest message goes to the front, and a repeat keeps its old place.
    std::string text = message.size() > 1023 ? message.substr(0, 1023) : message;
    for (const auto& m : messages)
        if (expr_EqualNoCase(m, text)) return;
    messages.push_front(std::move(text));
}

// Every node and table pointer taken from the pool dangles afterwards. The table counter is not
// reset, so later tables get new ids.
void expr_FreeParseNodes(ExprNodePool& pool) {
    pool.nodes.clear();
    pool.tables.clear();
    pool.messages.clear();
}

void expr_FormatParseMessage(ExprNodePool& pool, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = expr_VFormat(format, args);
    va_end(args);
    pool.addMessage(text);
}

// Depth counts nodes, so a leaf is 1 and a * b + c is 3. An explicit stack replaces recursion,
// which keeps deep graphs off the call stack. The memo belongs to the caller and carries results
// between calls, so measured nodes must not change while it is in use. The graph must have no
// cycles, or the loop would not end.
int expr_TreeDepth(const ExprNode* root, std::unordered_map<const ExprNode*, int>& memo) {
    if (!root) return 0;
    std::vector<const ExprNode*> stack{root};
    while (!stack.empty()) {
        const ExprNode* n = stack.back();
        // A shared node can be pushed more than once before it is measured; later copies are
        // simply dropped.
        if (memo.count(n)) {
            stack.pop_back();
            continue;
        }
        ExprNode* kids[2] = {nullptr, nullptr};
        const int count = expr_NodeOperands(n, kids);
        int depth = 0;
        bool ready = true;
        for (int i = 0; i < count; ++i) {
            if (!kids[i]) continue;
            auto it = memo.find(kids[i]);
            if (it == memo.end()) {
                stack.push_back(kids[i]);
                ready = false;
            } else if (it->second > depth) {
                depth = it->second;
            }
        }
        // The node stays on the stack beneath its operands and is looked at again once they are
        // measured.
        if (!ready) continue;
        memo.emplace(n, depth + 1);
        stack.pop_back();
    }
    return memo[root];
}

// Counts nodes as if every shared subtree were written out at each use. With one shared leaf a, x
// = a + a counts 3 and x * x counts 7, though only three nodes exist.
size_t expr_ExpandedSize(const ExprNode* root, size_t cap) {
    if (!root) return 0;
    std::unordered_map<const ExprNode*, size_t> memo;
    std::vector<const ExprNode*> stack{root};
    while (!stack.empty()) {
        const ExprNode* n = stack.back();
        if (memo.count(n)) {
            stack.pop_back();
            continue;
        }
        ExprNode* kids[2] = {nullptr, nullptr};
        const int count = expr_NodeOperands(n, kids);
        size_t size = 1;
        bool ready = true;
        for (int i = 0; i < count; ++i) {
            if (!kids[i]) continue;
            auto it = memo.find(kids[i]);
            if (it == memo.end()) {
                stack.push_back(kids[i]);
                ready = false;
            } else {
                // Sharing can double the size at each level, so the running total is cut at cap to
                // keep it from overflowing; a result equal to cap means that size or more.
                size = std::min(cap, size + it->second);
            }
        }
        if (!ready) continue;
        memo.emplace(n, size);
        stack.pop_back();
    }
    return memo[root];
}
