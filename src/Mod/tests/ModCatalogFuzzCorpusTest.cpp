// Replays the kept corpus of the catalog reader's fuzz target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Mod/fuzz/ModCatalogFuzzBody.h"

namespace fs = std::filesystem;

TEST(ModCatalogFuzzCorpus, CatalogsOfTheKeptCorpus) {
    int n = 0;
    for (const auto& f : fs::directory_iterator(fs::path(HALVERN_TEST_SOURCE_DIR) / "tests/fuzz/modcatalog")) {
        std::ifstream in(f.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string data = s.str();
        mod_FuzzCatalog(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        ++n;
    }
    // At least three inputs must have been replayed, so an emptied corpus folder fails here
    // instead of passing with nothing run; a folder that is missing altogether already throws from
    // directory_iterator above.
    EXPECT_GE(n, 3);
}
