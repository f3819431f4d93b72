/*
 * Attaches a helper device from each used node or branch equation to ground, with device types and
 * values taken from the pseudo-transient options, and takes them away again. Adding goes through
 * finding or creating two specially named models, creating and connecting instances, setting up
 * those models alone, and laying out state storage. ShuntDevInfo remembers the state count before
 * and the slots added, which lets num_RemoveShuntDevices hand the slots back. Both functions
 * derive the types from the options, so these must not change between the two calls.
 */
#include "analysis/ConvShunt.h"

#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/CktSetup.h"
#include "analysis/MatrixInterface.h"
#include "Ckt/DeviceRegistry.h"

int ShuntDevInfo::typeIndex = CktLocalData::allocateTypeIndex();

namespace {
constexpr const char* kNodeModel = "##nodeShuntModel";
constexpr const char* kBranchModel = "##branchShuntModel";

// Counter of shunt instance names; never reset, so names never repeat.
int g_shuntCounter = 0;

struct ShuntSpec {
    int nodeType = -1;
    int branchType = -1;
    double nodeValue = 1.0;
    double branchValue = 1.0;
};

// A null or empty device name leaves the type at -1, which the callers read as no shunt of that
// kind.
ShuntSpec specOf(CktCircuit* ckt) {
    ShuntSpec s;
    const CktOptions* o = ckt->options;
    if (o->ptaNodeDev && *o->ptaNodeDev) {
        s.nodeType = dev_FindDeviceType(o->ptaNodeDev);
        s.nodeValue = o->ptaNodeVal;
    }
    if (o->ptaBranchDev && *o->ptaBranchDev) {
        s.branchType = dev_FindDeviceType(o->ptaBranchDev);
        s.branchValue = o->ptaBranchVal;
    }
    return s;
}

// Runs a callback on one model alone: its link to the next model is cut for the call.
template <class F>
int onModelAlone(GENmodel* model, F call) {
    GENmodel* next = model->next;
    model->next = nullptr;
    const int code = call(model);
    model->next = next;
    return code;
}
}  // namespace

void num_AddShuntDevices(CktCircuit* ckt) {
    const ShuntSpec spec = specOf(ckt);
    if (spec.nodeType < 0 && spec.branchType < 0) return;
    ShuntDevInfo* info = ckt_GetLocalData<ShuntDevInfo>(ckt);
    // Recorded before the steps that can return early. After such a return statesAdded is 0, so a
    // later removal finds nothing to take off the count.
    info->statesBefore = ckt->stateCount;
    info->statesAdded = 0;

    GENmodel* nodeModel = nullptr;
    GENmodel* branchModel = nullptr;
    if (spec.nodeType >= 0) {
        int code = ckt_FindOrCreateModel(ckt, spec.nodeType, &nodeModel, kNodeModel, "", "", 0);
        // E_EXISTS is a normal answer here: the model from an earlier call is used again.
        if (code != 0 && code != E_EXISTS) return;
    }
    if (spec.branchType >= 0) {
        int code = ckt_FindOrCreateModel(ckt, spec.branchType, &branchModel, kBranchModel, "", "", 0);
        if (code != 0 && code != E_EXISTS) return;
    }

    // Ground is found by its number 0, as each shunt needs its name for the first terminal.
    CktNode* ground = nullptr;
    for (CktNode* node = ckt->nodeList; node; node = node->next)
        if (node->number == 0) ground = node;
    if (!ground) return;

    for (CktNode* node = ckt->nodeList; node; node = node->next) {
        if (node == ground || node->number <= 0) continue;
        const bool branch = node->kind == NODE_BRANCH;
        GENmodel* model = branch ? branchModel : nodeModel;
        // Nodes whose equation the matrix does not use get no shunt, nor do nodes whose kind has
        // no device configured.
        if (!model || !mat_IsIndexUsed(ckt->matrix, node->number)) continue;
        const char* typeName = dev_GetDevice(model->typeIndex)->DEVpublic.name;
        GENinstance* inst = nullptr;
        int code = E_EXISTS;
        // A name already taken just moves on to the next number: if a type name with 7 exists, the
        // loop tries 8. Other failures leave this node without a shunt.
        while (code == E_EXISTS) {
            const std::string name = std::string(typeName ? typeName : "") + std::to_string(++g_shuntCounter);
            inst = nullptr;
            code = ckt_CreateInstance(ckt, model, &inst, name.c_str(), 0);
        }
        if (code != 0 || !inst) continue;
        ckt_ConnectInstance(ckt, inst, {ground->name, node->name});
        ParamValue value(branch ? spec.branchValue : spec.nodeValue);
        ckt_SetInstanceParam(ckt, inst, 10003, &value, 0);
    }

    // Devices already in the circuit have been set up and own their slots, so setup runs on the
    // shunt models alone. The link is cut because both models can be of one device type and then
    // share a list with others.
    for (GENmodel* model : {nodeModel, branchModel}) {
        if (!model) continue;
        SPICEdev* dev = dev_GetDevice(model->typeIndex);
        if (!dev->DEVsetup) continue;
        const int before = ckt->stateCount;
        onModelAlone(model, [&](GENmodel* m) { return dev->DEVsetup(ckt->matrix, m, ckt, &ckt->stateCount); });
        info->statesAdded += ckt->stateCount - before;
    }
    // The state vectors are laid out afresh for the new state count.
    if (info->statesAdded > 0) num_LayoutStateVectors(ckt);
    // Precalculation follows setup and the new state layout, again for the shunt models alone.
    for (GENmodel* model : {nodeModel, branchModel}) {
        if (!model) continue;
        SPICEdev* dev = dev_GetDevice(model->typeIndex);
        if (dev->DEVtemperature) onModelAlone(model, [&](GENmodel* m) { return dev->DEVtemperature(m, ckt); });
    }
}

void num_RemoveShuntDevices(CktCircuit* ckt) {
    const ShuntSpec spec = specOf(ckt);
    if (spec.nodeType < 0 && spec.branchType < 0) return;
    const std::pair<int, const char*> models[] = {{spec.nodeType, kNodeModel}, {spec.branchType, kBranchModel}};
    for (const auto& [type, name] : models) {
        if (type < 0) continue;
        // A copy, because ckt_FindModel takes the type through a pointer and the table is const.
        int t = type;
        GENmodel* model = nullptr;
        if (ckt_FindModel(ckt, &t, &model, name) == 0 && model) ckt_DeleteModel(ckt, model);
    }
    ShuntDevInfo* info = ckt_GetLocalData<ShuntDevInfo>(ckt);
    // The slots are given back only if they are still the last ones. With 40 before and 6 added, a
    // count of 46 returns to 40, but a count of 49 stays, since someone has reserved slots behind
    // them. The vectors themselves keep their size.
    if (info->statesBefore + info->statesAdded == ckt->stateCount) ckt->stateCount = info->statesBefore;
}
