// .OPTIONS lines: each value read by the type of its option, bounds kept,
// and the messages of missing, unusable and unknown values.
#include <cmath>

#include "Ckt/CktOptions.h"
#include "Ckt/ParamValue.h"
#include "RiTestSupport.h"

namespace {

struct Expect {
    const char* option;
    double value;      // flags 0/1; ignored when text is set
    const char* text;  // a text option's value, or null
};

double numeric(const RiBuild& b, const char* option) {
    OptionDef row;
    EXPECT_TRUE(ckt_FindOptionDef(option, row)) << option;
    if (row.kind() == kOptFlag) return b.deck->getBoolOption(option) ? 1.0 : 0.0;
    double v = -1e99;
    EXPECT_TRUE(b.deck->getNumericOption(option, &v)) << option;
    return v;
}

TEST(OptionValues, LinesOfOptionsReadByTheirType) {
    struct Case {
        const char* line;
        std::vector<Expect> values;
        const char* message;  // a text the messages hold, or null for none
    } cases[] = {
        // A flag written alone is set; "=0", "=1" and truth words give its value.
        {".options acct", {{"acct", 1, nullptr}}, nullptr},
        {".options acct=0", {{"acct", 0, nullptr}}, nullptr},
        {".options acct=1", {{"acct", 1, nullptr}}, nullptr},
        {".options acct = false devacct=true", {{"acct", 0, nullptr}, {"devacct", 1, nullptr}}, nullptr},
        {".options acct reltol=1e-4", {{"acct", 1, nullptr}, {"reltol", 1e-4, nullptr}}, nullptr},
        {".options reltol=1e-4 acct", {{"reltol", 1e-4, nullptr}, {"acct", 1, nullptr}}, nullptr},
        {".options acct nopage list", {{"acct", 1, nullptr}, {"nopage", 1, nullptr}, {"list", 1, nullptr}}, nullptr},
        {".OPTIONS NOMOD NODE OPTS", {{"nomod", 1, nullptr}, {"node", 1, nullptr}, {"opts", 1, nullptr}}, nullptr},
        // Numbers take engineering suffixes, integers too.
        {".options reltol=1.5m itl1=1k", {{"reltol", 1.5e-3, nullptr}, {"itl1", 1000, nullptr}}, nullptr},
        {".opt gmin=1e-13 itl1=2.9", {{"gmin", 1e-13, nullptr}, {"itl1", 2, nullptr}}, nullptr},
        // A unit after the suffix is ignored.
        {".options abstol=1pA vntol=1uV tnom=25C",
         {{"abstol", 1e-12, nullptr}, {"vntol", 1e-6, nullptr}, {"tnom", 25, nullptr}},
         nullptr},
        {".option method=gear", {{"method", 0, "gear"}}, nullptr},
        {".options method='gear'", {{"method", 0, "gear"}}, nullptr},
        // Bounds: integer numdgt lies in 8..30, real pointTol in 0..1.
        {".options numdgt=25", {{"numdgt", 25, nullptr}}, nullptr},
        {".options numdgt=50",
         {{"numdgt", 30, nullptr}},
         "*** Warning *** Option value 'numdgt' out of bounds. Set to 30"},
        {".options pointTol=-1",
         {{"pointTol", 0, nullptr}},
         "*** Warning *** Option value 'pointTol' out of bounds. Set to 0"},
        // Missing values: at the end the rest of the line is not read; before
        // another keyword that one is entered.
        {".options abstol", {}, "*** ERROR *** Missing value for 'abstol' in .OPTIONS control"},
        {".options reltol gmin=1e-14",
         {{"gmin", 1e-14, nullptr}},
         "*** ERROR *** Missing value for 'reltol' in .OPTIONS control"},
        // Unusable values name the option and pass the word over.
        {".options reltol=2*3 gmin=1e-14",
         {{"gmin", 1e-14, nullptr}},
         "*** ERROR *** Cannot evaluate 'reltol' in .OPTIONS control"},
        {".options acct=maybe itl1=7",
         {{"itl1", 7, nullptr}},
         "*** ERROR *** Cannot evaluate 'acct' in .OPTIONS control"},
        // Unknown names warn; a number after one is its value, not a name.
        {".options frobs 3 gmin=1e-14", {{"gmin", 1e-14, nullptr}}, "*** Warning *** Unrecognised option 'frobs'"},
        {".options @@@ reltol=1e-5", {{"reltol", 1e-5, nullptr}}, "*** Warning *** Unrecognised option '@@@'"},
    };
    for (const Case& c : cases) {
        RiBuild b = build({"t", c.line, "R1 1 0 1k"});
        const std::string m = b.messages();
        if (c.message)
            EXPECT_NE(m.find(c.message), std::string::npos) << c.line << "\n" << m;
        else
            EXPECT_TRUE(m.empty()) << c.line << "\n" << m;
        for (const Expect& e : c.values) {
            if (e.text) {
                const char* text = nullptr;
                ASSERT_TRUE(ckt_GetOptionString(b.deck->circuit(), e.option, &text)) << c.line;
                EXPECT_STREQ(text, e.text) << c.line;
            } else {
                EXPECT_NEAR(numeric(b, e.option), e.value, std::fabs(e.value) * 1e-12) << c.line << " " << e.option;
            }
        }
    }
}

// The value reader alone, for every type of row: the result code, the
// value and where the cursor stops.
TEST(OptionValues, ValueReaderCodesAndCursor) {
    RiBuild b = build({"t", "R1 1 0 1k"});
    NetlistDeck& deck = *b.deck;
    RiLine line;
    auto row = [](int type) {
        OptionDef r;
        r.keyword = "x";
        r.dataType = kOptSettable | type;
        return r;
    };
    struct Case {
        int type;
        const char* text;
        int code;
        double value;  // scalar, or the first element of a vector
        const char* rest;
    } cases[] = {
        {kOptReal, " = 2.5k rest", 0, 2500, " rest"},
        {kOptReal, "   ", 1, 0, ""},
        {kOptReal, " = abc", 2, 0, " = abc"},
        {kOptReal, " 1.5kohm", 0, 1500, ""},
        {kOptInteger, "=1k", 0, 1000, ""},
        {kOptFlag, "", 0, 1, ""},
        {kOptFlag, " reltol=1", 0, 1, " reltol=1"},
        {kOptFlag, "=0 reltol=1", 0, 0, " reltol=1"},
        {kOptFlag, "=nope", 2, 0, "=nope"},
        {0x104, " 1 2k 3m reltol=1", 0, 1, " reltol=1"},
        {0x104, " (4, 5) gmin", 0, 4, ") gmin"},
        {0x104, " gmin", 2, 0, " gmin"},
        {0x102, " 7.9 8", 0, 7, ""},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text;
        ParamValue v;
        EXPECT_EQ(deck.readValue(cursor, line, v, row(c.type)), c.code) << c.text;
        EXPECT_STREQ(cursor, c.rest) << c.text;
        if (c.code != 0) continue;
        if (c.type & 0x100) {
            EXPECT_DOUBLE_EQ(pv_RealElement(v, 0, -1), c.value) << c.text;
        } else {
            EXPECT_DOUBLE_EQ(v.kind == PV_KIND_INTEGER ? v.scalar.integer : v.scalar.real, c.value) << c.text;
        }
    }
    const char* cursor = " 1 2k 3m";
    ParamValue v;
    ASSERT_EQ(deck.readValue(cursor, line, v, row(0x104)), 0);
    EXPECT_DOUBLE_EQ(pv_RealElement(v, 1, -1), 2000.0);
    EXPECT_DOUBLE_EQ(pv_RealElement(v, 2, -1), 3e-3);
    EXPECT_DOUBLE_EQ(pv_RealElement(v, 3, -1), -1.0);  // three elements
}

}  // namespace
