// The result store's collection and its temporary-data clean-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

TEST(VecStore, GroupNamesCountPerKindAndIgnoreCase) {
    vec_ClearCollection();
    EXPECT_EQ(vec_MakeGroup("tran", "t")->name(), "tran1");
    EXPECT_EQ(vec_MakeGroup("tran", "t")->name(), "tran2");
    EXPECT_EQ(vec_MakeGroup("op", "t")->name(), "op1");
    EXPECT_TRUE(vec_FindGroup("TRAN2"));
    vec_SetCurrentGroup("tran2");
    EXPECT_TRUE(vec_DestroyGroup("Tran2"));
    EXPECT_EQ(vec_GetCurrentGroup(), "");
    EXPECT_EQ(vec_GroupNames(), (std::vector<std::string>{"tran1", "op1"}));
    vec_ClearCollection();
}

TEST(VecStore, TempDataDeletionTouchesOnlyItsOwnFilesInANamedFolder) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-vec-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "halvern-1.tmp") << "x";
    std::ofstream(dir / "results.raw") << "keep";
    std::ofstream(dir / "halvern-notes.txt") << "keep";
    // An empty folder text is not the working directory.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(vec_DeleteTempData(""), 0);
    EXPECT_TRUE(fs::exists(dir / "halvern-1.tmp"));
    fs::current_path(cwd);
    EXPECT_EQ(vec_DeleteTempData("/"), 0);
    EXPECT_EQ(vec_DeleteTempData((dir / "missing").string()), 0);
    EXPECT_EQ(vec_DeleteTempData(dir.string()), 1);
    EXPECT_FALSE(fs::exists(dir / "halvern-1.tmp"));
    EXPECT_TRUE(fs::exists(dir / "results.raw"));
    EXPECT_TRUE(fs::exists(dir / "halvern-notes.txt"));
    fs::remove_all(dir);
}
