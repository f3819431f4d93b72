/*
 * Turns one .REVISE line into revisions in the circuit's revision info. The text is first cut into
 * words that keep their braces and quotes, then the words after the first are grouped into
 * pattern, optional mode and value. Revisions are added only once the whole line has passed, so a
 * malformed line reports one error and adds none.
 */
#include "Ri/RiRevise.h"

#include <string>
#include <vector>

#include "Ckt/RandomVarTable.h"
#include "Ri/NetlistReader.h"
#include "expr/ExprUtil.h"

namespace {

// Blanks and tabs separate; braces and double quotes keep what they hold
// together (a pattern may hold any other character).
bool splitItems(const std::string& text, std::vector<std::string>& words, std::string& error) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= n) break;
        std::string w;
        int depth = 0;
        bool quoted = false;
        while (i < n && (depth > 0 || quoted || (text[i] != ' ' && text[i] != '\t'))) {
            const char c = text[i++];
            // Quotes count only outside braces and braces only outside quotes, so depth and quoted
            // are never both set at the end. The delimiters stay in the word: `{a b}c d` gives `{a
            // b}c` and `d`.
            if (c == '"' && depth == 0)
                quoted = !quoted;
            else if (c == '{' && !quoted)
                ++depth;
            else if (c == '}' && !quoted && depth > 0)
                --depth;
            w += c;
        }
        if (depth > 0 || quoted) {
            error = depth > 0 ? "missing '}'" : "missing '\"'";
            return false;
        }
        words.push_back(w);
    }
    return true;
}

bool isModeWord(const std::string& w) {
    return expr_EqualNoCase(w, "abs") || expr_EqualNoCase(w, "rel") || expr_EqualNoCase(w, "shift");
}

// Strips one outer pair; the size test keeps a lone quote from matching itself as both ends.
std::string unwrap(const std::string& w) {
    if (w.size() >= 2 && ((w.front() == '{' && w.back() == '}') || (w.front() == '"' && w.back() == '"')))
        return w.substr(1, w.size() - 2);
    return w;
}

}  // namespace

void ri_ApplyReviseControl(RiLine& line, CktCircuit* circuit) {
    std::vector<std::string> words;
    std::string error;
    if (!splitItems(line.text, words, error)) {
        ri_ReportLineError(line, "Malformed .REVISE line: %s", error.c_str());
        return;
    }
    // Each item is checked before any is added, so that a line is taken
    // whole or not at all.
    struct Item {
        std::string pattern, mode, value;
    };
    std::vector<Item> items;
    // Word 0 is the control word itself, so items start at 1.
    for (size_t i = 1; i < words.size();) {
        Item item;
        item.pattern = unwrap(words[i++]);
        item.mode = "REL";
        // A mode word counts as a mode only when another word follows: `R1 abs 5` gives mode abs
        // and value 5, while `R1 abs` fails the next check for want of a value. The test sees the
        // word before unwrap, so `{abs}` is taken as a value.
        if (i + 1 < words.size() && isModeWord(words[i])) item.mode = words[i++];
        if (i >= words.size() || (isModeWord(words[i]) && i + 1 == words.size())) {
            ri_ReportLineError(line, "Malformed .REVISE item '%s': expected '<pattern> [ABS|REL|SHIFT] <value>'",
                               item.pattern.c_str());
            return;
        }
        item.value = unwrap(words[i++]);
        items.push_back(std::move(item));
    }
    if (items.empty()) {
        ri_ReportLineError(line, "Malformed .REVISE line: expected '<pattern> [ABS|REL|SHIFT] <value>'");
        return;
    }
    RevInfo* info = expr_GetRevInfo(circuit);
    if (!info) return;
    info->location = line.locationText();
    for (const Item& item : items)
        expr_AddRevision(info, circuit, item.pattern.c_str(), item.value.c_str(), item.mode.c_str());
}
