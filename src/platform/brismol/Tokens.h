// Token scanning of netlist and command text.
//
// sp_GetToken reads one token at the cursor:
//   1. separators are skipped;
//   2. at the end of the text, at a terminator, or at a comment character
//      the token is empty (kind TokenEnd) and the cursor stays there;
//   3. a single-character token is returned alone and the cursor moves
//      past it; it is also the delimiter;
//   4. a token that opens with an opening quote runs to its closing
//      character (the same-index character of the closing list; nested
//      pairs such as "{...{...}...}" are counted when opener and closer
//      differ) and keeps both quote characters; an unclosed quote runs to
//      the end of the text;
//   5. any other token runs up to the next separator, single-character
//      token or terminator (comment characters only start a comment at a
//      token start).
// After a token the cursor points at the character that ended it (the
// delimiter, 0 at the end of the text): it is not consumed and the
// separators after it are not skipped.
#pragma once

#include <climits>
#include <vector>

#include "platform/brismol/JString.h"

enum TokenKind : int {
    TokenEnd = 0,  // nothing read
    TokenWord = 1,
    TokenQuoted = 2,  // opened with a quote character
    TokenSingle = 3,  // a single-character token
};

struct ScanSpec {
    const char* separators = " \t";
    const char* openQuotes = "";   // opening characters...
    const char* closeQuotes = "";  // ...and their closers, index for index
    const char* comments = "";     // a comment character at a token start ends the text
    int fieldLimit = INT_MAX;      // sp_ScanLine: most fields to return
    const char* singleChars = "";  // characters that are tokens of their own
    const char* terminators = "";  // characters that end the text (not consumed)
};

// Separator form; `quotePairs` lists opener/closer pairs, e.g. "\"\"''{}[]".
JString sp_GetToken(const char*& cursor, const char* separators, const char* quotePairs = nullptr);
JString sp_GetToken(char*& cursor, const char* separators, const char* quotePairs = nullptr);
// Scan-spec form; reports the delimiter met (0 at the end) and the kind.
JString sp_GetToken(const char*& cursor, const ScanSpec& spec, char* delimiter = nullptr, int* kind = nullptr);

// Splits a text into fields with a scan spec, at most spec.fieldLimit
// (further text is ignored). Quote characters are removed from quoted
// fields. The caller's text and cursor are not touched. Returns the count.
int sp_ScanLine(const char* text, const ScanSpec& spec, std::vector<JString>& fields);
// Separator form with a field limit (quotes: double quote).
int sp_ScanLine(const char* text, const char* separators, int limit, std::vector<JString>& fields);

// Splits at one character; empty fields are kept ("a,,b" gives 3, the
// empty text gives 0). `flag` is accepted for call compatibility.
int sp_SplitLine(const char* text, char separator, std::vector<JString>& parts, int flag = 0);

// Pattern matching of names. Both answer 0 on a match and -1 otherwise;
// letter case is ignored, as everywhere names are compared.
// Glob: "*" any run, "?" one character, "[...]" a set (fnmatch).
int sp_GlobMatch(const char* pattern, const char* text);
// ECMAScript regular expression that must match the whole text; an
// invalid pattern matches nothing.
int sp_RegexpMatch(const char* pattern, const char* text);
// Wildcard filter ("*" and "?"): true when the text matches.
bool sp_FilterString(const char* pattern, const char* text);
