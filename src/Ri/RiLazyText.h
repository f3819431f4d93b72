#pragma once
// Texts that are empty on almost every netlist line (its messages, its
// first-read form) behind one pointer: nothing is allocated until one of
// them has any. The object reads as its first text, a const std::string;
// the second one (second(), setSecond()) shares its storage and is left as
// it is by everything done to the first. Copies copy both.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class RiLazyText {
public:
    RiLazyText() = default;
    RiLazyText(const RiLazyText& o) : block_(o.block_ ? std::make_unique<Block>(*o.block_) : nullptr) {}
    RiLazyText(RiLazyText&&) noexcept = default;
    RiLazyText& operator=(const RiLazyText& o) {
        if (this != &o) block_ = o.block_ ? std::make_unique<Block>(*o.block_) : nullptr;
        return *this;
    }
    RiLazyText& operator=(RiLazyText&&) noexcept = default;
    RiLazyText& operator=(const std::string& s) {
        assign(s.data(), s.size());
        return *this;
    }

    const std::string& str() const { return block_ ? block_->first : empty_(); }
    operator const std::string&() const { return str(); }

    bool empty() const { return !block_ || block_->first.empty(); }
    size_t size() const { return block_ ? block_->first.size() : 0; }
    size_t length() const { return size(); }
    const char* c_str() const { return str().c_str(); }
    size_t find(const std::string& s, size_t at = 0) const { return str().find(s, at); }
    size_t find(const char* s, size_t at = 0) const { return str().find(s, at); }
    size_t find(char c, size_t at = 0) const { return str().find(c, at); }
    std::string substr(size_t at, size_t count = std::string::npos) const { return str().substr(at, count); }

    // Empty texts give their storage back.
    void clear() {
        if (!block_) return;
        block_->first.clear();
        dropIfEmpty();
    }
    void assign(const char* s, size_t n) {
        if (n == 0) {
            clear();
            return;
        }
        own().first.assign(s, n);
    }
    RiLazyText& operator+=(const std::string& s) {
        if (!s.empty()) own().first += s;
        return *this;
    }
    RiLazyText& operator+=(const char* s) {
        if (s && *s) own().first += s;
        return *this;
    }
    RiLazyText& operator+=(char c) {
        own().first += c;
        return *this;
    }

    const std::string& second() const { return block_ ? block_->second : empty_(); }
    void setSecond(std::string_view s) {
        if (!s.empty()) {
            own().second.assign(s);
        } else if (block_) {
            block_->second.clear();
            dropIfEmpty();
        }
    }

private:
    struct Block {
        std::string first;
        std::string second;
    };
    static const std::string& empty_() {
        static const std::string none;
        return none;
    }
    Block& own() {
        if (!block_) block_ = std::make_unique<Block>();
        return *block_;
    }
    void dropIfEmpty() {
        if (block_->first.empty() && block_->second.empty()) block_.reset();
    }
    std::unique_ptr<Block> block_;
};
