// Dialect translations of controlled sources, mutual couplings and
// subcircuit calls.
#include <gtest/gtest.h>

#include "netlist/DialectTranslate.h"
#include "netlist/LineClassifier.h"
#include "netlist/tests/TestSupport.h"

namespace {

// Checks what reading a single line does to the dialect forms of controlled sources, couplings and
// subcircuit calls. Each row passes through readOne(), so the translation runs inside the source,
// and the test then compares working text, token and message. A source that becomes an expression
// changes its token to TokB, while a line that cannot be translated keeps its text and token and
// carries an error. Finally net_PolyExpression() is called directly to pin down the order of its
// terms.
struct TranslateCase {
    const char* in;
    const char* out;    // expected working text
    int token;          // expected token after translation
    const char* error;  // expected error fragment, "" for none
};

class Translate : public testing::TestWithParam<TranslateCase> {};

// A keyword counts only when its form fits: "value" without an equals sign and "table" without a
// braced expression are plain node names, and those lines stay as they are. Lines already in
// keyword form must also come back unchanged.
TEST_P(Translate, WorkingTextTokenAndMessage) {
    const TranslateCase& c = GetParam();
    const NetlistLine line = readOne(c.in);
    EXPECT_EQ(line.workingText, c.out);
    EXPECT_EQ(line.tokenId, c.token);
    // The text as first read survives the translation, down to the trailing blank in the k2 row.
    EXPECT_EQ(line.firstReadText, c.in);
    if (*c.error) {
        EXPECT_TRUE(line.hasError());
        EXPECT_NE(line.message.find(c.error), -1) << line.message.c_str();
    } else {
        EXPECT_FALSE(line.hasError()) << line.message.c_str();
    }
}

// The gain moves ahead of the controlling source: "F1 a b Vx 10" becomes "F1 a b 10 control=Vx".
// Expressions are written as v= for E and H, which drive a voltage, and as i= for F and G, which
// drive a current. After POLY(n) come n controls, then the coefficients: "POLY(1) c d 0 2" has the
// control v(c,d), the constant 0 and the linear factor 2, which leaves 2*v(c,d). Negative
// coefficients are put in parentheses, so no plus sign is followed directly by a minus.
INSTANTIATE_TEST_SUITE_P(
    Forms, Translate,
    testing::Values(
        // Standard current-controlled sources take the keyword form.
        TranslateCase{"F1 a b Vx 10", "F1 a b 10 control=Vx", TokF, ""},
        TranslateCase{"h2 out 0 vsense 1k", "h2 out 0 1k control=vsense", TokH, ""},
        TranslateCase{"F1 a b Vx 10 m=2", "F1 a b 10 control=Vx m=2", TokF, ""},
        TranslateCase{"F1 a b 10 control=Vx", "F1 a b 10 control=Vx", TokF, ""},  // already keyword form
        TranslateCase{"F1 a b Vx", "F1 a b Vx", TokF, "Missing gain after controlling source 'Vx'"},
        TranslateCase{"F1 a b CCCS Vx 2", "F1 a b 2 control=Vx", TokF, ""},  // HSPICE type word
        TranslateCase{"E1 a b vcvs c d 2", "E1 a b c d 2", TokE, ""},
        TranslateCase{"G1 a b VCCS POLY(1) c 0 0 1m", "G1 a b i={1m*v(c)}", TokB, ""},
        // Voltage-controlled sources in their plain form stay.
        TranslateCase{"E1 a b c d 2", "E1 a b c d 2", TokE, ""},
        TranslateCase{"G1 a b c d 1m", "G1 a b c d 1m", TokG, ""},
        // PSpice and HSPICE expression forms become behavioural lines.
        TranslateCase{"E1 a b VALUE={2*v(c)}", "E1 a b v={2*v(c)}", TokB, ""},
        TranslateCase{"E1 a b value = { v(c,d)*3 }", "E1 a b v={ v(c,d)*3 }", TokB, ""},
        TranslateCase{"G1 a b VALUE={v(c)/1k}", "G1 a b i={v(c)/1k}", TokB, ""},
        TranslateCase{"E1 a b VOL='v(c)+1'", "E1 a b v={v(c)+1}", TokB, ""},
        TranslateCase{"G1 a b CUR='v(c)*2m'", "G1 a b i={v(c)*2m}", TokB, ""},
        TranslateCase{"E1 a b VALUE=", "E1 a b VALUE=", TokE, "Missing expression after VALUE"},
        TranslateCase{"E1 a b value c 2", "E1 a b value c 2", TokE, ""},  // "value" is a node here
        TranslateCase{"G1 a b table c 1m", "G1 a b table c 1m", TokG, ""},
        // TABLE: pairs in any grouping.
        TranslateCase{"E1 a b TABLE {v(c)} = (0,0) (1,2) (2,3)", "E1 a b v={table[0,0,1,2,2,3](v(c))}", TokB, ""},
        TranslateCase{"G1 a b TABLE {v(c)} (0, 0),(1m, 1u)", "G1 a b i={table[0,0,1m,1u](v(c))}", TokB, ""},
        TranslateCase{"E1 a b TABLE {v(c)} = (1,0) (0,2)", "E1 a b TABLE {v(c)} = (1,0) (0,2)", TokE,
                      "x values must increase"},
        TranslateCase{"E1 a b TABLE {v(c)} = (1,0) (2)", "E1 a b TABLE {v(c)} = (1,0) (2)", TokE, "(x,y) pairs"},
        // POLY(n): SPICE coefficient order, zero terms left out.
        TranslateCase{"E1 a b POLY(1) c d 0 2", "E1 a b v={2*v(c,d)}", TokB, ""},
        TranslateCase{"E1 a b POLY(2) c 0 d 0 1 2 3 4 5 6",
                      "E1 a b v={1 + 2*v(c) + 3*v(d) + 4*v(c)*v(c) + 5*v(c)*v(d) + 6*v(d)*v(d)}", TokB, ""},
        TranslateCase{"E1 a b POLY(2) (c,0) (d,0) 0 1 1", "E1 a b v={1*v(c) + 1*v(d)}", TokB, ""},
        TranslateCase{"G1 a b POLY (1) c 0 1m -2m", "G1 a b i={1m + (-2m)*v(c)}", TokB, ""},
        TranslateCase{"F1 a b POLY(2) V1 V2 0 1 -1", "F1 a b i={1*i(V1) + (-1)*i(V2)}", TokB, ""},
        TranslateCase{"H1 a b POLY(1) Vx 0 0 0 3", "H1 a b v={3*i(Vx)*i(Vx)*i(Vx)}", TokB, ""},
        TranslateCase{"E1 a b POLY(2) c 0 d", "E1 a b POLY(2) c 0 d", TokE, "needs 2 controlling node pairs"},
        TranslateCase{"E1 a b POLY(0) 1", "E1 a b POLY(0) 1", TokE, "Bad POLY dimension '(0)'"},
        TranslateCase{"E1 a b POLY(x) 1", "E1 a b POLY(x) 1", TokE, "Bad POLY dimension"},
        TranslateCase{"E1 a b POLY(1) c 0", "E1 a b POLY(1) c 0", TokE, "has no coefficients"},
        TranslateCase{"E1 a b POLY(1) c 0 1 ic=2", "E1 a b POLY(1) c 0 1 ic=2", TokE, "coefficients must be numbers"},
        TranslateCase{"E1 a b LAPLACE {v(c)} {1/s}", "E1 a b LAPLACE {v(c)} {1/s}", TokE,
                      "Unsupported controlled-source form 'LAPLACE'"},
        // Mutual coupling: two inductor names, then the coefficient.
        TranslateCase{"K1 L1 L2 0.98", "K1 0.98 inductor1=L1 inductor2=L2", TokK, ""},
        TranslateCase{"k2 lp ls {kc*0.5} ", "k2 {kc*0.5} inductor1=lp inductor2=ls", TokK, ""},
        TranslateCase{"K1 L1 L2 coefficient=0.5", "K1 coefficient=0.5 inductor1=L1 inductor2=L2", TokK, ""},
        TranslateCase{"K1 inductor1=L1 inductor2=L2 coefficient=0.5", "K1 inductor1=L1 inductor2=L2 coefficient=0.5",
                      TokK, ""},  // already keyword form
        TranslateCase{"K1 L1 coefficient=0.5 inductor2=L2", "K1 L1 coefficient=0.5 inductor2=L2", TokK, ""},
        TranslateCase{"K1 L1 L2", "K1 L1 L2", TokK, "Missing coupling coefficient after inductors 'L1' and 'L2'"},
        // Subcircuit calls with bare name=value words.
        TranslateCase{"X1 a b sub r=1 c=2p", "X1 a b sub params: r=1 c=2p", TokX, ""},
        TranslateCase{"X1 a b sub r = {2*k}", "X1 a b sub params: r = {2*k}", TokX, ""},
        TranslateCase{"X1 a b sub params: r=1", "X1 a b sub params: r=1", TokX, ""},
        TranslateCase{"X1 a b sub", "X1 a b sub", TokX, ""}));

// Terms are sorted by degree, and within a product the controls keep their order, so x*y appears
// but y*x does not. The quadratic terms xx, xy, xz, yy, yz and zz therefore take the coefficients
// 5 to 10.
TEST(PolyExpression, TermOrderOfThreeControls) {
    // p0..p9 for three controls: constant, 3 linear, 6 quadratic terms.
    const std::vector<JString> x = {"x", "y", "z"};
    std::vector<JString> p;
    // Each coefficient equals its position counted from 1, so a misplaced term shows up as a wrong
    // number in the result.
    for (int i = 1; i <= 10; ++i) p.emplace_back(std::to_string(i));
    EXPECT_EQ(net_PolyExpression(x, p), "1 + 2*x + 3*y + 4*z + 5*x*x + 6*x*y + 7*x*z + 8*y*y + 9*y*z + 10*z*z");
    // Zero is recognised in both spellings and both terms drop out. The result is then "0",
    // because an empty text would leave nothing to put between the braces of an expression.
    EXPECT_EQ(net_PolyExpression(x, {"0", "0.0"}), "0");
    // No coefficients at all give an empty text, which keeps this case apart from a polynomial
    // that is zero. In a POLY line the same situation is reported as an error.
    EXPECT_EQ(net_PolyExpression(x, {}), "");
}

}  // namespace
