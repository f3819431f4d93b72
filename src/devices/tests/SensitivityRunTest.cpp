// The sensitivity analysis on the built-in elements: what it hands to the
// output, and the circuit it leaves behind (lists in their order, every
// element pointer one of the circuit's own matrix).
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/JobRunner.h"
#include "analysis/Jobs.h"
#include "analysis/MatrixInterface.h"
#include "analysis/OutputServices.h"
#include "devices/Resistor.h"

namespace {

// The output services are plain functions with no fixture pointer, so what they are handed goes
// into one global of this type. SetUp replaces it with a fresh value, which keeps one test's
// counts and names out of the next.
struct Captured {
    int opens = 0, closes = 0;
    std::string analysis, referenceName;
    int valueType = 0;
    std::vector<std::string> names;
    std::vector<double> x;
    std::vector<std::vector<std::complex<double>>> points;
};
Captured g_out;
// A token, not an object: openOutput hands it out, and the other two stubs leave their handle
// argument unnamed and unused, so the cast pointer is not read through here.
AnalysisOutput* const kOutput = reinterpret_cast<AnalysisOutput*>(&g_out);

// Copies the text out of the request, so the checks do not depend on how long the request lives. A
// null name becomes an empty string and keeps its place, since value() uses a name's index as the
// index into a point. Names are appended without a clear, so this holds for one open per test.
int openOutput(OutputRequest* r) {
    ++g_out.opens;
    g_out.analysis = r->analysisName ? r->analysisName : "";
    g_out.referenceName = r->referenceName ? r->referenceName : "";
    g_out.valueType = r->valueType;
    for (int i = 0; i < r->outputCount; ++i) g_out.names.emplace_back(r->records[i].name ? r->records[i].name : "");
    r->output = kOutput;
    r->groupName = "sens1";
    return 0;
}
int writePoint(CktCircuit*, AnalysisOutput*, double x, const double* re, const double* im, int n, uint8_t) {
    g_out.x.push_back(x);
    std::vector<std::complex<double>> p;
    // im may be null, and the values then get an imaginary part of 0.
    for (int i = 0; i < n; ++i) p.emplace_back(re[i], im ? im[i] : 0.0);
    g_out.points.push_back(p);
    return 0;
}
int closeOutput(AnalysisOutput*, AnalysisLineRecord*) {
    ++g_out.closes;
    return 0;
}

class SensitivityRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_out = Captured();
        AnalysisOutputServices services;
        services.openOutput = openOutput;
        services.writePoint = writePoint;
        services.closeOutput = closeOutput;
        ana_SetOutputServices(services);
        ASSERT_EQ(ckt_NewCircuit(&ckt, "sens", nullptr, 0), 0);
        CktNode* ground = nullptr;
        ASSERT_EQ(ckt_FindOrCreateNode(ckt, "0", nullptr, &ground), 0);
    }
    void TearDown() override {
        ckt_DeleteCircuit(ckt);
        ana_SetOutputServices(AnalysisOutputServices());
    }
    // Makes one model per device type, named m_ plus the type. The second resistor gets E_EXISTS
    // with the model already made, which is accepted, so R1 and R2 hang on one model and its
    // instance list has an order worth checking. The value goes to "dc" for a Vsource and to "r"
    // for anything else.
    GENinstance* add(const char* type, const char* name, std::vector<const char*> nodes, double value) {
        GENmodel* m = nullptr;
        const int t = dev_FindDeviceType(type);
        EXPECT_GE(t, 0) << type;
        const int rc = ckt_FindOrCreateModel(ckt, t, &m, (std::string("m_") + type).c_str(), nullptr, nullptr, 0);
        EXPECT_TRUE(rc == 0 || rc == E_EXISTS) << rc;
        GENinstance* inst = nullptr;
        EXPECT_EQ(ckt_CreateInstance(ckt, m, &inst, name, 0), 0);
        EXPECT_EQ(ckt_ConnectInstance(ckt, inst, nodes), 0);
        set(inst, std::string(type) == "Vsource" ? "dc" : "r", value);
        return inst;
    }
    void set(GENinstance* inst, const char* keyword, double value) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p)) << keyword;
        ParamValue v(value);
        ASSERT_EQ(ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1), 0) << keyword;
    }
    int run(const char* output) {
        JOB* job = nullptr;
        EXPECT_EQ(ana_CreateJob(ckt, "SENS", JString("sens"), &job, nullptr), 0);
        IFparm row;
        EXPECT_TRUE(ana_FindJobParam(job, "V", &row));
        ParamValue v;
        v.scalar.text = output;
        EXPECT_EQ(ana_SetJobParam(job, row.paramId, &v), 0);
        return ana_RunJobs(ckt, true, &line);
    }
    // Relies on names and point values having the same order. A missing name is a recorded failure
    // and gives 0; a missing point makes at() throw.
    double value(const char* name) {
        for (size_t i = 0; i < g_out.names.size(); ++i)
            if (g_out.names[i] == name) return g_out.points.at(0).at(i).real();
        ADD_FAILURE() << "no output " << name;
        return 0.0;
    }
    // Every type's models and every model's instances, in list order.
    std::vector<void*> lists() {
        // Compared as addresses, so a lost, added or reordered model or instance makes the two
        // vectors differ.
        std::vector<void*> order;
        for (int t = 0; t < ckt->deviceTypeCount; ++t)
            for (GENmodel* m = ckt->models[t]; m; m = m->next) {
                order.push_back(m);
                for (GENinstance* i = m->firstInstance; i; i = i->next) order.push_back(i);
            }
        return order;
    }

    CktCircuit* ckt = nullptr;
    AnalysisLineRecord line;
};

TEST_F(SensitivityRunTest, DividerDerivativesGoToOneRealPointOfTheOutput) {
    // 10 V over R1 = 1k and R2 = 3k (one model, two instances), out = 7.5 V.
    add("Vsource", "V1", {"in", "0"}, 10.0);
    GENinstance* r1 = add("Resistor", "R1", {"in", "out"}, 1000.0);
    add("Resistor", "R2", {"out", "0"}, 3000.0);
    set(r1, "tc1", 1e-3);
    const std::vector<void*> before = lists();
    ASSERT_EQ(run("out"), 0);

    EXPECT_EQ(g_out.opens, 1);
    EXPECT_EQ(g_out.closes, 1);
    EXPECT_EQ(g_out.analysis, "SENS");
    EXPECT_EQ(g_out.referenceName, "");
    EXPECT_EQ(g_out.valueType, OutputValueReal);
    ASSERT_EQ(g_out.points.size(), 1u);
    EXPECT_EQ(g_out.x.at(0), 0.0);
    // -V R2 / (R1 + R2)^2, V R1 / (R1 + R2)^2, R2 / (R1 + R2): relative 1e-5.
    EXPECT_NEAR(value("R1"), -1.875e-3, 2e-8);
    // With R1 + R2 = 4000 the square is 1.6e7: 10 x 3000 / 1.6e7 = 1.875e-3 for R1 and 10 x 1000 /
    // 1.6e7 = 6.25e-4 here.
    EXPECT_NEAR(value("R2"), 6.25e-4, 7e-9);
    EXPECT_NEAR(value("V1"), 0.75, 7.5e-6);
    EXPECT_NEAR(value("R1_tc1"), 0.0, 1e-15);                         // given; no effect at the nominal temperature
    for (const std::string& n : g_out.names) EXPECT_NE(n, "R2_tc1");  // zero and not principal

    // The walk put every list back, and the set-up in the delta matrix left
    // no pointer behind: each element a resistor holds is the circuit's.
    EXPECT_EQ(lists(), before);
    for (const char* name : {"R1", "R2"}) {
        int type = -1;
        GENinstance* inst = nullptr;
        ASSERT_EQ(ckt_FindInstance(ckt, &type, &inst, name), 0) << name;
        auto* r = reinterpret_cast<ResInstance*>(inst);
        ASSERT_FALSE(r->branchForm);
        const int p = r->posNode, n = r->negNode;
        // These pairs must stand in the order of the resistor's elements array. For R2 the
        // negative node is ground, so three of its four pairs touch the ground row or column, and
        // the look-up has to give the same pointers there too.
        const int rc[4][2] = {{p, p}, {n, n}, {p, n}, {n, p}};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(r->elements[k], num_GetMatrixElement(ckt, rc[k][0], rc[k][1])) << name << " element " << k;
    }
}

}  // namespace
