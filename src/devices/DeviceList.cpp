// The built-in device types, in their fixed order.
//
// The order is the type-index order, and so the order in which every set-up
// pass creates matrix elements and every load pass stamps them; it must not
// depend on the order in which the linker runs static initialisers. Types of
// this library are listed here; types of libraries above it (the
// semiconductor models) queue themselves through DeviceRegistrar, and both
// are registered sorted by their place in kBuiltInOrder.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <vector>

#include "devices/Capacitor.h"
#include "devices/DeviceRegistry.h"
#include "devices/Inductor.h"
#include "devices/IndependentSources.h"
#include "devices/Resistor.h"

namespace {

const char* const kBuiltInOrder[] = {
    "$internal1", "BJT",      "Diode",  "JFET",  "JFET2",    "DIODE3",   "MES",    "MOS1",    "MOS2",
    "MOS3",       "VMOS",     "ASRC",   "Capacitor", "CCCS", "CCVS",     "Inductor", "mutual", "Isource",
    "LTRA",       "Resistor", "Switch", "Tranline",  "VCCS", "VCVS",     "Vsource",  "HspiceRes",
};

std::vector<DeviceRegistrar::InitFn>& queued() {
    static std::vector<DeviceRegistrar::InitFn> list;
    return list;
}

size_t orderOf(const SPICEdev* dev) {
    const char* name = dev->DEVpublic.name ? dev->DEVpublic.name : "";
    for (size_t i = 0; i < std::size(kBuiltInOrder); ++i)
        if (strcasecmp(kBuiltInOrder[i], name) == 0) return i;
    return std::size(kBuiltInOrder);  // unknown names after the listed ones, in queue order
}

}  // namespace

DeviceRegistrar::DeviceRegistrar(InitFn init) { queued().push_back(init); }

void dev_RegisterBuiltInDevices() {
    std::vector<SPICEdev*> devices = {cap_InitTables(), ind_InitTables(), mut_InitTables(),
                                      isrc_InitTables(), res_InitTables(), vsrc_InitTables()};
    for (DeviceRegistrar::InitFn init : queued()) devices.push_back(init());
    std::stable_sort(devices.begin(), devices.end(),
                     [](const SPICEdev* a, const SPICEdev* b) { return orderOf(a) < orderOf(b); });
    for (SPICEdev* dev : devices) dev_RegisterDevice(dev);
}
