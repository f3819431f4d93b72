// .REVISE lines: their items become the circuit's revision records, in
// line order; a malformed item or an expression that does not compile is
// reported where it was written.
#include <gtest/gtest.h>

#include <string>

#include "Ckt/RandomVarTable.h"
#include "RiTestSupport.h"

namespace {

std::string recordsOf(const RiBuild& b) {
    std::string out;
    RevInfo* info = ckt_FindLocalData<RevInfo>(b.deck->circuit());
    for (RevisionRecord* r = info ? info->head : nullptr; r; r = r->next)
        out += r->pattern + " " + std::to_string(r->mode) + " " + r->text + (r->tree ? "" : " (no tree)") + ";";
    return out;
}

TEST(Revise, ItemsBecomeRecordsInOrderWithTheirModes) {
    RiBuild b = build({"t", ".param d=0.05", "R1 1 0 {1k*gauss(0.1)}", ".revise *R1* 2 *R2* ABS {d*2} *R3* shift 0.05",
                       ".REVISE *R4* offset", ".op", ".end"});
    // "offset" is no mode word here: it is the item's value, a name that
    // does not compile.
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(recordsOf(b), "*R1* 0 2;*R2* 1 d*2;*R3* 2 0.05;*R4* 0 offset (no tree);");
    EXPECT_NE(b.messages().find("test.cir,5: .REVISE expression 'offset' for '*R4*' is not valid"), std::string::npos)
        << b.messages();
    RevInfo* info = ckt_FindLocalData<RevInfo>(b.deck->circuit());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->location, "test.cir,5");
}

TEST(Revise, MalformedItemsAreLineErrorsAndAddNothing) {
    for (const char* line : {".revise", ".revise *R1*", ".revise *R1* abs", ".revise *R1* 1 *R2*", ".revise *R1* {1"}) {
        RiBuild b = build({"t", "R1 1 0 1k", line, ".op", ".end"});
        EXPECT_FALSE(b.ok) << line;
        EXPECT_NE(b.messages().find("test.cir(3)"), std::string::npos) << line << "\n" << b.messages();
        EXPECT_NE(b.messages().find("Malformed .REVISE"), std::string::npos) << line << "\n" << b.messages();
        EXPECT_EQ(recordsOf(b), "") << line;
    }
}

}  // namespace
