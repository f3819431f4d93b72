// Process start-up: switches, the OEM default of the temporary-data
// folder, the platform check, the configuration location and the fault
// translation around the main routine. The Qt message handler comes with
// the shell's Qt module, installed as it loads: no Qt code runs before.
#include "Main/Main.h"

#include "platform/brismol/ArgSwitch.h"
#include "platform/brismol/Config.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Streams.h"
#include "platform/brismol/System.h"
#include "platform/os/OsFault.h"

#include <cctype>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

MakeOption tempDataDirOption("TempDataDir", "%TEMPPATH%/OrvaneTempData", false, true, false);
MakeOption scriptDirOption("ScriptDir", "%KZDOCSPATH%/Scripts", false, true, false);
MakeOption biScriptDirOption("BIScriptDir", "%SHAREPATH%/BiScript", false, true, false);
MakeOption userScriptDirOption("UserScriptDir", "", false, true, false);
MakeOption cachePathSymbolsOption("CachePathSymbols", false, false, true);

// The GUI mode of "/gui <mode>": false (with the reason on the error
// stream) when the value is missing or no whole decimal number. Modes above
// 2 are 2; negative modes are the console mode.
bool modeFromSwitch(const ArgSwitch& gui, int& mode) {
    mode = -1;
    if (!gui.isPresent()) return true;
    const JString value = gui.getValue(0);
    if (gui.lacksValues() || value.empty()) {
        std::fprintf(stderr, "/gui needs a mode number (0, 1 or 2)\n");
        std::fflush(stderr);
        return false;
    }
    const char* text = value.c_str();
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE ||
        !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+')) {
        std::fprintf(stderr, "Bad value for /gui: '%s' is not a mode number (0, 1 or 2)\n", text);
        std::fflush(stderr);
        return false;
    }
    mode = number > 2 ? 2 : number < 0 ? -1 : static_cast<int>(number);
    return true;
}

// After these the process state may be corrupt: report and stop with a
// failure status instead of carrying on.
bool leavesProcessUnsound(const OrvaneException& e) {
    auto* os = dynamic_cast<const OsException*>(&e);
    return os && (os->kind == OsException::AccessViolation || os->kind == OsException::Other);
}

}  // namespace

JString main_GetStartupSetting(const char* key) {
    JString value;
    cfgman_GetStartupSetting("Startup", key, value);
    return value;
}

void main_SetConfigLocation(const char* text) { cfgman_SetConfigLocation(ConfigLocation(text)); }

int main_Start(int argc, char** argv) {
    sp_ResetFpu();
#if defined(__GLIBC__)
    // Blocks of 128 KiB and more get mappings of their own, and go back to
    // the system when freed. Left to itself the C library raises that bound
    // to the largest block freed so far, so a large circuit's set-up lists,
    // freed in turn, would leave their pages in the heap, beside the arrays
    // the analysis keeps.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif

    ArgSwitch gui(argc, argv, "gui", 1, true, false);
    ArgSwitch config(argc, argv, "config", 1, true, false);
    ArgSwitch display(argc, argv, "display", 1, true, false);
    ArgSwitch keep(argc, argv, "k", 0, true, false);
    ArgSwitch test(argc, argv, "test", 1, true, false);

    int mode = -1;
    if (!modeFromSwitch(gui, mode)) return 2;
    bool keepConsole = keep.isPresent();

    OemInfo oem;
    global_GetOemInfo(oem);
    if (!oem.name().equalsNoCase(""))
        sp_ChangeOptionDefaultValue("TempDataDir", ("%TEMPPATH%/" + oem.name()).concat("TempData").c_str());

    if (!sp_IsSupportedPlatform(false)) {
        JString os = sp_GetOsName();
        if (mode != 0)
            kz_printf("Unsupported platform %s.\nPlease see manual for supported operating systems\n", os.c_str());
        return -1;
    }

    if (mode >= 0) keepConsole = false;

    ConfigLocation::initialiseConfig(true);
    JString location =
        config.isPresent() ? config.getValue(0) : main_GetStartupSetting(mode == -1 ? "VudConfig" : "ConfigLoc");
    location.stripQuotes('"', true);
    if (!location.empty()) {
        main_SetConfigLocation(location.c_str());
        if (test.isPresent()) kz_printf("Configuration loaded from: %s\n", location.c_str());
    }

    int status = 0;
    {
        OsExceptionTranslator translator;
        try {
            status = main_RunEngine(mode, keepConsole, argc, argv);
        } catch (const OrvaneException& e) {
            kz_printf("%s\n", e.what());
            if (leavesProcessUnsound(e)) status = 1;
        } catch (const std::exception& e) {
            // Whatever it was, the engine did not do what it was asked.
            kz_printf("Unexpected error: %s\n", e.what());
            status = 1;
        } catch (...) {
            kz_printf("Unexpected error: unknown exception\n");
            status = 1;
        }
    }
    std::fflush(stdout);
    return status;
}
