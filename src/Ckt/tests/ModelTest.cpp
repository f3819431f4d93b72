/*
 * Checks how models and instances are created, found, connected, walked and deleted through the
 * circuit's functions. The tests start from the fixture's circuit and device type indexes, create
 * a model first because an instance needs one, and then compare return codes with the pointers
 * handed back. Several results are in-out arguments, so the tests also pin down what is left in
 * them after a miss. Counters and statistics show when per-type data is made and released.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/tests/CircuitTestDevices.h"
#include "Ckt/DeviceRegistry.h"
#include "expr/NameSpace.h"

namespace {

using ModelTest = CktTestCircuit;

TEST_F(ModelTest, FindOrCreateModelReturnsTheExistingModel) {
    GENmodel* m1 = nullptr;
    GENmodel* m2 = nullptr;
    GENmodel* other = nullptr;
    ASSERT_EQ(ckt_FindOrCreateModel(c, devs.value, &m1, "M", "", "", 0), 0);
    EXPECT_STREQ(m1->name, "M");
    EXPECT_EQ(m1->typeIndex, devs.value);
    // A name differing only in case is the same model. The call reports E_EXISTS and still hands
    // out the existing record, so a caller can go on with it.
    EXPECT_EQ(ckt_FindOrCreateModel(c, devs.value, &m2, "m", "", "", 0), E_EXISTS);
    EXPECT_EQ(m2, m1);
    // Model names are unique within a type only: the same "M" under another type gives a new
    // record.
    ASSERT_EQ(ckt_FindOrCreateModel(c, devs.bin, &other, "M", "", "", 0), 0);
    EXPECT_NE(other, m1);
    EXPECT_EQ(ckt_FindOrCreateModel(c, -1, &other, "Q", "", "", 0), E_BADPARM);
    // Valid indexes end at deviceTypeCount - 1, so the count itself is the first one refused.
    EXPECT_EQ(ckt_FindOrCreateModel(c, c->deviceTypeCount, &other, "Q", "", "", 0), E_BADPARM);
}

TEST_F(ModelTest, FindModelRules) {
    GENmodel* m = nullptr;
    ckt_FindOrCreateModel(c, devs.bin, &m, "Mb", "", "", 0);
    // A type of -1 searches the types without restriction, and a hit writes the type found back
    // into the argument.
    int type = -1;
    GENmodel* out = nullptr;
    EXPECT_EQ(ckt_FindModel(c, &type, &out, "MB"), 0);
    EXPECT_EQ(out, m);
    EXPECT_EQ(type, devs.bin);

    // A valid type limits the search to itself, so the model living under devs.bin is not found
    // here.
    type = devs.value;
    out = nullptr;
    EXPECT_EQ(ckt_FindModel(c, &type, &out, "Mb"), E_NOMOD);
    type = -1;
    out = nullptr;
    EXPECT_EQ(ckt_FindModel(c, &type, &out, "none"), E_NOMOD);
    // A miss leaves the -1 in place, so the same variable can serve another open search.
    EXPECT_EQ(type, -1);
    type = 9999;
    EXPECT_EQ(ckt_FindModel(c, &type, &out, "Mb"), E_BADPARM);
    EXPECT_EQ(ckt_FindModel(c, nullptr, &out, "Mb"), E_BADPARM);
    // A model given in the argument is answered at once.
    type = -7;
    // A non-null model on entry skips the search: neither the bad type -7 nor the unknown name
    // matters, and the type is filled in from the model.
    out = m;
    EXPECT_EQ(ckt_FindModel(c, &type, &out, "whatever"), 0);
    EXPECT_EQ(type, devs.bin);

    // The same name and search succeeded above; setting this flag alone hides the model from the
    // lookup.
    m->hostData->unlisted = 1;
    type = -1;
    out = nullptr;
    EXPECT_EQ(ckt_FindModel(c, &type, &out, "Mb"), E_NOMOD);
}

TEST_F(ModelTest, TypeDataFollowsTheFirstAndLastModel) {
    // A reference to the shared counters, so the later checks read live values without fetching
    // them again.
    CtCounters& k = ct_Counters();
    k = CtCounters{};
    GENmodel* a = nullptr;
    GENmodel* b = nullptr;
    ckt_FindOrCreateModel(c, devs.value, &a, "a", "", "", 0);
    ckt_FindOrCreateModel(c, devs.value, &b, "b", "", "", 0);
    EXPECT_EQ(k.typeDataCreate, 1);
    // Model b still exists, so the type's data must survive this deletion; it is released only
    // with the last model.
    ckt_DeleteModel(c, a);
    EXPECT_EQ(k.typeDataFree, 0);
    ckt_DeleteModel(c, b);
    EXPECT_EQ(k.typeDataFree, 1);
    EXPECT_EQ(c->models[devs.value], nullptr);
    ckt_FindOrCreateModel(c, devs.value, &a, "a", "", "", 0);
    // The type had dropped to no models, so the next one counts as a first model again and the
    // data is made anew.
    EXPECT_EQ(k.typeDataCreate, 2);
    ckt_DeleteCircuit(c);  // teardown frees the type's data once more
    // The circuit is gone, so the fixture's pointer must not keep its old value.
    c = nullptr;
    EXPECT_EQ(k.typeDataFree, 2);
}

TEST_F(ModelTest, InstanceRecordsHoldTheirTerminalWords) {
    GENmodel* m = nullptr;
    GENinstance* inst = nullptr;
    ASSERT_EQ(ckt_FindOrCreateModel(c, devs.plain, &m, "p", "", "", 0), 0);
    ASSERT_EQ(ckt_CreateInstance(c, m, &inst, "P1", 0), 0);
    // The device declares 8 bytes; the record still holds the head and three
    // terminal words, and the declared size is what the statistics count.
    EXPECT_GE(inst->hostData->recordSize, static_cast<int32_t>(sizeof(GENinstance) + 3 * 4));
    EXPECT_EQ(c->statistics->perTypeBytes.data[devs.plain], 8 + 4);  // instance + model
    EXPECT_DOUBLE_EQ(inst->multiplier, 1.0);
    EXPECT_EQ(inst->model, m);
    EXPECT_EQ(inst->hostData->circuit, c);

    std::vector<CktNode*> nodes;
    // "0" is created first and takes number 0, so d, g and s get 1, 2 and 3.
    for (const char* n : {"0", "d", "g", "s"}) {
        CktNode* node = nullptr;
        ckt_FindOrCreateNode(c, n, nullptr, &node);
        nodes.push_back(node);
    }
    // Drops the ground node; the rest is in terminal order, which puts d's number 1 in slot 0 and
    // s's number 3 in slot 2.
    std::vector<CktNode*> three(nodes.begin() + 1, nodes.end());
    ASSERT_EQ(ckt_SetInstanceNodes(c, inst, three), 0);
    EXPECT_EQ(GENinstanceNodes(inst)[0], 1);
    EXPECT_EQ(GENinstanceNodes(inst)[2], 3);
}

TEST_F(ModelTest, SetInstanceNodesExtraAndMissingTerminals) {
    GENmodel* m = nullptr;
    GENinstance* inst = nullptr;
    ckt_FindOrCreateModel(c, devs.plain, &m, "p", "", "", 0);
    ckt_CreateInstance(c, m, &inst, "P1", 0);
    std::vector<CktNode*> n;
    for (const char* name : {"0", "a", "b", "e"}) {
        CktNode* node = nullptr;
        ckt_FindOrCreateNode(c, name, nullptr, &node);
        n.push_back(node);
    }
    // The type has three terminals. A fourth node is tolerated when it is ground, while the next
    // call, with node a in that place, is refused with E_NOTERM.
    EXPECT_EQ(ckt_SetInstanceNodes(c, inst, {n[1], n[2], n[3], n[0]}), 0);  // extra ground
    EXPECT_EQ(GENinstanceNodes(inst)[2], 3);
    EXPECT_EQ(ckt_SetInstanceNodes(c, inst, {n[1], n[2], n[3], n[1]}), E_NOTERM);
    // Slot 2 held 3 from the first call, so the 0 checked below shows that a short list resets the
    // remaining terminals and does not leave old numbers behind.
    EXPECT_EQ(ckt_SetInstanceNodes(c, inst, {n[2], n[3]}), 0);
    EXPECT_EQ(GENinstanceNodes(inst)[0], 2);
    EXPECT_EQ(GENinstanceNodes(inst)[1], 3);
    EXPECT_EQ(GENinstanceNodes(inst)[2], 0);  // missing terminal goes to ground
}

TEST_F(ModelTest, ConnectInstanceCreatesNodesAndNamesThem) {
    GENmodel* m = nullptr;
    GENinstance* inst = nullptr;
    ckt_FindOrCreateModel(c, devs.value, &m, "r", "", "", 0);
    ckt_CreateInstance(c, m, &inst, "R1", 0);
    CktNode* g = nullptr;
    // Ground exists before the connection, so the node made for "in" gets number 1.
    ckt_FindOrCreateNode(c, "0", nullptr, &g);
    ASSERT_EQ(ckt_ConnectInstance(c, inst, {"in", "0"}), 0);
    EXPECT_EQ(GENinstanceNodes(inst)[0], 1);
    EXPECT_EQ(GENinstanceNodes(inst)[1], 0);
    std::vector<const char*> names;
    // Names come back in terminal order, the reverse of the connection just made.
    ckt_GetInstanceNodeNames(c, inst, names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_STREQ(names[0], "in");
    EXPECT_STREQ(names[1], "0");
    const char* iname = nullptr;
    const char* mname = nullptr;
    ckt_GetInstanceNames(inst, &iname, &mname);
    EXPECT_STREQ(iname, "R1");
    EXPECT_STREQ(mname, "r");
}

// A name that denotes a node already can still name an instance, once; the
// name then carries both kinds.
TEST_F(ModelTest, AnInstanceMayShareItsNameWithANode) {
    GENmodel* m = nullptr;
    ckt_FindOrCreateModel(c, devs.value, &m, "r", "", "", 0);
    CktNode* node = nullptr;
    ASSERT_EQ(ckt_FindOrCreateNode(c, "x1", nullptr, &node), 0);
    int kind = -1;
    expr_LookupName(c, "X1", &kind);
    EXPECT_EQ(kind, kNameNode);
    GENinstance* a = nullptr;
    GENinstance* again = nullptr;
    ASSERT_EQ(ckt_CreateInstance(c, m, &a, "X1", 0), 0);
    expr_LookupName(c, "x1", &kind);
    EXPECT_EQ(kind, kNameSeveral);
    // The result is a code, where 0 means that the name does carry the asked kind.
    EXPECT_EQ(expr_NameHasKind(c, "x1", kNameInstance), 0);
    EXPECT_EQ(ckt_CreateInstance(c, m, &again, "x1", 0), E_EXISTS);
    EXPECT_EQ(again, a);
    // A fresh name is registered once, as an instance only.
    const int before = expr_GetNameSpace(c).table.entryCount();
    ASSERT_EQ(ckt_CreateInstance(c, m, &a, "R7", 0), 0);
    EXPECT_EQ(expr_GetNameSpace(c).table.entryCount(), before + 1);
    expr_LookupName(c, "r7", &kind);
    EXPECT_EQ(kind, kNameInstance);
}

TEST_F(ModelTest, InstanceNamesAreUniqueAndFoundWithoutRegardToCase) {
    GENmodel* m = nullptr;
    GENmodel* m2 = nullptr;
    GENinstance* a = nullptr;
    GENinstance* again = nullptr;
    ckt_FindOrCreateModel(c, devs.value, &m, "r", "", "", 0);
    ckt_FindOrCreateModel(c, devs.bin, &m2, "b", "", "", 0);
    // An instance cannot exist without a model, so a null model is refused before the name
    // matters.
    EXPECT_EQ(ckt_CreateInstance(c, nullptr, &a, "R1", 0), E_NOMOD);
    ASSERT_EQ(ckt_CreateInstance(c, m, &a, "R1", 5), 0);
    EXPECT_EQ(a->hostData->createFlag, 5);
    // The model passed is of another type, yet the instance found under the first type is
    // returned.
    EXPECT_EQ(ckt_CreateInstance(c, m2, &again, "r1", 0), E_EXISTS);  // across types too
    EXPECT_EQ(again, a);
    int type = -1;
    GENinstance* found = nullptr;
    EXPECT_EQ(ckt_FindInstance(c, &type, &found, "r1"), 0);
    EXPECT_EQ(found, a);
    EXPECT_EQ(type, devs.value);
    EXPECT_EQ(ckt_FindInstance(c, &type, &found, "R2"), E_NODEV);
    // A miss clears the instance pointer, so a result from an earlier call cannot be mistaken for
    // a hit.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(type, devs.value);  // unchanged on a miss

    // Deleting the model drops its instances from the lookup.
    ckt_DeleteModel(c, m);
    EXPECT_EQ(ckt_FindInstance(c, &type, &found, "R1"), E_NODEV);
    GENinstance* hidden = nullptr;
    // The name became free with the deletion, so it can be taken again, now under a model of the
    // other type.
    ASSERT_EQ(ckt_CreateHiddenInstance(c, m2, &hidden, "R1"), 0);
    EXPECT_EQ(hidden->hostData->hidden, 1);
}

TEST_F(ModelTest, IterationVisitsEveryInstanceOnceTypeByType) {
    GENmodel *v1 = nullptr, *v2 = nullptr, *empty = nullptr, *b1 = nullptr;
    ckt_FindOrCreateModel(c, devs.value, &v1, "v1", "", "", 0);
    ckt_FindOrCreateModel(c, devs.value, &empty, "empty", "", "", 0);
    ckt_FindOrCreateModel(c, devs.value, &v2, "v2", "", "", 0);
    ckt_FindOrCreateModel(c, devs.bin, &b1, "b1", "", "", 0);
    GENinstance* i = nullptr;
    ckt_CreateInstance(c, v1, &i, "A", 0);
    ckt_CreateInstance(c, v1, &i, "B", 0);
    ckt_CreateInstance(c, v2, &i, "C", 0);
    ckt_CreateInstance(c, b1, &i, "D", 0);

    std::vector<std::string> seen;
    // Passing null starts the walk and a null result ends it. The model without instances lies
    // between v2 and v1 and must be stepped over.
    for (GENinstance* it = ckt_NextInstance(c, nullptr); it; it = ckt_NextInstance(c, it)) seen.push_back(it->name);
    // Models and instances are pushed at the heads of their lists.
    std::vector<std::string> valueNames = {"C", "B", "A"};
    std::vector<std::string> expect;
    // Types are visited by ascending index, so the order in which the two were registered decides
    // whether D comes last or first.
    if (devs.value < devs.bin) {
        expect = valueNames;
        expect.push_back("D");
    } else {
        expect = {"D"};
        expect.insert(expect.end(), valueNames.begin(), valueNames.end());
    }
    EXPECT_EQ(seen, expect);

    std::vector<GENinstance*> all, ofBin;
    // An index of -1 collects from every type, giving A to D; a real index narrows the result to
    // that type.
    ckt_CollectInstances(c, all, -1);
    ckt_CollectInstances(c, ofBin, devs.bin);
    EXPECT_EQ(all.size(), 4u);
    ASSERT_EQ(ofBin.size(), 1u);
    EXPECT_STREQ(ofBin[0]->name, "D");
    std::vector<GENmodel*> models;
    ckt_CollectModels(c, models, devs.value);
    // Counts the empty model too, since models are collected whether or not they have instances.
    EXPECT_EQ(models.size(), 3u);
    // An index out of range leaves the vector as it was, so the three models from the previous
    // call remain.
    ckt_CollectModels(c, models, 9999);
    EXPECT_EQ(models.size(), 3u);

    GENinstance* next = nullptr;
    const IFdevice* dev = nullptr;
    const char* name = nullptr;
    GENinstance* last = nullptr;
    for (GENinstance* it = ckt_NextInstance(c, nullptr); it; it = ckt_NextInstance(c, it)) last = it;
    // Going past the last instance is reported as E_NODEV, whereas a null start yields the first
    // one.
    EXPECT_EQ(ckt_NextInstanceInfo(c, last, &next, &dev, &name), E_NODEV);
    EXPECT_EQ(ckt_NextInstanceInfo(c, nullptr, &next, &dev, &name), 0);
    EXPECT_STREQ(name, seen[0].c_str());
    EXPECT_NE(dev, nullptr);
}

}  // namespace
