// Number and token scanning over arbitrary text.
#include <cmath>
#include <cstring>
#include <vector>

#include "FuzzTargets.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/Tokens.h"

std::string fuzz_NumbersAndTokens(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* const begin = text.c_str();
    const char* const stop = begin + std::strlen(begin);  // the reader sees the text up to its first NUL

    const char* end = nullptr;
    const double value = sp_ConvertEngToReal(begin, &end);
    if (end < begin || end > stop) return "number end outside the text";
    if (end == begin && value != 0.0) return "no number read but a value";
    double whole = 0.0;
    if (sp_IsEngNumber(begin, &whole) && !(whole == value || (std::isnan(whole) && std::isnan(value))))
        return "whole-text check reads another value";
    // With a unit: the same value, read at least as far, ending inside the text.
    const char* unitEnd = nullptr;
    const double withUnit = sp_ConvertEngUnitToReal(begin, &unitEnd);
    if (unitEnd < end || unitEnd > stop) return "unit end before the number's or outside the text";
    if (!(withUnit == value || (std::isnan(withUnit) && std::isnan(value)))) return "a unit changes the value";
    if (sp_IsEngNumber(begin) && !sp_IsEngUnitNumber(begin)) return "a whole number is no number with a unit";
    if (std::isfinite(value)) {
        // Fewer digits may round past the largest double ("2e308" for
        // 1.8e308 at one digit): only the 17-digit form must come back.
        for (int digits : {17, 1, 6, 12}) {
            const JString written = sp_FormatEng(value, digits);
            const char* back = nullptr;
            const double again = sp_ConvertEngToReal(written.c_str(), &back);
            if (*back != '\0') return "formatted number not read whole: " + written.str();
            if (digits == 17 && again != value) return "17-digit form reads back as another value: " + written.str();
        }
    }

    // Tokens: every call moves on or ends, and stays inside the text.
    ScanSpec spec;
    spec.separators = " \t,";
    spec.openQuotes = "\"'{(";
    spec.closeQuotes = "\"'})";
    spec.comments = ";*";
    spec.singleChars = "=";
    spec.terminators = "\n";
    const char* cursor = begin;
    for (size_t steps = 0;; ++steps) {
        if (steps > size + 2) return "token scanning does not end";
        const char* before = cursor;
        char delimiter = 0;
        int kind = -1;
        const JString token = sp_GetToken(cursor, spec, &delimiter, &kind);
        if (cursor < begin || cursor > stop) return "token cursor outside the text";
        if (kind == TokenEnd) break;
        if (cursor == before && token.empty()) return "token scanning stands still";
        if (cursor == before) {
            // A token ends at its delimiter, which is not consumed: step over it.
            if (!*cursor) break;
            ++cursor;
        }
    }
    std::vector<JString> fields;
    const int count = sp_ScanLine(begin, spec, fields);
    if (count != static_cast<int>(fields.size())) return "field count differs from the fields";
    fields.clear();
    sp_ScanLine(begin, " \t", 5, fields);
    if (fields.size() > 5) return "field limit exceeded";
    std::vector<JString> parts;
    sp_SplitLine(begin, ',', parts);
    return std::string();
}
