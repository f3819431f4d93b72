// Helpers shared by the support-library tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh folder under the temporary directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brismol-XXXXXX").string();
        // mkdtemp writes the final name into the string's own buffer, so the pattern must not be
        // const. On failure the path stays empty.
        char* made = mkdtemp(pattern.data());
        path_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, which matters in a destructor.
        // The empty check skips a folder that was never made.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readWholeFile(const std::string& path) {
    // A missing file reads as an empty text, so a test that expects "" cannot tell the two apart.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeWholeFile(const std::string& path, const std::string& text) {
    // Replaces earlier content; the stream closes on return, so the file is complete for the next
    // reader.
    std::ofstream out(path, std::ios::binary);
    out << text;
}
