#include "platform/brismol/EngNumbers.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* text;
    double value;
    int consumed;  // characters read
};

void expectParse(const ParseCase& c) {
    const char* end = nullptr;
    const double v = sp_ConvertEngToReal(c.text, &end);
    EXPECT_EQ(end - c.text, c.consumed) << "'" << c.text << "'";
    if (c.value == 0.0)
        EXPECT_EQ(v, 0.0) << c.text;
    else
        EXPECT_NEAR(v, c.value, std::fabs(c.value) * 1e-12) << c.text;
}

const ParseCase kParseCases[] = {
    {"1meg", 1e6, 4},  {"1m", 1e-3, 2},   {"1MEG", 1e6, 4},     {"1Meg", 1e6, 4},    {"1M", 1e-3, 2},
    {"2.5k", 2500, 4}, {"2.5K", 2500, 4}, {"10u", 10e-6, 3},    {"-3e-3", -3e-3, 5}, {"1e", 1, 1},
    {"1e+", 1, 1},     {"abc", 0, 0},     {"1.5kohm", 1500, 4}, {"1megohm", 1e6, 4}, {"5mil", 5 * 25.4e-6, 4},
    {"1f", 1e-15, 2},  {"3p", 3e-12, 2},  {"4n", 4e-9, 2},      {"2g", 2e9, 2},      {"2T", 2e12, 2},
    {".5", 0.5, 2},    {"5.", 5, 2},      {".", 0, 0},          {"+7", 7, 2},        {"-", 0, 0},
    {"", 0, 0},        {"  12 ", 12, 4},  {"1e3k", 1e6, 4},     {"10ms", 10e-3, 3},  {"1.5e-2u", 1.5e-8, 7},
    {"3V", 3, 1},      {"0", 0, 1},
};

}  // namespace

TEST(EngToReal, TableOfSuffixesAndEdges) {
    for (const ParseCase& c : kParseCases) expectParse(c);
    EXPECT_EQ(sp_ConvertEngToReal(nullptr), 0.0);
    // Out of range: infinity of the sign, or zero, with the text consumed.
    const char* end = nullptr;
    EXPECT_TRUE(std::isinf(sp_ConvertEngToReal("-1e400", &end)));
    EXPECT_LT(sp_ConvertEngToReal("-1e400"), 0);
    EXPECT_EQ(std::strlen(end), 0u);
    EXPECT_EQ(sp_ConvertEngToReal("1e-400"), 0.0);
}

// The mantissa and its suffix are one decimal, rounded once: exact where
// multiplying by the suffix's scale would be an ulp off.
TEST(EngToReal, SuffixesAreExactDecimalExponents) {
    struct Exact {
        const char* text;
        double value;
    };
    const Exact cases[] = {
        {"10u", 10e-6},       {"3n", 3e-9},     {"1.1p", 1.1e-12}, {"4.7k", 4.7e3},     {"0.1f", 0.1e-15},
        {"7.3Meg", 7.3e6},    {"2.2G", 2.2e9},  {"33m", 33e-3},    {"1mil", 25.4e-6},   {"3mil", 76.2e-6},
        {"0.7mil", 17.78e-6}, {"-10u", -10e-6}, {"12e-3k", 12.0},  {"1.5e-2u", 1.5e-8},
    };
    for (const Exact& c : cases) EXPECT_EQ(sp_ConvertEngToReal(c.text), c.value) << c.text;
}

// Under- and overflow go by the size of the number, not by the sign of its
// exponent: many zeros after the point are a tiny number, never infinity.
TEST(EngToReal, UnderflowIsZeroAndOverflowInfinity) {
    const std::string zeros(330, '0');
    const char* end = nullptr;
    const std::string tiny = "0." + zeros + "1";
    EXPECT_EQ(sp_ConvertEngToReal(tiny.c_str(), &end), 0.0);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(sp_ConvertEngToReal(("-" + tiny).c_str()), 0.0);
    EXPECT_EQ(sp_ConvertEngToReal(("0." + std::string(320, '0') + "5").c_str()), 5e-321);  // a denormal
    EXPECT_EQ(sp_ConvertEngToReal("4.9e-324"), 4.9e-324);
    EXPECT_EQ(sp_ConvertEngToReal("1e-330"), 0.0);
    EXPECT_EQ(sp_ConvertEngToReal("1e-300f"), 1e-315);  // a denormal
    EXPECT_EQ(sp_ConvertEngToReal("1e-320f"), 0.0);
    EXPECT_EQ(sp_ConvertEngToReal("1e300T"), HUGE_VAL);
    EXPECT_EQ(sp_ConvertEngToReal(("1" + zeros).c_str()), HUGE_VAL);
    EXPECT_EQ(sp_ConvertEngToReal(("-1" + zeros).c_str()), -HUGE_VAL);
    EXPECT_EQ(sp_ConvertEngToReal(("0." + zeros + "1e400").c_str()), 1e69);
    EXPECT_EQ(sp_ConvertEngToReal("1e99999999999999999999"), HUGE_VAL);
    EXPECT_EQ(sp_ConvertEngToReal("1e-99999999999999999999"), 0.0);
    EXPECT_EQ(sp_ConvertEngToReal("0e99999"), 0.0);
}

// Numbers as netlists write them, short and long, with and without a point,
// an exponent and a suffix: each reads as the correctly rounded double of its
// decimal value, the same whether its digits are few or many.
TEST(EngToReal, ReadsTheCorrectlyRoundedDecimal) {
    struct Scale {
        const char* text;
        int exponent;
    };
    const Scale scales[] = {{"", 0}, {"f", -15}, {"p", -12}, {"n", -9}, {"u", -6}, {"m", -3},
                            {"k", 3}, {"Meg", 6}, {"g", 9},  {"T", 12}};
    std::mt19937_64 rng(20261228);
    for (int i = 0; i < 200000; ++i) {
        const int count = 1 + int(rng() % 18);
        std::string digits;
        for (int k = 0; k < count; ++k) digits += char('0' + rng() % 10);
        const int point = int(rng() % (count + 1));  // digits before the point
        const int exponent = rng() % 3 ? 0 : int(rng() % 61) - 30;
        const Scale& scale = scales[rng() % (sizeof scales / sizeof scales[0])];
        std::string text = (rng() % 4 ? "" : "-") + digits.substr(0, size_t(point));
        if (point < count) text += "." + digits.substr(size_t(point));
        if (exponent) text += "e" + std::to_string(exponent);
        text += scale.text;
        // The same decimal as an integer and a power of ten, for the C library.
        const std::string plain = (text[0] == '-' ? "-" : "") + digits + "e" +
                                  std::to_string(exponent + scale.exponent - (count - point));
        const double expected = std::strtod(plain.c_str(), nullptr);
        const char* end = nullptr;
        const double v = sp_ConvertEngToReal(text.c_str(), &end);
        ASSERT_EQ(*end, '\0') << text;
        ASSERT_EQ(std::signbit(v), std::signbit(expected)) << text;
        ASSERT_EQ(v, expected) << text << " against " << plain;
    }
}

TEST(EngToReal, WholeTextCheck) {
    double v = 0;
    EXPECT_TRUE(sp_IsEngNumber(" 2.2k ", &v));
    EXPECT_DOUBLE_EQ(v, 2200);
    EXPECT_FALSE(sp_IsEngNumber("2.2kohm"));
    EXPECT_FALSE(sp_IsEngNumber("x"));
    EXPECT_FALSE(sp_IsEngNumber(""));
}

// A unit after the number and its scale factor is read and ignored; the
// scale factor is whatever the suffix table matches first, so "F" is femto
// and "MHz" milli.
TEST(EngToReal, UnitAfterTheScaleFactorIsIgnored) {
    struct Case {
        const char* text;
        double value;
        int consumed;
    };
    const Case cases[] = {
        {"1ns", 1e-9, 3},     {"0.1us", 0.1e-6, 5}, {"10uF", 10e-6, 4},   {"1MEGHz", 1e6, 6}, {"1m", 1e-3, 2},
        {"1meg", 1e6, 4},     {"1mil", 25.4e-6, 4}, {"2.5kOhm", 2500, 7}, {"1e-3V", 1e-3, 5}, {"1F", 1e-15, 2},
        {"1Farad", 1e-15, 6}, {"1MHz", 1e-3, 4},    {"27C", 27, 3},       {"5V", 5, 2},       {"1a", 1, 2},
        {"3k_ohm", 3000, 6},  {"10uF2", 10e-6, 4},  {"1k*2", 1000, 2},    {"1e", 1, 2},       {"-2mA", -2e-3, 4},
        {"V1", 0, 0},         {"", 0, 0},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        const double v = sp_ConvertEngUnitToReal(c.text, &end);
        EXPECT_EQ(end - c.text, c.consumed) << "'" << c.text << "'";
        EXPECT_EQ(v, c.value) << c.text;
    }

    struct Whole {
        const char* text;
        bool number;
        double value;
    };
    const Whole whole[] = {
        {" 1MEGHz ", true, 1e6}, {"10uF", true, 10e-6}, {"1e-3V", true, 1e-3}, {"10uF2", false, 0}, {"1k*2", false, 0},
        {"1V,", false, 0},       {"{1k}", false, 0},    {"V1", false, 0},      {"", false, 0},
    };
    for (const Whole& c : whole) {
        double v = -1;
        EXPECT_EQ(sp_IsEngUnitNumber(c.text, &v), c.number) << "'" << c.text << "'";
        if (c.number) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_FALSE(sp_IsEngUnitNumber(nullptr));
}

TEST(EngToReal, IgnoresTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    const char* end = nullptr;
    EXPECT_DOUBLE_EQ(sp_ConvertEngToReal("2.5k", &end), 2500.0);
    EXPECT_STREQ(end, "");
    EXPECT_EQ(sp_FormatEng(0.0025, 6), "2.5m");
    EXPECT_EQ(sp_FormatReal(0.25, 6), "0.25");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FormatEng, FixedFormTable) {
    struct Case {
        double v;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {0, 6, "0"},
        {1500, 6, "1.5k"},
        {1e-7, 6, "100n"},
        {1, 6, "1"},
        {-0.0033, 6, "-3.3m"},
        {2.2e6, 6, "2.2Meg"},
        {999999.7, 6, "1Meg"},
        {999.4, 3, "999"},
        {999.6, 3, "1k"},
        {1e-15, 6, "1f"},
        {4.7e-12, 6, "4.7p"},
        {10e-6, 6, "10u"},
        {3.3e9, 6, "3.3G"},
        {1e12, 6, "1T"},
        {1e-18, 6, "1e-18"},
        {2.5e15, 6, "2.5e15"},
        {123456789, 4, "123.5Meg"},
        {0.1, 6, "100m"},
        {12.3456, 3, "12.3"},
        {1.0 / 3.0, 15, "333.333333333333m"},
        {-1e-9, 6, "-1n"},
        {100, 1, "100"},
        {150, 1, "200"},
        {0.5, 0, "500m"},  // digits below 1 count as 1
    };
    for (const Case& c : cases) EXPECT_EQ(sp_FormatEng(c.v, c.digits), c.text) << c.v << " @" << c.digits;
    EXPECT_EQ(sp_FormatEng(NAN, 6), "NaN");
    EXPECT_EQ(sp_FormatEng(-INFINITY, 6), "-Inf");
    EXPECT_EQ(sp_ConvertRealToJSEng(1500, 6, false), "1.5k");
}

TEST(FormatEng, ReadsBackThroughTheParser) {
    const double values[] = {1.0 / 3.0, -2.718281828459045e-7, 6.02214076e23,       1e-300,
                             47e3,      0.999999999,           123.456789012345e-12};
    for (double v : values) {
        const JString text = sp_ConvertRealToJSEng(v, 17, false);
        const char* end = nullptr;
        const double back = sp_ConvertEngToReal(text.c_str(), &end);
        EXPECT_EQ(*end, '\0') << text.c_str();
        EXPECT_NEAR(back, v, std::fabs(v) * 1e-15) << text.c_str();
    }
}

// Every double written with 17 digits reads back as itself, denormals and
// the ends of the range included.
TEST(FormatEng, RoundTripsRandomDoublesExactly) {
    std::mt19937_64 rng(20261226);
    std::uniform_real_distribution<double> decade(-320, 308);
    std::vector<double> values = {5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e-15, 1e15, 0.1, 10e-6};
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
        values.push_back((i % 2 ? -1 : 1) * std::pow(10.0, decade(rng)));
    }
    for (double v : values) {
        const JString text = sp_FormatEng(v, 17);
        const char* end = nullptr;
        const double back = sp_ConvertEngToReal(text.c_str(), &end);
        ASSERT_EQ(*end, '\0') << text.c_str();
        ASSERT_EQ(back, v) << text.c_str();
    }
}

namespace {

// sp_FormatEng's significant digits and value are printf's "%.*e" ones.
void expectPrintfDigits(double v, int digits) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.*e", digits - 1, v);
    // The mantissa's digits, as the engineering form takes them.
    std::string want;
    for (const char* c = expected; *c && *c != 'e'; ++c)
        if (*c >= '0' && *c <= '9') want += *c;
    const int exponent = std::atoi(std::strchr(expected, 'e') + 1);
    const JString text = sp_FormatEng(v, digits);
    std::string got;
    for (const char* c = text.c_str(); *c && *c != 'e'; ++c)
        if (*c >= '0' && *c <= '9') got += *c;
    // The form drops trailing zeros and pads to the point: compare the
    // significant digits.
    while (want.size() > 1 && want.back() == '0') want.pop_back();
    while (got.size() > 1 && got.back() == '0') got.pop_back();
    ASSERT_EQ(got, want) << v << " @" << digits << ": " << text.c_str() << " vs " << expected;
    const double back = sp_ConvertEngToReal(text.c_str());
    const double rounded = std::strtod(expected, nullptr);
    ASSERT_EQ(back, rounded) << v << " @" << digits << ": " << text.c_str() << " vs " << expected << " (exponent "
                             << exponent << ")";
}

// The fitted text is the plain search over every digit count.
JString searchWidth(double v, int width) {
    JString text;
    for (int d = std::max(width, 1); d >= 1; --d) {
        text = sp_FormatEng(v, d);
        if (static_cast<int>(text.size()) <= width) break;
    }
    return text;
}

}  // namespace

// The digits are rounded as printf's "%.*e" rounds them at every digit
// count: exact ties go to the even digit, values a hair either side of a
// tie go their own way, denormals and the ends of the range included.
TEST(FormatEng, RoundsAsPrintfDoes) {
    std::vector<double> values = {0.125, 2.5, 0.5, 1.5, 1e23, 5e-324, 1.7976931348623157e308, 999.5, 0.0015,
                                  2.675, 1.005, 9.9999999999999995, 0.3, 12345678.5, 4.35, 1234567890123456789.0};
    std::mt19937_64 rng(20261227);
    std::uniform_int_distribution<int> places(0, 12);
    for (int i = 0; i < 4000; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
        // Short decimals ending in 5: on or next to a tie at some digit count.
        const double tie = static_cast<double>(rng() % 100000 * 10 + 5) / std::pow(10.0, places(rng));
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 0.0));
        values.push_back(std::nextafter(tie, 1e300));
    }
    for (double v : values)
        for (int digits = 1; digits <= 17; ++digits) {
            expectPrintfDigits(v, digits);
            if (testing::Test::HasFatalFailure()) return;
        }
}

TEST(FormatReal, PlainAndExponentForms) {
    EXPECT_EQ(sp_FormatReal(0.000123, 3), "0.000123");
    EXPECT_EQ(sp_FormatReal(1234567, 3), "1.23e+06");
    EXPECT_EQ(sp_FormatReal(1.5, 4, true), "1.500e+00");
    EXPECT_EQ(sp_FormatName("vout", 8), "vout....");
    EXPECT_EQ(sp_FormatName("averyveryverylongname", 8), "averyveryverylongname");
}

TEST(PhysTypeTest, UnitNames) {
    struct Case {
        const char* name;
        int type;
    };
    const Case cases[] = {{"PT_VOLT", 2}, {"pt_amp", 3}, {"PT_HERTZ", 5}, {"PT_UNKNOWN", 0},
                          {"PT_NONE", 1}, {"Volt", 2},   {"PT_BOGUS", 0}, {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(sp_GetPhysTypeFromString(c.name), c.type) << c.name;
    EXPECT_EQ(sp_GetPhysTypeFromString(nullptr), 0);
}

// A report's cell takes the most digits that fit its width; the fitted text
// rounds its digits once for all widths, so it is held against the plain
// search over every digit count: ties and values a hair beside them (where
// rounding twice could go astray), carries into a new exponent, denormals.
TEST(FormatEng, FitsAWidthAsTheSearchOverDigitCounts) {
    std::vector<double> values = {0.0,   NAN,    -INFINITY, 5e-324, 1.7976931348623157e308, 999.95, 999999.5,
                                  0.125, -2.5,   1.0 / 3.0, 9.9999999999999995, 1e23, 145.7922947e-3,
                                  -4.23518158e-3, 1e-18, 2.5e15, 999.4999999999999};
    std::mt19937_64 rng(20261228);
    std::uniform_real_distribution<double> decade(-20, 16);
    std::uniform_int_distribution<int> places(0, 14);
    for (int i = 0; i < 4000; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
        values.push_back((i % 2 ? -1 : 1) * std::pow(10.0, decade(rng)));
        const double tie = static_cast<double>(rng() % 10000000 * 10 + 5) / std::pow(10.0, places(rng));
        values.push_back(tie);
        values.push_back(-std::nextafter(tie, 0.0));
        values.push_back(std::nextafter(tie, 1e300));
        values.push_back(static_cast<double>(rng() % 1000 + 1) * std::pow(10.0, places(rng) - 9) - 1e-13);
    }
    for (double v : values)
        for (int width = 0; width <= 20; ++width)
            ASSERT_EQ(sp_FormatEngToWidth(v, width), searchWidth(v, width)) << v << " in " << width;
}

// Between about 1e-15 and 1e12 the digits come from exact integer scaling
// rather than the general conversion: held against printf at every digit
// count and the search at every width, with the ends of that range, powers
// of ten and their neighbours, ties at each place and the values a hair
// beside them, and carries such as 9.9995 into the next decade.
TEST(FormatEng, ScaledDigitsRoundAsPrintfDoes) {
    std::vector<double> values = {1e-15, 1e-16, 9.99999999999999e-16, 1e12, 1e13, 1e17, 1e18, 9.995, 99.95,
                                  999.5, 0.9995, 9.9995e-7, 1.0000000000005, 4.35e-9, 2.675, 1.005e3, 123456789012.5,
                                  -0.0, 5e-324, 2.2250738585072014e-308};
    for (int p = -17; p <= 19; ++p) {
        const double ten = std::pow(10.0, p);
        values.push_back(ten);
        values.push_back(std::nextafter(ten, 0.0));
        values.push_back(-std::nextafter(ten, 1e300));
    }
    std::mt19937_64 rng(20261229);
    std::uniform_real_distribution<double> decade(-16, 13);
    std::uniform_int_distribution<int> places(0, 18);
    for (int i = 0; i < 6000; ++i) {
        const double v = std::pow(10.0, decade(rng));
        // Random low bits, so every mantissa pattern is met.
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits ^= rng() & ((uint64_t(1) << 52) - 1);
        double w;
        std::memcpy(&w, &bits, sizeof w);
        values.push_back(i % 2 ? -w : w);
        const double tie = static_cast<double>(rng() % 100000000 * 10 + 5) / std::pow(10.0, places(rng));
        values.push_back(tie * 1e-6);
        values.push_back(std::nextafter(tie, 0.0));
        values.push_back(-std::nextafter(tie, 1e300));
    }
    for (double v : values) {
        for (int digits = 1; digits <= 17; ++digits) {
            expectPrintfDigits(v, digits);
            if (HasFatalFailure()) return;
        }
        for (int width = -1; width <= 20; ++width)
            ASSERT_EQ(sp_FormatEngToWidth(v, width), searchWidth(v, width)) << v << " in " << width;
    }
    // The texts without digits to round, and the buffer form beside the text one.
    for (double v : {0.0, -0.0, double(INFINITY), -double(INFINITY), double(NAN), 1e-15, -999.95e-3})
        for (int width = -1; width <= 20; ++width) {
            char text[kEngTextRoom];
            const size_t length = sp_FormatEngToWidth(v, width, text);
            ASSERT_EQ(std::string(text, length), sp_FormatEngToWidth(v, width).c_str()) << v << " in " << width;
            ASSERT_EQ(sp_FormatEngToWidth(v, width), searchWidth(v, width)) << v << " in " << width;
        }
}
