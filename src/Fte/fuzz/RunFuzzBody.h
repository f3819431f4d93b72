// One fuzz input through a whole run: the text is written as a netlist into
// a scratch folder and run by the Run command as the console runs it
// (reading, binding, every analysis the text asks for, the list and data
// files). A run is stopped as Ctrl-C and "yes" would stop it once its
// budget is spent, so an input only has to be able to end, not to be fast.
// A finding is a crash, a sanitizer report, a run the budget cannot stop
// (the fuzzer's timeout) or the engine's internal-error texts, which
// fuzz_RunOne answers and the libFuzzer target turns into an abort.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "Ri/NetlistDeck.h"
#include "netlist/Preprocessor.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/gorlith/VecStore.h"

namespace fuzz_run {

class Capture : public MessageHandler {
public:
    void emitText(int, const char* text) override {
        if (text && said.size() < (1u << 20)) said += text;
    }
    std::string said;
};

inline Capture& capture() {
    static Capture c;
    return c;
}

using Clock = std::chrono::steady_clock;
inline Clock::time_point& deadline() {
    static Clock::time_point d;
    return d;
}
inline std::chrono::milliseconds& budget() {
    static std::chrono::milliseconds b{300};
    return b;
}

// Ctrl-C once the budget is spent, answered "yes".
inline bool interruptWhenDue() { return Clock::now() >= deadline(); }
inline int noKey() { return 0; }
inline bool answerYes(JString& word) {
    word = "yes";
    return true;
}

inline const FteShellServices& shell() {
    static const FteShellServices s = {
        []() -> MessageHandler& { return capture(); },
        [] { return false; },
        [] { return 0; },
        interruptWhenDue,
    };
    return s;
}

inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The input as the engine echoes it: the reader turns control characters
// into blanks, so a mark split by one in the input is whole in the echo.
inline std::string asEchoed(const std::string& input) {
    std::string s = input;
    for (char& c : s)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) c = ' ';
    return s;
}

// The texts that only a fault inside the engine writes, unless the input
// holds them itself (the list file echoes the deck, messages quote it).
inline std::string internalErrorIn(const std::string& text, const std::string& input) {
    const std::string echoed = asEchoed(input);
    for (const char* mark : {"Internal simulator error", "Unexpected error"}) {
        if (echoed.find(mark) != std::string::npos) continue;
        const size_t at = text.find(mark);
        if (at != std::string::npos) return text.substr(at, text.find('\n', at) - at);
    }
    return {};
}

// The scratch folder of this process, made once.
inline const std::filesystem::path& folder() {
    static const std::filesystem::path dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::filesystem::path d = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                  ("halvern-runfuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace fuzz_run

// Runs one input; answers the internal-error text the run wrote, or "".
inline std::string fuzz_RunOne(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    using namespace fuzz_run;
    static const FteConsoleInput yes = {noKey, answerYes};
    const fs::path dir = folder();
    // Nothing an earlier input left (data files, includes it wrote) is seen.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
    const fs::path netlist = dir / "fuzz.cir";
    std::ofstream(netlist, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    capture().said.clear();
    fte_SetShellServices(&shell());
    fte_SetConsoleInput(&yes);
    deadline() = Clock::now() + budget();
    // The reader's own fuzz target cuts nesting off at the same count, and
    // loops are cut short too: neither the preprocessor nor the build polls
    // for an interrupt.
    const long instanceLimit = NetlistDeck::defaultInstanceLimit;
    NetlistDeck::defaultInstanceLimit = 2000;
    const int loopLimit = PreprocessOptions::defaultMaxLoopIterations;
    PreprocessOptions::defaultMaxLoopIterations = 1000;
    const std::string line = "Run /force \"" + netlist.string() + "\"";
    int failed = 0;
    fte_ExecuteCommandLine(line.c_str(), &failed, false);
    Simulation::reset(false);
    vec_ClearCollection();
    fte_SetConsoleInput(nullptr);
    fte_SetShellServices(nullptr);
    NetlistDeck::defaultInstanceLimit = instanceLimit;
    PreprocessOptions::defaultMaxLoopIterations = loopLimit;

    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string found = internalErrorIn(capture().said, input);
    if (found.empty()) found = internalErrorIn(readAll(dir / "fuzz.out"), input);
    return found;
}
