// Lexer, parser and call resolution: precedence, dialects, folding, cursor
// rules and every error text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "expr/ExprParser.h"
#include "expr/ExprPrint.h"
#include "expr/ParseTree.h"
#include "expr/Variables.h"
#include "ExprTestHost.h"

namespace {
// Exercises the parser at two levels. The free parse function fills a Parsed with the raw node
// tree, the messages, the rest of the text and the ambiguity mark, so tests can look at node
// shapes; the circuit fixture instead builds, classifies and evaluates a whole INPparseTree to
// check values. Nodes come from the pool kept beside root, so a Parsed has to stay alive while its
// tree is inspected. Further tests drive the pool's node factories directly.
struct Parsed {
    ExprNodePool pool;
    ExprNode* root = nullptr;
    const char* rest = nullptr;
    bool ambiguous = false;
};

void parse(Parsed& p, const char* text, int dialect = 0, CktCircuit* circuit = nullptr) {
    ExprParseContext ctx;
    ctx.init(circuit, dialect, false, false, false);
    // The parser advances this pointer through the caller's text, so the text must outlive the use
    // of rest.
    p.rest = text;
    p.root = expr_Parse(p.pool, p.rest, ctx, &p.ambiguous);
}

// A message does not imply a null root: some refusals are recorded while a node is still returned,
// so tests check the two separately.
std::string firstMessage(const Parsed& p) { return p.pool.messages.empty() ? std::string() : p.pool.messages.front(); }

class ExprParserCircuit : public ::testing::Test {
protected:
    FakeHostScope scope;
    FakeCircuit fc;

    // Builds, classifies and evaluates text; dependencies read the fake solution.
    double eval(const char* text, int dialect = 0) {
        INPparseTree tree;
        ExprMessages messages;
        const char* cursor = text;
        EXPECT_TRUE(tree.build(fc.ckt(), &cursor, messages, dialect, 0))
            << text << ": " << expr_JoinMessages(messages, "|");
        EXPECT_TRUE(expr_ClassifyTree(&tree, fc.ckt(), messages, false, false)) << text;
        // NAN fails the caller's comparison if evaluation stores nothing. The checks here are
        // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
        double value = NAN;
        // Sized after classification, because the evaluator fills one value and one derivative for
        // each dependency in tree.deps.
        std::vector<double> dv(tree.deps.size()), dd(tree.deps.size());
        uint8_t clamped = 0;
        EXPECT_EQ(tree.evaluateWithDerivatives(fc.ckt(), &value, dv.data(), dd.data(), &clamped), 0) << text;
        return value;
    }
};

struct ValueCase {
    const char* text;
    int dialect;
    double expected;
};

// The fixture already derives from Test, so the parameter support comes from the bare interface;
// TestWithParam would bring in a second Test base.
class ExprPrecedence : public ExprParserCircuit, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ExprPrecedence, Evaluates) {
    const ValueCase& c = GetParam();
    // The logic levels are global, so they are put back to their defaults before rows such as
    // "2.15 & 5" are evaluated.
    exprLogicLevels = ExprLogicLevels{};
    fc.setVoltage("a", 3.0);
    fc.setVoltage("in+", 1.5);
    // The small absolute term keeps the tolerance above zero for rows whose expected value is 0.
    EXPECT_NEAR(eval(c.text, c.dialect), c.expected, 1e-12 * std::fabs(c.expected) + 1e-15) << c.text;
}

// Powers group from the left, so 2^3^2 is (2^3)^2 = 64, and a leading minus binds tighter than a
// power, so -2^2 is 4. Conditionals group from the right. The dialect changes meanings: log is
// base 10 in dialect 0 but natural in 1 and 2, pwr(-2,3) is 8 in dialect 0 but -8 in 2, and a
// single & or | works on thresholds in dialect 0 but is logical in 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ExprPrecedence,
    ::testing::Values(ValueCase{"2^3^2", 0, 64}, ValueCase{"-2^2", 0, 4}, ValueCase{"2^-2", 0, 0.25},
                      ValueCase{"2**3", 0, 8}, ValueCase{"1+2*3", 0, 7}, ValueCase{"(1+2)*3", 0, 9},
                      ValueCase{"8/2/2", 0, 2}, ValueCase{"8-2-2", 0, 4}, ValueCase{"1 ? 2 : 3", 0, 2},
                      ValueCase{"0 ? 2 : 3", 0, 3}, ValueCase{"0 ? 1 : 0 ? 2 : 3", 0, 3},
                      ValueCase{"1 ? 0 ? 5 : 6 : 7", 0, 6}, ValueCase{"1+1 == 2", 0, 1}, ValueCase{"3 = 3", 0, 1},
                      ValueCase{"3 <> 4", 0, 1}, ValueCase{"2 < 3 && 3 < 2", 0, 0}, ValueCase{"2 < 3 || 3 < 2", 0, 1},
                      ValueCase{"!0", 0, 1}, ValueCase{"-(-3)", 0, 3}, ValueCase{"+4", 0, 4},
                      ValueCase{"table[0,0,1,10](0.25)", 0, 2.5}, ValueCase{"table[0,0,1,10](-1)", 0, 0},
                      ValueCase{"table[0,0,1,10](5)", 0, 10}, ValueCase{"limit(5,1,3)", 0, 3},
                      ValueCase{"limit(-5,1,3)", 0, 1}, ValueCase{"pwr(-2,3)", 0, 8}, ValueCase{"pwr(-2,3)", 2, -8},
                      ValueCase{"pwrs(-2,3)", 0, -8}, ValueCase{"log(100)", 0, 2},
                      ValueCase{"log(100)", 1, 4.605170185988092}, ValueCase{"log(100)", 2, 4.605170185988092},
                      ValueCase{"iff(1,2,3)", 0, 2}, ValueCase{"if(0,2,3)", 0, 3}, ValueCase{"max(1,2)+min(1,2)", 0, 3},
                      ValueCase{"atan2(1,1)", 0, M_PI / 4}, ValueCase{"2.15 & 5", 0, 2.5},
                      ValueCase{"2.15 | 0", 0, 2.5}, ValueCase{"3 & 0", 1, 0}, ValueCase{"3 | 0", 1, 1},
                      ValueCase{"1k*2", 0, 2000}, ValueCase{"2meg", 0, 2e6}, ValueCase{"10mV", 0, 0.01},
                      ValueCase{"5Hz", 0, 5}, ValueCase{"PI", 0, M_PI}, ValueCase{"sin(PI/2)", 0, 1},
                      ValueCase{"v(a)*2", 0, 6}, ValueCase{"v(in+)", 0, 1.5}, ValueCase{"v(a,in+)", 0, 1.5},
                      ValueCase{"V(A)", 0, 3}, ValueCase{"if0(0, 1/0)", 0, 0}, ValueCase{"uramp(-2)+u(2)", 0, 1}));

// An operand directly after a complete operand ends the expression without an error, and the
// cursor is left on it with blanks skipped: "a b" leaves "b", not " b". Callers can therefore read
// several expressions from one string.
TEST(ExprParser, CursorStopsWhereTheExpressionEnds) {
    struct Case {
        const char* text;
        const char* rest;
    };
    for (Case c : {Case{"2(3)", "(3)"}, Case{"a b", "b"}, Case{"1 2+", "2+"}, Case{"(a)(b)", "(b)"}, Case{"x  ", ""}}) {
        Parsed p;
        parse(p, c.text);
        ASSERT_NE(p.root, nullptr) << c.text;
        EXPECT_STREQ(p.rest, c.rest) << c.text;
    }
    Parsed p;
    parse(p, "(a)(b)");
    // Parentheses add no node of their own; the tree is just the name inside them.
    EXPECT_EQ(p.root->type, kExprName);
    EXPECT_EQ(p.root->name, "a");
}

// In each of these cases the root is null and the text is the first message. Some function names
// are reported in a fixed spelling: both iff and if are named 'IFF'. In table[1,2,1,3] the pairs
// are (1,2) and (1,3), so x does not increase.
TEST(ExprParser, ErrorTexts) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Declared ahead of the table because a row keeps a pointer into it.
    const std::string deep(200, '(');
    const Case cases[] = {
        {"", "Syntax error in expression"},
        {"()", "Syntax error in expression"},
        {"1,2", "Syntax error in expression"},
        {"--a", "Syntax error in expression"},
        {"- -a", "Syntax error in expression"},
        {"-!a", "Syntax error in expression"},
        {"(1", "Syntax error in expression. Mismatched parentheses"},
        {"1)", "Syntax error in expression. Mismatched parentheses"},
        {"a ? b",
         "Syntax error in expression. Incorrect use of '?' ':' conditional expression. Use '.options "
         "disableTernaryConditional' to use ':' or '?' in a parameter name"},
        {"a : b",
         "Syntax error in expression. Incorrect use of '?' ':' conditional expression. Use '.options "
         "disableTernaryConditional' to use ':' or '?' in a parameter name"},
        {deep.c_str(), "Stack overflow while parsing expression"},
        {"table[1,2,1,3](x)", "Look up table non-monotonic"},
        {"table[1,2,3](x)", "Look up table must have one or more pairs of values"},
        {"table[1,2,3,4(x)", "Bad syntax in look up table"},
        {"table[1,,2,3](x)", "Bad syntax in look up table"},
        {"gauss(1,2,3)", "Incorrect number of arguments to function 'gauss'"},
        {"max(1)", "Incorrect number of arguments to function 'max'"},
        {"sin(1,2)", "Incorrect number of arguments to function 'sin'"},
        {"sin()", "Incorrect number of arguments to function 'sin'"},
        {"limit(x,1)", "Incorrect number of arguments to function 'LIMIT'"},
        {"iff(c,1)", "Incorrect number of arguments to function 'IFF'"},
        {"if(c,1)", "Incorrect number of arguments to function 'IFF'"},
        {"pwr(2)", "Incorrect number of arguments to function 'PWR'"},
        {"v()", "Incorrect number of arguments to function 'v'"},
        {"foo(1)", "Unknown function 'foo'"},
    };
    for (const Case& c : cases) {
        Parsed p;
        parse(p, c.text);
        EXPECT_EQ(p.root, nullptr) << c.text;
        EXPECT_EQ(firstMessage(p), c.message) << c.text;
    }
}

// Together with the 200 open brackets that overflow in ErrorTexts, this pins the stack limit from
// both sides: 197 nested brackets around a number must still parse.
TEST(ExprParser, OneHundredNinetyNineEntriesStillFit) {
    std::string text = std::string(197, '(') + "1" + std::string(197, ')');
    Parsed p;
    parse(p, text.c_str());
    ASSERT_NE(p.root, nullptr);
    EXPECT_EQ(p.root->value, 1.0);
}

TEST(ExprParser, ConstantsFoldWhileParsing) {
    Parsed p;
    // Folding 1/0 runs the clamping division during the parse, so the global flag is cleared first
    // to show that this parse raised it.
    exprFpErrorFlag = false;
    parse(p, "1/0");
    ASSERT_NE(p.root, nullptr);
    EXPECT_EQ(p.root->type, kExprConst);
    EXPECT_EQ(p.root->value, 1e30);
    EXPECT_TRUE(exprFpErrorFlag);

    Parsed s;
    parse(s, "sin(0)");
    EXPECT_EQ(s.root->type, kExprConst);
    Parsed m;
    parse(m, "max(1, 2)");  // binary functions are not folded by the parser
    EXPECT_EQ(m.root->type, kExprMax);
    Parsed g;
    parse(g, "gauss(1)");
    ASSERT_EQ(g.root->type, kExprDist);
    // A distribution called with one argument gets a constant 0 as its right operand, so later
    // code finds two operands.
    EXPECT_EQ(g.root->tag, kExprDist);
    EXPECT_EQ(g.root->right->type, kExprConst);
    EXPECT_EQ(g.root->right->value, 0.0);
}

// The doubled forms && and || are logical in the dialects tried here, while the single & and |
// change from threshold to logical operators between dialects 0 and 1.
TEST(ExprParser, OperatorTokensByDialect) {
    struct Case {
        const char* text;
        int dialect;
        uint32_t type;
    };
    for (Case c :
         {Case{"a=b", 0, kExprEq}, Case{"a==b", 0, kExprEq}, Case{"a<>b", 0, kExprNe}, Case{"a!=b", 0, kExprNe},
          Case{"a**b", 0, kExprPow}, Case{"a&b", 0, kExprTAnd}, Case{"a|b", 0, kExprTOr}, Case{"a&b", 1, kExprAnd},
          Case{"a|b", 1, kExprOr}, Case{"a&&b", 0, kExprAnd}, Case{"a||b", 2, kExprOr}}) {
        Parsed p;
        parse(p, c.text, c.dialect);
        ASSERT_NE(p.root, nullptr) << c.text;
        EXPECT_EQ(p.root->type, c.type) << c.text << " dialect " << c.dialect;
    }
}

// Inside v() the text is read as a node name, so "2*a" and "n-1" are kept whole in name2 and not
// computed.
TEST(ExprParser, NodeNamesInsideVoltageCalls) {
    for (const char* name : {"in+", "1", "2*a", "n-1"}) {
        Parsed p;
        std::string text = std::string("v(") + name + ")";
        parse(p, text.c_str());
        ASSERT_NE(p.root, nullptr) << text;
        EXPECT_EQ(p.root->type, kExprDep);
        EXPECT_EQ(p.root->name, "v");
        EXPECT_EQ(p.root->name2, name);
    }
    // Two names become a subtraction of two single-node voltages, and the blank after the comma is
    // not part of the name.
    Parsed diff;
    parse(diff, "V(a, b)");
    ASSERT_EQ(diff.root->type, kExprSub);
    EXPECT_EQ(diff.root->left->name2, "a");
    EXPECT_EQ(diff.root->right->name2, "b");

    Parsed bad;
    parse(bad, "v(sin(x))");
    ASSERT_NE(bad.root, nullptr);  // only a warning
    EXPECT_EQ(firstMessage(bad), "Illegal node voltage in expression");
    // The node is a placeholder with no operand, so code that walks the tree must look at the
    // messages before relying on a non-null root.
    EXPECT_EQ(bad.root->tag, kFnUnknown);
    EXPECT_EQ(bad.root->unary, nullptr);
}

// The base of log depends on the dialect, which makes it ambiguous; ln and log10 mean the same in
// any dialect and leave the mark down.
TEST(ExprParser, AmbiguousFunctionsAreFlagged) {
    Parsed a, b;
    parse(a, "log(2)+1");
    EXPECT_TRUE(a.ambiguous);
    parse(b, "ln(2)+log10(3)");
    EXPECT_FALSE(b.ambiguous);
}

TEST(ExprParser, NodeReferenceFormAndBuiltins) {
    Parsed n, t, v;
    parse(n, "n(out)");
    EXPECT_EQ(n.root->type, kExprName);
    // The whole reference, brackets included, becomes one name node rather than a function call.
    EXPECT_EQ(n.root->name, "n(out)");
    parse(t, "TIME*2");
    EXPECT_EQ(t.root->left->type, kExprBuiltin);
    EXPECT_EQ(t.root->left->number, 0);
    parse(v, "v(time)");  // a built-in variable is no node name
    EXPECT_EQ(firstMessage(v), "Illegal node voltage in expression");
}

TEST(ExprNodePool, FactoryRules) {
    ExprNodePool pool;
    ExprNode* x = pool.newNode();
    x->type = kExprName;
    x->name = "x";
    ExprNode* zero = pool.constant(0);
    // The factory simplifies as it builds and may return one of its operands instead of a new
    // node, so callers must use the returned pointer.
    EXPECT_EQ(pool.binaryOp(kExprMul, zero, x), zero);
    EXPECT_EQ(pool.binaryOp(kExprMul, x, pool.constant(1)), x);
    ExprNode* neg = pool.binaryOp(kExprSub, pool.constant(0), x);
    EXPECT_EQ(neg->type, kExprCall);
    EXPECT_EQ(neg->tag, kFnNeg);
    ExprNode* one = pool.binaryOp(kExprPow, zero, pool.constant(0));
    EXPECT_EQ(one->type, kExprConst);
    EXPECT_EQ(one->value, 1.0);
    // The result 1 needs its own node: zero was also returned as the product above, and writing
    // into it would change that result as well.
    EXPECT_NE(one, zero);

    // The parser's rule keeps 0-x a subtraction and folds into the left constant.
    EXPECT_EQ(pool.parserBinaryOp(kExprSub, pool.constant(0), x)->type, kExprSub);
    ExprNode* a = pool.constant(2);
    ExprNode* b = pool.constant(3);
    const size_t before = pool.nodeCount();
    // Unlike binaryOp, this overwrites the left constant: a turns from 2 into 6 and no node is
    // added. A constant used elsewhere must not be passed as the left operand.
    EXPECT_EQ(pool.parserBinaryOp(kExprMul, a, b), a);
    EXPECT_EQ(a->value, 6.0);
    EXPECT_EQ(pool.nodeCount(), before);
    EXPECT_EQ(pool.parserBinaryOp(kExprMul, x, pool.constant(0))->type, kExprMul);  // x*0 stays for the parser

    pool.addMessage("Some Text");
    // Messages that differ in case alone count as duplicates, so the second is dropped.
    pool.addMessage("some text");
    EXPECT_EQ(pool.messages.size(), 1u);
}

// Identical table text in two pools still gets different ids, so an id can identify one table
// without naming its pool.
TEST(ExprNodePool, TableIdsAreUniqueAcrossPools) {
    Parsed a, b;
    parse(a, "table[0,1,2,3](x)");
    parse(b, "table[0,1,2,3](x)");
    ASSERT_NE(a.root, nullptr);
    ASSERT_NE(b.root, nullptr);
    EXPECT_NE(a.root->table->id, b.root->table->id);
}

TEST_F(ExprParserCircuit, TernaryCanBeDisabled) {
    fc.options.disableTernaryConditional = true;
    Parsed p;
    // The option is read through the circuit, so this parse has to pass one; with a null circuit,
    // as in ErrorTexts, the question mark is still an operator.
    parse(p, "a?b", 0, fc.ckt());
    ASSERT_NE(p.root, nullptr);
    EXPECT_EQ(p.root->type, kExprName);
    EXPECT_EQ(p.root->name, "a?b");
}

// Building a tree with a name in it needs a circuit, although the bare parser accepts names
// without one, as the cursor test shows. The same text builds once a circuit is given.
TEST_F(ExprParserCircuit, NamesWithoutCircuitFailTheCompile) {
    INPparseTree tree;
    ExprMessages messages;
    const char* text = "a+1";
    EXPECT_FALSE(tree.build(nullptr, &text, messages, 0, 0));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front(), "Syntax error in expression");
    const char* again = "a+1";
    INPparseTree withCircuit;
    ExprMessages none;
    EXPECT_TRUE(withCircuit.build(fc.ckt(), &again, none, 0, 0));
    // A null text is refused with false, even when a circuit is present.
    const char* null = nullptr;
    EXPECT_FALSE(withCircuit.build(fc.ckt(), &null, none, 0, 0));
}
}  // namespace
