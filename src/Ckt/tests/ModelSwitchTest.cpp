/*
 * Exercises the pass that moves an instance to another model of its group when its w lies outside
 * the bounds of the model it hangs on. The fixture helpers build binned models and instances, a
 * test then runs the pass and compares the instance's model pointer with the names on the
 * circuit's active and parked lists for that type. Creation order is part of the set-up, since a
 * new model goes to the front of the active list and the choice among candidates depends on that
 * order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModelSwitch.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/tests/CircuitTestDevices.h"

namespace {

class ModelSwitchTest : public CktTestCircuit {
protected:
    // The bounds are written by viewing the new record as CtBinModel, which holds only because the
    // type passed is devs.bin. They are set after creation, so a pass must not run before this
    // returns.
    GENmodel* model(const char* name, const char* group, double wmin, double wmax) {
        GENmodel* m = nullptr;
        EXPECT_EQ(ckt_FindOrCreateModel(c, devs.bin, &m, name, group, "", 0), 0);
        auto* bm = reinterpret_cast<CtBinModel*>(m);
        bm->wmin = wmin;
        bm->wmax = wmax;
        return m;
    }
    // The cast to CtBinInstance requires a model made by model(); a model of another type would
    // have a different record layout.
    GENinstance* inst(GENmodel* m, const char* name, double w) {
        GENinstance* i = nullptr;
        EXPECT_EQ(ckt_CreateInstance(c, m, &i, name, 0), 0);
        reinterpret_cast<CtBinInstance*>(i)->w = w;
        return i;
    }
    // Names are taken in list order, so comparing the vectors checks the order as well as the
    // membership.
    std::vector<std::string> active() const {
        std::vector<std::string> out;
        for (GENmodel* m = c->models[devs.bin]; m; m = m->next) out.push_back(m->name);
        return out;
    }
    std::vector<std::string> parked() const {
        std::vector<std::string> out;
        for (GENmodel* m = c->parkedModels[devs.bin]; m; m = m->next) out.push_back(m->name);
        return out;
    }
};

TEST_F(ModelSwitchTest, MisfitMovesToTheFittingModelAndTheEmptyOneIsParked) {
    GENmodel* m1 = model("M1", "A", 0.0, 1.0);
    GENmodel* m2 = model("M2", "A", 1.0, 2.0);  // active list: M2, M1
    GENinstance* i = inst(m1, "X1", 1.5);       // fits only M2
    // Cleared after the set-up, so the count of 1 expected below comes from the pass alone.
    ct_Counters() = CtCounters{};

    EXPECT_EQ(ckt_SwitchModels(c), 0);
    EXPECT_EQ(i->model, m2);
    EXPECT_EQ(m2->firstInstance, i);
    EXPECT_EQ(m1->firstInstance, nullptr);
    EXPECT_EQ(ct_Counters().instanceChanged, 1);
    EXPECT_EQ(active(), std::vector<std::string>{"M2"});
    EXPECT_EQ(parked(), std::vector<std::string>{"M1"});
    GENinstance* found = nullptr;
    // The name lookup must still reach the instance after it has changed models.
    EXPECT_EQ(ckt_FindInstance(c, nullptr, &found, "X1"), 0);
    EXPECT_EQ(found, i);

    // The next pass restores M1 in front, so it can take the instance back.
    reinterpret_cast<CtBinInstance*>(i)->w = 0.5;
    // A w of 0.5 is outside M2's 1 to 2 and inside M1's 0 to 1, so the two models swap places
    // between the lists.
    EXPECT_EQ(ckt_SwitchModels(c), 0);
    EXPECT_EQ(i->model, m1);
    EXPECT_EQ(active(), std::vector<std::string>{"M1"});
    EXPECT_EQ(parked(), std::vector<std::string>{"M2"});
}

TEST_F(ModelSwitchTest, CandidatesAreTriedFromTheLaterModelInTheActiveList) {
    GENmodel* m1 = model("M1", "A", 0.0, 1.0);
    GENmodel* m2 = model("M2", "A", 2.0, 5.0);
    GENmodel* m3 = model("M3", "A", 2.0, 5.0);  // active list: M3, M2, M1
    GENinstance* i = inst(m1, "X1", 3.0);       // fits M2 and M3
    // The list is walked from its tail: M1 ends at 1.0 and does not fit 3.0, M2 fits and is taken,
    // and M3 is not chosen although it fits too.
    EXPECT_EQ(ckt_SwitchModelsOfType(c, devs.bin), 0);
    EXPECT_EQ(i->model, m2);
    (void)m3;
}

TEST_F(ModelSwitchTest, ModelsWithoutGroupAreLeftAlone) {
    GENmodel* lone = model("L", "", 0.0, 1.0);
    GENinstance* i = inst(lone, "X1", 9.0);  // does not fit, but has no group
    EXPECT_EQ(ckt_SwitchModels(c), 0);
    EXPECT_EQ(i->model, lone);
    EXPECT_EQ(active(), std::vector<std::string>{"L"});
}

TEST_F(ModelSwitchTest, NoFittingModelReportsOnceAndKeepsTheGroupsFirstModel) {
    GENmodel* m1 = model("M1", "A", 0.0, 1.0);
    GENmodel* m2 = model("M2", "a", 1.0, 2.0);  // group names ignore case
    GENinstance* i = inst(m1, "X1", 7.0);
    EXPECT_EQ(ckt_SwitchModels(c), ER_GENERAL);
    EXPECT_EQ(i->model, m1);  // head of the group's list: the earliest in the active list
    EXPECT_EQ(m2->firstInstance, nullptr);
    // The second pass fails again and returns the error again, but the identical text is stored
    // once, hence a count of 1 below.
    EXPECT_EQ(ckt_SwitchModels(c), ER_GENERAL);
    StringList errors;
    ckt_GetErrors(c, errors);
    ASSERT_EQ(errors.count, 1);
    EXPECT_EQ(errors.head->text, "Cannot find compatible model for instance 'X1'");
}

TEST_F(ModelSwitchTest, TypesWithoutFitCallbackAreNeverTouched) {
    GENmodel* v = nullptr;
    // An empty model with a group is what the first test sees parked; here it has to stay on the
    // active list.
    ckt_FindOrCreateModel(c, devs.value, &v, "unused", "G", "", 0);  // no instances
    c->parkedModels[devs.value] = nullptr;
    EXPECT_EQ(ckt_SwitchModels(c), 0);
    EXPECT_EQ(c->models[devs.value], v);
    EXPECT_EQ(c->parkedModels[devs.value], nullptr);
}

TEST_F(ModelSwitchTest, BinDiagWritesOneListLinePerMove) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    CktListFile* lf = ckt_GetListFileRecord();
    void* savedStream = lf->streams[0].stream;
    // The list file record is shared, so its stream is put back before the temporary file is
    // closed; otherwise later output would go to a closed stream.
    lf->streams[0].stream = f;

    GENmodel* m1 = model("M1", "A", 0.0, 1.0);
    model("M2", "A", 1.0, 2.0);
    GENinstance* i = inst(m1, "X1", 1.5);
    c->time = 2.5e-6;
    // This pass moves X1 to M2 silently. The next one, with w at 0.5, moves it back to M1, and
    // that move alone is written.
    ckt_SwitchModels(c);  // binDiag off: nothing
    reinterpret_cast<CtBinInstance*>(i)->w = 0.5;
    c->options->binDiag = 1;
    ckt_SwitchModels(c);

    lf->streams[0].stream = savedStream;
    // The same stream was just written, so it must be repositioned before it can be read.
    rewind(f);
    char buf[256] = {};
    std::string text;
    while (fgets(buf, sizeof buf, f)) text += buf;
    fclose(f);
    EXPECT_EQ(text, "Switching model for instance 'X1' to 'M1' at '2.5e-06'\n");
}

}  // namespace
