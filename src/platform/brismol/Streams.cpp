/*
 * Carries text and bytes between the program and its outlets: formatted output to the console or a
 * file, and line or raw reads from a file, a string or stdin. Console output is first formatted
 * into one string, then handed to a function looked up by name at the moment of the call, or to
 * the C stream when none is found. The formatted writes and integer helpers of the base stream go
 * through the virtual write and read, so a derived class supplies only the transfer. File and
 * stdin reads share one line reader, while the string stream scans its own buffer by the same
 * line-end rules.
 */
#include "platform/brismol/Streams.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/brismol/Hooks.h"

namespace {

// The lookup is repeated on each call, so a function registered or removed later takes effect with
// the next text. A routed text is not also written to the fallback.
int routeText(const char* functionName, FILE* fallback, JString text) {
    // Taken before the route is called, because the move there may leave the text empty.
    const int n = static_cast<int>(text.length());
    if (auto route = sp_FindDynamicFunctionAs<KzOutputFunction>(functionName)) {
        route(std::move(text));
    } else {
        std::fputs(text.c_str(), fallback);
        // Flushed at once, so that text without a newline also appears immediately.
        std::fflush(fallback);
    }
    return n;
}

// Reads a line from a FILE*, accepting "\n", "\r\n" and a lone "\r".
bool readFileLine(FILE* f, JString& line) {
    line.clear();
    if (!f) return false;
    std::string& s = line.str();
    int c = std::fgetc(f);
    // Only an end met before the first character gives false. A last line without a line end is
    // still returned, and "a\n" gives one line, not a second empty one.
    if (c == EOF) return false;
    while (c != EOF) {
        if (c == '\n') break;
        if (c == '\r') {
            const int d = std::fgetc(f);
            // One character of look-ahead tells "\r\n" from a lone "\r". In "a\rb" the "b" is read
            // here and pushed back, so it begins the next line.
            if (d != '\n' && d != EOF) std::ungetc(d, f);
            break;
        }
        s += static_cast<char>(c);
        c = std::fgetc(f);
    }
    return true;
}

// An empty line counts as blank too, since the search then finds nothing.
bool isBlank(const JString& s) { return s.str().find_first_not_of(" \t") == std::string::npos; }

}  // namespace

int kz_vprintf(const char* format, va_list args) {
    JString text;
    text.vsprintf(format, args);
    return routeText("outputToStdout", stdout, std::move(text));
}

int kz_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = kz_vprintf(format, args);
    va_end(args);
    return n;
}

int kz_fprintf(FILE* file, const char* format, ...) {
    JString text;
    va_list args;
    va_start(args, format);
    text.vsprintf(format, args);
    va_end(args);
    // The console streams are picked out by pointer before the null test. Text for them goes
    // through the route even though the caller passed a FILE*.
    if (file == stdout) return routeText("outputToStdout", stdout, std::move(text));
    if (file == stderr) return routeText("outputToStderr", stderr, std::move(text));
    if (!file) return -1;
    return std::fputs(text.c_str(), file) < 0 ? -1 : static_cast<int>(text.length());
}

// ---- kzstream

size_t kzstream::puts(const char* text) { return write(text ? text : "", text ? std::strlen(text) : 0); }

int kzstream::vprintf(const char* format, va_list args) {
    JString text;
    text.vsprintf(format, args);
    return static_cast<int>(write(text.c_str(), text.length()));
}

int kzstream::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vprintf(format, args);
    va_end(args);
    return n;
}

// Bytes are taken by shifts, so the file layout does not depend on the byte order of the machine.
// For example -2 becomes 0xFFFE and is written as FE FF.
bool kzstream::writeInt16(int16_t v) {
    const uint16_t u = static_cast<uint16_t>(v);
    const unsigned char b[2] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8)};
    return write(b, 2) == 2;
}

bool kzstream::writeInt32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    return write(b, 4) == 4;
}

bool kzstream::readInt16(int16_t& v) {
    unsigned char b[2];
    // A short read leaves the caller's value untouched, though the bytes that were read are
    // consumed.
    if (read(b, 2) != 2) return false;
    v = static_cast<int16_t>(b[0] | (b[1] << 8));
    return true;
}

bool kzstream::readInt32(int32_t& v) {
    unsigned char b[4];
    if (read(b, 4) != 4) return false;
    // The top byte is made unsigned before its shift, because a value of 128 or more would not fit
    // a signed int. FE FF FF FF gives 0xFFFFFFFE, which is -2.
    v = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
    return true;
}

// ---- kzfstream

bool kzfstream::open(const char* name, int mode, int) {
    // Must come before owns_ is set below: the old file is closed or left open according to its
    // own ownership, while the new one is always owned.
    close();
    name_ = name;
    error_ = 0;
    owns_ = true;
    if (!name || !*name) {
        error_ = ENOENT;
        return false;
    }
    const bool read = mode & Read;
    const bool write = mode & Write;
    const bool append = mode & Append;
    const bool exclusive = mode & Exclusive;
    int flags = 0;
    const char* fmode = "rb";
    // Append is tested before write, so mode 6 appends and does not truncate. A mode with neither
    // bit opens for reading, even when the read bit is missing. Mode 386 (256 + 128 + 2) ends as
    // write-only, create, truncate and exclusive, with "wb".
    if (append) {
        flags = (read ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        fmode = read ? "a+b" : "ab";
    } else if (write) {
        flags = (read ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        fmode = read ? "w+b" : "wb";
    } else {
        flags = O_RDONLY;
        fmode = "rb";
    }
    if (exclusive && (write || append)) flags |= O_EXCL;
    // Opened by descriptor so that exclusive creation and close-on-exec can be requested; programs
    // started by exec do not inherit the file. The permissions 0666 are reduced by the process
    // umask.
    const int fd = ::open(name, flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    file_ = fdopen(fd, fmode);
    if (!file_) {
        // Saved before the descriptor is closed, since that call may change errno.
        error_ = errno;
        ::close(fd);
        return false;
    }
    return true;
}

// Looks ahead by reading one character and putting it back, so the end is seen before a read
// fails. On a terminal or pipe this can wait for input. A closed stream counts as ended.
bool kzfstream::eof() const {
    if (!file_) return true;
    const int c = std::fgetc(file_);
    if (c == EOF) return true;
    std::ungetc(c, file_);
    return false;
}

bool kzfstream::gets(JString& line) { return readFileLine(file_, line); }

size_t kzfstream::write(const void* data, size_t bytes) {
    if (!file_ || bytes == 0) return 0;
    return std::fwrite(data, 1, bytes, file_);
}

size_t kzfstream::read(void* data, size_t bytes) {
    if (!file_ || bytes == 0) return 0;
    return std::fread(data, 1, bytes, file_);
}

// A file that is not owned is only forgotten and stays open for its owner. Clearing the pointer
// makes a second call, such as the one from the destructor, do nothing.
void kzfstream::close() {
    if (file_ && owns_) std::fclose(file_);
    file_ = nullptr;
}

bool kzfstream::rewind() { return seek(0, SEEK_SET); }

bool kzfstream::seek(long offset, int whence) { return file_ && std::fseek(file_, offset, whence) == 0; }

long kzfstream::tell() const { return file_ ? std::ftell(file_) : -1; }

bool kzfstream::flush() { return file_ && std::fflush(file_) == 0; }

// ---- kzstrstream

bool kzstrstream::gets(JString& line) {
    line.clear();
    const std::string& in = input_.str();
    if (pos_ >= in.size()) return false;
    const size_t end = in.find_first_of("\r\n", pos_);
    if (end == std::string::npos) {
        line = JString(in.substr(pos_));
        pos_ = in.size();
        return true;
    }
    line = JString(in.substr(pos_, end - pos_));
    pos_ = end + 1;
    // Steps over the second half of "\r\n". In "a\r\nb" the "\r" is at 1, so the position becomes
    // 2 and then 3, where "b" starts.
    if (in[end] == '\r' && pos_ < in.size() && in[pos_] == '\n') ++pos_;
    return true;
}

size_t kzstrstream::write(const void* data, size_t bytes) {
    output_.append(static_cast<const char*>(data), bytes);
    return bytes;
}

// Shares its position with gets, so line and raw reads can be mixed. Written text goes to a
// separate buffer and never shows up here.
size_t kzstrstream::read(void* data, size_t bytes) {
    const std::string& in = input_.str();
    const size_t n = pos_ < in.size() ? std::min(bytes, in.size() - pos_) : 0;
    std::memcpy(data, in.data() + pos_, n);
    pos_ += n;
    return n;
}

// ---- kzstdstream

bool kzstdstream::eof() const { return std::feof(stdin) != 0; }

bool kzstdstream::gets(JString& line) { return readFileLine(stdin, line); }

size_t kzstdstream::write(const void* data, size_t bytes) {
    kz_printf("%.*s", static_cast<int>(bytes), static_cast<const char*>(data));
    return bytes;
}

// ---- line readers

bool sp_ReadNextLine(FILE* file, JString& line) { return readFileLine(file, line); }

bool sp_ReadNextLine(FILE* file, JString& line, int& lineNumber) {
    if (!readFileLine(file, line)) return false;
    ++lineNumber;
    return true;
}

bool sp_ReadNextNonBlankLine(FILE* file, JString& line) {
    int ignored = 0;
    return sp_ReadNextNonBlankLine(file, line, ignored);
}

bool sp_ReadNextNonBlankLine(FILE* file, JString& line, int& lineNumber) {
    while (readFileLine(file, line)) {
        // Skipped blank lines are counted as well, so the number stays that of the physical line:
        // from 4, two blank lines and a text give 7.
        ++lineNumber;
        if (!isBlank(line)) return true;
    }
    line.clear();
    return false;
}

// ---- JFile

JFile* JFile::open(const char* path, const char* mode) {
    if (!path || !*path || !mode) return nullptr;
    FILE* f = std::fopen(path, mode);
    if (!f) return nullptr;
    return new JFile(f, path);
}

JFile::~JFile() {
    if (file_) std::fclose(file_);
}

void sp_FileOpenForensicMsg(const char* path, const char* mode, JString& text) {
    // Explains without side effects: nothing is created or truncated here.
    const char* p = path ? path : "";
    const bool writing = mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+'));
    const char* what = writing ? "writing" : "reading";
    if (!*p) {
        text.sprintf("Cannot open a file without a name for %s", what);
        return;
    }
    int err = 0;
    // An existing file is judged by its own permissions. A missing one is an error for reading,
    // but for writing it depends on whether its folder can be written.
    if (::access(p, F_OK) == 0) {
        if (::access(p, writing ? W_OK : R_OK) != 0) err = errno;
    } else if (!writing) {
        err = errno;
    } else {
        std::string dir(p);
        const size_t slash = dir.find_last_of('/');
        // The folder part of the path: "out/a.txt" gives "out", "/a.txt" gives "/", and a bare
        // "a.txt" gives ".".
        dir = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : dir.substr(0, slash));
        if (::access(dir.c_str(), W_OK) != 0) err = errno;
    }
    if (err == 0)
        text.sprintf("File '%s' can be opened for %s", p, what);
    else
        text.sprintf("Cannot open '%s' for %s: %s", p, what, std::strerror(err));
}

void sp_WriteConsoleLine(const char* text, int column) {
    const char* t = text ? text : "";
    // Columns count from 0 here but from 1 in the terminal sequence, hence the + 1 below: column 0
    // is sent as 1.
    if (column < 0) column = 0;
    // Redirected output gets the text alone: a pipe or file has no line to
    // rewrite, and whatever else the program writes in between would upset
    // any column kept here.
    if (::isatty(STDOUT_FILENO))
        std::fprintf(stdout, "\r\x1b[%dG%s\x1b[K", column + 1, t);
    else
        std::fputs(t, stdout);
    // The text usually has no newline, so a line-buffered terminal would otherwise hold it back.
    std::fflush(stdout);
}
