/*
 * Checks opening and closing a project: fe_OpenProject moves the configuration store to the
 * project, and fe_CloseProject puts back the store that was set before. The fixture makes a fresh
 * folder and store for a test, and its hook writes the "ProjectChange" arguments to
 * projectChanges. Tests then compare four things after a call: the result with its status, the
 * configuration level, the store's location and the recorded hooks. The recorder is shared by the
 * whole process, so SetUp has to empty it before a test counts entries.
 */
#include "output/Project.h"

#include "platform/brismol/Config.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// At namespace scope because the hook is a plain function with only a void pointer, which leaves
// it no way to reach the fixture.
std::vector<std::string> projectChanges;
// A null argument gets its own text: building a std::string from null is undefined, and "<null>"
// stays distinct from the empty text that a close passes.
void onProjectChange(void* arg) { projectChanges.emplace_back(arg ? static_cast<const char*>(arg) : "<null>"); }

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder with one project file holding text, a fresh configuration store
// at a known location, and a recorder of the "ProjectChange" hooks.
class Project : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("halvern-project-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        project = dir / "amp.proj";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a test opens the file.
        std::ofstream(project) << "schematic data\n";
        ConfigLocation::initialiseConfig(false);
        cfgman_SetConfigLocation(ConfigLocation((dir / "cfg").c_str()));
        // Cleared last, because the hook member is already in place when SetUp runs and could
        // record something during the steps above.
        projectChanges.clear();
    }
    void TearDown() override {
        ConfigLocation::initialiseConfig(false);
        fs::remove_all(dir);
    }
    std::string location() const { return cfgman_GetConfigLocation().getString().c_str(); }

    AutoFunc hook{"ProjectChange", onProjectChange};
    fs::path dir, project;
};

TEST_F(Project, OpenMovesTheStoreToTheProjectAndCloseRestoresIt) {
    // 7 is a status that no test here expects, so a later 0, 2 or 3 shows that the call really
    // wrote it.
    int status = 7;
    EXPECT_TRUE(fe_OpenProject(project.c_str(), &status, false));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cfgman_GetConfigLevel(), 1);
    EXPECT_EQ(location(), "PATH;" + project.string());
    EXPECT_EQ(projectChanges, (std::vector<std::string>{project.string()}));

    // Opening another project while one is open keeps the level.
    const fs::path second = dir / "second.proj";
    std::ofstream(second) << "x";
    EXPECT_TRUE(fe_OpenProject(second.c_str(), &status, false));
    EXPECT_EQ(cfgman_GetConfigLevel(), 1);
    EXPECT_EQ(location(), "PATH;" + second.string());

    EXPECT_TRUE(fe_CloseProject(&status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cfgman_GetConfigLevel(), 0);
    EXPECT_EQ(location(), (dir / "cfg").string());
    // One close undoes both opens: the level goes from 1 to 0 and the location returns to dir/cfg,
    // not to the first project. The close passes an empty text to the hook, not null.
    EXPECT_EQ(projectChanges, (std::vector<std::string>{project.string(), second.string(), ""}));

    // Nothing open any more: status 3 and no hook.
    EXPECT_FALSE(fe_CloseProject(&status));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(projectChanges.size(), 3u);
    EXPECT_EQ(cfgman_GetConfigLevel(), 0);
}

TEST_F(Project, RelativePathsBecomeAbsolute) {
    SaveDirectory keep;
    // Fatal on failure, since "amp.proj" would otherwise be looked up in some other folder.
    ASSERT_TRUE(sp_ChangeDir(dir.c_str()));
    int status = 7;
    EXPECT_TRUE(fe_OpenProject("amp.proj", &status, false));
    EXPECT_EQ(location(), "PATH;" + project.string());
    ASSERT_EQ(projectChanges.size(), 1u);
    EXPECT_EQ(projectChanges[0], project.string());
}

TEST_F(Project, FilesThatDoNotOpenChangeNothing) {
    const std::string before = location();
    struct Case {
        fs::path path;
        bool forWriting;
    };
    // A missing file is listed for reading only, because opening it for writing creates it. A
    // folder, a path below a missing folder and an empty path fail both ways.
    const Case cases[] = {
        {dir / "missing.proj", false},          {dir, false}, {dir, true}, {dir / "no-folder" / "new.proj", false},
        {dir / "no-folder" / "new.proj", true}, {"", false},  {"", true},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so that a 2 left by the case before cannot pass for this one.
        int status = 7;
        EXPECT_FALSE(fe_OpenProject(c.path.c_str(), &status, c.forWriting)) << c.path << c.forWriting;
        EXPECT_EQ(status, 2) << c.path << c.forWriting;
    }
    EXPECT_FALSE(fs::exists(dir / "missing.proj"));  // the read check creates nothing
    EXPECT_EQ(location(), before);
    EXPECT_EQ(cfgman_GetConfigLevel(), 0);
    EXPECT_TRUE(projectChanges.empty());
}

TEST_F(Project, WriteCheckAndSettingsLeaveTheProjectFileAlone) {
    int status = 7;
    EXPECT_TRUE(fe_OpenProject(project.c_str(), &status, true));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(project), "schematic data\n");
    ASSERT_TRUE(cfgman_WriteConfigSetting("Project", "Window", "3"));
    JString value;
    EXPECT_NE(cfgman_GetConfigSetting("Project", "Window", value), 0);
    EXPECT_STREQ(value.c_str(), "3");
    // The setting was read back as "3" while the project file kept its text, so settings are
    // stored outside that file.
    EXPECT_EQ(readFile(project), "schematic data\n");
    fe_CloseProject(&status);

    // A new project file may be written: it is created, empty.
    EXPECT_TRUE(fe_OpenProject((dir / "new.proj").c_str(), &status, true));
    EXPECT_EQ(readFile(dir / "new.proj"), "");
    fe_CloseProject(&status);
}

TEST_F(Project, ReadOnlyProjectOpensForReadingOnly) {
    int status = 7;
    fs::permissions(project, fs::perms::owner_read, fs::perm_options::replace);
    // Some users, such as root, may write in spite of the mode just set, and then the refusal
    // expected below would not come.
    if (::access(project.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore file modes";
    EXPECT_TRUE(fe_OpenProject(project.c_str(), &status, false));
    fe_CloseProject(&status);
    EXPECT_FALSE(fe_OpenProject(project.c_str(), &status, true));
    EXPECT_EQ(status, 2);
    EXPECT_EQ(readFile(project), "schematic data\n");
}

}  // namespace
