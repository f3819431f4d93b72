// Classification, the dot-command table and line messages.
#include <gtest/gtest.h>

#include "netlist/LineClassifier.h"
#include "netlist/tests/TestSupport.h"

namespace {

// Checks how the text of one netlist line turns into a token, a message and a set of known models.
// Each test builds its NetlistLine from a string, a path and a line number, so no file is read.
// The case table runs net_ClassifyLine, and the tests after it look at what classification rests
// on: the dot-command table, the letter table, the message builders and the model entries of a
// line. Token numbers tie these together, since letters and dot commands draw on one numbering.
// The tests share no state and can run in any order.
struct ClassifyCase {
    const char* text;
    int token;
    const char* message;  // expected message fragment, "" for none
};

class Classify : public testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, TokenAndMessage) {
    const ClassifyCase& c = GetParam();
    NetlistLine line(c.text, "/decks/amp.cir", 7);
    net_ClassifyLine(line);
    EXPECT_EQ(line.tokenId, c.token) << c.text;
    // An empty expected message picks the strict branch: the line must then carry no message at
    // all, so a stray warning on a known control fails the case.
    if (*c.message) {
        // JString::find gives -1 for "not found", not std::string::npos, so the comparison is with
        // -1.
        EXPECT_NE(line.message.find(c.message), -1) << line.message.c_str();
    } else {
        EXPECT_TRUE(line.message.empty()) << line.message.c_str();
    }
}

// The rows pin the edges of the keyword rules. Letter case and leading blanks do not matter, an
// empty line counts as a comment, and ".opt", ".option" and ".OPTIONS" share one token. The
// keyword of ".print(tran)" ends at the parenthesis. ".end", ".endl" and ".ends" stay apart
// although the first is a prefix of the others, so a match by prefix alone would break these rows.
// Unknown controls still get a token, TokUnknownDot, together with a message.
INSTANTIATE_TEST_SUITE_P(
    Lines, Classify,
    testing::Values(ClassifyCase{"R1 a b 1k", TokR, ""}, ClassifyCase{"r1 a b 1k", TokR, ""},
                    ClassifyCase{"  q1 c b e qn", TokQ, ""}, ClassifyCase{"Xamp in out amp", TokX, ""},
                    ClassifyCase{"A1 [a b] y dig", TokA, ""}, ClassifyCase{"* comment", TokComment, ""},
                    ClassifyCase{"", TokComment, ""}, ClassifyCase{".SUBCKT amp 1 2", TokSubckt, ""},
                    ClassifyCase{".Model qn npn", TokModel, ""}, ClassifyCase{".ends amp", TokEnds, ""},
                    ClassifyCase{".opt reltol=1e-4", TokOptions, ""}, ClassifyCase{".option", TokOptions, ""},
                    ClassifyCase{".OPTIONS", TokOptions, ""}, ClassifyCase{".inc a.inc", TokInclude, ""},
                    ClassifyCase{".include 'a.inc'", TokInclude, ""}, ClassifyCase{".tran 1n 1u", TokTran, ""},
                    ClassifyCase{".OP", TokOp, ""}, ClassifyCase{".ac dec 10 1 1meg", TokAc, ""},
                    ClassifyCase{".noise v(out) vin dec 10 1 1k", TokNoise, ""},
                    ClassifyCase{".dc v1 0 5 0.1", TokDc, ""}, ClassifyCase{".tf v(out) vin", TokTf, ""},
                    ClassifyCase{".sens v(out)", TokSens, ""}, ClassifyCase{".pz 1 0 2 0 vol pz", TokPz, ""},
                    ClassifyCase{".print(tran) v(1)", TokPrint, ""}, ClassifyCase{".param x=1", TokParam, ""},
                    ClassifyCase{".IF (a==1)", TokIf, ""}, ClassifyCase{".endwhile", TokEndwhile, ""},
                    ClassifyCase{".simulator pspice", TokSimulator, ""}, ClassifyCase{".end", TokEnd, ""},
                    ClassifyCase{".endl", TokEndl, ""}, ClassifyCase{".ENDS", TokEnds, ""},
                    ClassifyCase{".width in=80", TokUnknownDot, "Unknown control '.width' ignored"},
                    ClassifyCase{".plot tran v(1)", TokUnknownDot, "Unknown control '.plot' ignored"},
                    ClassifyCase{".four 1k v(out)", TokUnknownDot, "Unknown control '.four' ignored"},
                    ClassifyCase{".save all", TokUnknownDot, "Unknown control '.save' ignored"},
                    ClassifyCase{".", TokUnknownDot, "Unknown control '.' ignored"},
                    ClassifyCase{"1abc", TokNotALetter, "Unrecognised line '1abc'"},
                    ClassifyCase{"$ note", TokNotALetter, "Unrecognised line"},
                    ClassifyCase{"--START ENCRYPTION: k", TokEncryptStart, ""},
                    ClassifyCase{"--END ENCRYPTION: k", TokEncryptEnd, ""}));

TEST(DotCommandTable, EveryControlOfTheLanguageIsKnown) {
    for (const char* kw : {".subckt",       ".ends",
                           ".model",        ".param",
                           ".func",         ".global",
                           ".lib",          ".inc",
                           ".options",      ".temp",
                           ".file",         ".simulator",
                           ".load",         ".var",
                           ".keep",         ".graph",
                           ".nodeset",      ".ic",
                           ".noconv",       ".print",
                           ".setsoa",       ".revise",
                           ".merit",        ".trace",
                           ".eva",          ".user_analysis",
                           ".post_process", ".link",
                           ".endf",         ".alias",
                           ".tran",         ".op",
                           ".ac",           ".noise",
                           ".dc",           ".tf",
                           ".sens",         ".pz",
                           ".if",           ".else",
                           ".endif",        ".while",
                           ".endwhile",     ".globalvar",
                           ".error",        ".msg",
                           ".end",          ".endl"}) {
        const DotCommand* row = net_FindDotCommand(kw);
        ASSERT_NE(row, nullptr) << kw;
        // The letter table below uses the numbers 1 to 28 except 19 and 20, so 19 is the lowest
        // number a control may have.
        EXPECT_GE(row->tokenId, 19) << kw;
        EXPECT_NE(row->tokenId, TokNotALetter) << kw;
        // kw + 1 steps over the dot, so ".tran" is looked up as "tran". Comparing pointers asks
        // for the same table row, which is stricter than an equal token.
        EXPECT_EQ(net_FindDotCommand(kw + 1), row) << "without the dot: " << kw;
    }
    // One token per spelling group, and the analyses in the table's order.
    EXPECT_EQ(net_FindDotCommand(".OPT")->tokenId, net_FindDotCommand("options")->tokenId);
    EXPECT_STREQ(net_DotCommandName(TokTran), ".tran");
    int previous = 0;
    // The rows are used without a null check. All eight keywords are also in the list above, where
    // ASSERT_NE ends the test if one is missing.
    for (const char* kw : {".tran", ".op", ".ac", ".noise", ".dc", ".tf", ".sens", ".pz"}) {
        const DotCommand* row = net_FindDotCommand(kw);
        EXPECT_TRUE(row->flags & DotAnalysis);
        // The comparison is strict, so two analyses with the same token fail as well as two in the
        // wrong order.
        EXPECT_GT(row->tokenId, previous);
        previous = row->tokenId;
    }
}

TEST(LetterTokens, MatchTheLetterTable) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // tokens[i] belongs to letters[i]: 'a' is 26, 'q' is 2, 'r' is 1 and 'x' is 7. No number
    // occurs twice, which is what lets net_TokenLetter lead back to a single letter.
    const int tokens[] = {26, 21, 3,  4, 9, 12, 13, 14, 6, 15, 11, 8,  10,
                          27, 23, 28, 2, 1, 16, 17, 22, 5, 18, 7,  25, 24};
    for (size_t i = 0; i < letters.size(); ++i) {
        EXPECT_EQ(net_LetterTokenId(letters[i]), tokens[i]) << letters[i];
        // In ASCII a capital lies 32 below its small letter ('a' is 97, 'A' is 65). Both give the
        // same token, and the way back yields the small letter.
        EXPECT_EQ(net_LetterTokenId(static_cast<char>(letters[i] - 32)), tokens[i]);
        EXPECT_EQ(net_TokenLetter(tokens[i]), letters[i]);
        EXPECT_TRUE(net_IsDeviceToken(tokens[i]));
    }
    for (char c : {'1', '$', '.', '\0'}) EXPECT_EQ(net_LetterTokenId(c), TokNotALetter);
    // 19 and 20 are the two gaps in the letter numbers, while 0 and 53 lie outside their range.
    // The answer for them is the character code 0, not the digit '0'.
    for (int t : {0, 19, 20, 53}) EXPECT_EQ(net_TokenLetter(t), 0);
}

TEST(LineMessages, ErrorsAndWarningsAppendOnNewLines) {
    NetlistLine line("R1 a b", "/work/decks/amp.cir", 12);
    net_ReportLineWarning(line, "Odd value '%s'", "x");
    // A warning must not count as an error, since the two states are asked for separately and a
    // line can have both.
    EXPECT_FALSE(line.hasError());
    EXPECT_TRUE(line.hasWarning());
    net_ReportLineError(line, "Missing %s", "value");
    EXPECT_TRUE(line.hasError());
    // The newline stands between two messages and not after the last one. net_FormatLineMessage
    // adds the closing newline itself, as the expectation below shows.
    EXPECT_EQ(line.message, "*** Warning *** Odd value 'x'\n*** ERROR *** Missing value");
    // The folder is dropped from the location, and the separator is a comma here but parentheses
    // in the formatted message.
    EXPECT_EQ(line.locationText(), "amp.cir,12");
    EXPECT_EQ(net_FormatLineMessage(line),
              "amp.cir(12): R1 a b\n*** Warning *** Odd value 'x'\n*** ERROR *** Missing value\n");
}

TEST(LineMessages, LongTextIsCutInMessages) {
    // The leading digit makes this an unrecognised line, whose message quotes the text. Without a
    // cut the message would be longer than 100000 characters.
    std::string word = "1" + std::string(100000, 'z');
    NetlistLine line(word.c_str(), "a.cir", 1);
    net_ClassifyLine(line);
    EXPECT_LT(line.message.length(), 200u);
}

// A stand-alone model definition that knows just its name and its device letter, enough to drive
// the lookups of a line without parsing a model.
class Definition : public LineModelDef {
public:
    Definition(const char* name, int token) : name_(name), token_(token) {}
    bool sameModel(const ModelDefKey& key) const override {
        // The name is compared without regard to case. The letter counts unless the key sets
        // anyLetter, and a kind other than 0 never matches.
        return key.name.equalsNoCase(name_) && (key.anyLetter || key.tokenId == token_) && key.kind == 0;
    }

private:
    JString name_;
    int token_;
};

TEST(LineModels, FoundOnlyWhenResolvedAndOfTheLinesLetter) {
    NetlistLine line("Q1 c b e qn", "a.cir", 3);
    line.tokenId = TokQ;
    auto qn = std::make_shared<Definition>("qn", TokQ);
    auto qx = std::make_shared<Definition>("qx", TokQ);
    auto dn = std::make_shared<Definition>("dn", TokD);
    // The flag of each entry tells whether the model was found. qx is recorded as not found, and
    // dn is found but belongs to another letter.
    line.localModels = {{qn, true}, {qx, false}, {dn, true}};
    std::shared_ptr<LineModelDef> out;
    EXPECT_TRUE(line.findLocalModel("QN", &out, 0));
    EXPECT_EQ(out, qn);
    // The false flag of qx does not stop findLocalModel, while hasLocalModel below answers false
    // for the same name. The null pointer asks for the answer without the definition.
    EXPECT_TRUE(line.findLocalModel("qx", nullptr, 0));
    // The name and letter fit here; kind 1 is what sameModel turns down.
    EXPECT_FALSE(line.findLocalModel("qn", &out, 1));
    EXPECT_FALSE(line.findLocalModel("dn", &out, 0));  // a D model is not a model of a Q line
    EXPECT_TRUE(line.hasLocalModel("qn"));
    EXPECT_FALSE(line.hasLocalModel("qx"));  // recorded but never found
}

}  // namespace
