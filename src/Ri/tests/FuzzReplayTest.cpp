// Replays the reader's fuzz corpus: every seed (and every input the fuzzer
// once found) must read and build without a crash or a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Ri/fuzz/ReaderFuzzBody.h"

namespace {

// Feeds each regular file of a corpus folder, byte for byte, to the matching fuzz body; the second
// test does the same for code models. The fuzz bodies return nothing that is checked, so a fault
// shows by ending the process. Only the reader test also times each input.
TEST(ReaderFuzzCorpus, ReplaysWithoutFault) {
    const char* root = std::getenv("HALVERN_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::filesystem::path dir = std::filesystem::path(root) / "tests/fuzz/reader";
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream f(entry.path(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        const std::string data = s.str();
        // Started after the file is read, so slow disk access does not count towards the limit.
        const auto t0 = std::chrono::steady_clock::now();
        ri_FuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, 10.0) << entry.path();  // a hang, also under the sanitizers
        ++inputs;
    }
    // Guards against passing on an empty or wrong folder, where the loop would check nothing.
    EXPECT_GT(inputs, 5);
}

}  // namespace

#include "Ri/fuzz/CodeModelFuzzBody.h"

namespace {

TEST(CodeModelFuzzCorpus, ReplaysWithoutFault) {
    const char* root = std::getenv("HALVERN_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::filesystem::path dir = std::filesystem::path(root) / "tests/fuzz/codemodel";
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream f(entry.path(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        const std::string data = s.str();
        // The size goes along with the pointer, so zero bytes inside an input do not cut it short.
        ri_FuzzCodeModelOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        ++inputs;
    }
    EXPECT_GT(inputs, 5);
}

}  // namespace
