// The built-in device types, in their fixed order.
//
// The order is the type-index order, and so the order in which every set-up
// pass creates matrix elements and every load pass stamps them; it must not
// depend on the order in which the linker runs static initialisers. Types of
// other subsystems join this list as they are built, in this relative order:
// "$internal1", "BJT", "Diode", "JFET", "JFET2", "DIODE3", "MES", "MOS1",
// "MOS2", "MOS3", "VMOS", "ASRC", "Capacitor", "CCCS", "CCVS", "Inductor",
// "mutual", "Isource", "LTRA", "Resistor", "Switch", "Tranline", "VCCS",
// "VCVS", "Vsource", "HspiceRes".
#include "devices/ControlledSources.h"
#include "devices/DeviceRegistry.h"
#include "devices/IndependentSources.h"
#include "devices/Resistor.h"

void dev_RegisterBuiltInDevices() {
    using InitFn = SPICEdev* (*)();
    static const InitFn builtIns[] = {
        cccs_InitTables,
        ccvs_InitTables,
        isrc_InitTables,
        res_InitTables,
        vccs_InitTables,
        vcvs_InitTables,
        vsrc_InitTables,
    };
    for (InitFn init : builtIns) dev_RegisterDevice(init());
}
