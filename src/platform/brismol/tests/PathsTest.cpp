/*
 * Checks path handling against the real file system: expansion of %NAME% macros, splitting and
 * joining of paths, and queries on files and folders. Expected folders are worked out with
 * std::filesystem, apart from the functions being tested. Environment variables and the working
 * directory belong to the whole process, so tests that change them save the old state first and
 * restore it afterwards. File queries run inside a temporary folder that is removed at the end of
 * the test.
 */
#include "platform/brismol/Library.h"
#include "platform/brismol/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {
// The folder of this test binary, found independently of the code under test.
std::string testBinaryFolder() {
    // The invocation name may be relative, and is then resolved against the working directory. The
    // result is right only while that is still the directory the program was started from.
    return fs::weakly_canonical(fs::path(program_invocation_name)).parent_path().string();
}
}  // namespace

TEST(PathMacros, ExePathIsTheTestBinaryFolder) {
    EXPECT_EQ(sp_TranslateLogicalPath("%EXEPATH%").str(), testBinaryFolder());
    EXPECT_EQ(sp_TranslateLogicalPath("%exepath%/devices").str(), testBinaryFolder() + "/devices");
    EXPECT_EQ(sp_GetExePath().str(), testBinaryFolder());
    EXPECT_TRUE(sp_ExistFile(sp_GetExeFile().c_str()));
}

TEST(PathMacros, EnvironmentFolders) {
    const std::string oldTmp = sp_GetEnv("TMPDIR").str();
    const std::string oldData = sp_GetEnv("XDG_DATA_HOME").str();
    const std::string oldDocs = sp_GetEnv("XDG_DOCUMENTS_DIR").str();
    // The trailing slash is deliberate: the expansion below must yield "/scratch/t/OrvaneTempData"
    // with one slash, not two.
    setenv("TMPDIR", "/scratch/t/", 1);
    setenv("XDG_DATA_HOME", "/home/u/.data", 1);
    setenv("XDG_DOCUMENTS_DIR", "/home/u/Docs", 1);
    EXPECT_EQ(sp_TranslateLogicalPath("%TEMPPATH%/OrvaneTempData"), "/scratch/t/OrvaneTempData");
    EXPECT_EQ(sp_TranslateLogicalPath("%KZAPPDATAPATH%/map.txt"), "/home/u/.data/halvern/map.txt");
    EXPECT_EQ(sp_TranslateLogicalPath("%KzDocsPath%/Scripts"), "/home/u/Docs/Halvern/Scripts");
    EXPECT_EQ(sp_TranslateLogicalPath("%TEMPPATH%;%TEMPPATH%"), "/scratch/t;/scratch/t");
    // A name that is no known macro stays in the text with both percent signs.
    EXPECT_EQ(sp_TranslateLogicalPath("%UNKNOWN%/x"), "%UNKNOWN%/x");
    unsetenv("TMPDIR");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", sp_GetEnv("HOME").c_str(), 1);
    // With TMPDIR unset the fallback is /tmp, and with XDG_DATA_HOME unset it is .local/share
    // under HOME.
    EXPECT_EQ(sp_GetTempPath(), "/tmp");
    EXPECT_EQ(sp_GetAppDataPath(), sp_GetEnv("HOME") + "/.local/share/halvern");
    // The share folder is beside the executable: its own folder while no
    // ../share/halvern exists.
    EXPECT_EQ(sp_TranslateLogicalPath("%SHAREPATH%").str(), testBinaryFolder());
    // An empty saved value means the variable is removed, so one that was set but empty comes back
    // as unset. The checks above are EXPECTs, which carry on after a failure, so the restoring
    // calls are still reached.
    auto restore = [](const char* n, const std::string& v) { v.empty() ? unsetenv(n) : setenv(n, v.c_str(), 1); };
    restore("TMPDIR", oldTmp);
    restore("XDG_DATA_HOME", oldData);
    restore("XDG_DOCUMENTS_DIR", oldDocs);
}

// Long locations, with and without macros, translate in one pass: a value is
// never scanned again, and a '%' that starts no macro stays.
TEST(PathMacros, LongTextsTranslateInOnePass) {
    const std::string temp = sp_GetTempPath().str();
    std::string text, expected;
    for (int i = 0; i < 20000; ++i) {
        // The last '%' of one round touches the first '%' of the next, so a stray sign must be
        // kept without swallowing the macro behind it. The 20000 rounds make 240000 characters,
        // enough for repeated scanning from the start to show as a slow test.
        text += "%TEMPPATH%/%";
        expected += temp + "/%";
    }
    EXPECT_EQ(sp_TranslateLogicalPath(text.c_str()).str(), expected);
    const std::string plain(100000, 'a');
    EXPECT_EQ(sp_TranslateLogicalPath(plain.c_str()).str(), plain);
    // Each sign could open a macro but none does, which is the worst case for a search that looks
    // ahead for a closing sign.
    const std::string percents(100000, '%');
    EXPECT_EQ(sp_TranslateLogicalPath(percents.c_str()).str(), percents);
    // The outer signs are plain text and the inner pair encloses the name, so one '%' remains on
    // each side.
    EXPECT_EQ(sp_TranslateLogicalPath("%%TEMPPATH%%").str(), "%" + temp + "%");
    EXPECT_EQ(sp_TranslateLogicalPath("%TEMPPATH").str(), "%TEMPPATH");
    EXPECT_EQ(sp_TranslateLogicalPath(nullptr).str(), "");
}

TEST(PathSplitting, Table) {
    struct Case {
        const char* path;
        // Keeps its trailing slash, so that the parts can be joined again without loss; folder
        // below drops it, except for the root "/".
        const char* dir;
        const char* base;
        // Includes the dot and starts at the last one: "archive.tar.gz" gives ".gz". A leading dot
        // as in ".hidden" starts no extension.
        const char* ext;
        const char* file;
        const char* folder;
    };
    const Case cases[] = {
        {"/lib/models/diodes.lib", "/lib/models/", "diodes", ".lib", "diodes.lib", "/lib/models"},
        {"amp.cir", "", "amp", ".cir", "amp.cir", ""},
        {"/amp", "/", "amp", "", "amp", "/"},
        {"dir/archive.tar.gz", "dir/", "archive.tar", ".gz", "archive.tar.gz", "dir"},
        {"dir/.hidden", "dir/", ".hidden", "", ".hidden", "dir"},
        {"dir/", "dir/", "", "", "", "dir"},
        {"", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        // The drive starts as "x" to prove that the split overwrites it with an empty text.
        JString drive("x"), dir, base, ext;
        sp_SplitPath(c.path, &drive, &dir, &base, &ext);
        EXPECT_EQ(drive, "") << c.path;
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(base, c.base) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
        EXPECT_EQ(sp_GetFileName(c.path), c.file) << c.path;
        EXPECT_EQ(sp_GetDirFromPath(c.path), c.folder) << c.path;
        EXPECT_EQ(sp_MakePath(drive, dir, base, ext), c.path) << c.path;  // split and join agree
    }
    // Joining supplies a missing slash after the folder and a missing dot before the extension.
    EXPECT_EQ(sp_MakePath("", "/a", "b", "txt"), "/a/b.txt");
    // An empty folder adds no slash, which would turn a relative path into an absolute one, and a
    // dot already there is not doubled.
    EXPECT_EQ(sp_MakePath("", "", "b", ".txt"), "b.txt");
}

TEST(PathQueries, FullPathsExistenceAndListing) {
    TempDir dir;
    EXPECT_TRUE(sp_IsRelativePath("a/b"));
    EXPECT_FALSE(sp_IsRelativePath("/a/b"));
    EXPECT_EQ(sp_GetFullPath("/a/b/../c/./d/"), "/a/c/d");
    {
        // Puts the old working directory back when the block ends, also when the ASSERT below
        // leaves the test early.
        SaveDirectory keep;
        ASSERT_TRUE(sp_ChangeDir(dir.path().c_str()));
        // Folder "x" does not exist: ".." is resolved in the text. The expected side is canonical
        // because the temporary folder may be reached through a symbolic link.
        EXPECT_EQ(sp_GetFullPath("x/../y.cir").str(), fs::canonical(dir.path()).string() + "/y.cir");
    }
    EXPECT_NE(sp_GetCurrentDir().str(), fs::canonical(dir.path()).string());  // restored

    writeWholeFile(dir.file("b.lib"), "x");
    writeWholeFile(dir.file("a.lib"), "x");
    writeWholeFile(dir.file("c.txt"), "x");
    EXPECT_TRUE(sp_ExistFile(dir.file("a.lib").c_str()));
    EXPECT_FALSE(sp_ExistFile(dir.path().c_str()));
    EXPECT_TRUE(sp_ExistDir(dir.path().c_str()));
    EXPECT_FALSE(sp_ExistDir(dir.file("a.lib").c_str()));
    EXPECT_FALSE(sp_ExistFile(""));

    std::vector<JString> names;
    EXPECT_EQ(sp_ListDirectory((dir.path() + "/*.lib").c_str(), names), 2);
    // The result is sorted, as b.lib was written before a.lib.
    EXPECT_EQ(names[0], "a.lib");
    EXPECT_EQ(names[1], "b.lib");
    // The last argument asks for whole paths. The list is replaced rather than extended, or the
    // first entry would still be the bare "a.lib".
    EXPECT_EQ(sp_ListDirectory((dir.path() + "/*.lib").c_str(), names, true), 2);
    EXPECT_EQ(names[0], dir.file("a.lib").c_str());
    EXPECT_EQ(sp_ListDirectory((dir.path() + "/*.none").c_str(), names), 0);

    EXPECT_TRUE(sp_MakeTree(dir.file("p/q/r").c_str()));
    EXPECT_TRUE(sp_DirectoryIsWriteable(dir.file("p/q/r").c_str()));
    EXPECT_GT(sp_GetFileModifiedTime(dir.file("a.lib").c_str()), 0);
    // A missing file gives -1, and a missing folder gives negative free space below, so neither
    // can be taken for a real value.
    EXPECT_EQ(sp_GetFileModifiedTime(dir.file("none").c_str()), -1);
    EXPECT_GT(sp_GetFreeDiskSpace(dir.path().c_str()), 0);
    EXPECT_LT(sp_GetFreeDiskSpace(dir.file("none/x").c_str()), 0);
    // Both spellings name one file, so the paths are resolved before comparing. Folder p exists
    // from the sp_MakeTree call above.
    EXPECT_EQ(sp_ComparePaths(dir.file("p/../a.lib").c_str(), dir.file("a.lib").c_str()), 0);
    EXPECT_NE(sp_ComparePaths(dir.file("A.lib").c_str(), dir.file("a.lib").c_str()), 0);
}
