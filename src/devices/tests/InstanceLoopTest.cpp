// The framework's instance walk with work per model: every model gets its
// step, instances or none; a model can be passed over; a code ends the walk.
#include <gtest/gtest.h>

#include <string>

#include "devices/DeviceSupport.h"

namespace {

struct LoopModel {
    GENmodel gen;
};
struct LoopInstance {
    GENinstance gen;
};

// Three models: "a" with instances a1 and a2, "b" with none, "c" with c1.
struct ThreeModels {
    LoopModel a{}, b{}, c{};
    LoopInstance a1{}, a2{}, c1{};
    CKTdeviceInterface ckt{};
    ThreeModels() {
        a.gen.name = "a";
        b.gen.name = "b";
        c.gen.name = "c";
        a1.gen.name = "a1";
        a2.gen.name = "a2";
        c1.gen.name = "c1";
        a.gen.next = &b.gen;
        b.gen.next = &c.gen;
        a.gen.firstInstance = &a1.gen;
        a1.gen.next = &a2.gen;
        c.gen.firstInstance = &c1.gen;
    }
    GENmodel* models() { return &a.gen; }
};

TEST(InstanceLoop, PerModelStepRunsForEveryModelAndNamesEachInstance) {
    ThreeModels t;
    std::string walk;
    const int rc = dev_ForEachInstance<LoopModel, LoopInstance>(
        t.models(), &t.ckt,
        [&](LoopModel* m) {
            walk += std::string("[") + m->gen.name + "]";
            return 0;
        },
        [&](LoopModel* m, LoopInstance*) {
            walk += std::string(m->gen.name) + ":" + t.ckt.currentInstanceName + " ";
            return 0;
        });
    EXPECT_EQ(rc, 0);
    // "b" has no instances and still gets its model step.
    EXPECT_EQ(walk, "[a]a:a1 a:a2 [b][c]c:c1 ");
}

TEST(InstanceLoop, SkippedModelLeavesOutItsInstancesAndACodeEndsTheWalk) {
    ThreeModels t;
    std::string walk;
    int rc = dev_ForEachInstance<LoopModel, LoopInstance>(
        t.models(), &t.ckt, [](LoopModel* m) { return m->gen.name[0] == 'a' ? dev_SkipInstances : 0; },
        [&](LoopModel*, LoopInstance* i) {
            walk += std::string(i->gen.name) + " ";
            return 0;
        });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(walk, "c1 ");

    walk.clear();
    rc = dev_ForEachInstance<LoopModel, LoopInstance>(
        t.models(), &t.ckt, [](LoopModel*) { return 0; },
        [&](LoopModel*, LoopInstance* i) {
            walk += std::string(i->gen.name) + " ";
            return std::string(i->gen.name) == "a2" ? 8 : 0;
        });
    EXPECT_EQ(rc, 8);
    EXPECT_EQ(walk, "a1 a2 ");
    EXPECT_STREQ(t.ckt.currentInstanceName, "a2");

    // A model step's code ends the walk before that model's instances.
    walk.clear();
    rc = dev_ForEachInstance<LoopModel, LoopInstance>(
        t.models(), &t.ckt, [](LoopModel* m) { return m->gen.name[0] == 'c' ? 7 : 0; },
        [&](LoopModel*, LoopInstance* i) {
            walk += std::string(i->gen.name) + " ";
            return 0;
        });
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(walk, "a1 a2 ");
}

}  // namespace
