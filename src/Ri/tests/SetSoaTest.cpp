// .SETSOA lines and model limits as the reader hands them to the circuit's
// safe-operating-area definitions.
#include "Ckt/CktCircuit.h"
#include "RiTestSupport.h"
#include "monitor/Soa.h"

namespace {

// Whole netlists are built and the resulting definitions are read back from the context attached
// to the circuit. definitionsOf dereferences both the deck and that context, and the reference it
// returns must not outlive the build. Limits are compared as the text written in the netlist,
// since bounds are stored unevaluated; askModel reads ordinary model parameters, to show that the
// rest of a model line still takes effect.
const SoaContext& definitionsOf(const RiBuild& b) { return *soa_GetContext(b.deck->circuit()); }

// ckt_FindModel returns 0 on success. A missing model or keyword gives -1e99, and the value is
// read as a real, so this suits real parameters such as n.
double askModel(const RiBuild& b, const char* name, const char* keyword) {
    int type = -1;
    GENmodel* model = nullptr;
    if (ckt_FindModel(b.deck->circuit(), &type, &model, name) != 0 || !model) return -1e99;
    IFparm* p = nullptr;
    if (!dev_FindModelParam(keyword, model, &p) || !p) return -1e99;
    ParamValue v;
    EXPECT_EQ(ckt_AskModelParam(b.deck->circuit(), model, p->paramId, &v), 0) << name << "." << keyword;
    return v.scalar.real;
}

TEST(SetSoa, KeywordsOfALineInEachExpansion) {
    RiBuild b = build({
        "setsoa",
        ".subckt cell a b",
        "R1 a n1 1k",
        "R2 n1 b 1k",
        ".model qm r",
        ".setsoa LABEL=\"%SUBCKT% pins\" MODEL=qm ALLOWWILD ALLOWUNUSED DEVICE=Resistor DERATING={0.9} MEAN "
        "'n(a) - n(b)'=(-1, 2*3, 1u) pwr=(*,{0.5})",
        ".ends",
        "X1 in 0 cell",
        "V1 in 0 1",
        ".setsoa INST=V1 RMS p=(1,2)",
        ".op",
        ".end",
    });
    ASSERT_TRUE(b.ok) << b.messages();
    const SoaContext& soa = definitionsOf(b);
    // The cell is called once, so its line gives one definition and the top-level line the other.
    // The indexes below need both.
    ASSERT_EQ(soa.definitions.size(), 2u);
    // Newest first: the top-level line is read after the expansion.
    const SoaDefinition& top = soa.definitions[0];
    EXPECT_EQ(top.kind, SoaInstance);
    EXPECT_EQ(top.instanceName, "V1");
    EXPECT_EQ(top.windowMode, SoaRms);
    EXPECT_EQ(top.location, "test.cir,10");
    EXPECT_EQ(top.subcktPath, "");
    // Outside a subcircuit there are no pins to translate, so no name set is made.
    EXPECT_EQ(top.nameSet, nullptr);

    const SoaDefinition& cell = soa.definitions[1];
    EXPECT_EQ(cell.label, "%SUBCKT% pins");
    EXPECT_EQ(cell.kind, SoaModel);
    EXPECT_EQ(cell.modelName, "qm");
    // The model is qualified by the subcircuit's name, "cell", while the path names the calling
    // instance, X1.
    EXPECT_EQ(cell.qualifiedModelName, "cell.qm");
    EXPECT_EQ(cell.subcktPath, "X1");
    EXPECT_EQ(cell.location, "test.cir,6");
    EXPECT_TRUE(cell.allowWild);
    EXPECT_TRUE(cell.allowNoMatch);
    EXPECT_EQ(cell.deviceName, "Resistor");
    // The braces around the derating are dropped, whereas the maximum "{0.5}" below keeps its own.
    EXPECT_EQ(cell.derating, "0.9");
    EXPECT_EQ(cell.windowMode, SoaMean);
    ASSERT_EQ(cell.limits.size(), 2u);
    EXPECT_EQ(cell.limits[0].expression, "n(a) - n(b)");
    EXPECT_EQ(cell.limits[0].minimumText, "-1");
    // The bound stays as "2*3" and is not reduced to 6; the three fields in the brackets are
    // minimum, maximum and window.
    EXPECT_EQ(cell.limits[0].maximumText, "2*3");
    EXPECT_EQ(cell.limits[0].xWindowText, "1u");
    EXPECT_EQ(cell.limits[1].expression, "pwr");
    // A '*' leaves that side unbounded, stored as a marker number instead of a text.
    EXPECT_EQ(cell.limits[1].minimum, kSoaNoMinimum);
    EXPECT_EQ(cell.limits[1].maximumText, "{0.5}");
    // The pins name the nodes the instance wires to them, ground as "0".
    ASSERT_NE(cell.nameSet, nullptr);
    // Pin names are found regardless of case. "X1 in 0 cell" wires a to "in" and b to ground.
    ASSERT_NE(cell.nameSet->find("A"), nullptr);
    EXPECT_EQ(*cell.nameSet->find("A"), "in");
    ASSERT_NE(cell.nameSet->find("b"), nullptr);
    EXPECT_EQ(*cell.nameSet->find("b"), "0");
}

TEST(SetSoa, ModelLimitIsADefinitionOfItsModel) {
    RiBuild b = build({
        "model limit",
        "V1 a 0 1",
        "D1 a 0 D1",
        ".model D1 D (is=1e-14 limit(vd) (0, 30, 0) n=1.5)",
        ".op",
        ".end",
    });
    ASSERT_TRUE(b.ok) << b.messages();
    // No message may mention the word, which shows that limit was taken as a limit and not
    // reported as an unknown parameter.
    EXPECT_EQ(b.messages().find("limit"), std::string::npos) << b.messages();
    const SoaContext& soa = definitionsOf(b);
    ASSERT_EQ(soa.definitions.size(), 1u);
    const SoaDefinition& d = soa.definitions[0];
    EXPECT_EQ(d.kind, SoaModel);
    // The model line gives no label, so the definition gets this template.
    EXPECT_EQ(d.label, "Instance %INST%, %EXPR%");
    EXPECT_EQ(d.modelName, "D1");
    EXPECT_EQ(d.location, "test.cir,4");
    // This is set without any ALLOWUNUSED in the netlist, unlike on a .SETSOA line, where the
    // keyword asks for it.
    EXPECT_TRUE(d.allowNoMatch);
    ASSERT_EQ(d.limits.size(), 1u);
    EXPECT_EQ(d.limits[0].expression, "vd");
    EXPECT_EQ(d.limits[0].minimumText, "0");
    EXPECT_EQ(d.limits[0].maximumText, "30");
    EXPECT_EQ(d.limits[0].xWindowText, "0");
    // The parameters after the limit are still read.
    EXPECT_DOUBLE_EQ(askModel(b, "D1", "n"), 1.5);
}

TEST(SetSoa, LimitWithoutItsBracketedQuantityIsAnUnknownParameter) {
    RiBuild b = build({"model", "V1 a 0 1", "D1 a 0 D1", ".model D1 D (limit 1 n=1.5)", ".op", ".end"});
    EXPECT_NE(b.messages().find("Unknown parameter 'limit'"), std::string::npos) << b.messages();
    // The context exists even when no definition was made, so an empty list is what tells that
    // nothing was added.
    EXPECT_TRUE(definitionsOf(b).definitions.empty());
}

}  // namespace
