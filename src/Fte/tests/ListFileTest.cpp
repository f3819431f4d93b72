// The list file's header box and section title.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Fte/Simulation.h"

namespace {

// The writer leaves the position at the end of the file, hence the rewind. Line ends are dropped,
// so the sizes compared later are pure box widths.
std::vector<std::string> linesOf(FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Strips the frame's bars and padding from both ends but keeps those inside the text: "|  a b  |"
// gives "a b". A line of nothing but frame gives the empty text, and must return before b is used,
// since b is then npos too.
std::string trimmed(const std::string& framed) {
    const size_t a = framed.find_first_not_of(" |"), b = framed.find_last_not_of(" |");
    return a == std::string::npos ? std::string() : framed.substr(a, b - a + 1);
}

TEST(ListFile, HeaderBoxWidensForALongTitleAndHoldsItsLinesInOrder) {
    struct Case {
        std::string title;
        size_t width;
    };
    // "TITLE:   " + 100 characters + 7 = 116; a short title keeps 80.
    for (const Case& c : {Case{"RC low-pass", 80}, Case{std::string(100, 't'), 116}}) {
        FILE* f = std::tmpfile();
        fte_WriteListHeader(f, c.title, "/work/rc.cir");
        const std::vector<std::string> lines = linesOf(f);
        std::fclose(f);
        ASSERT_EQ(lines.size(), 10u);
        for (const std::string& l : lines) EXPECT_EQ(l.size(), c.width) << l;
        // The two corners take one column each, so a box of 80 has 78 dashes and one of 116 has
        // 114.
        EXPECT_EQ(lines[0], "+" + std::string(c.width - 2, '-') + "+");
        EXPECT_EQ(trimmed(lines[1]), "");
        EXPECT_EQ(trimmed(lines[2]).rfind("Halvern Version ", 0), 0u) << lines[2];
        EXPECT_NE(lines[2].find(") - "), std::string::npos) << lines[2];
        EXPECT_EQ(trimmed(lines[3]).rfind("Platform: ", 0), 0u);
        EXPECT_EQ(trimmed(lines[4]).rfind("Architecture: ", 0), 0u);
        EXPECT_EQ(trimmed(lines[6]), "TITLE:   " + c.title);
        EXPECT_EQ(trimmed(lines[7]), "NETLIST: /work/rc.cir");
        // Ten lines were required above, so index 9 is the last one and the box closes with the
        // same border it opened with.
        EXPECT_EQ(lines[9], lines[0]);
    }
}

TEST(ListFile, SectionTitleIsBoxedEightyWideAndNoFileWritesNothing) {
    FILE* f = std::tmpfile();
    fte_WriteSectionTitle(f, "Second pass");
    const std::vector<std::string> lines = linesOf(f);
    std::fclose(f);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].size(), 80u);
    EXPECT_EQ(trimmed(lines[2]), "Second pass");
    // With no file these calls must simply return; reaching the end of the test is the check.
    fte_WriteSectionTitle(nullptr, "x");
    fte_WriteListHeader(nullptr, "x", "y");
    fte_WriteAnalysisConcluded(nullptr);
}

}  // namespace
