// Logical-line stream over netlist and library files.
#include "platform/brismol/SpiceStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

NewSpiceStream::NewSpiceStream(const char* path, long startOffset, long endOffset, size_t maxBytes) {
    open(path, startOffset, endOffset, maxBytes);
}

NewSpiceStream NewSpiceStream::fromText(std::string text) {
    NewSpiceStream s;
    s.data_ = std::move(text);
    s.pos_ = 0;
    s.end_ = s.data_.size();
    s.open_ = true;
    return s;
}

bool NewSpiceStream::open(const char* path, long startOffset, long endOffset, size_t maxBytes) {
    data_.clear();
    skipped_.clear();
    open_ = false;
    error_ = 0;
    failure_ = OpenFailure::None;
    nextLine_ = 0;
    path_ = path ? path : "";
    auto fail = [&](OpenFailure why, int error, int fd) {
        if (fd >= 0) ::close(fd);
        std::string().swap(data_);
        failure_ = why;
        error_ = error;
        return false;
    };
    // Without O_NONBLOCK a FIFO's open waits for a writer for ever; the
    // flag changes nothing for a regular file.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(OpenFailure::System, errno, -1);
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(OpenFailure::System, errno, fd);
    if (!S_ISREG(st.st_mode)) return fail(OpenFailure::NotRegularFile, EINVAL, fd);
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return fail(OpenFailure::TooLarge, EFBIG, fd);
    data_.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(OpenFailure::System, EIO, fd);
        if (n == 0) break;
        // A file that grows while it is read is still bounded.
        if (data_.size() + static_cast<size_t>(n) > maxBytes) return fail(OpenFailure::TooLarge, EFBIG, fd);
        data_.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t size = data_.size();
    pos_ = startOffset > 0 ? std::min(static_cast<size_t>(startOffset), size) : 0;
    end_ = endOffset >= 0 ? std::min(static_cast<size_t>(endOffset), size) : size;
    if (end_ < pos_) end_ = pos_;
    open_ = true;
    return true;
}

JString NewSpiceStream::openFailureText(const char* shown) const {
    JString text;
    switch (failure_) {
    case OpenFailure::NotRegularFile: text.sprintf("'%s' is not a regular file", shown); break;
    case OpenFailure::TooLarge:
        text.sprintf("'%s' takes the netlist past its size limit (%zu MB)", shown, kSpiceMaxSourceBytes >> 20);
        break;
    case OpenFailure::System:
    case OpenFailure::None: text = std::strerror(error_); break;
    }
    return text;
}

bool NewSpiceStream::eof() const { return !open_ || pos_ >= end_; }

bool NewSpiceStream::readPhysical(size_t& begin, size_t& end) {
    if (pos_ >= end_) return false;
    begin = pos_;
    size_t p = pos_;
    while (p < end_ && data_[p] != '\n' && data_[p] != '\r') ++p;
    end = p;
    if (p < end_) {
        if (data_[p] == '\r' && p + 1 < end_ && data_[p + 1] == '\n') ++p;
        ++p;
    }
    pos_ = p;
    ++nextLine_;
    return true;
}

namespace {
// A line is handed out up to one character past the longest allowed.
constexpr size_t kCut = kSpiceMaxLineLength + 1;

size_t firstNonBlank(const std::string& s, size_t b, size_t e) {
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    return b;
}
}  // namespace

bool NewSpiceStream::getPhysical(JString& line, int& lineNumber) {
    skipped_.clear();
    size_t b, e;
    if (!readPhysical(b, e)) return false;
    line = JString(data_.data() + b, std::min(e - b, kCut));
    lineNumber = firstLine_ + nextLine_ - 1;
    return true;
}

bool NewSpiceStream::gets(JString& line, int& lineNumber) {
    std::vector<size_t> pieces;
    return gets(line, lineNumber, pieces);
}

bool NewSpiceStream::gets(JString& line, int& lineNumber, std::vector<size_t>& pieces) {
    pieces.assign(1, 0);
    skipped_.clear();
    size_t b, e;
    if (!readPhysical(b, e)) return false;
    lineNumber = firstLine_ + nextLine_ - 1;
    std::string& out = line.str();
    out.assign(data_, b, std::min(e - b, kCut));
    // A comment or blank line is never continued; returning it at once
    // also keeps a run of comment lines linear to read.
    const size_t first = firstNonBlank(data_, b, e);
    if (first == e || data_[first] == '*') return true;
    // Join the continuation lines that follow; comment and blank lines
    // between them are passed over. When the next significant line is no
    // continuation, the stream is put back before the lines passed over
    // so they are read again as lines of their own.
    for (;;) {
        const size_t savePos = pos_;
        const int saveLine = nextLine_;
        const size_t skippedBefore = skipped_.size();
        bool joined = false;
        size_t nb, ne;
        while (readPhysical(nb, ne)) {
            const size_t f = firstNonBlank(data_, nb, ne);
            if (f == ne || data_[f] == '*') {
                skipped_.emplace_back(data_.data() + nb, ne - nb);
                continue;
            }
            if (data_[f] == '+') {
                // Past the cut the continuations are read, not kept.
                if (out.size() < kCut) {
                    pieces.push_back(out.size());
                    out += ' ';
                    out.append(data_, f + 1, std::min(ne - f - 1, kCut - out.size()));
                }
                joined = true;
            }
            break;
        }
        if (!joined) {
            pos_ = savePos;
            nextLine_ = saveLine;
            skipped_.resize(skippedBefore);
            return true;
        }
    }
}

bool NewSpiceStream::gets(JString& line) {
    int n = 0;
    std::vector<size_t> pieces;
    return gets(line, n, pieces);
}
