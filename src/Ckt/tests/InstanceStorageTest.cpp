// Where instance records, their host data and state scratch live, and that
// every one of them is still found, read and freed as a record of its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktRecordPool.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/tests/CircuitTestDevices.h"
#include "expr/NameSpace.h"
#include "platform/brismol/Memory.h"

namespace {

// A device with charge states whose record ends on a 4-byte boundary (so
// the host data behind it is placed by its own alignment), and one that
// frees its host-made records itself with free().
struct StatesInstance {
    GENinstance head;
    int32_t nodes[2];
    double value;
    int32_t tail;
};
int g_ownFreed = 0;
void ownFree(CKTcircuit*, GENinstance* inst) {
    ++g_ownFreed;
    ckt_FreeInstanceHostData(inst->hostData);
    free(inst);
}
const char* g_twoNames[] = {"p", "n"};
int32_t g_stateOffsets[] = {0, 2, 4};
SPICEdev g_states;
SPICEdev g_ownFreeDev;
int g_statesType = -1;
int g_ownFreeType = -1;

void registerStorageDevices() {
    if (g_statesType >= 0 && dev_GetDevice(g_statesType) == &g_states) return;
    g_states.DEVpublic.name = "CtStates";
    g_states.DEVpublic.numTerminals = 2;
    g_states.DEVpublic.terminalNames = g_twoNames;
    g_states.DEVinstSize = sizeof(StatesInstance);
    g_states.DEVmodSize = sizeof(GENmodel);
    g_states.numStates = 3;
    g_states.stateOffsets = g_stateOffsets;
    g_ownFreeDev.DEVpublic.name = "CtOwnFree";
    g_ownFreeDev.DEVpublic.numTerminals = 2;
    g_ownFreeDev.DEVpublic.terminalNames = g_twoNames;
    g_ownFreeDev.DEVinstSize = sizeof(StatesInstance);
    g_ownFreeDev.DEVinstFree = ownFree;
    dev_RegisterDevice(&g_states, &g_statesType);
    dev_RegisterDevice(&g_ownFreeDev, &g_ownFreeType);
}

class InstanceStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        devs = ct_RegisterTestDevices();
        registerStorageDevices();
        ASSERT_EQ(ckt_NewCircuit(&c, "storage", nullptr, 0), 0);
    }
    void TearDown() override {
        if (c) ckt_DeleteCircuit(c);
    }
    GENmodel* model(int type, const char* name) {
        GENmodel* m = nullptr;
        EXPECT_EQ(ckt_FindOrCreateModel(c, type, &m, name, "", "", 0), 0);
        return m;
    }
    CktCircuit* c = nullptr;
    CtDevices devs;
};

bool insideSlot(const void* p, const GENinstance* inst, size_t from, size_t to) {
    const auto* base = reinterpret_cast<const char*>(inst);
    const auto* q = static_cast<const char*>(p);
    return q >= base + from && q < base + to;
}

// Thousands of records in one pool, each with its own host data: every
// name finds its record in any letter case, every record keeps its own
// values, and no host data overlaps a record.
TEST_F(InstanceStorageTest, ManyInstancesKeepTheirNamesValuesAndHostData) {
    GENmodel* values = model(devs.value, "vm");
    GENmodel* flags = model(devs.flags, "fm");
    constexpr int kCount = 3000;
    std::vector<GENinstance*> made;
    for (int i = 0; i < kCount; ++i) {
        // The name's text dies here: the circuit keeps its own.
        std::string name = (i % 2 ? "Rv" : "Rf") + std::to_string(i);
        GENinstance* inst = nullptr;
        ASSERT_EQ(ckt_CreateInstance(c, i % 2 ? values : flags, &inst, name.c_str(), i % 3), 0);
        made.push_back(inst);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(inst) % CktRecordPool::kAlign, 0u);
        InstanceHostData* d = inst->hostData;
        ASSERT_NE(d, nullptr);
        const size_t record = i % 2 ? sizeof(CtValueInstance) : sizeof(CtFlagsInstance);
        EXPECT_GE(reinterpret_cast<const char*>(d), reinterpret_cast<const char*>(inst) + record);
        EXPECT_EQ(d->circuit, c);
        EXPECT_EQ(d->createFlag, i % 3);
        EXPECT_EQ(inst->multiplier, 1.0);
        // Write every record's own fields and its host data in turn.
        if (i % 2)
            reinterpret_cast<CtValueInstance*>(inst)->readOnly = 1000.0 + i;
        else
            reinterpret_cast<CtFlagsInstance*>(inst)->given[1] = static_cast<uint8_t>(i & 0x7f);
        ckt_GetInstanceExtras(d)->tol = -i;
        if (i % 5 == 0) ckt_GetInstanceExtras(d)->match = i * 0.5;
    }
    for (int i = 0; i < kCount; ++i) {
        std::string asked = (i % 2 ? "rV" : "RF") + std::to_string(i);
        int type = -1;
        GENinstance* found = nullptr;
        ASSERT_EQ(ckt_FindInstance(c, &type, &found, asked.c_str()), 0) << asked;
        ASSERT_EQ(found, made[static_cast<size_t>(i)]) << asked;
        EXPECT_EQ(type, i % 2 ? devs.value : devs.flags);
        EXPECT_STREQ(found->name, ((i % 2 ? "Rv" : "Rf") + std::to_string(i)).c_str());
        if (i % 2)
            EXPECT_EQ(reinterpret_cast<CtValueInstance*>(found)->readOnly, 1000.0 + i);
        else
            EXPECT_EQ(reinterpret_cast<CtFlagsInstance*>(found)->given[1], i & 0x7f);
        EXPECT_EQ(ckt_InstanceTol(found->hostData), -i);
        EXPECT_EQ(ckt_InstanceMatch(found->hostData), i % 5 == 0 ? i * 0.5 : 0.0);
        int kind = -1;
        EXPECT_EQ(expr_LookupName(c, asked, &kind), 0);
        EXPECT_EQ(kind, kNameInstance) << asked;
    }
    // Made alternately, each type's records still lie side by side, each
    // below the one made before it: a model lists its newest instance
    // first, so following the list walks up through memory.
    for (int first : {0, 1}) {
        const auto at = [&](int k) { return reinterpret_cast<const char*>(made[static_cast<size_t>(first + 2 * k)]); };
        const ptrdiff_t stride = at(0) - at(1);
        EXPECT_GT(stride, 0);
        EXPECT_LE(stride, 256);
        for (int k = 1; k < 10; ++k) EXPECT_EQ(at(k) - at(k + 1), stride) << first << " " << k;
    }
    for (GENmodel* m : {values, flags}) {
        int ascending = 0, steps = 0;
        for (GENinstance* inst = m->firstInstance; inst && inst->next; inst = inst->next, ++steps)
            ascending += reinterpret_cast<uintptr_t>(inst->next) > reinterpret_cast<uintptr_t>(inst);
        // Only the step from one block to the next may go down.
        EXPECT_EQ(steps, kCount / 2 - 1);
        EXPECT_GE(ascending, steps - 64);
    }
    GENinstance* none = nullptr;
    EXPECT_EQ(ckt_FindInstance(c, nullptr, &none, "Rv3000"), E_NODEV);
    // A second creation of a name answers the record already made.
    GENinstance* again = nullptr;
    EXPECT_EQ(ckt_CreateInstance(c, values, &again, "RV1", 0), E_EXISTS);
    EXPECT_EQ(again, made[1]);
}

// Deleting a model gives its records back: the lookup no longer finds them,
// and records made afterwards (in the slots given back) start zeroed.
TEST_F(InstanceStorageTest, SlotsGivenBackAreFoundNoMoreAndReusedZeroed) {
    GENmodel* first = model(devs.value, "first");
    GENmodel* second = model(devs.value, "second");
    std::vector<GENinstance*> gone;
    for (int i = 0; i < 50; ++i) {
        GENinstance* inst = nullptr;
        ASSERT_EQ(ckt_CreateInstance(c, first, &inst, ("x" + std::to_string(i)).c_str(), 1), 0);
        auto* v = reinterpret_cast<CtValueInstance*>(inst);
        v->value = v->extra = v->count = v->readOnly = 7.0;
        inst->hostData->hidden = 1;
        ckt_GetInstanceExtras(inst->hostData)->tol = 3.0;
        gone.push_back(inst);
    }
    GENinstance* kept = nullptr;
    ASSERT_EQ(ckt_CreateInstance(c, second, &kept, "kept", 0), 0);
    GENinstance* found = nullptr;
    ASSERT_EQ(ckt_FindInstance(c, nullptr, &found, "x7"), 0);  // table up to date

    ASSERT_EQ(ckt_DeleteModel(c, first), 0);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ckt_FindInstance(c, nullptr, &found, ("x" + std::to_string(i)).c_str()), E_NODEV) << i;
    ASSERT_EQ(ckt_FindInstance(c, nullptr, &found, "KEPT"), 0);
    EXPECT_EQ(found, kept);

    int reused = 0;
    for (int i = 0; i < 50; ++i) {
        GENinstance* inst = nullptr;
        ASSERT_EQ(ckt_CreateInstance(c, second, &inst, ("y" + std::to_string(i)).c_str(), 0), 0);
        for (GENinstance* g : gone) reused += g == inst;
        auto* v = reinterpret_cast<CtValueInstance*>(inst);
        EXPECT_EQ(v->value, 0.0);
        EXPECT_EQ(v->readOnly, 0.0);
        EXPECT_EQ(inst->multiplier, 1.0);
        EXPECT_EQ(inst->model, second);
        EXPECT_EQ(inst->hostData->hidden, 0);
        EXPECT_EQ(inst->hostData->extras, nullptr);
        EXPECT_EQ(inst->hostData->circuit, c);
    }
    EXPECT_EQ(reused, 50);
    ASSERT_EQ(ckt_FindInstance(c, nullptr, &found, "y49"), 0);
    EXPECT_EQ(found->name, std::string("y49"));
}

// State scratch comes with the record: one zeroed 32-bit real per state,
// behind the host data; a device that frees its records itself gets records
// it can free().
TEST_F(InstanceStorageTest, StateScratchAndRecordsADeviceFreesItself) {
    GENmodel* states = model(g_statesType, "sm");
    GENinstance* a = nullptr;
    GENinstance* b = nullptr;
    ASSERT_EQ(ckt_CreateInstance(c, states, &a, "a", 0), 0);
    ASSERT_EQ(ckt_CreateInstance(c, states, &b, "b", 0), 0);
    for (GENinstance* inst : {a, b}) {
        InstanceHostData* d = inst->hostData;
        ASSERT_NE(d->stateScratch, nullptr);
        EXPECT_EQ(d->stateScratchCount, 3);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % alignof(InstanceHostData), 0u);
        EXPECT_GE(reinterpret_cast<const char*>(d), reinterpret_cast<const char*>(inst) + sizeof(StatesInstance));
        EXPECT_TRUE(insideSlot(d->stateScratch, inst, sizeof(StatesInstance), 4096));
        EXPECT_GE(reinterpret_cast<const char*>(d->stateScratch), reinterpret_cast<const char*>(d + 1));
        for (int k = 0; k < 3; ++k) EXPECT_EQ(d->stateScratch[k], 0.0f);
        const float* before = d->stateScratch;
        ckt_AllocInstanceScratch(inst, 5);  // there is one: unchanged
        EXPECT_EQ(d->stateScratch, before);
    }
    // The two slots do not overlap: a's scratch written to the full does
    // not reach b's record or host data.
    for (int k = 0; k < 3; ++k) a->hostData->stateScratch[k] = 1e30f;
    reinterpret_cast<StatesInstance*>(a)->tail = -1;
    EXPECT_EQ(reinterpret_cast<StatesInstance*>(b)->tail, 0);
    EXPECT_EQ(b->hostData->stateScratch[0], 0.0f);
    EXPECT_EQ(b->hostData->circuit, c);

    g_ownFreed = 0;
    GENmodel* own = model(g_ownFreeType, "om");
    GENinstance* o = nullptr;
    ASSERT_EQ(ckt_CreateInstance(c, own, &o, "o", 0), 0);
    EXPECT_EQ(o->hostData->pooled, 0);
    ASSERT_EQ(ckt_DeleteModel(c, own), 0);
    EXPECT_EQ(g_ownFreed, 1);
    ASSERT_EQ(ckt_DeleteModel(c, states), 0);
}

// A pooled record whose host data was replaced (through the host callbacks)
// or dropped still goes back to its pool, and the replacement is freed.
TEST_F(InstanceStorageTest, ReplacedOrDroppedHostDataStillFreesThePooledRecord) {
    GENmodel* m = model(devs.value, "vm");
    GENinstance* replaced = nullptr;
    GENinstance* dropped = nullptr;
    GENinstance* kept = nullptr;
    ASSERT_EQ(ckt_CreateInstance(c, m, &replaced, "replaced", 0), 0);
    ASSERT_EQ(ckt_CreateInstance(c, m, &dropped, "dropped", 0), 0);
    ASSERT_EQ(ckt_CreateInstance(c, m, &kept, "kept", 0), 0);
    ASSERT_EQ(replaced->hostData->pooled, 1);
    replaced->hostData = ckt_NewInstanceHostData(c);
    ckt_GetInstanceExtras(replaced->hostData)->tol = 1.0;
    ckt_FreeInstanceHostData(dropped->hostData);  // released early, in place
    dropped->hostData = nullptr;
    ASSERT_EQ(ckt_DeleteModel(c, m), 0);
    // The three slots serve the next three records of that size.
    GENmodel* again = model(devs.value, "again");
    int reused = 0;
    for (const char* name : {"a", "b", "c"}) {
        GENinstance* inst = nullptr;
        ASSERT_EQ(ckt_CreateInstance(c, again, &inst, name, 0), 0);
        reused += inst == replaced || inst == dropped || inst == kept;
        EXPECT_EQ(inst->hostData->pooled, 1);
        EXPECT_EQ(inst->hostData->extras, nullptr);
    }
    EXPECT_EQ(reused, 3);
}

// The numerical engine's non-convergence record lives in the extras of the
// few instances that failed to converge; it goes through its own free when
// the instance goes, and an instance without one has no extras.
int g_recordsFreed = 0;
void freeRecordCounted(void* record) {
    ++g_recordsFreed;
    free(record);
}
TEST_F(InstanceStorageTest, NonConvergenceRecordsLiveInTheExtrasAndGoWithTheInstance) {
    GENmodel* m = model(devs.value, "vm");
    GENinstance* failed = nullptr;
    GENinstance* fine = nullptr;
    ASSERT_EQ(ckt_CreateInstance(c, m, &failed, "failed", 0), 0);
    ASSERT_EQ(ckt_CreateInstance(c, m, &fine, "fine", 0), 0);
    EXPECT_EQ(ckt_InstanceNonConvergence(fine->hostData), nullptr);
    EXPECT_EQ(ckt_InstanceNonConvergence(nullptr), nullptr);
    InstanceExtras* extras = ckt_GetInstanceExtras(failed->hostData);
    extras->nonConvergence = calloc(1, 64);
    extras->nonConvergenceFree = freeRecordCounted;
    EXPECT_EQ(ckt_InstanceNonConvergence(failed->hostData), extras->nonConvergence);
    EXPECT_EQ(fine->hostData->extras, nullptr);
    g_recordsFreed = 0;
    ASSERT_EQ(ckt_DeleteModel(c, m), 0);
    EXPECT_EQ(g_recordsFreed, 1);
}

// The pool itself: zeroed, aligned slots; a slot given back serves only the
// next request of its own rounded size; requests beyond a block are served.
TEST(CktRecordPool, SlotsAreZeroedAlignedAndReusedBySize) {
    CktRecordPool pool;
    void* a = pool.allocate(40);
    void* b = pool.allocate(200);
    for (void* p : {a, b}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % CktRecordPool::kAlign, 0u);
    EXPECT_GE(static_cast<char*>(a) - static_cast<char*>(b), 200);  // carved downward, without overlap
    std::memset(a, 0xab, 40);
    std::memset(b, 0xcd, 200);
    pool.release(a, 40);
    void* other = pool.allocate(200);  // another size: not a's slot
    EXPECT_NE(other, a);
    void* again = pool.allocate(36);  // rounds to a's size
    EXPECT_EQ(again, a);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(static_cast<unsigned char*>(again)[i], 0) << i;
    EXPECT_EQ(static_cast<unsigned char*>(b)[199], 0xcd);  // untouched by the reuse

    void* big = pool.allocate(1 << 20);
    static_cast<char*>(big)[(1 << 20) - 1] = 1;
    EXPECT_GE(pool.reservedBytes(), size_t(1) << 20);
    std::vector<char*> many;
    for (int i = 0; i < 5000; ++i) {
        auto* p = static_cast<char*>(pool.allocate(24));
        EXPECT_EQ(p[0] | p[31], 0);
        p[0] = p[31] = 1;
        many.push_back(p);
    }
    for (size_t i = 1; i < many.size(); ++i) EXPECT_NE(many[i], many[i - 1]);
}

// The shell's heap report reads the engine allocator's figures: the pooled
// records must still show there, as the blocks that hold them.
TEST(CktRecordPool, BlocksCountInTheEngineHeapFigures) {
    const EngineHeapFigures before = sp_GetEngineHeapFigures();
    {
        CktRecordPool pool;
        pool.allocate(1 << 20);
        const EngineHeapFigures during = sp_GetEngineHeapFigures();
        EXPECT_EQ(during.blocks, before.blocks + 1);
        EXPECT_GE(during.largestBlock, long(1) << 20);
    }
    EXPECT_EQ(sp_GetEngineHeapFigures().blocks, before.blocks);
}

}  // namespace
