// Files that scripts open by path and write and close by number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/frandel/UserFiles.h"

namespace fs = std::filesystem;

TEST(UserFiles, NumbersFromOneReusedOnceClosed) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-userfiles-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string();
    std::ofstream(a) << "kept\n";

    const int first = qrl_OpenUserFile(a.c_str(), "a");
    const int second = qrl_OpenUserFile(b.c_str(), "w");
    ASSERT_EQ(first, 1);
    ASSERT_EQ(second, 2);
    std::fputs("appended\n", qrl_GetUserFile(first));
    EXPECT_TRUE(qrl_CloseUserFile(first));
    EXPECT_EQ(qrl_GetUserFile(first), nullptr);
    EXPECT_FALSE(qrl_CloseUserFile(first));  // already closed
    std::stringstream text;
    text << std::ifstream(a).rdbuf();
    EXPECT_EQ(text.str(), "kept\nappended\n");

    EXPECT_EQ(qrl_FindUserFile(b.c_str(), "w"), second);
    EXPECT_EQ(qrl_FindUserFile(b.c_str(), "a"), -1);  // open, but not for appending
    EXPECT_EQ(qrl_FindUserFile(a.c_str(), "a"), -1);  // closed

    // The freed number is given out again; the other stays open.
    EXPECT_EQ(qrl_OpenUserFile(a.c_str(), "r"), 1);
    EXPECT_NE(qrl_GetUserFile(second), nullptr);
    EXPECT_TRUE(qrl_CloseUserFile(1));
    EXPECT_TRUE(qrl_CloseUserFile(second));

    // What cannot be opened gets no number; numbers never handed out are none.
    EXPECT_EQ(qrl_OpenUserFile((dir / "no" / "such").string().c_str(), "r"), -1);
    EXPECT_EQ(qrl_OpenUserFile("", "a"), -1);
    for (int n : {0, -1, 3, 1 << 30}) {
        EXPECT_EQ(qrl_GetUserFile(n), nullptr) << n;
        EXPECT_FALSE(qrl_CloseUserFile(n)) << n;
    }
    fs::remove_all(dir);
}
