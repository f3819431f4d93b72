// The far end of a channel for tests, in plain sockets: it connects to or
// listens at a socket path and sends and reads whole framed messages, so
// that a test thread can stand in for a front end.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// One object plays either role: connect() fills fd directly, while listen() and then accept() fill
// it from the listening socket. A descriptor of -1 means none. The atomic member also makes the
// class non-copyable, so two objects cannot close the same descriptor.
class SocketPeer {
public:
    ~SocketPeer() { close(); }
    bool connect(const std::string& path) {
        // Up to 100 tries with 20 ms between them give the other side about two seconds to start
        // listening.
        for (int i = 0; i < 100; ++i) {
            // Each try takes a new socket, because the state of one whose connect failed is not
            // specified.
            fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a = address(path);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            ::close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool listen(const std::string& path) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = address(path);
        ::unlink(path.c_str());
        // The unlink before this is needed, as bind fails when the path already exists, even as a
        // leftover of an earlier run.
        const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 2) == 0;
        // Published only after bind and listen, so a thread that sees the descriptor can wait on
        // it at once.
        listenFd = s;
        return ok;
    }
    bool accept(int ms) {
        pollfd p = {listenFd.load(), POLLIN, 0};
        // Before listen() the descriptor is -1, which poll ignores, so the call simply runs out
        // its time and returns false.
        if (::poll(&p, 1, ms) <= 0) return false;
        fd = ::accept(listenFd, nullptr, nullptr);
        return fd >= 0;
    }
    void send(const std::vector<uint8_t>& m) {
        size_t at = 0;
        while (fd >= 0 && at < m.size()) {
            // A stream may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed
            // link into an error return instead of a signal that ends the test program. On an
            // error the rest is dropped silently.
            const ssize_t n = ::send(fd, m.data() + at, m.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += size_t(n);
        }
    }
    // The next whole message; empty when none came within `ms` (or the
    // link closed: then `closed` is set).
    std::vector<uint8_t> next(int ms = 2000) {
        // One deadline covers the whole call, so a message arriving in many small pieces cannot
        // stretch the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (rx.size() >= 8) {
                // Bytes 4 to 7 hold the size of the whole message, its 8-byte header included.
                // With size 16 and 20 bytes received, 16 are returned and 4 stay for the next
                // call.
                const uint32_t size = get32(rx.data() + 4);
                if (size >= 8 && rx.size() >= size) {
                    std::vector<uint8_t> m(rx.begin(), rx.begin() + long(size));
                    rx.erase(rx.begin(), rx.begin() + long(size));
                    return m;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            // Tested after the buffer, so messages already received are still handed out once the
            // link is closed.
            if (fd < 0 || left <= 0) return {};
            pollfd p = {fd, POLLIN, 0};
            // A timeout or an interrupted wait goes back to the top, where the remaining time
            // decides.
            if (::poll(&p, 1, int(left)) <= 0) continue;
            uint8_t chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed = true;
                close();
                return {};
            }
            rx.insert(rx.end(), chunk, chunk + n);
        }
    }
    // Acknowledges a typed block the other side sent and waits on.
    void acknowledge(const std::vector<uint8_t>& block) {
        // The reply is 16 bytes: a header with first word 6 and size 16, bytes 12 to 15 of the
        // block echoed back, and four zero bytes. The block must therefore have at least 16 bytes.
        std::vector<uint8_t> done = {6, 0, 0, 0, 16, 0, 0, 0};
        done.insert(done.end(), block.begin() + 12, block.begin() + 16);
        done.insert(done.end(), 4, 0);
        send(done);
    }
    // Ends the listening socket too, also when next() calls it on a lost link. Resetting both to
    // -1 lets the destructor call it again without effect.
    void close() {
        if (fd >= 0) ::close(fd);
        if (listenFd >= 0) ::close(listenFd);
        fd = -1;
        listenFd = -1;
    }
    static uint32_t get32(const uint8_t* p) {
        // Lowest byte first whatever the host's order: 16, 0, 0, 0 gives 16.
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    int fd = -1;
    std::atomic<int> listenFd{-1};
    bool closed = false;
    std::vector<uint8_t> rx;

private:
    static sockaddr_un address(const std::string& path) {
        sockaddr_un a;
        std::memset(&a, 0, sizeof a);
        a.sun_family = AF_UNIX;
        // The path has to fit sun_path with its terminator; snprintf cuts a longer one.
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        return a;
    }
};

// A private runtime folder for the test's channels, set as XDG_RUNTIME_DIR
// for its lifetime.
class PrivateRuntimeFolder {
public:
    PrivateRuntimeFolder() {
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/halvern-linktest-XXXXXX";
        path = ::mkdtemp(pattern);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // hadOld tells a variable that was set but empty from one that was not set, so the
        // destructor can restore either state.
        if (old) saved = old, hadOld = true;
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~PrivateRuntimeFolder() {
        if (hadOld)
            ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    // The halvern subfolder is not created here; it must exist before a socket can be bound in it.
    std::string socket(const std::string& name) const { return path + "/halvern/" + name; }
    std::string path, saved;
    bool hadOld = false;
};
