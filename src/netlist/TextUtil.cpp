// Small text helpers of the netlist sources.
#include "netlist/TextUtil.h"

#include <cctype>
#include <cstring>

#include "platform/brismol/EngNumbers.h"

namespace {
// Compares text without regard to case, splits lines into words, removes inline comments, and
// finds or blanks control characters. The functions keep no state between calls. They share
// isBlank, so word splitting, comment detection and the control-character tests agree on what a
// blank is; a newline is not one.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r'; }
}  // namespace

bool net_EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool net_StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && net_EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The limit counts bytes after leading blanks are removed. Longer text is cut and gets "...", so
// the result can be three bytes longer than `limit`.
JString net_Excerpt(const JString& text, size_t limit) {
    std::string_view v = text.view();
    while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
    if (v.size() <= limit) return JString(v);
    JString out(v.substr(0, limit));
    out += "...";
    return out;
}

void net_SplitWords(const char* text, std::vector<JString>& words) {
    std::vector<size_t> offsets;
    net_SplitWords(text, words, offsets);
}

// Fills `words` and `offsets` in step: offsets[n] is where words[n] starts in `text`, which must
// not be null. "r={a + b} c" gives "r", "=", "{a + b}" and "c" with offsets 0, 1, 2 and 10.
void net_SplitWords(const char* text, std::vector<JString>& words, std::vector<size_t>& offsets) {
    words.clear();
    offsets.clear();
    const char* p = text;
    std::string word;
    while (*p) {
        while (isBlank(*p)) ++p;
        if (!*p) break;
        offsets.push_back(static_cast<size_t>(p - text));
        if (*p == '=') {
            words.emplace_back("=");
            ++p;
            continue;
        }
        word.clear();
        // One word: up to a blank or "=" outside any group.
        std::string closers;  // stack of expected closing characters
        // Blanks and "=" end a word only while no group is open, so a group that is never closed
        // runs to the end of the text.
        while (*p) {
            const char c = *p;
            if (closers.empty()) {
                if (isBlank(c) || c == '=') break;
            } else if (c == closers.back()) {
                closers.pop_back();
                word += c;
                ++p;
                continue;
            }
            // Inside quotes brackets are plain characters; otherwise the "(" in '(' would wait for
            // a ")" that never comes.
            const bool inQuote = !closers.empty() && (closers.back() == '\'' || closers.back() == '"');
            if (!inQuote) {
                if (c == '{')
                    closers += '}';
                else if (c == '(')
                    closers += ')';
                else if (c == '[')
                    closers += ']';
                else if (c == '\'' || c == '"')
                    closers += c;
            }
            word += c;
            ++p;
        }
        words.emplace_back(std::move(word));
    }
}

// A marker inside quotes or braces counts too, so true means only that the text needs the full
// walk.
bool net_HasCommentMarker(std::string_view text) {
    bool marker = false;
    for (const char c : text) marker = marker || c == ';' || c == '$';
    return marker;
}

// In "R1 a b 1k $ note" the "$" stands between blanks and the result is "R1 a b 1k"; in "$g_vdd"
// it is part of a name and stays. A ";" needs no blanks around it, but neither mark counts inside
// quotes or braces.
JString net_StripInlineComment(const JString& text) {
    const std::string& s = text.str();
    // Only a ';' or a '$' starts a comment: most lines have neither, and
    // need no walk through their quotes and braces.
    if (!net_HasCommentMarker(s)) return text;
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"')
            quote = c;
        else if (c == '{')
            ++depth;
        else if (c == '}' && depth > 0)
            --depth;
        else if (depth == 0 && c == ';')
            return JString(s.substr(0, i)).stripTrailing();
        else if (depth == 0 && c == '$' && i > 0 && isBlank(s[i - 1]) && (i + 1 == s.size() || isBlank(s[i + 1])))
            return JString(s.substr(0, i)).stripTrailing();
    }
    return text;
}

bool net_HasControlCharacters(std::string_view text) {
    for (char c : text) {
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed,
        // and would pass for control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && !isBlank(c)) || u == 0x7f) return true;
    }
    return false;
}

// Replaces characters one for one, so the length and all offsets into the text stay valid.
void net_BlankControlCharacters(JString& text) {
    for (char& c : text.str()) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && !isBlank(c)) || u == 0x7f) c = ' ';
    }
}

bool net_IsNumberWord(const char* word) {
    if (!word || !*word) return false;
    const char c = word[0];
    // Looks at the first character before the full number test, so a word starting with a letter
    // is never taken for a number.
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-')) return false;
    // A unit may follow the scale ("10pF", "1kohm").
    return sp_IsEngUnitNumber(word);
}
