/*
 * Implements the text operations over a single std::string. Case folding touches ASCII letters
 * only, in step with the header's hash, so texts that compare equal without case also hash alike
 * in the unordered maps. The printf-style members share appendFormatted, and the block and stream
 * forms both put the length before the bytes. Most editing members change the text in place and
 * return it for chaining, while lower, upper, concat and substr leave it alone.
 */
#include "platform/brismol/JString.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <strings.h>

#include "platform/brismol/Streams.h"

namespace {

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Bytes are compared as unsigned, so those above 0x7f sort after ASCII. When one text is the start
// of the other, the shorter sorts first: "AB" against "abc" gives -1.
int compareNoCaseAscii(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(lowerAscii(a[i]));
        const unsigned char y = static_cast<unsigned char>(lowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

void appendFormatted(std::string& out, const char* format, va_list args) {
    if (!format) return;
    char buffer[512];
    va_list copy;
    // A va_list can be walked only once, so the first pass uses a copy and leaves args for the
    // second.
    va_copy(copy, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n < 0) return;
    // vsnprintf returns the full length without the terminator, even when it cut the text. A
    // result of 511 fits the buffer; 512 does not and takes the second pass at its exact size.
    if (static_cast<size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<size_t>(n));
        return;
    }
    const size_t old = out.size();
    // The extra byte is for the terminator that vsnprintf writes; the last resize drops it again.
    out.resize(old + static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[old], static_cast<size_t>(n) + 1, format, args);
    out.resize(old + static_cast<size_t>(n));
}

// weakly_canonical resolves links in the part of the path that exists and normalises the rest, so
// the file itself need not exist. The fallback works on the text of the path alone and follows no
// links.
std::filesystem::path resolvedPath(const char* p) {
    std::error_code ec;
    std::filesystem::path path(p ? p : "");
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    if (!ec) return canonical;
    return std::filesystem::absolute(path, ec).lexically_normal();
}

}  // namespace

uint32_t sp_HashValue(std::string_view text) { return sp_HashValueFrom(kHashValueStart, text); }

uint32_t sp_HashValue(const char* text) { return sp_HashValue(std::string_view(text ? text : "")); }

JString::JString(int value) : s_(std::to_string(value)) {}
JString::JString(long value) : s_(std::to_string(value)) {}
JString::JString(long long value) : s_(std::to_string(value)) {}
JString::JString(unsigned value) : s_(std::to_string(value)) {}
JString::JString(unsigned long value) : s_(std::to_string(value)) {}
JString::JString(double value) {
    // to_chars keeps "." as the point whatever the locale.
    char buffer[64];
    // Sign, 15 digits, point and exponent need about 22 characters at most, so the buffer cannot
    // run out and r.ec needs no check.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    s_.assign(buffer, static_cast<size_t>(r.ptr - buffer));
}

TempString JString::concat(const char* text) const {
    TempString t(*this);
    t += text;
    return t;
}

TempString JString::concat(const JString& text) const {
    TempString t(*this);
    t += text;
    return t;
}

JString& JString::vsprintf(const char* format, va_list args) {
    // Formatting into a separate string lets an argument point into this text's own buffer, as in
    // s.sprintf("<%s>", s.c_str()).
    std::string out;
    appendFormatted(out, format, args);
    s_ = std::move(out);
    return *this;
}

JString& JString::sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsprintf(format, args);
    va_end(args);
    return *this;
}

JString& JString::appendf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendFormatted(s_, format, args);
    va_end(args);
    return *this;
}

JString JString::format(const char* format, ...) {
    JString r;
    va_list args;
    va_start(args, format);
    appendFormatted(r.s_, format, args);
    va_end(args);
    return r;
}

JString& JString::toLower() {
    for (char& c : s_) c = lowerAscii(c);
    return *this;
}

JString& JString::toUpper() {
    for (char& c : s_) c = upperAscii(c);
    return *this;
}

JString JString::lower() const {
    JString r(*this);
    r.toLower();
    return r;
}
JString JString::upper() const {
    JString r(*this);
    r.toUpper();
    return r;
}

// strcmp stops at the first zero byte, whereas operator== between two JStrings compares their
// whole length.
int JString::compare(const char* other) const { return std::strcmp(s_.c_str(), other ? other : ""); }

int JString::compareNoCase(const char* other) const {
    return compareNoCaseAscii(s_, std::string_view(other ? other : ""));
}

bool JString::startsWith(const char* prefix) const {
    const std::string_view p(prefix ? prefix : "");
    return s_.size() >= p.size() && std::string_view(s_).substr(0, p.size()) == p;
}

bool JString::startsWithNoCase(const char* prefix) const {
    const std::string_view p(prefix ? prefix : "");
    return s_.size() >= p.size() && compareNoCaseAscii(std::string_view(s_).substr(0, p.size()), p) == 0;
}

bool JString::endsWith(const char* suffix) const {
    const std::string_view p(suffix ? suffix : "");
    return s_.size() >= p.size() && std::string_view(s_).substr(s_.size() - p.size()) == p;
}

JString& JString::stripQuotes(char quote, bool bothEnds) {
    const bool opens = !s_.empty() && s_.front() == quote;
    // The size test keeps a single quote character from counting as both ends: it opens but does
    // not close, so it stays when bothEnds is true and is removed when it is false.
    const bool closes = s_.size() >= (opens ? 2u : 1u) && s_.back() == quote;
    if (opens && closes) {
        s_ = s_.substr(1, s_.size() - 2);
    } else if (!bothEnds) {
        if (opens)
            s_.erase(0, 1);
        else if (closes)
            s_.pop_back();
    }
    return *this;
}

JString& JString::stripTrailing(const char* chars) {
    // npos means the text holds nothing but `chars`, so all of it goes. Otherwise "ab  " gives
    // position 1 and the erase starts at 2.
    const size_t pos = s_.find_last_not_of(chars ? chars : "");
    s_.erase(pos == std::string::npos ? 0 : pos + 1);
    return *this;
}

JString& JString::stripLeading(const char* chars) {
    const size_t pos = s_.find_first_not_of(chars ? chars : "");
    s_.erase(0, pos == std::string::npos ? s_.size() : pos);
    return *this;
}

JString& JString::pad(size_t width, char fill) {
    if (s_.size() < width) s_.append(width - s_.size(), fill);
    return *this;
}

JString& JString::shiftLeft(size_t n) {
    s_.erase(0, n < s_.size() ? n : s_.size());
    return *this;
}

int JString::substitute(const char* from, const char* to) {
    const std::string f(from ? from : "");
    const std::string t(to ? to : "");
    // An empty search text is found at every position, so the loop below would never end.
    if (f.empty()) return 0;
    int count = 0;
    size_t pos = 0;
    while ((pos = s_.find(f, pos)) != std::string::npos) {
        s_.replace(pos, f.size(), t);
        // The search goes on behind the inserted text, so a replacement that contains `from` is
        // not replaced again: "a" to "aa" turns "aba" into "aabaa" and returns 2.
        pos += t.size();
        ++count;
    }
    return count;
}

JString JString::substr(size_t pos, size_t n) const {
    // std::string::substr throws for a position beyond the end; here that gives an empty text.
    if (pos >= s_.size()) return JString();
    return JString(s_.substr(pos, n));
}

long JString::find(char c, size_t from) const {
    const size_t p = s_.find(c, from);
    return p == std::string::npos ? -1 : static_cast<long>(p);
}

long JString::find(const char* text, size_t from) const {
    const size_t p = s_.find(text ? text : "", from);
    return p == std::string::npos ? -1 : static_cast<long>(p);
}

long JString::findNoCase(const char* text, size_t from) const {
    // Lowering changes no length, so a position found in the lowered copy is also valid in the
    // original text.
    const std::string needle = JString(text).lower().str();
    const std::string hay = lower().str();
    const size_t p = hay.find(needle, from);
    return p == std::string::npos ? -1 : static_cast<long>(p);
}

JString JString::strtok(const char* separators) {
    const size_t pos = s_.find_first_of(separators ? separators : "");
    JString head;
    if (pos == std::string::npos) {
        head.s_ = std::move(s_);
        // A moved-from string has an unspecified value, so it is cleared explicitly.
        s_.clear();
    } else {
        head.s_ = s_.substr(0, pos);
        // Only one separator goes with the head, so neighbouring separators yield empty parts:
        // "a,,b" gives "a", "" and "b" in turn.
        s_.erase(0, pos + 1);
    }
    return head;
}

char* JString::detach() const {
    char* copy = static_cast<char*>(std::malloc(s_.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, s_.c_str(), s_.size() + 1);
    return copy;
}

int JString::comparePath(const char* other) const {
    const auto a = resolvedPath(s_.c_str());
    const auto b = resolvedPath(other);
    return a.native().compare(b.native()) == 0 ? 0 : (a.native() < b.native() ? -1 : 1);
}

// The caller provides room for blockBytes() bytes, and the cursor ends just behind them. The
// length is split by shifts, so its order does not depend on the host: 300 is written as 2c 01 00
// 00.
void JString::writeBlock(char*& cursor) const {
    const uint32_t n = static_cast<uint32_t>(s_.size());
    const unsigned char bytes[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    std::memcpy(cursor, bytes, 4);
    cursor += 4;
    std::memcpy(cursor, s_.data(), s_.size());
    cursor += s_.size();
}

// The cursor moves only on success, so after a failure it still points at the length. Without
// `end` the caller must know that a whole block is there.
bool JString::readBlock(const char*& cursor, const char* end) {
    s_.clear();
    if (end && end - cursor < 4) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(cursor);
    const uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    if (n > 0x7fffffffu) return false;
    // The bytes left are compared with n before any pointer moves by n. With 10 bytes from the
    // cursor to the end and n = 7, only 6 follow the length, so the read fails.
    if (end && static_cast<size_t>(end - cursor - 4) < n) return false;
    s_.assign(cursor + 4, n);
    cursor += 4 + n;
    return true;
}

bool JString::save(kzstream& stream, int) const {
    if (!stream.writeInt32(static_cast<int32_t>(s_.size()))) return false;
    return stream.write(s_.data(), s_.size()) == s_.size();
}

bool JString::restore(kzstream& stream, int) {
    s_.clear();
    int32_t n = 0;
    if (!stream.readInt32(n) || n < 0) return false;
    // The bytes go to a local buffer and are taken over only when complete, so a short read leaves
    // the text empty.
    std::string buffer(static_cast<size_t>(n), '\0');
    if (stream.read(buffer.data(), buffer.size()) != buffer.size()) return false;
    s_ = std::move(buffer);
    return true;
}
