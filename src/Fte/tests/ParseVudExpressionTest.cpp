// ParseVudExpression as a script calls it: the rewritten text, then the
// identifiers, node names and current-reference names by first appearance,
// each list after its count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/brismol/MessageHandler.h"
#include "platform/gorlith/FuncDef.h"

namespace {

using Texts = std::vector<std::string>;

Texts parse(const std::string& expression, Texts functionRenames = {}, Texts currentRenames = {},
            bool withRenames = false) {
    FuncArgs args;
    args.addStrings({expression});
    if (withRenames || !functionRenames.empty() || !currentRenames.empty()) args.addStrings(functionRenames);
    if (!currentRenames.empty()) args.addStrings(currentRenames);
    FuncResult result;
    NullMessageHandler mh;
    EXPECT_EQ(vec_CallFunction("ParseVudExpression", args, result, mh), 0) << expression;
    Texts out;
    for (int i = 0; i < result.size(); ++i) out.emplace_back(result.stringAt(i));
    return out;
}

TEST(ParseVudExpression, NamesAreListedOnceByFirstAppearance) {
    struct Case {
        const char* expression;
        Texts expected;
    };
    for (const Case& c : {
             // A second use in another case adds nothing.
             Case{"a+b+A", {"a+b+A", "2", "a", "b", "0", "0"}},
             // Listed as first written.
             Case{"Ab*2+ab", {"Ab*2+ab", "1", "Ab", "0", "0"}},
             // A node-voltage difference prints as one reference of two
             // nodes; both are listed, in the order written.
             Case{"v(out)-v(in)", {"v(out,in)", "0", "2", "out", "in", "0"}},
             Case{"v(b)*x+v(a)+v(B)", {"v(b)*x+v(a)+v(B)", "1", "x", "2", "b", "a", "0"}},
             Case{"i(R1)+2*I(r1)+i(Q3)", {"i(R1)+2*i(r1)+i(Q3)", "0", "0", "2", "R1", "Q3"}},
             // The empty text is a success with nothing in it.
             Case{"", {"", "0", "0", "0"}},
         }) {
        EXPECT_EQ(parse(c.expression), c.expected) << c.expression;
    }
}

TEST(ParseVudExpression, AnExpressionThatDoesNotParseGivesNothing) {
    EXPECT_EQ(parse("a+(b"), Texts{});
    EXPECT_EQ(parse("a b"), Texts{});
}

TEST(ParseVudExpression, FunctionRenamesTheLaterPairWinning) {
    // f and F are one name: the later pair, to h, wins for both.
    EXPECT_EQ(parse("f(x)+F(y)", {"f,g", "F,h"}), (Texts{"h(x)+h(y)", "2", "x", "y", "0", "0"}));
    // Parts past the second are ignored; a text without a comma is no pair.
    EXPECT_EQ(parse("a(x)*c(x)", {"a,b,c", "c"}), (Texts{"b(x)*c(x)", "1", "x", "0", "0"}));
    // The v of a node reference goes through the same renames.
    EXPECT_EQ(parse("v(out)-v(in)", {"v,vd"}), (Texts{"vd(out,in)", "0", "2", "out", "in", "0"}));
    // An empty list of renames changes nothing.
    EXPECT_EQ(parse("f(x)", {}, {}, true), (Texts{"f(x)", "1", "x", "0", "0"}));
}

TEST(ParseVudExpression, CurrentRenamesKeepTheNameAsWrittenInTheList) {
    EXPECT_EQ(parse("i(R1)*2", {}, {"R1>R7"}), (Texts{"i(R7)*2", "0", "0", "1", "R1"}));
    EXPECT_EQ(parse("i(r1)+i(Q2)", {"i,ii"}, {"R1>R7", "r1>R8", "Q2"}),
              (Texts{"ii(R8)+ii(Q2)", "0", "0", "2", "r1", "Q2"}));
}

}  // namespace
