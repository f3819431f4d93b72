// Preprocessing one netlist file as it is read: the top file of a run and
// every file it includes. Each file is preprocessed on its own (its .VAR
// variables are its own; .GLOBALVAR ones are shared), and only when it
// holds a directive, so a plain file is read straight from disk.
#pragma once

#include <string>
#include <vector>

#include "platform/brismol/JString.h"

// True when a line, past leading blanks, starts with a directive.
bool pre_IsDirectiveLine(const JString& line);

enum class PreprocessFileResult {
    NotNeeded,  // no directive: read the file as it is
    Done,       // `out` holds the lines to read, line numbers kept
    Failed,     // `errors` says why, as "file(line): text", in file order
};
// Reads the file's physical lines; when one is a directive, preprocesses
// them into `out`. With `hasTitle` the first line is the title and passes
// unchanged, whatever it holds. A file that cannot be opened is NotNeeded:
// reading it reports that.
PreprocessFileResult pre_PreprocessNetlistFile(const std::string& path, bool hasTitle, std::vector<JString>& out,
                                               std::vector<std::string>& errors);

// The same over physical lines already read from `path` (a library
// section, with blank lines standing for those before it so that line
// numbers hold); `out` keeps their count.
PreprocessFileResult pre_PreprocessNetlistLines(const std::vector<JString>& lines, const std::string& path,
                                                std::vector<JString>& out, std::vector<std::string>& errors);
