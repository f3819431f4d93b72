// A named channel between two processes of one user: a Unix-domain stream
// socket in the user's runtime folder, carrying framed messages {int16
// type, int16 0, uint32 total size with the 8-byte header, payload}.
//
// One side listens under its own name; the other connects to it under the
// name it knows as its peer's. Only a process of the same user may connect
// (its credentials are asked of the socket); a second peer while one is
// connected is turned away. A message whose size field is below 8 leaves
// nothing to find the next one by, so the link is closed; one above the
// size limit is skipped as its bytes arrive, never held. A closed or broken
// link is disconnected at once, and onQuit tells the owner.
//
// Messages are delivered to onMessage from processEvents (the owner's event
// loop calls it when the socket is readable, through the descriptor
// watcher the shell installs) and from inside waitFor, which a synchronous
// send runs until its reply is in: a reply arrives before the send returns,
// and so does every other message that comes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class DataMessageTranceiver {
public:
    DataMessageTranceiver(std::string ownName, std::string peerName);
    virtual ~DataMessageTranceiver();
    DataMessageTranceiver(const DataMessageTranceiver&) = delete;
    DataMessageTranceiver& operator=(const DataMessageTranceiver&) = delete;

    // Listens under the own name. False with error() set when it cannot;
    // nameTaken() tells that a live process listens under it already. A
    // socket left by a process that is gone is replaced.
    bool listen();
    // Connects to the peer's name; false when nobody listens there.
    bool connect();
    bool isConnected() const { return fd_ >= 0; }
    // Takes a connected socket as the link (tests and the fuzz target).
    void adopt(int fd) { attach(fd); }
    bool nameTaken() const { return nameTaken_; }
    const std::string& error() const { return error_; }
    const std::string& ownName() const { return ownName_; }
    const std::string& peerName() const { return peerName_; }

    // Writes one framed message whole. False, and the link closed, when it
    // cannot be written within the reply timeout or the peer is gone.
    bool sendMessage(const void* message, size_t bytes);
    // Handles what is ready: a peer waiting to connect, the bytes waiting,
    // every whole message among them. Waits up to `timeoutMs` for something
    // (-1 without end, 0 not at all). False when there is no socket left.
    bool processEvents(int timeoutMs);
    // Runs processEvents until `done` answers true, the link is down or
    // `timeoutSeconds` passed; answers `done()`.
    bool waitFor(const std::function<bool()>& done, double timeoutSeconds);
    void close();

    // Sequence numbers of synchronous typed blocks and their
    // acknowledgements: a late acknowledgement of a send that gave up is
    // dropped.
    uint32_t beginWait();
    void endWait(uint32_t sequence);
    void acknowledged(uint32_t sequence);
    bool isAcknowledged(uint32_t sequence) const;

    void allowSetForegroundWindow() {}
    // The peer's whole message, header included; `size` is its size field.
    virtual void onMessage(const uint8_t* message, size_t size) {
        (void)message;
        (void)size;
    }
    // The peer went away (or the link broke).
    virtual void onQuit() {}

    // Seconds a synchronous exchange waits for its reply (the option
    // FrontEndReplyTimeout).
    static double replyTimeout();
    // Largest message taken (bytes); a larger one is skipped.
    static constexpr size_t kMaxMessageBytes = size_t(64) << 20;
    // The per-user folder the sockets live in: $XDG_RUNTIME_DIR/halvern, else
    // halvern-<uid> in $TMPDIR or /tmp, created with mode 0700 and refused
    // when it is not a folder of ours that only we can enter. Empty, with
    // `error` set, when there is none.
    static std::string runtimeFolder(std::string& error);
    static std::string socketPath(const std::string& name, std::string& error);

private:
    void accept();
    void readAvailable();
    void dispatch();
    void attach(int fd);
    void drop();  // the connection (not the listening socket)
    static void onReadable(void* self);
    static void onListenReadable(void* self);

    std::string ownName_, peerName_;
    std::string error_;
    std::string boundPath_;
    int listenFd_ = -1;
    int fd_ = -1;
    bool nameTaken_ = false;
    bool dispatching_ = false;
    std::vector<uint8_t> rx_;
    size_t rxStart_ = 0;
    size_t skip_ = 0;  // bytes still to skip of an oversized message
    uint32_t nextSequence_ = 0;
    std::set<uint32_t> waiting_, acked_;
    // Cleared by the destructor: a message handler that deleted its own
    // channel must not touch it again.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The shell's event loop watches descriptors through this; without one,
// channels are served only by processEvents.
struct DescriptorWatcher {
    void (*watch)(int fd, void (*ready)(void* data), void* data);
    void (*unwatch)(int fd);
};
void sp_SetDescriptorWatcher(const DescriptorWatcher* watcher);
