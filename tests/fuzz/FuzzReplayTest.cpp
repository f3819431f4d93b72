// Replays the kept fuzz corpus through the fuzz entry points in the normal
// build: every input that once found a fault, and the seeds, stay sound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FuzzTargets.h"

namespace {
namespace fs = std::filesystem;

void replay(const char* folder, std::string (*entry)(const uint8_t*, size_t)) {
    const fs::path dir = fs::path(HALVERN_FUZZ_CORPUS) / folder;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int count = 0;
    for (const auto& file : fs::directory_iterator(dir)) {
        if (!file.is_regular_file()) continue;
        std::ifstream in(file.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string data = s.str();
        EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(data.data()), data.size()), "") << file.path();
        ++count;
    }
    EXPECT_GT(count, 10) << dir;
}

TEST(FuzzCorpus, Expressions) { replay("expression", fuzz_Expression); }
TEST(FuzzCorpus, NumbersAndTokens) { replay("numbers", fuzz_NumbersAndTokens); }
}  // namespace
