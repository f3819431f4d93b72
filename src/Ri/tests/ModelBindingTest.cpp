// .MODEL definitions bound to instances: model sets, ako: inheritance,
// tolerance headers, the unknown-parameter policy, .OPTIONS entry and the
// evaluation of parameter values by type.
#include <gtest/gtest.h>

#include "Ckt/CktOptions.h"
#include "Ri/RiBinding.h"
#include "Ri/RiModelTypes.h"
#include "RiTestSupport.h"
#include "platform/brismol/Options.h"

namespace {

// Builds short decks in memory and asks the model bound to an instance for its parameters, so the
// checks see what the device holds and not the text of the .model line. A keyword is first looked
// up with dev_FindModelParam, and the id found is then used to ask for the value. Two tests add
// rows to the shared model-type table and rebuild it afterwards, so that their rows do not reach
// later tests. The last tests call the value evaluation and the distribution rewriting directly,
// without going through a model.
double askModel(const RiBuild& b, const char* instance, const char* keyword) {
    GENinstance* inst = instanceOf(b, instance);
    EXPECT_NE(inst, nullptr) << instance;
    // The ASSERT macros return without a value and cannot be used in a function that returns one.
    // The EXPECT records the failure, and this value, far from any expected one, keeps the null
    // pointer from being used.
    if (!inst) return -1e99;
    IFparm* p = nullptr;
    EXPECT_TRUE(dev_FindModelParam(keyword, inst->model, &p)) << keyword;
    if (!p) return -1e99;
    ParamValue v;
    EXPECT_EQ(ckt_AskModelParam(b.deck->circuit(), inst->model, p->paramId, &v), 0);
    return v.scalar.real;
}

TEST(ModelBinding, ModelParametersAndInheritance) {
    RiBuild b =
        build({"t", ".model rbase r tc1=0.002 tc2=1e-5", ".model rchild ako:rbase r tc2=3e-5",
               ".model rinh ako:rbase $inherit tce=0.1", "R1 1 0 rbase 1k", "R2 1 0 rchild 2k", "R3 1 0 rinh 3k"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_DOUBLE_EQ(askModel(b, "R1", "tc1"), 0.002);
    EXPECT_DOUBLE_EQ(askModel(b, "R2", "tc1"), 0.002);  // from the base
    EXPECT_DOUBLE_EQ(askModel(b, "R2", "tc2"), 3e-5);   // its own wins
    EXPECT_DOUBLE_EQ(askModel(b, "R3", "tce"), 0.1);
    // rinh writes $inherit where rchild repeats the type r; in both forms, what the header does
    // not give comes from rbase.
    EXPECT_DOUBLE_EQ(askModel(b, "R3", "tc2"), 1e-5);
    EXPECT_DOUBLE_EQ(askInstance(b, "R2", "resistance"), 2000.0);
    // The instance is bound to the derived model under its own name, not to the base that supplied
    // tc1.
    EXPECT_EQ(modelNameOf(b, "R2"), "rchild");
}

TEST(ModelBinding, MissingBaseAndBadModelParameters) {
    struct Case {
        std::vector<std::string> lines;
        const char* expected;
    };
    // The text after the title is the model line under test, and the expected text is searched for
    // anywhere in the messages. A misplaced value is reported with the parameter before it if
    // there is one: 7 is located near tc1, while 5 comes first and has none.
    const std::vector<Case> cases = {
        {{"t", ".model rc ako:nobase r tc1=1", "R1 1 0 rc 1k"},
         "*** ERROR *** Model 'rc' is inherited from base 'nobase' but the base cannot be found"},
        {{"t", ".model rm r tc1", "R1 1 0 rm 1k"},
         "*** ERROR *** Error in model 'rm': No value given for 'tc1' parameter"},
        {{"t", ".model rm r 5 tc1=1", "R1 1 0 rm 1k"}, "*** ERROR *** Error in model 'rm': Misplaced value '5'"},
        {{"t", ".model rm r tc1=1 7", "R1 1 0 rm 1k"},
         "*** ERROR *** Error in model 'rm': Misplaced value '7' located near parameter 'tc1'"},
        {{"t", ".model rm r tc1={1+}", "R1 1 0 rm 1k"}, "*** ERROR *** Error in model 'rm': Cannot evaluate '1+'"},
        {{"t", ".model rm r level=7", "R1 1 0 rm 1k"},
         "*** ERROR *** Error in model 'rm': Invalid value for 'level' parameter"},
        // "rx" is mapped to another two-terminal device below.
        {{"t", ".model rm.1 r tc1=1", ".model rm.2 rx", "R1 1 0 rm 1k"},
         "*** ERROR *** Models within model set 'rm' are not all the same type, level and version"},
    };
    // The added type has the letter and terminal count of a resistor, so rm.2 fits an R line just
    // as rm.1 does. Only the device behind it differs, which is what the model set error is about.
    DeviceMapEntry other;
    other.typeName = "rx";
    other.deviceName = "Vsource";
    other.letter = 'r';
    other.terminalCount = 2;
    ASSERT_EQ(ri_RegisterModelType(other), 0);
    for (const Case& c : cases) {
        RiBuild b = build(c.lines);
        EXPECT_FALSE(b.ok) << c.lines[1];
        EXPECT_NE(b.messages().find(c.expected), std::string::npos) << c.lines[1] << "\n" << b.messages();
    }
    // Rebuilds the table without the rx row, which would otherwise stay for the tests that follow.
    ri_BuildModelTypeTable();
}

TEST(ModelBinding, UnknownModelParameterFollowsThePolicy) {
    // The same deck is built under three settings: by default the unknown parameter gives a
    // warning, with FALSE an error, and with TRUE no message at all.
    const std::vector<std::string> lines = {"t", ".model rm r tc1=1 bogus=3", "R1 1 0 rm 1k"};
    {
        RiBuild b = build(lines);  // default WARN
        EXPECT_TRUE(b.ok) << b.messages();
        // The search is case-sensitive: this message has WARNING in capitals, unlike the one for
        // an unknown option in the .OPTIONS test below.
        EXPECT_NE(b.messages().find("*** WARNING *** Model 'rm': Unknown parameter 'bogus'"), std::string::npos);
        EXPECT_DOUBLE_EQ(askModel(b, "R1", "tc1"), 1.0);  // the rest still applies
    }
    {
        std::vector<std::string> l = lines;
        // The option stands last, after the model and the device, and must still govern how the
        // model line before them is treated.
        l.push_back(".options NoStopOnUnknownParam=FALSE");
        RiBuild b = build(l);
        EXPECT_FALSE(b.ok);
        EXPECT_NE(b.messages().find("*** ERROR *** Model 'rm': Unknown parameter 'bogus'"), std::string::npos)
            << b.messages();
    }
    {
        ASSERT_TRUE(sp_SetOption("NoStopOnUnknownParam", "TRUE"));
        RiBuild b = build(lines);
        // The option was set outside the deck and would carry over to later builds, so it is reset
        // before the results are checked.
        sp_ResetOption("NoStopOnUnknownParam");
        EXPECT_TRUE(b.ok);
        EXPECT_EQ(b.messages().find("bogus"), std::string::npos) << b.messages();
    }
}

// Works as askModel does, but reads the integer member of the value. The fallback of -1 is neither
// 0 nor 1, so a failed lookup cannot pass for a flag.
int askModelFlag(const RiBuild& b, const char* instance, const char* keyword) {
    GENinstance* inst = instanceOf(b, instance);
    EXPECT_NE(inst, nullptr) << instance;
    if (!inst) return -1;
    IFparm* p = nullptr;
    EXPECT_TRUE(dev_FindModelParam(keyword, inst->model, &p)) << keyword;
    if (!p) return -1;
    ParamValue v;
    EXPECT_EQ(ckt_AskModelParam(b.deck->circuit(), inst->model, p->paramId, &v), 0);
    return v.scalar.integer;
}

// The type word of a header sets the device's flag of that name: it alone
// makes a p-type device, at every level that has one.
TEST(ModelBinding, TypeWordSetsThePolarityFlagOfItsName) {
    struct Case {
        const char* model;
        const char* instance;
        const char* set;    // the flag the type word sets
        const char* clear;  // the opposite polarity
    };
    // Several levels of a device are tried because each must know the flag by name. The rows also
    // cover a type word joined to a parenthesis, a flag repeated by hand, and a header with
    // $inherit, which has no type word and can get its polarity only from the base.
    const Case cases[] = {
        {".model m npn is=1e-16", "Q1 c b 0 m", "npn", "pnp"},
        {".model m pnp is=1e-16", "Q1 c b 0 m", "pnp", "npn"},
        {".model m pnp level=1", "Q1 c b 0 m", "pnp", "npn"},
        {".model m lpnp", "Q1 c b 0 m", "lpnp", "npn"},
        {".model m njf vto=-2", "J1 d g 0 m", "njf", "pjf"},
        {".model m pjf vto=-2", "J1 d g 0 m", "pjf", "njf"},
        {".model m pjf level=1", "J1 d g 0 m", "pjf", "njf"},
        {".model m nmf", "Z1 d g 0 m", "nmf", "pmf"},
        {".model m pmf", "Z1 d g 0 m", "pmf", "nmf"},
        {".model m nmos level=1", "M1 d g 0 0 m", "nmos", "pmos"},
        {".model m pmos", "M1 d g 0 0 m", "pmos", "nmos"},
        {".model m pmos(level=1 vto=-0.9)", "M1 d g 0 0 m", "pmos", "nmos"},
        {".model m pmos level=2", "M1 d g 0 0 m", "pmos", "nmos"},
        {".model m pmos level=3", "M1 d g 0 0 m", "pmos", "nmos"},
        {".model m pmos level=7 cgdmax=1p", "M1 d g 0 0 m", "pmos", "nmos"},
        {".model m pmos(pmos kp=2e-5)", "M1 d g 0 0 m", "pmos", "nmos"},  // written by hand as well
        {".model m ako:base pmos", "M1 d g 0 0 m", "pmos", "nmos"},  // inherited from the base below
        {".model m ako:base $inherit", "M1 d g 0 0 m", "pmos", "nmos"},
    };
    for (const Case& c : cases) {
        // The p-type base is in every deck, but only the ako: rows refer to it. For the others it
        // is just another model that must not affect m.
        RiBuild b = build({"t", ".model base pmos kp=3e-5", c.model, c.instance});
        ASSERT_TRUE(b.ok) << c.model << "\n" << b.messages();
        // An unknown parameter is only a warning by default and leaves the build ok, so a flag the
        // device did not recognise has to be looked for in the messages.
        EXPECT_EQ(b.messages().find("Unknown parameter"), std::string::npos) << c.model << "\n" << b.messages();
        // The instance names here are two characters long, so "Q1 c b 0 m" gives "Q1".
        const std::string name = std::string(c.instance).substr(0, 2);
        EXPECT_EQ(askModelFlag(b, name.c_str(), c.set), 1) << c.model;
        EXPECT_EQ(askModelFlag(b, name.c_str(), c.clear), 0) << c.model;
    }
}

// A model-type row's implied parameters fill what the header leaves out.
TEST(ModelBinding, ImpliedParametersOfTheModelTypeYieldToTheHeader) {
    DeviceMapEntry entry;
    entry.typeName = "rimp";
    entry.deviceName = "Resistor";
    entry.letter = 'r';
    entry.terminalCount = 2;
    // Written as on a .model line. ra does not mention tc1 and gets 0.5 from here; rb gives
    // tc1=0.1, which wins.
    entry.impliedText = "tc1=0.5";
    ASSERT_EQ(ri_RegisterModelType(entry), 0);
    RiBuild b = build({"t", ".model ra rimp tc2=1e-5", ".model rb rimp tc1=0.1", "R1 1 0 ra 1k", "R2 1 0 rb 1k"});
    // The table is rebuilt before the first check that can end the test, so the rimp row is gone
    // even when the build fails. The models are already bound by then and can still be asked.
    ri_BuildModelTypeTable();
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_DOUBLE_EQ(askModel(b, "R1", "tc1"), 0.5);
    EXPECT_DOUBLE_EQ(askModel(b, "R1", "tc2"), 1e-5);
    EXPECT_DOUBLE_EQ(askModel(b, "R2", "tc1"), 0.1);
}

TEST(ModelBinding, ModelSetMembersAreCreatedUnderTheirKeys) {
    // R1 names the set as rs, without a key, while the model it gets keeps the full name rs.1. The
    // two tc1 values differ so that the value also tells which member was bound.
    RiBuild b = build({"t", ".model rs.1 r tc1=1", ".model rs.2 r tc1=2", "R1 1 0 rs 1k"});
    ASSERT_TRUE(b.ok) << b.messages();
    // The member written first is bound.
    EXPECT_EQ(modelNameOf(b, "R1"), "rs.1");
    EXPECT_DOUBLE_EQ(askModel(b, "R1", "tc1"), 1.0);
}

// Tolerance (.tol) and match (.match) models give their values to the model
// of their name, or, as default_tol and default_match, to a model without
// one of its own; inside a definition the scope's own come first. A deck
// with tolerance models only binds no match values, and the other way
// round.
TEST(ModelBinding, ToleranceAndMatchModelsReachTheModelsTheyName) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        const char* instance;
        // Expected tolerance, then expected match; -1.0 means that none was bound.
        std::pair<double, double> tc1;
    };
    // Where own and default models meet, each kind is chosen by itself. With defaults 0.3 and 0.4
    // and an own match of 0.2, the result is {0.3, 0.2}: there is no own tolerance, so the default
    // fills in, but the own match goes before the default.
    const std::vector<Case> cases = {
        {"own tolerance and match",
         {".model rm r tc1=1", ".model rm r.tol tc1=0.1", ".model rm r.match tc1=0.2", "R1 1 0 rm 1k"},
         "R1",
         {0.1, 0.2}},
        {"own tolerance only", {".model rm r tc1=1", ".model rm r.tol tc1=0.1", "R1 1 0 rm 1k"}, "R1", {0.1, -1.0}},
        {"own match only", {".model rm r tc1=1", ".model rm r.match tc1=0.2", "R1 1 0 rm 1k"}, "R1", {-1.0, 0.2}},
        {"defaults, and the own one before them",
         {".model rm r tc1=1", ".model default_tol r.tol tc1=0.3", ".model default_match r.match tc1=0.4",
          ".model rm r.match tc1=0.2", "R1 1 0 rm 1k"},
         "R1",
         {0.3, 0.2}},
        {"inside a definition",
         {".subckt cell a b", ".model rc r tc1=1", ".model rc r.tol tc1=0.5", "R1 a b rc 1k", ".ends", "X1 1 0 cell"},
         "X1.R1",
         {0.5, -1.0}},
        {"a definition's device and a top-level default",
         {".model default_match r.match tc1=0.6", ".subckt cell a b", ".model rc r tc1=1", "R1 a b rc 1k", ".ends",
          "X1 1 0 cell"},
         "X1.R1",
         {-1.0, 0.6}},
        {"none", {".model rm r tc1=1", "R1 1 0 rm 1k"}, "R1", {-1.0, -1.0}},
    };
    for (const Case& c : cases) {
        // The title, a source and the closing .op are put around each case, so the table holds
        // only the lines that matter to it.
        std::vector<std::string> lines = {"t", "V1 1 0 1"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        lines.push_back(".op");
        RiBuild b = build(lines);
        ASSERT_TRUE(b.ok) << c.what << "\n" << b.messages();
        // The nominal value must stay 1: the .tol and .match models also write tc1, but their
        // values must not replace the model's own.
        EXPECT_DOUBLE_EQ(askModel(b, c.instance, "tc1"), 1.0) << c.what;
        const std::pair<double, double> got = modelTolerances(b, c.instance, "tc1");
        EXPECT_DOUBLE_EQ(got.first, c.tc1.first) << c.what;
        EXPECT_DOUBLE_EQ(got.second, c.tc1.second) << c.what;
    }
}

TEST(ModelBinding, OptionsLineEntersValuesAndReportsProblems) {
    // One line holds good options, an unknown one with a value, and a known one without. abstol is
    // last, so nothing after it can be taken for its value.
    RiBuild b = build({"t", ".options reltol=1e-4 gmin=1e-13 frobs=3 abstol", "R1 1 0 1k"});
    const std::string m = b.messages();
    EXPECT_NE(m.find("*** Warning *** Unrecognised option 'frobs'"), std::string::npos) << m;
    EXPECT_NE(m.find("*** ERROR *** Missing value for 'abstol' in .OPTIONS control"), std::string::npos) << m;
    double reltol = 0.0;
    // The options before the faulty ones are still entered, although the same line raised an
    // error.
    ASSERT_TRUE(b.deck->getNumericOption("reltol", &reltol));
    EXPECT_DOUBLE_EQ(reltol, 1e-4);

    RiBuild c = build({"t", ".options reltol=abc", "R1 1 0 1k"});
    EXPECT_NE(c.messages().find("Cannot evaluate 'reltol' in .OPTIONS control"), std::string::npos) << c.messages();
}

TEST(ModelBinding, IntegerParametersReadEngineeringSuffixes) {
    // The deck only provides the context for the evaluation; the parameter row is made by hand and
    // belongs to no device.
    RiBuild b = build({"t", "R1 1 0 1k"});
    IFparm row{};
    row.keyword = "n";
    row.dataType = IF_INTEGER | PARAM_WRITEABLE;
    // A unit after the number is ignored, as for every number of a line.
    const std::pair<const char*, int> good[] = {{"1k", 1000}, {"12", 12}, {"2meg", 2000000}, {"-3", -3}, {"3x", 3}};
    for (const auto& [text, value] : good) {
        ParamValue v;
        std::string err;
        ASSERT_TRUE(ri_EvaluateParamExpression(ri_ReadValueTokens(text), row, *b.deck, nullptr, v, err)) << text;
        EXPECT_EQ(v.scalar.integer, value) << text;
    }
    // A value must come out whole and fit an int: 1m is 0.001, and 99g is 99000000000, far above
    // the 2147483647 of a 32-bit int. 3x2 fails, though 3x passes, because a digit follows the
    // letter. A braced expression is refused with a message of its own, even where its result
    // would be whole.
    const std::pair<const char*, const char*> bad[] = {{"1.5", "Cannot evaluate '1.5'"},
                                                       {"1m", "Cannot evaluate '1m'"},
                                                       {"3x2", "Cannot evaluate '3x2'"},
                                                       {"3*2", "Cannot evaluate '3*2'"},
                                                       {"{2*3}", "Expression for integer values not supported"},
                                                       {"99g", "Cannot evaluate '99g'"}};
    for (const auto& [text, message] : bad) {
        ParamValue v;
        std::string err;
        EXPECT_FALSE(ri_EvaluateParamExpression(ri_ReadValueTokens(text), row, *b.deck, nullptr, v, err)) << text;
        EXPECT_EQ(err, message) << text;
    }
}

TEST(ModelBinding, RealLimitsAndDistributions) {
    RiBuild b = build({"t", "R1 1 0 1k"});
    IFparm row{};
    row.keyword = "w";
    row.dataType = IF_REAL | PARAM_WRITEABLE;
    // The accepted range is 1 to 10, so 0.5 and 20 fall outside on either side. The messages write
    // the keyword w in capitals.
    row.minValue = 1.0;
    row.maxValue = 10.0;
    ParamValue v;
    std::string err;
    EXPECT_FALSE(ri_EvaluateParamExpression(ri_ReadValueTokens("0.5"), row, *b.deck, nullptr, v, err));
    EXPECT_EQ(err, "W parameter is below minimum value of 1");
    EXPECT_FALSE(ri_EvaluateParamExpression(ri_ReadValueTokens("20"), row, *b.deck, nullptr, v, err));
    EXPECT_EQ(err, "W parameter is above maximum value of 10");

    std::string out;
    // The call is rewritten as text, and every argument gets its own parentheses, so an argument
    // that is itself an expression keeps its grouping.
    EXPECT_EQ(ri_RewriteHspiceDistribution("agauss", {"1k", "100", "3"}, out), 0);
    EXPECT_EQ(out, "(1k)+(100)/(3)*(gauss(3)-1)");
    // The variation is relative here and is multiplied by the nominal value, where agauss takes it
    // as it is. With no third argument, 3.0 is the divisor.
    EXPECT_EQ(ri_RewriteHspiceDistribution("gauss", {"1k", "0.1"}, out), 0);
    EXPECT_EQ(out, "(1k)+(1k)*(0.1)/(3.0)*(gauss(3)-1)");
    EXPECT_EQ(ri_RewriteHspiceDistribution("unif", {"1k", "0.1"}, out), 0);
    EXPECT_EQ(out, "(1k)+(1k)*(0.1)*(unif(1)-1)");
    // The result 3 means too few or too many arguments, and 1 a multiplier other than 1. The
    // multiplier is the fourth argument of agauss but the third of unif and aunif, so the 2 is
    // refused in both places.
    EXPECT_EQ(ri_RewriteHspiceDistribution("aunif", {"1k"}, out), 3);
    EXPECT_EQ(ri_RewriteHspiceDistribution("agauss", {"1k", "1", "3", "2"}, out), 1);
    // A uniform call's third argument is its multiplier; four are too many.
    EXPECT_EQ(ri_RewriteHspiceDistribution("unif", {"1k", "0.1", "2"}, out), 1);
    EXPECT_EQ(ri_RewriteHspiceDistribution("unif", {"1k", "0.1", "1", "5"}, out), 3);
    // A multiplier of 1 changes nothing, so it is accepted and left out of the text. The 0.1 is
    // absolute here and is not multiplied by 1k as it is for unif.
    EXPECT_EQ(ri_RewriteHspiceDistribution("aunif", {"1k", "0.1", "1"}, out), 0);
    EXPECT_EQ(out, "(1k)+(0.1)*(unif(1)-1)");
}

}  // namespace
