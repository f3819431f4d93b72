/*
 * Finds a circuit's independent sources through the device registry and writes their AC excitation
 * as an instance parameter. The visitor takes its type indices from the two cached lookups, and
 * its callback can pass each source on to the setter.
 */
#include "analysis/SmallSignal.h"

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"

// The static local runs the registry lookup once, on the first call, and later calls reuse that
// index.
int ana_VsourceType() {
    static const int type = dev_FindDeviceType("Vsource");
    return type;
}

int ana_IsourceType() {
    static const int type = dev_FindDeviceType("Isource");
    return type;
}

void ana_ForEachIndependentSource(CktCircuit* ckt, const std::function<void(GENinstance*, bool)>& visit) {
    if (!ckt->models) return;
    const int types[2] = {ana_VsourceType(), ana_IsourceType()};
    for (int k = 0; k < 2; ++k) {
        // A type that is absent (-1) or beyond this circuit's table is skipped before it can index
        // models.
        if (types[k] < 0 || types[k] >= ckt->deviceTypeCount) continue;
        for (GENmodel* m = ckt->models[types[k]]; m; m = m->next)
            for (GENinstance* inst = m->firstInstance; inst; inst = inst->next) visit(inst, k == 1);
    }
}

void ana_SetSourceAc(CktCircuit* ckt, GENinstance* source, double magnitude, double phase) {
    IFparm* p = nullptr;
    if (!dev_FindInstanceParam("ac", ckt_InstanceType(source), &p) || !p) return;
    ParamValue v;
    v.kind = PV_KIND_REALVECTOR;
    if (!SharedArrayRef::resizeReal(v.realArray, 2)) return;
    SharedArrayRef::realData(v.realArray)[0] = magnitude;
    SharedArrayRef::realData(v.realArray)[1] = phase;
    ckt_SetInstanceParam(ckt, source, p->paramId, &v, -1);
}
