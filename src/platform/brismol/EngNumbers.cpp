#include "platform/brismol/EngNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <algorithm>

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsNoCase(const char* p, const char* word) {
    for (; *word; ++p, ++word)
        if (lowerAscii(*p) != *word) return false;
    return true;
}

// A suffix scales by factor * 10^exponent; "mil" is 254e-7.
struct Suffix {
    const char* text;
    int exponent;
    int factor;
};

// Longest first where one suffix begins another ("meg" and "mil" before "m").
constexpr Suffix kSuffixes[] = {
    {"meg", 6, 1}, {"mil", -7, 254}, {"f", -15, 1}, {"p", -12, 1}, {"n", -9, 1},
    {"u", -6, 1},  {"m", -3, 1},     {"k", 3, 1},   {"g", 9, 1},   {"t", 12, 1},
};

// Beyond this a decimal exponent under- or overflows whatever the digits.
constexpr long kExponentCap = 100000;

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

// Walks the number text [p, numberEnd) (sign, digits with a point, exponent
// part): each significant digit, leading zeros dropped, goes to `take`, which
// may stop the walk by answering false (the answer here then); `exponent` is
// the decimal exponent of the last digit.
template <class Take>
[[gnu::always_inline]] inline bool scanDecimal(const char* p, const char* numberEnd, Take&& take, long& exponent) {
    const char* r = p;
    if (*r == '+' || *r == '-') ++r;
    exponent = 0;
    bool afterPoint = false, significant = false;
    for (; r < numberEnd && (isDigit(*r) || *r == '.'); ++r) {
        if (*r == '.') {
            afterPoint = true;
            continue;
        }
        if (afterPoint) --exponent;
        if (!significant && *r == '0') continue;
        significant = true;
        if (!take(*r)) return false;
    }
    if (r < numberEnd) {  // exponent part
        ++r;
        const bool negativeExponent = *r == '-';
        if (*r == '+' || *r == '-') ++r;
        long e = 0;
        for (; r < numberEnd; ++r) e = std::min(kExponentCap, e * 10 + (*r - '0'));
        exponent += negativeExponent ? -e : e;
    }
    return true;
}

// The value of the number text [p, numberEnd) and its suffix, read as one
// decimal string.
double decimalValue(const char* p, const char* numberEnd, const Suffix* suffix) {
    const bool negative = *p == '-';
    std::string digits;
    long exponent = 0;
    scanDecimal(
        p, numberEnd,
        [&](char c) {
            digits += c;
            return true;
        },
        exponent);
    if (suffix) {
        exponent += suffix->exponent;
        if (suffix->factor != 1 && !digits.empty()) {
            // Exact multiplication of the digit string by a small factor.
            std::string product(digits.size(), '0');
            int carry = 0;
            for (size_t i = digits.size(); i-- > 0;) {
                const int v = (digits[i] - '0') * suffix->factor + carry;
                product[i] = static_cast<char>('0' + v % 10);
                carry = v / 10;
            }
            while (carry) {
                product.insert(product.begin(), static_cast<char>('0' + carry % 10));
                carry /= 10;
            }
            digits = product;
        }
    }

    double value = 0.0;
    if (!digits.empty()) {
        // Order of magnitude of the leading digit decides overflow against
        // underflow without converting.
        const long magnitude = exponent + static_cast<long>(digits.size()) - 1;
        if (magnitude > 400) {
            value = HUGE_VAL;
        } else if (magnitude < -400) {
            value = 0.0;
        } else {
            const std::string decimal = digits + "e" + std::to_string(exponent);
            const auto result = std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
            if (result.ec == std::errc::result_out_of_range)
                value = magnitude > 0 ? HUGE_VAL : 0.0;
            else if (result.ec != std::errc())
                value = 0.0;
        }
    }
    return negative ? -value : value;
}

// The powers of ten that are exact doubles.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The magnitude of the number text [p, numberEnd) and its suffix when its
// significant digits (at most 15, times the suffix's factor below 2^53) and
// decimal exponent (within 22) allow it exactly; false otherwise.
bool fastDecimalValue(const char* p, const char* numberEnd, const Suffix* suffix, double& value) {
    uint64_t digits = 0;
    int count = 0;
    long exponent = 0;
    const bool fits = scanDecimal(
        p, numberEnd,
        [&](char c) {
            if (++count > 15) return false;
            digits = digits * 10 + static_cast<uint64_t>(c - '0');
            return true;
        },
        exponent);
    if (!fits) return false;
    if (count == 0) {
        value = 0.0;
        return true;
    }
    if (suffix) {
        exponent += suffix->exponent;
        digits *= static_cast<uint64_t>(suffix->factor);
    }
    if (digits > (uint64_t(1) << 53) || exponent < -22 || exponent > 22) return false;
    const double m = static_cast<double>(digits);
    value = exponent < 0 ? m / kExactPowers[-exponent] : m * kExactPowers[exponent];
    return true;
}

}  // namespace

// The number and its suffix are read as one decimal, the suffix adding to
// the exponent, and rounded once: "10u" is exactly the double nearest 1e-5,
// and every text sp_FormatEng writes reads back as the value it came from.
double sp_ConvertEngToReal(const char* text, const char** end) {
    if (end) *end = text;
    if (!text) return 0.0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    const char* numberEnd = scanNumber(p);
    if (numberEnd == p) return 0.0;

    const char* q = numberEnd;
    const Suffix* suffix = nullptr;
    for (const Suffix& s : kSuffixes) {
        if (startsNoCase(q, s.text)) {
            suffix = &s;
            q += std::strlen(s.text);
            break;
        }
    }

    // Most numbers have few digits and a small exponent: their digits as an
    // integer below 2^53 and a power of ten up to 10^22 are both exact
    // doubles, so one multiplication or division rounds them exactly as the
    // decimal string would be rounded.
    double value = 0.0;
    if (fastDecimalValue(p, numberEnd, suffix, value)) {
        if (*p == '-') value = -value;
    } else {
        value = decimalValue(p, numberEnd, suffix);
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

double sp_ConvertEngUnitToReal(const char* text, const char** end) {
    const char* e = nullptr;
    const double v = sp_ConvertEngToReal(text, &e);
    if (e != text)
        while (isLetter(*e) || *e == '_') ++e;
    if (end) *end = e;
    return v;
}

bool sp_IsEngUnitNumber(const char* text, double* value) {
    const char* end = nullptr;
    const double v = sp_ConvertEngUnitToReal(text, &end);
    if (!text || end == text) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end) return false;
    if (value) *value = v;
    return true;
}

namespace {

// The engineering text of a nonzero value whose `count` significant digits
// (no sign, no point) are `digits`, the first of them at the decimal
// exponent `exponent`; answers its length. `out` holds 48 characters.
const char* const kScaleLetters[] = {"f", "p", "n", "u", "m", "", "k", "Meg", "G", "T"};

// Their lengths.
constexpr size_t kScaleLengths[] = {1, 1, 1, 1, 1, 0, 1, 3, 1, 1};

// The multiple of 3 at or below the exponent (a double's is within +-400).
inline int thirdsExponent(int exponent) { return static_cast<int>(unsigned(exponent + 3000) / 3u * 3u) - 3000; }

// The length of engText's text for the same digits, without writing it.
size_t engLength(bool negative, const char* digits, int count, int exponent) {
    const int exp3 = thirdsExponent(exponent);
    const int shift = exponent - exp3;
    size_t n = (negative ? 1 : 0) + size_t(shift) + 1;
    int last = count;
    while (last > shift + 1 && digits[last - 1] == '0') --last;
    if (last > shift + 1) n += size_t(last - shift);
    if (exp3 >= -15 && exp3 <= 12) return n + std::strlen(kScaleLetters[(exp3 + 15) / 3]);
    char number[16];
    return n + 1 + size_t(std::to_chars(number, number + sizeof number, exp3).ptr - number);
}

size_t engText(bool negative, const char* digits, int count, int exponent, char* out) {
    const int exp3 = thirdsExponent(exponent);
    const int shift = exponent - exp3;  // 0, 1 or 2 places left of the point
    char* p = out;
    if (negative) *p++ = '-';
    for (int i = 0; i <= shift; ++i) *p++ = i < count ? digits[i] : '0';
    int last = count;
    while (last > shift + 1 && digits[last - 1] == '0') --last;
    if (last > shift + 1) {
        *p++ = '.';
        for (int i = shift + 1; i < last; ++i) *p++ = digits[i];
    }
    if (exp3 >= -15 && exp3 <= 12) {
        for (const char* l = kScaleLetters[(exp3 + 15) / 3]; *l; ++l) *p++ = *l;
    } else {
        *p++ = 'e';
        p = std::to_chars(p, out + 48, exp3).ptr;
    }
    return static_cast<size_t>(p - out);
}

// The significant digits and decimal exponent of a finite nonzero value
// rounded to `count` (1..18) digits, as "%.*e" rounds them (ties to even),
// but without printf's arbitrary-precision arithmetic.
int roundedDigits(double value, int count, char* digits) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, count - 1);
    int n = 0, exponent = 0;
    for (const char* c = buffer; c != written.ptr; ++c) {
        if (*c == 'e') {
            std::from_chars(c + (c[1] == '+' ? 2 : 1), written.ptr, exponent);
            break;
        }
        if (isDigit(*c)) digits[n++] = *c;
    }
    return exponent;
}

constexpr uint64_t kPowersOf10[] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull,
                                    1000000000000000000ull,
                                    10000000000000000000ull};

// 5^k below 2^64, so a 53-bit mantissa times one fits 117 bits.
constexpr int kMaxPowerOf5 = 27;
constexpr uint64_t kPowersOf5[kMaxPowerOf5 + 1] = {
    1ull,
    5ull,
    25ull,
    125ull,
    625ull,
    3125ull,
    15625ull,
    78125ull,
    390625ull,
    1953125ull,
    9765625ull,
    48828125ull,
    244140625ull,
    1220703125ull,
    6103515625ull,
    30517578125ull,
    152587890625ull,
    762939453125ull,
    3814697265625ull,
    19073486328125ull,
    95367431640625ull,
    476837158203125ull,
    2384185791015625ull,
    11920928955078125ull,
    59604644775390625ull,
    298023223876953125ull,
    1490116119384765625ull,
    7450580596923828125ull,
};

// The first `count` (2..18) significant digits of a positive value as one
// integer, cut off, with the decimal exponent of the first and whether any
// nonzero digit was cut: from these the value rounds exactly to any fewer
// digits. A normal value is m * 2^e; times 10^k = 5^k * 2^k that is
// m * 5^k shifted by e + k bits, exact in 128 bits while 5^k fits 64 of
// them: values from about 1e-15 to 1e(count - 1). False outside that.
struct CutDigits {
    uint64_t digits;
    int exponent;
    bool rest;
};

bool cutDigits(double value, int count, CutDigits& cut) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased == 0 || biased == 0x7ff) return false;
    const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    const int e = biased - 1075;
    // The value lies in [2^(e+52), 2^(e+53)): its decimal exponent is
    // floor((e + 52) log10 2) or one more.
    int exponent = ((e + 52) * 78913) >> 18;
    const int k = count - 1 - exponent;
    if (k < 0 || k > kMaxPowerOf5) return false;
    const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * kPowersOf5[k];
    const int shift = e + k;
    uint64_t digits;
    bool rest = false;
    if (shift >= 0) {
        // Below 10^(count + 1) < 2^64 whatever the shift.
        if (shift > 63) return false;
        digits = static_cast<uint64_t>(product << shift);
    } else {
        const int right = -shift;
        if (right >= 128) return false;
        const unsigned __int128 scaled = product >> right;
        if (scaled >> 64) return false;
        digits = static_cast<uint64_t>(scaled);
        rest = (product & ((static_cast<unsigned __int128>(1) << right) - 1)) != 0;
    }
    if (digits >= kPowersOf10[count]) {
        rest = rest || digits % 10 != 0;
        digits /= 10;
        ++exponent;
    }
    if (digits < kPowersOf10[count - 1] || digits >= kPowersOf10[count]) return false;
    cut = {digits, exponent, rest};
    return true;
}

// The cut digits (`count` of them) rounded to `d` < count digits, ties to
// even; a carry to a new decade moves the exponent.
inline uint64_t roundCut(const CutDigits& cut, int count, int d, int& exponent) {
    const uint64_t unit = kPowersOf10[count - d];
    uint64_t q = cut.digits / unit;
    const uint64_t r = cut.digits % unit;
    const uint64_t half = unit / 2;
    exponent = cut.exponent;
    if (r > half || (r == half && (cut.rest || (q & 1)))) {
        if (++q == kPowersOf10[d]) {
            q = kPowersOf10[d - 1];
            ++exponent;
        }
    }
    return q;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The `d` (up to 8) digits of q, the first at digits[0]; two a step, in
// 32 bits.
inline void writeDigits32(uint32_t q, int d, char* digits) {
    int i = d;
    for (; i >= 2; i -= 2) {
        const uint32_t pair = q % 100;
        q /= 100;
        std::memcpy(digits + i - 2, kDigitPairs + 2 * pair, 2);
    }
    if (i) digits[0] = static_cast<char>('0' + q);
}

// The `d` digits of q, the first at digits[0]: the last eight apart.
inline void writeDigits(uint64_t q, int d, char* digits) {
    if (d <= 8) {
        writeDigits32(static_cast<uint32_t>(q), d, digits);
        return;
    }
    const uint64_t high = q / 100000000;
    writeDigits32(static_cast<uint32_t>(q - high * 100000000), 8, digits + d - 8);
    if (d <= 16) {
        writeDigits32(static_cast<uint32_t>(high), d - 8, digits);
    } else {
        const uint64_t top = high / 100000000;
        writeDigits32(static_cast<uint32_t>(high - top * 100000000), 8, digits + d - 16);
        writeDigits32(static_cast<uint32_t>(top), d - 16, digits);
    }
}

// The engineering form of the `d` digits of q at `exponent`: the digits
// without the zeros that end them (down to the units place).
struct EngForm {
    uint64_t digits;
    int count;
    int shift;  // 0, 1 or 2 places left of the point
    int exp3;
};

inline EngForm engForm(uint64_t q, int d, int exponent) {
    const int exp3 = thirdsExponent(exponent);
    const int shift = exponent - exp3;
    int last = d;
    while (last > shift + 1 && q % 10 == 0) {
        q /= 10;
        --last;
    }
    return {q, last, shift, exp3};
}

// The scale letters, each in four bytes.
constexpr char kScaleTexts[][4] = {"f", "p", "n", "u", "m", "", "k", "Meg", "G", "T"};

// engLength and engText of a form.
inline size_t engLength(bool negative, const EngForm& f) {
    size_t n = (negative ? 1 : 0) + size_t(f.shift) + 1;
    if (f.count > f.shift + 1) n += size_t(f.count - f.shift);
    if (f.exp3 >= -15 && f.exp3 <= 12) return n + kScaleLengths[(f.exp3 + 15) / 3];
    char number[16];
    return n + 1 + size_t(std::to_chars(number, number + sizeof number, f.exp3).ptr - number);
}

inline size_t engText(bool negative, const EngForm& f, char* out) {
    char* p = out;
    if (negative) *p++ = '-';
    const int units = f.shift + 1;
    if (f.count <= units) {
        writeDigits(f.digits, f.count, p);
        p += f.count;
        for (int i = f.count; i < units; ++i) *p++ = '0';
    } else {
        const uint64_t unit = kPowersOf10[f.count - units];
        writeDigits(f.digits / unit, units, p);
        p += units;
        *p++ = '.';
        writeDigits(f.digits % unit, f.count - units, p);
        p += f.count - units;
    }
    if (f.exp3 >= -15 && f.exp3 <= 12) {
        const int scale = (f.exp3 + 15) / 3;
        std::memcpy(p, kScaleTexts[scale], 4);
        p += kScaleLengths[scale];
    } else {
        *p++ = 'e';
        p = std::to_chars(p, out + kEngTextRoom, f.exp3).ptr;
    }
    return static_cast<size_t>(p - out);
}

}  // namespace

JString sp_FormatEng(double value, int digits, int, int) {
    if (std::isnan(value)) return JString("NaN");
    if (std::isinf(value)) return JString(value < 0 ? "-Inf" : "Inf");
    if (value == 0.0) return JString("0");
    if (digits < 1) digits = 1;
    if (digits > 17) digits = 17;

    // Round to the significant digits first, then pick the exponent from the
    // rounded value, so 999999.7 becomes "1Meg" and not "1000k".
    char out[kEngTextRoom];
    CutDigits cut;
    if (cutDigits(std::fabs(value), digits + 1, cut)) {
        int exponent;
        const uint64_t q = roundCut(cut, digits + 1, digits, exponent);
        return JString(out, engText(value < 0, engForm(q, digits, exponent), out));
    }
    char mantissa[20];
    const int exponent = roundedDigits(value, digits, mantissa);
    return JString(out, engText(value < 0, mantissa, digits, exponent, out));
}

JString sp_FormatEngToWidth(double value, int width) {
    char out[kEngTextRoom];
    return JString(out, sp_FormatEngToWidth(value, width, out));
}

size_t sp_FormatEngToWidth(double value, int width, char* out) {
    // Texts past 17 digits are those of 17.
    const int top = std::min(std::max(width, 1), 17);
    if (value == 0.0) {
        out[0] = '0';
        return 1;
    }
    if (!std::isfinite(value)) {
        const JString text = sp_FormatEng(value, top);
        std::memcpy(out, text.c_str(), text.size());
        return text.size();
    }
    size_t length = 0;
    CutDigits cut;
    if (cutDigits(std::fabs(value), top + 1, cut)) {
        // The digits cut once, one past the most wanted, round exactly to
        // every count tried.
        for (int d = top; d >= 1; --d) {
            int exponent;
            const uint64_t q = roundCut(cut, top + 1, d, exponent);
            const EngForm form = engForm(q, d, exponent);
            if (d == 1 || static_cast<int>(engLength(value < 0, form)) <= width) {
                length = engText(value < 0, form, out);
                break;
            }
        }
        return length;
    }
    // A report fits every value of every device this way: the digits are
    // taken once, one past the most wanted, and rounded again for each
    // count tried. Rounding twice gives what rounding once would unless the
    // first rounding lands on a tie of the second (a 5 and then zeros);
    // only then are the digits taken anew at that count.
    char wide[20];
    const int wideExponent = roundedDigits(value, top + 1, wide);
    for (int d = top; d >= 1; --d) {
        char mantissa[20];
        int exponent = wideExponent;
        bool tie = wide[d] == '5';
        for (int i = d + 1; tie && i <= top; ++i) tie = wide[i] == '0';
        if (tie) {
            exponent = roundedDigits(value, d, mantissa);
        } else {
            std::memcpy(mantissa, wide, static_cast<size_t>(d));
            if (wide[d] >= '5') {
                int i = d - 1;
                while (i >= 0 && mantissa[i] == '9') mantissa[i--] = '0';
                if (i >= 0) {
                    ++mantissa[i];
                } else {
                    mantissa[0] = '1';
                    ++exponent;
                }
            }
        }
        // Only the count that fits (or the last one tried) is written out.
        if (d == 1 || static_cast<int>(engLength(value < 0, mantissa, d, exponent)) <= width) {
            length = engText(value < 0, mantissa, d, exponent, out);
            break;
        }
    }
    return length;
}

JString sp_ConvertRealToJSEng(double value, int digits, bool) { return sp_FormatEng(value, digits); }

JString sp_FormatReal(double value, int digits, bool exponent) {
    if (digits < 1) digits = 1;
    if (digits > 17) digits = 17;
    // to_chars: the point is always ".", whatever the locale.
    char buffer[64];
    const auto r = exponent
                       ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, digits - 1)
                       : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    return JString(buffer, static_cast<size_t>(r.ptr - buffer));
}

JString sp_FormatName(const char* name, int width) {
    JString s(name);
    if (width > 0) s.pad(static_cast<size_t>(width), '.');
    return s;
}

int sp_GetPhysTypeFromString(const char* unitName) {
    struct Unit {
        const char* name;
        int type;
    };
    static const Unit kUnits[] = {
        {"unknown", PT_UNKNOWN}, {"none", PT_NONE},       {"volt", PT_VOLT}, {"amp", PT_AMP},
        {"second", PT_SECOND},   {"hertz", PT_HERTZ},     {"ohm", PT_OHM},   {"farad", PT_FARAD},
        {"henry", PT_HENRY},     {"siemen", PT_SIEMEN},   {"watt", PT_WATT}, {"coulomb", PT_COULOMB},
        {"celsius", PT_CELSIUS}, {"digital", PT_DIGITAL},
    };
    if (!unitName) return PT_UNKNOWN;
    const char* n = unitName;
    if (startsNoCase(n, "pt_")) n += 3;
    for (const Unit& u : kUnits)
        if (JString(n).equalsNoCase(u.name)) return u.type;
    return PT_UNKNOWN;
}
