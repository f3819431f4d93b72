// Line sources: logical lines, includes, library sections, bad input.
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "netlist/LineClassifier.h"
#include "netlist/tests/TestSupport.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/SpiceStream.h"

namespace {

// Reads netlist text through the streams and line sources and checks what comes out: the joined
// text, the file and line number of each line, and the errors attached to it. The first tests use
// the physical stream by itself. Most of the others write small decks into a temporary folder,
// open the top file as a source and drain it with readAll, which follows includes and library
// sections on the way. Trouble inside a deck shows up as an error on a line, while a top file that
// cannot be used leaves the source closed with an openError. Tests that change the process-wide
// decoder or option reset them.
TEST(SpiceStream, JoinsContinuationsOverCommentsAndKeepsFirstLineNumbers) {
    NewSpiceStream s = NewSpiceStream::fromText("R1 a b\r\n* note\r\n\r\n+ 1k\n  + tc1=1\nC1 a 0 1p\r* last\n+ c\n");
    JString line;
    int n = 0;
    ASSERT_TRUE(s.gets(line, n));
    // The "+" itself becomes a blank and the blank after it stays, hence the two blanks before
    // "1k". Blanks in front of a "+" are dropped.
    EXPECT_EQ(line, "R1 a b  1k  tc1=1");
    EXPECT_EQ(n, 1);
    // The comment and the empty line between R1 and its continuation do not appear in the joined
    // text, but they are kept here.
    EXPECT_EQ(s.skippedLines().size(), 2u);
    ASSERT_TRUE(s.gets(line, n));
    EXPECT_EQ(line, "C1 a 0 1p  c");
    EXPECT_EQ(n, 6);
    EXPECT_FALSE(s.gets(line, n));
}

TEST(SpiceStream, CommentsBeforeANonContinuationAreReadAgain) {
    NewSpiceStream s = NewSpiceStream::fromText("R1 a b 1\n* c1\n* c2\nR2 a b 2\n");
    std::vector<std::pair<std::string, int>> got;
    JString line;
    int n = 0;
    while (s.gets(line, n)) got.emplace_back(line.str(), n);
    // To see whether R1 goes on, the stream has to look past both comments. As R2 is no
    // continuation, they must come back as lines of their own with their own numbers.
    const std::vector<std::pair<std::string, int>> want = {{"R1 a b 1", 1}, {"* c1", 2}, {"* c2", 3}, {"R2 a b 2", 4}};
    EXPECT_EQ(got, want);
}

TEST(SpiceStream, OffsetsBoundTheBytesRead) {
    TempFolder dir;
    const std::string text = "* head\n.model a r\n.subckt s 1 2\nR1 1 2 1\n.ends\ntail\n";
    const std::string path = dir.write("lib.lib", text);
    const long start = static_cast<long>(text.find(".subckt"));
    const long end = static_cast<long>(text.find("tail"));
    // The end offset is exclusive: reading stops before "tail", so that line is not returned.
    NewSpiceStream s(path.c_str(), start, end);
    // The stream never sees the two lines before the start offset, so it has to be told the number
    // of its first line.
    s.setFirstLine(3);
    JString line;
    int n = 0;
    std::vector<int> numbers;
    while (s.gets(line, n)) numbers.push_back(n);
    EXPECT_EQ(numbers, (std::vector<int>{3, 4, 5}));
}

TEST(Source, IncludesAndSectionsGiveFileAndLineOfEveryLine) {
    FileSource source(fixturePath("top.cir").c_str());
    ASSERT_TRUE(source.isOpen()) << source.openError().c_str();
    std::vector<std::string> got;
    for (const NetlistLine& l : readAll(source)) {
        // The title carries the comment token as well, so its flag is needed to keep it in the
        // list.
        if (l.tokenId == TokComment && !(l.flags & NetlistLine::Title)) continue;
        got.push_back(sp_GetFileName(l.fileName).str() + ":" + std::to_string(l.lineNumber) + " " +
                      l.workingText.str());
        EXPECT_TRUE(l.message.empty()) << l.message.c_str();
    }
    // The order is that of reading: an include or .lib line comes first, then the lines it brings
    // in, then the rest of the including file. A .lib with a section gives only the lines of that
    // section, here 6 to 9 of models.lib. The .lib without a section gives no lines of the
    // library, just itself.
    const std::vector<std::string> want = {
        "top.cir:1 include and library sections",
        "top.cir:3 R1 in out 1k  tc1=0.001",  // inline comment gone, continuation joined
        "top.cir:5 .include \"sub/parts.inc\"",
        "parts.inc:2 R2 out mid 2k",
        "parts.inc:3 .inc deeper.inc",  // relative to the including file's folder
        "deeper.inc:1 L1 mid 0 1u",
        "parts.inc:4 R3 mid 0 3k",  // .end of an include ends only that file
        "top.cir:6 V1 in 0 DC 1",
        "top.cir:7 .lib models.lib typical",
        "models.lib:6 .model ntyp nmos level=1 vto=0.5",
        "models.lib:8 .param corner=1",
        "models.lib:9 .endl typical",
        "top.cir:8 .lib models.lib",
        "top.cir:9 C1 out 0 1p",
        "top.cir:10 .end",
    };
    EXPECT_EQ(got, want);
    // The deck names models.lib twice, once with a section and once without, yet the list holds it
    // once.
    ASSERT_EQ(source.libraryFiles().size(), 1u);
    EXPECT_EQ(sp_GetFileName(source.libraryFiles()[0]), "models.lib");
    EXPECT_TRUE(source.endSeen());
}

TEST(Source, ContinuationKeepsTheFirstReadTextJoined) {
    FileSource source(fixturePath("top.cir").c_str());
    auto lines = readAll(source);
    ASSERT_GT(lines.size(), 2u);
    // The first-read text keeps the inline comment. The comment must be stripped before the lines
    // are joined, since a ";" in the joined line would swallow the tc1=0.001 that follows.
    EXPECT_EQ(lines[2].firstReadText, "R1 in out 1k ; inline comment  tc1=0.001");
    EXPECT_EQ(lines[2].workingText, "R1 in out 1k  tc1=0.001");
}

struct BadIncludeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, text; first is the netlist
    int errorLine;
    const char* message;
};

class BadInclude : public testing::TestWithParam<BadIncludeCase> {};

TEST_P(BadInclude, IsALineErrorWithFileAndLine) {
    const BadIncludeCase& c = GetParam();
    TempFolder dir;
    std::string top;
    for (const auto& [name, text] : c.files) {
        const std::string p = dir.write(name, text);
        // Only the first file is opened by the test. The others are reached through it or not at
        // all.
        if (top.empty()) top = p;
    }
    FileSource source(top.c_str());
    int errors = 0;
    for (const NetlistLine& l : readAll(source)) {
        if (!l.hasError()) continue;
        ++errors;
        EXPECT_EQ(l.lineNumber, c.errorLine);
        EXPECT_NE(l.message.find(c.message), -1) << l.message.c_str();
        EXPECT_TRUE(l.message.startsWith("*** ERROR *** "));
        const JString listed = net_FormatLineMessage(l);
        // The file name is taken from the line itself, so this checks the layout and the number of
        // the listed message but not which file it names.
        EXPECT_TRUE(listed.startsWith((sp_GetFileName(l.fileName) + "(" + std::to_string(c.errorLine) + "): ").c_str()))
            << listed.c_str();
    }
    // Exactly one error is allowed, so a refused include must not set off further errors in the
    // files around it.
    EXPECT_EQ(errors, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInclude,
    testing::Values(
        BadIncludeCase{"missing",
                       {{"a.cir", "t\nR1 a 0 1\n.inc nothere.inc\n.end\n"}},
                       3,
                       "Cannot open include file 'nothere.inc'"},
        BadIncludeCase{"self", {{"a.cir", "t\n.include a.cir\n"}}, 2, "Recursive include of file 'a.cir'"},
        BadIncludeCase{"cycle",
                       {{"a.cir", "t\n.inc b.inc\n"}, {"b.inc", "R1 1 0 1\n.inc a.cir\n"}},
                       2,
                       "Recursive include of file 'a.cir'"},
        BadIncludeCase{"no section",
                       {{"a.cir", "t\n\n.lib m.lib nope\n"}, {"m.lib", ".lib tt\n.endl\n"}},
                       3,
                       "Section 'nope' not found in library file 'm.lib'"},
        BadIncludeCase{"no name", {{"a.cir", "t\n.include\n"}}, 2, "Missing file name"},
        BadIncludeCase{"recursive section",
                       {{"a.cir", "t\n.lib m.lib tt\n"}, {"m.lib", ".lib tt\n.lib m.lib tt\n.endl\n"}},
                       2,
                       "Recursive .lib section 'tt' of 'm.lib'"},
        // Devices and folders are refused before a byte is read:
        // /dev/zero would otherwise be read without end.
        BadIncludeCase{"device", {{"a.cir", "t\n.include /dev/zero\n"}}, 2, "'/dev/zero' is not a regular file"},
        BadIncludeCase{"folder", {{"a.cir", "t\nR1 a 0 1\n.inc .\n"}}, 3, "'.' is not a regular file"},
        BadIncludeCase{
            "device section", {{"a.cir", "t\n.lib /dev/urandom tt\n"}}, 2, "'/dev/urandom' is not a regular file"},
        BadIncludeCase{"no endl",
                       {{"a.cir", "t\n.lib m.lib tt\n"}, {"m.lib", ".lib tt\nR1 1 0 1\n.lib ff\nR2 1 0 2\n.endl\n"}},
                       3,
                       "Missing .endl for section 'tt' before '.lib ff'"}),
    [](const auto& info) {
        std::string n = info.param.name;
        // Test names allow only letters, digits and underscores, so "no section" becomes
        // "no_section".
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST(Source, IncludeDepthIsBounded) {
    TempFolder dir;
    // Each file includes the next: 40 levels, more than the limit.
    for (int i = 0; i < 40; ++i)
        dir.write("f" + std::to_string(i) + ".inc",
                  "R" + std::to_string(i) + " a 0 1\n.inc f" + std::to_string(i + 1) + ".inc\n");
    // The last file ends the chain, so the files themselves are complete and the one expected
    // error can come only from the nesting limit.
    dir.write("f40.inc", "R40 a 0 1\n");
    const std::string top = dir.write("top.cir", "title\n.inc f0.inc\n");
    FileSource source(top.c_str());
    int errors = 0;
    for (const NetlistLine& l : readAll(source))
        if (l.hasError()) {
            ++errors;
            EXPECT_NE(l.message.find("Include nesting too deep"), -1);
        }
    EXPECT_EQ(errors, 1);
}

TEST(Source, MissingFileDoesNotOpen) {
    FileSource source("/nonexistent/deck.cir");
    EXPECT_FALSE(source.isOpen());
    EXPECT_TRUE(source.openError().startsWith("Cannot open file '/nonexistent/deck.cir'"));
    NetlistLine l;
    // next() on a source that did not open returns false, so a reading loop simply ends.
    EXPECT_FALSE(source.next(l));
}

TEST(Source, SourcesThatAreNoRegularFileAreRefusedWithoutWaiting) {
    TempFolder dir;
    const std::string fifo = dir.path() + "/pipe.inc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened without O_NONBLOCK, a FIFO with no writer blocks for ever.
    const std::string top = dir.write("top.cir", "title\n.include pipe.inc\nR1 a 0 1\n");
    FileSource source(top.c_str());
    int errors = 0;
    for (const NetlistLine& l : readAll(source))
        if (l.hasError()) {
            ++errors;
            EXPECT_EQ(l.lineNumber, 2);
            EXPECT_NE(l.message.find("'pipe.inc' is not a regular file"), -1) << l.message.c_str();
        }
    EXPECT_EQ(errors, 1);
    // The same refusal holds for the top file. There it is an openError with the path as given,
    // while the include above gave a line error.
    for (const std::string& path : {fifo, dir.path(), std::string("/dev/zero")}) {
        FileSource refused(path.c_str());
        EXPECT_FALSE(refused.isOpen()) << path;
        EXPECT_EQ(refused.openError(), JString(("'" + path + "' is not a regular file").c_str())) << path;
    }
}

TEST(Source, TheFilesOfANetlistShareOneSizeLimit) {
    TempFolder dir;
    // The length counts in the sums below: 7 characters before the digits, 40 digits and the
    // newline make 48.
    dir.write("b.inc", "R2 a 0 " + std::string(40, '1') + "\n");                      // 48 bytes
    const std::string top = dir.write("top.cir", "title\n.inc b.inc\n.inc b.inc\n");  // 28 bytes
    SourceOptions options = FileSource::titleOptions();
    // The top file and the first include fit; the second would pass the limit.
    options.maxBytes = 28 + 48 + 47;
    FileSource source(top.c_str(), options);
    ASSERT_TRUE(source.isOpen());
    int errors = 0, resistors = 0;
    for (const NetlistLine& l : readAll(source)) {
        if (l.tokenId == TokR) ++resistors;
        if (!l.hasError()) continue;
        ++errors;
        EXPECT_EQ(l.lineNumber, 3);
        EXPECT_NE(l.message.find("'b.inc' takes the netlist past its size limit (1024 MB)"), -1) << l.message.c_str();
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(resistors, 1);
    // The refused include is not counted, so the sum stays at 76.
    EXPECT_EQ(source.bytesRead(), 28u + 48u);
    // A top file larger than the limit is not read at all.
    options.maxBytes = 27;
    // The top file has 28 bytes, one more than is now allowed.
    FileSource tooLarge(top.c_str(), options);
    EXPECT_FALSE(tooLarge.isOpen());
    EXPECT_EQ(tooLarge.openError(), JString(("'" + top + "' takes the netlist past its size limit (1024 MB)").c_str()));
}

TEST(Source, ALineLongerThanTheLimitIsCutWhileReadAndRefused) {
    // No line end at all after the first line, then more than the limit
    // in continuations: the stream never hands out more than the limit
    // and one, and each is one line error.
    const size_t over = kSpiceMaxLineLength + 1000;
    TempFolder dir;
    // The string has no newline after the title, so the whole rest of the file is one physical
    // line.
    const std::string endless = dir.write("endless.cir", "title\nR1 a 0 " + std::string(over, '1'));
    NewSpiceStream stream(endless.c_str());
    JString text;
    int number = 0;
    ASSERT_TRUE(stream.getPhysical(text, number));
    ASSERT_TRUE(stream.gets(text, number));
    // The one character above the limit is what tells a caller that the line was too long, as a
    // line of exactly the limit is still allowed.
    EXPECT_EQ(text.length(), kSpiceMaxLineLength + 1);
    // The rest of the line is dropped. If it were handed out as a further line, this call would
    // return true.
    EXPECT_FALSE(stream.gets(text, number));

    std::string joined = "title\nR1 a 0 1\n";
    // Each piece adds 1000 characters to the joined line: two blanks, one of them for the "+", and
    // 998 letters. Stepping n by 1000 therefore takes the joined text past the limit, though no
    // physical line is long.
    for (size_t n = 0; n < over; n += 1000) joined += "+ " + std::string(998, 'p') + "\n";
    // A normal line after the overlong one must still read without an error.
    joined += "R2 b 0 1\n";
    for (const std::string& path : {endless, dir.write("joined.cir", joined)}) {
        FileSource source(path.c_str());
        int errors = 0;
        for (const NetlistLine& l : readAll(source)) {
            // A refused line keeps only a short piece of its text, so the millions of characters
            // are not carried along.
            EXPECT_LE(l.firstReadText.length(), 200u);
            if (!l.hasError()) continue;
            ++errors;
            // The number is that of the line where R1 starts, also when the limit is passed many
            // continuations later.
            EXPECT_EQ(l.lineNumber, 2);
            EXPECT_NE(l.message.find("Line too long (more than 16777216 characters)"), -1) << l.message.c_str();
        }
        EXPECT_EQ(errors, 1) << path;
    }
}

TEST(Source, DialectCommentAppliesToTheRestOfTheFile) {
    auto lines = readLines({"R1 a 0 1", "*# PSpice", "R2 a 0 1", "*# hspice", "R3 a 0 1"});
    ASSERT_EQ(lines.size(), 5u);
    // The dialect comments are lines too, at index 1 and 3, so the resistors sit at 0, 2 and 4. A
    // dialect lasts until the next such comment and does not touch the lines before it.
    EXPECT_EQ(lines[0].language(), 0);
    EXPECT_EQ(lines[2].language(), 1);
    EXPECT_EQ(lines[4].language(), 2);
}

TEST(Source, GarbageBytesAreALineErrorNotACrash) {
    std::string garbage = "R1 a";
    // The NUL is added as a single character, because appending a C string would stop in front of
    // it.
    garbage += '\0';
    garbage += "\x01\x02\xff b 1";
    TempFolder dir;
    const std::string p = dir.write("g.cir", "title\n" + garbage + "\n.end\n");
    FileSource source(p.c_str());
    auto lines = readAll(source);
    // Title, bad line and .end: the NUL neither ends the line early nor the file.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].hasError());
    EXPECT_EQ(lines[1].lineNumber, 2);
    EXPECT_NE(lines[1].message.find("characters that are not text"), -1);
    // The working text must hold no NUL, since code that takes it as a C string would see only the
    // part before it.
    EXPECT_EQ(lines[1].workingText.find('\0'), -1);
}

TEST(Source, ControlCharactersInCommentsWarnAndADosEndMarkIsIgnored) {
    TempFolder dir;
    // The control character here sits in a comment, where it costs a warning and not an error. The
    // final \x1a is the old DOS end-of-file mark and must not turn into a fourth line.
    const std::string p = dir.write("dos.cir", "title\r\n* odd \x07 bell\r\nR1 a 0 1\r\n\x1a");
    FileSource source(p.c_str());
    auto lines = readAll(source);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FALSE(lines[1].hasError());
    EXPECT_TRUE(lines[1].hasWarning());
    EXPECT_EQ(lines[2].workingText, "R1 a 0 1");
}

TEST(Source, AMegabyteLineReadsInLinearTime) {
    // One device line of 1 MB of continuation-joined words and one single
    // physical line of 1 MB of garbage: both read, neither hangs.
    std::string text = "title\nR1 a b 1\n";
    // Each round adds two blanks, "p", the number and "=1", about 10 characters on average, so the
    // joined line comes to 988898 characters.
    for (int i = 0; i < 100000; ++i) text += "+ p" + std::to_string(i) + "=1\n";
    text += std::string(1 << 20, 'x') + "\n";
    TempFolder dir;
    const std::string p = dir.write("big.cir", text);
    const auto t0 = std::chrono::steady_clock::now();
    FileSource source(p.c_str());
    auto lines = readAll(source);
    // The time covers opening and reading but not the building of the text or the writing of the
    // file.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_GT(lines[1].workingText.length(), 900000u);
    EXPECT_EQ(lines[2].tokenId, TokX);  // "xxxx..." reads as a subcircuit call
    EXPECT_LT(seconds, 5.0);
}

// A decoder for the tests: the "cipher" is the text reversed.
class ReverseDecoder : public EncryptionDecoder {
public:
    // The first and the last argument are unused here. Reversal turns "k3 0 b 2R" into "R2 b 0
    // 3k".
    bool decode(const JString&, const std::vector<JString>& in, std::vector<JString>& out, JString&) override {
        for (const JString& l : in) out.emplace_back(std::string(l.str().rbegin(), l.str().rend()));
        return true;
    }
};

TEST(Source, EncryptedBlockWithoutDecoderIsOneLineErrorAndSkipped) {
    auto lines = readLines({"R1 a 0 1", "--START ENCRYPTION: blk1", "3k 0 b 2R", "--END ENCRYPTION: blk1", "R3 b 0 1"});
    // The three lines of the block give a single line, which carries the error. The encrypted text
    // itself is not returned, and reading goes on after the end mark.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].hasError());
    EXPECT_TRUE(lines[1].hidden());
    EXPECT_NE(lines[1].message.find("Encrypted block 'blk1' cannot be read"), -1);
    EXPECT_EQ(lines[2].workingText, "R3 b 0 1");
}

TEST(Source, EncryptedBlockWithDecoderGivesHiddenLines) {
    ReverseDecoder decoder;
    // The decoder is a local object and the source code keeps a pointer to it, so the previous one
    // must be put back before this test returns.
    EncryptionDecoder* old = net_SetEncryptionDecoder(&decoder);
    // Installing a decoder is one half of the setup; the test also switches on the option.
    ASSERT_TRUE(sp_SetOption("EnableEncryption", "true"));
    auto lines = readLines({"--START ENCRYPTION: b", "k3 0 b 2R", "terces-pot 1)", "--END ENCRYPTION: b", "R3 b 0 1"});
    // Both settings are undone before the lines are checked, because a failing ASSERT_EQ leaves
    // the test at once and would skip the reset.
    sp_ResetOption("EnableEncryption");
    net_SetEncryptionDecoder(old);
    // The start mark gives a line and the end mark does not: the mark, two decoded lines and R3
    // make four.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].hasError()) << lines[0].message.c_str();
    EXPECT_EQ(lines[1].workingText, "R2 b 0 3k");
    EXPECT_EQ(lines[1].tokenId, TokR);
    EXPECT_TRUE(lines[1].hidden());
    // A hidden line without an error formats to nothing at all, so its text cannot reach a
    // listing.
    EXPECT_EQ(net_FormatLineMessage(lines[1]), "");
    // A bad hidden line is an error whose message shows none of its text.
    EXPECT_TRUE(lines[2].hasError());
    EXPECT_EQ(lines[2].lineNumber, 3);
    EXPECT_EQ(net_FormatLineMessage(lines[2]), "lines.cir(3): <hidden>\n*** ERROR *** Error in protected text\n");
    EXPECT_FALSE(lines[3].hidden());
}

TEST(Source, EncryptedBlockWithoutEndIsAnError) {
    auto lines = readLines({"--START ENCRYPTION: b", "xyz"});
    // Without an end mark the block takes up the rest of the input, so "xyz" does not come out as
    // a line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("Encrypted block 'b' has no end"), -1);
}

TEST(Source, DefinitionStreamReadsOneDefinitionUnderTheWantedName) {
    TempFolder dir;
    const std::string text = "* lib\n.subckt amp_v2 in out params: g=2\nE1 out 0 in 0 {g}\n.ends\n.model q1 npn\n";
    const std::string p = dir.write("a.lib", text);
    const long start = static_cast<long>(text.find(".subckt"));
    const long end = static_cast<long>(text.find(".model"));
    // The 2 is the line number of the first byte read, and "amp" is the name the definition shall
    // have. The offsets cut off the comment before it and the .model after it.
    DefinitionStream s(p.c_str(), start, end, 2, "amp");
    ASSERT_TRUE(s.isOpen());
    auto lines = readAll(s);
    ASSERT_EQ(lines.size(), 3u);
    // Only the name is exchanged, amp_v2 for amp; pins and parameters stay as they are in the
    // file.
    EXPECT_EQ(lines[0].workingText, ".subckt amp in out params: g=2");
    EXPECT_EQ(lines[0].lineNumber, 2);
    EXPECT_EQ(lines[2].lineNumber, 4);
    EXPECT_TRUE(lines[1].flags & NetlistLine::Library);
}

}  // namespace

namespace {

TEST(Source, ClassicDeckReadsWithWarningsOnlyForUnknownControls) {
    FileSource source(fixturePath("classic_amp.cir").c_str());
    ASSERT_TRUE(source.isOpen());
    std::vector<std::string> warnings;
    int devices = 0, analyses = 0;
    for (const NetlistLine& l : readAll(source)) {
        EXPECT_FALSE(l.hasError()) << l.lineNumber << ": " << l.message.c_str();
        if (l.hasWarning()) warnings.push_back(l.locationText().str() + " " + l.message.str());
        if (net_IsDeviceToken(l.tokenId)) ++devices;
        if (net_IsAnalysisToken(l.tokenId)) ++analyses;
        // F and H lines come out with the controlling source written as a control= parameter, and
        // the working text shows that form.
        if (l.workingText.startsWith("F1")) {
            EXPECT_EQ(l.workingText, "F1 9 0 0.5 control=VSENSE");
        }
        if (l.workingText.startsWith("H1")) {
            EXPECT_EQ(l.workingText, "H1 10 0 100 control=VSENSE");
        }
        if (l.tokenId == TokModel) {
            EXPECT_EQ(l.lineNumber, 23);
            EXPECT_NE(l.workingText.find("CJC=2PF"), -1);
        }
    }
    EXPECT_EQ(devices, 18);
    EXPECT_EQ(analyses, 4);
    const std::vector<std::string> want = {
        "classic_amp.cir,3 *** Warning *** Unknown control '.WIDTH' ignored",
        "classic_amp.cir,29 *** Warning *** Unknown control '.PLOT' ignored",
        "classic_amp.cir,31 *** Warning *** Unknown control '.FOUR' ignored",
    };
    // The whole list is compared, so an additional warning anywhere in the deck fails the test.
    // The control names appear with the case they have in the deck.
    EXPECT_EQ(warnings, want);
}

}  // namespace

namespace {

TEST(Source, EndOfLineComments) {
    struct Case {
        const char* in;
        const char* working;
    } cases[] = {
        {"R1 a b 1k ; load", "R1 a b 1k"},
        {"R1 a b 1k $ hspice comment", "R1 a b 1k"},
        {"R1 $g_vdd 0 1k", "R1 $g_vdd 0 1k"},  // a global node, not a comment
        {"R1 a b {x;y}", "R1 a b {x;y}"},      // inside braces
        {"V1 a 0 PWL(0 0 1 1) $", "V1 a 0 PWL(0 0 1 1)"},
        {".print tran 'v(a);x' ; c", ".print tran 'v(a);x'"},
    };
    // The blanks before a removed comment go too. A "$" starts a comment only when a blank stands
    // before it and a blank or the end after it, which keeps $g_vdd whole. A ";" inside quotes or
    // braces is ordinary text.
    for (const Case& c : cases) EXPECT_EQ(readOne(c.in).workingText, c.working) << c.in;
}

TEST(Source, SectionsNestAndIncludesInsideThemAreRelativeToTheLibrary) {
    TempFolder dir;
    std::system(("mkdir -p '" + dir.path() + "/lib/parts'").c_str());
    // Section tt calls section common of its own file. That is allowed, because the file is the
    // same but the section is not.
    dir.write("lib/corners.lib",
              ".lib tt\n.lib 'corners.lib' common\nR_tt 1 0 1\n.endl tt\n"
              ".lib common\n.inc parts/r.inc\n.endl common\n");
    // The library names this file as parts/r.inc, which fits only if the path is taken from the
    // folder of the library and not from that of top.cir.
    dir.write("lib/parts/r.inc", "R_common 1 0 2\n");
    const std::string top = dir.write("top.cir", "t\n.lib lib/corners.lib tt\nR_top 1 0 3\n");
    FileSource source(top.c_str());
    std::vector<std::string> devices;
    for (const NetlistLine& l : readAll(source)) {
        EXPECT_FALSE(l.hasError()) << l.message.c_str();
        if (l.tokenId == TokR) devices.push_back(sp_GetFileName(l.fileName).str() + ":" + l.workingText.str());
    }
    // Nested text comes in where it is called. The call to common stands before R_tt, so R_common
    // is first, and R_top follows once section tt is finished.
    EXPECT_EQ(devices,
              (std::vector<std::string>{"r.inc:R_common 1 0 2", "corners.lib:R_tt 1 0 1", "top.cir:R_top 1 0 3"}));
}

}  // namespace
