// The device parameter and operating-point tables, on a test device whose
// rows cover every case the layout tells apart: a settable real ("alpha"),
// one its device cannot answer ("beta"), an integer and a string (never a
// row), a hidden real, and readable-only reals of instances and models.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/tests/OffsetStoreDevice.h"
#include "analysis/OutputServices.h"
#include "monitor/ParamListings.h"

namespace {

// head must come first, because the tests cast a GENinstance pointer to this type. The offsets of
// the fields double as parameter ids. count is stored as a double although its row calls it an
// integer; the listings are expected to leave that row out.
struct PlInstance {
    GENinstance head;
    int32_t nodes[2];
    double alpha;
    double beta;
    double hiddenValue;
    double out;
    double count;
};

// Laid out on the same plan as PlInstance, with head first and offsets as ids.
struct PlModel {
    GENmodel head;
    double mval;
    double mout;
    double mcount;
};

constexpr int kAlpha = offsetof(PlInstance, alpha);
constexpr int kBeta = offsetof(PlInstance, beta);
constexpr int kOut = offsetof(PlInstance, out);

// The rows and the device are globals because registration hands out the address of g_dev, which
// has to stay valid across tests. Tests also pick rows by index, 0 for alpha and 3 for out, so the
// order filled in by plType matters.
IFparm g_instanceRows[6];
IFparm g_modelRows[3];
SPICEdev g_dev;

int askInstance(CKTcircuit* c, GENinstance* inst, int id, IFvalue* v, IFvalue* select) {
    if (id == kBeta) return E_BADPARM;  // a value the device cannot report
    return ct_OffsetAsk(c, inst, id, v, select);
}

// Registers the device on the first call and returns the same type afterwards, since every test of
// the fixture calls this and the device must be registered only once.
int plType() {
    static int type = -1;
    if (type >= 0) return type;
    constexpr int32_t rw = PARAM_READABLE | PARAM_WRITEABLE;
    g_instanceRows[0] = ct_ParamRow("alpha", kAlpha, IF_REAL | rw);
    // Typed IF_REAL2 where alpha is IF_REAL, so the full listing also shows that this type gets a
    // row among the reals.
    g_instanceRows[1] = ct_ParamRow("beta", kBeta, IF_REAL2 | rw);
    g_instanceRows[2] = ct_ParamRow("hiddenval", offsetof(PlInstance, hiddenValue), IF_REAL | rw | PARAM_HIDDEN);
    g_instanceRows[3] = ct_ParamRow("out", kOut, IF_REAL | PARAM_READABLE);
    g_instanceRows[4] = ct_ParamRow("count", offsetof(PlInstance, count), IF_INTEGER | rw);
    g_instanceRows[5] = ct_ParamRow("label", 20001, IF_STRING | rw);
    // This id is no offset: PlInstance has no field for label, and the tests never set or read it.
    g_modelRows[0] = ct_ParamRow("mval", offsetof(PlModel, mval), IF_REAL | rw);
    g_modelRows[1] = ct_ParamRow("mout", offsetof(PlModel, mout), IF_REAL | PARAM_READABLE);
    g_modelRows[2] = ct_ParamRow("mcount", offsetof(PlModel, mcount), IF_INTEGER | rw);
    ct_DescribeTwoTerminal(g_dev, "PlDev", g_instanceRows);
    ct_SetModelTable(g_dev, g_modelRows);
    g_dev.DEVparam = ct_OffsetParam;
    g_dev.DEVask = askInstance;
    g_dev.DEVmodParam = ct_OffsetModParam;
    g_dev.DEVmodAsk = ct_OffsetModAsk;
    g_dev.DEVinstSize = sizeof(PlInstance);
    g_dev.DEVmodSize = sizeof(PlModel);
    dev_RegisterDevice(&g_dev, &type);
    return type;
}

// The rewind is required between writing and reading, since a C stream opened for both may not
// switch direction without repositioning. ch is an int so that EOF stays distinct from every byte.
std::string capture(const std::function<void(FILE*)>& write) {
    FILE* f = std::tmpfile();
    if (!f) return "";
    write(f);
    std::rewind(f);
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text += char(ch);
    std::fclose(f);
    return text;
}

// The search resumes one character after each match, so overlapping matches count too: "aaa" holds
// "aa" twice.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ParamListings : public ::testing::Test {
protected:
    void SetUp() override {
        type = plType();  // before the circuit, which sizes its type list
        ASSERT_EQ(ckt_NewCircuit(&c, "listings", nullptr, 0), 0);
        CktNode* ground = nullptr;
        ASSERT_EQ(ckt_FindOrCreateNode(c, "0", nullptr, &ground), 0);
        ASSERT_EQ(ckt_FindOrCreateModel(c, type, &model, "PM", nullptr, nullptr, 0), 0);
        ana_SetAnalysisLine(c, &line);
    }
    // The analysis line is a member of the fixture, so the circuit is detached from it while both
    // still exist.
    void TearDown() override {
        ana_SetAnalysisLine(c, nullptr);
        ckt_DeleteCircuit(c);
    }

    // Connects the instance between "a" and ground and gives alpha as a plain number, which the
    // modes tell apart from a value set by an expression. The checks are EXPECT because a gtest
    // ASSERT can only stand in a function returning void.
    GENinstance* add(const char* name, double alpha, GENmodel* m = nullptr) {
        GENinstance* inst = nullptr;
        EXPECT_EQ(ckt_CreateInstance(c, m ? m : model, &inst, name, 0), 0);
        EXPECT_EQ(ckt_ConnectInstance(c, inst, {"a", "0"}), 0);
        ParamValue v(alpha);
        EXPECT_EQ(ckt_SetInstanceParam(c, inst, kAlpha, &v, -1), 0);
        return inst;
    }

    // The parameter given as an expression, as the netlist reader gives it.
    void expression(GENinstance* inst, int id, const char* text) {
        ParamValue v;
        v.kind = PV_KIND_PARAMEXPR;
        // The text is interned in the circuit, so the parameter does not depend on the caller's
        // string.
        v.scalar.text = ckt_InternName(c, text);
        ASSERT_EQ(ckt_SetInstanceParam(c, inst, id, &v, -1), 0);
    }

    // listFile is set only around the call, because capture closes its file before it returns and
    // the record would otherwise keep a dangling pointer.
    std::string listing() {
        return capture([&](FILE* f) {
            line.listFile = f;
            plog_WriteDeviceParameters(c);
            line.listFile = nullptr;
        });
    }

    // A null paramLog selects the standard mode. The defaults of 80 and 13 are the page on which
    // the expected tables are laid out.
    void options(const char* paramLog, int width = 80, int numdgt = 13) {
        c->options->paramLog = paramLog ? ckt_InternName(c, paramLog) : nullptr;
        c->options->width = width;
        c->options->numdgt = numdgt;
    }

    int type = -1;
    CktCircuit* c = nullptr;
    GENmodel* model = nullptr;
    AnalysisLineRecord line;
};

// A piece takes at most width - 1 characters and is padded to the full width, so neighbouring
// columns stay apart. At 13 the 18 letters of "averylongmodelname" split into 12 and 6, and at 2 a
// piece is one letter and a blank.
TEST(CellPiece, EveryPieceFillsItsColumnAndANonEmptyCellAlwaysShrinks) {
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> pieces;
    };
    for (const Case& k : {
             Case{"R1", 13, {"R1           "}},
             Case{"averylongmodelname", 13, {"averylongmod ", "elname       "}},
             Case{"abcdefghijkl", 13, {"abcdefghijkl "}},  // width - 1 fits in one piece
             Case{"abc", 2, {"a ", "b ", "c "}},
             Case{"abc", 1, {"a", "b", "c"}},  // too narrow for a blank: still one character
             Case{"abc", 0, {"a", "b", "c"}},
             Case{"abc", -4, {"a", "b", "c"}},
         }) {
        JString cell(k.text);
        std::vector<std::string> got;
        // The guard turns a piece that fails to shrink its cell into a failed comparison instead
        // of an endless loop.
        for (int guard = 0; !cell.empty() && guard < 100; ++guard)
            got.emplace_back(plog_TakeCellPiece(cell, k.width).c_str());
        EXPECT_EQ(got, k.pieces) << k.text << " in " << k.width;
    }
    JString empty;
    EXPECT_TRUE(plog_TakeCellPiece(empty, 13).empty());
}

TEST(RowPrinter, ALongNameGoesOnInItsOwnColumnAndEmptyCellsKeepTheColumnsAligned) {
    const std::string text = capture([](FILE* f) {
        // The first column is 13 wide and the others 8, so each piece holds 7 characters and the
        // 21-letter name takes three lines. The continuation starts at column 13 + 8 = 21, and no
        // line carries trailing blanks.
        plog_PrintRow(f, {"Model:", "", "averyveryverylongname", "R1"}, 13, 8);
    });
    EXPECT_EQ(text,
              "Model:               averyve R1\n"
              "                     ryveryl\n"
              "                     ongname\n");
    // Columns narrower than two characters still end.
    const std::string narrow = capture([](FILE* f) { plog_PrintRow(f, {"ab", "cd"}, 0, 1); });
    EXPECT_EQ(narrow, "ac\nbd\n");
    // A row whose cells are all empty prints nothing, not even a line break.
    EXPECT_EQ(capture([](FILE* f) { plog_PrintRow(f, {"", ""}, 13, 13); }), "");
}

// The expected counts fit (width - 13) / numdgt rounded down: 67 / 13 gives 5, 67 / 30 gives 2 and
// 120 / 8 gives 15. Width 20 would leave no column and width 1000 would leave 123, and these are
// held at 2 and 15.
TEST_F(ParamListings, ColumnsPerBlockFollowThePageWidthAndTheDigits) {
    std::vector<std::string> names;
    // Two digits keep a name from being part of another, as "I1" would be of "I10", since the
    // header is searched by substring. They also make name order the same as creation order.
    for (int k = 0; k < 17; ++k) names.push_back("I" + std::string(k < 10 ? "0" : "") + std::to_string(k));
    for (const std::string& n : names) add(n.c_str(), 1.0);
    ParameterSet set;
    set.add(g_instanceRows[0]);
    struct Case {
        int width, numdgt, columns;
    };
    for (const Case& k : {Case{80, 13, 5}, Case{80, 30, 2}, Case{20, 8, 2}, Case{1000, 8, 15}, Case{133, 8, 15}}) {
        options(nullptr, k.width, k.numdgt);
        const std::string text =
            capture([&](FILE* f) { plog_PrintTable(c, f, c->models[type], set, TableRecords::Instances, false); });
        // The first block's header lists the first `columns` names.
        const std::string first = text.substr(0, text.find('\n'));
        size_t shown = 0;
        for (const std::string& n : names) shown += first.find(n) != std::string::npos;
        EXPECT_EQ(int(shown), k.columns) << k.width << "/" << k.numdgt << "\n" << text;
        // Rounded up, as the last block may be partly filled: 17 names at 5 a block need 4 blocks,
        // and at 2 a block 9. Each block repeats the "Instance:" header.
        const size_t blocks = (names.size() + size_t(k.columns) - 1) / size_t(k.columns);
        EXPECT_EQ(occurrences(text, "Instance:"), blocks) << k.width << "/" << k.numdgt;
    }
}

// Instances are listed by name without regard to case, as strcasecmp orders
// them: names that agree in their first eight characters and differ later,
// a name that is another's prefix, and characters between the upper and
// the lower case letters, which fall before the letters once folded.
TEST_F(ParamListings, InstancesAreListedByNameIgnoringCase) {
    // Added out of order, so the result cannot come from creation order. The longest name has 11
    // characters, which fits a 13-wide column without wrapping.
    for (const char* n : {"abcdefghZ", "b", "Abcdefghij1", "abcdefgh_", "abcdefgh", "ABCDEFGHa", "abcdefg",
                          "abcdefgh[", "a"})
        add(n, 1.0);
    ParameterSet set;
    set.add(g_instanceRows[0]);
    // At width 200 all nine names share one block, so the first line alone shows the whole order.
    options(nullptr, 200, 13);
    const std::string text =
        capture([&](FILE* f) { plog_PrintTable(c, f, c->models[type], set, TableRecords::Instances, false); });
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Instance:    a            abcdefg      abcdefgh     abcdefgh[    abcdefgh_    ABCDEFGHa    "
              "Abcdefghij1  abcdefghZ    b");
}

// Full mode at width 80 and 13 digits: the box once, the settable reals of
// models and instances; "???" where the device cannot answer; no row for the
// integer, the string, the hidden or the readable-only values.
TEST_F(ParamListings, FullListingOfModelsAndInstances) {
    // I2 is created before I1 on purpose: the table must list I1 first. The values also cover the
    // scale suffixes, with 2000 printed as 2k and -0.25 as -250m.
    add("I2", 2000.0);
    add("I1", 1.5);
    ParamValue v(-0.25);
    ASSERT_EQ(ckt_SetModelParam(c, model, offsetof(PlModel, mval), &v, 0, -1), 0);
    options("FULL");
    const std::string text = listing();
    const std::string expected =
        "\n"
        "+------------------------------------------------------------------------------+\n"
        "|                                                                              |\n"
        "|                              Device parameters                               |\n"
        "|                                                                              |\n"
        "+------------------------------------------------------------------------------+\n"
        "Model parameters for devices of type PlDev\n"
        "==========================================\n"
        "Model:       PM\n"
        "\n"
        "mval         -250m\n"
        "\n"
        "\n"
        "\n"
        "Instance parameters for devices of type PlDev\n"
        "=============================================\n"
        "Instance:    I1           I2\n"
        "Using model: PM           PM\n"
        "\n"
        "alpha        1.5          2k\n"
        "beta         ???          ???\n"
        "\n";
    // Only the start of the listing is compared exactly. Of the section that follows, the test
    // asks just that its title appears.
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_NE(text.find("Parameter Values"), std::string::npos);
}

// The set-up gives each mode something to leave out: I1 has alpha from an expression, I2 has it as
// a plain number, mval is a plain model value and beta is never set. So I2 and beta show only in
// full mode, and the model table is missing only in brief mode.
TEST_F(ParamListings, ModesChooseTheParametersAndTheRecordsShown) {
    GENinstance* i1 = add("I1", 1.0);
    add("I2", 2.0);
    expression(i1, kAlpha, "1+2");
    ParamValue v(3.0);
    ASSERT_EQ(ckt_SetModelParam(c, model, offsetof(PlModel, mval), &v, 0, -1), 0);
    struct Case {
        const char* mode;
        bool modelTable, instanceTable, secondInstance, betaRow;
    };
    for (const Case& k : {
             Case{"brief", false, true, false, false},    // only what expressions set
             Case{nullptr, true, true, false, false},     // standard: given model values too
             Case{"anything", true, true, false, false},  // standard
             Case{"Full", true, true, true, true},        // everything settable
         }) {
        options(k.mode, 120);
        const std::string text = listing();
        const char* mode = k.mode ? k.mode : "(none)";
        EXPECT_EQ(occurrences(text, "Device parameters"), 1u) << mode;
        // Boxed at 80 whatever the page width.
        EXPECT_NE(text.find("+" + std::string(78, '-') + "+\n"), std::string::npos) << mode;
        EXPECT_EQ(text.find("Model parameters for devices of type PlDev") != std::string::npos, k.modelTable) << mode;
        EXPECT_EQ(text.find("Instance parameters for devices of type PlDev") != std::string::npos, k.instanceTable)
            << mode;
        // I2 appears only when its plain alpha counts, so its name tells whether the mode lists
        // records without expressions.
        EXPECT_EQ(text.find("I2") != std::string::npos, k.secondInstance) << mode;
        EXPECT_EQ(text.find("\nbeta ") != std::string::npos, k.betaRow) << mode;
    }
    for (const char* mode : {"none", "NONE"}) {
        options(mode);
        EXPECT_EQ(listing(), "") << mode;
    }
    options("full");
    // nomod overrides the mode: even "full" then writes nothing, not even the box.
    c->options->nomod = 1;
    EXPECT_EQ(listing(), "");
}

TEST_F(ParamListings, StandardModeListsGivenModelValuesWithoutAnyExpression) {
    add("I1", 1.0);
    options(nullptr);
    // alpha of I1 was given, but as a plain instance value, which the standard mode does not list.
    // With no table to show, the box is left out as well.
    EXPECT_EQ(listing(), "");  // nothing given, nothing set by an expression
    ParamValue v(3.0);
    ASSERT_EQ(ckt_SetModelParam(c, model, offsetof(PlModel, mval), &v, 0, -1), 0);
    const std::string text = listing();
    EXPECT_NE(text.find("Model parameters for devices of type PlDev\n"), std::string::npos);
    EXPECT_NE(text.find("\nmval         3\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Instance parameters"), std::string::npos);
    // The model value is still given at this point, but brief mode counts only expressions, so the
    // listing is empty again.
    options("brief");
    EXPECT_EQ(listing(), "");
}

// Instances first, then models, without a blank line between them.
TEST_F(ParamListings, OperatingPointTablesHoldTheComputedValues) {
    GENinstance* i1 = add("I1", 1.0);
    GENinstance* i2 = add("I2", 2.0);
    // out and mout are readable only, so the test writes them straight into the device's
    // structures, as a computation would. The casts rely on head being the first member.
    reinterpret_cast<PlInstance*>(i1)->out = 3.0;
    reinterpret_cast<PlInstance*>(i2)->out = 4e-6;
    reinterpret_cast<PlModel*>(model)->mout = 7.0;
    const std::string text = capture([&](FILE* f) { plog_WriteOperatingPoints(c, f); });
    EXPECT_EQ(text,
              "Operating point for devices of type PlDev\n"
              "=========================================\n"
              "Instance:    I1           I2\n"
              "Using model: PM           PM\n"
              "\n"
              "out          3            4u\n"
              "\n"
              "Model:       PM\n"
              "\n"
              "mout         7\n"
              "\n");
    // The test installs nothing itself, so these comparisons show that the listings are already in
    // the monitoring table through which the analyses call them.
    const AnalysisMonitorServices& installed = ana_GetMonitorServices();
    EXPECT_EQ(installed.writeOperatingPoints, plog_WriteOperatingPoints);
    EXPECT_EQ(installed.writeDeviceParameters, plog_WriteDeviceParameters);
}

// A name longer than its column goes on below it, ahead of the rows that
// follow: a wrapped header keeps its place among the block's lines. A name
// one short of the column fits; one as long as the column does not.
TEST_F(ParamListings, ALongNameWrapsAboveTheValues) {
    // The 14-letter model name exceeds the 12 characters a 13-wide column can hold, so "me" goes
    // to a second line under its own column and the blank line before the values moves down.
    GENmodel* longModel = nullptr;
    ASSERT_EQ(ckt_FindOrCreateModel(c, type, &longModel, "alongmodelname", nullptr, nullptr, 0), 0);
    GENinstance* i1 = add("abcdefghijkl", 1.0);
    GENinstance* i2 = add("I2", 2.0, longModel);
    reinterpret_cast<PlInstance*>(i1)->out = -1.5e-3;
    reinterpret_cast<PlInstance*>(i2)->out = 4e-6;
    ParameterSet set;
    set.add(g_instanceRows[3]);
    // A lambda, so that the same table can be printed again after another instance joins the
    // circuit.
    auto table = [&] {
        return capture([&](FILE* f) { plog_PrintTable(c, f, c->models[type], set, TableRecords::Instances, false); });
    };
    EXPECT_EQ(table(),
              "Instance:    abcdefghijkl I2\n"
              "Using model: PM           alongmodelna\n"
              "                          me\n"
              "\n"
              "out          -1.5m        4u\n"
              "\n");
    // This name has 13 letters, as many as the column is wide, and so spills its last one. It
    // sorts directly after its 12-letter prefix and pushes I2 one column to the right. Its out was
    // never written and prints as 0.
    add("abcdefghijklm", 0.0);
    EXPECT_EQ(table(),
              "Instance:    abcdefghijkl abcdefghijkl I2\n"
              "                          m\n"
              "Using model: PM           PM           alongmodelna\n"
              "                                       me\n"
              "\n"
              "out          -1.5m        0            4u\n"
              "\n");
}

}  // namespace
