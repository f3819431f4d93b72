// Stream classes of the engine: a base with line reads and formatted
// writes, a file stream over FILE*, a string stream and the console.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/brismol/JString.h"

// Formats and hands the text to the published function "outputToStdout"
// (signature KzOutputFunction, registered by the engine's message router)
// when one is registered, else writes it to stdout. Returns the length.
using KzOutputFunction = void (*)(JString text);
int kz_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int kz_vprintf(const char* format, va_list args);
// Formatted write to an open file (stdout and stderr included). Output to
// stdout takes the kz_printf route; stderr goes to "outputToStderr" when
// registered.
int kz_fprintf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Rewrites the console line from `column` on (status displays). On a
// terminal: carriage return, a cursor move to the column, the text and a
// clear to the line end. Elsewhere (a pipe or file) the text alone is
// written, with no control sequences. Writes to stdout directly, never
// through the message route.
void sp_WriteConsoleLine(const char* text, int column);

class kzstream {
public:
    virtual ~kzstream() = default;

    virtual bool isOpen() const { return true; }
    virtual bool eof() const = 0;
    // Reads the next line without its line end ("\n", "\r\n" or "\r").
    // False at the end of the stream (nothing read).
    virtual bool gets(JString& line) = 0;
    // Raw bytes; return the count transferred.
    virtual size_t write(const void* data, size_t bytes) = 0;
    virtual size_t read(void* data, size_t bytes) {
        (void)data;
        (void)bytes;
        return 0;
    }
    virtual void close() {}

    size_t puts(const char* text);
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int vprintf(const char* format, va_list args);

    // Little-endian integers.
    bool writeInt16(int16_t v);
    bool writeInt32(int32_t v);
    bool readInt16(int16_t& v);
    bool readInt32(int32_t& v);
};

// File stream. Mode bits (combinable):
//   1 read, 2 write (truncate), 4 append, 128 binary (no effect on Linux),
//   256 exclusive create: fails when the file exists.
// So 2 writes text, 129 reads binary, 130 writes binary, 386 creates a new
// file for writing and refuses an existing one.
class kzfstream : public kzstream {
public:
    enum Mode : int { Read = 1, Write = 2, Append = 4, Binary = 128, Exclusive = 256 };

    kzfstream() = default;
    kzfstream(const char* name, int mode) { open(name, mode); }
    // Takes an already open file; closes it on destruction when `owns`.
    explicit kzfstream(FILE* file, bool owns = false) : file_(file), owns_(owns) {}
    ~kzfstream() override { close(); }
    kzfstream(const kzfstream&) = delete;
    kzfstream& operator=(const kzfstream&) = delete;

    // Opens; `flag` is accepted for call compatibility. Returns isOpen().
    bool open(const char* name, int mode, int flag = 0);
    bool isOpen() const override { return file_ != nullptr; }
    bool eof() const override;
    bool gets(JString& line) override;
    size_t write(const void* data, size_t bytes) override;
    size_t read(void* data, size_t bytes) override;
    void close() override;
    bool rewind();
    bool seek(long offset, int whence = SEEK_SET);
    long tell() const;
    bool flush();
    FILE* file() const { return file_; }
    const JString& name() const { return name_; }
    // errno of the last failed open (0 when it opened).
    int lastError() const { return error_; }

private:
    FILE* file_ = nullptr;
    bool owns_ = true;
    JString name_;
    int error_ = 0;
};

// Reads over a text given at construction and collects everything written.
class kzstrstream : public kzstream {
public:
    kzstrstream() = default;
    explicit kzstrstream(const char* text) : input_(text ? text : "") {}
    bool eof() const override { return pos_ >= input_.size(); }
    bool gets(JString& line) override;
    size_t write(const void* data, size_t bytes) override;
    size_t read(void* data, size_t bytes) override;
    // The collected output.
    const JString& str() const { return output_; }
    const char* c_str() const { return output_.c_str(); }
    void clearOutput() { output_.clear(); }
    // Replaces the text to read and starts over.
    void setInput(const char* text) {
        input_ = text ? text : "";
        pos_ = 0;
    }
    size_t position() const { return pos_; }

private:
    JString input_;
    size_t pos_ = 0;
    JString output_;
};

// Console: writes through kz_printf, reads lines from stdin.
class kzstdstream : public kzstream {
public:
    bool eof() const override;
    bool gets(JString& line) override;
    size_t write(const void* data, size_t bytes) override;
};

// Reads the next line of an open file without its line end; false at the
// end. The counted form adds one to `lineNumber` per line read.
bool sp_ReadNextLine(FILE* file, JString& line);
bool sp_ReadNextLine(FILE* file, JString& line, int& lineNumber);
// The next line that is not blank (only blanks and tabs).
bool sp_ReadNextNonBlankLine(FILE* file, JString& line);
bool sp_ReadNextNonBlankLine(FILE* file, JString& line, int& lineNumber);

// Holder of an open file and its name; closes the file when destroyed.
class JFile {
public:
    // Opens with an fopen mode ("r", "w", "rb"...); null when it fails.
    static JFile* open(const char* path, const char* mode);
    ~JFile();
    JFile(const JFile&) = delete;
    JFile& operator=(const JFile&) = delete;
    FILE* file() const { return file_; }
    operator FILE*() const { return file_; }
    const JString& name() const { return name_; }

private:
    JFile(FILE* f, const char* name) : file_(f), name_(name) {}
    FILE* file_;
    JString name_;
};

// Explanation of a failed open, e.g. "Cannot open 'x' for writing: Permission denied".
void sp_FileOpenForensicMsg(const char* path, const char* mode, JString& text);
