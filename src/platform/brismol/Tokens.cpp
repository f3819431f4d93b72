/*
 * Cuts text into tokens and fields, and matches names against patterns. Both sp_GetToken and
 * sp_ScanLine end up in one scanner, scan, which moves a cursor and returns a range inside the
 * scanned text; the public functions then copy that range into a JString. The separator forms
 * build a ScanSpec first and delegate to the spec forms. sp_SplitLine walks the text by itself and
 * knows no quotes or comments.
 */
#include "platform/brismol/Tokens.h"

#include <cstring>
#include <string>

namespace {

// strchr also finds the terminating null of the set, so without the test of c the end of the text
// would count as a member of every set.
inline bool in(const char* set, char c) { return c && set && std::strchr(set, c) != nullptr; }

// Index of `c` among the opening quotes, -1 when it is none.
int openerIndex(const ScanSpec& spec, char c) {
    if (!c || !spec.openQuotes) return -1;
    const char* p = std::strchr(spec.openQuotes, c);
    if (!p) return -1;
    const long i = p - spec.openQuotes;
    // An opener without a partner at its index is treated as an ordinary character: with openers
    // "<{" and closers ">", "{" has index 1, the closer list has length 1, and the answer is -1.
    if (!spec.closeQuotes || static_cast<long>(std::strlen(spec.closeQuotes)) <= i) return -1;
    return static_cast<int>(i);
}

struct Scanned {
    const char* start = nullptr;  // first character of the token
    const char* end = nullptr;    // one past its last character
    int kind = TokenEnd;
};

// The order of the tests is the precedence: a terminator or comment character wins over a
// single-character token, and that wins over a quote. A null cursor is read as empty text.
Scanned scan(const char*& cursor, const ScanSpec& spec) {
    Scanned t;
    const char* p = cursor ? cursor : "";
    while (*p && in(spec.separators, *p)) ++p;
    t.start = t.end = p;
    if (!*p || in(spec.terminators, *p) || in(spec.comments, *p)) {
        cursor = p;
        return t;
    }
    if (in(spec.singleChars, *p)) {
        t.end = p + 1;
        t.kind = TokenSingle;
        cursor = p + 1;
        return t;
    }
    const int q = openerIndex(spec, *p);
    if (q >= 0) {
        const char open = spec.openQuotes[q];
        const char close = spec.closeQuotes[q];
        int depth = 1;
        const char* r = p + 1;
        for (; *r; ++r) {
            // The closer is tested first, so a quote that closes with its own character ends at
            // the next one. In "{a{b}c}" the depth goes 1, 2, 1, 0 and the scan stops at the last
            // brace.
            if (*r == close) {
                if (--depth == 0) break;
            } else if (*r == open && open != close) {
                ++depth;
            }
        }
        // An unclosed quote leaves r on the terminating null, which must not be stepped over.
        t.end = *r ? r + 1 : r;
        t.kind = TokenQuoted;
        cursor = t.end;
        return t;
    }
    // The earlier tests have ruled out each character that stops this loop, so a word has at least
    // one character and repeated calls make progress.
    const char* r = p;
    while (*r && !in(spec.separators, *r) && !in(spec.singleChars, *r) && !in(spec.terminators, *r)) ++r;
    t.end = r;
    t.kind = TokenWord;
    cursor = r;
    return t;
}

// The returned spec points into opens and closes, so the caller must keep both strings alive and
// unchanged while using it. An odd last character in quotePairs is ignored.
ScanSpec specFromPairs(const char* separators, const char* quotePairs, std::string& opens, std::string& closes) {
    if (quotePairs) {
        for (const char* p = quotePairs; p[0] && p[1]; p += 2) {
            opens += p[0];
            closes += p[1];
        }
    }
    ScanSpec spec;
    spec.separators = separators ? separators : "";
    spec.openQuotes = opens.c_str();
    spec.closeQuotes = closes.c_str();
    return spec;
}

}  // namespace

JString sp_GetToken(const char*& cursor, const ScanSpec& spec, char* delimiter, int* kind) {
    const Scanned t = scan(cursor, spec);
    // The cursor is already past a single-character token, so that delimiter comes from the token
    // itself.
    if (delimiter) *delimiter = t.kind == TokenSingle ? *t.start : (cursor ? *cursor : '\0');
    if (kind) *kind = t.kind;
    return JString(t.start, static_cast<size_t>(t.end - t.start));
}

JString sp_GetToken(const char*& cursor, const char* separators, const char* quotePairs) {
    std::string opens, closes;
    const ScanSpec spec = specFromPairs(separators, quotePairs, opens, closes);
    return sp_GetToken(cursor, spec);
}

JString sp_GetToken(char*& cursor, const char* separators, const char* quotePairs) {
    const char* c = cursor;
    JString token = sp_GetToken(c, separators, quotePairs);
    cursor = const_cast<char*>(c);
    return token;
}

int sp_ScanLine(const char* text, const ScanSpec& spec, std::vector<JString>& fields) {
    fields.clear();
    const char* cursor = text ? text : "";
    while (static_cast<int>(fields.size()) < spec.fieldLimit) {
        const Scanned t = scan(cursor, spec);
        if (t.kind == TokenEnd) break;
        if (t.kind == TokenQuoted) {
            // Drop the opening quote and the closing one when it is there.
            const char* b = t.start + 1;
            const char* e = t.end;
            const int q = openerIndex(spec, *t.start);
            // For a lone opening quote b equals e, and e[-1] would be the opener; the e > b test
            // keeps the length from going negative.
            if (e > b && q >= 0 && e[-1] == spec.closeQuotes[q]) --e;
            fields.emplace_back(b, static_cast<size_t>(e - b));
        } else {
            fields.emplace_back(t.start, static_cast<size_t>(t.end - t.start));
        }
    }
    return static_cast<int>(fields.size());
}

int sp_ScanLine(const char* text, const char* separators, int limit, std::vector<JString>& fields) {
    ScanSpec spec;
    spec.separators = separators ? separators : " \t";
    spec.openQuotes = "\"";
    spec.closeQuotes = "\"";
    spec.fieldLimit = limit > 0 ? limit : INT_MAX;
    return sp_ScanLine(text, spec, fields);
}

int sp_SplitLine(const char* text, char separator, std::vector<JString>& parts, int) {
    parts.clear();
    if (!text || !*text) return 0;
    const char* start = text;
    for (const char* p = text;; ++p) {
        // The terminating null closes the last part as a separator would, so "a," gives "a" and an
        // empty part.
        if (*p == separator || !*p) {
            parts.emplace_back(start, static_cast<size_t>(p - start));
            if (!*p) break;
            start = p + 1;
        }
    }
    return static_cast<int>(parts.size());
}

#include <fnmatch.h>
#include <regex>

int sp_GlobMatch(const char* pattern, const char* text) {
    if (!pattern || !text) return -1;
    return ::fnmatch(pattern, text, FNM_CASEFOLD) == 0 ? 0 : -1;
}

int sp_RegexpMatch(const char* pattern, const char* text) {
    if (!pattern || !text) return -1;
    try {
        // The constructor throws on a malformed pattern, so it has to stay inside the try block.
        const std::regex re(pattern, std::regex::ECMAScript | std::regex::icase);
        return std::regex_match(text, re) ? 0 : -1;
    } catch (const std::regex_error&) {
        return -1;
    }
}

bool sp_FilterString(const char* pattern, const char* text) { return sp_GlobMatch(pattern, text) == 0; }
