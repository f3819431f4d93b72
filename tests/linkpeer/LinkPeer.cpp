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
// sends a typed block and waits until the engine has handled it; "no-results"
// makes no result channel when asked (a front end that cannot take results);
// "vars:NAME=VALUE,..." is the front end's answer to the engine's question
// for its variables (block 24), in that order (none before the step);
// "wait:MS" serves the link
// for MS milliseconds; "close" ends the link. At the end the link is
// closed and the engine's exit status printed. The engine and the peer
// share XDG_RUNTIME_DIR as the environment gives it.
//
// It also serves the result channels the engine asks for (block 30): it
// makes groups and vectors as asked, reads every handed-over block out of
// the engine's shared-memory ring by the ring's name, and when a sink's run
// ends writes "<group>.peer" in its folder: one line per vector, its name
// and its values ("%.17g"), so that a test can hold them against a run of
// the engine's own.
#include <fcntl.h>
#include <sys/mman.h>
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
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

int fd = -1;
std::vector<uint8_t> rx;
int abortOn = -1;
bool gotReply = false;
int lastReply = 0;
uint32_t sequence = 0;
uint32_t lastDone = 0;
std::vector<std::pair<std::string, double>> frontEndVars;

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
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

std::string runtimeFolder;
bool makeResultChannels = true;

// One result channel: its listener, its connection and what it was told.
struct ResultChannel {
    int listenFd = -1, fd = -1;
    std::vector<uint8_t> rx;
    std::string group;
    std::vector<std::string> names;
    std::map<int, std::vector<double>> values;
    uint8_t* ring = nullptr;
    size_t ringBytes = 0;
};
std::vector<std::unique_ptr<ResultChannel>> channels;
std::map<std::string, int> groupCounts;

uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// The ring as its header describes it (see SharedBlock.h's layout).
void mapRing(ResultChannel& c, const std::string& name) {
    const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) return;
    uint8_t head[32];
    if (::pread(fd, head, sizeof head, 0) == 32 && std::memcmp(head, "HVRING1", 8) == 0) {
        const uint64_t count = get32(head + 8), blockSize = get64(head + 16), offset = get64(head + 24);
        c.ringBytes = size_t(offset + count * blockSize);
        void* p = ::mmap(nullptr, c.ringBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        c.ring = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ::close(fd);
}

void takeBlock(ResultChannel& c, int vector, uint64_t id, uint64_t bytes) {
    if (!c.ring) return;
    const uint64_t count = get32(c.ring + 8), blockSize = get64(c.ring + 16), offset = get64(c.ring + 24);
    if (id >= count || bytes > blockSize) return;
    const uint8_t* data = c.ring + offset + id * blockSize;
    for (uint64_t b = 0; b + 8 <= bytes; b += 8) c.values[vector].push_back(getReal(data + b));
    // Handed over (2) becomes free (0) again.
    __atomic_store_n(reinterpret_cast<uint32_t*>(c.ring + 32 + 4 * id), 0u, __ATOMIC_RELEASE);
}

void writeVectors(const ResultChannel& c) {
    FILE* f = std::fopen((c.group + ".peer").c_str(), "w");
    if (!f) return;
    for (const auto& [index, values] : c.values) {
        std::fprintf(f, "%s", index < int(c.names.size()) ? c.names[size_t(index)].c_str() : "?");
        for (double v : values) std::fprintf(f, " %.17g", v);
        std::fprintf(f, "\n");
    }
    std::fclose(f);
}

void replyTo(ResultChannel& c, const std::vector<uint8_t>& r) {
    size_t at = 0;
    while (at < r.size()) {
        const ssize_t n = ::send(c.fd, r.data() + at, r.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
    }
}

std::vector<uint8_t> reply(uint16_t code, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> r;
    put16(r, code);
    put16(r, 0);
    put32(r, uint32_t(8 + payload.size()));
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

void handleRequest(ResultChannel& c, const uint8_t* m, size_t size) {
    if (std::getenv("LINKPEER_TRACE")) std::printf("request %d size %zu\n", m[0] | m[1] << 8, size);
    const uint16_t code = uint16_t(m[0] | m[1] << 8);
    size_t at = 8;
    std::string text;
    std::vector<uint8_t> p;
    switch (code) {
    case 1: {  // makeGroup: title, base name, run id
        std::string title, base;
        readStr(m, size, at, title);
        readStr(m, size, at, base);
        c.group = base + std::to_string(++groupCounts[base]);
        putStr(p, c.group);
        put32(p, 0);
        replyTo(c, reply(3, p));
        return;
    }
    case 2: readStr(m, size, at, c.group); break;
    case 4:
        if (readStr(m, size, at, text)) mapRing(c, text);
        break;
    case 6: {  // createVectors: n records
        const uint32_t n = size - at >= 4 ? get32(m + at) : 0;
        at += 4;
        c.names.clear();
        for (uint32_t i = 0; i < n; ++i) {
            std::string name, value;
            if (!readStr(m, size, at, name) || !readStr(m, size, at, value)) break;
            at += 20;
            c.names.push_back(name);
        }
        put32(p, 0);
        put32(p, n);
        for (uint32_t i = 0; i < n; ++i) put32(p, 0);
        replyTo(c, reply(7, p));
        return;
    }
    case 10:
        if (size == 28) takeBlock(c, int(get32(m + 8)), get64(m + 12), get64(m + 20));
        break;
    case 16:
        put32(p, 0);
        put32(p, 0);
        put32(p, 0);
        replyTo(c, reply(17, p));
        return;
    case 20: {  // held notices
        readStr(m, size, at, text);
        const uint32_t n = size - at >= 4 ? get32(m + at) : 0;
        at += 4;
        for (uint32_t i = 0; i < n && at + 24 <= size; ++i, at += 24)
            if (get32(m + at) == 0) takeBlock(c, int(get32(m + at + 4)), get64(m + at + 8), get64(m + at + 16));
        break;
    }
    case 21:
        for (int i = 0; i < 8; ++i) p.push_back(0);
        for (int i = 0; i < 8; ++i) p.push_back(0);
        replyTo(c, reply(22, p));
        return;
    case 23: writeVectors(c); return;  // end of run: no reply
    default: break;
    }
    put32(p, 0);
    replyTo(c, reply(24, p));
}

void openResultChannel(const std::string& peerName) {
    auto c = std::make_unique<ResultChannel>();
    c->listenFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/halvern/%s", runtimeFolder.c_str(), peerName.c_str());
    ::unlink(a.sun_path);
    if (::bind(c->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(c->listenFd, 1) != 0) return;
    channels.push_back(std::move(c));
}

// Posted (type 5), before the question is acknowledged: the engine takes
// it while it waits.
void answerVars() {
    std::vector<uint8_t> m;
    put16(m, 5);
    put16(m, 0);
    put32(m, 0);
    put32(m, 24);
    put32(m, ++sequence);
    put32(m, uint32_t(frontEndVars.size()));
    for (const auto& [name, value] : frontEndVars) {
        putStr(m, name);
        uint8_t bytes[8];
        std::memcpy(bytes, &value, 8);
        m.insert(m.end(), bytes, bytes + 8);
    }
    for (int i = 0; i < 4; ++i) m[4 + size_t(i)] = uint8_t(m.size() >> (8 * i));
    sendAll(m);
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
            size_t at = 0;
            std::string own, peer;
            if (id == 24) answerVars();
            if (id == 30 && makeResultChannels && readStr(b, bn, at, own) && readStr(b, bn, at, peer) && bn - at == 4 &&
                get32(b + at) == 0)
                openResultChannel(peer);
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
// Reads what the socket has into `rx`; false when it closed.
bool readInto(int sock, std::vector<uint8_t>& rx) {
    uint8_t chunk[65536];
    const ssize_t n = ::recv(sock, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    rx.insert(rx.end(), chunk, chunk + n);
    return true;
}

template <class F>
void eachMessage(std::vector<uint8_t>& rx, F f) {
    while (rx.size() >= 8 && rx.size() >= get32(rx.data() + 4) && get32(rx.data() + 4) >= 8) {
        const size_t size = get32(rx.data() + 4);
        std::vector<uint8_t> m(rx.begin(), rx.begin() + long(size));
        rx.erase(rx.begin(), rx.begin() + long(size));
        f(m);
    }
}

// The result channels' part of a poll, their entries from `first` on.
void handleResults(std::vector<pollfd>& p, size_t first) {
    for (size_t i = first; i < p.size(); ++i) {
        ResultChannel& c = *channels[i - first];
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        if (c.fd < 0) {
            c.fd = ::accept(c.listenFd, nullptr, nullptr);
        } else if (!readInto(c.fd, c.rx)) {
            ::close(c.fd);
            c.fd = -2;
        } else {
            eachMessage(c.rx, [&](const std::vector<uint8_t>& m) { handleRequest(c, m.data(), m.size()); });
        }
    }
    // Channels the engine closed are dropped.
    for (size_t i = channels.size(); i-- > 0;)
        if (channels[i]->fd == -2) {
            ::close(channels[i]->listenFd);
            if (channels[i]->ring) ::munmap(channels[i]->ring, channels[i]->ringBytes);
            channels.erase(channels.begin() + long(i));
        }
}

void serveResults(int ms) {
    std::vector<pollfd> p;
    for (const auto& c : channels) p.push_back({c->fd >= 0 ? c->fd : c->listenFd, POLLIN, 0});
    if (p.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    if (::poll(p.data(), nfds_t(p.size()), ms) > 0) handleResults(p, 0);
}

void serveResults(int ms);

// Serves the link and the result channels for up to `ms` milliseconds, or
// until `stop` holds.
template <class Stop>
void serve(int ms, Stop stop) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (fd >= 0 && !stop()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        std::vector<pollfd> p = {{fd, POLLIN, 0}};
        for (const auto& c : channels) p.push_back({c->fd >= 0 ? c->fd : c->listenFd, POLLIN, 0});
        if (::poll(p.data(), nfds_t(p.size()), int(std::min<long>(left.count(), 50))) <= 0) continue;
        handleResults(p, 1);
        if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
        if (!readInto(fd, rx)) {
            std::printf("link closed\n");
            ::close(fd);
            fd = -1;
            return;
        }
        eachMessage(rx, [](const std::vector<uint8_t>& m) { handle(m.data(), m.size()); });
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
    runtimeFolder = runtime;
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
        } else if (step.rfind("vars:", 0) == 0) {
            frontEndVars.clear();
            for (size_t at = 5; at < step.size();) {
                size_t end = step.find(',', at);
                if (end == std::string::npos) end = step.size();
                const std::string entry = step.substr(at, end - at);
                const size_t eq = entry.find('=');
                if (eq != std::string::npos)
                    frontEndVars.emplace_back(entry.substr(0, eq), std::strtod(entry.c_str() + eq + 1, nullptr));
                at = end + 1;
            }
        } else if (step == "no-results") {
            makeResultChannels = false;
        } else if (step == "close") {
            break;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    int status = 0;
    // An engine that does not end with its link is stopped, and says so;
    // until it ends, its result channels are served (it closes its outputs).
    for (int i = 0; i < 200 && ::waitpid(engine, &status, WNOHANG) == 0; ++i) serveResults(50);
    if (::waitpid(engine, &status, WNOHANG) == 0) {
        ::kill(engine, SIGKILL);
        ::waitpid(engine, &status, 0);
        std::printf("engine did not end\n");
        return 1;
    }
    std::printf("engine exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
