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
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/brismol/JString.h"
#include "platform/brismol/Streams.h"

class NewSpiceStream : public kzstream {
public:
    NewSpiceStream() = default;
    // Opens a file; `startOffset` and `endOffset` bound the bytes read
    // (endOffset < 0: to the end of the file).
    explicit NewSpiceStream(const char* path, long startOffset = 0, long endOffset = -1);
    // Reads over a text held in memory.
    static NewSpiceStream fromText(std::string text);

    bool open(const char* path, long startOffset = 0, long endOffset = -1);
    bool isOpen() const override { return open_; }
    bool eof() const override;
    // errno of a failed open (0 when it opened).
    int lastError() const { return error_; }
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
    JString path_;
    std::vector<JString> skipped_;
};
