/*
 * Moves instances between the models of a group, looking for one their device type accepts. For
 * one type, a pass puts parked models back on the active list, unlinks the instances that fail the
 * fit test, relinks them under a model of the same group, and last parks the models left empty.
 * Models and instances are only relinked through their next pointers, not created or freed.
 */
#include "Ckt/CktModelSwitch.h"

#include <strings.h>

#include <cstdio>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/JString.h"

namespace {

constexpr int kGroupBuckets = 101;

// Models of one group; candidates are pushed at the front.
struct GroupEntry {
    const char* name;
    std::vector<GENmodel*> models;  // back is the head of the list
    GroupEntry* next;
};

class GroupTable {
public:
    GroupTable() : buckets_(kGroupBuckets, nullptr) {}
    ~GroupTable() {
        for (GroupEntry* head : buckets_)
            while (head) {
                GroupEntry* next = head->next;
                delete head;
                head = next;
            }
    }
    GroupTable(const GroupTable&) = delete;
    GroupTable& operator=(const GroupTable&) = delete;

    GroupEntry* find(const char* name) const {
        for (GroupEntry* e = buckets_[bucket(name)]; e; e = e->next)
            if (strcasecmp(e->name, name) == 0) return e;
        return nullptr;
    }
    void addModel(const char* name, GENmodel* m) {
        GroupEntry* e = find(name);
        if (!e) {
            GroupEntry*& head = buckets_[bucket(name)];
            e = head = new GroupEntry{name, {}, head};
        }
        e->models.push_back(m);
    }

private:
    static size_t bucket(const char* name) { return sp_HashValue(name) % kGroupBuckets; }
    std::vector<GroupEntry*> buckets_;
};

// An unlinked instance has its model pointer cleared, so the group to search is remembered here.
struct Misfit {
    GENinstance* instance;
    const char* group;
};

}  // namespace

void ckt_RestoreParkedModels(CktCircuit* c, int type) {
    if (!c || type < 0 || type >= c->deviceTypeCount || !c->parkedModels[type]) return;
    GENmodel* tail = c->parkedModels[type];
    while (tail->next) tail = tail->next;
    tail->next = c->models[type];
    c->models[type] = c->parkedModels[type];
    c->parkedModels[type] = nullptr;
    // Which types have active models may have changed.
    ckt_InvalidateDeviceTypeList(c);
    ckt_MarkInstancesDirty(c);
}

void ckt_ParkModelsWithoutInstances(CktCircuit* c, int type) {
    if (!c || type < 0 || type >= c->deviceTypeCount) return;
    bool parked = false;
    for (GENmodel** p = &c->models[type]; *p;) {
        GENmodel* m = *p;
        if (m->firstInstance) {
            p = &m->next;
            continue;
        }
        *p = m->next;
        // Pushing at the front reverses the order: from A, B, C with only C in use, the parked
        // list becomes B, A, and a later restore gives B, A, C.
        m->next = c->parkedModels[type];
        c->parkedModels[type] = m;
        parked = true;
    }
    if (parked) ckt_InvalidateDeviceTypeList(c);
}

int ckt_SwitchModelsOfType(CktCircuit* c, int type) {
    if (!c || type < 0 || type >= c->deviceTypeCount) return 0;
    SPICEdev* dev = dev_GetDevice(type);
    if (!dev->DEVmodelFits) return 0;

    GroupTable groups;
    std::vector<Misfit> misfits;  // back is the newest
    // Misfits are only collected in this loop; placing them waits until the table holds all
    // grouped models of the type, including those further down the list.
    for (GENmodel* m = c->models[type]; m; m = m->next) {
        const char* group = m->hostData ? m->hostData->groupName : nullptr;
        // Instances of a model without a group stay where they are, untested.
        if (!group) continue;
        for (GENinstance** p = &m->firstInstance; *p;) {
            GENinstance* i = *p;
            if (dev->DEVmodelFits(c, i, m)) {
                p = &i->next;
                continue;
            }
            *p = i->next;
            i->next = nullptr;
            i->model = nullptr;
            misfits.push_back({i, group});
        }
        groups.addModel(group, m);
    }
    if (!misfits.empty()) ckt_MarkInstancesDirty(c);

    int result = 0;
    const bool diag = c->options && c->options->binDiag;
    FILE* list = ckt_GetListFileStream(c);
    // Walking backwards while inserting at the front keeps the collection order: misfits X then Y
    // are placed Y first, and if both go to one model its list starts X, Y.
    for (auto it = misfits.rbegin(); it != misfits.rend(); ++it) {
        GENinstance* i = it->instance;
        GroupEntry* g = groups.find(it->group);
        if (!g || g->models.empty()) continue;  // cannot happen: the group holds its own model
        GENmodel* chosen = nullptr;
        // The model latest in the type's list is tried first: with M1, M2, M3 all fitting, M3 is
        // chosen.
        for (auto m = g->models.rbegin(); m != g->models.rend() && !chosen; ++m)
            if (dev->DEVmodelFits(c, i, *m)) chosen = *m;
        // With no fit the instance still gets the model that was tried first, so it stays linked
        // to the circuit; the error is recorded and the loop goes on to the remaining misfits.
        if (!chosen) {
            ckt_AddError(c, "Cannot find compatible model for instance '%s'", i->name ? i->name : "");
            result = ER_GENERAL;
            chosen = g->models.back();
        } else if (diag && list) {
            fprintf(list, "Switching model for instance '%s' to '%s' at '%g'\n", i->name ? i->name : "",
                    chosen->name ? chosen->name : "", c->time);
        }
        i->next = chosen->firstInstance;
        chosen->firstInstance = i;
        i->model = chosen;
        if (dev->DEVinstanceChanged) dev->DEVinstanceChanged(c, i);
    }
    return result;
}

int ckt_SwitchModels(CktCircuit* c) {
    if (!c) return 0;
    int r = 0;
    for (int t = 0; t < c->deviceTypeCount; ++t) {
        if (!dev_GetDevice(t)->DEVmodelFits) continue;
        // Restoring comes first because parked models are off the list that supplies the
        // candidates.
        ckt_RestoreParkedModels(c, t);
        r = ckt_SwitchModelsOfType(c, t);
        // ER_GENERAL does not stop the pass: the instances have been placed by then, so parking
        // can go ahead.
        if (r != 0 && r != ER_GENERAL) return r;
        ckt_ParkModelsWithoutInstances(c, t);
    }
    return r;
}
