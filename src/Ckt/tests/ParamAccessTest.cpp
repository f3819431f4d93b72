/*
 * Checks how instance and model parameters are written, read, marked as given, filled with
 * defaults and copied between models. Parameters kept in a device record are named by their byte
 * offset, while tol, match, lot and the value alias use reserved ids. The tests write through the
 * circuit's calls, then look at the raw device record and the host data behind it to see what
 * really changed. Refusals are checked by their codes, and in places also by the message left in
 * the circuit's error list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/tests/CircuitTestDevices.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/EngNumbers.h"

namespace {

// Every test starts with model "rm" of the value test device and its instance "R1", with no
// parameter set yet. The base set-up runs first because the circuit and the device types used here
// are members of the base.
class ParamAccessTest : public CktTestCircuit {
protected:
    void SetUp() override {
        CktTestCircuit::SetUp();
        ASSERT_EQ(ckt_FindOrCreateModel(c, devs.value, &model, "rm", "", "", 0), 0);
        ASSERT_EQ(ckt_CreateInstance(c, model, &inst, "R1", 0), 0);
    }
    // Views the same memory as the device's own type. A write through this pointer bypasses the
    // parameter calls and so leaves the given flag as it was.
    CtValueInstance* rec() { return reinterpret_cast<CtValueInstance*>(inst); }
    CtValueModel* mrec() { return reinterpret_cast<CtValueModel*>(model); }
    // Asks without marking, which is what the final 0 means. The start value 9 is neither answer,
    // so a call that wrote nothing would show up.
    uint8_t given(int id) {
        uint8_t f = 9;
        ckt_IsInstanceParamGiven(id, &f, inst, 0);
        return f;
    }
    GENmodel* model = nullptr;
    GENinstance* inst = nullptr;
};

// The offsets double as parameter ids, so the layout of the test record decides them.
constexpr int kValue = offsetof(CtValueInstance, value);
constexpr int kExtra = offsetof(CtValueInstance, extra);
constexpr int kCount = offsetof(CtValueInstance, count);
constexpr int kRo = offsetof(CtValueInstance, readOnly);

TEST_F(ParamAccessTest, OffsetStoreServesOnlyRealsInsideTheRecord) {
    ParamValue v(4.5);
    EXPECT_EQ(ckt_SetInstanceParamAtOffset(kExtra, &v, inst), 0);
    EXPECT_DOUBLE_EQ(rec()->extra, 4.5);
    EXPECT_EQ(given(kExtra), 1);
    ParamValue out;
    EXPECT_EQ(ckt_GetInstanceParamAtOffset(kExtra, &out, inst), 0);
    EXPECT_DOUBLE_EQ(out.scalar.real, 4.5);

    // Keeps the record's bytes, so that the comparison after the loop proves that none of the
    // refused ids wrote anything.
    CtValueInstance before;
    memcpy(&before, rec(), sizeof before);
    const int past = static_cast<int>(sizeof(CtValueInstance));
    // past - 4 starts inside the record, but an 8-byte real there would run 4 bytes over the end.
    // 0 and 8 lie inside the record and are refused all the same, so the size alone does not
    // decide; -8 lies before it.
    const int cases[] = {10000, 9999, past, past - 4, 0, 8, -8};
    for (int id : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ckt_SetInstanceParamAtOffset(id, &v, inst), E_BADPARM);
        EXPECT_EQ(ckt_GetInstanceParamAtOffset(id, &out, inst), E_BADPARM);
    }
    EXPECT_EQ(memcmp(&before, rec(), sizeof before), 0);

    // The model store has the same bounds.
    EXPECT_EQ(ckt_SetModelParamAtOffset(offsetof(CtValueModel, rsh), &v, model), 0);
    EXPECT_DOUBLE_EQ(mrec()->rsh, 4.5);
    // The offset store marks the flag itself: rsh counts as given after the write, and tc1, never
    // written, does not.
    EXPECT_EQ(ckt_IsModelParamGiven(offsetof(CtValueModel, rsh), model), 1);
    EXPECT_EQ(ckt_IsModelParamGiven(offsetof(CtValueModel, tc1), model), 0);
    EXPECT_EQ(ckt_SetModelParamAtOffset(sizeof(CtValueModel), &v, model), E_BADPARM);
    EXPECT_EQ(ckt_SetModelParamAtOffset(0, &v, model), E_BADPARM);
    EXPECT_EQ(ckt_GetModelParamAtOffset(5000, &out, model), E_BADPARM);
}

TEST_F(ParamAccessTest, GivenFlagQueryAndMark) {
    uint8_t f = 9;
    // With 1 as the last argument the call reports the old state and then marks the flag, so a
    // caller can test and set in one step. A refused id also clears the answer, which is why f
    // drops from 1 to 0 further down.
    EXPECT_EQ(ckt_IsInstanceParamGiven(kValue, &f, inst, 1), 0);
    EXPECT_EQ(f, 0);  // marked, but answered as it was
    EXPECT_EQ(ckt_IsInstanceParamGiven(kValue, &f, inst, 0), 0);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(ckt_IsInstanceParamGiven(kRo, &f, inst, 1), E_BADPARM);  // not writeable: no flag
    EXPECT_EQ(f, 0);
    EXPECT_EQ(ckt_IsInstanceParamGiven(12345, &f, inst, 1), E_BADPARM);
}

TEST_F(ParamAccessTest, DefaultsFillOnlyParametersNotGiven) {
    ParamValue v(123.0);
    // Set through the circuit's call and not through rec(), because the call marks the parameter
    // as given; without the mark the defaults would overwrite 123.
    ASSERT_EQ(ckt_SetInstanceParam(c, inst, kValue, &v, -1), 0);
    // A marker that no default may replace.
    rec()->readOnly = -1.0;
    ckt_ApplyInstanceDefaults(inst);
    EXPECT_DOUBLE_EQ(rec()->value, 123.0);
    EXPECT_DOUBLE_EQ(rec()->extra, 2.5);
    EXPECT_DOUBLE_EQ(rec()->count, 3.0);      // integer default as a real
    EXPECT_DOUBLE_EQ(rec()->readOnly, -1.0);  // not writeable: no default

    ckt_ApplyModelDefaults(model);
    EXPECT_DOUBLE_EQ(mrec()->rsh, 50.0);
    EXPECT_DOUBLE_EQ(mrec()->tc1, 0.25);
}

TEST_F(ParamAccessTest, GenericToleranceParameters) {
    ParamValue out;
    // Absence is reported in two ways: an unset tol is an error, while an unset lot succeeds with
    // null text.
    EXPECT_EQ(ckt_AskInstanceParam(c, inst, PARAM_ID_TOL, &out, -1), E_BADPARM);  // not set yet
    EXPECT_EQ(ckt_AskInstanceParam(c, inst, PARAM_ID_LOT, &out, -1), 0);
    EXPECT_EQ(out.scalar.text, nullptr);

    ParamValue tol(0.05), match(0.01);
    EXPECT_EQ(ckt_SetInstanceParam(c, inst, PARAM_ID_TOL, &tol, -1), 0);
    EXPECT_EQ(ckt_SetInstanceParam(c, inst, PARAM_ID_MATCH, &match, -1), 0);
    EXPECT_EQ(ckt_AskInstanceParam(c, inst, PARAM_ID_TOL, &out, -1), 0);
    EXPECT_DOUBLE_EQ(out.scalar.real, 0.05);
    EXPECT_EQ(ckt_AskInstanceParam(c, inst, PARAM_ID_MATCH, &out, -1), 0);
    EXPECT_DOUBLE_EQ(out.scalar.real, 0.01);

    ParamValue lot;
    lot.scalar.text = "L1";
    EXPECT_EQ(ckt_SetInstanceParam(c, inst, PARAM_ID_LOT, &lot, -1), 0);
    EXPECT_EQ(ckt_AskInstanceParam(c, inst, PARAM_ID_LOT, &out, -1), 0);
    EXPECT_STREQ(out.scalar.text, "L1");

    // A device without a "value" parameter has no tol.
    GENmodel* pm = nullptr;
    GENinstance* pi = nullptr;
    ckt_FindOrCreateModel(c, devs.plain, &pm, "pm", "", "", 0);
    ckt_CreateInstance(c, pm, &pi, "P1", 0);
    EXPECT_EQ(ckt_GetValueParamId(devs.plain), -1);
    EXPECT_EQ(ckt_SetInstanceParam(c, pi, PARAM_ID_TOL, &tol, -1), E_BADPARM);
    // The refused set must not leave the tolerance flag behind on the instance.
    EXPECT_EQ(pi->hostData->tolGiven, 0);
}

TEST_F(ParamAccessTest, ValueAliasReachesTheDeviceAndMarksItsFlag) {
    EXPECT_EQ(ckt_GetValueParamId(devs.value), kValue);
    ParamValue v(2200.0);
    // The alias id is translated to the parameter that ckt_GetValueParamId names, so the write
    // lands in the value field and marks the flag of that offset, not of the alias.
    EXPECT_EQ(ckt_SetInstanceParam(c, inst, PARAM_ID_VALUE, &v, -1), 0);
    EXPECT_DOUBLE_EQ(rec()->value, 2200.0);
    EXPECT_EQ(given(kValue), 1);
    ParamValue out;
    EXPECT_EQ(ckt_AskInstanceParam(c, inst, PARAM_ID_VALUE, &out, -1), 0);
    EXPECT_DOUBLE_EQ(out.scalar.real, 2200.0);
    EXPECT_EQ(ckt_AskInstanceParam(c, inst, 30000, &out, -1), E_BADPARM);
}

TEST_F(ParamAccessTest, ExpressionsAreRefusedForToleranceParameters) {
    ParamValue e;
    // The kind is what makes this an expression; with a plain value the same id is accepted. The
    // caller gets E_BADPARM and the user gets the long message from the circuit's error list.
    e.kind = PV_KIND_PARAMEXPR;
    e.scalar.text = "2*x";
    EXPECT_EQ(ckt_SetInstanceParam(c, inst, PARAM_ID_TOL, &e, -1), E_BADPARM);
    StringList errors;
    ckt_GetErrors(c, errors);
    ASSERT_EQ(errors.count, 1);
    EXPECT_EQ(errors.head->text,
              "Instance 'R1': Expressions cannot be used for 'tol', 'match' or 'lot' parameters.\n"
              "Instead you should use an expression for the device value containing distribution\n"
              "functions such as UNIF or GAUSS");
}

TEST_F(ParamAccessTest, GivenFlagsInsideTheRecord) {
    GENmodel* fm = nullptr;
    GENinstance* fi = nullptr;
    ckt_FindOrCreateModel(c, devs.flags, &fm, "fm", "", "", 0);
    ckt_CreateInstance(c, fm, &fi, "F1", 0);
    auto* r = reinterpret_cast<CtFlagsInstance*>(fi);
    // This device keeps the given flags in its own record, so the host data must not claim to own
    // them.
    EXPECT_EQ(fi->hostData->ownsGivenFlags, 0);
    ParamValue v(8.0);
    ASSERT_EQ(ckt_SetInstanceParam(c, fi, offsetof(CtFlagsInstance, b), &v, -1), 0);
    // Flags go by the parameter's position, not by its offset: setting b marks entry 1 and leaves
    // entry 0 clear, so the defaults then fill a with 1.0 and keep b at 8.0.
    EXPECT_EQ(r->given[0], 0);
    EXPECT_EQ(r->given[1], 1);
    ckt_ApplyInstanceDefaults(fi);
    EXPECT_DOUBLE_EQ(r->a, 1.0);
    EXPECT_DOUBLE_EQ(r->b, 8.0);
    uint8_t f = 9;
    EXPECT_EQ(ckt_IsInstanceParamGiven(999, &f, fi, 1), E_BADPARM);
    EXPECT_EQ(f, 0);
}

TEST_F(ParamAccessTest, ModelParametersAndTolerances) {
    const int rsh = offsetof(CtValueModel, rsh);
    ParamValue v(75.0);
    EXPECT_EQ(ckt_SetModelParam(c, model, rsh, &v, 0, -1), 0);
    ParamValue out;
    EXPECT_EQ(ckt_AskModelParam(c, model, rsh, &out), 0);
    EXPECT_DOUBLE_EQ(out.scalar.real, 75.0);
    EXPECT_EQ(ckt_SetModelParam(c, model, 30000, &v, 0, -1), E_BADPARM);

    GENmodel* pm = nullptr;
    ckt_FindOrCreateModel(c, devs.plain, &pm, "pm", "", "", 0);
    // The plain device answers E_UNSUPP to setting and asking model parameters, a different code
    // from the E_BADPARM for an unknown id on a device that has them.
    EXPECT_EQ(ckt_SetModelParam(c, pm, 8, &v, 0, -1), E_UNSUPP);
    EXPECT_EQ(ckt_AskModelParam(c, pm, 8, &out), E_UNSUPP);

    ParamValue tol(0.1), match(0.02);
    // The fifth argument chooses the target: 0 writes the parameter itself, 1 its tol and 2 its
    // match.
    EXPECT_EQ(ckt_SetModelParam(c, model, rsh, &tol, 1, -1), 0);
    EXPECT_EQ(ckt_SetModelParam(c, model, rsh, &match, 2, -1), 0);
    ModelToleranceList* list = model->hostData->tolerances;
    ASSERT_NE(list, nullptr);
    // Both tolerances of rsh share a single record; the second call must find and extend it rather
    // than add another.
    ASSERT_EQ(list->count, 1);
    EXPECT_DOUBLE_EQ(list->head->tolValue, 0.1);
    EXPECT_DOUBLE_EQ(list->head->matchValue, 0.02);
    EXPECT_EQ(list->head->tolGiven, 1);
    EXPECT_EQ(list->head->matchGiven, 1);
    ParamValue e;
    e.kind = PV_KIND_PARAMEXPR;
    // Model tolerances have their own codes: E_TOLEXPR for an expression and E_INVALIDTOL for a
    // parameter the model does not have.
    EXPECT_EQ(ckt_SetModelParam(c, model, rsh, &e, 1, -1), E_TOLEXPR);
    EXPECT_EQ(ckt_SetModelParam(c, model, 30000, &tol, 1, -1), E_INVALIDTOL);

    GENmodel* found = nullptr;
    int id = -1;
    // Model and parameter names match without regard to case, and the code tells which of the two
    // was missing.
    EXPECT_EQ(ckt_FindModelParam(c, "RM", "TC1", &found, &id), 0);
    EXPECT_EQ(found, model);
    EXPECT_EQ(id, static_cast<int>(offsetof(CtValueModel, tc1)));
    EXPECT_EQ(ckt_FindModelParam(c, "rm", "nosuch", &found, &id), E_NOTFOUND);
    EXPECT_EQ(ckt_FindModelParam(c, "none", "tc1", &found, &id), E_NOMOD);
}

TEST_F(ParamAccessTest, CopyModelParamsCopiesGivenValuesAndReportsWhatItCannot) {
    ParamValue rsh(80.0), hidden(3.0), tol(0.2);
    // hidden can be written but not read back, so the copy has no way to fetch its value; it must
    // report that and carry on with the rest.
    ckt_SetModelParam(c, model, offsetof(CtValueModel, rsh), &rsh, 0, -1);
    ckt_SetModelParam(c, model, offsetof(CtValueModel, hidden), &hidden, 0, -1);
    ckt_SetModelParam(c, model, offsetof(CtValueModel, rsh), &tol, 1, -1);
    model->hostData->modelFlag = 4;
    GENmodel* copy = nullptr;
    ASSERT_EQ(ckt_FindOrCreateModel(c, devs.value, &copy, "rm.R2", "", "", 0), 0);
    ckt_CopyModelParams(c, copy, model);
    auto* d = reinterpret_cast<CtValueModel*>(copy);
    EXPECT_DOUBLE_EQ(d->rsh, 80.0);
    EXPECT_EQ(ckt_IsModelParamGiven(offsetof(CtValueModel, rsh), copy), 1);
    // Only given parameters are copied. tc1 was never set, so it stays not given on the copy and
    // can still receive its default.
    EXPECT_EQ(ckt_IsModelParamGiven(offsetof(CtValueModel, tc1), copy), 0);
    EXPECT_DOUBLE_EQ(d->hidden, 0.0);  // writeable but not readable
    EXPECT_EQ(copy->hostData->modelFlag, 4);
    ASSERT_NE(copy->hostData->tolerances, nullptr);
    // The copy needs its own list, or a tolerance set later on one model would change the other.
    EXPECT_NE(copy->hostData->tolerances, model->hostData->tolerances);
    EXPECT_DOUBLE_EQ(copy->hostData->tolerances->head->tolValue, 0.2);
    StringList errors;
    ckt_GetErrors(c, errors);
    ASSERT_EQ(errors.count, 1);
    EXPECT_EQ(errors.head->text,
              "Internal, module Ckt\\CKTmodParam line 319:Parameter 'hidden' for model 'rm' cannot be copied");
}

// The copy's derived values come from the device's set-up run on the copy
// alone: during the call it has neither instances nor a next model, and both
// links are back afterwards. Tolerance records are copied in their order.
TEST_F(ParamAccessTest, CopyModelParamsSetsUpTheCopyAloneAndKeepsTheToleranceOrder) {
    // A record for a new parameter goes to the head of the list, so tc1, set last, comes first.
    // Copying by the same head insertion in source order would turn the list round.
    ParamValue tolRsh(0.1), matchRsh(0.3), tolTc1(0.2);
    ASSERT_EQ(ckt_SetModelParam(c, model, offsetof(CtValueModel, rsh), &tolRsh, 1, -1), 0);
    ASSERT_EQ(ckt_SetModelParam(c, model, offsetof(CtValueModel, rsh), &matchRsh, 2, -1), 0);
    ASSERT_EQ(ckt_SetModelParam(c, model, offsetof(CtValueModel, tc1), &tolTc1, 1, -1), 0);

    GENmodel* copy = nullptr;
    ASSERT_EQ(ckt_FindOrCreateModel(c, devs.value, &copy, "rm.copy", "", "", 0), 0);
    GENinstance* copyInst = nullptr;
    ASSERT_EQ(ckt_CreateInstance(c, copy, &copyInst, "R2", 0), 0);
    // The test needs both links to be non-null here; otherwise the null checks after the copy
    // would prove nothing.
    ASSERT_EQ(copy->next, model);  // the copy is the head of the type's list
    CtCounters& k = ct_Counters();
    // Cleared right before the copy, so that setupCalls counts nothing but the set-up run made by
    // the copy.
    k = CtCounters{};
    ckt_CopyModelParams(c, copy, model);

    EXPECT_EQ(k.setupCalls, 1);
    EXPECT_EQ(k.setupModels, copy);
    EXPECT_EQ(k.setupFirstInstance, nullptr);
    EXPECT_EQ(k.setupNext, nullptr);
    // The counter holds the interface pointer, so the circuit is converted to the same type before
    // the two are compared.
    EXPECT_EQ(k.setupCircuit, static_cast<CKTdeviceInterface*>(c));
    EXPECT_EQ(copy->firstInstance, copyInst);
    EXPECT_EQ(copy->next, model);

    // Source list, head first: tc1 (tol 0.2), rsh (tol 0.1, match 0.3).
    ModelToleranceList* list = copy->hostData->tolerances;
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    const ModelTolerance* first = list->head;
    ASSERT_NE(first, nullptr);
    const ModelTolerance* second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(first->paramId, static_cast<int>(offsetof(CtValueModel, tc1)));
    EXPECT_DOUBLE_EQ(first->tolValue, 0.2);
    EXPECT_EQ(first->matchGiven, 0);
    EXPECT_EQ(second->paramId, static_cast<int>(offsetof(CtValueModel, rsh)));
    EXPECT_DOUBLE_EQ(second->tolValue, 0.1);
    EXPECT_DOUBLE_EQ(second->matchValue, 0.3);
    EXPECT_EQ(second->tolGiven, 1);
    EXPECT_EQ(second->matchGiven, 1);
    // The records themselves must be new ones, not just the list that holds them.
    EXPECT_NE(first, model->hostData->tolerances->head);
}

TEST_F(ParamAccessTest, PhysicalTypeComesFromTheUnitOfTheInstanceRow) {
    // Codes are those of the result vectors (the resistor's table is checked
    // with the resistor).
    EXPECT_EQ(ckt_GetParamPhysType(devs.value, kValue), PT_OHM);
    EXPECT_EQ(ckt_GetParamPhysType(devs.value, 29999), 0);  // no such row
    EXPECT_EQ(ckt_GetParamPhysType(-1, kValue), 0);         // no such type
}

}  // namespace
