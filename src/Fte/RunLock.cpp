// The list file's lock. flock belongs to the open file and not to the
// process, so closing and opening the list file again (a paused run does)
// keeps it; it goes when the run is deleted or the process ends, however it
// ends. The kernel's lock table names the holder for the refusal.
#include "Fte/RunLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

long fte_FlockHolder(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return 0;
    FILE* table = std::fopen("/proc/locks", "re");
    if (!table) return 0;
    long holder = 0;
    char line[256];
    while (!holder && std::fgets(line, sizeof line, table)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:2d:5678 0 EOF"; a waiter's
        // line has "->" where the kind stands.
        char kind[16];
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor, &inode) != 5) continue;
        if (std::strcmp(kind, "FLOCK") == 0 && major == ::major(st.st_dev) && minor == ::minor(st.st_dev) &&
            inode == st.st_ino)
            holder = pid;
    }
    std::fclose(table);
    return holder;
}

bool RunLock::take(const std::string& path, std::string& message) {
    message.clear();
    if (fd_ >= 0 || path.empty()) return true;
    // Not truncated here: the file is the other run's while it holds the lock.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return true;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = fd;
        return true;
    }
    if (errno != EWOULDBLOCK) {
        ::close(fd);
        return true;
    }
    const long holder = fte_FlockHolder(fd);
    ::close(fd);
    message = "The list file '" + path + "' is in use by another run";
    if (holder > 0) message += " (process " + std::to_string(holder) + ")";
    message += ": this run is not started";
    return false;
}

void RunLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
