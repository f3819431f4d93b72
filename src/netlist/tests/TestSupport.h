// Helpers shared by the netlist-source tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netlist/NetlistLine.h"
#include "netlist/Source.h"
#include "platform/brismol/Paths.h"

// Gives tests their input, either as text read through a StringListSource or as files in fixtures
// and temporary folders. readOne() and readLines() both end in readAll(), so the lines a test
// receives have already been processed by the source. The build has to define NETLIST_SOURCE_ROOT.
inline std::string sourceRoot() { return NETLIST_SOURCE_ROOT; }

inline std::string fixturePath(const char* name) { return sourceRoot() + "/src/netlist/tests/fixtures/" + name; }

inline std::vector<NetlistLine> readAll(Source& source) {
    std::vector<NetlistLine> lines;
    NetlistLine line;
    while (source.next(line)) lines.push_back(line);
    return lines;
}

inline std::vector<NetlistLine> readLines(const std::vector<const char*>& texts) {
    std::vector<JString> in(texts.begin(), texts.end());
    StringListSource source(in, "lines.cir");
    return readAll(source);
}

inline NetlistLine readOne(const char* text) {
    auto lines = readLines({text});
    EXPECT_EQ(lines.size(), 1u) << text;
    // A failed EXPECT does not stop the test, so an empty result needs a blank line here; front()
    // on an empty vector is undefined.
    return lines.empty() ? NetlistLine() : lines.front();
}

// A folder of its own under the temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = sp_GetTempPath().str() + "/netlist-test-XXXXXX";
        // mkdtemp() replaces the X characters in place, so it needs a writable buffer with a
        // closing zero.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        path_ = mkdtemp(buffer.data());
    }
    ~TempFolder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = path_ + "/" + name;
        // The temporary stream closes at the end of this statement, before the path is returned.
        // Binary mode keeps line ends as given.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    std::string path_;
};
