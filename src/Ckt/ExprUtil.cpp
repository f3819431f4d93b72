/*
 * Text and number helpers for the expression code. Name comparison, prefix tests, lower-casing and
 * hashing share one ASCII case fold, so they agree on which names are equal. The engineering
 * reader and writer use matching suffixes, with "meg" for 1e6 and "m" for 1e-3.
 */
#include "Ckt/ExprUtil.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {
// Folds A to Z only and ignores the locale, so bytes above 127 compare exactly.
inline unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

void defaultInternalError(const char* text) { std::fprintf(stderr, "%s\n", text); }
ExprInternalErrorHandler internalErrorHandler = defaultInternalError;
}  // namespace

bool expr_EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

bool expr_StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && expr_EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::string expr_Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(foldAscii(static_cast<unsigned char>(c)));
    return out;
}

// Must fold exactly as expr_EqualNoCase does: names that compare equal have to hash equal, or
// look-ups in unordered containers would miss them.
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
    // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for
    // a second pass.
    va_copy(copy, args);
    char buffer[512];
    int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // n leaves out the terminator: 511 characters still fit the buffer, while 512 need the heap
    // copy of 513 bytes.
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

double expr_ConvertEngToReal(const char* text, const char** end) {
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    int ndigits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++ndigits;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p, ++ndigits;
    }
    if (ndigits == 0) {
        *end = text;
        return 0.0;
    }
    if (*p == 'e' || *p == 'E') {
        // The exponent is taken only when a digit follows it. In "3e+" the pointer stays at the
        // "e", the value is 3 and end points to "e+".
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (std::isdigit(static_cast<unsigned char>(*q))) {
            while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
            p = q;
        }
    }
    // Only the digits checked above reach strtod, so "inf", "nan" and hex
    // forms are never read as numbers.
    double value = std::strtod(std::string(text, p).c_str(), nullptr);
    double scale = 1.0;
    // "meg" and "mil" must be tried before the single letters, or "2meg" would read as 2e-3 with
    // "eg" left over. Letters behind the suffix are left to the caller: "5kohm" gives 5000 with
    // end at "ohm".
    if (expr_StartsWithNoCase(p, "meg")) {
        scale = 1e6;
        p += 3;
    } else if (expr_StartsWithNoCase(p, "mil")) {
        scale = 25.4e-6;
        p += 3;
    } else {
        switch (std::tolower(static_cast<unsigned char>(*p))) {
        case 't': scale = 1e12; ++p; break;
        case 'g': scale = 1e9; ++p; break;
        case 'k': scale = 1e3; ++p; break;
        case 'm': scale = 1e-3; ++p; break;
        case 'u': scale = 1e-6; ++p; break;
        case 'n': scale = 1e-9; ++p; break;
        case 'p': scale = 1e-12; ++p; break;
        case 'f': scale = 1e-15; ++p; break;
        default: break;
        }
    }
    *end = p;
    return value * scale;
}

std::string expr_RealToText(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    // Fifteen digits keep 0.1 as "0.1". When they do not read back to the same value, 17 digits do
    // for any finite IEEE double.
    if (std::strtod(buffer, nullptr) != value) std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

void expr_SetInternalErrorHandler(ExprInternalErrorHandler handler) {
    // Null restores the default, so the pointer can be called without a test.
    internalErrorHandler = handler ? handler : defaultInternalError;
}

void expr_InternalError(const char* module, int line) {
    std::string text = expr_Format("Error found in module %s, line %d", module, line);
    internalErrorHandler(text.c_str());
}

std::string expr_FormatEng(double value, int digits) {
    if (digits < 1) digits = 1;
    if (value == 0 || !std::isfinite(value)) return expr_Format("%.*g", digits, value);
    static const struct {
        double scale;
        const char* suffix;
    } units[] = {{1e12, "t"}, {1e9, "g"}, {1e6, "meg"}, {1e3, "k"}, {1, ""}, {1e-3, "m"},
                 {1e-6, "u"}, {1e-9, "n"}, {1e-12, "p"}, {1e-15, "f"}};
    const double magnitude = std::fabs(value);
    for (const auto& u : units) {
        // Units run from large to small and the first that fits wins. The factor lets values just
        // under a unit use it: 999.99999995 with 6 digits gives "1k", not "1000". Magnitudes below
        // the smallest unit fall through to plain notation.
        if (magnitude >= u.scale * 0.9999999999) return expr_Format("%.*g%s", digits, value / u.scale, u.suffix);
    }
    return expr_Format("%.*g", digits, value);
}
