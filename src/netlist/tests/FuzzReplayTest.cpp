// Replays the fuzz corpus of the netlist sources: every seed (and every
// input the fuzzer once found) must read without a crash or a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "netlist/fuzz/NetlistFuzzBody.h"

namespace {

TEST(NetlistFuzzCorpus, ReplaysWithoutFault) {
    const std::filesystem::path dir = std::filesystem::path(NETLIST_SOURCE_ROOT) / "tests/fuzz/netlist";
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".dict") continue;
        std::ifstream f(entry.path(), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        const std::string data = s.str();
        const auto t0 = std::chrono::steady_clock::now();
        netlist_FuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, 2.0) << entry.path();
        ++inputs;
    }
    EXPECT_GT(inputs, 5);
}

}  // namespace
