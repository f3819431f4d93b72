// The text-to-text netlist preprocessor: a netlist with directives in, a
// plain netlist out.
//
//   .VAR name=expr [name=expr ...]     a variable of this file
//   .GLOBALVAR name=expr ...           a variable kept across files
//   .IF expr / .ELSE / .ENDIF          lines kept when expr is not zero
//   .WHILE expr / .ENDWHILE            lines repeated while expr is not zero
//   .ERROR text                        stops with the text as an error
//   .MSG text                          prints the text
//   .SIMULATOR name ... .SIMULATOR     lines kept only for the simulator
//                                      named in the options (any case;
//                                      "default", "halvern" or no name
//                                      in the options keep native sections)
//
// Other lines are copied with "{name}" of a variable replaced by its
// value, and the variables' names inside other braced expressions by
// their values. Expressions use the engine's expression language over
// numbers and the variables; a name that is no variable is an error, never
// a silent 0. Include lines are copied: the reader follows them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/brismol/JString.h"
#include "platform/brismol/StringList.h"

struct PreprocessOptions {
    bool monteCarlo = false;
    bool seedGiven = false;
    int32_t seed = 0;
    JString simulator;               // section name kept; empty: the native one
    // A .WHILE that runs longer is an error. A fuzzing harness lowers the
    // default: each pass copies the body, slow enough under the sanitizers.
    static inline int defaultMaxLoopIterations = 100000;
    int maxLoopIterations = defaultMaxLoopIterations;
    // Directive lines and lines left out give an empty line, so that the
    // output keeps the line numbers of the input up to the first .WHILE
    // that repeats its body (for a reader's messages).
    bool keepLineCount = false;
};

// The random-generator entries of the expression engine the preprocessor
// uses in Monte Carlo mode; installed by the expression layer when its
// generator exists. Any entry may be null.
struct PreprocessRandomServices {
    void (*setMonteCarloFlag)(bool on) = nullptr;
    void (*setRandomSeed)(int32_t seed) = nullptr;
    int32_t (*newRandomSeed)() = nullptr;
};
void pre_SetRandomServices(const PreprocessRandomServices& services);

// The model library lookup of subcircuits that the input calls and does
// not define, installed by the model library manager, which sits above
// this layer: (name, type or letter, simulator name) -> found, with the
// file, its byte range and the count of lines before the definition.
struct PreprocessLibraryServices {
    bool (*findLibraryModel)(const char* name, const char* typeOrLetter, const char* simulator, JString& path,
                             long& startOffset, long& endOffset, int& linesBefore) = nullptr;
};
void pre_SetLibraryServices(const PreprocessLibraryServices& services);

// Preprocesses the lines; errors as "<file>(<line>): <text>" in `errors`
// (newest first). True when the output is complete. Subcircuits called and
// defined nowhere in the output are looked up in the installed model
// libraries; those found are added before the closing ".end".
bool pre_PreprocessLines(const std::vector<JString>& in, const char* fileName, const PreprocessOptions& options,
                         std::vector<JString>& out, StringList& errors);

// Forgets the .GLOBALVAR variables (they otherwise live for the process).
void pre_ClearGlobalVariables();

// Reads `inPath`, writes the result to `outPath`. Sets the Monte Carlo flag
// from the options for the whole run (seeding the generator when it is
// set) and clears it at the end, also when the run ends by an exception.
bool pre_PreprocessFile(const char* inPath, const char* outPath, const PreprocessOptions& options, StringList& errors);

// Names of the temporary files of the preprocessor commands.
constexpr const char* PreprocOutputName = "kzpreproc.cir";
constexpr const char* PreprocDeckName = "kzpreproc.deck";
