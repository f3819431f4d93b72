// Lines from outside a netlist: analysis and .OPTIONS lines applied to a
// deck, and extra netlist lines read into a circuit already built.
#include "Ckt/CktOptions.h"
#include "Ri/RiControlLines.h"
#include "RiTestSupport.h"
#include "analysis/Jobs.h"

namespace {

// Gives the value as a double whether the job stores an integer or a real.
double jobParam(CktCircuit* c, const char* keyword) {
    JOB* job = nullptr;
    EXPECT_TRUE(ana_GetCurrentJob(c, &job));
    // The failure is already recorded by the check above. The odd value keeps a comparison from
    // passing by chance and avoids using a null job.
    if (!job) return -1e99;
    IFparm row{};
    EXPECT_TRUE(ana_FindJobParam(job, keyword, &row)) << keyword;
    ParamValue v;
    EXPECT_EQ(ana_AskJobParam(job, row.paramId, &v), 0) << keyword;
    return v.kind == PV_KIND_INTEGER ? v.scalar.integer : v.scalar.real;
}

// Gives an empty name when there is no job, which then differs from the name a test expects.
const char* jobName(CktCircuit* c) {
    JOB* job = nullptr;
    AnalysisDescriptorInfo info{};
    if (!ana_GetCurrentJob(c, &job) || !ana_GetDescriptorInfo(job, &info)) return "";
    return info.name;
}

TEST(ControlLines, AnalysisAndOptionsLinesMakeJobsAndSetOptions) {
    NetlistDeck deck("", 100);
    std::string messages;
    // The deck has no netlist behind it, so control lines need nothing but a deck to work on.
    ASSERT_TRUE(ri_ApplyControlLines({".options reltol=1e-5 acct", ".tran 1n 2u"}, deck, &messages)) << messages;
    EXPECT_TRUE(messages.empty()) << messages;
    double reltol = 0.0;
    ASSERT_TRUE(deck.getNumericOption("reltol", &reltol));
    EXPECT_DOUBLE_EQ(reltol, 1e-5);
    // "acct" stands without a value and is read as a flag, while "reltol" without a value is an
    // error in the next test.
    EXPECT_TRUE(deck.getBoolOption("acct"));
    EXPECT_STREQ(jobName(deck.circuit()), "TRAN");
    // The first value of the line is the step and the second the stop time: 1n is 1e-9 and 2u is
    // 2e-6.
    EXPECT_DOUBLE_EQ(jobParam(deck.circuit(), "tstop"), 2e-6);
    EXPECT_DOUBLE_EQ(jobParam(deck.circuit(), "tstep"), 1e-9);
}

TEST(ControlLines, ALineThatIsNeitherOrFailsGivesFalse) {
    struct Case {
        std::vector<std::string> lines;
        const char* message;
    } cases[] = {
        {{"R1 1 0 1k"}, "*** ERROR *** Not an analysis or .OPTIONS line"},
        {{".include other.cir"}, "*** ERROR *** Not an analysis or .OPTIONS line"},
        {{".tran"}, "*** ERROR ***"},
        {{".options reltol"}, "*** ERROR *** Missing value for 'reltol' in .OPTIONS control"},
    };
    // A new deck for each case keeps the messages and options of one line out of the next.
    for (const Case& c : cases) {
        NetlistDeck deck("", 100);
        std::string messages;
        EXPECT_FALSE(ri_ApplyControlLines(c.lines, deck, &messages)) << c.lines[0];
        EXPECT_NE(messages.find(c.message), std::string::npos) << c.lines[0] << "\n" << messages;
    }
    // Every line is tried: the options before a bad line are set.
    NetlistDeck deck("", 100);
    // The middle line makes the result false, yet the options on both sides of it are set. A
    // caller must not take false to mean that the deck is unchanged.
    EXPECT_FALSE(ri_ApplyControlLines({".options gmin=1e-14", "garbage", ".options itl1=77"}, deck));
    double gmin = 0.0, itl1 = 0.0;
    ASSERT_TRUE(deck.getNumericOption("gmin", &gmin));
    ASSERT_TRUE(deck.getNumericOption("itl1", &itl1));
    EXPECT_DOUBLE_EQ(gmin, 1e-14);
    EXPECT_DOUBLE_EQ(itl1, 77.0);
}

// The extra lines see the netlist's models and subcircuits; their devices
// join the circuit with their values.
TEST(ControlLines, ExtraLinesJoinTheBuiltCircuit) {
    RiBuild b = build({"t", ".model rm r tc1=0.01", ".subckt two a b params: r=2k", "R1 a b {r}", ".ends", "V1 in 0 1",
                       "R0 in 0 1k"});
    ASSERT_TRUE(b.ok) << b.messages();
    // Needs the reader that built the circuit, since the model "rm" and the subcircuit "two" are
    // known from there.
    ASSERT_TRUE(ri_ReadExtraLines({"R9 in 0 rm 3k", "X1 in 0 two r=4k", ".options reltol=1e-5"}, *b.reader, *b.deck))
        << b.messages();
    EXPECT_DOUBLE_EQ(askInstance(b, "R9", "resistance"), 3000.0);
    EXPECT_EQ(modelNameOf(b, "R9"), "rm");
    // The call's r=4k replaces the default of 2k, and {r} inside the subcircuit takes that value.
    EXPECT_DOUBLE_EQ(askInstance(b, "X1.R1", "resistance"), 4000.0);
    EXPECT_EQ(nodesOf(b, "X1.R1"), (std::vector<std::string>{"in", "0"}));
    EXPECT_DOUBLE_EQ(askInstance(b, "R0", "resistance"), 1000.0);  // the netlist's own devices stay
    double reltol = 0.0;
    ASSERT_TRUE(b.deck->getNumericOption("reltol", &reltol));
    EXPECT_DOUBLE_EQ(reltol, 1e-5);
}

TEST(ControlLines, ErrorsOfExtraLinesReachTheDeck) {
    RiBuild b = build({"t", "V1 in 0 1", "R0 in 0 1k"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_FALSE(ri_ReadExtraLines({"R8 in 0 nomodel 1k"}, *b.reader, *b.deck));
    // The failed line is reported through the deck, along with its text, and gives exactly one
    // error.
    ASSERT_EQ(b.deck->errorCount(), 1) << b.messages();
    EXPECT_NE(b.deck->errors()[0].find("R8 in 0 nomodel 1k"), std::string::npos) << b.deck->errors()[0];
    // The deck still holds the error of the call before, so the result speaks for the lines of
    // this call and not for the deck as a whole.
    EXPECT_TRUE(ri_ReadExtraLines({}, *b.reader, *b.deck));  // nothing to read
    // An analysis line among them makes no job: it is said, not dropped.
    RiBuild c = build({"t", "V1 in 0 1", "R0 in 0 1k"});
    ASSERT_TRUE(c.ok) << c.messages();
    EXPECT_TRUE(ri_ReadExtraLines({"R9 in 0 2k", ".tran 1n 1u"}, *c.reader, *c.deck));
    ASSERT_EQ(c.deck->warningCount(), 1);
    EXPECT_EQ(c.deck->warnings()[0], "Analysis line '.tran 1n 1u' among extra netlist lines is not run");
    // The warning does not stop the other lines: the resistor given with the analysis line has
    // joined the circuit.
    EXPECT_NE(instanceOf(c, "R9"), nullptr);
}

}  // namespace

namespace {

// An analysis line given with the run is no line of the netlist: its
// errors stop the build and are listed with the line.
TEST(ControlLines, ErrorsOfACardGivenWithTheRunStopTheBuild) {
    // In the last case the line has one value where a step and a stop time are needed.
    struct Case {
        const char* card;
        bool ok;
        const char* error;
    } cases[] = {
        {".tran 1n 10n", true, nullptr},
        {".tran 1n 10n bogus=1", false, "Analysis line '.tran 1n 10n bogus=1': Unknown parameter 'bogus'"},
        {".tran 2n", false, "Analysis line '.tran 2n': Missing values in analysis statement"},
    };
    for (const Case& c : cases) {
        RiBuild b;
        // The steps are done by hand because the card goes to ri_BuildDeck, and the first pass
        // over the netlist has to be finished before that.
        b.reader = std::make_unique<NetlistReader>();
        b.reader->readStringList({"V1 1 0 1", "R1 1 0 1k", ".op"}, "card.cir");
        ASSERT_TRUE(b.reader->endPass1());
        RiLine card;
        card.text = c.card;
        EXPECT_EQ(ri_BuildDeck(b, &card), c.ok) << c.card << "\n" << b.messages();
        if (c.error) {
            ASSERT_GE(b.deck->errorCount(), 1) << c.card;
            // Checks the start of the message: it must open with the analysis line itself and not
            // with a place in "card.cir".
            EXPECT_EQ(b.deck->errors()[0].rfind(c.error, 0), 0u) << b.deck->errors()[0];
        } else {
            // The netlist has an .op of its own, yet the current job is the transient analysis of
            // the card.
            EXPECT_STREQ(jobName(b.deck->circuit()), "TRAN");
        }
    }
}

}  // namespace
