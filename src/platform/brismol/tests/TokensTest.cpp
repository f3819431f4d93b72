/*
 * Checks the splitting of text into tokens, fields and parts, and the matching of names against
 * patterns. The token reader moves a cursor owned by the caller, one token per call, and an empty
 * token marks the end. It takes either plain separator and quote strings or a ScanSpec with finer
 * rules. Tokens keep their quotes while scanned fields lose them, and runs of separators count as
 * one except in sp_SplitLine, which keeps empty parts. Most tests are tables to which a new case
 * is added as a row.
 */
#include "platform/brismol/Tokens.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Every token of a text, read until one comes back empty.
std::vector<std::string> allTokens(const char* text, const char* separators, const char* quotes = nullptr) {
    std::vector<std::string> out;
    const char* cursor = text;
    // The limit turns a cursor that fails to advance into a wrong list and a failed test instead
    // of an endless loop.
    for (int guard = 0; guard < 100; ++guard) {
        const JString t = sp_GetToken(cursor, separators, quotes);
        if (t.empty()) break;
        out.push_back(t.str());
    }
    return out;
}

}  // namespace

TEST(GetToken, SeparatorForm) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        const char* seps;
        // Opening and closing characters in pairs, so "{}[]" means two kinds of bracket; null
        // means no quoting.
        const char* quotes;
        V tokens;
    };
    // In the second row ", " is two separators but makes one break, so no empty token appears
    // between 1e-14 and n.
    const Case cases[] = {
        {"R1 a b 1k", " \t", nullptr, V{"R1", "a", "b", "1k"}},
        {"  .model  dmod D(is=1e-14, n=1)", " =(),\t", nullptr, V{".model", "dmod", "D", "is", "1e-14", "n", "1"}},
        {"x \"a b\" 'c d' {e f} [g h]", " ", "\"\"''{}[]", V{"x", "\"a b\"", "'c d'", "{e f}", "[g h]"}},
        {"{a {b} c} d", " ", "{}", V{"{a {b} c}", "d"}},   // nested braces
        {"\"open quote", " ", "\"\"", V{"\"open quote"}},  // unclosed runs to the end
        {"name=value", "=", nullptr, V{"name", "value"}},
        {"", " ", nullptr, V{}},
        {" \t ", " \t", nullptr, V{}},
    };
    for (const Case& c : cases) EXPECT_EQ(allTokens(c.text, c.seps, c.quotes), c.tokens) << c.text;
}

TEST(GetToken, CursorStopsAtTheDelimiter) {
    const char* text = "abc= def";
    const char* cursor = text;
    EXPECT_EQ(sp_GetToken(cursor, " ="), "abc");
    EXPECT_EQ(cursor, text + 3);  // at "=", not consumed
    // Leading separators are skipped first, here "=" and the blank, before the token is read.
    EXPECT_EQ(sp_GetToken(cursor, " ="), "def");
    EXPECT_EQ(*cursor, '\0');
    // At the end further calls give empty tokens and the cursor stays on the terminator, never
    // beyond it.
    EXPECT_EQ(sp_GetToken(cursor, " ="), "");
    EXPECT_EQ(*cursor, '\0');

    char buffer[] = "one two";
    // A cursor into writable text is a char*, which cannot bind to a reference to const char*, so
    // this form needs its own check.
    char* c2 = buffer;
    EXPECT_EQ(sp_GetToken(c2, " "), "one");
    EXPECT_EQ(c2, buffer + 3);
}

TEST(GetToken, ScanSpecSingleCharactersAndKinds) {
    // The value-token reader of the netlist: brackets as single-character
    // tokens that also come back as the delimiter.
    ScanSpec spec;
    spec.separators = " =(),\t";
    // The two quote strings are matched by position: '{' closes with '}', and the other two close
    // with themselves.
    spec.openQuotes = "{\"'";
    spec.closeQuotes = "}\"'";
    spec.singleChars = "[]";
    const char* cursor = "w=[1u 2u]  {a+b} 'q r'";
    struct Expect {
        const char* text;
        int kind;
        char delimiter;
    };
    // "2u" ends at ']', which is reported as its delimiter and then comes again as a token of its
    // own. The blank before "2u" is just skipped. A quoted token keeps its quotes and reports the
    // character after them.
    const Expect expected[] = {
        {"w", TokenWord, '='},   {"[", TokenSingle, '['},     {"1u", TokenWord, ' '},       {"2u", TokenWord, ']'},
        {"]", TokenSingle, ']'}, {"{a+b}", TokenQuoted, ' '}, {"'q r'", TokenQuoted, '\0'}, {"", TokenEnd, '\0'},
    };
    for (const Expect& e : expected) {
        // Both outputs start with values that no row expects, so each call must write them, also
        // at the end of the text.
        char delimiter = 'x';
        int kind = -1;
        EXPECT_EQ(sp_GetToken(cursor, spec, &delimiter, &kind), e.text);
        EXPECT_EQ(kind, e.kind) << e.text;
        EXPECT_EQ(delimiter, e.delimiter) << e.text;
    }
}

TEST(GetToken, TerminatorsAndComments) {
    // Device-line words end at ";": a word is only complete when a
    // separator ends it, and the comment after ";" is never read.
    ScanSpec spec;
    spec.separators = " \t\n,()=";
    spec.terminators = ";";
    const char* cursor = "q1 c b e ; comment words";
    std::vector<std::string> words;
    char delimiter = 0;
    for (JString t; !(t = sp_GetToken(cursor, spec, &delimiter)).empty();) words.push_back(t.str());
    EXPECT_EQ(words, (std::vector<std::string>{"q1", "c", "b", "e"}));
    // After "e" the next call skips the blank, meets ';' and returns an empty token. Delimiter and
    // cursor both stay at ';', so the caller can tell this from the end of the text.
    EXPECT_EQ(delimiter, ';');
    EXPECT_EQ(*cursor, ';');

    ScanSpec comment;
    comment.comments = "*";
    // No separators were set, yet "a" ends at the blank, so a new ScanSpec already treats a blank
    // as one.
    const char* c2 = "a *b c";
    EXPECT_EQ(sp_GetToken(c2, comment), "a");
    EXPECT_EQ(sp_GetToken(c2, comment), "");
}

TEST(ScanLine, FieldsQuotesAndLimit) {
    ScanSpec spec;
    spec.separators = " \t\n\r=";
    spec.openQuotes = "\"";
    spec.closeQuotes = "\"";
    std::vector<JString> fields;
    // '=' is a separator here, so key and value become fields of their own: *#ASSOC, Category,
    // Diodes, Symbol, diode.
    EXPECT_EQ(sp_ScanLine("*#ASSOC Category=\"Diodes\" Symbol=diode", spec, fields), 5);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0], "*#ASSOC");
    EXPECT_EQ(fields[2], "Diodes");  // quotes removed
    EXPECT_EQ(fields[4], "diode");

    spec.fieldLimit = 2;
    // Fields beyond the limit are dropped, not joined to the last one, which stays "b".
    EXPECT_EQ(sp_ScanLine("a b c d", spec, fields), 2);
    EXPECT_EQ(fields[1], "b");

    EXPECT_EQ(sp_ScanLine("  ", " ", 10, fields), 0);
    // A limit of 0 means no limit, and this shorter form treats double quotes as quotes without
    // being told.
    EXPECT_EQ(sp_ScanLine("x \"y z\" w", " ", 0, fields), 3);
    EXPECT_EQ(fields[1], "y z");
}

TEST(SplitLine, KeepsEmptyFields) {
    struct Case {
        const char* text;
        char sep;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"a,b,c", ',', {"a", "b", "c"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"/usr/lib/x", '/', {"", "usr", "lib", "x"}},
        {"name;12", ';', {"name", "12"}},
        {"single", ';', {"single"}},
        {"trail;", ';', {"trail", ""}},
        {"", ',', {}},
    };
    for (const Case& c : cases) {
        std::vector<JString> parts;
        // A text with n separators gives n + 1 parts, so "trail;" has an empty second one. The
        // empty text is the exception and gives none.
        EXPECT_EQ(sp_SplitLine(c.text, c.sep, parts, 0), static_cast<int>(c.parts.size())) << c.text;
        std::vector<std::string> got;
        for (const JString& p : parts) got.push_back(p.str());
        EXPECT_EQ(got, c.parts) << c.text;
    }
}

TEST(Matching, GlobAndRegexp) {
    struct Case {
        const char* pattern;
        const char* text;
        // 0 for a match and -1 for none, so the result must not be used as a truth value;
        // sp_FilterString returns one instead.
        int glob;
    };
    // Matching ignores case and covers the whole text: "*R1*" finds "r1" in the middle thanks to
    // its stars, while "*q2" needs the text to end in q2.
    const Case cases[] = {
        {"*R1*", "PDF_lot_r1_R", 0},
        {"PDF?lot*", "pdf_LOT_x", 0},
        {"*q2", "PDF_q1", -1},
        {"[ab]x", "Bx", 0},
        {"", "", 0},
        {"a", "", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(sp_GlobMatch(c.pattern, c.text), c.glob) << c.pattern << " " << c.text;
    // Parentheses are plain characters in this kind of pattern, so "v(*)" takes in any name inside
    // them.
    EXPECT_TRUE(sp_FilterString("v(*)", "V(out)"));
    EXPECT_EQ(sp_GlobMatch(nullptr, "x"), -1);

    EXPECT_EQ(sp_RegexpMatch("PDF_.*_r[0-9]+", "pdf_lot_R12"), 0);
    EXPECT_EQ(sp_RegexpMatch("r[0-9]+", "xr12"), -1);  // whole text only
    EXPECT_EQ(sp_RegexpMatch("([unclosed", "x"), -1);  // invalid pattern: no match, no throw
}
