/*
 * Checks file and string streams, the line readers on plain FILE handles, the message about failed
 * opens, and console output. Files live in a temporary folder per test and are read back by
 * separate helpers, so a write error cannot be hidden by a matching read error. Writing streams
 * are closed, by leaving a block or by close(), before the file is examined. Reads follow the
 * order of the writes, as the binary data carries no type marks.
 */
#include "platform/brismol/Streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

#include "TestSupport.h"

namespace {
// Stops at the first failed gets, so empty lines are kept and do not end the list.
std::vector<std::string> readLines(kzstream& s) {
    std::vector<std::string> lines;
    JString line;
    while (s.gets(line)) lines.push_back(line.str());
    return lines;
}
}  // namespace

TEST(FileStream, ModesWriteAppendAndRead) {
    TempDir dir;
    const std::string path = dir.file("out.txt");
    {
        // The braces matter: leaving them destroys the stream, which brings its buffered text to
        // the file before the next open.
        kzfstream out(path.c_str(), 2);
        ASSERT_TRUE(out.isOpen());
        out.printf("line %d\n", 1);
        out.puts("line 2\n");
    }
    {
        kzfstream out(path.c_str(), 4);  // append
        ASSERT_TRUE(out.isOpen());
        out.puts("line 3");
    }
    EXPECT_EQ(readWholeFile(path), "line 1\nline 2\nline 3");
    {
        kzfstream out(path.c_str(), 2);  // write truncates
        out.puts("new\n");
    }
    EXPECT_EQ(readWholeFile(path), "new\n");

    kzfstream in(path.c_str(), 129);
    ASSERT_TRUE(in.isOpen());
    // The newline ends the only line and does not start a second, empty one.
    EXPECT_EQ(readLines(in), (std::vector<std::string>{"new"}));
    EXPECT_TRUE(in.eof());
    // Rewinding also clears the end mark, so the stream can be read again.
    EXPECT_TRUE(in.rewind());
    EXPECT_FALSE(in.eof());
}

TEST(FileStream, ExclusiveCreateRefusesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.file("candidate.dat");
    kzfstream first;
    ASSERT_TRUE(first.open(path.c_str(), 386));
    first.puts("keep me");
    // Closing puts the text in the file, so the comparison below can show that the second open
    // left it alone.
    first.close();
    kzfstream second;
    EXPECT_FALSE(second.open(path.c_str(), 386));
    // The error is an errno value, which lets a caller tell a name already taken from other
    // failures.
    EXPECT_EQ(second.lastError(), EEXIST);
    EXPECT_EQ(readWholeFile(path), "keep me");  // not truncated
}

TEST(FileStream, FailedOpensAndBinaryIntegers) {
    TempDir dir;
    kzfstream missing(dir.file("none.txt").c_str(), 1);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.lastError(), ENOENT);
    JString line("x");
    // A stream that failed to open stays usable as an object: reads return false and writes report
    // 0 bytes.
    EXPECT_FALSE(missing.gets(line));
    EXPECT_EQ(missing.write("a", 1), 0u);
    EXPECT_FALSE(kzfstream("", 2).isOpen());

    const std::string path = dir.file("bin.dat");
    {
        kzfstream out(path.c_str(), 130);
        out.writeInt16(-2);
        out.writeInt32(0x12345678);
        JString("text").save(out);
    }
    // Integers are stored lowest byte first: -2 is FFFE and becomes fe ff, and 12345678 becomes 78
    // 56 34 12. The substr leaves out the saved text that follows.
    EXPECT_EQ(readWholeFile(path).substr(0, 6), std::string("\xfe\xff\x78\x56\x34\x12", 6));
    kzfstream in(path.c_str(), 129);
    int16_t a = 0;
    int32_t b = 0;
    JString t;
    ASSERT_TRUE(in.readInt16(a));
    ASSERT_TRUE(in.readInt32(b));
    ASSERT_TRUE(t.restore(in));
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, 0x12345678);
    EXPECT_EQ(t, "text");
    EXPECT_FALSE(in.readInt32(b));  // at the end
}

TEST(StringStream, LineEndsAndCollectedOutput) {
    kzstrstream s("first\r\nsecond\n\nfourth\rfifth");
    // "\r\n" counts as one line end, a lone "\r" or "\n" also ends a line, and the last line needs
    // none.
    EXPECT_EQ(readLines(s), (std::vector<std::string>{"first", "second", "", "fourth", "fifth"}));
    EXPECT_TRUE(s.eof());
    s.printf("%s=%d;", "a", 1);
    s.printf("%s", std::string(3000, 'z').c_str());
    // str() holds the printed output without the input text: "a=1;" is 4 characters, followed by
    // the 3000 of the second call.
    EXPECT_EQ(s.str().length(), 4 + 3000u);
    EXPECT_TRUE(s.str().startsWith("a=1;zz"));

    kzstrstream empty("");
    JString line;
    // An empty text has no line at all, as opposed to one empty line.
    EXPECT_FALSE(empty.gets(line));
}

TEST(LineReaders, NextLineAndNextNonBlankLine) {
    TempDir dir;
    const std::string path = dir.file("pairs.txt");
    writeWholeFile(path, "a;1\n\n   \t\nb;2\r\n");
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    JString line;
    int number = 0;
    ASSERT_TRUE(sp_ReadNextNonBlankLine(f, line, number));
    EXPECT_EQ(line, "a;1");
    EXPECT_EQ(number, 1);
    ASSERT_TRUE(sp_ReadNextNonBlankLine(f, line, number));
    EXPECT_EQ(line, "b;2");
    EXPECT_EQ(number, 4);
    EXPECT_FALSE(sp_ReadNextNonBlankLine(f, line, number));
    std::fclose(f);

    // open returns an object that the caller must delete, or null on failure as in the last check.
    std::unique_ptr<JFile> jf(JFile::open(path.c_str(), "r"));
    ASSERT_TRUE(jf);
    EXPECT_EQ(jf->name(), path.c_str());
    EXPECT_TRUE(sp_ReadNextLine(jf->file(), line));
    EXPECT_EQ(line, "a;1");
    EXPECT_EQ(JFile::open(dir.file("none").c_str(), "r"), nullptr);
}

TEST(LineReaders, ForensicMessageExplainsWithoutSideEffects) {
    TempDir dir;
    JString text;
    sp_FileOpenForensicMsg(dir.file("none.cir").c_str(), "r", text);
    EXPECT_NE(text.find("No such file"), -1) << text.c_str();
    sp_FileOpenForensicMsg(dir.file("new.out").c_str(), "w", text);
    // Explaining a failed write must not open the file for writing, since that would create it or
    // empty an existing one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.out")));  // nothing created
    // The folder "sub" does not exist, so here the file truly could not be created.
    sp_FileOpenForensicMsg(dir.file("sub/new.out").c_str(), "w", text);
    EXPECT_NE(text.find("Cannot open"), -1) << text.c_str();
}

TEST(ConsoleLine, RedirectedOutputIsThePlainText) {
    // Under the test runner stdout is captured, so not a terminal: no
    // control sequences, no padding to the column, no line breaks added.
    testing::internal::CaptureStdout();
    sp_WriteConsoleLine("Time: 1m", 0);
    sp_WriteConsoleLine("Time step: 10u", 12);
    sp_WriteConsoleLine("Time: 2m", 0);
    sp_WriteConsoleLine(nullptr, -3);
    // The texts follow each other directly, the column 12 has no effect, and a null text with a
    // negative column writes nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Time: 1mTime step: 10uTime: 2m");
}
