// Loading of the shell's Qt module, and the engine services handed to it.
#include "Main/UiModule.h"

#include "Fte/Fte.h"
#include "platform/brismol/Library.h"

#include <cstdio>

namespace {

const MainUiHost host = {
    sizeof(MainUiHost),
    fte_ExecuteCommandLine,
};

const MainUiModule* loaded = nullptr;

void refuse(const char* reason) {
    std::fprintf(stderr, "The Qt shell module %s cannot be used: %s\n", kUiModuleName, reason);
    std::fflush(stderr);
}

}  // namespace

const MainUiModule* main_LoadUiModule() {
    if (loaded) return loaded;
    // Kept loaded until the process ends: Qt cannot be unloaded and loaded again.
    auto entry =
        reinterpret_cast<decltype(&qtshell_Initialise)>(sp_GetLibraryFunction(kUiModuleName, "qtshell_Initialise"));
    if (!entry) {
        refuse(sp_GetLastLibraryError().c_str());
        return nullptr;
    }
    const MainUiModule* module = entry(&host);
    // A module built against an older table would be called past its end.
    if (!module || module->size < sizeof(MainUiModule)) {
        refuse("it was built for another version of the engine");
        return nullptr;
    }
    return loaded = module;
}

const MainUiModule* main_GetUiModule() { return loaded; }
