// Files of the current run: an embedded file (a .FILE block) by name, asked
// of the deck when one is built, else of the reader.
#include "Fte/RunFiles.h"

#include "Ckt/CktRunFiles.h"
#include "Fte/Simulation.h"
#include "Ri/RiParamFiles.h"

std::string fte_GetEmbeddedFileName(const std::string& name) {
    const Simulation& run = Simulation::instance();
    if (run.deck()) return run.deck()->getEmbeddedFileName(name);
    if (run.reader()) return run.reader()->getEmbeddedFileName(name);
    return std::string();
}

FILE* fte_OpenRunFile(const char* name, const char* mode) {
    return ckt_OpenRunFile(Simulation::instance().circuit(), name, mode);
}

namespace {

struct InstallLookup {
    InstallLookup() { ri_SetEmbeddedFileLookup(fte_GetEmbeddedFileName); }
} installLookup;

}  // namespace
