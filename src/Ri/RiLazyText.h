#pragma once
// A text that is empty on almost every netlist line (its messages, its
// first-read form): one pointer wide, the text allocated only once it has
// any. Copies copy the text. It reads as a const std::string.

#include <cstddef>
#include <memory>
#include <string>

class RiLazyText {
public:
    RiLazyText() = default;
    RiLazyText(const RiLazyText& o) : text_(o.text_ ? std::make_unique<std::string>(*o.text_) : nullptr) {}
    RiLazyText(RiLazyText&&) noexcept = default;
    RiLazyText& operator=(const RiLazyText& o) {
        if (this != &o) text_ = o.text_ ? std::make_unique<std::string>(*o.text_) : nullptr;
        return *this;
    }
    RiLazyText& operator=(RiLazyText&&) noexcept = default;
    RiLazyText& operator=(const std::string& s) {
        assign(s.data(), s.size());
        return *this;
    }

    const std::string& str() const { return text_ ? *text_ : empty_(); }
    operator const std::string&() const { return str(); }

    bool empty() const { return !text_ || text_->empty(); }
    size_t size() const { return text_ ? text_->size() : 0; }
    size_t length() const { return size(); }
    const char* c_str() const { return str().c_str(); }
    size_t find(const std::string& s, size_t at = 0) const { return str().find(s, at); }
    size_t find(const char* s, size_t at = 0) const { return str().find(s, at); }
    size_t find(char c, size_t at = 0) const { return str().find(c, at); }
    std::string substr(size_t at, size_t count = std::string::npos) const { return str().substr(at, count); }

    // An empty text gives its storage back.
    void clear() { text_.reset(); }
    void assign(const char* s, size_t n) {
        if (n == 0) {
            clear();
            return;
        }
        own().assign(s, n);
    }
    RiLazyText& operator+=(const std::string& s) {
        if (!s.empty()) own() += s;
        return *this;
    }
    RiLazyText& operator+=(const char* s) {
        if (s && *s) own() += s;
        return *this;
    }
    RiLazyText& operator+=(char c) {
        own() += c;
        return *this;
    }

private:
    static const std::string& empty_() {
        static const std::string none;
        return none;
    }
    std::string& own() {
        if (!text_) text_ = std::make_unique<std::string>();
        return *text_;
    }
    std::unique_ptr<std::string> text_;
};
