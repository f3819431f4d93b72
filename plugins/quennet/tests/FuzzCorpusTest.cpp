// The data-file reader's kept fuzz corpus, replayed through the fuzz entry,
// so every input that once found a fault stays covered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ReaderFuzzEntry.h"

TEST(QuennetFuzzCorpus, ReaderInputsFindNothing) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUENNET_FUZZ_CORPUS)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(quennet_FuzzDataFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0);
}
