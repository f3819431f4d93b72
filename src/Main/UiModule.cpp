// Loading of the shell's Qt module, and the engine services handed to it.
#include "Main/UiModule.h"

#include "Fte/Fte.h"
#include "platform/brismol/Config.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/Library.h"
#include "platform/brismol/Timer.h"
#include "status/Status.h"

#include <cstdio>

namespace {

void sendCopyDataText(int messageId, const char* text) { fte_SendCopyDataText(messageId, JString(text)); }

void formatEngineering(double value, char* text, size_t size) {
    if (!size) return;
    const JString number = sp_ConvertRealToJSEng(value, 6, false);
    std::snprintf(text, size, "%s", number.c_str());
}

const char* configSetting(const char* section, const char* key) {
    static JString value;
    value = JString();
    return cfgman_GetConfigSetting(section, key, value) ? value.c_str() : nullptr;
}

const MainUiHost host = {
    sizeof(MainUiHost),
    fte_ExecuteCommandLine,
    fte_EndRunAndDelete,
    fte_RequestPause,
    fte_RequestAbort,
    fte_IsRunPaused,
    fte_IsRunInProgress,
    fte_IsRunStarting,
    fte_IsFrontEndConnected,
    sendCopyDataText,
    seconds,
    formatEngineering,
    configSetting,
    cfgman_WriteConfigSetting,
};

// Kind 0 of the status facade: the module's display over its dialog.
SimulatorStatusInterface* newStatusGui() {
    const MainUiModule* ui = main_GetUiModule();
    return ui ? ui->newStatusGui() : nullptr;
}

struct InstallStatusGui {
    InstallStatusGui() { main_SetStatusGuiFactory(newStatusGui); }
} installStatusGui;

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
