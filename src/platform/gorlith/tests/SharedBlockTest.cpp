// Rings of shared blocks: the block protocol between writer and reader, a
// reader's own mapping, the shared object's name, mode, reserved pages and
// removal, and the removal of rings whose process is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sched.h>
#include <set>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/brismol/Options.h"
#include "platform/gorlith/SharedBlock.h"

namespace fs = std::filesystem;

namespace {

fs::path shmPath(const std::string& name) { return fs::path("/dev/shm") / name.substr(1); }

}  // namespace

TEST(SharedBlock, BlocksGoRoundTheRingAndAFullRingSaysSo) {
    auto ring = SharedBlockManager::create(64, 3);
    ASSERT_TRUE(ring) << std::strerror(errno);
    // Process memory by default: no name, nothing in /dev/shm.
    EXPECT_EQ(ring->name(), "");
    EXPECT_EQ(ring->getBlockSize(), 64);
    uint8_t* block[3];
    int64_t id[3];
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ring->alloc(&block[i], &id[i]), 0);
    EXPECT_EQ(std::set<int64_t>(id, id + 3), (std::set<int64_t>{0, 1, 2}));
    // Distinct, non-overlapping blocks.
    EXPECT_GE(std::abs(block[1] - block[0]), 64);
    uint8_t* extra = nullptr;
    int64_t extraId = -1;
    EXPECT_EQ(ring->alloc(&extra, &extraId), 1);

    // Handed over is not free until the reader gives it back.
    ring->release(id[1]);
    EXPECT_EQ(ring->blockState(id[1]), 2);
    EXPECT_EQ(ring->alloc(&extra, &extraId), 1);
    ring->recycle(id[1]);
    ASSERT_EQ(ring->alloc(&extra, &extraId), 0);
    EXPECT_EQ(extraId, id[1]);
    EXPECT_EQ(extra, block[1]);

    // Round and round: with the reader one block behind, the writer goes
    // on for ever and takes every block in turn.
    for (int i = 0; i < 3; ++i)
        if (i != 1) {
            ring->release(id[i]);
            ring->recycle(id[i]);
        }
    int64_t current = extraId;
    std::vector<int64_t> handed;
    std::map<int64_t, int> uses;
    for (int turn = 0; turn < 30; ++turn) {
        ring->release(current);
        handed.push_back(current);
        if (handed.size() > 1) {
            ring->recycle(handed.front());
            handed.erase(handed.begin());
        }
        uint8_t* b = nullptr;
        ASSERT_EQ(ring->alloc(&b, &current), 0) << turn;
        EXPECT_NE(current, handed.back());
        ++uses[current];
    }
    EXPECT_EQ(uses, (std::map<int64_t, int>{{0, 10}, {1, 10}, {2, 10}}));
    EXPECT_EQ(ring->blockData(3), nullptr);
    EXPECT_EQ(ring->blockState(-1), -1);
}

TEST(SharedBlock, ASecondMappingReadsWhatTheWriterHandedOver) {
    SharedBlockToken token(128, 4, RingMemory::Shared);
    SharedBlockManager* ring = token.get();
    ASSERT_TRUE(ring);
    uint8_t* block = nullptr;
    int64_t id = -1;
    ASSERT_EQ(ring->alloc(&block, &id), 0);
    const double values[3] = {1.5, -2.25e-9, 3e12};
    std::memcpy(block, values, sizeof values);
    ring->release(id);

    // As a front end would: by name alone, its own mapping.
    auto reader = SharedBlockManager::open(ring->name());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getBlockSize(), 128);
    EXPECT_EQ(reader->blockCount(), 4);
    EXPECT_EQ(reader->blockState(id), 2);
    double read[3];
    std::memcpy(read, reader->blockData(id), sizeof read);
    EXPECT_EQ(read[0], 1.5);
    EXPECT_EQ(read[1], -2.25e-9);
    EXPECT_EQ(read[2], 3e12);
    // The reader gives the block back; the writer may take it again.
    reader->recycle(id);
    EXPECT_EQ(ring->blockState(id), 0);
    reader.reset();
    // A reader closing its mapping leaves the ring in place.
    EXPECT_TRUE(fs::exists(shmPath(ring->name())));
}

TEST(SharedBlock, NamesAreRandomPrivateAndGoneWithTheLastHolder) {
    const int before = sp_SharedBlockRingCount();
    std::string name;
    {
        SharedBlockToken a(64, 2, RingMemory::Shared), b(64, 2, RingMemory::Shared);
        ASSERT_TRUE(a.get() && b.get());
        EXPECT_NE(a.id(), b.id());
        name = a.get()->name();
        // "/halvern-ring-", the creator's id, "-" and 128 random bits as
        // hex: a later run can tell whose it is, nobody can guess it.
        const std::string prefix = "/halvern-ring-" + std::to_string(::getpid()) + "-";
        ASSERT_EQ(name.size(), prefix.size() + 32u) << name;
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos);
        EXPECT_NE(b.get()->name(), name);
        struct stat st;
        ASSERT_EQ(::stat(shmPath(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // A copy by id holds the ring after the first token let go of it.
        SharedBlockToken held = SharedBlockToken::copy(a.id());
        const int id = a.id();
        a.destroy();
        EXPECT_EQ(a.id(), -1);
        EXPECT_EQ(held.id(), id);
        EXPECT_TRUE(fs::exists(shmPath(name)));
        EXPECT_EQ(sp_SharedBlockRingCount(), before + 2);
    }
    EXPECT_FALSE(fs::exists(shmPath(name)));
    EXPECT_EQ(sp_SharedBlockRingCount(), before);
    EXPECT_EQ(SharedBlockToken::copy(12345).get(), nullptr);
    EXPECT_FALSE(SharedBlockManager::open(name));
    // A ring of no blocks cannot be made; its token names none.
    EXPECT_EQ(SharedBlockToken(64, 0).id(), -1);
    EXPECT_EQ(SharedBlockToken(64, 0, RingMemory::Shared).id(), -1);
}

namespace {

// Runs `body` in a child process whose /dev/shm is a tmpfs of `size`, in a
// mount namespace of its own (the machine's /dev/shm is never touched); the
// child's wait status, or -1 when such a namespace cannot be had here.
int inSmallShm(const char* size, void (*body)()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Private first, so that the mount below is seen by nobody else.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/dev/shm", "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
            ::_exit(77);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 77 ? -1 : status;
}

}  // namespace

TEST(SharedBlock, ASharedRingThatDoesNotFitIsRefusedWhenMadeAndLeavesNothing) {
    // 64 KiB of /dev/shm: a ring of 16 blocks of 8 KiB (128 KiB) cannot
    // have its pages. Made sparse, its first write past 64 KiB would raise
    // SIGBUS; reserved, it is refused with ENOSPC at once. A ring that fits
    // is made and every byte of it can be written.
    const int status = inSmallShm("64k", [] {
        errno = 0;
        if (SharedBlockManager::create(8192, 16, RingMemory::Shared)) ::_exit(1);
        if (errno != ENOSPC) ::_exit(2);
        if (!fs::is_empty("/dev/shm")) ::_exit(3);
        auto fits = SharedBlockManager::create(8192, 4, RingMemory::Shared);
        if (!fits) ::_exit(4);
        std::memset(fits->writerBase(), 0x5a, size_t(8192 * 4));
        // Process memory does not depend on /dev/shm at all.
        auto own = SharedBlockManager::create(8192, 64);
        if (!own) ::_exit(5);
        std::memset(own->writerBase(), 0x5a, size_t(8192 * 64));
    });
    if (status == -1) GTEST_SKIP() << "no mount namespace can be made here";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SharedBlock, RingsOfDeadProcessesAreRemovedAndOthersKept) {
    // A process that is certainly gone: a child that ended and was reaped.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string hex = "0123456789abcdef0123456789abcdef";
    const std::string names[] = {
        "/halvern-ring-" + std::to_string(dead) + "-" + hex,        // removed
        "/halvern-ring-" + std::to_string(::getpid()) + "-" + hex,  // alive: kept
        "/halvern-ring-" + std::to_string(dead) + "-" + hex + "0",  // not a ring name: kept
        "/halvern-ring-" + hex,                                     // no process in it: kept
    };
    for (const std::string& n : names) {
        const int fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << n << ": " << std::strerror(errno);
        ::close(fd);
    }
    EXPECT_GE(sp_RemoveDeadRings(), 1);
    EXPECT_FALSE(fs::exists(shmPath(names[0])));
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(fs::exists(shmPath(names[i]))) << names[i];
    for (const std::string& n : names) ::shm_unlink(n.c_str());
}

TEST(SharedBlock, BufferSizesShareTheBudgetWithinTheirBounds) {
    // The defaults: 1 MiB shared out, no block above 8 KiB or below 32 bytes,
    // always whole complex values. 20002 blocks (the ring of 10001 saved
    // vectors) share the budget as 52 bytes each, 48 in whole complex values;
    // 60006 (30003 vectors) would have 17 and get the floor.
    struct Case {
        int n;
        int bytes;
    } cases[] = {{1, 8192},       {20, 8192},     {600, 1744}, {20002, 48},
                 {40000, 32},     {60006, 32},    {65536, 32}, {100000, 32}, {0, 8192}};
    for (const Case& c : cases) {
        EXPECT_EQ(sp_ChooseVecBufferSize(c.n), c.bytes) << c.n;
        EXPECT_EQ(sp_ChooseVecBufferSize(c.n) % 16, 0) << c.n;
    }
    ASSERT_TRUE(sp_SetOption("TotalVectorBufferSize", "1e6"));
    EXPECT_EQ(sp_ChooseVecBufferSize(1000), 992);
    sp_ResetOption("TotalVectorBufferSize");
}
