// Box printers: exact line layouts, centring, texts that do not fit, and
// texts that look like formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/brismol/Brismol.h"

namespace {
std::string capture(const std::function<void(FILE*)>& write) {
    FILE* f = std::tmpfile();
    write(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}
}  // namespace

TEST(BoxPrint, EdgeAndSidesFillTheWidth) {
    EXPECT_EQ(capture([](FILE* f) { sp_PrintBoxEdge(f, 10); }), "+--------+\n");
    EXPECT_EQ(capture([](FILE* f) { sp_PrintSides(f, 10); }), "|        |\n");
    EXPECT_EQ(capture([](FILE* f) { sp_PrintBoxEdge(f, 80); }), "+" + std::string(78, '-') + "+\n");
}

TEST(BoxPrint, LinesKeepTheWidth) {
    struct Case {
        bool centred;
        const char* text;
        int width;
        const char* line;
    };
    const Case cases[] = {
        {false, "abc", 12, "|   abc    |\n"},
        {true, "abc", 12, "|   abc    |\n"},  // 9 blanks: 4 left, 5 right
        {true, "abcd", 12, "|   abcd   |\n"},
        {true, "", 6, "|    |\n"},
        {false, "abcdefg", 12, "|  abcdefg |\n"},  // pulled left to keep one blank
        {true, "abcdefgh", 12, "| abcdefgh |\n"},
        // Too long for the box: written whole between single blanks.
        {false, "abcdefghijk", 12, "| abcdefghijk |\n"},
        {true, "abcdefghijk", 12, "| abcdefghijk |\n"},
    };
    for (const Case& c : cases) {
        const std::string got = capture([&](FILE* f) {
            if (c.centred)
                sp_PrintLineCentred(f, c.text, c.width);
            else
                sp_PrintLine(f, c.text, c.width);
        });
        EXPECT_EQ(got, c.line) << c.text << " centred=" << c.centred;
    }
}

TEST(BoxPrint, BoxedTextIsFiveLines) {
    EXPECT_EQ(capture([](FILE* f) { sp_PrintBoxedText(f, "Hi", 8); }),
              "+------+\n"
              "|      |\n"
              "|  Hi  |\n"
              "|      |\n"
              "+------+\n");
}

TEST(BoxPrint, TextIsNeverAFormat) {
    EXPECT_EQ(capture([](FILE* f) { sp_PrintLineCentred(f, "%s%n%d", 12); }), "|  %s%n%d  |\n");
    EXPECT_EQ(capture([](FILE* f) { sp_PrintLine(f, nullptr, 6); }), "|    |\n");
    // A null file writes nothing and does not crash.
    sp_PrintBoxedText(nullptr, "x", 10);
}
