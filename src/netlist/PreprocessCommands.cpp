// Script commands of the preprocessor.
//
//   PreProcessNetlist in [out] [/mc] [/seed n] [/simulator name]
//   PelkorPreProcess  in [/seed n] [/simulator name]
//
// PreProcessNetlist writes `out`, by default "kzpreproc.cir" in the
// temporary folder. PelkorPreProcess is the statistical run: Monte Carlo
// mode on, the result written to "kzpreproc.deck" in the temporary folder.
// Both print the file written, or the errors.
#include "netlist/Preprocessor.h"

#include <cstdlib>

#include "platform/brismol/ArgSwitch.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Paths.h"
#include "platform/frandel/Qrl.h"

namespace {

int runPreprocessor(int argc, char** argv, MessageHandler& mh, bool statistical, const char* usage,
                    const char* command) {
    ArgSwitch mc(argc, argv, "mc", 0);
    ArgSwitch seed(argc, argv, "seed", 1);
    ArgSwitch simulator(argc, argv, "simulator", 1);
    WordArray words(argc, argv);
    const int count = words.count();
    if (qrl_CheckUsage(count <= 0 ? -1 : count, words.getWord(0).c_str(), command, usage, mh)) return 1;
    PreprocessOptions options;
    options.monteCarlo = statistical || mc.isPresent();
    if (seed.isPresent()) {
        char* end = nullptr;
        const long v = std::strtol(seed.getValue().c_str(), &end, 10);
        if (!end || *end || seed.getValue().empty()) {
            mh.error("Bad seed '%s'\n", seed.getValue().c_str());
            return 1;
        }
        options.seedGiven = true;
        options.seed = static_cast<int32_t>(v);
    }
    options.simulator = simulator.getValue();
    const JString in = sp_TranslateLogicalPath(words.getWord(0).c_str());
    JString out = statistical ? JString() : words.getWord(1);
    if (out.empty()) out = sp_GetTempPath() + "/" + (statistical ? PreprocDeckName : PreprocOutputName);
    StringList errors;
    const bool ok = pre_PreprocessFile(in.c_str(), out.c_str(), options, errors);
    // The list is newest first; report in file order.
    std::vector<JString> ordered;
    for (const JString& e : errors) ordered.insert(ordered.begin(), e);
    for (const JString& e : ordered) mh.error("%s\n", e.c_str());
    if (!ok) return 1;
    mh.info("%s\n", out.c_str());
    return 0;
}

int preProcessNetlist(int argc, char** argv, MessageHandler& mh, bool) {
    return runPreprocessor(argc, argv, mh, false, "netlist [output] [/mc] [/seed n] [/simulator name]",
                           "PreProcessNetlist");
}

int pelkorPreProcess(int argc, char** argv, MessageHandler& mh, bool) {
    return runPreprocessor(argc, argv, mh, true, "netlist [/seed n] [/simulator name]", "PelkorPreProcess");
}

QrlCommandDef preProcessNetlistDef("PreProcessNetlist", preProcessNetlist, QRL_LISTED, __FILE__, __LINE__);
QrlCommandDef pelkorPreProcessDef("PelkorPreProcess", pelkorPreProcess, QRL_LISTED, __FILE__, __LINE__);

}  // namespace
