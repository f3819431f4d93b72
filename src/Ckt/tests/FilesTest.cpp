/*
 * Checks the circuit's table of open files: opens of the same file and mode share one counted
 * stream, the last close flushes and closes it, and streams left open are closed with the circuit.
 * The tests go through ckt_OpenFile and ckt_CloseFile, then compare the table's two entry counts
 * and the bytes on disk. An open entry stands for a file and mode even if opening failed, while a
 * handle entry exists only for a stream that did open.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktFiles.h"
#include "Ckt/tests/ScopedCircuit.h"
#include "platform/brismol/Paths.h"

namespace {

class FileTable : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and is copied to dir_ only afterwards.
        char pattern[] = "/tmp/halvern_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    // Reads through a separate stream, so it sees only what has been flushed to disk. A file that
    // cannot be opened gives an empty string.
    static std::string read(const std::string& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
};

TEST_F(FileTable, OpensOfOneFileAndModeShareAStreamUntilTheLastClose) {
    ScopedCircuit c;
    std::string p = path("data.txt");
    FILE* a = ckt_OpenFile(c, p.c_str(), "w");
    ASSERT_NE(a, nullptr);
    FILE* b = ckt_OpenFile(c, p.c_str(), "w");
    EXPECT_EQ(a, b);
    CktFile* table = ckt_GetFileTable(c);
    EXPECT_EQ(table->openEntryCount(), 1);
    EXPECT_EQ(table->handleEntryCount(), 1);
    ckt_CloseFile(c, a);
    EXPECT_GE(std::fputs("still open", b), 0);
    EXPECT_EQ(table->openEntryCount(), 1);
    ckt_CloseFile(c, b);
    EXPECT_EQ(read(p), "still open");  // flushed by the close
    EXPECT_EQ(table->openEntryCount(), 0);
    EXPECT_EQ(table->handleEntryCount(), 0);
    // The pointer is stale here, so it may only be looked up in the table, not used as a stream.
    ckt_CloseFile(c, b);  // already fully closed: ignored
}

TEST_F(FileTable, RelativeAbsoluteAndModeCaseVariantsAreOneEntry) {
    ScopedCircuit c;
    SaveDirectory keep;
    ASSERT_TRUE(sp_ChangeDir(dir_.c_str()));
    FILE* rel = ckt_OpenFile(c, "shared.txt", "a");
    ASSERT_NE(rel, nullptr);
    EXPECT_EQ(ckt_OpenFile(c, path("shared.txt").c_str(), "a"), rel);
    // No directory "sub" exists, so this can match only if the path is simplified as text before
    // the lookup.
    EXPECT_EQ(ckt_OpenFile(c, "./sub/../shared.txt", "a"), rel);
    EXPECT_EQ(ckt_OpenFile(c, "shared.txt", "A"), rel);
    EXPECT_EQ(ckt_GetFileTable(c)->openEntryCount(), 1);
    // One close for each of the four opens above.
    for (int i = 0; i < 4; ++i) ckt_CloseFile(c, rel);
    EXPECT_EQ(ckt_GetFileTable(c)->openEntryCount(), 0);
}

TEST_F(FileTable, NamesDifferingInCaseAreDifferentFilesHere) {
    // Linux file names are case-sensitive: one shared stream would mix them.
    ASSERT_TRUE(sp_CaseSensitiveFiles());
    ScopedCircuit c;
    FILE* lower = ckt_OpenFile(c, path("case.txt").c_str(), "w");
    FILE* upper = ckt_OpenFile(c, path("CASE.TXT").c_str(), "w");
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(lower, upper);
    std::fputs("lower", lower);
    std::fputs("upper", upper);
    ckt_CloseFile(c, lower);
    ckt_CloseFile(c, upper);
    EXPECT_EQ(read(path("case.txt")), "lower");
    EXPECT_EQ(read(path("CASE.TXT")), "upper");
}

TEST_F(FileTable, TwoModesGiveTwoStreamsWithTheirOwnCounts) {
    ScopedCircuit c;
    std::string p = path("modes.txt");
    { std::ofstream(p) << "abc"; }
    FILE* r = ckt_OpenFile(c, p.c_str(), "r");
    FILE* a = ckt_OpenFile(c, p.c_str(), "a");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(r, a);
    // Raises the read stream's count to 2, which is why r is closed twice below.
    EXPECT_EQ(ckt_OpenFile(c, p.c_str(), "r"), r);
    EXPECT_EQ(ckt_GetFileTable(c)->openEntryCount(), 2);
    EXPECT_EQ(ckt_GetFileTable(c)->handleEntryCount(), 2);
    ckt_CloseFile(c, a);
    EXPECT_EQ(ckt_GetFileTable(c)->openEntryCount(), 1);
    EXPECT_EQ(std::fgetc(r), 'a');  // the read stream is untouched
    ckt_CloseFile(c, r);
    ckt_CloseFile(c, r);
    EXPECT_EQ(ckt_GetFileTable(c)->openEntryCount(), 0);
}

TEST_F(FileTable, ListFileNameGivesTheListFileStreamWhichTheTableNeverCloses) {
    ScopedCircuit c;
    CktListFile* list = c.c->listFile;
    ASSERT_NE(list, nullptr);
    // The circuit's own stream is set aside so the test can try a null stream and then one it can
    // inspect.
    void* saved = list->streams[0].stream;
    list->streams[0].stream = nullptr;
    EXPECT_EQ(ckt_OpenFile(c, "<listfile>", "w"), nullptr);
    std::string p = path("list.out");
    FILE* listStream = std::fopen(p.c_str(), "w");
    ASSERT_NE(listStream, nullptr);
    list->streams[0].stream = listStream;
    for (const char* name : {"<listfile>", "<LISTFILE>", "<ListFile>"})
        EXPECT_EQ(ckt_OpenFile(c, name, "w"), listStream);
    // The stream was never entered in the table, so this close is ignored and the write after it
    // still succeeds.
    ckt_CloseFile(c, listStream);
    EXPECT_GE(std::fputs("listing", listStream), 0);
    EXPECT_EQ(ckt_GetFileTable(c)->openEntryCount(), 0);
    EXPECT_EQ(ckt_GetFileTable(c)->handleEntryCount(), 0);
    // Put back before fclose, so the circuit is not left with a closed stream.
    list->streams[0].stream = saved;
    std::fclose(listStream);
    EXPECT_EQ(read(p), "listing");
}

TEST_F(FileTable, FailedOpenKeepsItsRecordAndIsRetried) {
    ScopedCircuit c;
    std::string p = path("later.txt");
    EXPECT_EQ(ckt_OpenFile(c, p.c_str(), "r"), nullptr);
    CktFile* table = ckt_GetFileTable(c);
    EXPECT_EQ(table->openEntryCount(), 1);
    EXPECT_EQ(table->handleEntryCount(), 0);
    { std::ofstream(p) << "now here"; }
    FILE* f = ckt_OpenFile(c, p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(table->openEntryCount(), 1);
    EXPECT_EQ(table->handleEntryCount(), 1);
    // One close is enough: the failed attempt did not add to the use count.
    ckt_CloseFile(c, f);
    EXPECT_EQ(table->openEntryCount(), 0);
    ckt_CloseFile(c, nullptr);  // nothing to do
}

TEST_F(FileTable, DeletingTheCircuitClosesFilesStillOpen) {
    std::string p = path("left.txt");
    {
        ScopedCircuit c;
        FILE* f = ckt_OpenFile(c, p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Raises the count to 2 with no close at all, so deletion must close the stream whatever
        // its count.
        ASSERT_EQ(ckt_OpenFile(c, p.c_str(), "w"), f);
        std::fputs("unflushed", f);
        // The text is still in the stream's buffer; finding it on disk after the scope proves that
        // deletion flushed it.
        EXPECT_EQ(read(p), "");
    }
    EXPECT_EQ(read(p), "unflushed");
}

}  // namespace
