// A small circuit for device tests: built through the circuit API, with the
// device passes called directly through the descriptors and test-owned
// solution vectors.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "analysis/MatrixInterface.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/StringList.h"

// Tests that drive the passes by hand set all parameters first, then call setup, temperature and
// allocVectors, then set the mode and load. Fixtures that let the engine solve leave allocVectors
// alone and replace TearDown.
class DeviceTestCircuit : public ::testing::Test {
public:
    CktCircuit* ckt = nullptr;
    // These back the circuit's raw pointers once allocVectors has run, so they must not be resized
    // without setting the pointers again.
    std::vector<rhsDouble> rhs, rhsOld, irhs;

    void SetUp() override {
        ASSERT_EQ(ckt_NewCircuit(&ckt, "device test", nullptr, 0), 0);
        ASSERT_NE(ckt, nullptr);
        ASSERT_NE(ckt->matrix, nullptr);  // made with the circuit
        CktNode* ground = nullptr;        // the first node of a circuit is ground
        ASSERT_EQ(ckt_FindOrCreateNode(ckt, "0", nullptr, &ground), 0);
    }

    // The vectors belong to the fixture, so the circuit is detached from them before it is
    // deleted. Clearing ckt makes a second call harmless, which matters for tests that rebuild the
    // circuit between cases.
    void TearDown() override {
        if (!ckt) return;
        ckt->rhs = ckt->rhsOld = ckt->irhs = nullptr;
        ckt_DeleteCircuit(ckt);
        ckt = nullptr;
    }

    // The failure is not fatal: an unknown name is recorded and the negative number still goes
    // back to the caller.
    static int type(const char* name) {
        int t = dev_FindDeviceType(name);
        EXPECT_GE(t, 0) << name;
        return t;
    }

    // Asking again for the same type and name is normal here, so result 3 passes as well as 0.
    GENmodel* model(const char* typeName, const char* name) {
        GENmodel* m = nullptr;
        int rc = ckt_FindOrCreateModel(ckt, type(typeName), &m, name, nullptr, nullptr, 0);
        EXPECT_TRUE(rc == 0 || rc == 3) << rc;
        return m;
    }

    // The names are given in the type's terminal order, which fixes the sign of currents and
    // control voltages.
    GENinstance* instance(GENmodel* m, const char* name, std::vector<const char*> nodes) {
        GENinstance* inst = nullptr;
        EXPECT_EQ(ckt_CreateInstance(ckt, m, &inst, name, 0), 0);
        if (inst) {
            EXPECT_EQ(ckt_ConnectInstance(ckt, inst, nodes), 0);
        }
        return inst;
    }

    // A two-terminal instance of the type's default model, with one
    // parameter set when a keyword is given.
    GENinstance* two(const char* type, const char* name, const char* p, const char* n, const char* keyword,
                     double value) {
        GENinstance* inst = instance(model(type, type), name, {p, n});
        if (inst && keyword) {
            EXPECT_EQ(setParam(inst, keyword, value), 0) << name;
        }
        return inst;
    }

    // The engine's code is returned and not checked, so a test can also expect a refusal. An
    // unknown keyword fails the test and gives -1.
    int setParam(GENinstance* inst, const char* keyword, double value) {
        IFparm* p = nullptr;
        EXPECT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p)) << keyword;
        if (!p) return -1;
        ParamValue v(value);
        return ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
    }

    // An empty list is still sent as a vector of length 0, which lets a test give a keyword
    // without values.
    int setVector(GENinstance* inst, const char* keyword, std::vector<double> values) {
        IFparm* p = nullptr;
        EXPECT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p)) << keyword;
        if (!p) return -1;
        ParamValue v;
        v.kind = PV_KIND_REALVECTOR;
        // The array must have its length before realData is written, and the kind must say that a
        // vector is held.
        EXPECT_TRUE(SharedArrayRef::resizeReal(v.realArray, static_cast<int32_t>(values.size())));
        for (size_t i = 0; i < values.size(); ++i) SharedArrayRef::realData(v.realArray)[i] = values[i];
        return ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
    }

    int setModelParam(GENmodel* m, const char* keyword, double value) {
        IFparm* p = nullptr;
        EXPECT_TRUE(dev_FindModelParam(keyword, m, &p)) << keyword;
        if (!p) return -1;
        ParamValue v(value);
        return ckt_SetModelParam(ckt, m, p->paramId, &v, 0, -1);
    }

    // Asks through the device's own callback (no host fall-back).
    int ask(GENinstance* inst, const char* keyword, ParamValue* out) {
        IFparm* p = nullptr;
        EXPECT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p)) << keyword;
        if (!p) return -1;
        return dev_GetDevice(ckt_InstanceType(inst))->DEVask(ckt, inst, p->paramId, out, nullptr);
    }

    double askReal(GENinstance* inst, const char* keyword) {
        ParamValue v;
        EXPECT_EQ(ask(inst, keyword, &v), 0) << keyword;
        return v.scalar.real;
    }

    // The head of the type's model list. The passes below receive it, so one call handles all
    // instances of the type.
    GENmodel* models(const char* typeName) { return ckt->models[type(typeName)]; }

    // The state count that set-up advances is dropped, so tests using this helper can't rely on
    // it.
    int setup(const char* typeName) {
        int states = 0;
        return dev_GetDevice(type(typeName))->DEVsetup(ckt->matrix, models(typeName), ckt, &states);
    }
    int temperature(const char* typeName) {
        return dev_GetDevice(type(typeName))->DEVtemperature(models(typeName), ckt);
    }
    int load(const char* typeName) { return dev_GetDevice(type(typeName))->DEVload(models(typeName), ckt); }
    int acLoad(const char* typeName) { return dev_GetDevice(type(typeName))->DEVacLoad(models(typeName), ckt); }

    // Solution vectors sized for the equations made so far; entry 0 stays 0.
    void allocVectors() {
        // One extra entry holds ground at index 0, and small circuits get at least 8: three
        // equations need 4 entries and get 8. Call this after setup, because set-up adds branch
        // equations that would otherwise lie past the end.
        size_t n = static_cast<size_t>(ckt_GetEquationCount(ckt)) + 1;
        if (n < 8) n = 8;
        rhs.assign(n, 0.0L);
        rhsOld.assign(n, 0.0L);
        irhs.assign(n, 0.0L);
        ckt->rhs = rhs.data();
        ckt->rhsOld = rhsOld.data();
        ckt->irhs = irhs.data();
    }

    // An element that was never made reads as 0, the same as one holding zero.
    double element(int row, int col, bool imag = false) {
        SpElement* e = mat_GetElement(ckt->matrix, row, col);
        return e ? static_cast<double>(imag ? e->imag : e->real) : 0.0;
    }

    // Also finds branch equations by name, such as 'V1#p'.
    int node(const char* name) {
        int32_t n = -1;
        EXPECT_EQ(ckt_FindNodeNumber(ckt, name, &n), 0) << name;
        return n;
    }

    std::vector<std::string> messages(bool warnings) {
        StringList list;
        if (warnings)
            ckt_GetWarnings(ckt, list);
        else
            ckt_GetErrors(ckt, list);
        std::vector<std::string> out;
        // The texts are copied, because the list lives only until this function returns.
        for (StringListNode* n = list.head; n; n = n->next) out.emplace_back(n->text.c_str());
        return out;
    }
};
