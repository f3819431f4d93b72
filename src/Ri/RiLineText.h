#pragma once
// The working text of a netlist line. Every line of a netlist stays for the
// rebuilds of pass two, so the text is a pointer and a length: as read, it
// points into its reader's text arena; a line the reader rewrites gets a
// block of its own, sized to the text. It reads like a const std::string;
// the mutators make the new text first, so an edit may use the old one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// Twelve bytes with no tail padding, so that the line puts a field of its
// own right behind it.
class __attribute__((packed, aligned(4))) RiLineText {
public:
    static constexpr size_t npos = std::string::npos;

    RiLineText() = default;
    RiLineText(std::string_view s) { assign(s); }
    RiLineText(const std::string& s) { assign(s); }
    RiLineText(const char* s) { assign(std::string_view(s ? s : "")); }
    // A copy owns its text: it may outlive the arena of the line it copies.
    RiLineText(const RiLineText& o) { assign(o.view()); }
    RiLineText(RiLineText&& o) noexcept : data_(o.data_), bits_(o.bits_) {
        o.data_ = "";
        o.bits_ = 0;
    }
    RiLineText& operator=(const RiLineText& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    RiLineText& operator=(RiLineText&& o) noexcept {
        if (this != &o) {
            release();
            data_ = o.data_;
            bits_ = o.bits_;
            o.data_ = "";
            o.bits_ = 0;
        }
        return *this;
    }
    RiLineText& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    RiLineText& operator=(const std::string& s) {
        assign(s);
        return *this;
    }
    RiLineText& operator=(const char* s) {
        assign(std::string_view(s ? s : ""));
        return *this;
    }
    ~RiLineText() { release(); }

    // Points at text that outlives the line (the reader's arena); NUL-ended.
    void setShared(const char* text, size_t n) {
        release();
        data_ = text;
        bits_ = static_cast<uint32_t>(n);
    }

    const char* data() const { return data_; }
    const char* c_str() const { return data_; }
    size_t size() const { return bits_ & kSizeMask; }
    size_t length() const { return size(); }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return {data_, size()}; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(data_, size()); }
    // For the readers that take a const std::string&: a copy, so hot paths
    // take the view instead.
    operator std::string() const { return str(); }
    char operator[](size_t i) const { return data_[i]; }
    char front() const { return data_[0]; }
    char back() const { return data_[size() - 1]; }
    const char* begin() const { return data_; }
    const char* end() const { return data_ + size(); }

    size_t find(std::string_view s, size_t at = 0) const { return view().find(s, at); }
    size_t find(const char* s, size_t at = 0) const { return view().find(s, at); }
    size_t find(char c, size_t at = 0) const { return view().find(c, at); }
    size_t rfind(std::string_view s, size_t at = npos) const { return view().rfind(s, at); }
    size_t rfind(char c, size_t at = npos) const { return view().rfind(c, at); }
    size_t find_first_of(std::string_view s, size_t at = 0) const { return view().find_first_of(s, at); }
    size_t find_first_not_of(std::string_view s, size_t at = 0) const { return view().find_first_not_of(s, at); }
    std::string substr(size_t at, size_t count = npos) const { return std::string(view().substr(at, count)); }
    int compare(std::string_view s) const { return view().compare(s); }

    void clear() { release(); }
    void assign(std::string_view s) {
        if (s.empty()) {
            release();
            return;
        }
        char* block = static_cast<char*>(std::malloc(s.size() + 1));
        if (!block) throw std::bad_alloc();
        std::memcpy(block, s.data(), s.size());
        block[s.size()] = '\0';
        release();
        data_ = block;
        bits_ = static_cast<uint32_t>(s.size()) | kOwned;
    }
    RiLineText& operator+=(std::string_view s) {
        if (!s.empty()) edit([&](std::string& t) { t += s; });
        return *this;
    }
    RiLineText& operator+=(char c) {
        edit([&](std::string& t) { t += c; });
        return *this;
    }
    void pop_back() {
        if (!empty()) assign(view().substr(0, size() - 1));
    }
    RiLineText& insert(size_t at, std::string_view s) {
        edit([&](std::string& t) { t.insert(at, s); });
        return *this;
    }
    RiLineText& erase(size_t at, size_t count = npos) {
        edit([&](std::string& t) { t.erase(at, count); });
        return *this;
    }
    RiLineText& replace(size_t at, size_t count, std::string_view s) {
        edit([&](std::string& t) { t.replace(at, count, s); });
        return *this;
    }
    // Any other change: f edits a std::string copy, which becomes the text.
    template <class F>
    void edit(F&& f) {
        std::string t(view());
        f(t);
        assign(t);
    }

    friend bool operator==(const RiLineText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const RiLineText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const RiLineText& a, const char* b) { return a.view() == b; }
    friend std::string operator+(const RiLineText& a, std::string_view b) {
        std::string t(a.view());
        t += b;
        return t;
    }
    friend std::string operator+(std::string a, const RiLineText& b) {
        a += b.view();
        return a;
    }
    friend std::string operator+(const char* a, const RiLineText& b) {
        std::string t(a);
        t += b.view();
        return t;
    }

private:
    static constexpr uint32_t kOwned = 0x80000000u;
    static constexpr uint32_t kSizeMask = 0x7fffffffu;
    void release() {
        if (bits_ & kOwned) std::free(const_cast<char*>(data_));
        data_ = "";
        bits_ = 0;
    }
    const char* data_ = "";
    uint32_t bits_ = 0;  // the size, and kOwned when the block is the line's own
};

// The texts of the lines as read: in blocks that live as long as the lines'
// reader, with no bookkeeping per text.
class RiTextArena {
public:
    // A NUL-ended copy of s, stable until the arena goes.
    const char* copy(std::string_view s) {
        const size_t need = s.size() + 1;
        if (need > kBlock / 4) {
            blocks_.emplace_back(new char[need]);
            return fill(blocks_.back().get(), s);
        }
        if (need > room_) {
            blocks_.emplace_back(new char[kBlock]);
            next_ = blocks_.back().get();
            room_ = kBlock;
        }
        char* at = next_;
        next_ += need;
        room_ -= need;
        return fill(at, s);
    }
    // Takes over another arena's blocks (a library's lines join the deck).
    void adopt(RiTextArena&& other) {
        for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
        other.blocks_.clear();
        other.next_ = nullptr;
        other.room_ = 0;
    }

private:
    static constexpr size_t kBlock = 16384;
    static const char* fill(char* at, std::string_view s) {
        if (!s.empty()) std::memcpy(at, s.data(), s.size());
        at[s.size()] = '\0';
        return at;
    }
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    size_t room_ = 0;
};
