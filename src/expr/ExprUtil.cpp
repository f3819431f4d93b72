/*
 * Text helpers for names and numbers. Comparison, lower-casing and hashing share one ASCII fold
 * that ignores the locale, which keeps the hash and the equality consistent when they serve the
 * same container.
 */
#include "expr/ExprUtil.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {
inline unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
}  // namespace

bool expr_EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

// The length test comes first so that substr yields exactly the prefix's length; an empty prefix
// matches any text.
bool expr_StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && expr_EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::string expr_Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(foldAscii(static_cast<unsigned char>(c)));
    return out;
}

// Each byte is folded before mixing, so Vout and VOUT hash alike, as ExprNoCaseEqual requires.
size_t ExprNoCaseHash::operator()(std::string_view s) const {
    size_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= foldAscii(c);
        h *= 16777619u;
    }
    return h;
}

std::string expr_VFormat(const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf uses up the copy, leaving args intact for the second pass. The returned
    // length excludes the NUL, so 511 characters fit the buffer and 512 take the heap path.
    va_copy(copy, args);
    char buffer[512];
    int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, n);
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), n);
}

std::string expr_Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = expr_VFormat(format, args);
    va_end(args);
    return s;
}

std::string expr_RealToText(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    // Fifteen digits keep 0.1 short; the sum 0.1+0.2 would read back as 0.3, so it is written with
    // seventeen.
    if (std::strtod(buffer, nullptr) != value) std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}
