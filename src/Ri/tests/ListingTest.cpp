// The input-deck listing under its five flags, and the dummy resistor of a
// circuit without nodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "RiTestSupport.h"

namespace {

std::string listing(const NetlistReader& r, const NetlistReader::ListingOptions& o) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    r.printInputDeck(f, o);
    std::fclose(f);
    std::string out(buffer, size);
    std::free(buffer);
    return out;
}

TEST(Listing, FlagsSelectTitleTextsAnnotationAndAnalysisLines) {
    RiBuild b = build({"the title", "R1 a 0 1k ; trimmed", "V1 a 0 1", ".op", ".TRAN 1n 1u"});
    NetlistReader::ListingOptions o;
    o.dialect = true;
    EXPECT_EQ(listing(*b.reader, o), "the title\nR1 a 0 1k\nV1 a 0 1\n.op\n.TRAN 1n 1u\n");
    o.asFirstRead = true;
    o.omitAnalysisLines = true;
    EXPECT_EQ(listing(*b.reader, o), "the title\nR1 a 0 1k ; trimmed\nV1 a 0 1\n");
    o.noTitle = true;
    o.annotate = true;
    o.asFirstRead = false;
    EXPECT_EQ(listing(*b.reader, o), "R1 a 0 1k ;test.cir(2)\nV1 a 0 1 ;test.cir(3)\n");
    NetlistReader::ListingOptions boxed;
    const std::string heading = listing(*b.reader, boxed);
    EXPECT_EQ(heading.substr(0, 1), "\f");
    EXPECT_NE(heading.find("Input Deck"), std::string::npos);
    EXPECT_EQ(heading.find("the title"), std::string::npos);
}

TEST(Listing, ACircuitWithoutNodesGetsTheDummyResistor) {
    RiBuild b = build({"empty", ".op"});
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_EQ(nodesOf(b, "R1"), (std::vector<std::string>{"R1#DummyNode", "0"}));
    EXPECT_DOUBLE_EQ(askInstance(b, "R1", "resistance"), 1000.0);
}

}  // namespace
