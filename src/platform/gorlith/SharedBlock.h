// Rings of blocks through which result values travel from the analysis to
// whoever stores or shows them. A ring read in this process lives in the
// process's own memory: nothing is left behind however the process ends. A
// ring that another process reads (a front end) is a POSIX shared memory
// object, created exclusively with mode 0600 under a name that holds the
// creator's process id and 128 random bits, its pages reserved when it is
// made (a full /dev/shm is an error then, not a SIGBUS at a later write),
// and unlinked when the last holder lets go of it. A run killed outright
// cannot unlink its rings: the next engine to start removes those whose
// process is gone.
//
// Layout of the ring (little-endian), which a reader in another process
// maps by name:
//   0   8 bytes  "HVRING1\0"
//   8   uint32   block count
//   12  uint32   0
//   16  uint64   block size in bytes
//   24  uint64   offset of block 0 from the start of the object
//   32  uint32   state of each block: 0 free, 1 being written, 2 handed over
//   ... block i at offset + i * block size
// The writer takes a free block (0 -> 1), fills it and hands it over
// (1 -> 2); the reader copies it out and gives it back (2 -> 0). A ring has
// one writer and one reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Where a ring lives: in this process's memory, when its reader is here
// too, or in a shared memory object that another process can map by name.
enum class RingMemory { Process, Shared };

class SharedBlockManager {
public:
    // Creates a ring of `blockCount` blocks of `blockSize` bytes; null with
    // errno set when its memory cannot be had (ENOSPC: /dev/shm is full).
    static std::unique_ptr<SharedBlockManager> create(int64_t blockSize, int blockCount,
                                                      RingMemory memory = RingMemory::Process);
    // Maps an existing ring by name, as a reader in another process does; it
    // does not unlink the object when closed. Null when it cannot be mapped.
    static std::unique_ptr<SharedBlockManager> open(const std::string& name);
    ~SharedBlockManager();
    SharedBlockManager(const SharedBlockManager&) = delete;
    SharedBlockManager& operator=(const SharedBlockManager&) = delete;

    // Name of the shared object ("/halvern-ring-", the creator's process
    // id, "-" and 32 random hex digits); empty for a ring in process memory.
    const std::string& name() const { return name_; }
    // The block operations below run at every block of every saved vector:
    // they are inline, and alloc tries the block at its hint before it searches.
    // Writer: 0 with a free block and its id, 1 when every block is in use.
    int alloc(uint8_t** block, int64_t* id) {
        if (blockCount_ > 0 && state(hint_).load(std::memory_order_acquire) == 0) {
            take(hint_, block, id);
            return 0;
        }
        return search(block, id);
    }
    // Writer: hands a block over to the reader; the writer does not touch it again.
    void release(int64_t id) {
        if (id < 0 || id >= blockCount_) return;
        state(id).store(2, std::memory_order_release);
        hint_ = id;
    }
    int64_t getBlockSize() const { return blockSize_; }
    // Writer: where block 0 lies, block i lying i block sizes further on. A
    // writer that keeps many blocks at once holds their ids and finds them
    // from here; it writes only into the blocks it took.
    uint8_t* writerBase() const { return blocks_; }
    int blockCount() const { return blockCount_; }
    // Reader: the contents of a handed-over block (null for a bad id), and
    // giving the block back to the ring.
    const uint8_t* blockData(int64_t id) const {
        return id < 0 || id >= blockCount_ ? nullptr : blocks_ + id * blockSize_;
    }
    void recycle(int64_t id) {
        if (id < 0 || id >= blockCount_) return;
        std::atomic_ref<uint32_t> s = state(id);
        if (s.load(std::memory_order_relaxed) == 2) s.store(0, std::memory_order_release);
    }
    // State of a block (0 free, 1 being written, 2 handed over); -1 for a bad id.
    int blockState(int64_t id) const;

private:
    SharedBlockManager() = default;
    bool map(int fd, size_t bytes, bool writeable);
    std::atomic_ref<uint32_t> state(int64_t id) const { return std::atomic_ref<uint32_t>(states_[id]); }
    // Marks free block i as being written and hands it out.
    void take(int64_t i, uint8_t** block, int64_t* id) {
        state(i).store(1, std::memory_order_relaxed);
        *block = blocks_ + i * blockSize_;
        *id = i;
        hint_ = i + 1 == blockCount_ ? 0 : i + 1;
    }
    // alloc past its hint: the next free block from there on, round the ring.
    int search(uint8_t** block, int64_t* id);
    std::string name_;
    bool owner_ = false;
    void* base_ = nullptr;
    size_t bytes_ = 0;
    int64_t blockSize_ = 0;
    int blockCount_ = 0;
    uint32_t* states_ = nullptr;
    uint8_t* blocks_ = nullptr;
    int64_t hint_ = 0;  // where the next search for a free block starts
};

// A holder of a ring, named by an int id (-1 names none). Every copy of a
// token holds the ring; the ring is destroyed with its last holder.
class SharedBlockToken {
public:
    SharedBlockToken() = default;
    // A new ring; the token names none when it could not be made (errno
    // says why).
    SharedBlockToken(int64_t blockSize, int blockCount, RingMemory memory = RingMemory::Process);
    // A further holder of the ring with that id; names none when there is none.
    static SharedBlockToken copy(int id);
    SharedBlockToken(const SharedBlockToken& other);
    SharedBlockToken(SharedBlockToken&& other) noexcept;
    SharedBlockToken& operator=(SharedBlockToken other) noexcept;
    ~SharedBlockToken() { destroy(); }

    int id() const;
    // The ring's manager, or null.
    SharedBlockManager* get() const;
    // Drops this holder; the token names none afterwards.
    void destroy();

    struct Ring;

private:
    Ring* ring_ = nullptr;
};

// Number of rings alive in this process.
int sp_SharedBlockRingCount();

// Removes the shared rings in /dev/shm whose creating process is gone (a
// run that was killed); answers how many. Rings of live processes, and
// objects named otherwise, stay.
int sp_RemoveDeadRings();

// Bytes for each of `n` vector buffers: the total vector buffer budget
// (`TotalVectorBufferSize`) shared out, no more than `MaxVectorBufferSize`,
// no less than 64, a multiple of 16 so that complex values fill it exactly.
int sp_ChooseVecBufferSize(int n);
