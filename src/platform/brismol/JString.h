// Owned text used throughout the engine. A thin class over std::string with
// the operations the engine's tables and readers rely on: a case-blind hash,
// unbounded printf formatting, quote stripping and a length-prefixed block
// form for binary exchange.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TempString;
class kzstream;

// Case-insensitive 32-bit hash (FNV-1a over ASCII-lowered bytes). Texts that
// differ only in letter case hash alike, which every name table relies on.
uint32_t sp_HashValue(const char* text);
uint32_t sp_HashValue(std::string_view text);
// The same hash taken on from `hash` over `text`: sp_HashValue(a + b) is
// sp_HashValueFrom(sp_HashValue(a), b), for a caller that hashes many names
// sharing a first part.
inline constexpr uint32_t kHashValueStart = 2166136261u;
inline uint32_t sp_HashValueFrom(uint32_t hash, std::string_view text) {
    for (const char c : text) {
        hash ^= static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
        hash *= 16777619u;
    }
    return hash;
}

class JString {
public:
    JString() = default;
    JString(const char* text) : s_(text ? text : "") {}
    JString(const char* text, size_t length) : s_(text ? std::string(text, length) : std::string()) {}
    JString(std::string text) : s_(std::move(text)) {}
    JString(std::string_view text) : s_(text) {}
    explicit JString(int value);
    explicit JString(long value);
    explicit JString(long long value);
    explicit JString(unsigned value);
    explicit JString(unsigned long value);
    // Reals are written with 15 significant digits ("%.15g").
    explicit JString(double value);
    JString(char) = delete;  // a single char would silently become its code

    JString(const JString&) = default;
    JString(JString&&) noexcept = default;
    JString& operator=(const JString&) = default;
    JString& operator=(JString&&) noexcept = default;
    JString& operator=(const char* text) {
        s_ = text ? text : "";
        return *this;
    }
    JString& operator=(const std::string& text) {
        s_ = text;
        return *this;
    }

    // Access
    const char* c_str() const { return s_.c_str(); }
    operator const char*() const { return s_.c_str(); }
    const std::string& str() const { return s_; }
    std::string& str() { return s_; }
    std::string_view view() const { return s_; }
    size_t length() const { return s_.size(); }
    size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    bool isEmpty() const { return s_.empty(); }
    char operator[](int i) const { return s_[static_cast<size_t>(i)]; }
    char& operator[](int i) { return s_[static_cast<size_t>(i)]; }
    char operator[](size_t i) const { return s_[i]; }
    char& operator[](size_t i) { return s_[i]; }

    // Building
    JString& operator+=(const char* text) {
        if (text) s_ += text;
        return *this;
    }
    JString& operator+=(const JString& text) {
        s_ += text.s_;
        return *this;
    }
    JString& operator+=(char c) {
        s_ += c;
        return *this;
    }
    JString& append(const char* text, size_t length) {
        if (text) s_.append(text, length);
        return *this;
    }
    // Concatenation that chains: a.concat(b).concat(c).
    TempString concat(const char* text) const;
    TempString concat(const JString& text) const;

    // Formats without a length limit; replaces the contents. Returns *this.
    JString& sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    JString& vsprintf(const char* format, va_list args);
    // Appends formatted text.
    JString& appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static JString format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Case
    JString& toLower();
    JString& toUpper();
    JString lower() const;
    JString upper() const;
    int compare(const char* other) const;        // strcmp order
    int compareNoCase(const char* other) const;  // strcasecmp order (ASCII)
    bool equalsNoCase(const char* other) const { return compareNoCase(other) == 0; }
    bool startsWith(const char* prefix) const;
    bool startsWithNoCase(const char* prefix) const;
    bool endsWith(const char* suffix) const;

    uint32_t hashValue() const { return sp_HashValue(std::string_view(s_)); }

    // Editing
    // Removes one enclosing pair of `quote` characters. With bothEnds true
    // (the usual call) only a text that opens AND closes with the quote is
    // changed; with false a lone opening or closing quote is removed too.
    JString& stripQuotes(char quote = '"', bool bothEnds = true);
    // Removes trailing characters of `chars` (default blanks, tabs, line ends).
    JString& stripTrailing(const char* chars = " \t\r\n");
    JString& stripLeading(const char* chars = " \t\r\n");
    JString& trim(const char* chars = " \t\r\n") {
        stripTrailing(chars);
        return stripLeading(chars);
    }
    // Right-pads with `fill` up to `width` characters (longer texts unchanged).
    JString& pad(size_t width, char fill = ' ');
    // Drops the first n characters.
    JString& shiftLeft(size_t n);
    // Replaces every occurrence of `from` by `to`; returns the number replaced.
    int substitute(const char* from, const char* to);
    JString substr(size_t pos, size_t n = std::string::npos) const;
    // Position of a character or text, -1 when absent.
    long find(char c, size_t from = 0) const;
    long find(const char* text, size_t from = 0) const;
    long findNoCase(const char* text, size_t from = 0) const;
    // Cuts off and returns the text before the first character of
    // `separators`; this keeps what follows that separator. Without a
    // separator the whole text is returned and this becomes empty.
    JString strtok(const char* separators);
    void clear() { s_.clear(); }

    // Heap copy (malloc) whose ownership passes to the caller, who frees it
    // with free(): for results handed to the script libraries.
    char* detach() const;
    char* Copy() const { return detach(); }

    // Same file: both paths resolved (realpath, else lexically normalised
    // absolute paths) and compared case-sensitively. 0 when equal.
    int comparePath(const char* other) const;

    // Block form: int32 length (little-endian), then the bytes, no terminator.
    size_t blockBytes() const { return 4 + s_.size(); }
    void writeBlock(char*& cursor) const;
    // Reads a block; `end`, when given, bounds the read. Returns false on a
    // truncated or negative length, leaving the text empty.
    bool readBlock(const char*& cursor, const char* end = nullptr);
    // Same block form on a stream.
    bool save(kzstream& stream, int flag = 0) const;
    bool restore(kzstream& stream, int flag = 0);

    friend bool operator==(const JString& a, const JString& b) { return a.s_ == b.s_; }
    friend bool operator==(const JString& a, const char* b) { return a.s_ == (b ? b : ""); }
    friend bool operator!=(const JString& a, const JString& b) { return a.s_ != b.s_; }
    friend bool operator!=(const JString& a, const char* b) { return !(a == b); }
    friend bool operator<(const JString& a, const JString& b) { return a.s_ < b.s_; }

private:
    std::string s_;
};

// Temporary of `concat`: appends in place so a chain costs one buffer.
class TempString : public JString {
public:
    using JString::JString;
    TempString(const JString& s) : JString(s) {}
    TempString& concat(const char* text) {
        *this += text;
        return *this;
    }
    TempString& concat(const JString& text) {
        *this += text;
        return *this;
    }
};

inline TempString operator+(const JString& a, const char* b) { return a.concat(b); }
inline TempString operator+(const JString& a, const JString& b) { return a.concat(b); }
inline TempString operator+(const char* a, const JString& b) { return TempString(a).concat(b); }

// For unordered containers keyed by JString without regard to case.
struct JStringNoCaseHash {
    size_t operator()(const JString& s) const { return s.hashValue(); }
};
struct JStringNoCaseEqual {
    bool operator()(const JString& a, const JString& b) const { return a.equalsNoCase(b); }
};
