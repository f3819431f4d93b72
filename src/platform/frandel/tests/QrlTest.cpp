/*
 * Exercises the command language from word splitting up to script plug-ins. Most parser tests send
 * lines to one recording command, which stores what it received in a global that the fixture
 * resets, while a capturing message handler collects the reports. Two small script functions,
 * registered statically like the command, serve the tests of calls inside lines. The plug-in tests
 * load real libraries from a folder set at build time and share the process-wide plug-in table, so
 * what one test loads stays loaded for the next.
 */
#include "platform/frandel/Qrl.h"

#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Streams.h"
#include "platform/gorlith/FuncDef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Joins all message texts and notes one kind per emitted text, so a test can check wording,
// severity and number of messages.
struct CaptureHandler : MessageHandler {
    std::string all;
    std::vector<int> kinds;
    void emitText(int kind, const char* text) override {
        kinds.push_back(kind);
        all += text;
    }
};

// ---- Word splitting ------------------------------------------------------

struct SplitCase {
    const char* line;
    std::vector<std::string> words;
};

class SplitWords : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWords, QuotesGroupAndAreRemoved) { EXPECT_EQ(qrl_SplitWords(GetParam().line), GetParam().words); }

// A quote may open in the middle of a word: in a x"y z"w the blank is kept and the w still joins,
// giving "xy zw". A pair of quotes with nothing inside yields an empty word, not none. An unclosed
// quote runs to the end of the line without an error.
INSTANTIATE_TEST_SUITE_P(Lines, SplitWords,
                         ::testing::Values(SplitCase{"", {}}, SplitCase{" \t ", {}},
                                           SplitCase{"Run /force x.cir", {"Run", "/force", "x.cir"}},
                                           SplitCase{"Run\t/force \t x.cir\r\n", {"Run", "/force", "x.cir"}},
                                           SplitCase{"Run \"my netlist.cir\" b", {"Run", "my netlist.cir", "b"}},
                                           SplitCase{"a x\"y z\"w", {"a", "xy zw"}},
                                           SplitCase{"a \"\" b", {"a", "", "b"}},
                                           SplitCase{"a \"say \\\"hi\\\"\"", {"a", "say \"hi\""}},
                                           SplitCase{"a \"c:\\\\dir\\\\\" b", {"a", "c:\\dir\\", "b"}},
                                           SplitCase{"a \"x\\y\"", {"a", "x\\y"}},  // a lone backslash stays
                                           SplitCase{"a b\\\"c", {"a", "b\\c"}},  // outside quotes a backslash is plain
                                           SplitCase{"a \"open to the end", {"a", "open to the end"}}));

// The hard words are those that could break out of their quotes. An unescaped quote would let
// /extra become a word of its own, and an undoubled final backslash would escape the closing quote
// and swallow the tail. The words before and after show that the quoted one ends where it should.
TEST(QuoteWord, RoundTripsThroughTheSplitter) {
    const std::vector<std::string> words = {
        "plain", "with blank", "tab\there", "", "quote\"inside", "x.cir\" /extra \"y", "back\\slash end\\", "\\\"",
    };
    for (const std::string& w : words) {
        std::string line = "Cmd " + qrl_QuoteWord(w) + " tail";
        EXPECT_EQ(qrl_SplitWords(line), (std::vector<std::string>{"Cmd", w, "tail"})) << line;
    }
    // A word without blanks or quotes is left bare.
    EXPECT_EQ(qrl_QuoteWord("plain"), "plain");
    EXPECT_EQ(qrl_QuoteWord("a b"), "\"a b\"");
}

// ---- Registry and parsing ------------------------------------------------

struct Seen {
    // Global because a command handler is a plain function pointer and has no other place to leave
    // what it saw.
    int calls = 0;
    std::vector<std::string> argv;
    bool terminated = false;
    bool gui = false;
} seen;

// The result depends on the word count alone: up to one argument gives 0, two or more give 1.
// Tests choose success or failure by the line they send.
int recordCommand(int argc, char** argv, MessageHandler& mh, bool gui) {
    ++seen.calls;
    seen.argv.assign(argv, argv + argc);
    // Reading argv[argc] is valid because the parser appends a null entry behind the words.
    seen.terminated = argv[argc] == nullptr;
    seen.gui = gui;
    mh.info("recorded\n");
    return argc > 2 ? 1 : 0;
}

// Registered during static initialisation, so it is there before any test runs. The flags are
// QRL_LISTED plus QRL_FLAG_1, 8 + 1 = 9.
QrlCommandDef recordDef("TestRecord", recordCommand, 9, __FILE__, __LINE__);

class Parse : public ::testing::Test {
protected:
    // The recorder outlives each test, so counts from an earlier one would otherwise carry over.
    void SetUp() override { seen = Seen(); }
    CaptureHandler mh;
};

TEST_F(Parse, FindsCommandWithoutRegardToCaseAndPassesWords) {
    QrlParseOptions options;
    options.guiAction = true;
    EXPECT_EQ(qrl_ParseLine("testrecord \"a b\"", mh, options), 0);
    EXPECT_EQ(seen.calls, 1);
    // argv[0] keeps the spelling of the line, not the registered one.
    EXPECT_EQ(seen.argv, (std::vector<std::string>{"testrecord", "a b"}));
    EXPECT_TRUE(seen.terminated);
    EXPECT_TRUE(seen.gui);
    EXPECT_EQ(mh.all, "recorded\n");
}

TEST_F(Parse, HandlerResultIsTheParseResult) {
    // Three words make the recorder answer 1, which must come back unchanged.
    EXPECT_EQ(qrl_ParseLine("TESTRECORD x y", mh), 1);
    EXPECT_FALSE(seen.gui);
}

TEST_F(Parse, UnknownCommandIsReportedAndFails) {
    // The name is neither a command nor a script function; the parser tries both before it
    // reports.
    EXPECT_EQ(qrl_ParseLine("Frobnicate now", mh), 1);
    EXPECT_EQ(mh.all, "Unknown command 'Frobnicate'\n");
    ASSERT_EQ(mh.kinds.size(), 1u);
    EXPECT_EQ(mh.kinds[0], MessageHandler::Error);
}

TEST_F(Parse, BlankAndCommentLinesDoNothing) {
    // The last line splits into a single empty word, which the parser treats like a blank line. A
    // "#" or "*" counts only as the first character of the first word.
    for (const char* line : {"", "   ", "# TestRecord", "* TestRecord", "\"\""}) {
        EXPECT_EQ(qrl_ParseLine(line, mh), 0) << line;
    }
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(mh.all, "");
}

// The first line has two words and gives 0, the second has four and gives 1, so the results also
// show which line ran. A stream with nothing left to read counts as nothing to do.
TEST_F(Parse, ReadsExactlyOneLineFromTheStream) {
    kzstrstream in("TestRecord first\nTestRecord second x y\n");
    EXPECT_EQ(qrl_Parse(in, mh, QrlParseOptions()), 0);
    EXPECT_EQ(seen.argv, (std::vector<std::string>{"TestRecord", "first"}));
    EXPECT_EQ(qrl_Parse(in, mh, QrlParseOptions()), 1);
    EXPECT_EQ(seen.calls, 2);
    kzstrstream empty("");
    EXPECT_EQ(qrl_Parse(empty, mh, QrlParseOptions()), 0);
}

int otherCommand(int, char**, MessageHandler& mh, bool) {
    mh.info("other\n");
    return 0;
}

TEST_F(Parse, RunTimeRegistrationHidesAndRestores) {
    {
        // The name differs in case only, so lookup, which runs from the newest registration back,
        // meets this one first.
        QrlCommandDef shadow("testRECORD", otherCommand, 8, __FILE__, __LINE__);
        EXPECT_EQ(qrl_ParseLine("TestRecord", mh), 0);
        EXPECT_EQ(seen.calls, 0);
        EXPECT_EQ(mh.all, "other\n");
    }
    EXPECT_EQ(qrl_ParseLine("TestRecord", mh), 0);
    EXPECT_EQ(seen.calls, 1);
    // The shadow had flags 8, so 9 proves that the original record is back.
    EXPECT_EQ(qrl_FindCommand("testrecord")->flags, 9);
}

// The replacement changes the existing record in place, and that record goes away with mine at the
// end of the test. The new flags are 8 + 4 = 12.
TEST_F(Parse, ReplaceCommandChangesHandlerAndFlags) {
    QrlCommandDef mine("TestReplaceMe", recordCommand, 8, __FILE__, __LINE__);
    EXPECT_TRUE(qrl_ReplaceCommand("testreplaceme", otherCommand, 12));
    EXPECT_EQ(qrl_ParseLine("TestReplaceMe", mh), 0);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(qrl_FindCommand("TestReplaceMe")->flags, 12);
    EXPECT_FALSE(qrl_ReplaceCommand("NoSuchCommand", otherCommand, 8));
}

// ---- Script functions in command lines -----------------------------------

std::vector<std::string> g_called;

// Its text arguments joined by "+", as one text.
int joinFunction(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    std::string joined;
    // No "+" goes before the first text: a and b give "a+b", and no arguments give an empty text.
    for (int i = 0; i < args.count(); ++i) joined += (i ? "+" : "") + std::string(args.stringData(i)[0]);
    g_called.push_back(joined);
    // The result takes over the malloc'ed copy, as it does with the slots of a plug-in.
    result.makeString(1)[0] = strdup(joined.c_str());
    return 0;
}

// Half its real argument.
int halfFunction(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    result.makeReal(1)[0] = args.data(0)[0] / 2;
    return 0;
}

// The info must be defined before its FuncDef, since objects in one source file are initialised in
// order of definition.
FuncInfo joinInfo = {"TestJoin", {FUNC_ARG_STRING, FUNC_ARG_STRING}, funcArgCounts(0, 2), joinFunction, 256, {}};
FuncDef joinDef(joinInfo);
// FUNC_ARG_REAL makes the parser convert the word to a number before the call, engineering suffix
// included.
FuncInfo halfInfo = {"TestHalf", {FUNC_ARG_REAL}, funcArgCounts(1, 1), halfFunction, 256, {}};
FuncDef halfDef(halfInfo);

TEST_F(Parse, CallsAreReplacedByTheirFirstValueBeforeTheLineIsSplit) {
    struct Case {
        const char* line;
        std::vector<std::string> argv;
    };
    // In the first case 3k is read as 3000, halved, and printed as 1500 directly behind the r. In
    // the nested case the inner call runs first, so TestJoin receives 2.5 and x. In the last one
    // the quotes only keep p q together as one argument; the returned text carries none, so it
    // becomes two words.
    const Case cases[] = {
        {"TestRecord r$(TestHalf 3k)", {"TestRecord", "r1500"}},
        {"TestRecord $(TestJoin a b)", {"TestRecord", "a+b"}},
        {"TestRecord $(TestJoin $(TestHalf 5) x)", {"TestRecord", "2.5+x"}},
        // An empty result leaves nothing; inside quotes nothing is called.
        {"TestRecord <$(TestJoin)>", {"TestRecord", "<>"}},
        {"TestRecord \"$(TestHalf 1)\"", {"TestRecord", "$(TestHalf 1)"}},
        // The substituted text is split like the rest of the line.
        {"TestRecord $(TestJoin \"p q\")", {"TestRecord", "p", "q"}},
    };
    for (const Case& c : cases) {
        // SetUp runs once per test, not once per case, so the recorder is reset here.
        seen = Seen();
        // Mirrors the recorder's rule: more than two words give 1.
        EXPECT_EQ(qrl_ParseLine(c.line, mh), c.argv.size() > 2 ? 1 : 0) << c.line;
        EXPECT_EQ(seen.argv, c.argv) << c.line;
    }
    // Leaving out the first letter matches both "Error" and "error".
    EXPECT_EQ(mh.all.find("rror"), std::string::npos) << mh.all;
}

TEST_F(Parse, ALineMayCallAFunctionForWhatItDoes) {
    g_called.clear();
    // No command has this name, so the parser falls back to the script function. Its value is
    // dropped, and nothing is printed.
    EXPECT_EQ(qrl_ParseLine("testjoin first second", mh), 0);
    EXPECT_EQ(g_called, std::vector<std::string>{"first+second"});
    EXPECT_EQ(mh.all, "");
}

TEST_F(Parse, FailedCallsFailTheLineWithoutRunningIt) {
    // The lines with "$(" fail during expansion, before the command is looked up, so the recorder
    // never runs. The last line has no "$(" and fails in the direct call, whose nonzero status
    // becomes 1.
    const char* lines[] = {
        "TestRecord $(NoSuchFunction)",  // unknown function
        "TestRecord $(TestHalf)",        // too few arguments
        "TestRecord $(TestHalf abc)",    // a real that is no number
        "TestRecord $(TestHalf 1",       // not closed
        "TestRecord $( )",               // no name
        "TestHalf 1 2",                  // too many, as a statement
    };
    for (const char* line : lines) {
        // Cleared for each line, so that every failure has to produce a message of its own.
        mh.all.clear();
        EXPECT_EQ(qrl_ParseLine(line, mh), 1) << line;
        EXPECT_FALSE(mh.all.empty()) << line;
    }
    EXPECT_EQ(seen.calls, 0);
}

TEST(CommandList, HoldsEveryCommandInRegistrationOrder) {
    QrlCommandDef a("TestListA", otherCommand, 8, "a.cpp", 10);
    QrlCommandDef b("TestListB", otherCommand, 4, "b.cpp", 20);
    std::vector<const QrlCommand*> list;
    qrl_GetCommandList(list);
    // The two commands above and the static recorder make at least three. Positions are counted
    // from the end because other commands may have registered earlier.
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[list.size() - 2]->name, "TestListA");
    EXPECT_EQ(list.back()->name, "TestListB");
    EXPECT_EQ(list.back()->flags, 4);
    EXPECT_EQ(list.back()->file, "b.cpp");
    EXPECT_EQ(list.back()->line, 20);
}

TEST(CheckUsage, ReportsUsageAndBadArguments) {
    struct Case {
        int count;
        const char* first;
        bool stops;
        const char* text;
        int kind;
    };
    // DoIt is not registered, so the name is printed as given. A kind of -1 marks the cases that
    // must print nothing.
    const Case cases[] = {
        {1, "?", true, "Usage:\nDoIt <file>\n", MessageHandler::Info},
        {-1, "", true, "Bad arguments to command. Correct usage:\nDoIt <file>\n", MessageHandler::Error},
        {1, "x.cir", false, "", -1},
        {2, "?", false, "", -1},  // "?" only counts alone
        {0, "", false, "", -1},
    };
    for (const Case& c : cases) {
        CaptureHandler mh;
        EXPECT_EQ(qrl_CheckUsage(c.count, c.first, "DoIt", "<file>", mh), c.stops) << c.count << c.first;
        EXPECT_EQ(mh.all, c.text);
        if (c.kind >= 0) {
            ASSERT_EQ(mh.kinds.size(), 1u);
            EXPECT_EQ(mh.kinds[0], c.kind);
        }
    }
}

// ---- Script plug-ins -----------------------------------------------------

TEST(ScriptPlugins, LoadsDeclaredFunctionsAndSkipsOtherLibraries) {
    CaptureHandler mh;
    // The count covers newly loaded plug-ins only, so this test has to be the first in the process
    // to load the folder.
    EXPECT_EQ(qrl_LoadScriptPlugins(HALVERN_TEST_PLUGIN_DIR, &mh), 1);
    // Both refused libraries are named once each.
    EXPECT_NE(mh.all.find("NotAPlugin.so' is not a script plug-in"), std::string::npos) << mh.all;
    EXPECT_NE(mh.all.find("WrongSizes.so' was built for another interface"), std::string::npos) << mh.all;
    EXPECT_EQ(vec_FindFunction("TestListA"), nullptr);

    // Looked up in lower case although declared as SplitAtComma.
    const FuncInfo* split = vec_FindFunction("splitatcomma");
    ASSERT_NE(split, nullptr);
    // Both limits come back out of the packed argCounts that the loader filled from the
    // declaration.
    EXPECT_EQ(funcMinArgs(*split), 1);
    EXPECT_EQ(funcMaxArgs(*split), 2);
    EXPECT_EQ(split->argTypes[0], FUNC_ARG_STRING);
    EXPECT_EQ(split->argTypes[2], FUNC_ARG_NONE);

    // Loading again neither reloads nor registers twice.
    CaptureHandler again;
    // The accepted library is skipped by its recorded path. The refused ones are tried again,
    // which is why their messages go to a separate handler.
    EXPECT_EQ(qrl_LoadScriptPlugins(HALVERN_TEST_PLUGIN_DIR, &again), 0);
    int copies = 0;
    for (const FuncInfo* f : vec_GetFunctionList()) copies += std::string(f->name) == "SplitAtComma";
    EXPECT_EQ(copies, 1);
}

TEST(ScriptPlugins, CallsGoThroughTheFrameAndBack) {
    CaptureHandler mh;
    // The count is not checked: it is 0 when an earlier test has loaded the folder, and 1 when
    // this test runs alone.
    qrl_LoadScriptPlugins(HALVERN_TEST_PLUGIN_DIR, &mh);

    FuncArgs args;
    // One argument holding two texts, not two arguments. The empty pieces of "a,,b," are dropped,
    // so a, b and c remain.
    args.addStrings({"a,,b,", "c"});
    FuncResult result;
    ASSERT_EQ(vec_CallFunction("SplitAtComma", args, result, mh), 0);
    ASSERT_EQ(result.kind(), FuncResult::Strings);
    ASSERT_EQ(result.size(), 3);
    EXPECT_STREQ(result.stringAt(0), "a");
    EXPECT_STREQ(result.stringAt(1), "b");
    EXPECT_STREQ(result.stringAt(2), "c");

    FuncArgs none;
    FuncResult empty;
    EXPECT_EQ(vec_CallFunction("ReturnNothing", none, empty, mh), 0);
    EXPECT_EQ(empty.kind(), FuncResult::Empty);

    // Argument kinds reach the plug-in; the handler's status comes back.
    FuncArgs mixed;
    mixed.addStrings({"x"});
    FuncResult counted;
    // The status 3 does not discard the values; the adapter hands over both texts as well.
    EXPECT_EQ(vec_CallFunction("CountArgs", mixed, counted, mh), 3);
    ASSERT_EQ(counted.size(), 2);
    EXPECT_STREQ(counted.stringAt(0), "1");
    EXPECT_STREQ(counted.stringAt(1), "2");

    // The declared counts are enforced by the host.
    FuncArgs tooMany;
    // Each addStrings call adds one argument, so this makes three where two are the declared
    // maximum.
    for (int i = 0; i < 3; ++i) tooMany.addStrings({"x"});
    FuncResult refused;
    EXPECT_EQ(vec_CallFunction("SplitAtComma", tooMany, refused, mh), FUNC_CALL_BAD_ARGS);
}

TEST(ScriptPlugins, MissingFolderLoadsNothingQuietly) {
    CaptureHandler mh;
    // The absolute path is used as it stands, and a folder that does not exist ends the load
    // before any library is tried.
    EXPECT_EQ(qrl_LoadScriptPlugins("/nonexistent/halvern/scripts", &mh), 0);
    EXPECT_EQ(mh.all, "");
}

}  // namespace
