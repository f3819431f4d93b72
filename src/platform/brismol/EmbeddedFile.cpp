// Private temporary copies of files embedded in a netlist.
#include "platform/brismol/EmbeddedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/brismol/Paths.h"

// Holds the contents in memory until a path is first needed: open gets it from fileName, which
// writes the copy once, and the destructor removes the file path_ names.
EmbeddedFile::EmbeddedFile(std::string name, std::string contents)
    : name_(std::move(name)), contents_(std::move(contents)) {}

EmbeddedFile::~EmbeddedFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

const std::string& EmbeddedFile::fileName() {
    // A failed attempt counts too: later calls return the empty path without retrying.
    if (tried_) return path_;
    tried_ = true;
    // mkstemp makes the file itself (O_EXCL, mode 0600): nobody can have
    // placed a file or link of that name beforehand.
    std::string pattern = std::string(sp_GetTempPath().c_str()) + "/halvern-embedded-XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable, terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) return path_;
    const std::string made(buf.data());
    size_t done = 0;
    bool ok = true;
    while (done < contents_.size()) {
        const ssize_t n = ::write(fd, contents_.data() + done, contents_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        // A write may be short: after 4 of 10 bytes, the next pass sends 6 from offset 4.
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(made.c_str());
        return path_;
    }
    // Set only after every write and the close succeed, so callers never get a partial copy's
    // path.
    path_ = made;
    return path_;
}

FILE* EmbeddedFile::open(const char* mode) {
    const std::string& path = fileName();
    if (path.empty()) return nullptr;
    return std::fopen(path.c_str(), mode ? mode : "r");
}
