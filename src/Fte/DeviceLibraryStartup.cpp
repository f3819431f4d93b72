// Start-up of the device libraries: once the options are set, every
// library of the devices folder registers its devices, and then the device
// configuration file is applied, so that its lines can remap the libraries'
// model types as well as the built-in ones. Also the run control the host
// table passes a device's pause and abort requests to.
#include "Fte/Fte.h"
#include "Ri/DeviceLibraries.h"
#include "Ri/RiModelTypes.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Library.h"
#include "platform/brismol/Streams.h"

namespace {

// Only the run's own circuit: a device of a scratch circuit (a check of
// the devices) stops no run.
void requestAbortForCircuit(CktCircuit* circuit) {
    if (circuit && circuit == fte_GetRunCircuit()) fte_RequestAbort();
}
void requestPauseForCircuit(CktCircuit* circuit) {
    if (circuit && circuit == fte_GetRunCircuit()) fte_RequestPause();
}

struct InstallRunServices {
    InstallRunServices() {
        DeviceLibraryRunServices s;
        s.requestAbortForCircuit = requestAbortForCircuit;
        s.requestPauseForCircuit = requestPauseForCircuit;
        dev_SetRunServices(s);
    }
} g_installRunServices;

// After the compiled modules' hook (10), before nothing else of ours.
AutoFunc g_loadDeviceLibraries("PostInit", fte_LoadDeviceLibrariesHook, 50);

}  // namespace

void fte_LoadDeviceLibraries(const char* folder, std::string& out) {
    std::vector<JString> paths;
    sp_SearchDLLs(paths, folder, nullptr);
    for (const JString& path : paths) {
        JString text;
        bool notALibrary = false;
        if (dev_LoadDeviceLibrary(path.c_str(), text, &notALibrary) || notALibrary) continue;
        // The folder also holds co-simulators, which are no device libraries;
        // a device library that fails says so, with its file.
        out += JString::format("Device library '%s' was not loaded: %s\n", path.c_str(), text.c_str()).str();
    }
}

void fte_LoadDeviceLibrariesHook(void*) {
    std::string out;
    fte_LoadDeviceLibraries("devices", out);
    if (!out.empty()) kz_printf("%s", out.c_str());
    ri_ReadDeviceConfigFile();
}
