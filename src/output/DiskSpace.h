// Disk space for result data: the check before an output starts writing and
// the watch at every point, and the name of a data file made in the
// temporary data folder. Sizes are 64-bit; a free space that cannot be
// measured never counts as a full disk.
#pragma once

#include <cstdint>
#include <string>

class DiskSpaceMonitor {
public:
    // Free bytes on the disk holding a path, -1 when unknown.
    using FreeSpace = int64_t (*)(const std::string& path);

    // `bufferBytes`: what the output may hold unwritten (T).
    DiskSpaceMonitor(std::string dataFile, int64_t bufferBytes, FreeSpace freeSpace);
    DiskSpaceMonitor() = default;

    // Before the first point: false when the free space is known and below
    // 1.1 T + 50000 bytes. Below 2 T + 50000, or unknown, every later point
    // measures.
    bool start();
    // After a point of `bytes`: false when the disk is too full to go on.
    // While the estimate (free space less 1.1 bytes per byte written) stays
    // above the reserve of 1.1 T nothing is measured.
    bool check(int64_t bytes);

    bool lowSpace() const { return lowSpace_; }
    int64_t freeSpace() const { return free_; }

private:
    int64_t reserve() const { return 11 * bufferBytes_ / 10; }
    std::string file_;
    int64_t bufferBytes_ = 0;
    FreeSpace measure_ = nullptr;
    int64_t free_ = 0;
    bool lowSpace_ = false;
};

// A data file path for a group in `directory` ("." when empty): group.ext,
// else the first of group_1.ext ... group_997.ext that can be written,
// else group_998.ext untried. Nothing is created or opened: an existing
// file counts when it can be written, a new one when its folder can. A
// folder that cannot be written gives the plain name untried.
std::string simdata_MakeDataFileName(const std::string& group, const std::string& directory,
                                     const std::string& extension = ".raw");
