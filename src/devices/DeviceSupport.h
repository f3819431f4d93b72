// Parameter helpers shared by the built-in devices.
#pragma once

#include <cstddef>

#include "Ckt/CktParams.h"
#include "devices/DevDefs.h"

// "$multiplier" is the multiplier of the common instance head. The circuit's
// offset store serves only the device's own part of a record (the head also
// holds the engine's pointers), so the devices handle this one head field.
constexpr int32_t DEV_MULTIPLIER_ID = static_cast<int32_t>(offsetof(GENinstance, multiplier));
constexpr int32_t DEV_MULTIPLIER_GIVEN = static_cast<int32_t>(offsetof(GENinstance, multiplierGiven));

inline int dev_SetInstanceReal(int id, IFvalue* value, GENinstance* inst) {
    if (id == DEV_MULTIPLIER_ID) {
        inst->multiplier = value->scalar.real;
        inst->multiplierGiven = 1;
        return 0;
    }
    return ckt_SetInstanceParamAtOffset(id, value, inst);
}

inline int dev_GetInstanceReal(int id, IFvalue* value, GENinstance* inst) {
    if (id == DEV_MULTIPLIER_ID) {
        value->kind = PV_KIND_REAL;
        value->scalar.real = inst->multiplier;
        return 0;
    }
    return ckt_GetInstanceParamAtOffset(id, value, inst);
}
