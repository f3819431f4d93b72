/*
 * Decides whether a netlist needs the text preprocessor and, if so, runs it over the physical
 * lines. A cheap keyword test looks for the first directive; without one the caller gets NotNeeded
 * and out is left alone. Otherwise both entry points go through one shared helper, which asks for
 * the line count to be kept and turns the error list round into file order. A title line is taken
 * out before the run and put back after it.
 */
#include "netlist/PreprocessFile.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "netlist/Preprocessor.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/SpiceStream.h"
#include "platform/brismol/StringList.h"

bool pre_IsDirectiveLine(const JString& line) {
    static const char* const kDirectives[] = {"if",  "else",      "endif", "while", "endwhile",
                                              "var", "globalvar", "error", "msg",   "simulator"};
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '.') return false;
    ++p;
    const char* e = p;
    while (std::isalpha(static_cast<unsigned char>(*e))) ++e;
    const size_t n = static_cast<size_t>(e - p);
    // A character such as "(" may follow the word directly, so ".IF(x)" counts, while ".if2" stops
    // at the digit and does not. The length test below then demands the whole word: ".end" has 3
    // letters and cannot match "endif" with 5.
    if (*e && !std::strchr(" \t(={", *e)) return false;
    for (const char* d : kDirectives)
        if (std::strlen(d) == n && strncasecmp(p, d, n) == 0) return true;
    return false;
}

namespace {
PreprocessFileResult preprocess(const std::vector<JString>& in, const std::string& path, std::vector<JString>& out,
                                std::vector<std::string>& errors) {
    PreprocessOptions options;
    options.keepLineCount = true;
    StringList messages;
    const bool ok = pre_PreprocessLines(in, sp_GetFileName(path.c_str()).c_str(), options, out, messages);
    // The list is newest first.
    for (const JString& m : messages) errors.insert(errors.begin(), m.str());
    return ok ? PreprocessFileResult::Done : PreprocessFileResult::Failed;
}
}  // namespace

PreprocessFileResult pre_PreprocessNetlistFile(const std::string& path, bool hasTitle, std::vector<JString>& out,
                                               std::vector<std::string>& errors) {
    JString line;
    int number = 0;
    bool directives = false;
    {
        // A scan first: most files hold no directive and are read once more
        // by the reader, so nothing is kept here.
        NewSpiceStream scan(path.c_str());
        if (!scan.isOpen()) return PreprocessFileResult::NotNeeded;
        bool title = hasTitle;  // the title is text, whatever it starts with
        while (!directives && scan.getPhysical(line, number)) {
            directives = !title && pre_IsDirectiveLine(line);
            title = false;
        }
    }
    if (!directives) return PreprocessFileResult::NotNeeded;
    // The scan has already consumed part of the file, so a fresh stream reads it from the top.
    NewSpiceStream stream(path.c_str());
    std::vector<JString> in;
    while (stream.getPhysical(line, number)) in.push_back(line);
    if (in.empty()) return PreprocessFileResult::NotNeeded;
    JString title;
    if (hasTitle) {
        title = in.front();
        // An empty line holds the title's place: it yields one empty output line, and out.front()
        // is then the slot the title returns to.
        in.front() = JString();
    }
    const PreprocessFileResult result = preprocess(in, path, out, errors);
    if (result == PreprocessFileResult::Done && hasTitle) {
        if (out.empty())
            out.push_back(title);
        else
            out.front() = title;
    }
    return result;
}

PreprocessFileResult pre_PreprocessNetlistLines(const std::vector<JString>& lines, const std::string& path,
                                                std::vector<JString>& out, std::vector<std::string>& errors) {
    bool directives = false;
    for (const JString& l : lines) directives = directives || pre_IsDirectiveLine(l);
    if (!directives) return PreprocessFileResult::NotNeeded;
    return preprocess(lines, path, out, errors);
}
