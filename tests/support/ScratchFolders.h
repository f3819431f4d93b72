// Scratch folders a test process makes: removed once every test of the
// process has passed, kept for a look when one failed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace scratch {

class Folders : public ::testing::Environment {
public:
    void keep(const std::filesystem::path& dir) { dirs_.push_back(dir); }
    void TearDown() override {
        if (::testing::UnitTest::GetInstance()->failed_test_count() != 0) return;
        std::error_code ec;
        for (const auto& d : dirs_) std::filesystem::remove_all(d, ec);
    }

private:
    std::vector<std::filesystem::path> dirs_;
};

// The process's one list; gtest owns and tears it down after the last test.
inline Folders& folders() {
    static Folders* f = static_cast<Folders*>(::testing::AddGlobalTestEnvironment(new Folders));
    return *f;
}

// Records a folder to remove after a passing run.
inline void removeAfterPassingRun(const std::filesystem::path& dir) { folders().keep(dir); }

}  // namespace scratch
