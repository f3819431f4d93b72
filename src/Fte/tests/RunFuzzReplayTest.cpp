// Replays the whole-run fuzz corpus: every seed (and every input the fuzzer
// once found) must run to its end or its budget without a crash, a hang or
// an internal-error text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Fte/fuzz/RunFuzzBody.h"

namespace {

TEST(RunFuzzCorpus, ReplaysWithoutFault) {
    const char* root = std::getenv("HALVERN_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::filesystem::path dir = std::filesystem::path(root) / "tests/fuzz/run";
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string data = fuzz_run::readAll(entry.path());
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(fuzz_RunOne(reinterpret_cast<const uint8_t*>(data.data()), data.size()), "") << entry.path();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, 20.0) << entry.path();  // the budget did not stop it
        ++inputs;
    }
    EXPECT_GT(inputs, 20);
    std::filesystem::remove_all(fuzz_run::folder());
}

}  // namespace
