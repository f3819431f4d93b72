// The library's exports, the only symbols the host sees: the interface
// version, the record sizes it was built with, the one device definition
// ("quennet", letter U) and the host's service table.
#include "Ckt/CktDeviceAbi.h"
#include "Ckt/DevDefs.h"
#include "HostServices.h"
#include "QuennetDevice.h"
#include "analysis/NoiseSources.h"  // Ndata
#include "matrix/SparseMatrix.h"    // SpElement

#define QUENNET_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
uint32_t g_processorWord = 0;

const DeviceDefinition kDefinition = {
    "quennet", nullptr, 0, 'U', {0, 0, 0}, 4, {nullptr}, 0, {0, 0, 0}, 0, nullptr,
};
}  // namespace

QUENNET_EXPORT int extdev_GetVersionNumber() { return DEVICE_LIBRARY_INTERFACE_VERSION; }

QUENNET_EXPORT LibraryConfiguration* extdev_GetConfiguration(LibraryConfiguration* c) {
    if (!c) return c;
    c->flag = 0;
    c->sizeCKTdeviceInterface = int32_t(sizeof(CKTdeviceInterface));
    c->sizeDeviceDefinition = int32_t(sizeof(DeviceDefinition));
    c->sizeGENinstance = int32_t(sizeof(GENinstance));
    c->sizeGENmodel = int32_t(sizeof(GENmodel));
    c->sizeIFcurrentInfo = int32_t(sizeof(IFcurrentInfo));
    c->sizeIFdevice = int32_t(sizeof(IFdevice));
    c->sizeIFparm = int32_t(sizeof(IFparm));
    c->sizeNdata = int32_t(sizeof(Ndata));
    c->sizeSPICEdev = int32_t(sizeof(SPICEdev));
    c->sizeVoltInfo = int32_t(sizeof(VoltInfo));
    c->sizeDllDeviceIfCallback = int32_t(sizeof(DllDeviceIfCallback));
    c->sizeRhsDouble = int32_t(sizeof(rhsDouble));
    c->sizeSpElement = int32_t(sizeof(SpElement));
    c->sizeDeviceCodeConfig = int32_t(sizeof(DeviceCodeConfig));
    return c;
}

// One device, so every call answers 0: "this was the last".
QUENNET_EXPORT int extdev_GetDeviceDefinition(SPICEdev** device, DeviceDefinition* definition) {
    if (device) *device = quennet_Device();
    if (definition) *definition = kDefinition;
    return 0;
}

QUENNET_EXPORT void extdev_InitialiseDllInterface(const DllDeviceIfCallback* table) {
    quennet_host::initialise(table);
}

// Kept for hosts that set it; nothing here depends on it.
QUENNET_EXPORT uint32_t extdev_SetProcessorType(uint32_t word) {
    g_processorWord = word;
    return g_processorWord;
}
