// The lock a run holds on its list file, so that a second run of the same
// deck in the same folder does not write into the first one's files.
#pragma once

#include <string>

class RunLock {
public:
    RunLock() = default;
    ~RunLock() { release(); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes an exclusive advisory lock (flock) on the file, made empty when
    // it is not there yet. False with `message` set when another process
    // holds it; true when taken, already held, or when the file cannot be
    // locked at all (it cannot be opened, is no regular file, or its file
    // system has no locks): then the run's own opening of the file reports.
    bool take(const std::string& path, std::string& message);
    void release();

private:
    int fd_ = -1;
};

// The process that holds a flock on the file open at `fd`, from
// /proc/locks; 0 when none is listed or the table cannot be read.
long fte_FlockHolder(int fd);
