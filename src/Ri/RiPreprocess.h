// A run's netlist goes through the preprocessor when it holds directives
// (.IF, .ELSE, .ENDIF, .WHILE, .ENDWHILE, .VAR, .GLOBALVAR, .ERROR, .MSG,
// .SIMULATOR): the reader then reads the preprocessed lines, under the
// file's name and with its line numbers.
#pragma once

#include <string>
#include <vector>

#include "platform/brismol/JString.h"

// True when a line, past leading blanks, starts with a directive.
bool ri_IsPreprocessorDirective(const JString& line);

enum class RiPreprocessResult {
    NotNeeded,  // no directive: read the file as it is
    Done,       // `out` holds the lines to read
    Failed,     // `errors` says why, as "file(line): text"
};
// Reads the file's physical lines; when one is a directive, preprocesses
// them into `out`. The title line passes unchanged. A file that cannot be
// opened is NotNeeded: reading it reports that.
RiPreprocessResult ri_PreprocessNetlistFile(const std::string& path, std::vector<JString>& out,
                                            std::vector<std::string>& errors);
