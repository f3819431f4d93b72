/*
 * Checks the table of circuit options and the values that each circuit keeps in its CktOptions. A
 * test usually fetches a copy of a table row by keyword and hands it to the set or ask calls,
 * which use it to find the field, then compares the result with the struct itself. Other tests
 * walk the linked list of rows to check properties of the whole table. Tests that change values
 * build their own circuit, so a change does not reach the next test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/tests/ScopedCircuit.h"
#include "platform/brismol/EngNumbers.h"

namespace {

struct Circuit : ScopedCircuit {
    CktOptions& opt() const { return *c->options; }
};

// Returns a copy of the row. The check is an EXPECT because gtest's ASSERT macros cannot be used
// in a function that returns a value; after a failed lookup the test goes on with a default-built
// row, and the message names the keyword.
OptionDef row(const char* keyword) {
    OptionDef r;
    EXPECT_TRUE(ckt_FindOptionDef(keyword, r)) << keyword;
    return r;
}

// Fills only the real member, so it suits rows of kind real. The result is the set call's own
// code: 0 when the value was stored, 1 for a row that cannot be set, such as diaggmin.
int setReal(CktCircuit* c, const char* keyword, double v) {
    OptionScalar s{};
    s.rValue = v;
    return ckt_SetOptionScalar(c, row(keyword), s);
}

// Serves flags as well as integers, since both kinds travel in iValue.
int setInt(CktCircuit* c, const char* keyword, int v) {
    OptionScalar s{};
    s.iValue = v;
    return ckt_SetOptionScalar(c, row(keyword), s);
}

TEST(OptionTable, RowCountsAndKinds) {
    EXPECT_EQ(ckt_OptionRowCount(), kOptionKeywordRows);
    // The name index also holds the static rows, which the linked list leaves out. That is why the
    // loop below never meets tnom, gmin, diaggmin or iteration.
    EXPECT_EQ(ckt_HashedOptionCount(), kOptionKeywordRows + kOptionStaticRows);
    // Indexed directly by kind(), so a kind code above 0x20 would not fit.
    int kinds[0x21] = {};
    for (const OptionDef* r = ckt_OptionRowList(); r; r = r->next) {
        ++kinds[r->kind()];
        // With the type bits masked off, kOptSettable must be the one thing left; a row carrying
        // another flag as well fails here.
        EXPECT_EQ(r->dataType & ~kOptTypeMask, kOptSettable) << r->keyword;
        EXPECT_STREQ(r->unitName, "PT_UNKNOWN");
        EXPECT_EQ(r->givenIndex, -1);
        if (r->kind() == kOptString)
            EXPECT_EQ(r->helpText, nullptr) << r->keyword;
        else
            EXPECT_STREQ(r->helpText, "") << r->keyword;
    }
    // The four kinds add up to 66 + 27 + 21 + 88 = 202 rows, the figure that the id and listing
    // tests rely on.
    EXPECT_EQ(kinds[kOptFlag], 66);
    EXPECT_EQ(kinds[kOptInteger], 27);
    EXPECT_EQ(kinds[kOptString], 21);
    EXPECT_EQ(kinds[kOptReal], 88);
    // The list runs from the last row created to the first.
    EXPECT_STREQ(ckt_OptionRowList()->keyword, "soaParamPrecedence");
}

TEST(OptionTable, IdsAreSlotPositionsAndAliasesShareOne) {
    // An id is 10000 plus the byte offset of the field in CktOptions, so noraw, at offset 0, has
    // exactly 10000. Moving a field changes its id.
    EXPECT_EQ(row("noraw").paramId, 10000);
    EXPECT_EQ(row("reltol").paramId, 10000 + static_cast<int>(offsetof(CktOptions, reltol)));
    EXPECT_EQ(row("soaParamPrecedence").paramId, 10000 + static_cast<int>(offsetof(CktOptions, soaParamPrecedence)));
    EXPECT_EQ(row("acct").paramId, row("timeStats").paramId);
    EXPECT_EQ(row("co").paramId, row("width").paramId);
    std::set<int> ids;
    for (const OptionDef* r = ckt_OptionRowList(); r; r = r->next) {
        ids.insert(r->paramId);
        // The cast to size_t makes this a check of both ends: an id of 9999 gives -1, which turns
        // into a huge number and fails. The fields of listed rows must lie before tnom.
        ASSERT_LT(static_cast<size_t>(r->paramId - 10000), offsetof(CktOptions, tnom)) << r->keyword;
    }
    EXPECT_EQ(ids.size(), 200u);  // 202 rows, two of them second names
    // Static rows have small fixed ids in place of offsets, and so cannot collide with ids from
    // 10000 up. In dataType, bit 0x2000 separates tnom and gmin, which can be set, from diaggmin
    // and iteration, which cannot.
    struct Static {
        const char* keyword;
        int id;
        int type;
    } statics[] = {{"tnom", 1, 0x3004}, {"gmin", 2, 0x3004}, {"diaggmin", 3, 0x1004}, {"iteration", 4, 0x1002}};
    for (const Static& s : statics) {
        OptionDef r = row(s.keyword);
        EXPECT_EQ(r.paramId, s.id);
        EXPECT_EQ(r.dataType, s.type);
    }
    EXPECT_DOUBLE_EQ(row("gmin").defaultValue.rValue, 1e-12);
}

TEST(OptionTable, LookupByNameIgnoresCaseOnly) {
    OptionDef a = row("reltol"), b = row("RELTOL"), c = row("ReLtOl");
    EXPECT_EQ(a.paramId, b.paramId);
    EXPECT_EQ(a.paramId, c.paramId);
    EXPECT_STREQ(b.keyword, "reltol");  // the row's own spelling
    // The copy is cut off from the list, so a caller cannot walk on from a row found by name.
    EXPECT_EQ(b.next, nullptr);
    OptionDef none;
    // A marker value: after four failed lookups it must still be there, which shows that a miss
    // leaves the caller's row alone.
    none.paramId = -77;
    EXPECT_FALSE(ckt_FindOptionDef("reltolx", none));
    EXPECT_FALSE(ckt_FindOptionDef("relto", none));
    EXPECT_FALSE(ckt_FindOptionDef("", none));
    // The cast gives the null a type, making this the plain C string case. Null is a miss like the
    // empty name, not an error.
    EXPECT_FALSE(ckt_FindOptionDef(static_cast<const char*>(nullptr), none));
    EXPECT_EQ(none.paramId, -77);
    EXPECT_TRUE(ckt_FindOptionDef(JString("EVAABORTONERROR"), none));
}

TEST(OptionTable, LookupById) {
    // Lookup by id answers with a pointer, null for a miss, where lookup by name fills a copy and
    // returns a bool.
    const OptionDef* r = ckt_FindOptionDefById(HALVERN_OPTION_ID(itl1));
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->keyword, "itl1");
    ASSERT_NE(ckt_FindOptionDefById(kOptionIdTnom), nullptr);
    EXPECT_STREQ(ckt_FindOptionDefById(kOptionIdTnom)->keyword, "tnom");
    const OptionDef* alias = ckt_FindOptionDefById(HALVERN_OPTION_ID(width));
    ASSERT_NE(alias, nullptr);
    // Two rows carry this id, so either spelling is a correct answer; callers must not depend on
    // which one comes back.
    EXPECT_TRUE(std::strcmp(alias->keyword, "width") == 0 || std::strcmp(alias->keyword, "co") == 0);
    // Static ids end at 4, so 5 belongs to no row.
    EXPECT_EQ(ckt_FindOptionDefById(5), nullptr);
    EXPECT_EQ(ckt_FindOptionDefById(10001), nullptr);  // inside the noraw slot
}

TEST(OptionTable, OnlyThreeRowsAreBoundedAndValuesClampToThem) {
    std::set<std::string> bounded;
    for (const OptionDef* r = ckt_OptionRowList(); r; r = r->next)
        if (r->isBounded()) bounded.insert(r->keyword);
    EXPECT_EQ(bounded, (std::set<std::string>{"numdgt", "pointTol", "maxVDeltaFactor"}));
    // The limits themselves are allowed: 8 and 30 pass through numdgt unchanged and report false,
    // while 31 becomes 30 and reports true. A row without bounds lets even -1e9 through.
    struct Case {
        const char* keyword;
        double in, out;
        bool clamped;
    } cases[] = {{"numdgt", 5, 8, true},
                 {"numdgt", 31, 30, true},
                 {"numdgt", 8, 8, false},
                 {"numdgt", 30, 30, false},
                 {"pointTol", -0.5, 0, true},
                 {"pointTol", 2, 1, true},
                 {"pointTol", 0.5, 0.5, false},
                 {"maxVDeltaFactor", 0.001, 0.01, true},
                 {"maxVDeltaFactor", 1.5, 1, true},
                 {"reltol", -1e9, -1e9, false},
                 {"itl1", 1e9, 1e9, false}};
    for (const Case& c : cases) {
        double v = c.in;
        EXPECT_EQ(ckt_ClampOptionValue(row(c.keyword), v), c.clamped) << c.keyword << " " << c.in;
        EXPECT_DOUBLE_EQ(v, c.out) << c.keyword << " " << c.in;
    }
}

TEST(CircuitOptions, NewCircuitHoldsTheDefaults) {
    Circuit c;
    const CktOptions& o = c.opt();
    EXPECT_DOUBLE_EQ(o.reltol, 0.001);
    EXPECT_DOUBLE_EQ(o.abstol, 1e-12);
    EXPECT_DOUBLE_EQ(o.vntol, 1e-6);
    EXPECT_EQ(o.itl1, 100);
    EXPECT_EQ(o.maxOrd, 2);
    EXPECT_STREQ(o.method, "trap");
    EXPECT_STREQ(o.ptaNodeDev, "capacitor");
    EXPECT_STREQ(o.omrikTermVecnameTemplate, "%busname%#%wirenum%");
    // tnom is stored in kelvin, 27 + 273.15 = 300.15, whereas temp below is stored in degrees
    // Celsius as 27.
    EXPECT_DOUBLE_EQ(o.tnom, 300.15);
    EXPECT_DOUBLE_EQ(o.gmin, 1e-12);
    // gmin exists twice, in the options and in the circuit itself, and the two must agree from the
    // start.
    EXPECT_DOUBLE_EQ(c.c->gmin, 1e-12);
    EXPECT_DOUBLE_EQ(o.temp, 27);
    EXPECT_DOUBLE_EQ(o.nodeLimit, 1e50);
    EXPECT_DOUBLE_EQ(o.minGminMultiplier, 1.000001);
    EXPECT_DOUBLE_EQ(o.ptaBranchVal, -1e-11);
    EXPECT_DOUBLE_EQ(o.soaEnd, -1);
    EXPECT_EQ(o.detailOptReportVar, -1);
    EXPECT_EQ(o.EVAmaxreportedsens, -1);
    EXPECT_EQ(o.width, 80);
    EXPECT_EQ(o.numdgt, 13);
    EXPECT_EQ(o.EVAabortonerror, 1);
    EXPECT_EQ(o.nowarnings, 0);
    // Strings without a default are none; those defaulting to the empty text hold one.
    for (const char* s : {o.opInfoFile, o.sensFile, o.ptaBranchDev, o.expandFile, o.paramLog}) EXPECT_EQ(s, nullptr);
    for (const char* s : {o.snapshotFile, o.wireTable, o.VerilogSimulator, o.NoStopOnUnknownParam, o.writeMatrixFile}) {
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, "");
    }
    // EVAabortonerror is the one boolean that starts true.
    int trueFlags = 0;
    for (const OptionDef* r = ckt_OptionRowList(); r; r = r->next) {
        if (r->kind() != kOptFlag) continue;
        OptionScalar v{};
        // Ask answers 1 for success while set answers 0, so the two results must not be tested
        // alike.
        ASSERT_EQ(ckt_AskOptionScalar(c, *r, v), 1);
        trueFlags += v.iValue;
    }
    EXPECT_EQ(trueFlags, 1);
}

TEST(CircuitOptions, StaticRows) {
    Circuit c;
    EXPECT_EQ(setReal(c, "tnom", 27), 0);
    EXPECT_DOUBLE_EQ(c.opt().tnom, 300.15);
    // The set call converts to kelvin, 50 + 273.15 = 323.15, and ask converts back.
    EXPECT_EQ(setReal(c, "TNOM", 50), 0);
    EXPECT_DOUBLE_EQ(c.opt().tnom, 323.15);
    OptionScalar v{};
    EXPECT_EQ(ckt_AskOptionScalar(c, row("tnom"), v), 1);
    EXPECT_DOUBLE_EQ(v.rValue, 50);  // asked back in degrees Celsius

    // Setting this row has to update both copies of gmin; writing one of them alone would leave
    // the circuit and its options apart.
    EXPECT_EQ(setReal(c, "gmin", 1e-9), 0);
    EXPECT_DOUBLE_EQ(c.opt().gmin, 1e-9);
    EXPECT_DOUBLE_EQ(c.c->gmin, 1e-9);

    // A byte copy of all options, compared after the two refused sets, shows that a refusal
    // changes no field at all.
    CktOptions before = c.opt();
    EXPECT_EQ(setReal(c, "diaggmin", 1.0), 1);
    EXPECT_EQ(setInt(c, "iteration", 3), 1);
    EXPECT_EQ(std::memcmp(&before, &c.opt(), sizeof before), 0);
    // Read-only is not hidden: iteration refuses a set but can still be asked.
    EXPECT_EQ(ckt_AskOptionScalar(c, row("iteration"), v), 1);
}

TEST(CircuitOptions, SetAndAskThroughParamValues) {
    Circuit c;
    ParamValue in(0.02);
    EXPECT_EQ(ckt_SetOption(c, row("reltol"), in), 0);
    EXPECT_DOUBLE_EQ(c.opt().reltol, 0.02);
    // The value's kind is left as constructed. The option row decides that the integer member is
    // read here and the text member below.
    ParamValue ival;
    ival.scalar.integer = 250;
    EXPECT_EQ(ckt_SetOption(c, row("itl1"), ival), 0);
    EXPECT_EQ(c.opt().itl1, 250);
    ParamValue sval;
    sval.scalar.text = "gear";
    EXPECT_EQ(ckt_SetOption(c, row("method"), sval), 0);
    EXPECT_STREQ(c.opt().method, "gear");

    ParamValue out;
    EXPECT_EQ(ckt_AskOption(c, row("itl1"), out), 1);
    EXPECT_EQ(out.scalar.integer, 250);
    EXPECT_EQ(ckt_AskOption(c, row("method"), out), 1);
    EXPECT_STREQ(out.scalar.text, "gear");
    EXPECT_EQ(ckt_AskOption(c, row("tnom"), out), 1);
    EXPECT_DOUBLE_EQ(out.scalar.real, 27);
    // Values are stored as given; clamping belongs to the .OPTIONS reader.
    EXPECT_EQ(setInt(c, "numdgt", 99), 0);
    EXPECT_EQ(c.opt().numdgt, 99);
}

TEST(CircuitOptions, SecondNamesShareOneValue) {
    Circuit c;
    EXPECT_EQ(setInt(c, "acct", 1), 0);
    EXPECT_EQ(c.opt().timeStats, 1);
    OptionScalar v{};
    ckt_AskOptionScalar(c, row("timeStats"), v);
    EXPECT_EQ(v.iValue, 1);
    EXPECT_EQ(setInt(c, "co", 132), 0);
    EXPECT_EQ(c.opt().width, 132);
    ckt_AskOptionScalar(c, row("width"), v);
    EXPECT_EQ(v.iValue, 132);
}

TEST(CircuitOptions, TypedGettersByKeyword) {
    Circuit c;
    // Integers and flags are converted to a real, so itl1 gives 100.0 and a true flag 1.0.
    double d = -1;
    EXPECT_EQ(ckt_GetOptionReal(c, "itl1", &d), 0);
    EXPECT_DOUBLE_EQ(d, 100.0);
    EXPECT_EQ(ckt_GetOptionReal(c, "VNTOL", &d), 0);
    EXPECT_DOUBLE_EQ(d, 1e-6);
    EXPECT_EQ(ckt_GetOptionReal(c, "EVAabortonerror", &d), 0);
    EXPECT_DOUBLE_EQ(d, 1.0);
    // The marker shows that a failing call still writes: the result becomes 0.0 for a string
    // option and for an unknown keyword.
    d = -1;
    EXPECT_EQ(ckt_GetOptionReal(c, "method", &d), E_BADPARM);
    EXPECT_DOUBLE_EQ(d, 0.0);
    d = -1;
    EXPECT_EQ(ckt_GetOptionReal(c, "nosuchoption", &d), E_BADPARM);
    EXPECT_DOUBLE_EQ(d, 0.0);
    EXPECT_EQ(ckt_GetOptionReal(c, "tnom", &d), 0);
    EXPECT_DOUBLE_EQ(d, 27.0);

    // Success is 1 here, not 0. A string option without text succeeds with null, an option of
    // another kind fails and sets null, and an unknown keyword fails without touching the pointer.
    const char* s = "untouched";
    EXPECT_EQ(ckt_GetOptionString(c, "method", &s), 1);
    EXPECT_STREQ(s, "trap");
    EXPECT_EQ(ckt_GetOptionString(c, "opInfoFile", &s), 1);
    EXPECT_EQ(s, nullptr);
    s = "untouched";
    EXPECT_EQ(ckt_GetOptionString(c, "itl1", &s), 0);
    EXPECT_EQ(s, nullptr);
    s = "untouched";
    EXPECT_EQ(ckt_GetOptionString(c, "nosuchoption", &s), 0);
    EXPECT_STREQ(s, "untouched");
}

TEST(CircuitOptions, ChangedOptions) {
    Circuit c;
    StringList changed;
    ckt_GetChangedOptions(c, changed);
    EXPECT_EQ(changed.count, 0);

    static const char kUpperTrap[] = "TRAP";  // another pointer, same text but for case
    setReal(c, "reltol", 0.01);
    OptionScalar s{};
    s.sValue = kUpperTrap;
    ckt_SetOptionScalar(c, row("method"), s);
    ckt_GetChangedOptions(c, changed);
    EXPECT_EQ(texts(changed), std::vector<std::string>{"reltol"});

    StringList more;
    // A changed option is one whose value now differs from its default. Setting an option to its
    // default value does not list it, but going from empty text to none does.
    setInt(c, "nowarnings", 7);       // any non-zero flag is "true"
    setInt(c, "EVAabortonerror", 1);  // equal to its default
    s.sValue = "x.log";
    ckt_SetOptionScalar(c, row("opInfoFile"), s);  // none -> a text
    s.sValue = nullptr;
    ckt_SetOptionScalar(c, row("snapshotFile"), s);  // empty text -> none
    ckt_GetChangedOptions(c, more);
    std::vector<std::string> got = texts(more);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{"reltol", "nowarnings", "opInfoFile", "snapshotFile"}));
    // The set above hides order and duplicates; the count makes sure no keyword was listed twice.
    EXPECT_EQ(got.size(), 4u);
}

TEST(CircuitOptions, PseudoTransientTolerancesSwapAndRestore) {
    Circuit c;
    setReal(c, "reltol", 0.005);
    setReal(c, "ptareltol", 0.02);
    setReal(c, "vntolMax", 0.003);
    // The second round fails if the first one lost the saved values or overwrote the pta settings
    // while swapping. reltol has to go 0.005, 0.02, 0.005 each time.
    for (int cycle = 0; cycle < 2; ++cycle) {
        ckt_UsePseudoTransientTolerances(c);
        EXPECT_DOUBLE_EQ(c.opt().reltol, 0.02) << cycle;
        EXPECT_DOUBLE_EQ(c.opt().itl4, 40) << cycle;           // ptaitl4
        EXPECT_DOUBLE_EQ(c.opt().vntolMax, 0.001) << cycle;    // ptavntolMax
        EXPECT_DOUBLE_EQ(c.opt().fastRelTol, 0.001) << cycle;  // after the block, untouched
        ckt_RestoreTolerances(c);
        EXPECT_DOUBLE_EQ(c.opt().reltol, 0.005) << cycle;
        EXPECT_DOUBLE_EQ(c.opt().itl4, 10) << cycle;
        EXPECT_DOUBLE_EQ(c.opt().vntolMax, 0.003) << cycle;
    }
    Circuit fresh;
    ckt_RestoreTolerances(fresh);  // nothing saved: harmless
    EXPECT_DOUBLE_EQ(fresh.opt().reltol, 0.001);
}

TEST(CircuitOptions, PtaConfigPresets) {
    // The rows fit a grid: (config - 1) % 3 picks the ramp time 0.1, 1 or 10, and (config - 1) / 3
    // picks the node value. For 5, 4 % 3 = 1 gives 1 and 4 / 3 = 1 gives 1e-11. Values outside 1
    // to 15 share one result, 0.1 and 1e-10.
    struct Case {
        int config;
        double rampTime, nodeVal;
    } cases[] = {{0, 0.1, 1e-10}, {16, 0.1, 1e-10}, {-1, 0.1, 1e-10}, {1, 0.1, 0},     {2, 1, 0},
                 {3, 10, 0},      {5, 1, 1e-11},    {9, 10, 1e-10},   {13, 0.1, 1e-8}, {15, 10, 1e-8}};
    for (const Case& k : cases) {
        Circuit c;
        setInt(c, "ptaConfig", k.config);
        ckt_ApplyPtaConfig(c);
        EXPECT_DOUBLE_EQ(c.opt().ptaRampTime, k.rampTime) << k.config;
        EXPECT_DOUBLE_EQ(c.opt().ptaNodeVal, k.nodeVal) << k.config;
    }
}

TEST(OptionListing, ThreeModesListTheSameRowsInOneOrder) {
    StringList values, keywords, kinds;
    ckt_ListOptions(0, values);
    ckt_ListOptions(1, keywords);
    ckt_ListOptions(2, kinds);
    std::vector<std::string> v = texts(values), k = texts(keywords), t = texts(kinds);
    // 202 listed rows plus the 4 static ones. The equal sizes also make it valid to use an index
    // found in k on v and t.
    ASSERT_EQ(k.size(), 206u);
    ASSERT_EQ(v.size(), 206u);
    ASSERT_EQ(t.size(), 206u);
    // Finds a row's position in the keyword list. An unknown keyword records a failure and yields
    // 0, so the checks after it run against the first row.
    auto at = [&](const char* keyword) {
        for (size_t i = 0; i < k.size(); ++i)
            if (k[i] == keyword) return i;
        ADD_FAILURE() << keyword;
        return size_t{0};
    };
    // The listing takes no circuit, so the values are the rows' defaults. That is why tnom shows 0
    // and not 27. Expected reals are built with the engineering-number routine, which ties this
    // test to its output and not to a fixed spelling.
    struct Case {
        const char* keyword;
        std::string kind, value;
    } cases[] = {{"itl1", "integer", "100"},
                 {"EVAabortonerror", "boolean", "true"},
                 {"noraw", "boolean", "false"},
                 {"method", "string", "trap"},
                 {"reltol", "real", sp_ConvertRealToJSEng(0.001, 6, false).c_str()},
                 {"tnom", "real", sp_ConvertRealToJSEng(0, 6, false).c_str()},
                 {"iteration", "integer", "0"},
                 {"detailOptReportVar", "integer", "-1"},
                 {"opInfoFile", "string", ""}};
    for (const Case& c : cases) {
        size_t i = at(c.keyword);
        EXPECT_EQ(t[i], c.kind) << c.keyword;
        EXPECT_EQ(v[i], c.value) << c.keyword;
    }
}

}  // namespace
