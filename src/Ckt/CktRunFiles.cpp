// The opener of device data files.
#include "Ckt/CktRunFiles.h"

#include "platform/brismol/Paths.h"

namespace {
// One opener serves all circuits in the process.
CktRunFileOpener g_opener = nullptr;
}  // namespace

CktRunFileOpener ckt_SetRunFileOpener(CktRunFileOpener opener) {
    CktRunFileOpener old = g_opener;
    g_opener = opener;
    return old;
}

FILE* ckt_OpenRunFile(CktCircuit* circuit, const char* name, const char* mode) {
    // Tested before the opener is called, so an installed opener gets no null or empty name from
    // here.
    if (!name || !*name) return nullptr;
    if (g_opener) return g_opener(circuit, name, mode);
    return std::fopen(sp_TranslateLogicalPath(name).c_str(), mode);
}
