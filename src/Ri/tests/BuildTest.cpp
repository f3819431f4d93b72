// Netlists built into circuits: instances, nodes, models and parameter
// values asked back through the parameter API.
#include <cctype>
#include <cmath>

#include "Ckt/CktErrors.h"
#include "Ckt/ParamValue.h"
#include "RiTestSupport.h"
#include "expr/Variables.h"

namespace {

double param(const RiBuild& b, const char* name) {
    double v = -1e99;
    EXPECT_EQ(expr_GetParamValue(b.deck->circuit(), name, &v), 0) << name;
    return v;
}

// R, V, I and a two-level hierarchy:
//   xtop (sub2 in mid) holds r2 and x2 (sub1), x2 holds ra and rb;
//   M=2 on x1 reaches every resistor below it; "vcc" is global.
const std::vector<std::string> kHierarchy = {
    "two-level hierarchy",
    ".global vcc",
    ".param rbase=1k",
    ".subckt sub1 a b params: rv=100",
    "ra a n1 {rv}",
    "rb n1 b {2*rv}",
    "rc n1 vcc 5k",
    ".ends sub1",
    ".subckt sub2 p q params: scale=1",
    ".model rmod r tc1=0.01",
    "r2 p q rmod {rbase*scale}",
    "x2 p q sub1 rv={scale*50}",
    ".ends",
    "V1 in 0 DC 10",
    "Vsupply vcc 0 5",
    "I1 0 mid 1m",
    "x1 in mid sub2 scale=3 M=2",
    "Rload mid 0 2k",
    ".op",
    ".end",
};

TEST(Build, TwoLevelHierarchyInstancesNodesAndValues) {
    RiBuild b = build(kHierarchy);
    ASSERT_TRUE(b.ok) << b.messages();
    // Node names: pins become the caller's nodes, inner nodes get the path,
    // the global stays global.
    EXPECT_EQ(nodesOf(b, "x1.r2"), (std::vector<std::string>{"in", "mid"}));
    EXPECT_EQ(nodesOf(b, "x1.x2.ra"), (std::vector<std::string>{"in", "x1.x2.n1"}));
    EXPECT_EQ(nodesOf(b, "x1.x2.rb"), (std::vector<std::string>{"x1.x2.n1", "mid"}));
    EXPECT_EQ(nodesOf(b, "x1.x2.rc"), (std::vector<std::string>{"x1.x2.n1", "vcc"}));
    EXPECT_EQ(nodesOf(b, "I1"), (std::vector<std::string>{"0", "mid"}));
    // A model of the definition is qualified by the instance path.
    EXPECT_EQ(modelNameOf(b, "x1.r2"), "x1.rmod");
    EXPECT_NEAR(askInstance(b, "x1.r2", "tc1"), 0.0, 0.0);  // the model's tc1, not the instance's
    // Values: rbase*scale = 3k; rv = scale*50 = 150, rb = 300.
    EXPECT_DOUBLE_EQ(askInstance(b, "x1.r2", "resistance"), 3000.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "x1.x2.ra", "resistance"), 150.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "x1.x2.rb", "resistance"), 300.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "Rload", "resistance"), 2000.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "V1", "dc"), 10.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "Vsupply", "dc"), 5.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "I1", "dc"), 1e-3);
    // The multiplier of x1 reaches the devices inside, at both levels.
    EXPECT_DOUBLE_EQ(askInstance(b, "x1.r2", "$multiplier"), 2.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "x1.x2.rb", "$multiplier"), 2.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "Rload", "$multiplier"), 1.0);
    // Subcircuit parameters are circuit parameters under the instance path.
    EXPECT_DOUBLE_EQ(param(b, "x1.scale"), 3.0);
    EXPECT_DOUBLE_EQ(param(b, "x1.x2.rv"), 150.0);
}

// A model defined inside a definition is one circuit model per instance of
// that definition, named by that instance's path; definitions nested in it
// share it, while a top-level definition called from inside it sees the
// top-level model of the same name.
TEST(Build, ModelsInsideADefinitionFollowItsScope) {
    RiBuild b = build({"t", ".model rm r tc1=0.001", ".subckt leaf a b", "R1 a b rm 1k", ".ends", ".subckt outer p q",
                       ".model rm r tc1=0.005", "Rin p q rm 1k", "Xl p q leaf", ".subckt inner a b", "Ri a b rm 1k",
                       ".ends", "Xi p q inner", ".ends", "X1 in 0 outer", "X2 in 0 outer", "V1 in 0 1"});
    ASSERT_TRUE(b.ok) << b.messages();
    struct Case {
        const char* instance;
        const char* model;
    } cases[] = {{"X1.Rin", "X1.rm"}, {"X2.Rin", "X2.rm"}, {"X1.Xi.Ri", "X1.rm"}, {"X1.Xl.R1", "rm"}};
    for (const Case& c : cases) EXPECT_EQ(modelNameOf(b, c.instance), c.model) << c.instance;
}

// A device that cannot take a value names what failed: the missing file
// of a source's pwlfile is in the build's errors, the line says why.
TEST(Build, MissingPwlFileIsNamedInTheErrors) {
    RiBuild b = build({"t", "V1 a 0 pwlfile=/nonexistent/halvern-wave.txt", "R1 a 0 1k"});
    EXPECT_FALSE(b.ok);
    const std::string m = b.messages();
    EXPECT_NE(m.find("test.cir(2): V1 a 0 pwlfile=/nonexistent/halvern-wave.txt\n*** ERROR *** Could not open file"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("*** ERROR *** PWL file '/nonexistent/halvern-wave.txt' cannot be opened"), std::string::npos)
        << m;
    EXPECT_EQ(m.find("Internal simulator error"), std::string::npos) << m;
}

// A top-level model reads the circuit's parameters even when an instance
// with a parameter of the same name uses it first; a model inside the
// definition reads the instance's.
TEST(Build, ModelValuesReadTheNamesOfTheirScope) {
    RiBuild b =
        build({"t", ".param k=0.001", ".model rm r tc1={k}", ".subckt s a b params: k=0.5", ".model rl r tc1={k}",
               "R1 a b rm 1k", "R2 a b rl 1k", ".ends", "X1 n 0 s k=0.25", "R3 n 0 rm 1k", "V1 n 0 1"});
    ASSERT_TRUE(b.ok) << b.messages();
    auto tc1 = [&](const char* instance) {
        GENinstance* inst = instanceOf(b, instance);
        EXPECT_NE(inst, nullptr) << instance;
        if (!inst) return -1.0;
        IFparm* p = nullptr;
        EXPECT_TRUE(dev_FindModelParam("tc1", inst->model, &p));
        ParamValue v;
        EXPECT_EQ(ckt_AskModelParam(b.deck->circuit(), inst->model, p->paramId, &v), 0);
        return v.scalar.real;
    };
    EXPECT_DOUBLE_EQ(tc1("X1.R1"), 0.001);
    EXPECT_DOUBLE_EQ(tc1("R3"), 0.001);
    EXPECT_DOUBLE_EQ(tc1("X1.R2"), 0.25);
}

// "$$default" in the model's place takes the letter's default model and is
// no value, for letters that accept a model and for those that do not.
TEST(Build, DefaultModelWordTakesTheLettersDefaultModel) {
    RiBuild b = build({"t", ".model rm r tc1=0.01", "R1 a 0 $$default 2k", "C1 a 0 $$DEFAULT 1p", "V1 a 0 $$default 3",
                       "R2 a 0 rm 1k"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_EQ(modelNameOf(b, "R1"), "$Resistor");
    EXPECT_DOUBLE_EQ(askInstance(b, "R1", "resistance"), 2000.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "C1", "capacitance"), 1e-12);
    EXPECT_DOUBLE_EQ(askInstance(b, "V1", "dc"), 3.0);
    EXPECT_EQ(modelNameOf(b, "R2"), "rm");
}

// A .PARAM value that is one HSPICE distribution call reads as the engine's
// distribution: outside a Monte Carlo run it is the nominal value. The
// engine's own one-argument gauss(x) stays as written.
TEST(Build, DistributionCallsInParameterLines) {
    RiBuild b = build({"t", ".param va=agauss(2, 0.1, 3) vb=AGAUSS(5,1) vu=unif(3, 0.1) vw=aunif(4,0.5,1)",
                       ".param vg={2*gauss(3)}", "V1 a 0 {va+vb+vu+vw+vg}", "R1 a 0 1k"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_DOUBLE_EQ(param(b, "va"), 2.0);
    EXPECT_DOUBLE_EQ(param(b, "vb"), 5.0);
    EXPECT_DOUBLE_EQ(param(b, "vu"), 3.0);
    EXPECT_DOUBLE_EQ(param(b, "vw"), 4.0);
    EXPECT_DOUBLE_EQ(param(b, "vg"), 2.0);
    struct Case {
        const char* line;
        const char* error;
    } bad[] = {
        {".param v=agauss(1k)",
         "test.cir(2): .param v=agauss(1k)\n*** ERROR *** Wrong number of arguments for AGAUSS/GAUSS"},
        {".param v=agauss(1k,100,3,2)", "*** ERROR *** Multiplier other than 1 not supported in 'agauss(1k,100,3,2)'"},
        {".param v=unif(1k,0.1,1,5)", "*** ERROR *** Wrong number of arguments for AUNIF/UNIF"},
        {".param v=aunif(1k,0.1,2)", "*** ERROR *** Multiplier other than 1 not supported in 'aunif(1k,0.1,2)'"},
    };
    for (const Case& c : bad) {
        RiBuild e = build({"t", c.line, "R1 a 0 1k"});
        EXPECT_FALSE(e.ok) << c.line;
        EXPECT_NE(e.messages().find(c.error), std::string::npos) << c.line << "\n" << e.messages();
    }
}

// Defaults of a subcircuit header keep their parentheses whole, and a value
// the circuit cannot evaluate fails the build with a message, never
// silently.
TEST(Build, HeaderDefaultsWithCallsAndUnreadableValues) {
    RiBuild b = build({"t", ".subckt s a params: r=max(1k, 2k) c=1", "R1 a 0 {r*c}", ".ends", "X1 n s", "V1 n 0 1"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_DOUBLE_EQ(askInstance(b, "X1.R1", "resistance"), 2000.0);
    RiBuild e = build({"t", ".param a=max", "V1 n 0 {a}", "R1 n 0 1k"});
    EXPECT_FALSE(e.ok);
    EXPECT_NE(e.messages().find("Unknown parameter 'max'"), std::string::npos) << e.messages();
}

// E, F, G and H lines in VALUE, POLY or TABLE form are behavioural sources
// under their own names, with their two output nodes.
TEST(Build, TranslatedControlledSourcesBuildUnderTheirNames) {
    RiBuild b = build({"t", "V1 a 0 1", "Vx a x 0", "Rx x 0 1k", "E2 q 0 value={v(a)*2}", "E3 r 0 poly(1) a 0 0 1",
                       "G2 0 s value={v(a)*1m}", "E4 t 0 table {v(a)} = (0,0) (1,2)", "F1 u 0 poly(1) Vx 0 2",
                       "Rq q 0 1", "Rr r 0 1", "Rs s 0 1", "Rt t 0 1", "Ru u 0 1"});
    ASSERT_TRUE(b.ok) << b.messages();
    const int behavioural = ckt_InstanceType(instanceOf(b, "E2"));
    for (const char* name : {"E2", "E3", "G2", "E4", "F1"}) {
        ASSERT_NE(instanceOf(b, name), nullptr) << name;
        EXPECT_EQ(ckt_InstanceType(instanceOf(b, name)), behavioural) << name;
        EXPECT_EQ(nodesOf(b, name).size(), 2u) << name;
    }
    EXPECT_EQ(nodesOf(b, "G2"), (std::vector<std::string>{"0", "s"}));
}

// An element of a vector value that names a parameter which is not a
// constant (here a statistical one) is set at its index and takes the
// parameter's value when the circuit evaluates it, never refused.
TEST(Build, VectorElementsMayNameParametersThatAreNotConstant) {
    RiBuild b = build({"t", ".param vm=agauss(2,0.1,3) k=3", "V1 a 0 pwl(0 0 1u {vm} 2u {vm*2} 3u {k})", "R1 a 0 1k"});
    ASSERT_TRUE(b.ok) << b.messages();
    GENinstance* inst = instanceOf(b, "V1");
    ASSERT_NE(inst, nullptr);
    IFparm* p = nullptr;
    ASSERT_TRUE(dev_FindInstanceParam("pwl", ckt_InstanceType(inst), &p));
    ParamValue v;
    ASSERT_EQ(ckt_AskInstanceParam(b.deck->circuit(), inst, p->paramId, &v, -1), 0);
    const double expected[] = {0, 0, 1e-6, 2, 2e-6, 4, 3e-6, 3};
    for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(pv_RealElement(v, i, -1), expected[i]) << i;
}

TEST(Build, ForwardParameterReferencesAreBoundNotZero) {
    // b uses c, defined two lines later, and c is not a plain constant.
    RiBuild b = build({"forward", ".param a=2", ".param b={c*a}", ".param c={a+1}", "R1 1 0 {b*1k}", ".end"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_DOUBLE_EQ(param(b, "b"), 6.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "R1", "resistance"), 6000.0);
}

TEST(Build, ParametersOfASubcircuitBodyAreBoundBeforeItsDevices) {
    // R1 names rb, defined after it in the body, from ra defined after that.
    RiBuild b =
        build({"body", ".subckt s a", "R1 a 0 {rb}", ".param rb={2*ra}", ".param ra=1k", ".ends", "X1 n s", "X2 m s"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_DOUBLE_EQ(askInstance(b, "X1.R1", "resistance"), 2000.0);
    EXPECT_DOUBLE_EQ(param(b, "X2.rb"), 2000.0);
}

TEST(Build, ParametersThatFollowTheSolutionWaitForIt) {
    // Evaluated before a solution exists, the node voltage would be an
    // internal failure of the expression engine.
    ::testing::internal::CaptureStdout();
    RiBuild ok = build({"t", ".param c={v(1)*2}", "V1 1 0 1", "R1 1 0 1k"});
    RiBuild bad = build({"t", ".param c={v(1)*2}", "V1 1 0 1", "R1 1 0 {c}"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok.ok) << ok.messages();
    EXPECT_EQ(out.find("Error found in module"), std::string::npos) << out;
    EXPECT_NE(bad.messages().find("test.cir(4): R1 1 0 {c}\n*** ERROR *** Problem with parameter 'value' : circuit "
                                  "dependent variables (e.g. v(node)) are not allowed for parameter"),
              std::string::npos)
        << bad.messages();
}

TEST(Build, CircularParametersAreReportedWithFileAndLine) {
    RiBuild b = build({"cycle", ".param a={b+1}", ".param b={a+1}", "R1 1 0 {a}", ".end"});
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.messages().find("test.cir(3): .param b={a+1}"), std::string::npos) << b.messages();
    EXPECT_NE(b.messages().find("defined in terms of each other"), std::string::npos) << b.messages();
}

TEST(Build, UnknownNameInAParameterIsAnErrorNotZero) {
    RiBuild b = build({"unknown", ".param a={nosuch*2}", "R1 1 0 {a}", ".end"});
    EXPECT_FALSE(b.ok) << b.messages();
}

TEST(Build, MissingModelIsADeckErrorAndAnUnsupportedMultiplierALineError) {
    // An unknown model is the deck's error, listed once under the line being
    // built; the line carries no message of its own.
    RiBuild nomodel = build({"t", "D1 a 0 dmissing", "R1 a 0 1k"});
    EXPECT_FALSE(nomodel.ok);
    ASSERT_EQ(nomodel.deck->errorCount(), 1) << nomodel.messages();
    EXPECT_EQ(nomodel.deck->errors()[0], "Cannot find definition for model 'dmissing'");
    EXPECT_EQ(nomodel.messages(),
              "test.cir(2): D1 a 0 dmissing\n*** ERROR *** Cannot find definition for model 'dmissing'\n");
    EXPECT_EQ(nomodel.reader->messageText(), "");

    // A voltage-controlled voltage source cannot take the M of its subcircuit
    // instance: the device line inside the definition says so; the resistor
    // beside it takes the multiplier.
    RiBuild m = build(
        {"t", ".subckt amp in out", "E1 out 0 in 0 2", "R1 out 0 1k", ".ends", "X1 a b amp m=2", "V1 a 0 1", ".end"});
    EXPECT_FALSE(m.ok);
    EXPECT_NE(m.messages().find("E1 out 0 in 0 2\n*** ERROR *** Subcircuit instance 'X1': cannot specify 'M' "
                                "parameter for this subcircuit. Definition contains devices of type 'VCVS'"),
              std::string::npos)
        << m.messages();
    EXPECT_DOUBLE_EQ(askInstance(m, "x1.r1", "$multiplier"), 2.0);
}

TEST(Build, ErrorsOfBadNetlistsCarryFileAndLine) {
    struct Case {
        std::vector<std::string> lines;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"t", "R1 a"}, "test.cir(2): R1 a\n*** ERROR *** Missing nodes. This device has 2 terminals"},
        {{"t", "R1 a b"}, "test.cir(2): R1 a b\n*** ERROR *** Missing value or model"},
        {{"t", "Q1 c b e"}, "*** ERROR *** Missing model"},
        {{"t", "D1 a 0 dmissing"},
         "test.cir(2): D1 a 0 dmissing\n*** ERROR *** Cannot find definition for model 'dmissing'"},
        // The same text for another line is that line's error too.
        {{"t", "D1 a 0 dmissing", "D2 a 0 dmissing", "R1 a 0 1k"},
         "test.cir(3): D2 a 0 dmissing\n*** ERROR *** Cannot find definition for model 'dmissing'"},
        // A build error inside a subcircuit is listed under the line of the definition.
        {{"t", ".subckt s a", "D1 a 0 dmissing", ".ends", "X1 n s", "R1 n 0 1k"},
         "test.cir(3): D1 a 0 dmissing\n*** ERROR *** Cannot find definition for model 'dmissing'"},
        {{"t", "D1 a 0 bad", "R1 a 0 1k", ".model bad d(is=1e-14 is)"},
         "test.cir(2): D1 a 0 bad\n*** ERROR *** Error in model 'bad': "},
        {{"t", "R1 a 0 1k", "R2 a 0 {undefined*2}"},
         "test.cir(3): R2 a 0 {undefined*2}\n*** ERROR *** Unknown parameter 'undefined'"},
        {{"t", "A1 a 0 m"}, "test.cir(2): A1 a 0 m\n*** ERROR *** Cannot find definition for model 'm'"},
        {{"t", "R1 a 0 1k", "R1 b 0 1k"},
         "test.cir(3): R1 b 0 1k\n*** ERROR *** An instance of that name already exists"},
        {{"t", "R1 a 0 1k foo=2"}, "*** ERROR *** Unknown parameter 'foo'"},
        {{"t", "R1 a 0 r="}, "No value given for 'r' parameter"},
        {{"t", "R1 a 0 1k*2"}, "Cannot evaluate '1k*2'"},
        {{"t", "R1 a 0 {1+}"}, "Cannot evaluate '1+'"},
        {{"t", "X1 a b nosub"},
         "test.cir(2): X1 a b nosub\n*** ERROR *** Cannot find definition for subcircuit 'nosub'"},
        {{"t", ".subckt s a b", "R1 a b 1", ".ends", "X1 a s"}, "Subcircuit 's' expects 2 nodes, 1 given"},
        {{"t", ".subckt s a", "X1 a s", ".ends", "X2 n s"},
         "test.cir(3): X1 a s\n*** ERROR *** Subcircuit nesting too deep or recursive: 's'"},
        {{"t", ".subckt s a", "R1 a 0 1"}, "test.cir(2): .subckt s a\n*** ERROR *** Missing .ENDS for subcircuit 's'"},
        {{"t", ".ends"}, "test.cir(2): .ends\n*** ERROR *** .ENDS without .SUBCKT"},
        {{"t", ".inc nosuch.inc"}, "test.cir(2): .inc nosuch.inc\n*** ERROR *** Cannot open include file 'nosuch.inc'"},
        {{"t", "\x01\x02zz a b"}, "*** ERROR *** Line contains characters that are not text"},
        {{"t", "1abc"}, "test.cir(2): 1abc\n*** ERROR *** Unrecognised line '1abc'"},
        {{"t", ".if (a>1)"}, "*** ERROR *** Preprocessor directive '.if' is not handled by the netlist reader"},
        {{"t", ".model m1 nosuchtype"},
         "test.cir(2): .model m1 nosuchtype\n*** ERROR *** Unknown model type 'nosuchtype'"},
        {{"t", ".model m1 r", ".model m1 r"},
         "test.cir(3): .model m1 r\n*** ERROR *** Model 'm1' has already been defined"},
        {{"t", ".op", ".tran 1n"}, "Missing values in analysis statement"},
        {{"t", "R1 a b 1k"}, "*** ERROR *** No ground connection found"},
        {{"t", "R1 a 0 1k", ".link b a", ".link B 0"},
         "test.cir(4): .link B 0\n*** ERROR *** Node name 'B' is already linked"},
        {{"t", "R1 a 0 1k", ".link p q", ".link q p"},
         "test.cir(4): .link q p\n*** ERROR *** Cannot link 'q' to 'p': the names would lead back to each other"},
        {{"t", "R1 a 0 1k", ".link b"},
         "test.cir(3): .link b\n*** ERROR *** Expected a name and the node it names in .LINK control"},
    };
    for (const Case& c : cases) {
        RiBuild b = build(c.lines);
        EXPECT_FALSE(b.ok) << c.lines.back();
        EXPECT_NE(b.messages().find(c.expected), std::string::npos) << c.lines.back() << "\n" << b.messages();
    }
}

TEST(Build, ForeignAndLaterControlsWarnAndTheRestReads) {
    RiBuild b = build({"t", ".width out=80", ".plot dc v(1)", ".four 1k v(1)", ".save all", ".trace v(1)",
                       ".graph v(1)", ".revise *a* 1", ".link a b", "* .load is applied", "R1 1 0 1k",
                       ".frobnicate", ".end", "this line is after .end"});
    ASSERT_TRUE(b.ok) << b.messages();
    const std::string m = b.messages();
    EXPECT_NE(m.find("test.cir(2): .width out=80\n*** Warning *** Unknown control '.width' ignored"), std::string::npos)
        << m;
    // .trace and .graph are read into the deck's trace requests: no warning.
    EXPECT_EQ(m.find("'.trace' is kept"), std::string::npos) << m;
    EXPECT_EQ(m.find("'.graph' is kept"), std::string::npos) << m;
    ASSERT_EQ(b.deck->traces.size(), 2u);
    EXPECT_EQ(b.deck->traces[1].signal, "v(1)");
    EXPECT_NE(m.find("test.cir(12): .frobnicate\n*** Warning *** Unknown control '.frobnicate' ignored"),
              std::string::npos)
        << m;
    // .link is applied: no warning, not among the lines kept unapplied.
    EXPECT_EQ(m.find("'.link' is kept"), std::string::npos) << m;
    // .revise becomes a revision of the circuit: no warning either.
    EXPECT_EQ(m.find("'.revise' is kept"), std::string::npos) << m;
    EXPECT_EQ(b.deck->notApplied.size(), 0u);
    EXPECT_NE(instanceOf(b, "R1"), nullptr);
    EXPECT_EQ(m.find("after .end"), std::string::npos);
}

TEST(Build, TextbookDeckReadsWithoutEdits) {
    // A SPICE 2 style deck: comments, continuations, "$"/";" comments,
    // upper case, sources with waveforms.
    RiBuild b = build({"SIMPLE RESISTOR NETWORK", "* a comment", "VIN 1 0 DC 5 AC 1", "IBIAS 0 2 DC 1MA",
                       "R1 1 2 1K ; first resistor", "R2 2 0", "+ 2K $ continued value", "R3 2 3 470",
                       "VP 3 0 PULSE(0 1 1N 1N 1N 10N 20N)", ".OPTIONS RELTOL=1E-4", ".TEMP 27", ".OP", ".DC VIN 0 5 1",
                       ".PRINT DC V(2) I(VIN)", ".END"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_DOUBLE_EQ(askInstance(b, "R2", "resistance"), 2000.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "IBIAS", "dc"), 1e-3);
    EXPECT_EQ(b.reader->countAnalysisLines(), 2);
    ASSERT_EQ(b.deck->printEntries.size(), 2u);
    EXPECT_EQ(b.deck->printEntries[0].expression, ":2");
    EXPECT_EQ(b.deck->printEntries[1].expression, ":VIN#p");
}

// Every output variable inside a .PRINT item becomes the evaluator's operand;
// functions, operators and numbers stay as written, and the label is the item.
TEST(Build, PrintItemsTurnTheirOutputVariablesIntoOperands) {
    const std::pair<const char*, const char*> cases[] = {
        {"v(a)*i(R1)", ":a*:R1#p"},
        {"db(v(out)/v(in))", "db(:out/:in)"},
        {"VDB(out)-vdb(in)", "db(:out)-db(:in)"},
        {"v(a,b)/2k", "(:a-:b)/2k"},  // the difference is one operand
        {"vm( a , b )", "mag(:a-:b)"},
        {"ip(Q1#c)+ir(R1)", "ph(:Q1#c)+re(:R1#p)"},
        {"im(R1)", "mag(:R1#p)"},    // the current's magnitude
        {"im(v(out))", "im(:out)"},  // the imaginary part of an expression
        {"sqrt(vr(o)^2+vi(o)**2)", "sqrt(re(:o)^2+im(:o)**2)"},
        {"v(n-1)", "Vec(':n-1')"},           // a name the evaluator would read as n minus 1
        {"Vec('v(out)')", "Vec('v(out)')"},  // quoted names are kept
        {"vx(out)", "vx(out)"},              // no such output variable: looked up as it stands
        {"onoise", "onoise"},
    };
    for (const auto& [item, expression] : cases) {
        RiBuild b = build({"t", "R1 a 0 1k", ".op", std::string(".print op ") + item});
        ASSERT_TRUE(b.ok) << b.messages();
        ASSERT_EQ(b.deck->printEntries.size(), 1u) << item;
        EXPECT_EQ(b.deck->printEntries[0].expression, expression) << item;
        EXPECT_EQ(b.deck->printEntries[0].label, item);
    }
}

TEST(Build, ParamsOnAnXLineWithoutTheParamsWord) {
    RiBuild b = build({"t", ".subckt s a params: r=1", "R1 a 0 {r}", ".ends", "X1 n s r=4.7k"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_DOUBLE_EQ(askInstance(b, "X1.R1", "resistance"), 4700.0);
}

TEST(Build, GlobalNodeAsPinIsWarned) {
    RiBuild b = build({"t", ".global vdd", ".subckt s vdd", "R1 vdd 0 1", ".ends", "X1 n s", "V1 vdd 0 1", "R2 n 0 1"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_NE(b.messages().find("Global node 'vdd' used as argument in subcircuit definition 's'"), std::string::npos)
        << b.messages();
    EXPECT_EQ(nodesOf(b, "X1.R1"), (std::vector<std::string>{"vdd", "0"}));
}

TEST(Build, LongLineAndGarbageDoNotHang) {
    std::string longLine = "R1 a 0 ";
    longLine.append(1 << 20, 'x');
    RiBuild b = build({"t", longLine, std::string("\xff\xfe\x00\x7f", 4), "R2 a 0 1k"});
    EXPECT_FALSE(b.ok);
    EXPECT_NE(b.messages().find("Unknown parameter 'xxxx"), std::string::npos);
    EXPECT_NE(instanceOf(b, "R2"), nullptr);
}

TEST(Build, ASweptParameterThatNoLineReadsIsWarned) {
    const std::string kFlat =
        "Swept parameter 'ry' is read by nothing in the netlist: every step gives the same result";
    struct Case {
        std::vector<std::string> lines;
        bool warned;
    };
    const std::vector<Case> cases = {
        // Every form that steps a parameter: .DC's own, a sweep clause with
        // the name after "param" or "param=".
        {{"t", ".param rx=1k", "R1 1 0 {rx}", "V1 1 0 1", ".dc param ry 1 3 1"}, true},
        {{"t", ".param rx=1k ry=2", "R1 1 0 {rx}", "V1 1 0 1", ".op sweep param ry list 1 2 3"}, true},
        {{"t", "R1 1 0 1k", "V1 1 0 1", ".dc V1 0 1 0.5 sweep param=ry 1 3 1"}, true},
        // Read by a device, another parameter, a subcircuit call, a function.
        {{"t", "R1 1 0 {RY}", "V1 1 0 1", ".dc param ry 1 3 1"}, false},
        {{"t", ".param rx={2*ry}", "R1 1 0 {rx}", "V1 1 0 1", ".op sweep param ry list 1 2"}, false},
        {{"t", ".subckt s a params: r=1", "R1 a 0 {r}", ".ends", "X1 1 s r={ry}", "V1 1 0 1", ".dc param ry 1 3 1"},
         false},
        {{"t", ".func f(x) {x*ry}", "R1 1 0 {f(1k)}", "V1 1 0 1", ".dc param ry 1 3 1"}, false},
        // A model sweep's parameter is the model's, not a .param.
        {{"t", ".model rm r", "R1 1 0 rm 1k", "V1 1 0 1", ".op sweep model rm param r list 1 2"}, false},
    };
    for (const Case& c : cases) {
        RiBuild b = build(c.lines);
        const std::string m = b.messages();
        EXPECT_EQ(m.find("*** WARNING *** " + kFlat) != std::string::npos, c.warned) << c.lines.back() << "\n" << m;
        // Under the analysis line that sweeps it.
        if (c.warned) {
            const std::string place = "test.cir(" + std::to_string(c.lines.size()) + "): " + c.lines.back() + "\n";
            EXPECT_NE(m.find(place + "*** WARNING *** " + kFlat), std::string::npos) << m;
        }
    }
}

TEST(Build, ADevicesReasonStaysWithItsFailedLineForTheNextBuild) {
    // The line's own error and the source's reason, one after the other
    // under the line, in this build and in the next one of the same
    // reader, which skips the failed line.
    const std::string expected =
        "test.cir(2): V1 1 0 pwlfile=nofile.txt\n*** ERROR *** Could not open file\n"
        "*** ERROR *** PWL file 'nofile.txt' cannot be opened: No such file or directory\n";
    RiBuild b = build({"t", "V1 1 0 pwlfile=nofile.txt", "R1 1 0 1k"});
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.messages(), expected);
    EXPECT_FALSE(ri_BuildDeck(b, nullptr));
    EXPECT_EQ(b.messages(), expected);
}

}  // namespace

TEST(Build, CircuitErrorsReachTheDeckInTheOrderTheyWereMade) {
    NetlistDeck deck("", 100);
    ckt_AddError(deck.circuit(), "first");
    ckt_AddError(deck.circuit(), "second");
    ckt_AddError(deck.circuit(), "third");
    ri_TakeCircuitErrors(deck);
    EXPECT_EQ(deck.errors(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(ckt_HasErrors(deck.circuit()));
}

namespace {

// Nine levels of ten instances above a resistor: 10^9 devices counted.
std::vector<std::string> nestedDeck() {
    std::vector<std::string> lines = {"nested", ".subckt s0 a b", "R1 a b 1k", ".ends"};
    for (int level = 1; level <= 9; ++level) {
        lines.push_back(".subckt s" + std::to_string(level) + " a b");
        for (int k = 0; k < 10; ++k)
            lines.push_back("X" + std::to_string(k) + " a b s" + std::to_string(level - 1));
        lines.push_back(".ends");
    }
    lines.insert(lines.end(), {"X1 1 0 s9", "V1 1 0 1", ".op", ".end"});
    return lines;
}

}  // namespace

// The node tables are sized from the devices a netlist expands to, but never
// for more than the instance limit lets a build make: nested definitions count
// into the billions in a few lines, and their tables were allocated (2 GB)
// before the build refused them.
// Top-level device lines are built while the names of the next one load:
// lines between them (models, parameters, a subcircuit call, a line of more
// words than are loaded ahead) and names that differ only in case must bind
// as they read, the first spelling naming the node.
TEST(Build, TopLevelLinesBindTheirNamesWhateverLinesComeBetween) {
    RiBuild b = build({"t", ".subckt sub a b", "Rs a b 3k", ".ends", "V1 In 0 PULSE(0 1 0 1n 1n 5n 10n)",
                       "R1 in MID 1k", ".model dm d is=1e-14", "D1 mid 0 dm", ".param rv=2k", "R2 Mid out {rv}",
                       "x1 OUT 0 sub", "C1 out 0 1p", ".op", ".end"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_EQ(nodesOf(b, "V1"), (std::vector<std::string>{"In", "0"}));
    EXPECT_EQ(nodesOf(b, "R1"), (std::vector<std::string>{"In", "MID"}));
    EXPECT_EQ(nodesOf(b, "D1"), (std::vector<std::string>{"MID", "0"}));
    EXPECT_EQ(nodesOf(b, "R2"), (std::vector<std::string>{"MID", "out"}));
    EXPECT_EQ(nodesOf(b, "x1.Rs"), (std::vector<std::string>{"out", "0"}));
    EXPECT_EQ(nodesOf(b, "C1"), (std::vector<std::string>{"out", "0"}));
    // Ground and the three named nodes.
    EXPECT_EQ(ckt_GetNodeCount(b.deck->circuit()), 4);
    EXPECT_DOUBLE_EQ(askInstance(b, "R1", "resistance"), 1000.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "R2", "resistance"), 2000.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "x1.Rs", "resistance"), 3000.0);
    EXPECT_DOUBLE_EQ(askInstance(b, "C1", "capacitance"), 1e-12);
    EXPECT_EQ(modelNameOf(b, "D1"), "dm");
}

// Node names reach the node table as the line's text: names too long to
// be copied on the stack (the controlled source's third and fourth), names
// met first in another case, and a node named like an instance made before
// it are each one node, spelled as first written.
TEST(Build, LongNodeNamesAndInstanceNamesAreNodesLikeAnyOther) {
    const std::string a(100, 'a'), b(100, 'b'), c(100, 'c'), d(100, 'd');
    auto upper = [](std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    };
    RiBuild built = build({"t", "V1 " + a + " 0 1", "E1 " + b + " 0 " + upper(a) + " 0 2",
                           "E2 " + c + " 0 " + d + " 0 3", "R1 " + upper(c) + " " + upper(d) + " 1k",
                           "R2 " + d + " r1 1k", "R3 R1 0 1k", "R4 " + upper(b) + " 0 1k", ".op", ".end"});
    ASSERT_TRUE(built.ok) << built.messages();
    EXPECT_EQ(nodesOf(built, "E1"), (std::vector<std::string>{b, "0", a, "0"}));
    EXPECT_EQ(nodesOf(built, "E2"), (std::vector<std::string>{c, "0", d, "0"}));
    EXPECT_EQ(nodesOf(built, "R1"), (std::vector<std::string>{c, d}));
    EXPECT_EQ(nodesOf(built, "R2"), (std::vector<std::string>{d, "R1"}));
    EXPECT_EQ(nodesOf(built, "R3"), (std::vector<std::string>{"R1", "0"}));
    EXPECT_EQ(nodesOf(built, "R4"), (std::vector<std::string>{b, "0"}));
    // Ground, a, b, c, d and R1.
    EXPECT_EQ(ckt_GetNodeCount(built.deck->circuit()), 6);
}

TEST(Build, NodeTablesAreSizedForNoMoreThanTheInstanceLimit) {
    const long limit = NetlistDeck::defaultInstanceLimit;
    for (const long l : {2000L, 1000000L}) {
        NetlistDeck::defaultInstanceLimit = l;
        NetlistReader reader;
        reader.readStringList(nestedDeck(), "nested.cir", true);
        EXPECT_LE(reader.estimateSize(), l / 2 + 10) << l;
        EXPECT_GE(reader.estimateSize(), l / 2) << l;
    }
    NetlistDeck::defaultInstanceLimit = limit;
}

// The front end's variables, as the installed service gives them, are
// parameters of every deck: built-ins, so that the parameter listing leaves
// them out, and never over a name the circuit already has (pi).
TEST(Build, TheFrontEndsVariablesAreBuiltInParametersOfEveryDeck) {
    ri_SetFrontEndVarsService([](std::vector<std::pair<std::string, double>>& vars) {
        vars = {{"fegain", 4.0}, {"pi", 5.0}};
    });
    RiBuild b = build({"front-end variables", ".param own=2", "R1 1 0 {fegain*own*1k}", ".end"});
    ri_SetFrontEndVarsService(nullptr);
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_DOUBLE_EQ(askInstance(b, "R1", "resistance"), 8000.0);
    EXPECT_DOUBLE_EQ(param(b, "pi"), M_PI);
    char* text = nullptr;
    size_t size = 0;
    FILE* listing = open_memstream(&text, &size);
    expr_PrintParameters(b.deck->circuit(), listing, 6);
    std::fclose(listing);
    const std::string listed(text, size);
    std::free(text);
    EXPECT_NE(listed.find("own"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("fegain"), std::string::npos) << listed;

    // Without the service nobody is asked: the name is unknown.
    EXPECT_FALSE(build({"no front end", "R1 1 0 {fegain*1k}", ".end"}).ok);
}
