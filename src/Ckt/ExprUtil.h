// Small helpers shared by the expression code: case-blind comparison and
// hashing of names, bounded formatting, the engineering-number reader and
// the internal-error report.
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

// Reads a number in engineering notation at text ("1.5k", "2meg", "-3e-3",
// ".5u"). end is set behind what was read, or to text when no number is there.
double expr_ConvertEngToReal(const char* text, const char** end);

// Text of a real that reads back to the same value.
std::string expr_RealToText(double value);

// Internal errors: "Error found in module %s, line %d". The handler may be
// replaced (tests capture it); the default writes to standard error.
using ExprInternalErrorHandler = void (*)(const char* text);
void expr_SetInternalErrorHandler(ExprInternalErrorHandler handler);
void expr_InternalError(const char* module, int line);

// Engineering notation with the given number of significant digits
// ("6.2832", "1.5k", "10meg", "2.2u").
std::string expr_FormatEng(double value, int digits);
