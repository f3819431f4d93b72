#include "platform/brismol/EngNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsNoCase(const char* p, const char* word) {
    for (; *word; ++p, ++word)
        if (lowerAscii(*p) != *word) return false;
    return true;
}

struct Suffix {
    const char* text;
    double scale;
};

// Longest first where one suffix begins another ("meg" and "mil" before "m").
constexpr Suffix kSuffixes[] = {
    {"meg", 1e6}, {"mil", 25.4e-6}, {"f", 1e-15}, {"p", 1e-12}, {"n", 1e-9}, {"u", 1e-6},
    {"m", 1e-3},  {"k", 1e3},       {"g", 1e9},   {"t", 1e12},
};

// Scans the number syntax; answers the end of the number (== p when none).
const char* scanNumber(const char* p) {
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    const char* digitsStart = q;
    while (isDigit(*q)) ++q;
    bool any = q > digitsStart;
    if (*q == '.') {
        const char* afterPoint = q + 1;
        const char* r = afterPoint;
        while (isDigit(*r)) ++r;
        if (any || r > afterPoint) {
            any = true;
            q = r;
        }
    }
    if (!any) return p;
    if (*q == 'e' || *q == 'E') {
        const char* r = q + 1;
        if (*r == '+' || *r == '-') ++r;
        if (isDigit(*r)) {
            while (isDigit(*r)) ++r;
            q = r;
        }
    }
    return q;
}

} // namespace

double sp_ConvertEngToReal(const char* text, const char** end) {
    if (end) *end = text;
    if (!text) return 0.0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    const char* numberEnd = scanNumber(p);
    if (numberEnd == p) return 0.0;
    // from_chars ignores the locale but takes no leading '+'.
    const char* first = (*p == '+') ? p + 1 : p;
    double value = 0.0;
    const auto result = std::from_chars(first, numberEnd, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow gives the infinity of the sign, underflow zero.
        const char* e = std::strpbrk(first, "eE");
        const bool negativeExponent = e && e < numberEnd && e[1] == '-';
        value = negativeExponent ? 0.0 : HUGE_VAL;
        if (*first == '-') value = -value;
    } else if (result.ec != std::errc()) {
        return 0.0;
    }
    const char* q = numberEnd;
    for (const Suffix& s : kSuffixes) {
        if (startsNoCase(q, s.text)) {
            value *= s.scale;
            q += std::strlen(s.text);
            break;
        }
    }
    if (end) *end = q;
    return value;
}

double sp_ConvertEngToReal(const char* text, char** end) {
    const char* e = nullptr;
    const double v = sp_ConvertEngToReal(text, &e);
    if (end) *end = const_cast<char*>(e);
    return v;
}

bool sp_IsEngNumber(const char* text, double* value) {
    const char* end = nullptr;
    const double v = sp_ConvertEngToReal(text, &end);
    if (!text || end == text) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end) return false;
    if (value) *value = v;
    return true;
}

JString sp_FormatEng(double value, int digits, int, int) {
    if (std::isnan(value)) return JString("NaN");
    if (std::isinf(value)) return JString(value < 0 ? "-Inf" : "Inf");
    if (value == 0.0) return JString("0");
    if (digits < 1) digits = 1;
    if (digits > 17) digits = 17;

    // Round to the significant digits first, then pick the exponent from the
    // rounded value, so 999999.7 becomes "1Meg" and not "1000k".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    const char* e = std::strchr(buffer, 'e');
    int exponent = e ? std::atoi(e + 1) : 0;
    int exp3 = exponent >= 0 ? exponent / 3 * 3 : -((-exponent + 2) / 3 * 3);
    const int shift = exponent - exp3; // 0, 1 or 2 places left of the point

    // Mantissa digits without sign or point.
    std::string mantissaDigits;
    for (const char* c = buffer; c != e; ++c)
        if (isDigit(*c)) mantissaDigits += *c;
    while (mantissaDigits.size() < static_cast<size_t>(shift + 1)) mantissaDigits += '0';
    std::string intPart = mantissaDigits.substr(0, static_cast<size_t>(shift) + 1);
    std::string fracPart = mantissaDigits.substr(static_cast<size_t>(shift) + 1);
    while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();

    std::string out = value < 0 ? "-" : "";
    out += intPart;
    if (!fracPart.empty()) out += "." + fracPart;

    static const char* const kLetters[] = {"f", "p", "n", "u", "m", "", "k", "Meg", "G", "T"};
    if (exp3 >= -15 && exp3 <= 12) {
        out += kLetters[(exp3 + 15) / 3];
    } else {
        out += "e" + std::to_string(exp3);
    }
    return JString(out);
}

JString sp_ConvertRealToJSEng(double value, int digits, bool) { return sp_FormatEng(value, digits); }

JString sp_FormatReal(double value, int digits, bool exponent) {
    if (digits < 1) digits = 1;
    if (digits > 17) digits = 17;
    // to_chars: the point is always ".", whatever the locale.
    char buffer[64];
    const auto r = exponent ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, digits - 1)
                            : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    return JString(buffer, static_cast<size_t>(r.ptr - buffer));
}

JString sp_FormatName(const char* name, int width) {
    JString s(name);
    if (width > 0) s.pad(static_cast<size_t>(width), '.');
    return s;
}

int sp_GetPhysTypeFromString(const char* unitName) {
    struct Unit { const char* name; int type; };
    static const Unit kUnits[] = {
        {"unknown", PT_UNKNOWN}, {"none", PT_NONE},   {"volt", PT_VOLT},       {"amp", PT_AMP},
        {"second", PT_SECOND},   {"hertz", PT_HERTZ}, {"ohm", PT_OHM},         {"farad", PT_FARAD},
        {"henry", PT_HENRY},     {"siemen", PT_SIEMEN}, {"watt", PT_WATT},     {"coulomb", PT_COULOMB},
        {"celsius", PT_CELSIUS}, {"digital", PT_DIGITAL},
    };
    if (!unitName) return PT_UNKNOWN;
    const char* n = unitName;
    if (startsNoCase(n, "pt_")) n += 3;
    for (const Unit& u : kUnits)
        if (JString(n).equalsNoCase(u.name)) return u.type;
    return PT_UNKNOWN;
}
