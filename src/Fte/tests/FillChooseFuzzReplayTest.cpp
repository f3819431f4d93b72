// Replays the fill-request fuzz corpus: every seed (and every input the
// fuzzer once found) must be answered with a record of the right shape.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Fte/fuzz/FillChooseFuzzBody.h"

namespace {

TEST(FillChooseFuzzCorpus, RepliesOfTheRightShape) {
    const char* root = std::getenv("HALVERN_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::filesystem::path dir = std::filesystem::path(root) / "tests/fuzz/fillchoose";
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string data = s.str();
        EXPECT_EQ(fuzz_FillChooseOne(reinterpret_cast<const uint8_t*>(data.data()), data.size()), "")
            << entry.path();
        ++inputs;
    }
    EXPECT_GT(inputs, 4);
}

}  // namespace
