// Vector expressions and the printed reports over a small result group: an
// RC step v(out) = 1 - exp(-t) sampled at t = 0, 0.5, 1, 2 and an AC pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/gorlith/VecReports.h"
#include "platform/gorlith/VecStore.h"

namespace {

// The reports leave the stream at the end of what they wrote, so reading starts with a rewind; C
// also requires such a repositioning between writing and reading one stream. The loop keeps c as
// an int so that EOF stays distinct from every byte value. The stream stays open and the caller
// closes it.
std::string readAll(FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
    return s;
}

// Each test starts from a fresh collection holding one real four-point group and one complex
// single-point group, both written through the same data file. The real group is made current, so
// an evaluation given an empty group name reads it, while the complex one has to be named.
class VecReports : public ::testing::Test {
protected:
    void SetUp() override {
        // The collection is global state shared by all tests in the process, so groups left by an
        // earlier one must go before new ones are made.
        vec_ClearCollection();
        file = std::shared_ptr<VecDataFile>(VecDataFile::create(""));
        // A fatal failure here ends the set-up before addGroup can use a null file, and the test
        // body is then not run.
        ASSERT_TRUE(file);
        // The currents are written to two digits on purpose of exact comparison: the last one,
        // -1.4e-4, gives exactly 0.14 once negated and multiplied by 1k.
        tran = addGroup("tran", "TRAN", false, {"time", "v(out)", "v(in)", "i(v1)"},
                        {{0, 0, 1, -1e-3},
                         {0.5, 1 - std::exp(-0.5), 1, -6e-4},
                         {1, 1 - std::exp(-1.0), 1, -3.7e-4},
                         {2, 1 - std::exp(-2.0), 1, -1.4e-4}});
        // AC: v(out) = 1 / (1 + j f/100) at 100 Hz is 0.5 - 0.5j.
        ac = addGroup("ac", "AC", true, {"frequency", "v(out)"}, {{100, 0, 0.5, -0.5}});
        vec_SetCurrentGroup(tran);
    }
    void TearDown() override { vec_ClearCollection(); }

    // Builds a group with one finished division and returns the name the store gave it, which need
    // not equal base. A real row holds one number per name. A complex row holds two per name, real
    // part first, and that includes the reference: {100, 0, 0.5, -0.5} is frequency 100+0j and
    // v(out) 0.5-0.5j.
    std::string addGroup(const char* base, const char* analysis, bool complex, std::vector<std::string> names,
                         std::vector<std::vector<double>> rows) {
        auto g = vec_MakeGroup(base, "rc");
        g->setString("Analysis", analysis);
        std::vector<VecVariable> vars;
        for (const std::string& n : names) vars.push_back({n, VecType::NoType});
        auto d = std::make_unique<VecDivision>(file, g->name(), vars, complex);
        // EXPECT is used here because the ASSERT macros return without a value, which a function
        // returning a string does not allow.
        EXPECT_TRUE(d->begin("rc", "today", "plot", "", false));
        // append receives a bare pointer and no length, so each row must already have the full
        // count of numbers for its names.
        for (const auto& r : rows) EXPECT_TRUE(d->append(r.data()));
        EXPECT_TRUE(d->finish());
        // The group takes ownership of the division here, after begin, the rows and finish have
        // gone through in that order; d is empty from now on.
        g->divisions().push_back(std::move(d));
        return g->name();
    }

    std::shared_ptr<VecDataFile> file;
    std::string tran, ac;
};

// Checks the first and last point of each result. The complex cases all come from 0.5-0.5j: its
// magnitude is sqrt(0.25+0.25) = 0.7071, which is -3.0103 dB, and its phase is -45 degrees.
TEST_F(VecReports, OperandsFormsAndDifferencesEvaluateToHandValues) {
    struct Case {
        const char* expression;
        const char* group;
        double first, last;
    };
    const Case cases[] = {
        {":out", "", 0, 1 - std::exp(-2.0)},
        {"v(out)", "", 0, 1 - std::exp(-2.0)},
        {"Vec(':in')", "", 1, 1},
        {"(:in)-(:out)", "", 1, std::exp(-2.0)},
        {"-:out + 1", "", 1, std::exp(-2.0)},
        {":v1#p", "", -1e-3, -1.4e-4},
        {"mag(:out)", "ac", std::sqrt(0.5), std::sqrt(0.5)},
        {"ph(:out)", "ac", -45, -45},
        {"db(:out)", "ac", -3.0103, -3.0103},
        {"re(:out)", "ac", 0.5, 0.5},
        {"im(:out)", "ac", -0.5, -0.5},
    };
    for (const Case& c : cases) {
        VecValue v;
        std::string error;
        // The group column serves only as a flag: any text in it selects the complex group by the
        // name stored in ac, which is known only at run time.
        const std::string group = c.group[0] ? ac : "";
        ASSERT_TRUE(vec_Evaluate(v, c.expression, group, &error)) << c.expression << ": " << error;
        // Complex data holds real and imaginary parts in turn, so front and back would not be the
        // first and last values; a real result is required before they are read.
        ASSERT_FALSE(v.complex) << c.expression;
        ASSERT_FALSE(v.data.empty()) << c.expression;
        EXPECT_NEAR(v.data.front(), c.first, 1e-4) << c.expression;
        EXPECT_NEAR(v.data.back(), c.last, 1e-4) << c.expression;
    }
    // In order: an unknown vector, an unclosed bracket, an unclosed call, a step of zero, and a
    // sum of four points with two. The error argument is left out here, so refusal must also work
    // without it.
    for (const char* bad : {":nothere", "(:out", "mag(:out", "Interp(:out,0,-1,[0,1])", ":out + [1,2]"}) {
        VecValue v;
        EXPECT_FALSE(vec_Evaluate(v, bad, "")) << bad;
    }
}

// Operators, precedence, scale factors, functions and complex arithmetic, each
// against its value worked by hand; for a vector, the value at its last point
// (tran: t = 2, v(out) = 1 - e^-2; ac: v(out) = 0.5 - 0.5j).
TEST_F(VecReports, ExpressionsEvaluateByPrecedencePointByPointAndInComplex) {
    const double out2 = 1 - std::exp(-2.0);
    struct Case {
        const char* expression;
        bool onAc;
        bool complex;
        // For a real result the imaginary part is taken as 0, so im must be 0 in each case marked
        // as not complex.
        double re, im;
    };
    // Several cases are chosen so that a wrong grouping gives another number: 2^3^2 is 2^9 = 512
    // and not 8^2 = 64, -2^2 is -(2^2) = -4, and 1<2+3 is 1 where (1<2)+3 would be 4. In the scale
    // factors, m is 1e-3 but meg is 1e6 and mil 25.4e-6, and the letters after the k in 3kohm
    // change nothing. (-8)^(1/3) gives the principal root 1+1.732j, not -2, while the whole
    // exponent in (-2)^3 keeps the result real.
    const Case cases[] = {
        // Precedence and grouping.
        {"1+2*3", false, false, 7, 0},
        {"(1+2)*3", false, false, 9, 0},
        {"8/2/2", false, false, 2, 0},
        {"1-2-3", false, false, -4, 0},
        {"2*3^2", false, false, 18, 0},
        {"-2^2", false, false, -4, 0},
        {"2^-1", false, false, 0.5, 0},
        {"2**3**2", false, false, 512, 0},
        {"2^3^2", false, false, 512, 0},
        {"-(1+2)*-2", false, false, 6, 0},
        {"pow(2, 10)", false, false, 1024, 0},
        {"0^0", false, false, 1, 0},
        // Numbers with scale factors and units.
        {"2k*1m", false, false, 2, 0},
        {"1meg/1k", false, false, 1000, 0},
        {"10u*1e5", false, false, 1, 0},
        {"3kohm+.5", false, false, 3000.5, 0},
        {"1mil", false, false, 25.4e-6, 0},
        // Comparisons bind looser than arithmetic.
        {"1<2+3", false, false, 1, 0},
        {"2<=2", false, false, 1, 0},
        {"3>4", false, false, 0, 0},
        {"2>=3-1", false, false, 1, 0},
        {"1+1==2", false, false, 1, 0},
        {"1!=1", false, false, 0, 0},
        {"1<>2", false, false, 1, 0},
        // Functions of real values.
        {"sqrt(16)", false, false, 4, 0},
        {"exp(1)", false, false, std::exp(1.0), 0},
        {"log(exp(2))", false, false, 2, 0},
        {"ln(1)", false, false, 0, 0},
        {"log10(1k)", false, false, 3, 0},
        {"abs(-3)+mag(-4)", false, false, 7, 0},
        {"db(10)", false, false, 20, 0},
        {"ph(-1)", false, false, 180, 0},
        // Vectors point by point, a single value standing for every point.
        {":out*:in", false, false, out2, 0},
        {"v(out)^2", false, false, out2 * out2, 0},
        {"2*:out - :out/2", false, false, 1.5 * out2, 0},
        {":out > 0.5", false, false, 1, 0},
        {"-:v1#p*1k", false, false, 0.14, 0},
        // Complex: (0.5-0.5j)^2 = -0.5j, 1/(0.5-0.5j) = 1+1j.
        {":out*:out", true, true, 0, -0.5},
        {":out^2", true, true, 0, -0.5},
        {"1/:out", true, true, 1, 1},
        {"v(out)/v(out)", true, true, 1, 0},
        {"db(1/:out)", true, false, 10 * std::log10(2.0), 0},
        {"ph(:out*:out)", true, false, -90, 0},
        {"mag(:out)^2", true, false, 0.5, 0},
        {"abs(:out)", true, false, std::sqrt(0.5), 0},
        {"re(:out)+im(:out)", true, false, 0, 0},
        {"real(:out)-imag(:out)", true, false, 1, 0},
        {"sqrt(:out*:out)", true, true, 0.5, -0.5},  // the principal root
        {"exp(:out)", true, true, std::exp(0.5) * std::cos(0.5), -std::exp(0.5) * std::sin(0.5)},
        {":out==0.5", true, false, 0, 0},  // equality takes both parts
        {"re(:out)==0.5", true, false, 1, 0},
        {":out>0.4", true, false, 1, 0},  // order takes the real parts
        // A real value leaving the real domain goes complex.
        {"sqrt(-4)", false, true, 0, 2},
        {"log(-1)", false, true, 0, M_PI},
        {"(-8)^(1/3)", false, true, 1, std::sqrt(3.0)},
        {"(-2)^3", false, false, -8, 0},
    };
    for (const Case& c : cases) {
        VecValue v;
        std::string error;
        ASSERT_TRUE(vec_Evaluate(v, c.expression, c.onAc ? ac : "", &error)) << c.expression << ": " << error;
        ASSERT_EQ(v.complex, c.complex) << c.expression;
        // length() is unsigned, so without this check an empty result would make last wrap round
        // to a huge index.
        ASSERT_GE(v.length(), 1u) << c.expression;
        const size_t last = v.length() - 1;
        // Point k of a complex vector lies at data[2k] and data[2k+1]; length() counts points, not
        // stored numbers.
        const double re = v.complex ? v.data[2 * last] : v.data[last];
        const double im = v.complex ? v.data[2 * last + 1] : 0.0;
        // The tolerance is relative above 1 and absolute below it: about 3e-9 for 3000.5, and
        // 1e-12 for an expected 0.
        EXPECT_NEAR(re, c.re, 1e-12 * std::max(1.0, std::fabs(c.re))) << c.expression;
        EXPECT_NEAR(im, c.im, 1e-12 * std::max(1.0, std::fabs(c.im))) << c.expression;
    }
    // A vector keeps its length and its reference through the operators.
    VecValue v;
    ASSERT_TRUE(vec_Evaluate(v, "1 - (:out > 0.5)*2", ""));
    // v(out) is 0, 0.393, 0.632, 0.865, so the comparison gives 0, 0, 1, 1 and the whole
    // expression 1, 1, -1, -1.
    EXPECT_EQ(v.data, (std::vector<double>{1, 1, -1, -1}));
    EXPECT_EQ(v.scaleName, "time");
    EXPECT_EQ(v.scale, (std::vector<double>{0, 0.5, 1, 2}));
    // Comparisons are expressions, not definitions, and need no context.
    ASSERT_TRUE(vec_Evaluate(v, "2 <= 3", ""));
    EXPECT_EQ(v.data, std::vector<double>{1});
    ASSERT_TRUE(vec_Evaluate(v, "1==1", ""));
    EXPECT_EQ(v.data, std::vector<double>{1});
}

TEST_F(VecReports, WhatCannotBeReadIsRefusedWithItsReason) {
    const char* const bad[] = {
        "",
        "1+",
        "(1",
        "2*",
        "1 2",
        "1 +* 2",
        "2 **",
        "1 <",
        "sqrt(",
        "sqrt(1,2)",
        "pow(2)",
        "nofunc(1)",
        ":nothere*2",
        "$$undefined",
        "3 ! 4",
        "mag(:out",
        ":out + [1,2]",
        "Interp(1,0.5,-1,[0,1])",
        "Interp(:out,0,-1,[0,1])",
        "=:out",
    };
    for (const char* text : bad) {
        VecValue v;
        // Declared inside the loop so that a message left by the previous text cannot pass for
        // this one's.
        std::string error;
        EXPECT_FALSE(vec_Evaluate(v, text, "", &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // Nesting far past any written expression is refused, not a stack overflow.
    VecValue v;
    // The brackets balance, so depth is the only ground for refusing this text. The run of minus
    // signs below nests through the sign instead, which needs its own limit check.
    EXPECT_FALSE(vec_Evaluate(v, std::string(100000, '(') + "1" + std::string(100000, ')'), ""));
    EXPECT_FALSE(vec_Evaluate(v, std::string(100000, '-') + "1", ""));
}

TEST_F(VecReports, InterpResamplesAtTheStepFromFirstToLastReference) {
    VecValue v;
    std::string error;
    ASSERT_TRUE(vec_Evaluate(v, "Interp(:out,0.25,-1,[0,1])", "", &error)) << error;
    // From 0 to 2 in steps of 0.25 makes 2/0.25 + 1 = 9 points, so index 3 is t = 0.75 and index 4
    // is t = 1, where a stored sample must come back unchanged.
    ASSERT_EQ(v.length(), 9u);  // 0, 0.25, ... 2
    EXPECT_EQ(v.scaleName, "time");
    EXPECT_DOUBLE_EQ(v.scale[8], 2.0);
    // 0.75 lies half-way between the points at 0.5 and 1.
    EXPECT_NEAR(v.data[3], 0.5 * ((1 - std::exp(-0.5)) + (1 - std::exp(-1.0))), 1e-12);
    EXPECT_NEAR(v.data[4], 1 - std::exp(-1.0), 1e-12);

    // An expression goes onto the grid through its operands: at 0.75 the
    // square of the interpolated v(out), not the interpolated square.
    ASSERT_TRUE(vec_Evaluate(v, "Interp(:out*:out - 1,0.25,-1,[0,1])", "", &error)) << error;
    ASSERT_EQ(v.length(), 9u);
    EXPECT_EQ(v.scale.size(), 9u);
    // The interpolated v(out) is 0.5128 and its square 0.2630, whereas interpolating the squares
    // would give 0.2772, far outside the tolerance.
    const double at = 0.5 * ((1 - std::exp(-0.5)) + (1 - std::exp(-1.0)));
    EXPECT_NEAR(v.data[3], at * at - 1, 1e-12);
}

TEST_F(VecReports, TemporariesNeedAContextAndGoWithIt) {
    VecValue v;
    EXPECT_FALSE(vec_Evaluate(v, "$$data0=:out", ""));
    vec_PushContext();
    ASSERT_TRUE(vec_Evaluate(v, "$$data0=:out", ""));
    ASSERT_TRUE(vec_Evaluate(v, "$$data0 - :out", ""));
    // The temporary and the vector hold the same numbers, so the difference is exactly zero at all
    // four points and needs no tolerance.
    EXPECT_EQ(v.data, std::vector<double>(4, 0.0));
    vec_PopContext();
    EXPECT_FALSE(vec_Evaluate(v, "$$data0", ""));
    vec_PopContext();  // none open: nothing happens
}

TEST_F(VecReports, TablesAndGroupListingsWriteTheValuesAndChangeNothing) {
    vec_PushContext();
    VecValue v;
    ASSERT_TRUE(vec_Evaluate(v, "$$data0=:out", ""));
    // A step of 1 leaves three points, t = 0, 1 and 2, against the four of the first column. The
    // table pairs the columns by index, not by time, so the value for t = 2 stands in the row of t
    // = 1.
    ASSERT_TRUE(vec_Evaluate(v, "$$data1=Interp(:in,1,-1,[0,1])", ""));
    FILE* out = std::tmpfile();
    VecPrintOptions options;
    // Four digits means significant ones: 0.39347 prints as 3.935e-01.
    options.digits = 4;
    ASSERT_TRUE(vec_OutputVectors("$$data0 $$data1", {"v(out)", "v(in)"}, options, out, 80));
    // The context may close only after the table is written, since the temporaries it prints go
    // with it.
    vec_PopContext();
    // Columns 13 wide; the shorter interpolated column is blank past its end.
    EXPECT_EQ(readAll(out),
              "\ntime         v(out)       v(in)        \n"
              "0.000e+00    0.000e+00    1.000e+00    \n"
              "5.000e-01    3.935e-01    1.000e+00    \n"
              "1.000e+00    6.321e-01    1.000e+00    \n"
              "2.000e+00    8.647e-01                 \n");
    std::fclose(out);

    out = std::tmpfile();
    // The list names vectors to leave out and is matched without regard to case. The remaining
    // vector has a single point and is printed as an assignment instead of a table.
    ASSERT_TRUE(vec_DisplayVectorsGroup(ac, out, {"FREQUENCY"}));
    EXPECT_EQ(readAll(out), "\nv(out) = 0.5-0.5j\n");
    std::fclose(out);
    // The frequency left out of the listing above is still in the group.
    EXPECT_EQ(vec_GetVectorsInGroup(ac), (std::vector<std::string>{"frequency", "v(out)"}));
    EXPECT_TRUE(vec_GetVectorsInGroup("none").empty());
}

TEST_F(VecReports, CollectionAndDestroyAll) {
    EXPECT_FALSE(vec_OpenCollection("", false));
    EXPECT_TRUE(vec_OpenCollection("bench", false));
    EXPECT_EQ(vec_GetCollection(), "bench");
    vec_CloseCollection();
    EXPECT_EQ(vec_GetCollection(), "");
    // This shared pointer has to be taken before the groups are destroyed; afterwards the store
    // can no longer find the group by name.
    std::shared_ptr<VecGroup> held = vec_FindGroup(tran);
    vec_DestroyAllGroups();
    EXPECT_TRUE(vec_GroupNames().empty());
    // A holder keeps its group and reads on.
    EXPECT_EQ(held->divisions().front()->points(), 4);
}

}  // namespace
