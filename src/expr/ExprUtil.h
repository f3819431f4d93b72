// Small helpers shared by the expression code: case-blind comparison and
// hashing of names, bounded formatting and round-trip number text.
#pragma once

#include <cstddef>
#include <cstdarg>
#include <string>
#include <string_view>

bool expr_EqualNoCase(std::string_view a, std::string_view b);
bool expr_StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string expr_Lower(std::string_view s);

struct ExprNoCaseHash {
    size_t operator()(std::string_view s) const;
};
struct ExprNoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const { return expr_EqualNoCase(a, b); }
};

// printf into a std::string; the text is never used as a format by callers
// that pass user text: it goes in through "%s".
std::string expr_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string expr_VFormat(const char* format, va_list args);

// Text of a real that reads back to the same value.
std::string expr_RealToText(double value);
