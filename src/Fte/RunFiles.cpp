// Files of the current run: an embedded file (a .FILE block) by name, asked
// of the deck when one is built, else of the reader; and the
// GetEmbeddedFileName script function.
#include "Fte/RunFiles.h"

#include "Ckt/CktRunFiles.h"
#include "Fte/Simulation.h"
#include "Ri/RiParamFiles.h"
#include "platform/gorlith/FuncDef.h"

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

int getEmbeddedFileNameFunction(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const char* const* names = args.stringData(0);
    const std::string file = names && args.length(0) > 0 && names[0] ? fte_GetEmbeddedFileName(names[0]) : "";
    char** slots = result.makeString(1);
    slots[0] = JString(file.c_str()).detach();
    return 0;
}

FuncInfo getEmbeddedFileNameInfo = {
    "GetEmbeddedFileName", {FUNC_ARG_STRING}, funcArgCounts(1, 1), getEmbeddedFileNameFunction, 256, {}};
FuncDef getEmbeddedFileNameDef(getEmbeddedFileNameInfo);

struct InstallLookup {
    InstallLookup() { ri_SetEmbeddedFileLookup(fte_GetEmbeddedFileName); }
} installLookup;

}  // namespace
