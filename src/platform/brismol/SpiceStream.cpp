// Logical-line stream over netlist and library files.
#include "platform/brismol/SpiceStream.h"

#include <cerrno>
#include <cstdio>

NewSpiceStream::NewSpiceStream(const char* path, long startOffset, long endOffset) {
    open(path, startOffset, endOffset);
}

NewSpiceStream NewSpiceStream::fromText(std::string text) {
    NewSpiceStream s;
    s.data_ = std::move(text);
    s.pos_ = 0;
    s.end_ = s.data_.size();
    s.open_ = true;
    return s;
}

bool NewSpiceStream::open(const char* path, long startOffset, long endOffset) {
    data_.clear();
    skipped_.clear();
    open_ = false;
    error_ = 0;
    nextLine_ = 0;
    path_ = path ? path : "";
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f) {
        error_ = errno;
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data_.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error_ = EIO;
        data_.clear();
        return false;
    }
    const size_t size = data_.size();
    pos_ = startOffset > 0 ? std::min(static_cast<size_t>(startOffset), size) : 0;
    end_ = endOffset >= 0 ? std::min(static_cast<size_t>(endOffset), size) : size;
    if (end_ < pos_) end_ = pos_;
    open_ = true;
    return true;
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

bool NewSpiceStream::getPhysical(JString& line, int& lineNumber) {
    skipped_.clear();
    size_t b, e;
    if (!readPhysical(b, e)) return false;
    line = JString(data_.data() + b, e - b);
    lineNumber = firstLine_ + nextLine_ - 1;
    return true;
}

namespace {
size_t firstNonBlank(const std::string& s, size_t b, size_t e) {
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    return b;
}
}  // namespace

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
    out.assign(data_, b, e - b);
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
                pieces.push_back(out.size());
                out += ' ';
                out.append(data_, f + 1, ne - f - 1);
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
