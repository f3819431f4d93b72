// Reading the value that follows an .OPTIONS keyword, by the type of the
// option's row.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "Ckt/CktOptions.h"
#include "Ckt/ParamValue.h"
#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiLetters.h"
#include "platform/brismol/EngNumbers.h"

namespace {

constexpr const char* kSeparators = " \t=(),";
// Type bits of a row beyond those the option table names.
constexpr int kOptInstance = 0x40;
constexpr int kOptExpressionBit = 0x80;
constexpr int kOptVectorBit = 0x100;
constexpr int kOptStringAlt = 0x200;

// End of the word at s: a quoted text or a brace group is one word.
const char* wordEnd(const char* s) {
    const char* e = s;
    if (*e == '"' || *e == '\'') {
        const char q = *e++;
        while (*e && *e != q) ++e;
        return *e ? e + 1 : e;
    }
    if (*e == '{') {
        int depth = 0;
        for (; *e; ++e) {
            if (*e == '{') ++depth;
            if (*e == '}' && --depth == 0) return e + 1;
        }
        return e;
    }
    while (*e && !std::strchr(kSeparators, *e)) ++e;
    return e;
}

const char* skipSeparators(const char* p) {
    while (*p && std::strchr(kSeparators, *p)) ++p;
    return p;
}

// A number with its engineering suffix; letters after the suffix are a
// unit ("1.5kohm"), anything else makes the word no number ("2*3").
bool readNumber(const std::string& word, double& out) { return sp_IsEngUnitNumber(word.c_str(), &out); }

int truthOf(const std::string& word) {
    const std::string w = ri_Lower(word);
    if (w == "true" || w == "yes" || w == "on") return 1;
    if (w == "false" || w == "no" || w == "off") return 0;
    double v = 0.0;
    if (readNumber(word, v)) return v != 0.0 ? 1 : 0;
    return -1;
}

bool isOptionKeyword(const std::string& word) {
    OptionDef row;
    return !word.empty() && ckt_FindOptionDef(word.c_str(), row);
}

}  // namespace

int NetlistDeck::readValue(const char*& cursor, RiLine& line, ParamValue& out, const OptionDef& row) {
    (void)line;
    const char* p = cursor;
    while (*p == ' ' || *p == '\t') ++p;
    const bool equals = *p == '=';
    p = skipSeparators(p);
    const int kind = row.kind();
    if (kind == kOptFlag) {
        // A flag written alone means true: ".options acct". With "=" the
        // next word is its value; without, a truth word or a number is.
        out.reset();
        out.kind = PV_KIND_INTEGER;
        out.scalar.integer = 1;
        if (!*p) {
            cursor = p;
            return 0;
        }
        const char* end = wordEnd(p);
        const int truth = truthOf(std::string(p, end));
        if (truth >= 0) {
            out.scalar.integer = truth;
            cursor = end;
            return 0;
        }
        // "acct=maybe": the word was meant as the value and is no truth.
        if (equals) return 2;
        return 0;  // the word is the next option
    }
    if (!*p) {
        cursor = p;
        return 1;
    }
    const char* end = wordEnd(p);
    const std::string word(p, end);
    if (kind & kOptVectorBit) {
        // Numbers (or, for a text vector, words) up to the end of the line
        // or the next option keyword; at least one.
        std::vector<double> reals;
        std::vector<const char*> texts;
        const char* at = p;
        while (*at) {
            const char* e = wordEnd(at);
            std::string w(at, e);
            if (isOptionKeyword(w)) break;
            if (kind == (kOptVectorBit | kOptString)) {
                if (w.size() >= 2 && (w[0] == '"' || w[0] == '\'') && w.back() == w[0]) w = w.substr(1, w.size() - 2);
                texts.push_back(internString(w));
            } else {
                double v = 0.0;
                if (!readNumber(w, v)) break;
                reals.push_back(kind == (kOptVectorBit | kOptInteger) ? ri_TruncToInt(v) : v);
            }
            cursor = e;
            at = skipSeparators(e);
        }
        if (reals.empty() && texts.empty()) return 2;
        out.reset();
        const bool stored = texts.empty() ? pv_SetRealVector(out, reals.data(), static_cast<int32_t>(reals.size()))
                                          : pv_SetTextVector(out, texts.data(), static_cast<int32_t>(texts.size()));
        return stored ? 0 : 4;
    }
    switch (kind) {
    case kOptInteger:
    case kOptReal:
    case kOptReal | kOptExpressionBit: {
        double v = 0.0;
        if (!readNumber(word, v)) return 2;
        out.reset();
        out.kind = PV_KIND_REAL;
        out.scalar.real = v;
        if (kind == kOptInteger) {
            out.kind = PV_KIND_INTEGER;
            out.scalar.integer = ri_TruncToInt(v);
        }
        cursor = end;
        return 0;
    }
    case kOptString:
    case kOptInstance:
    case kOptStringAlt: {
        std::string w = word;
        if (w.size() >= 2 && (w[0] == '"' || w[0] == '\'') && w.back() == w[0]) w = w.substr(1, w.size() - 2);
        out.reset();
        out.kind = PV_KIND_PLAIN;
        out.scalar.text = internString(w);
        cursor = end;
        return 0;
    }
    default: return 2;
    }
}
