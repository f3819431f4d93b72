// Reading netlists given as lines, and asking the built circuit back
// through the parameter API.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktParams.h"
#include "Ri/RiBuild.h"
#include "Ckt/DeviceRegistry.h"

inline RiBuild build(const std::vector<std::string>& lines) { return ri_BuildNetlistLines(lines, "test.cir"); }

inline GENinstance* instanceOf(const RiBuild& b, const char* name) {
    GENinstance* inst = nullptr;
    int type = -1;
    // The other helpers use b.deck without a check of their own once they hold an instance, so
    // they rely on this test.
    if (!b.deck) return nullptr;
    ckt_FindInstance(b.deck->circuit(), &type, &inst, name);
    return inst;
}

// An instance parameter asked back by keyword.
inline double askInstance(const RiBuild& b, const char* instance, const char* keyword) {
    GENinstance* inst = instanceOf(b, instance);
    EXPECT_NE(inst, nullptr) << instance;
    // EXPECT_NE records the failure but does not leave the function, so the null pointer needs its
    // own return.
    if (!inst) return -1e99;
    IFparm* p = nullptr;
    EXPECT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p)) << keyword;
    if (!p) return -1e99;
    ParamValue v;
    EXPECT_EQ(ckt_AskInstanceParam(b.deck->circuit(), inst, p->paramId, &v, -1), 0) << instance << "." << keyword;
    // Integers are widened to double; any other kind is read as a real, so ask just for numeric
    // scalars here.
    return v.kind == PV_KIND_INTEGER ? v.scalar.integer : v.scalar.real;
}

inline std::vector<std::string> nodesOf(const RiBuild& b, const char* instance) {
    std::vector<std::string> out;
    GENinstance* inst = instanceOf(b, instance);
    if (!inst) return out;
    std::vector<const char*> names;
    ckt_GetInstanceNodeNames(b.deck->circuit(), inst, names);
    // A null name becomes an empty string so that later nodes keep their positions.
    for (const char* n : names) out.emplace_back(n ? n : "");
    return out;
}

inline std::string modelNameOf(const RiBuild& b, const char* instance) {
    GENinstance* inst = instanceOf(b, instance);
    return inst && inst->model && inst->model->name ? inst->model->name : "";
}

// The tolerance and the match a model parameter of an instance's model was
// given (-1 for what it was not given).
inline std::pair<double, double> modelTolerances(const RiBuild& b, const char* instance, const char* keyword) {
    std::pair<double, double> out{-1.0, -1.0};
    GENinstance* inst = instanceOf(b, instance);
    IFparm* p = nullptr;
    if (!inst || !dev_FindModelParam(keyword, inst->model, &p) || !p || !inst->model->hostData ||
        !inst->model->hostData->tolerances)
        return out;
    // Matching by id lets any keyword of the parameter find the entry. The loop runs on after a
    // match, so a later entry with the same id would win.
    for (const ModelTolerance* t = inst->model->hostData->tolerances->head; t; t = t->next)
        if (t->paramId == p->paramId) {
            if (t->tolGiven) out.first = t->tolValue;
            if (t->matchGiven) out.second = t->matchValue;
        }
    return out;
}
