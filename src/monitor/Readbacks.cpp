#include "monitor/Readbacks.h"

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"

bool rb_LookupInstanceQuantity(CktCircuit* circuit, const char* instanceName, const char* quantity,
                               GENinstance** instance, IFparm* parm, bool* negate, bool /*probeOnly*/) {
    if (negate) *negate = false;
    if (instance) *instance = nullptr;
    if (!circuit || !instanceName || !quantity) return false;
    GENinstance* found = nullptr;
    int type = -1;
    if (ckt_FindInstance(circuit, &type, &found, instanceName) != 0 || !found) return false;
    IFparm* row = nullptr;
    if (dev_FindInstanceParam(quantity, type, &row) && row && (row->dataType & PARAM_READABLE)) {
        if (instance) *instance = found;
        if (parm) *parm = *row;
        return true;
    }
    return false;
}

namespace {
// Expressions reach the lookup through the circuit layer's hook.
struct InstallReadbackLookup {
    InstallReadbackLookup() { ckt_SetReadbackLookup(rb_LookupInstanceQuantity); }
} installReadbackLookup;
}  // namespace
