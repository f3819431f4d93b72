#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Ckt/ErrorCodes.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/Hooks.h"

namespace {

constexpr int32_t RW = PARAM_READABLE | PARAM_WRITEABLE;

IFparm row(const char* keyword, int id, int flags, int given) {
    IFparm p{};
    p.keyword = keyword;
    p.paramId = id;
    p.dataType = flags;
    p.unitName = devunit::None;
    p.givenIndex = given;
    return p;
}

// A device type whose instance table exercises aliases, a private id, a
// read-only row and its own "tol" row; given flags numbered from 5 (byte
// offsets inside the record).
struct TableDevice : SPICEdev {
    IFparm inst[6];
    IFparm model[3];
    explicit TableDevice(const char* name, bool ownTol = false) {
        inst[0] = row("alpha", 64, RW | IF_REAL, 5);
        inst[1] = row("Beta", 72, RW | IF_REAL, 6);
        inst[2] = row("beta_alias", 72, RW | IF_REAL, 7);  // second keyword of id 72
        inst[3] = row("gamma", 20000, RW | IF_REAL, 8);
        inst[4] = row("readonly", 20001, PARAM_READABLE | IF_REAL, 0);
        inst[5] = row(ownTol ? "tol" : "delta", 80, RW | IF_REAL, 9);
        model[0] = row("m0", 24, RW | IF_REAL, 0);  // first row 0: host-owned flag array
        model[1] = row("m1", 32, RW | IF_REAL, 0);
        model[2] = row("m2", 40, PARAM_READABLE | IF_REAL, 0);
        DEVpublic.name = name;
        DEVpublic.numInstanceParms = 6;
        DEVpublic.instanceParms = inst;
        DEVpublic.numModelParms = 3;
        DEVpublic.modelParms = model;
    }
};

// A device whose model parameters depend on the model (per-model table).
IFparm perModelTable[2] = {row("k1", 24, RW | IF_REAL, 0), row("k2", 32, RW | IF_REAL, 0)};

int perModelParms(GENmodel*, IFparm** table, int* count) {
    *table = perModelTable;
    *count = 2;
    return 0;
}
int perModelFind(GENmodel*, const char* keyword, int* index) {
    // "far" answers an index outside the table, which must find nothing.
    *index = std::strcmp(keyword, "k2") == 0 ? 1 : std::strcmp(keyword, "far") == 0 ? 7 : -1;
    return 0;
}
int perModelFindById(GENmodel*, int id, int* index) {
    *index = id == 32 ? 1 : id == 99 ? 2 : -1;
    return 0;
}

class DeviceRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { dev_ReleaseRegistry(); }
    void TearDown() override { dev_ReleaseRegistry(); }

    int add(SPICEdev* dev) {
        int index = -1;
        EXPECT_EQ(dev_RegisterDevice(dev, &index), 0) << dev->DEVpublic.name;
        return index;
    }
};

TEST_F(DeviceRegistryTest, InvalidIndicesGiveTheEmptyDescriptor) {
    int count = dev_GetDeviceCount();
    for (int index : {-1, count, count + 100}) {
        SPICEdev* dev = dev_GetDevice(index);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->DEVpublic.name, nullptr);
        EXPECT_EQ(dev->DEVload, nullptr);
        EXPECT_EQ(dev->DEVsetup, nullptr);
        EXPECT_EQ(dev->DEVpublic.numInstanceParms, 0);
        EXPECT_EQ(dev->DEVinstSize, 0);
        EXPECT_FALSE(dev_IsValidDeviceType(index));
        SPICEdev* out = dev;
        EXPECT_FALSE(dev_TryGetDevice(index, &out));
        EXPECT_EQ(out, nullptr);
        IFdevice* pub = reinterpret_cast<IFdevice*>(1);
        EXPECT_EQ(dev_GetIFdevice(index, &pub), E_NODEV);
        EXPECT_EQ(pub, nullptr);
        EXPECT_FALSE(dev_FindInstanceParam("tol", index, nullptr));
    }
}

TEST_F(DeviceRegistryTest, DuplicateNamesAreRefusedWithoutRegardToCase) {
    TableDevice first("Widget"), second("WIDGET"), third("widget");
    int a = add(&first);
    int count = dev_GetDeviceCount();
    int index = 12345;
    EXPECT_EQ(dev_RegisterDevice(&second, &index), E_NODEV);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(dev_RegisterDevice(&first), E_NODEV);  // the same descriptor twice
    EXPECT_EQ(dev_RegisterDevice(nullptr), E_NODEV);
    EXPECT_EQ(dev_GetDeviceCount(), count);
    EXPECT_EQ(dev_FindDeviceType("wIdGeT"), a);
    EXPECT_EQ(dev_GetDevice(a), &first);
    static_cast<void>(third);
}

TEST_F(DeviceRegistryTest, FindDeviceTypeRejectsEmptyAndUnknownNames) {
    TableDevice dev("Gadget");
    int a = add(&dev);
    EXPECT_EQ(dev_FindDeviceType("GADGET"), a);
    EXPECT_EQ(dev_FindDeviceType(nullptr), -1);
    EXPECT_EQ(dev_FindDeviceType(""), -1);
    EXPECT_EQ(dev_FindDeviceType("Gadge"), -1);
    EXPECT_EQ(dev_FindDeviceType("Gadgets"), -1);
}

TEST_F(DeviceRegistryTest, TypesAreAppendedInRegistrationOrderAndStayPut) {
    TableDevice a("OrderA"), b("OrderB"), c("OrderC");
    int base = dev_GetDeviceCount();
    EXPECT_EQ(add(&a), base);
    EXPECT_EQ(add(&b), base + 1);
    EXPECT_EQ(add(&c), base + 2);
    EXPECT_EQ(dev_GetDeviceCount(), base + 3);
    EXPECT_EQ(dev_GetDevice(base + 1), &b);
    EXPECT_EQ(dev_FindDeviceType("orderc"), base + 2);
}

TEST_F(DeviceRegistryTest, InstanceParamLookupByKeyword) {
    TableDevice dev("Lookup");
    int t = add(&dev);
    struct Case {
        const char* keyword;
        const IFparm* expected;
    };
    int genericCount = 0;
    const IFparm* generic = dev_GetGenericInstanceParams(&genericCount);
    ASSERT_EQ(genericCount, 3);
    const Case cases[] = {
        {"alpha", &dev.inst[0]}, {"ALPHA", &dev.inst[0]},    {"beta", &dev.inst[1]}, {"BETA_ALIAS", &dev.inst[2]},
        {"Gamma", &dev.inst[3]}, {"readonly", &dev.inst[4]}, {"TOL", &generic[0]},   {"lot", &generic[1]},
        {"Match", &generic[2]},  {"alph", nullptr},          {"", nullptr},
    };
    for (const Case& c : cases) {
        IFparm* found = reinterpret_cast<IFparm*>(1);
        EXPECT_EQ(dev_FindInstanceParam(c.keyword, t, &found), c.expected != nullptr) << c.keyword;
        EXPECT_EQ(found, c.expected) << c.keyword;
    }
    EXPECT_FALSE(dev_FindInstanceParam(nullptr, t, nullptr));
    EXPECT_TRUE(dev_FindInstanceParam("alpha", t, nullptr));
}

TEST_F(DeviceRegistryTest, GenericRowsHaveTheirFixedIdsAndFlags) {
    int count = 0;
    const IFparm* g = dev_GetGenericInstanceParams(&count);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(g[0].keyword, "tol");
    EXPECT_EQ(g[0].paramId, 10000);
    EXPECT_EQ(g[0].dataType, 0x3004);
    EXPECT_STREQ(g[0].unitName, "PT_NONE");
    EXPECT_STREQ(g[1].keyword, "lot");
    EXPECT_EQ(g[1].paramId, 10004);
    EXPECT_EQ(g[1].dataType, 0x3020);
    EXPECT_STREQ(g[1].unitName, "PT_UNKNOWN");
    EXPECT_STREQ(g[2].keyword, "match");
    EXPECT_EQ(g[2].paramId, 10001);
    EXPECT_EQ(g[2].dataType, 0x3004);
}

TEST_F(DeviceRegistryTest, DeviceRowNamedTolWinsOverTheGenericRow) {
    TableDevice dev("OwnTol", true);
    int t = add(&dev);
    IFparm* found = nullptr;
    ASSERT_TRUE(dev_FindInstanceParam("Tol", t, &found));
    EXPECT_EQ(found, &dev.inst[5]);
    EXPECT_EQ(found->paramId, 80);
}

TEST_F(DeviceRegistryTest, InstanceParamLookupByIdTakesTheFirstRowAndHasNoGenericFallback) {
    TableDevice dev("ById");
    int t = add(&dev);
    IFparm* found = nullptr;
    ASSERT_TRUE(dev_FindInstanceParamById(72, t, &found));
    EXPECT_EQ(found, &dev.inst[1]);  // "Beta" stands before "beta_alias"
    ASSERT_TRUE(dev_FindInstanceParamById(20000, t, &found));
    EXPECT_EQ(found, &dev.inst[3]);
    EXPECT_FALSE(dev_FindInstanceParamById(10000, t, &found));
    EXPECT_EQ(found, nullptr);
    EXPECT_FALSE(dev_FindInstanceParamById(64, -1, &found));
    EXPECT_FALSE(dev_FindInstanceParamById(64, dev_GetDeviceCount(), &found));
}

TEST_F(DeviceRegistryTest, GivenIndexPositions) {
    TableDevice dev("Given");
    int t = add(&dev);
    // Instance table: first givenIndex 5, so positions are givenIndex - 5.
    EXPECT_EQ(dev_InstanceParamGivenIndex(64, t), 0);
    EXPECT_EQ(dev_InstanceParamGivenIndex(72, t), 1);      // first row of id 72
    EXPECT_EQ(dev_InstanceParamGivenIndex(20000, t), 3);   // private ids have flags too
    EXPECT_EQ(dev_InstanceParamGivenIndex(80, t), 4);      // row numbered 9 -> position 4
    EXPECT_EQ(dev_InstanceParamGivenIndex(20001, t), -1);  // not writeable
    EXPECT_EQ(dev_InstanceParamGivenIndex(4711, t), -1);   // unknown
    EXPECT_EQ(dev_InstanceParamGivenIndex(10000, t), -1);  // generic ids live in host data
    EXPECT_EQ(dev_InstanceParamGivenIndex(64, -1), -1);

    int first = 0, count = 0;
    EXPECT_EQ(dev_GetInstanceParamSlots(t, &first, &count), 0);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(count, 6);

    // Model table: first givenIndex 0, so positions are row indices.
    GENmodel model{};
    model.typeIndex = t;
    EXPECT_EQ(dev_ModelParamGivenIndex(24, &model), 0);
    EXPECT_EQ(dev_ModelParamGivenIndex(32, &model), 1);
    EXPECT_EQ(dev_ModelParamGivenIndex(40, &model), -1);  // not writeable
    EXPECT_EQ(dev_ModelParamGivenIndex(48, &model), -1);
    EXPECT_EQ(dev_ModelParamGivenIndex(24, nullptr), -1);
    EXPECT_EQ(dev_GetModelParamSlots(&model, &first, &count), 0);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(dev_GetModelParamSlots(nullptr, &first, &count), 0);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(count, 0);
    model.typeIndex = -1;
    EXPECT_EQ(dev_ModelParamGivenIndex(24, &model), -1);
}

// The positions by row answer what a lookup of each row's id answers (an
// alias row takes the first row's position), also for a type that took a
// freed slot with a table of another shape.
TEST_F(DeviceRegistryTest, GivenPositionsByRowFollowTheLookupById) {
    auto expectRowsAgree = [](int t) {
        int rows = -1;
        const int* byRow = dev_InstanceRowGivenIndices(t, &rows);
        const IFdevice& pub = dev_GetDevice(t)->DEVpublic;
        ASSERT_EQ(rows, pub.numInstanceParms);
        ASSERT_NE(byRow, nullptr);
        for (int r = 0; r < rows; ++r)
            EXPECT_EQ(byRow[r], dev_InstanceParamGivenIndex(pub.instanceParms[r].paramId, t)) << r;
    };
    TableDevice a("RowsA");
    int ia = -1;
    ASSERT_EQ(dev_RegisterLibraryDevice(&a, 7, &ia), 0);
    expectRowsAgree(ia);
    int rows = 0;
    const int* byRow = dev_InstanceRowGivenIndices(ia, &rows);
    ASSERT_EQ(rows, 6);
    EXPECT_EQ(byRow[1], 1);
    EXPECT_EQ(byRow[2], 1);   // "beta_alias" flags as "Beta" does
    EXPECT_EQ(byRow[4], -1);  // read-only

    dev_FreeLibrarySlots(7);
    EXPECT_EQ(dev_InstanceRowGivenIndices(ia, &rows), nullptr);
    EXPECT_EQ(rows, 0);

    // The slot's next type numbers its flags from 0 and has fewer rows.
    TableDevice b("RowsB");
    b.inst[0] = row("alpha", 64, RW | IF_REAL, 0);
    b.inst[1] = row("beta", 72, RW | IF_REAL, 0);
    b.DEVpublic.numInstanceParms = 2;
    int ib = -1;
    ASSERT_EQ(dev_RegisterLibraryDevice(&b, 8, &ib), 0);
    ASSERT_EQ(ib, ia);
    expectRowsAgree(ib);
    byRow = dev_InstanceRowGivenIndices(ib, &rows);
    ASSERT_EQ(rows, 2);
    EXPECT_EQ(byRow[1], 1);
    EXPECT_EQ(dev_InstanceRowGivenIndices(-1, &rows), nullptr);
    EXPECT_EQ(rows, 0);
}

// The defaults pass visits only the rows it may write. Its rows belong to
// the table they were taken from: a type that takes a freed slot has its
// own, and a descriptor that now holds another table has none (the pass
// then reads the table itself).
TEST_F(DeviceRegistryTest, DefaultRowsFollowTheTypeInTheSlot) {
    auto rowsOf = [](int t) {
        int count = -1;
        const InstanceDefaultRow* d = dev_InstanceDefaultRows(t, &count);
        std::vector<std::vector<int>> out;
        for (int k = 0; d && k < count; ++k) out.push_back({d[k].row, d[k].id, d[k].given});
        return out;
    };
    TableDevice a("DefaultsA");
    int ia = -1;
    ASSERT_EQ(dev_RegisterLibraryDevice(&a, 7, &ia), 0);
    int rows = 0;
    const int* byRow = dev_InstanceRowGivenIndices(ia, &rows);
    ASSERT_EQ(rows, 6);
    // The private and the read-only rows are never written.
    EXPECT_EQ(rowsOf(ia), (std::vector<std::vector<int>>{
                              {0, 64, byRow[0]}, {1, 72, byRow[1]}, {2, 72, byRow[2]}, {5, 80, byRow[5]}}));

    dev_FreeLibrarySlots(7);
    EXPECT_TRUE(rowsOf(ia).empty());
    TableDevice b("DefaultsB");
    b.inst[0] = row("head", 8, RW | IF_REAL, 0);  // inside the record's head
    b.inst[1] = row("beta", 72, RW | IF_REAL, 0);
    b.inst[1].defaultValue.rValue = 4.5;
    b.inst[2] = row("count", 80, RW | IF_INTEGER, 0);
    b.inst[2].defaultValue.iValue = 3;
    b.DEVpublic.numInstanceParms = 3;
    int ib = -1;
    ASSERT_EQ(dev_RegisterLibraryDevice(&b, 8, &ib), 0);
    ASSERT_EQ(ib, ia);
    byRow = dev_InstanceRowGivenIndices(ib, &rows);
    EXPECT_EQ(rowsOf(ib), (std::vector<std::vector<int>>{{1, 72, byRow[1]}, {2, 80, byRow[2]}}));
    int count = 0;
    const InstanceDefaultRow* d = dev_InstanceDefaultRows(ib, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(d[0].value, 4.5);
    EXPECT_EQ(d[1].value, 3.0);  // an integer default as a real

    IFparm other[1] = {row("beta", 72, RW | IF_REAL, 0)};
    b.DEVpublic.instanceParms = other;
    EXPECT_TRUE(rowsOf(ib).empty());
    b.DEVpublic.instanceParms = b.inst;
    b.DEVpublic.numInstanceParms = 2;
    EXPECT_TRUE(rowsOf(ib).empty());
}

// The defaults pass writes by the plan: of the two keywords of id 72 only
// the later row's write is kept, which is what the full rows leave in the
// record. Its bounds cover every row; it goes with the type in the slot.
TEST_F(DeviceRegistryTest, DefaultPlanKeepsTheWritesThatDecideTheRecord) {
    TableDevice a("PlanA");
    a.inst[1].defaultValue.rValue = 1.5;
    a.inst[2].defaultValue.rValue = 2.5;
    int ia = -1;
    ASSERT_EQ(dev_RegisterLibraryDevice(&a, 7, &ia), 0);
    int rows = 0;
    const int* byRow = dev_InstanceRowGivenIndices(ia, &rows);
    ASSERT_EQ(rows, 6);
    ASSERT_EQ(byRow[1], byRow[2]);
    const InstanceDefaultPlan* plan = dev_InstanceDefaultPlan(ia);
    ASSERT_NE(plan, nullptr);
    std::vector<std::vector<int>> writes;
    for (int k = 0; k < plan->count; ++k) writes.push_back({plan->rows[k].row, plan->rows[k].id, plan->rows[k].given});
    EXPECT_EQ(writes, (std::vector<std::vector<int>>{{0, 64, byRow[0]}, {2, 72, byRow[2]}, {5, 80, byRow[5]}}));
    EXPECT_EQ(plan->rows[1].value, 2.5);
    EXPECT_EQ(plan->end, 88);
    EXPECT_EQ(plan->givenEnd, std::max({byRow[0], byRow[2], byRow[5]}) + 1);

    IFparm other[1] = {row("beta", 72, RW | IF_REAL, 0)};
    a.DEVpublic.instanceParms = other;
    EXPECT_EQ(dev_InstanceDefaultPlan(ia), nullptr);
    a.DEVpublic.instanceParms = a.inst;
    dev_FreeLibrarySlots(7);
    EXPECT_EQ(dev_InstanceDefaultPlan(ia), nullptr);
}

// A type's lookups are those of the tables it held when it was registered,
// however late they are first asked for: a descriptor that took another
// table in between is answered from the registered one, and its defaults
// pass reads its table itself until it holds the registered table again.
TEST_F(DeviceRegistryTest, LookupsFirstAskedLateAreOfTheRegisteredTables) {
    TableDevice a("Held");
    int ia = -1;
    ASSERT_EQ(dev_RegisterLibraryDevice(&a, 7, &ia), 0);
    IFparm other[2] = {row("alpha", 64, RW | IF_REAL, 0), row("other", 88, RW | IF_REAL, 0)};
    a.DEVpublic.instanceParms = other;
    a.DEVpublic.numInstanceParms = 2;

    int count = -1;
    EXPECT_EQ(dev_InstanceDefaultRows(ia, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dev_InstanceDefaultPlan(ia), nullptr);
    EXPECT_FALSE(dev_FindInstanceParam("OTHER", ia, nullptr));
    EXPECT_TRUE(dev_FindInstanceParam("DELTA", ia, nullptr));
    EXPECT_FALSE(dev_FindInstanceParamById(88, ia, nullptr));
    int rows = 0;
    ASSERT_NE(dev_InstanceRowGivenIndices(ia, &rows), nullptr);
    EXPECT_EQ(rows, 6);

    a.DEVpublic.instanceParms = a.inst;
    a.DEVpublic.numInstanceParms = 6;
    const InstanceDefaultRow* d = dev_InstanceDefaultRows(ia, &count);
    ASSERT_EQ(count, 4);
    std::vector<int> written;
    for (int k = 0; k < count; ++k) written.push_back(d[k].row);
    EXPECT_EQ(written, (std::vector<int>{0, 1, 2, 5}));
    IFparm* p = nullptr;
    ASSERT_TRUE(dev_FindInstanceParam("bEtA_AlIaS", ia, &p));
    EXPECT_EQ(p, &a.inst[2]);
}

TEST_F(DeviceRegistryTest, TypeWithoutTablesHasNoSlotsButAcceptsGenericParams) {
    SPICEdev bare;
    bare.DEVpublic.name = "Bare";
    int t = add(&bare);
    int first = 0, count = 7;
    dev_GetInstanceParamSlots(t, &first, &count);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(dev_FindInstanceParam("match", t, nullptr));
    EXPECT_FALSE(dev_FindInstanceParamById(10001, t, nullptr));
    GENmodel model{};
    model.typeIndex = t;
    IFparm* table = reinterpret_cast<IFparm*>(1);
    dev_GetModelParamTable(-1, &model, &table, &count);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(DeviceRegistryTest, ModelParamLookupThroughTheTypeTables) {
    TableDevice dev("Models");
    int t = add(&dev);
    GENmodel model{};
    model.typeIndex = t;
    IFparm* found = nullptr;
    EXPECT_TRUE(dev_FindModelParam("M1", &model, &found));
    EXPECT_EQ(found, &dev.model[1]);
    EXPECT_TRUE(dev_FindModelParamForType("m2", t, &found));
    EXPECT_EQ(found, &dev.model[2]);
    EXPECT_TRUE(dev_FindModelParamById(24, &model, &found));
    EXPECT_EQ(found, &dev.model[0]);
    EXPECT_FALSE(dev_FindModelParam("tol", &model, &found));  // no generic model rows
    EXPECT_FALSE(dev_FindModelParam("m1", nullptr, &found));
    EXPECT_FALSE(dev_FindModelParamById(24, nullptr, &found));
    IFparm* table = nullptr;
    int count = 0;
    EXPECT_EQ(dev_GetModelParamTable(t, nullptr, &table, &count), 0);
    EXPECT_EQ(table, dev.model);
    EXPECT_EQ(count, 3);
}

TEST_F(DeviceRegistryTest, ModelParamLookupThroughThePerModelTable) {
    TableDevice dev("PerModel");
    dev.DEVmodelParms = perModelParms;
    dev.DEVfindModelParm = perModelFind;
    dev.DEVfindModelParmById = perModelFindById;
    int t = add(&dev);
    GENmodel model{};
    model.typeIndex = t;
    IFparm* found = nullptr;
    EXPECT_TRUE(dev_FindModelParam("k2", &model, &found));
    EXPECT_EQ(found, &perModelTable[1]);
    EXPECT_FALSE(dev_FindModelParam("far", &model, &found));  // index outside the table
    EXPECT_FALSE(dev_FindModelParam("m0", &model, &found));   // the type table is not used
    EXPECT_TRUE(dev_FindModelParamById(32, &model, &found));
    EXPECT_EQ(found, &perModelTable[1]);
    EXPECT_FALSE(dev_FindModelParamById(99, &model, &found));
    EXPECT_EQ(dev_ModelParamGivenIndex(32, &model), 1);
    // The type-level lookup never sees the per-model table.
    EXPECT_TRUE(dev_FindModelParamForType("m0", t, &found));
    EXPECT_EQ(found, &dev.model[0]);

    IFparm* table = nullptr;
    int count = 0;
    dev_GetModelParamTable(-1, &model, &table, &count);
    EXPECT_EQ(table, perModelTable);
    EXPECT_EQ(count, 2);
    dev_GetModelParamTable(t, nullptr, &table, &count);
    EXPECT_EQ(table, dev.model);
    int first = 0;
    dev_GetModelParamSlots(&model, &first, &count);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(count, 2);
}

TEST_F(DeviceRegistryTest, FreedLibrarySlotsStayValidAndAreReused) {
    TableDevice a("LibA"), b("LibB"), c("LibC");
    int ia = -1, ib = -1, ic = -1;
    ASSERT_EQ(dev_RegisterLibraryDevice(&a, 7, &ia), 0);
    ASSERT_EQ(dev_RegisterLibraryDevice(&b, 8, &ib), 0);
    EXPECT_EQ(ib, ia + 1);
    int count = dev_GetDeviceCount();

    dev_FreeLibrarySlots(7);
    EXPECT_EQ(dev_GetDeviceCount(), count);
    EXPECT_TRUE(dev_IsValidDeviceType(ia));
    EXPECT_EQ(dev_GetDevice(ia)->DEVpublic.name, nullptr);
    EXPECT_EQ(dev_FindDeviceType("LibA"), -1);
    EXPECT_FALSE(dev_FindInstanceParam("alpha", ia, nullptr));
    EXPECT_FALSE(dev_FindInstanceParam("tol", ia, nullptr));
    EXPECT_FALSE(dev_FindInstanceParamById(64, ia, nullptr));
    EXPECT_EQ(dev_InstanceParamGivenIndex(64, ia), -1);
    EXPECT_EQ(dev_FindDeviceType("LibB"), ib);

    // The freed name may be registered again; the next library takes the slot.
    ASSERT_EQ(dev_RegisterLibraryDevice(&c, 9, &ic), 0);
    EXPECT_EQ(ic, ia);
    EXPECT_EQ(dev_GetDeviceCount(), count);
    EXPECT_EQ(dev_FindDeviceType("libc"), ia);
    EXPECT_EQ(dev_FindInstanceParamById(64, ic, nullptr), true);

    // Built-in registrations never reuse free slots.
    dev_FreeLibrarySlots(9);
    int id = -1;
    ASSERT_EQ(dev_RegisterDevice(&a, &id), 0);
    EXPECT_EQ(id, count);
}

// A lookup by name remembers its answers; each must still hold after the
// type is freed, its slot taken by another, the name registered again in
// another slot, or the descriptor renamed.
TEST_F(DeviceRegistryTest, LookupsByNameFollowFreedReusedAndRenamedTypes) {
    TableDevice a("CacheA"), b("CacheB"), c("CacheC"), again("CacheA");
    int ia = -1, ib = -1, ic = -1, iagain = -1;
    ASSERT_EQ(dev_RegisterLibraryDevice(&a, 7, &ia), 0);
    ASSERT_EQ(dev_RegisterLibraryDevice(&b, 8, &ib), 0);
    EXPECT_EQ(dev_FindDeviceType("cachea"), ia);
    EXPECT_EQ(dev_FindDeviceType("CacheB"), ib);

    dev_FreeLibrarySlots(7);
    EXPECT_EQ(dev_FindDeviceType("CacheA"), -1);
    ASSERT_EQ(dev_RegisterLibraryDevice(&c, 9, &ic), 0);
    ASSERT_EQ(ic, ia);
    EXPECT_EQ(dev_FindDeviceType("CacheA"), -1);
    EXPECT_EQ(dev_FindDeviceType("CACHEC"), ic);

    dev_FreeLibrarySlots(8);
    ASSERT_EQ(dev_RegisterLibraryDevice(&again, 10, &iagain), 0);
    ASSERT_EQ(iagain, ib);
    EXPECT_EQ(dev_FindDeviceType("CacheA"), iagain);
    EXPECT_EQ(dev_FindDeviceType("CacheB"), -1);

    c.DEVpublic.name = "Renamed";
    EXPECT_EQ(dev_FindDeviceType("CacheC"), -1);
    EXPECT_EQ(dev_FindDeviceType("renamed"), ic);
}

TEST_F(DeviceRegistryTest, BuiltInPositionsAreReservedAndNeverGivenToLibraries) {
    // No built-in type is linked into this test: every position of the fixed
    // list is a valid, empty index, and types of libraries go after them.
    ASSERT_EQ(dev_BuiltInTypeCount, 26);
    EXPECT_STREQ(dev_BuiltInTypeOrder[0], "$internal1");
    EXPECT_STREQ(dev_BuiltInTypeOrder[25], "HspiceRes");
    EXPECT_EQ(dev_GetDeviceCount(), dev_BuiltInTypeCount);
    for (int i = 0; i < dev_BuiltInTypeCount; ++i) {
        EXPECT_TRUE(dev_IsValidDeviceType(i)) << i;
        EXPECT_EQ(dev_GetDevice(i)->DEVpublic.name, nullptr) << i;
        EXPECT_EQ(dev_FindDeviceType(dev_BuiltInTypeOrder[i]), -1) << i;
    }
    TableDevice lib("LibType");
    int index = -1;
    ASSERT_EQ(dev_RegisterLibraryDevice(&lib, 3, &index), 0);
    EXPECT_EQ(index, dev_BuiltInTypeCount);
    dev_FreeLibrarySlots(3);
}

}  // namespace
