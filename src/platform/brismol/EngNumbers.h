// Engineering numbers: reading and writing values with SI suffixes.
//
// Reading (sp_ConvertEngToReal): leading blanks and tabs, an optional
// sign, digits with an optional point, an optional exponent ("e" followed
// by digits, else the "e" is not read), then an optional suffix without
// regard to case: f 1e-15, p 1e-12, n 1e-9, u 1e-6, m 1e-3, mil 25.4e-6,
// k 1e3, meg 1e6, g 1e9, t 1e12. Letters after the suffix are not consumed
// ("1.5kohm" stops before "ohm"). The end is the start when no number was
// read. Independent of the locale.
//
// Reading a value as a netlist writes it (sp_ConvertEngUnitToReal): the
// same number and suffix, then a unit, the run of letters and "_" after
// them, which does not change the value: "10uF" 1e-5, "1MEGHz" 1e6,
// "2.5kOhm" 2500, "1e-3V" 1e-3, "1F" 1e-15 (f is femto), "1mil" 25.4e-6.
//
// Writing (sp_FormatEng, sp_ConvertRealToJSEng): one fixed form that reads
// back through sp_ConvertEngToReal:
//   - 0 -> "0"; NaN -> "NaN"; infinities -> "Inf", "-Inf";
//   - otherwise the exponent is the multiple of 3 at or below the value's,
//     the mantissa (1 <= |m| < 1000) is rounded to `digits` significant
//     digits (1..17; others are clamped) and written without trailing
//     zeros or point, followed by the suffix letter of the exponent:
//     f p n u m (none) k Meg G T;
//   - outside 1e-15 .. 1e15 the exponent is written as "e<exp>"
//     (still a multiple of 3): 1e-18 -> "1e-18".
//   Examples (6 digits): 1500 -> "1.5k", 1e-7 -> "100n", -0.0033 -> "-3.3m",
//   2.2e6 -> "2.2Meg", 999999.7 -> "1Meg", 1 -> "1".
#pragma once

#include "platform/brismol/JString.h"

double sp_ConvertEngToReal(const char* text, const char** end = nullptr);
double sp_ConvertEngToReal(const char* text, char** end);
// True when the whole text (blanks around allowed) is one engineering number.
bool sp_IsEngNumber(const char* text, double* value = nullptr);
// As sp_ConvertEngToReal, with the end past the unit that may follow.
double sp_ConvertEngUnitToReal(const char* text, const char** end);
// True when the whole text (blanks around allowed) is one engineering
// number followed by an optional unit ("10uF", not "10uF2" or "1*2").
bool sp_IsEngUnitNumber(const char* text, double* value = nullptr);

// `flag1` and `flag2` are accepted for call compatibility; the form is fixed.
JString sp_FormatEng(double value, int digits, int flag1 = 0, int flag2 = 0);
JString sp_ConvertRealToJSEng(double value, int digits, bool flag = false);
// The text of sp_FormatEng with the most digits (up to `width`, at most 17)
// that is at most `width` characters long; the one-digit text when none is.
JString sp_FormatEngToWidth(double value, int width);
// The same text into `out` (room for kEngTextRoom characters, no
// terminator); answers its length.
constexpr size_t kEngTextRoom = 48;
size_t sp_FormatEngToWidth(double value, int width, char* out);
// Plain "%.*g" with `digits` significant digits; `exponent` true forces
// the "%.*e" form (digits - 1 decimals).
JString sp_FormatReal(double value, int digits, bool exponent = false);
// Name column of a report: the name followed by "." up to `width`
// (default 25) columns; a longer name is returned as it is.
JString sp_FormatName(const char* name, int width = 25);

// Physical type of a unit name ("PT_VOLT" or "VOLT", case ignored); 0 for
// a name it does not know. The codes are those of the result vectors.
enum PhysType : int {
    PT_UNKNOWN = 0,
    PT_NONE = 1,
    PT_VOLT = 2,
    PT_AMP = 3,
    PT_SECOND = 4,
    PT_HERTZ = 5,
    PT_OHM = 6,
    PT_FARAD = 7,
    PT_HENRY = 8,
    PT_SIEMEN = 9,
    PT_WATT = 10,
    PT_COULOMB = 11,
    PT_CELSIUS = 22,
    PT_DIGITAL = 23,
};
int sp_GetPhysTypeFromString(const char* unitName);
