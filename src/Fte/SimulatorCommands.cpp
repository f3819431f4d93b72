// Commands that external co-simulators offer, registered at run time when
// the co-simulators load and passed on to them as one command line.
#include "Fte/Fte.h"

#include "Ckt/ExtSim.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Streams.h"
#include "platform/frandel/Qrl.h"

#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Joins the words (the command name first) into one line. Every word goes
// through the command language's quoting: one holding a blank or a tab is
// enclosed in double quotes, and a double quote inside a word is escaped, so
// that no word can end the quotes early and add words of its own.
std::string joinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        line += qrl_QuoteWord(argv[i] ? argv[i] : "");
    }
    return line;
}

// Registrations last for the rest of the process; never destroyed, so that
// no exit-time order matters.
std::vector<std::unique_ptr<QrlCommandDef>>& registered() {
    static auto* defs = new std::vector<std::unique_ptr<QrlCommandDef>>;
    return *defs;
}

struct InstallRegistrar {
    InstallRegistrar() { ckt_SetExtSimCommandRegistrar(fte_RegisterSimulatorCommand); }
} installRegistrar;

}  // namespace

int fte_ExternalSimulatorCommand(int argc, char** argv, MessageHandler& mh, bool) {
    const std::string line = joinCommandLine(argc, argv);
    JString reply;
    const bool accepted = ckt_ExtVudExecuteCommand(fte_GetRunCircuit(), line.c_str(), reply);
    if (!reply.empty()) {
        if (accepted)
            kz_printf("%s", reply.c_str());
        else
            mh.error("%s", reply.c_str());
    }
    return accepted ? 0 : 1;
}

void fte_RegisterSimulatorCommand(const char* commandName) {
    if (!commandName || !*commandName) return;
    auto& defs = registered();
    // Co-simulators loaded later register every command again.
    for (const auto& def : defs)
        if (strcasecmp(def->command().name.c_str(), commandName) == 0) return;
    defs.push_back(
        std::make_unique<QrlCommandDef>(commandName, fte_ExternalSimulatorCommand, QRL_LISTED, __FILE__, __LINE__));
}
