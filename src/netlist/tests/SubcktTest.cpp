// Subcircuit headers, calls, expansion contexts and parameter rewriting.
#include <gtest/gtest.h>

#include "netlist/LineClassifier.h"
#include "netlist/Subckt.h"
#include "netlist/tests/TestSupport.h"

namespace {

// Tests the subcircuit layer from the bottom up: header and call parsing, then expansion contexts
// that rename nodes, devices and models per instance, then rewriting of parameter text, and last
// the collector that turns a stream of lines into nested definitions. Parsers are given single
// lines, while the collector gets a small deck through collect(). Lists are flattened to strings
// by pins(), params() and messages(), so one comparison checks content, order and count together.
// An instance context is built from its parent context, so the outer one is declared first and
// outlives the inner one.
std::string pins(const SubcktHeader& h) {
    std::string s;
    for (const JString& p : h.pins) s += (s.empty() ? "" : " ") + p.str();
    return s;
}

// Values are printed as stored, with their braces or quotes, so {2*g} and 2*g compare as
// different.
std::string params(const std::vector<SubcktParam>& list) {
    std::string s;
    for (const SubcktParam& p : list) s += (s.empty() ? "" : " ") + p.name.str() + "=" + p.value.str();
    return s;
}

// An empty error means the header must parse. Otherwise only the error fragment is compared, and
// the name, pins and defaults columns are ignored.
struct HeaderCase {
    const char* text;
    const char* name;
    const char* pins;
    const char* defaults;
    const char* error;
};

class Header : public testing::TestWithParam<HeaderCase> {};

TEST_P(Header, Parses) {
    const HeaderCase& c = GetParam();
    NetlistLine line(c.text, "a.cir", 4);
    auto h = SubcktHeader::parse(line);
    // A refused header comes back as null and the reason is left on the line itself, so the
    // message is searched there. The early return keeps the null pointer away from the checks
    // below.
    if (*c.error) {
        EXPECT_EQ(h, nullptr);
        // find() gives -1 when the fragment is absent, so the wording around it is left open.
        EXPECT_NE(line.message.find(c.error), -1) << line.message.c_str();
        return;
    }
    // ASSERT leaves the test body on failure, which the dereferences below rely on.
    ASSERT_NE(h, nullptr) << line.message.c_str();
    EXPECT_EQ(h->name, c.name);
    EXPECT_EQ(pins(*h), c.pins);
    EXPECT_EQ(params(h->defaults), c.defaults);
    // The number is the 4 given to the NetlistLine above: the header remembers where its
    // definition starts.
    EXPECT_EQ(h->lineNumber, 4);
}

// Each spelling of the parameter keyword, and bare name=value words too, must end in the same
// defaults list. The first assignment closes the pin list: "amp in out g=2 m=1" gives the pins "in
// out" and the defaults "g=2 m=1". A definition without pins is legal, but a missing name, a
// default without a value or a repeated pin is refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, Header,
    testing::Values(HeaderCase{".subckt amp in out vdd", "amp", "in out vdd", "", ""},
                    HeaderCase{".SUBCKT amp in out params: g=2 r={2*g}", "amp", "in out", "g=2 r={2*g}", ""},
                    HeaderCase{".subckt amp in out PARAM: g = 2", "amp", "in out", "g=2", ""},
                    HeaderCase{".subckt amp in out vars: g=2", "amp", "in out", "g=2", ""},
                    HeaderCase{".subckt amp in out g=2 m=1", "amp", "in out", "g=2 m=1", ""},  // bare defaults
                    HeaderCase{".subckt nopins", "nopins", "", "", ""},
                    HeaderCase{".subckt", "", "", "", "Missing subcircuit name"},
                    HeaderCase{".subckt amp in out params: g", "", "", "", "Missing value for parameter 'g'"},
                    HeaderCase{".subckt amp in out params: g=", "", "", "", "Missing value for parameter 'g'"},
                    HeaderCase{".subckt amp a b a", "", "", "", "Duplicate pin 'a' in subcircuit 'amp'"}));

// The subcircuit name is the last word before the parameters and whatever lies between it and the
// instance name is a node: "X1 a b amp g=3" has two nodes, "X1 amp" has none. The parser sees only
// the line, so it cannot compare the node count with a definition.
TEST(XLine, SplitsNodesNameAndParameters) {
    struct Case {
        const char* text;
        const char* name;
        size_t nodes;
        const char* subckt;
        const char* params;
    } cases[] = {
        {"X1 a b amp", "X1", 2, "amp", ""},
        {"X1 a b amp params: g=3 r={k*2}", "X1", 2, "amp", "g=3 r={k*2}"},
        {"X1 a b amp g=3", "X1", 2, "amp", "g=3"},  // translated by the source, split here too
        {"Xbig 1 2 3 4 5 6 big", "Xbig", 6, "big", ""},
        {"X1 amp", "X1", 0, "amp", ""},
    };
    for (const Case& c : cases) {
        // readOne() runs the translation of the source first, whereas the bad line further down is
        // built directly and reaches the parser as written.
        NetlistLine line = readOne(c.text);
        XLineParts x;
        ASSERT_TRUE(net_ParseXLine(line, x)) << c.text << line.message.c_str();
        EXPECT_EQ(x.name, c.name);
        EXPECT_EQ(x.nodes.size(), c.nodes) << c.text;
        EXPECT_EQ(x.subcktName, c.subckt) << c.text;
        EXPECT_EQ(params(x.params), c.params) << c.text;
    }
    // A single word can only be the instance name, so nothing is left to serve as the subcircuit
    // name.
    NetlistLine bad("X1", "a.cir", 1);
    XLineParts x;
    EXPECT_FALSE(net_ParseXLine(bad, x));
    EXPECT_NE(bad.message.find("Missing subcircuit name"), -1);
}

// Takes the place of the deck so that a test sees what mapNode() reports besides its return value.
// Entries are kept in call order without removing duplicates, so a size check also catches a
// repeated report.
class RecordingDeck : public SubcktDeckSink {
public:
    void addWarning(const char* text) override { warnings.emplace_back(text); }
    void addPinAlias(const JString& record, const JString& member) override {
        aliases.push_back(record.str() + " <- " + member.str());
    }
    std::vector<std::string> warnings, aliases;
};

// The line ends with this call and its message with it, so a parse failure shows only as a null
// pointer. Pass well-formed headers, as the tests use the result unchecked.
SubcktHeaderPtr header(const char* text) {
    NetlistLine line(text, "a.cir", 1);
    return SubcktHeader::parse(line);
}

// X1 is an instance of amp at the top level, and X2 an instance of stage inside X1. Pins turn into
// the nodes the caller passed, inner nodes get the instance path as a prefix, and global nodes
// keep their name.
TEST(Context, RenamesNodesInstancesAndModelsThroughTwoLevels) {
    auto globals = std::make_shared<GlobalNodeSet>();
    // Only the top context is handed this set, yet x1 also leaves "vdd" alone below: instances see
    // the same globals, and the lookup ignores case.
    globals->insert("VDD");
    SubcktContext top(globals);
    EXPECT_TRUE(top.path().empty());
    EXPECT_EQ(top.mapNode("n1"), "n1");
    EXPECT_EQ(top.qualifyName("R1"), "R1");

    auto amp = header(".subckt amp in out");
    // Local models and the parent link are set by hand here; for a definition read from lines the
    // collector fills them in. The parent is a plain pointer, so amp has to stay alive while stage
    // is in use.
    amp->localModels.push_back("qn");
    auto stage = header(".subckt stage a b");
    stage->parent = amp.get();  // defined inside amp
    SubcktContext x1(top, "X1", amp, {"top_in", "top_out"});
    // The arguments are mapped in x1 before x2 is built, so the pins of x2 hold full names from
    // the start: a stands for top_in and b for X1.mid.
    SubcktContext x2(x1, "X2", stage, {x1.mapNode("in"), x1.mapNode("mid")});
    EXPECT_EQ(x1.path(), "X1");
    EXPECT_EQ(x2.path(), "X1.X2");
    EXPECT_EQ(x2.depth(), 2);

    RecordingDeck deck;
    // Only "0" itself is the global node: "00" is an ordinary one and becomes X1.X2.00. A leading
    // # or $g_, the latter in either case, keeps a name unchanged, while $gx lacks the underscore
    // and becomes X1.$gx.
    struct Case {
        const SubcktContext* ctx;
        const char* word;
        const char* mapped;
    } cases[] = {
        {&x1, "in", "top_in"},   {&x1, "out", "top_out"},   {&x1, "mid", "X1.mid"}, {&x1, "0", "0"},
        {&x1, "#sub", "#sub"},   {&x1, "$g_vcc", "$g_vcc"}, {&x1, "$G_x", "$G_x"},  {&x1, "vdd", "vdd"},
        {&x1, "$gx", "X1.$gx"},  {&x2, "a", "top_in"},      {&x2, "b", "X1.mid"},   {&x2, "c", "X1.X2.c"},
        {&x2, "00", "X1.X2.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ctx->mapNode(c.word, nullptr, nullptr, &deck), c.mapped) << c.word;
    EXPECT_TRUE(deck.warnings.empty());

    // Pin currents: the member is the device terminal inside the instance.
    EXPECT_EQ(x2.mapNode("a", "X1.X2.R1", "p", &deck), "top_in");
    // One alias in total also shows that the calls in the table, which passed no device, recorded
    // none.
    ASSERT_EQ(deck.aliases.size(), 1u);
    // The record is named by instance path and pin, X1.X2#a, although the node behind that pin is
    // top_in.
    EXPECT_EQ(deck.aliases[0], "X1.X2#a <- X1.X2.R1#p");

    EXPECT_EQ(x2.qualifyName("R1"), "X1.X2.R1");
    // The prefix here is the name of the definition, not the instance path, so two instances of
    // amp would get the same amp.qn. The flag switches the prefix on, and at the top level it has
    // no effect.
    EXPECT_EQ(x1.qualifyByDefinition("qn", true), "amp.qn");
    EXPECT_EQ(x1.qualifyByDefinition("qn", false), "qn");
    EXPECT_EQ(top.qualifyByDefinition("qn", true), "qn");
    NetlistLine device("Q1 c b e qn", "a.cir", 3);
    device.tokenId = TokQ;
    // qn is among the local models of amp, so it takes the path of the amp instance.
    EXPECT_EQ(x1.qualifyModelName("qn", device), "X1.qn");
    EXPECT_EQ(x2.qualifyModelName("qn", device), "X1.qn");  // defined in the enclosing definition
    // A name that no enclosing definition lists is taken as a top-level model and stays bare.
    EXPECT_EQ(x1.qualifyModelName("qglobal", device), "qglobal");
    EXPECT_EQ(top.qualifyModelName("qn", device), "qn");
    NetlistLine model(".model qs npn", "a.cir", 4);
    model.tokenId = TokModel;
    // stage does not list qs as a local model, so the owner of the line is what ties qs to the
    // path of x2.
    model.owner = stage.get();
    EXPECT_EQ(x2.qualifyModelName("qs", model), "X1.X2.qs");
    // A top-level definition called from inside amp does not see amp's
    // models: its "qn" is the top-level one, as model lookup finds it.
    SubcktContext x3(x1, "X3", header(".subckt other a"), {"top_in"});
    EXPECT_EQ(x3.qualifyModelName("qn", device), "qn");
    // Without a device line the search still climbs from stage to its parent amp and finds qn
    // there.
    EXPECT_EQ(x2.qualifyModelName("qn"), "X1.qn");
}

// The definition itself names "0" as a pin. The global meaning wins over the passed node n1, so
// the argument is dropped and the warning is the only trace of it.
TEST(Context, GlobalNodeAsPinWarns) {
    auto bad = header(".subckt bad 0 out");
    SubcktContext top;
    SubcktContext x(top, "X9", bad, {"n1", "n2"});
    RecordingDeck deck;
    EXPECT_EQ(x.mapNode("0", nullptr, nullptr, &deck), "0");
    ASSERT_EQ(deck.warnings.size(), 1u);
    EXPECT_EQ(deck.warnings[0], "Global node '0' used as argument in subcircuit definition 'bad'");
}

// wouldRecurse() is asked before an instance is built. It says yes for two reasons: the definition
// is already on the path, or the path has reached its greatest depth.
TEST(Context, RecursionAndDepthAreRefused) {
    auto a = header(".subckt a x");
    auto b = header(".subckt b x");
    SubcktContext top;
    EXPECT_FALSE(top.wouldRecurse(a.get()));
    SubcktContext xa(top, "X1", a, {"n"});
    EXPECT_TRUE(xa.wouldRecurse(a.get()));  // a instantiates itself
    SubcktContext xb(xa, "X2", b, {"n"});
    EXPECT_TRUE(xb.wouldRecurse(a.get()));  // a -> b -> a
    // The temporary header lives until the end of the statement, long enough for the plain pointer
    // passed here.
    EXPECT_FALSE(xb.wouldRecurse(header(".subckt c x").get()));
    // A deep but legal chain of distinct definitions ends at the limit.
    std::vector<std::unique_ptr<SubcktContext>> chain;
    // Contexts are held through unique_ptr because each one is built from the one before: when the
    // vector grows, the pointers move but the contexts stay where they are, so this pointer
    // remains valid.
    const SubcktContext* at = &top;
    std::vector<SubcktHeaderPtr> headers;
    // The names s0, s1 and so on are all different, so a refusal can come only from the depth. The
    // last question inside the loop is asked with MaxSubcktDepth - 1 instances on the path and
    // must still be answered with no.
    for (int i = 0; i < MaxSubcktDepth; ++i) {
        headers.push_back(header((".subckt s" + std::to_string(i) + " x").c_str()));
        EXPECT_FALSE(at->wouldRecurse(headers.back().get())) << i;
        // make_unique cannot deduce a type from a braced list, so the vector is spelled out.
        chain.push_back(std::make_unique<SubcktContext>(*at, JString("X"), headers.back(), std::vector<JString>{"n"}));
        at = chain.back().get();
    }
    EXPECT_TRUE(at->wouldRecurse(header(".subckt last x").get()));
}

TEST(Context, MultiplierAndParameters) {
    auto amp = header(".subckt amp in out params: g=2");
    SubcktContext top;
    SubcktContext x1(top, "X1", amp, {"a", "b"});
    EXPECT_EQ(x1.multiplierText(), "");
    x1.setMultiplier("{2*k}");
    // The multiplier is kept as text, braces included, and is not evaluated here.
    EXPECT_EQ(x1.multiplierText(), "{2*k}");
    x1.bindParam("g", "X1.g");
    SubcktContext x2(x1, "X2", header(".subckt inner p"), {"a"});
    x2.bindParam("r", "X1.X2.r");
    // The result is a pointer, null when neither this context nor an enclosing one binds the name,
    // hence the ASSERT before it is dereferenced. G finds the binding of g, so case is ignored.
    ASSERT_NE(x2.findParam("G"), nullptr);
    EXPECT_EQ(*x2.findParam("G"), "X1.g");  // from the enclosing instance
    EXPECT_EQ(*x2.findParam("r"), "X1.X2.r");
    EXPECT_EQ(x2.findParam("k"), nullptr);
    EXPECT_FALSE(amp->declaresMultiplier());
    // A parameter named M among the defaults is what declares a multiplier; amp has only g.
    EXPECT_TRUE(header(".subckt m a params: M=1")->declaresMultiplier());
}

// A name is rewritten by its place in the expression: inside v() as a node, inside i() as a
// device, elsewhere as a parameter if it is bound. So "{v(mid)*g}" becomes "{v(X1.mid)*X1.g}".
TEST(SubstituteParamText, RewritesParametersNodesAndCurrents) {
    auto amp = header(".subckt amp in out params: g=2");
    SubcktContext top;
    SubcktContext x1(top, "X1", amp, {"a", "b"});
    x1.bindParam("g", "X1.g");
    // Text without a rewritten name must come back exactly as it was, so "{max(1, 2)}" keeps its
    // blank and "{1meg+2e-3}" its suffix. Once a name changes, the text is written anew: 2.5k
    // turns into 2500 and the blank in "v(in, mid)" disappears.
    struct Case {
        const char* in;
        const char* out;
        bool changed;
    } cases[] = {
        {"{g*2}", "{X1.g*2}", true},
        {"g", "X1.g", true},
        {"1k", "1k", false},
        {"{k+1}", "{k+1}", false},  // not a subcircuit parameter: left for the circuit
        {"{v(mid)*g}", "{v(X1.mid)*X1.g}", true},
        {"{v(in)}", "{v(a)}", true},
        {"{i(V1)}", "{i(X1.V1)}", true},
        {"{g*(}", "{g*(}", false},  // unreadable text is left for the evaluation to report
        {"{2.5k*g}", "{2500*X1.g}", true},
        {"{1.234567891234k*g}", "{1234.567891234*X1.g}",
         true},  // no digit lost  // a suffix letter is no name, the name after it is
        {"{1meg+2e-3}", "{1meg+2e-3}", false},
        {"{max(1, 2)}", "{max(1, 2)}", false},
        {"{v(in, mid)}", "{v(a,X1.mid)}", true},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a true from an earlier row cannot hide a missing one.
        bool changed = false;
        EXPECT_EQ(net_SubstituteParamText(c.in, x1, 0, &changed), c.out) << c.in;
        EXPECT_EQ(changed, c.changed) << c.in;
    }
    bool changed = false;
    // The top context has no bindings and an empty path, so the g that x1 rewrote stays as it is.
    EXPECT_EQ(net_SubstituteParamText("{g*2}", top, 0, &changed), "{g*2}");
    EXPECT_FALSE(changed);
}

// Blanks around the equals sign are dropped, but braces, quotes and parentheses hold a value
// together: the commas in agauss(1,0.1,3) do not end it.
TEST(SplitAssignments, ValuesKeepTheirGroups) {
    std::vector<SubcktParam> out;
    JString error;
    ASSERT_TRUE(net_SplitAssignments("a=1 b = {x*(y+1)} c='2*z' d=agauss(1,0.1,3)", out, error));
    EXPECT_EQ(params(out), "a=1 b={x*(y+1)} c='2*z' d=agauss(1,0.1,3)");
    EXPECT_FALSE(net_SplitAssignments("a=1 b", out, error));
    EXPECT_EQ(error, "Missing value for parameter 'b'");
}

}  // namespace

namespace {

// Messages are written on the lines themselves, so all keeps every line, including those taken
// into a definition. topLevel has the lines that the collector declined.
struct Collected {
    SubcktCollector collector;
    std::vector<NetlistLinePtr> all, topLevel;
};

// finish() must come after the last line, since only then is it certain that an open .subckt has
// no .ends.
void collect(Collected& c, const std::vector<const char*>& texts) {
    std::vector<JString> in(texts.begin(), texts.end());
    StringListSource source(in, "defs.cir");
    while (NetlistLinePtr line = source.next()) {
        // The pointer is stored, not a copy of the line, so a message added later by finish() is
        // still seen.
        c.all.push_back(line);
        if (!c.collector.take(line)) c.topLevel.push_back(line);
    }
    c.collector.finish();
}

// The line number is part of the text, so a message put on the wrong line fails the comparison
// too.
std::string messages(const Collected& c) {
    std::string s;
    for (const auto& l : c.all)
        if (!l->message.empty()) s += std::to_string(l->lineNumber) + ":" + l->message.str() + "|";
    return s;
}

TEST(Collector, BuildsNestedDefinitionsWithTheirBodies) {
    Collected c;
    collect(c,
            {".subckt amp in out params: g=2", "R1 in mid 1k", ".model qn npn", ".model qs.1 npn", ".subckt stage a b",
             "Q1 a b 0 qn", ".ends stage", "Xs mid out stage", ".ends amp", "X1 1 2 amp", "R9 1 0 1"});
    EXPECT_EQ(messages(c), "");
    // Only amp counts, as stage is nested and is reached through amp.
    ASSERT_EQ(c.collector.definitions().size(), 1u);
    const SubcktHeaderPtr amp = c.collector.find("AMP");
    ASSERT_NE(amp, nullptr);
    // The lines of the nested definition and the .ends lines are not part of this body.
    EXPECT_EQ(amp->body.size(), 4u);  // R1, two .model lines, Xs
    ASSERT_EQ(amp->nested.size(), 1u);
    const SubcktHeaderPtr stage = amp->findVisible("stage");
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->parent, amp.get());
    EXPECT_EQ(stage->body.size(), 1u);
    EXPECT_EQ(stage->body[0]->owner, stage.get());
    EXPECT_TRUE(stage->body[0]->flags & NetlistLine::InSubckt);
    EXPECT_EQ(stage->findVisible("stage"), stage);  // visible from inside itself through its parent
    EXPECT_TRUE(amp->hasLocalModel("qn"));
    // The model was declared as qs.1, but it is known by qs, the part before the dot.
    EXPECT_TRUE(amp->hasLocalModel("qs"));
    EXPECT_EQ(c.collector.find("stage"), nullptr);  // not a top-level definition
    ASSERT_EQ(c.topLevel.size(), 2u);
    EXPECT_EQ(c.topLevel[0]->workingText, "X1 1 2 amp");
}

// A missing .ends is found at the end of the input but reported on the .subckt line that opened
// the definition. A wrong name after .ends earns only a warning and still closes the definition.
TEST(Collector, UnbalancedAndSelfCallingDefinitionsAreReported) {
    // With two definitions open, a single .ends closes the inner one, which is why the third row
    // names a and not b.
    struct Case {
        std::vector<const char*> lines;
        const char* messages;
    } cases[] = {
        {{".ends"}, "1:*** ERROR *** .ends without .subckt|"},
        {{".subckt a x", "R1 x 0 1"}, "1:*** ERROR *** Missing .ends for subcircuit 'a'|"},
        {{".subckt a x", ".subckt b y", ".ends", "R1 x 0 1"}, "1:*** ERROR *** Missing .ends for subcircuit 'a'|"},
        {{".subckt a x", ".ends b"}, "2:*** Warning *** Name 'b' in .ends does not match subcircuit 'a'|"},
        {{".subckt a x", ".ends", ".subckt A y", "R1 y 0 1", ".ends"},
         "3:*** Warning *** Duplicate subcircuit definition 'A' ignored|"},
        {{".subckt a x", "X1 x a", ".ends"}, "2:*** ERROR *** Subcircuit 'a' instantiates itself|"},
        {{".subckt a x", ".subckt b y", "X1 y a", ".ends", ".ends"},
         ""},  // an indirect call: found when expanding, where the depth is known
        {{".subckt a x", ".subckt a y", ".ends", "X1 x a", ".ends"},
         ""},  // the nested definition of the same name is the one called
    };
    for (const Case& k : cases) {
        Collected c;
        collect(c, k.lines);
        EXPECT_EQ(messages(c), k.messages) << k.lines[0];
    }
}

// An empty text means no multiplier, and the other one is returned unchanged. When both are
// present each gets its own parentheses: without them, 2 and k+1 would give 2*k+1, which doubles k
// alone.
TEST(Multiplier, CompoundsWithTheParent) {
    EXPECT_EQ(net_CompoundMultiplier("", "2"), "2");
    EXPECT_EQ(net_CompoundMultiplier("{k}", ""), "{k}");
    EXPECT_EQ(net_CompoundMultiplier("2", "{k+1}"), "{(2)*(k+1)}");
}

}  // namespace
