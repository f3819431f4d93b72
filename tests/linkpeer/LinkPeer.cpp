// A stand-in front end for tests: starts the engine in a front-end mode,
// connects to its channel and plays a script of steps, printing every
// message the engine sends, one line each. It speaks the link's protocol
// from its own code (plain sockets, no engine library), so that the tests
// check the engine against the protocol rather than against itself.
//
//   halvern-linkpeer ENGINE GUI-MODE STEP...
//
// Steps: "run:MODE:LINE" sends LINE as a command (type 1) with the working
// folder and MODE, and unless MODE is async waits for its reply;
// "abort-on:CODE" sends "Abort" (async) once a status block with CODE
// arrives; "raw:HEX" sends the bytes as they are; "big:N" sends a type 1
// message of N bytes of zeros (one past the size limit, say); "send:ID:HEX"
// sends a typed block and waits until the engine has handled it; "wait:MS" serves the link
// for MS milliseconds; "close" ends the link. At the end the link is
// closed and the engine's exit status printed. The engine and the peer
// share XDG_RUNTIME_DIR as the environment gives it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int fd = -1;
std::vector<uint8_t> rx;
int abortOn = -1;
bool gotReply = false;
int lastReply = 0;
uint32_t sequence = 0;
uint32_t lastDone = 0;

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void putStr(std::vector<uint8_t>& v, const std::string& s) {
    put32(v, uint32_t(s.size()));
    v.insert(v.end(), s.begin(), s.end());
}
double getReal(const uint8_t* p) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

void sendAll(const std::vector<uint8_t>& m) {
    size_t at = 0;
    while (fd >= 0 && at < m.size()) {
        ssize_t n = ::send(fd, m.data() + at, m.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
    }
}

void sendCommand(const std::string& line, const std::string& mode) {
    char cwd[4096];
    std::vector<uint8_t> m;
    put16(m, 1);
    put16(m, 0);
    put32(m, 0);
    putStr(m, line);
    putStr(m, ::getcwd(cwd, sizeof cwd) ? cwd : "");
    putStr(m, mode);
    for (int i = 0; i < 4; ++i) m[4 + size_t(i)] = uint8_t(m.size() >> (8 * i));
    sendAll(m);
}

std::string quoted(const uint8_t* p, size_t n) {
    std::string s = "\"";
    for (size_t i = 0; i < n; ++i) {
        const char c = char(p[i]);
        if (c == '\n')
            s += "\\n";
        else if (c == '"' || c == '\\')
            s += std::string("\\") + c;
        else
            s += c;
    }
    return s + "\"";
}

// A text in block form at `at`, or false when it does not fit.
bool readStr(const uint8_t* m, size_t size, size_t& at, std::string& out) {
    if (size - at < 4) return false;
    const uint32_t n = get32(m + at);
    if (n > size - at - 4) return false;
    out = std::string(reinterpret_cast<const char*>(m + at + 4), n);
    at += 4 + n;
    return true;
}

void handle(const uint8_t* m, size_t size) {
    const uint16_t type = uint16_t(m[0] | m[1] << 8);
    if (type == 2) {
        std::printf("text %s size %zu\n", quoted(m + 8, std::strlen(reinterpret_cast<const char*>(m + 8))).c_str(),
                    size);
    } else if (type == 3) {
        lastReply = int(get32(m + 8));
        gotReply = true;
        std::printf("reply %d size %zu\n", lastReply, size);
    } else if (type == 4 || type == 5) {
        const int id = int(get32(m + 8));
        const uint32_t seq = get32(m + 12);
        const uint8_t* b = m + 16;
        const size_t bn = size - 16;
        if (id == 28 && bn >= 36) {
            size_t at = 24;
            std::string t1, t2;
            readStr(b, bn, at, t1);
            readStr(b, bn, at, t2);
            const int code = bn - at >= 4 ? int(get32(b + at)) : -1;
            std::printf("status %d %g %g %g %s %s size %zu\n", code, getReal(b), getReal(b + 8), getReal(b + 16),
                        quoted(reinterpret_cast<const uint8_t*>(t1.data()), t1.size()).c_str(),
                        quoted(reinterpret_cast<const uint8_t*>(t2.data()), t2.size()).c_str(), bn);
            if (code == abortOn) {
                abortOn = -1;
                sendCommand("Abort", "async");
            }
        } else {
            std::printf("block %d size %zu\n", id, bn);
        }
        if (type == 4) {
            std::vector<uint8_t> done;
            put16(done, 6);
            put16(done, 0);
            put32(done, 16);
            put32(done, seq);
            put32(done, 0);
            sendAll(done);
        }
    } else if (type == 6) {
        lastDone = get32(m + 8);
        std::printf("done %u\n", lastDone);
    } else {
        std::printf("message %d size %zu\n", type, size);
    }
    std::fflush(stdout);
}

// Serves the link for up to `ms` milliseconds, or until `stop` holds.
template <class Stop>
void serve(int ms, Stop stop) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (fd >= 0 && !stop()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, int(std::min<long>(left.count(), 50))) <= 0) continue;
        uint8_t chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            std::printf("link closed\n");
            ::close(fd);
            fd = -1;
            return;
        }
        rx.insert(rx.end(), chunk, chunk + n);
        while (rx.size() >= 8 && rx.size() >= get32(rx.data() + 4) && get32(rx.data() + 4) >= 8) {
            const size_t size = get32(rx.data() + 4);
            std::vector<uint8_t> m(rx.begin(), rx.begin() + long(size));
            rx.erase(rx.begin(), rx.begin() + long(size));
            handle(m.data(), m.size());
        }
    }
}

bool connectToEngine(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
        ::close(fd);
        fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: halvern-linkpeer ENGINE GUI-MODE STEP...\n");
        return 2;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        std::fprintf(stderr, "halvern-linkpeer: XDG_RUNTIME_DIR must name the test's runtime folder\n");
        return 2;
    }
    const pid_t engine = ::fork();
    if (engine == 0) {
        ::execl(argv[1], argv[1], "/gui", argv[2], "peer", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    if (!connectToEngine(std::string(runtime) + "/halvern/Orvane")) {
        std::printf("cannot connect\n");
    }
    for (int i = 3; i < argc && fd >= 0; ++i) {
        const std::string step = argv[i];
        if (step.rfind("run:", 0) == 0) {
            const size_t colon = step.find(':', 4);
            const std::string mode = step.substr(4, colon - 4), line = step.substr(colon + 1);
            gotReply = false;
            sendCommand(line, mode);
            if (mode != "async" && mode != "ASYNC") serve(60000, [] { return gotReply; });
        } else if (step.rfind("abort-on:", 0) == 0) {
            abortOn = std::atoi(step.c_str() + 9);
        } else if (step.rfind("raw:", 0) == 0) {
            sendAll(fromHex(step.substr(4)));
        } else if (step.rfind("send:", 0) == 0) {
            const size_t colon = step.find(':', 5);
            const std::vector<uint8_t> body = fromHex(step.substr(colon + 1));
            std::vector<uint8_t> m;
            put16(m, 4);
            put16(m, 0);
            put32(m, uint32_t(16 + body.size()));
            put32(m, uint32_t(std::atoi(step.c_str() + 5)));
            put32(m, ++sequence);
            m.insert(m.end(), body.begin(), body.end());
            sendAll(m);
            const uint32_t mine = sequence;
            serve(10000, [mine] { return lastDone == mine; });
        } else if (step.rfind("big:", 0) == 0) {
            std::vector<uint8_t> m(size_t(std::stoull(step.substr(4))), 0);
            m[0] = 1;
            for (int k = 0; k < 4; ++k) m[4 + size_t(k)] = uint8_t(m.size() >> (8 * k));
            sendAll(m);
        } else if (step.rfind("wait:", 0) == 0) {
            serve(std::atoi(step.c_str() + 5), [] { return false; });
        } else if (step == "close") {
            break;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    int status = 0;
    // An engine that does not end with its link is stopped, and says so.
    for (int i = 0; i < 200 && ::waitpid(engine, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(engine, &status, WNOHANG) == 0) {
        ::kill(engine, SIGKILL);
        ::waitpid(engine, &status, 0);
        std::printf("engine did not end\n");
        return 1;
    }
    std::printf("engine exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
