// The two-process channel over a Unix-domain stream socket (see the header
// for what it guarantees).
#include "platform/brismol/DataMessage.h"

#include "platform/brismol/Options.h"
#include "platform/brismol/Timer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Seconds a synchronous send waits for its reply, and a write for room in
// the socket, before the peer counts as not answering.
MakeOption replyTimeoutOption("FrontEndReplyTimeout", 10.0);

// Shared by the channels of the process and null until one is installed, so each use tests it
// first.
const DescriptorWatcher* watcher = nullptr;

constexpr size_t kHeaderBytes = 8;

uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A folder of ours with no access for anyone else, made when missing.
bool privateFolder(const std::string& path, std::string& error) {
    // A path that exists already passes here only to be judged by the checks below.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the folder '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // lstat does not follow a symbolic link, so a link placed at this path is judged as a link and
    // fails S_ISDIR, wherever it points.
    if (::lstat(path.c_str(), &st) != 0) {
        error = "cannot read the folder '" + path + "': " + std::strerror(errno);
        return false;
    }
    // The mask 077 covers the group and other bits. Mode 0700 leaves 0 and passes; 0750 leaves 050
    // and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        error = "the folder '" + path + "' is not a private folder of this user";
        return false;
    }
    return true;
}

// Asks the kernel for the credentials of the peer, so nothing the peer sends is involved. A query
// that fails counts as another user.
bool sameUser(int fd) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == ::geteuid();
}

void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool fillAddress(const std::string& path, sockaddr_un& addr, std::string& error) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The >= keeps a byte for the terminating zero. On Linux sun_path holds 108 bytes, so a path
    // of 107 fits and one of 108 is refused.
    if (path.size() >= sizeof addr.sun_path) {
        error = "the socket path '" + path + "' is too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// Keeps the pointer itself, so the struct must outlive its use here. A socket is registered when
// it starts listening or is attached, so a watcher installed later does not learn of sockets
// already open.
void sp_SetDescriptorWatcher(const DescriptorWatcher* w) { watcher = w; }

// A zero or negative option gives 0. sendMessage then still writes what fits at once, but does not
// wait for room.
double DataMessageTranceiver::replyTimeout() {
    const double t = sp_GetDoubleOption("FrontEndReplyTimeout");
    return t > 0 ? t : 0.0;
}

// A variable that is set but empty counts as unset. Only the last path element is created, so the
// folder above it must exist already.
std::string DataMessageTranceiver::runtimeFolder(std::string& error) {
    error.clear();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime && *runtime) {
        // The runtime folder is the user's own; ours inside it is made private too.
        folder = std::string(runtime) + "/halvern";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvern-" + std::to_string(::geteuid());
    }
    if (!privateFolder(folder, error)) return std::string();
    return folder;
}

std::string DataMessageTranceiver::socketPath(const std::string& name, std::string& error) {
    const std::string folder = runtimeFolder(error);
    if (folder.empty()) return folder;
    // A name is one path element.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        error = "'" + name + "' is not a channel name";
        return std::string();
    }
    return folder + "/" + name;
}

DataMessageTranceiver::DataMessageTranceiver(std::string ownName, std::string peerName)
    : ownName_(std::move(ownName)), peerName_(std::move(peerName)) {}

DataMessageTranceiver::~DataMessageTranceiver() {
    *alive_ = false;
    // close() reaches no virtual method, so destroying a channel does not call onQuit.
    close();
}

// The event loop has already seen the descriptor ready, so a timeout of 0 keeps this callback from
// holding the loop up.
void DataMessageTranceiver::onReadable(void* self) { static_cast<DataMessageTranceiver*>(self)->processEvents(0); }
void DataMessageTranceiver::onListenReadable(void* self) {
    static_cast<DataMessageTranceiver*>(self)->processEvents(0);
}

bool DataMessageTranceiver::listen() {
    error_.clear();
    nameTaken_ = false;
    if (listenFd_ >= 0) return true;
    const std::string path = socketPath(ownName_, error_);
    sockaddr_un addr;
    if (path.empty() || !fillAddress(path, addr, error_)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (bound != 0 && errno == EADDRINUSE) {
        // Someone's socket is there: alive when it answers, else left by a
        // process that is gone.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live) {
            ::close(fd);
            nameTaken_ = true;
            error_ = "the channel name '" + ownName_ + "' is taken by another process (" + path + ")";
            return false;
        }
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            error_ = "cannot listen at '" + path + "': " + std::strerror(errno);
            ::close(fd);
            return false;
        }
    } else if (bound != 0) {
        error_ = "cannot listen at '" + path + "': " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (::listen(fd, 4) != 0) {
        error_ = std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    nonBlocking(fd);
    // The members are set only after every step has succeeded. close() unlinks boundPath_, so a
    // failed listen must not leave there a path that belongs to another process.
    listenFd_ = fd;
    boundPath_ = path;
    if (watcher) watcher->watch(fd, onListenReadable, this);
    return true;
}

bool DataMessageTranceiver::connect() {
    error_.clear();
    if (fd_ >= 0) return true;
    const std::string path = socketPath(peerName_, error_);
    sockaddr_un addr;
    if (path.empty() || !fillAddress(path, addr, error_)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error_ = "nobody listens at '" + path + "'";
        ::close(fd);
        return false;
    }
    if (!sameUser(fd)) {
        error_ = "the process at '" + path + "' belongs to another user";
        ::close(fd);
        return false;
    }
    attach(fd);
    return true;
}

// Common end of connect, accept and adopt. The buffer, its start and the skip count describe one
// byte stream; anything kept from an earlier link would shift the framing of the new one.
void DataMessageTranceiver::attach(int fd) {
    nonBlocking(fd);
    fd_ = fd;
    rx_.clear();
    rxStart_ = 0;
    skip_ = 0;
    if (watcher) watcher->watch(fd, onReadable, this);
}

void DataMessageTranceiver::accept() {
    for (;;) {
        // The listening socket is non-blocking, so the call fails once nobody else is waiting, and
        // that ends the loop.
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // One peer at a time, and only one of this user.
        if (fd_ >= 0 || !sameUser(fd)) {
            ::close(fd);
            continue;
        }
        attach(fd);
    }
}

// fd_ has three states: 0 or above is an open socket, -2 one that readAvailable closed while
// messages may still be buffered, and -1 no link. Only the first still has a descriptor to close.
// The sequence numbers go too, since no acknowledgement can come over a link that is gone.
void DataMessageTranceiver::drop() {
    if (fd_ == -1) return;
    if (fd_ >= 0) {
        if (watcher) watcher->unwatch(fd_);
        ::close(fd_);
    }
    fd_ = -1;
    rx_.clear();
    rxStart_ = 0;
    skip_ = 0;
    waiting_.clear();
    acked_.clear();
}

void DataMessageTranceiver::close() {
    drop();
    if (listenFd_ >= 0) {
        if (watcher) watcher->unwatch(listenFd_);
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(boundPath_.c_str());
        boundPath_.clear();
    }
}

void DataMessageTranceiver::readAvailable() {
    uint8_t chunk[65536];
    while (fd_ >= 0) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            size_t take = size_t(n), at = 0;
            // Bytes of an oversized message are dropped before they reach rx_. With skip_ at 1000
            // and a chunk of 1500, the first 1000 go and the last 500 are buffered as the start of
            // the next message.
            if (skip_ > 0) {
                const size_t s = std::min(skip_, take);
                skip_ -= s;
                at = s;
            }
            rx_.insert(rx_.end(), chunk + at, chunk + take);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        // End of stream or a broken socket: what is buffered still counts.
        if (watcher) watcher->unwatch(fd_);
        ::close(fd_);
        fd_ = -2;  // closed, messages left to hand out
        return;
    }
}

void DataMessageTranceiver::dispatch() {
    // A message handler may delete the channel (and with it this loop's
    // state): the flag tells every level of a nested dispatch.
    const std::shared_ptr<bool> alive = alive_;
    while (fd_ != -1) {
        const size_t have = rx_.size() - rxStart_;
        if (skip_ > 0) {
            const size_t s = std::min(skip_, have);
            skip_ -= s;
            rxStart_ += s;
            if (skip_ > 0) break;
            continue;
        }
        if (have < kHeaderBytes) break;
        const uint32_t size = load32(rx_.data() + rxStart_ + 4);
        if (size < kHeaderBytes) {
            // Nothing tells where the next message starts.
            drop();
            if (*alive) onQuit();
            return;
        }
        if (size > kMaxMessageBytes) {
            // rxStart_ still stands at the header, so the whole size is skipped, header included.
            // For a size of 67108865 with 1000 bytes buffered, the next pass uses up those 1000
            // and leaves 67107865 for readAvailable to discard.
            skip_ = size;
            continue;
        }
        if (have < size) break;
        // The handler gets a copy, and rxStart_ moves on before it is called. A handler that sends
        // and waits runs a nested dispatch, which may grow or erase rx_; it must start at the next
        // message and must not pull the bytes from under this one.
        std::vector<uint8_t> message(rx_.begin() + long(rxStart_), rx_.begin() + long(rxStart_ + size));
        rxStart_ += size;
        if (rxStart_ == rx_.size()) {
            rx_.clear();
            rxStart_ = 0;
        }
        onMessage(message.data(), message.size());
        if (!*alive) return;
    }
    // What was handed out goes, so that a long stream whose reads end
    // inside messages does not grow the buffer.
    if (rxStart_ > 0 && (rxStart_ == rx_.size() || rxStart_ >= 65536)) {
        rx_.erase(rx_.begin(), rx_.begin() + long(rxStart_));
        rxStart_ = 0;
    }
    // No whole message is left by now, so a partial one at the end of the stream goes with drop().
    // The link is down before onQuit runs, and nothing touches the channel after it, since onQuit
    // may delete it.
    if (fd_ == -2) {
        // The peer closed after its last message.
        drop();
        onQuit();
    }
}

bool DataMessageTranceiver::processEvents(int timeoutMs) {
    if (listenFd_ < 0 && fd_ == -1) return false;
    pollfd pfd[2];
    int n = 0;
    if (listenFd_ >= 0) pfd[n++] = {listenFd_, POLLIN, 0};
    if (fd_ >= 0) pfd[n++] = {fd_, POLLIN, 0};
    // Messages read while a send waited for room are handed out first.
    const bool pending = rx_.size() - rxStart_ >= kHeaderBytes || fd_ == -2;
    // With no listening socket and fd_ at -2 there is nothing to poll, but dispatch must still run
    // to hand out the last messages and report the end.
    const int r = n > 0 ? ::poll(pfd, nfds_t(n), pending ? 0 : timeoutMs) : 0;
    if (r > 0) {
        for (int i = 0; i < n; ++i) {
            if (!pfd[i].revents) continue;
            if (pfd[i].fd == listenFd_)
                accept();
            else if (pfd[i].fd == fd_)
                readAvailable();
        }
    }
    // A handler run from here may delete the channel, so no member may be used after this call.
    dispatch();
    return true;
}

bool DataMessageTranceiver::waitFor(const std::function<bool()>& done, double timeoutSeconds) {
    const double deadline = sp_GetPerfTime() + timeoutSeconds;
    const std::shared_ptr<bool> alive = alive_;
    for (;;) {
        // The flag is tested before done(), because the condition usually reads the channel.
        // done() comes before the deadline test, so even a timeout of 0 tests it once.
        if (!*alive) return false;
        if (done()) return true;
        if (fd_ == -1) return false;
        const double left = deadline - sp_GetPerfTime();
        if (left <= 0) return false;
        // The added millisecond keeps a short remainder from becoming a poll of 0: 0.0004 s gives
        // 1.4, cut to 1. The cap of 100 makes the condition and the deadline be looked at again
        // regularly during a long wait.
        processEvents(int(std::min(left * 1000.0 + 1.0, 100.0)));
    }
}

bool DataMessageTranceiver::sendMessage(const void* message, size_t bytes) {
    if (fd_ < 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(message);
    // One deadline covers the whole message, however many pieces it goes out in; progress does not
    // extend it.
    const double deadline = sp_GetPerfTime() + replyTimeout();
    while (bytes > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE, which by
        // default ends the process. MSG_DONTWAIT leaves the waiting to the poll below, where
        // incoming bytes are taken as well.
        const ssize_t n = ::send(fd_, p, bytes, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            bytes -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const double left = deadline - sp_GetPerfTime();
            if (left > 0) {
                // While the peer's buffer is full, what it sends is taken in
                // (not handed out), so that two full buffers cannot block both.
                pollfd pfd = {fd_, POLLOUT | POLLIN, 0};
                if (::poll(&pfd, 1, int(std::min(left * 1000.0 + 1.0, 100.0))) > 0 && (pfd.revents & POLLIN))
                    readAvailable();
                // readAvailable may have met the end of the stream and set fd_ to -2; then there
                // is no socket to retry on, and the link is dropped below.
                if (fd_ >= 0) continue;
            }
        }
        // A peer gone, or one that takes nothing in time: half a message is
        // out, so the link cannot go on.
        drop();
        onQuit();
        return false;
    }
    return true;
}

// Counts up before use, so the first number is 1. A receiver takes 0 to mean that no
// acknowledgement is wanted.
uint32_t DataMessageTranceiver::beginWait() {
    const uint32_t s = ++nextSequence_;
    waiting_.insert(s);
    return s;
}

// Both sets are cleared, whether or not the answer came. From then on acknowledged() no longer
// finds the number, so acked_ does not collect late answers.
void DataMessageTranceiver::endWait(uint32_t sequence) {
    waiting_.erase(sequence);
    acked_.erase(sequence);
}

void DataMessageTranceiver::acknowledged(uint32_t sequence) {
    if (waiting_.count(sequence)) acked_.insert(sequence);
}

// Meaningful only between beginWait and endWait on one link: drop() empties the set, so after a
// disconnect the answer is false.
bool DataMessageTranceiver::isAcknowledged(uint32_t sequence) const { return acked_.count(sequence) != 0; }
