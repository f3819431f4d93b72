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
    // The memory stream sets buffer and size at a flush or close, so the text is taken only after
    // fclose. The buffer is then the caller's to free.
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
    // The same options object is used on, so flags add up: dialect stays set, and
    // omitAnalysisLines also holds for the annotated listing below.
    o.asFirstRead = true;
    o.omitAnalysisLines = true;
    EXPECT_EQ(listing(*b.reader, o), "the title\nR1 a 0 1k ; trimmed\nV1 a 0 1\n");
    o.noTitle = true;
    o.annotate = true;
    o.asFirstRead = false;
    EXPECT_EQ(listing(*b.reader, o), "R1 a 0 1k ;test.cir(2)\nV1 a 0 1 ;test.cir(3)\n");
    // With all flags at their defaults the listing opens with a form feed and a heading instead of
    // the title.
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

#include "netlist/Source.h"
#include "platform/brismol/Options.h"

namespace {

// The "cipher" of the test: the text reversed.
class ReverseDecoder : public EncryptionDecoder {
public:
    // One line comes out for each line in, in the same order, and the reversal undoes itself, so
    // the deck below can hold its protected lines written backwards.
    bool decode(const JString&, const std::vector<JString>& in, std::vector<JString>& out, JString&) override {
        for (const JString& l : in) out.emplace_back(std::string(l.str().rbegin(), l.str().rend()));
        return true;
    }
};

TEST(Listing, ProtectedTextStaysOutOfListingsAndMessages) {
    ReverseDecoder decoder;
    EncryptionDecoder* old = net_SetEncryptionDecoder(&decoder);
    ASSERT_TRUE(sp_SetOption("EnableEncryption", "true"));
    // Decoded: "R2 b 0 3k" and "R3 b 0 terces=1".
    // Decoded also: ".model rp r tc1" (no value), used by a visible line.
    RiBuild b = build({"t", "V1 b 0 1", "--START ENCRYPTION: blk", "k3 0 b 2R", "1=terces 0 b 3R", "1ct r pr ledom.",
                       "--END ENCRYPTION: blk", "R5 b 0 rp 1k", ".op"});
    sp_ResetOption("EnableEncryption");
    // The decoder is a local object handed over by pointer, so the earlier one goes back before
    // this one is destroyed.
    net_SetEncryptionDecoder(old);
    EXPECT_DOUBLE_EQ(askInstance(b, "R2", "resistance"), 3000.0);
    const std::string m = b.messages();
    EXPECT_NE(m.find("test.cir(5): <hidden>\n*** ERROR *** Error in protected text"), std::string::npos) << m;
    EXPECT_EQ(m.find("terces"), std::string::npos) << m;
    EXPECT_NE(m.find("*** ERROR *** Error in protected text"), std::string::npos) << m;
    // The parameter without a value sits in the protected model, while R5, which uses it, is
    // visible: the error must not name tc1 there either.
    EXPECT_EQ(m.find("tc1"), std::string::npos) << m;
    NetlistReader::ListingOptions o;
    o.dialect = true;
    const std::string l = listing(*b.reader, o);
    EXPECT_EQ(l.find("R2"), std::string::npos) << l;
    EXPECT_NE(l.find("V1 b 0 1"), std::string::npos) << l;
}

}  // namespace
