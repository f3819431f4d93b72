// Logical-line stream over a netlist or library file: physical lines with
// their line ends ("\n", "\r\n" or "\r") removed, each line that begins
// (after blanks) with "+" joined to the line before it with the "+"
// replaced by a blank, and comment lines ("*" first) and blank lines
// between such lines passed over. Line numbers are those of the first
// physical line of a logical line. A start offset and an end offset bound
// the bytes read, so one definition of a library file can be read alone.
//
// The file is read into memory once and scanned; every byte is looked at a
// constant number of times, so reading is linear in the file size whatever
// the line lengths.
//
// Only regular files are read: a device (/dev/zero), a FIFO or a folder is
// refused at once, before anything is read, and opening never blocks. What
// one stream may hold is bounded (kSpiceMaxSourceBytes, or less when the
// caller has a smaller budget left), and no line handed out is longer than
// kSpiceMaxLineLength + 1 characters, however long it is in the file: a
// longer one is cut there, so that a reader can tell it was too long
// without a copy of it all.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/brismol/JString.h"
#include "platform/brismol/Streams.h"

// Most that a netlist may hold, its included files and library sections
// with it: 1 GiB.
constexpr size_t kSpiceMaxSourceBytes = size_t(1) << 30;
// Longest logical line of a netlist: 16 MiB.
constexpr size_t kSpiceMaxLineLength = size_t(16) << 20;

class NewSpiceStream : public kzstream {
public:
    // Why an open failed.
    enum class OpenFailure { None, System, NotRegularFile, TooLarge };

    NewSpiceStream() = default;
    // Opens a file; `startOffset` and `endOffset` bound the bytes read
    // (endOffset < 0: to the end of the file). A file of more than
    // `maxBytes` bytes is refused.
    explicit NewSpiceStream(const char* path, long startOffset = 0, long endOffset = -1,
                            size_t maxBytes = kSpiceMaxSourceBytes);
    // Reads over a text held in memory.
    static NewSpiceStream fromText(std::string text);

    bool open(const char* path, long startOffset = 0, long endOffset = -1, size_t maxBytes = kSpiceMaxSourceBytes);
    bool isOpen() const override { return open_; }
    bool eof() const override;
    // errno of a failed open (0 when it opened; EINVAL for a file that is
    // not a regular one, EFBIG for one too large).
    int lastError() const { return error_; }
    OpenFailure openFailure() const { return failure_; }
    // The reason of a failed open with the file named as `shown`:
    // "'<shown>' is not a regular file", "'<shown>' takes the netlist past
    // its size limit (N MB)", or the system's text alone.
    JString openFailureText(const char* shown) const;
    // Bytes held (the whole file, whatever the offsets).
    size_t size() const { return data_.size(); }
    const JString& path() const { return path_; }

    // The next logical line; false at the end. `lineNumber` is counted from
    // `firstLine` (1 unless set) at the start offset.
    bool gets(JString& line, int& lineNumber);
    // The same, with the offset in `line` at which each physical line's
    // text starts (the first is 0; a continuation's starts at the blank
    // that replaced its "+").
    bool gets(JString& line, int& lineNumber, std::vector<size_t>& pieces);
    bool gets(JString& line) override;
    // The next physical line alone, with no joining (a title line).
    bool getPhysical(JString& line, int& lineNumber);
    // Comment and blank lines passed over while looking for continuation
    // lines of the last logical line, in file order.
    const std::vector<JString>& skippedLines() const { return skipped_; }

    void setFirstLine(int firstLine) { firstLine_ = firstLine; }
    // Byte offset of the next character to read, from the file start.
    long position() const { return static_cast<long>(pos_); }

    size_t write(const void*, size_t) override { return 0; }

private:
    bool readPhysical(size_t& begin, size_t& end);

    std::string data_;
    size_t pos_ = 0;
    size_t end_ = 0;
    int nextLine_ = 0;  // physical lines consumed so far
    int firstLine_ = 1;
    bool open_ = false;
    int error_ = 0;
    OpenFailure failure_ = OpenFailure::None;
    JString path_;
    std::vector<JString> skipped_;
};
