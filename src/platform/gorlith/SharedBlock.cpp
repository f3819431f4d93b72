#include "platform/gorlith/SharedBlock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "platform/brismol/Options.h"

namespace {

constexpr char kMagic[8] = {'H', 'V', 'R', 'I', 'N', 'G', '1', '\0'};
constexpr size_t kHeaderBytes = 32;
constexpr int kNameAttempts = 8;

// The vector buffer budget; defined here, read by name by result output. A
// block holds at most 1024 reals, so that a run killed outright loses no
// more than that of each vector besides what the data file had not counted.
// The ring of an output is about the whole budget once it has a few hundred
// saved vectors, and as much again waits in the in-process sink for the
// rows it completes: a MiB keeps both small beside the circuit, and blocks
// of a few dozen values cost little more to hand over than larger ones.
MakeOption g_maxVectorBuffer("MaxVectorBufferSize", 8192, true);
MakeOption g_totalVectorBuffer("TotalVectorBufferSize", 1048576.0, true);


// 128 bits from the kernel's random source, as hex; empty when it gave none.
std::string randomHex() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::string();
        }
        got += size_t(n);
    }
    char text[33];
    for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return std::string(text, 32);
}

}  // namespace

bool SharedBlockManager::map(int fd, size_t bytes, bool writeable) {
    void* base = ::mmap(nullptr, bytes, writeable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return false;
    base_ = base;
    bytes_ = bytes;
    return true;
}

std::unique_ptr<SharedBlockManager> SharedBlockManager::create(int64_t blockSize, int blockCount, RingMemory memory) {
    if (blockSize <= 0 || blockCount <= 0) {
        errno = EINVAL;
        return nullptr;
    }
    const size_t stateBytes = sizeof(uint32_t) * size_t(blockCount);
    const size_t offset = (kHeaderBytes + stateBytes + 63) / 64 * 64;
    const size_t bytes = offset + size_t(blockSize) * size_t(blockCount);

    std::unique_ptr<SharedBlockManager> m(new SharedBlockManager);
    if (memory == RingMemory::Process) {
        // Anonymous pages: zero-filled, nobody else's, gone with the process.
        void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        m->base_ = base;
        m->bytes_ = bytes;
    } else {
        int fd = -1;
        const std::string prefix = "/halvern-ring-" + std::to_string(::getpid()) + "-";
        for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
            const std::string hex = randomHex();
            if (hex.empty()) return nullptr;
            m->name_ = prefix + hex;
            // Exclusive: a name somebody else made first is never shared.
            fd = ::shm_open(m->name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            if (fd < 0 && errno != EEXIST) return nullptr;
        }
        if (fd < 0) return nullptr;
        m->owner_ = true;
        // The pages are reserved now: on a full /dev/shm a sparse object
        // would raise SIGBUS at the first write into a page it cannot have.
        int failure = ::posix_fallocate(fd, 0, off_t(bytes));
        if (failure == 0 && !m->map(fd, bytes, true)) failure = errno;
        ::close(fd);
        if (failure != 0) {
            ::shm_unlink(m->name_.c_str());
            m->owner_ = false;
            errno = failure;
            return nullptr;
        }
    }
    uint8_t* base = static_cast<uint8_t*>(m->base_);
    std::memcpy(base, kMagic, sizeof kMagic);
    const uint32_t count = uint32_t(blockCount);
    const uint64_t size = uint64_t(blockSize), off = offset;
    std::memcpy(base + 8, &count, 4);
    std::memcpy(base + 16, &size, 8);
    std::memcpy(base + 24, &off, 8);
    m->blockSize_ = blockSize;
    m->blockCount_ = blockCount;
    m->states_ = reinterpret_cast<uint32_t*>(base + kHeaderBytes);
    m->blocks_ = base + offset;
    return m;
}

std::unique_ptr<SharedBlockManager> SharedBlockManager::open(const std::string& name) {
    const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) return nullptr;
    struct stat st;
    std::unique_ptr<SharedBlockManager> m(new SharedBlockManager);
    const bool ok = ::fstat(fd, &st) == 0 && size_t(st.st_size) >= kHeaderBytes && m->map(fd, size_t(st.st_size), true);
    ::close(fd);
    if (!ok) return nullptr;
    const uint8_t* base = static_cast<const uint8_t*>(m->base_);
    uint32_t count = 0;
    uint64_t size = 0, offset = 0;
    std::memcpy(&count, base + 8, 4);
    std::memcpy(&size, base + 16, 8);
    std::memcpy(&offset, base + 24, 8);
    // A header that does not describe this object is not a ring.
    if (std::memcmp(base, kMagic, sizeof kMagic) != 0 || count == 0 || size == 0 ||
        offset < kHeaderBytes + 4ull * count || offset > m->bytes_ || (m->bytes_ - offset) / size < count)
        return nullptr;
    m->name_ = name;
    m->blockSize_ = int64_t(size);
    m->blockCount_ = int(count);
    m->states_ = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(m->base_) + kHeaderBytes);
    m->blocks_ = static_cast<uint8_t*>(m->base_) + offset;
    return m;
}

SharedBlockManager::~SharedBlockManager() {
    if (base_) ::munmap(base_, bytes_);
    if (owner_) ::shm_unlink(name_.c_str());
}

int SharedBlockManager::search(uint8_t** block, int64_t* id) {
    // One writer per ring (the engine's thread), and the reader only ever
    // turns a handed-over block into a free one: a free block stays free
    // until the writer takes it, so no compare-and-swap is needed. The
    // search starts at the block handed over last: a reader in this process
    // gives it straight back, so the writer keeps reusing the pages it has
    // already touched.
    int64_t i = hint_;
    for (int k = 0; k < blockCount_; ++k, i = i + 1 == blockCount_ ? 0 : i + 1) {
        if (state(i).load(std::memory_order_acquire) == 0) {
            take(i, block, id);
            return 0;
        }
    }
    return 1;
}

int SharedBlockManager::blockState(int64_t id) const {
    if (id < 0 || id >= blockCount_) return -1;
    return int(state(id).load(std::memory_order_acquire));
}

// The record every holder of one ring shares.
struct SharedBlockToken::Ring {
    int id;
    int holders;
    std::unique_ptr<SharedBlockManager> manager;
};

namespace {

struct RingRegistry {
    std::map<int, SharedBlockToken::Ring*> rings;
    int lastId = -1;
    ~RingRegistry() {
        // Rings still held at exit are unlinked all the same.
        for (auto& r : rings) delete r.second;
    }
};

RingRegistry& registry() {
    static RingRegistry r;
    return r;
}

}  // namespace

SharedBlockToken::SharedBlockToken(int64_t blockSize, int blockCount, RingMemory memory) {
    std::unique_ptr<SharedBlockManager> m = SharedBlockManager::create(blockSize, blockCount, memory);
    if (!m) return;
    RingRegistry& reg = registry();
    int id = reg.lastId;
    do id = id == INT32_MAX ? 0 : id + 1;
    while (reg.rings.count(id));
    reg.lastId = id;
    ring_ = new Ring{id, 1, std::move(m)};
    reg.rings[id] = ring_;
}

SharedBlockToken SharedBlockToken::copy(int id) {
    SharedBlockToken t;
    auto& rings = registry().rings;
    const auto it = rings.find(id);
    if (it != rings.end()) {
        t.ring_ = it->second;
        ++t.ring_->holders;
    }
    return t;
}

SharedBlockToken::SharedBlockToken(const SharedBlockToken& other) : ring_(other.ring_) {
    if (ring_) ++ring_->holders;
}

SharedBlockToken::SharedBlockToken(SharedBlockToken&& other) noexcept : ring_(other.ring_) { other.ring_ = nullptr; }

SharedBlockToken& SharedBlockToken::operator=(SharedBlockToken other) noexcept {
    std::swap(ring_, other.ring_);
    return *this;
}

int SharedBlockToken::id() const { return ring_ ? ring_->id : -1; }

SharedBlockManager* SharedBlockToken::get() const { return ring_ ? ring_->manager.get() : nullptr; }

void SharedBlockToken::destroy() {
    if (!ring_) return;
    if (--ring_->holders == 0) {
        registry().rings.erase(ring_->id);
        delete ring_;
    }
    ring_ = nullptr;
}

int sp_SharedBlockRingCount() { return int(registry().rings.size()); }

int sp_RemoveDeadRings() {
    DIR* dir = ::opendir("/dev/shm");
    if (!dir) return 0;
    constexpr char kPrefix[] = "halvern-ring-";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        // Only names of the form this file makes: prefix, pid, "-", 32 hex digits.
        const char* name = e->d_name;
        if (std::strncmp(name, kPrefix, kPrefixLength) != 0) continue;
        const char* digits = name + kPrefixLength;
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(digits, &end, 10);
        if (errno != 0 || end == digits || *digits < '1' || *digits > '9' || *end != '-' || pid > INT32_MAX) continue;
        const char* hex = end + 1;
        if (std::strlen(hex) != 32 || std::strspn(hex, "0123456789abcdef") != 32) continue;
        // A process of another user answers EPERM: it is alive.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        if (::shm_unlink((std::string("/") + name).c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

int sp_ChooseVecBufferSize(int n) {
    // Two complex values at the least: a small floor keeps the rings of
    // large circuits (two blocks per saved vector) near the budget.
    constexpr int64_t kLeast = 32;
    const int64_t most = std::max<int64_t>(kLeast, sp_GetIntOption("MaxVectorBufferSize"));
    const double total = sp_GetDoubleOption("TotalVectorBufferSize");
    int64_t size = n > 0 && total > 0 ? int64_t(total / n) : most;
    size = std::clamp(size, kLeast, most);
    return int(size / 16 * 16);
}
