// Preprocessing a run's netlist before pass one.
#include "Ri/RiPreprocess.h"

#include "netlist/PreprocessFile.h"

bool ri_IsPreprocessorDirective(const JString& line) { return pre_IsDirectiveLine(line); }

// `out` and `errors` go straight to pre_PreprocessNetlistFile, which alone fills them; only its
// result code is translated here.
RiPreprocessResult ri_PreprocessNetlistFile(const std::string& path, std::vector<JString>& out,
                                            std::vector<std::string>& errors) {
    switch (pre_PreprocessNetlistFile(path, true, out, errors)) {
    case PreprocessFileResult::Done: return RiPreprocessResult::Done;
    case PreprocessFileResult::Failed: return RiPreprocessResult::Failed;
    // Leaves by the final return, which also covers a value without a case.
    case PreprocessFileResult::NotNeeded: break;
    }
    return RiPreprocessResult::NotNeeded;
}
