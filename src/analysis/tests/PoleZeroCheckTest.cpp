// The checks a pole-zero run makes before its operating point: transmission
// lines (stand-in types of the two line names, as no line device is linked
// here), shorted ports and a voltage ratio of a port to itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/JobRunner.h"
#include "analysis/Jobs.h"
#include "analysis/OutputServices.h"
#include "analysis/tests/TestCircuit.h"
#include "platform/brismol/JString.h"

namespace {

const char* kLineTerminals[] = {"p1", "n1", "p2", "n2"};

int standInType(const char* name) {
    auto* dev = new SPICEdev;
    dev->DEVpublic.name = name;
    dev->DEVpublic.description = name;
    dev->DEVpublic.numTerminals = 4;
    dev->DEVpublic.terminalNames = kLineTerminals;
    dev->DEVinstSize = sizeof(GENinstance) + 4 * sizeof(int32_t);
    dev->DEVmodSize = sizeof(GENmodel);
    int index = -1;
    dev_RegisterDevice(dev, &index);
    return index;
}

struct LineTypes {
    int tranline = standInType("Tranline");
    int ltra = standInType("LTRA");
};
const LineTypes& lineTypes() {
    static const LineTypes types;
    return types;
}

class PoleZeroCheckTest : public CircuitFixture {
protected:
    void SetUp() override {
        lineTypes();
        CircuitFixture::SetUp();
        vsource("v1", "in", "0", 1.0);
        resistor("r1", "in", "out", 1e3);
        resistor("r2", "out", "0", 1e3);
    }
    void addLine(int type) {
        GENmodel* model = nullptr;
        ASSERT_EQ(ckt_FindOrCreateModel(ckt, type, &model, "line", nullptr, nullptr, 0), 0);
        GENinstance* inst = nullptr;
        ASSERT_EQ(ckt_CreateInstance(ckt, model, &inst, "t1", 0), 0);
        ASSERT_EQ(ckt_ConnectInstance(ckt, inst, {"in", "0", "out", "0"}), 0);
    }
    void setNode(JOB* job, const char* keyword, const char* node) {
        IFparm row;
        ASSERT_TRUE(ana_FindJobParam(job, keyword, &row));
        ParamValue v;
        v.kind = PV_KIND_PLAIN;
        v.scalar.text = node;
        ASSERT_EQ(ana_SetJobParam(job, row.paramId, &v), 0) << keyword;
    }
    void setFlag(JOB* job, const char* keyword) {
        IFparm row;
        ASSERT_TRUE(ana_FindJobParam(job, keyword, &row));
        ParamValue v;
        v.kind = PV_KIND_INTEGER;
        v.scalar.integer = 1;
        ASSERT_EQ(ana_SetJobParam(job, row.paramId, &v), 0) << keyword;
    }
    // Runs `.pz i g j k type pz`; the run's code.
    int run(const char* i, const char* g, const char* j, const char* k, const char* type) {
        JOB* job = nullptr;
        EXPECT_EQ(ana_CreateJob(ckt, "PZ", "pz", &job, nullptr), 0);
        setNode(job, "nodei", i);
        setNode(job, "nodeg", g);
        setNode(job, "nodej", j);
        setNode(job, "nodek", k);
        setFlag(job, type);
        setFlag(job, "pz");
        AnalysisLineRecord line;
        const int code = ana_RunJobs(ckt, true, &line);
        AnalysisOutput* out = nullptr;
        JString group;
        EXPECT_TRUE(ana_GetJobOutput(job, &out, &group));
        EXPECT_EQ(out, nullptr);
        return code;
    }
};

TEST_F(PoleZeroCheckTest, PortsThatCannotGiveATransferFunctionFailBeforeTheOperatingPoint) {
    const struct {
        const char *i, *g, *j, *k, *type;
        int code;
    } cases[] = {
        {"in", "in", "out", "0", "vol", E_SHORT},   // input shorted
        {"in", "0", "out", "out", "cur", E_SHORT},  // output shorted
        {"out", "0", "out", "0", "vol", E_INISOUT},
        {"0", "out", "out", "0", "vol", E_INISOUT},  // the same pair swapped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.i, c.g, c.j, c.k, c.type), c.code) << c.i << " " << c.g << " " << c.j << " " << c.k;
        EXPECT_EQ(ckt->statistics->totalIterations, 0) << "an operating point was computed";
    }
}

TEST_F(PoleZeroCheckTest, ATransmissionLineOfEitherNameIsRefusedFirst) {
    for (const int type : {lineTypes().tranline, lineTypes().ltra}) {
        TearDown();
        SetUp();
        addLine(type);
        // Refused even where the ports would be the next complaint.
        EXPECT_EQ(run("in", "0", "out", "0", "vol"), E_XMISSIONLINE) << type;
        EXPECT_EQ(run("in", "in", "out", "0", "vol"), E_XMISSIONLINE) << type;
        EXPECT_EQ(ckt->statistics->totalIterations, 0);
    }
}

}  // namespace
