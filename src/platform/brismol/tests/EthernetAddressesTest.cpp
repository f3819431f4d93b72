// The host's hardware addresses against an independent reading of them,
// the kernel's list of network interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/brismol/EthernetAddresses.h"

namespace fs = std::filesystem;

TEST(EthernetAddresses, AreThoseOfTheSystemsInterfacesWithoutTheLoopback) {
    std::vector<std::string> expected;
    if (fs::is_directory("/sys/class/net"))
        for (const auto& e : fs::directory_iterator("/sys/class/net")) {
            std::ifstream in(e.path() / "address");
            std::string a;
            // Six pairs of hex digits and five colons make 6 * 2 + 5 = 17 characters, so empty or
            // longer addresses are left out, as is the all-zero one. The read also fails, and
            // skips the entry, when there is no readable address file.
            if (in >> a && a.size() == 17 && a != "00:00:00:00:00:00") expected.push_back(a);
        }
    StringList list;
    sp_GetEthernetAddresses(list, 2);
    std::vector<std::string> got;
    for (const JString& a : list) {
        EXPECT_TRUE(std::regex_match(a.c_str(), std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}"))) << a.c_str();
        got.emplace_back(a.c_str());
    }
    EXPECT_EQ(list.count, int(got.size()));
    // Directory iteration has no set order, so both sides are sorted; an address shared by two
    // interfaces must then appear twice in each.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}
