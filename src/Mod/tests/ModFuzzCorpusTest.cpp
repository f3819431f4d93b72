// Replays the kept corpus of the index file and scanner fuzz targets, so
// that every input that once found a fault stays covered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Mod/fuzz/ModFuzzBodies.h"

namespace fs = std::filesystem;

namespace {

int replay(const char* folder, void (*body)(const uint8_t*, size_t)) {
    int n = 0;
    for (const auto& f : fs::directory_iterator(fs::path(HALVERN_TEST_SOURCE_DIR) / "tests/fuzz" / folder)) {
        std::ifstream in(f.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string data = s.str();
        body(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        ++n;
    }
    return n;
}

TEST(ModFuzzCorpus, IndexFilesAndLibrariesOfTheKeptCorpus) {
    EXPECT_GE(replay("modindex", mod_FuzzIndexFile), 3);
    EXPECT_GE(replay("modscan", mod_FuzzScanner), 3);
    mod_SetBindingServices({});
}

}  // namespace
