/*
 * Judges disk space mostly by arithmetic and names new data files by probing the folder. The
 * monitor's start takes a first measurement, and check counts it down by what each point wrote,
 * measuring afresh only when that estimate falls under the reserve. Both calls share the estimate
 * and the low-space flag, so start belongs before the first check. Once set, the flag stays set
 * and each later check measures.
 */
#include "output/DiskSpace.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kStartMargin = 50000;
constexpr int kLastTried = 998;

bool writeable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) == 0;
    return true;  // a new file in a writeable folder
}

// Lexically normal, but a path in the working folder keeps its "./".
std::string clean(const std::string& path) {
    // "./a/../b.raw" normalises to "b.raw" and gets its "./" back, while "./../b.raw" stays
    // "../b.raw".
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    return path.rfind("./", 0) == 0 && normal.rfind("../", 0) != 0 ? "./" + normal : normal;
}

}  // namespace

DiskSpaceMonitor::DiskSpaceMonitor(std::string dataFile, int64_t bufferBytes, FreeSpace freeSpace)
    : file_(std::move(dataFile)), bufferBytes_(bufferBytes < 0 ? 0 : bufferBytes), measure_(freeSpace) {}

bool DiskSpaceMonitor::start() {
    if (file_.empty() || !measure_) return true;
    free_ = measure_(file_);
    // With a buffer of 1000000 bytes, less than 1150000 free refuses the start and less than
    // 2050000 sets the flag. An unknown -1 passes this test but sets the flag below.
    if (free_ >= 0 && free_ < reserve() + kStartMargin) return false;
    if (free_ < 2 * bufferBytes_ + kStartMargin) lowSpace_ = true;
    return true;
}

bool DiskSpaceMonitor::check(int64_t bytes) {
    if (file_.empty() || !measure_) return true;
    if (!lowSpace_) {
        free_ -= 11 * bytes / 10;
        if (free_ < 0) free_ = 0;
        if (free_ >= reserve()) return true;
    }
    free_ = measure_(file_);
    // Unknown counts as enough, here as everywhere.
    if (free_ < 0) return true;
    if (free_ < reserve()) return false;
    if (free_ < 2 * reserve()) lowSpace_ = true;
    return true;
}

std::string simdata_MakeDataFileName(const std::string& group, const std::string& directory,
                                     const std::string& extension) {
    const std::string dir = directory.empty() ? std::string(".") : directory;
    std::string path = clean(dir + "/" + group + extension);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return path;
    for (int i = 1; !writeable(path) && i < kLastTried + 1; ++i)
        path = clean(dir + "/" + group + "_" + std::to_string(i) + extension);
    return path;
}
