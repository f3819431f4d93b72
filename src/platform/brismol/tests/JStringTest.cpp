/*
 * Pins down the text class: hashing, formatting, in-place editing, joining and its length-prefixed
 * byte block. Each test builds its own strings, so the tests share no state and can run in any
 * order. Some editing calls change the object and also report a result, so the checks look at
 * both, and order within a test matters. The block test passes a moving pointer through write and
 * read and compares where it stops.
 */
#include "platform/brismol/JString.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(JStringHash, TextsDifferingOnlyInCaseHashAlike) {
    const std::vector<std::pair<const char*, const char*>> same = {
        {"Vout", "VOUT"}, {"r1", "R1"}, {"Meg_Node.2", "meg_node.2"}, {"", ""}};
    for (auto [a, b] : same) {
        EXPECT_EQ(JString(a).hashValue(), JString(b).hashValue()) << a;
        EXPECT_EQ(sp_HashValue(a), JString(b).hashValue()) << a;
    }
    // Different names should not collide in the common case.
    EXPECT_NE(sp_HashValue("r1"), sp_HashValue("r2"));
    // The same letters in another order must differ, so a plain sum of character codes would fail
    // here.
    EXPECT_NE(sp_HashValue("ab"), sp_HashValue("ba"));
    // A null pointer hashes like the empty text, so callers need no check of their own.
    EXPECT_EQ(sp_HashValue(nullptr), sp_HashValue(""));
}

TEST(JStringFormat, SprintfHasNoLengthLimit) {
    const std::string big(5000, 'x');
    JString s;
    s.sprintf("[%s] %d", big.c_str(), 42);
    // The 5 extra characters are the two brackets, the space and the two digits of 42.
    EXPECT_EQ(s.length(), big.size() + 5);
    EXPECT_TRUE(s.endsWith("] 42"));
    s.appendf("%s", "!");
    EXPECT_TRUE(s.endsWith("42!"));
}

TEST(JStringFormat, NumbersUseThePointWhateverTheLocale) {
    EXPECT_EQ(JString(42), "42");
    EXPECT_EQ(JString(-7L), "-7");
    EXPECT_EQ(JString(2.5), "2.5");
    // The shortest form is expected, not the 17-digit 0.10000000000000001.
    EXPECT_EQ(JString(0.1), "0.1");
    EXPECT_EQ(JString(1e-20), "1e-20");
}

TEST(JStringEdit, StripQuotes) {
    struct Case {
        const char* in;
        char q;
        // When true, quotes come off only as a pair; when false, a quote at either end is removed
        // by itself.
        bool both;
        const char* out;
    };
    const Case cases[] = {
        {"\"a b\"", '"', true, "a b"}, {"\"a b", '"', true, "\"a b"},  // unbalanced left alone
        {"\"a b", '"', false, "a b"},  {"a b\"", '"', false, "a b"},  {"\"\"", '"', true, ""}, {"\"", '"', true, "\""},
        {"'x'", '\'', true, "x"},      {"'x'", '"', true, "'x'"},     {"", '"', true, ""},
    };
    for (const Case& c : cases) {
        JString s(c.in);
        s.stripQuotes(c.q, c.both);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(JStringEdit, StripTrailingLowerSubstitute) {
    JString s("value \t\r\n");
    EXPECT_EQ(s.stripTrailing(), "value");
    EXPECT_EQ(JString("xx--").stripTrailing("-"), "xx");
    EXPECT_EQ(JString("   ").stripTrailing(), "");
    EXPECT_EQ(JString("MeG2").lower(), "meg2");
    JString t("a.b.c");
    EXPECT_EQ(t.substitute(".", "::"), 2);
    EXPECT_EQ(t, "a::b::c");
    // An empty search text matches nothing: the count is 0 and the call returns instead of
    // looping.
    EXPECT_EQ(t.substitute("", "x"), 0);
    EXPECT_TRUE(JString("Vout").equalsNoCase("VOUT"));
    EXPECT_LT(JString("abc").compareNoCase("ABD"), 0);
}

TEST(JStringEdit, StrtokCutsOffTheHead) {
    JString s("name=value=more");
    EXPECT_EQ(s.strtok("="), "name");
    EXPECT_EQ(s, "value=more");
    // The argument is a set of characters, not a separator string: "value=more" is cut at '='
    // though no comma follows.
    EXPECT_EQ(s.strtok("=,"), "value");
    // With no separator left the whole rest is the token and the string becomes empty, so a
    // further call gives "".
    EXPECT_EQ(s.strtok("="), "more");
    EXPECT_EQ(s, "");
    EXPECT_EQ(s.strtok("="), "");
}

TEST(JStringBuild, ConcatChainsAndCopiesDetach) {
    const JString a("x");
    const JString r = a.concat("y").concat(JString("z")).concat("");
    EXPECT_EQ(r, "xyz");
    EXPECT_EQ(a, "x");  // the source is not changed
    EXPECT_EQ(JString("1") + "2" + JString("3"), "123");

    char* copy = r.detach();
    EXPECT_STREQ(copy, "xyz");
    // The caller owns the detached buffer and must release it with free, not delete.
    std::free(copy);
}

TEST(JStringBlock, RoundTripAndTruncation) {
    // The explicit length 3 keeps the zero byte inside the text; a plain literal would end after
    // "a".
    const JString texts[] = {JString(""), JString("abc"), JString(std::string("a\0b", 3))};
    for (const JString& t : texts) {
        std::vector<char> buffer(t.blockBytes());
        char* w = buffer.data();
        t.writeBlock(w);
        // A block is a 4-byte length and then the characters, so "abc" moves the pointer by 7 and
        // "" by 4.
        EXPECT_EQ(static_cast<size_t>(w - buffer.data()), 4 + t.length());
        const char* r = buffer.data();
        JString back;
        ASSERT_TRUE(back.readBlock(r, buffer.data() + buffer.size()));
        EXPECT_EQ(back.str(), t.str());
        EXPECT_EQ(r, buffer.data() + buffer.size());
    }
    // Little-endian length.
    char buffer[16];
    char* w = buffer;
    JString("hi").writeBlock(w);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[1], 0);
    // A length beyond the buffer is refused, not read past.
    const char* r = buffer;
    JString back("old");
    // The block takes 6 bytes, 4 for the length and 2 for "hi". With the end at 5 one character is
    // missing, so the read fails, empties the target and leaves the pointer where it was.
    EXPECT_FALSE(back.readBlock(r, buffer + 5));
    EXPECT_EQ(back, "");
    EXPECT_EQ(r, buffer);
}
