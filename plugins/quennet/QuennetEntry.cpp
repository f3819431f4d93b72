// The library's exports, the only symbols the host sees: the interface
// version, the record sizes it was built with, the one device definition
// ("quennet", letter U) and the host's service table.
#include "Ckt/DeviceLibraryAbi.h"
#include "HostServices.h"
#include "QuennetDevice.h"

#define QUENNET_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
uint32_t g_processorWord = 0;

const DeviceDefinition kDefinition = {"quennet", nullptr, 0, 'U', 4, {nullptr}, 0, 0, nullptr};
}  // namespace

QUENNET_EXPORT int extdev_GetVersionNumber() { return kDeviceLibraryVersion; }

QUENNET_EXPORT void extdev_GetConfiguration(LibraryConfiguration* c) {
    if (!c) return;
    c->written = 0;
    dev_FillLibraryConfiguration(c);
}

// One device, so every call answers 0: "this was the last".
QUENNET_EXPORT int extdev_GetDeviceDefinition(SPICEdev** device, DeviceDefinition* definition) {
    if (device) *device = quennet_Device();
    if (definition) *definition = kDefinition;
    return 0;
}

QUENNET_EXPORT void extdev_InitialiseDllInterface(DllDeviceIfCallback* table) {
    quennet_host::initialise(table);
}

// Kept for hosts that set it; nothing here depends on it.
QUENNET_EXPORT uint32_t extdev_SetProcessorType(uint32_t word) {
    g_processorWord = word;
    return g_processorWord;
}
