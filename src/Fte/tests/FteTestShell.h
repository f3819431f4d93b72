// What the run-control tests stand in for the engine shell: a message
// handler that keeps what run control says, a console shell around it (no
// dialog, no events, no abort), and whole-file reading.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Fte/Fte.h"
#include "platform/brismol/MessageHandler.h"

namespace fte_test {

class Capture : public MessageHandler {
public:
    void emitText(int, const char* text) override { said += text ? text : ""; }
    std::string said;
};

inline Capture& capture() {
    static Capture c;
    return c;
}

inline const FteShellServices& consoleShell() {
    static const FteShellServices shell = {
        []() -> MessageHandler& { return capture(); },
        [] { return false; },
        [] { return 0; },
        [] { return false; },
    };
    return shell;
}

// Writes a file into a test's folder and answers its path.
inline std::string writeFile(const std::filesystem::path& dir, const char* name, const std::string& text) {
    std::ofstream((dir / name).string()) << text;
    return (dir / name).string();
}

// Runs one engine command line; true when it did not fail.
inline bool runLine(const std::string& line) {
    int failed = 0;
    fte_ExecuteCommandLine(line.c_str(), &failed, false);
    return failed == 0;
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace fte_test
