// Points the engine's temporary data folder at a test's own folder and puts
// the environment back as it was when the test ends.
#pragma once

#include <cstdlib>
#include <string>

#include "output/GroupLifetime.h"

class TempDataFolder {
public:
    TempDataFolder() {
        const char* tmp = std::getenv("TMPDIR");
        had_ = tmp != nullptr;
        saved_ = tmp ? tmp : "";
    }
    ~TempDataFolder() { restore(); }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    static void use(const std::string& folder) {
        ::setenv("TMPDIR", folder.c_str(), 1);
        simdata_ResolveTempDataDir();
    }
    void restore() const {
        if (had_)
            ::setenv("TMPDIR", saved_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        simdata_ResolveTempDataDir();
    }

private:
    std::string saved_;
    bool had_ = false;
};
