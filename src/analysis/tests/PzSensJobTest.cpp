// The pole-zero and sensitivity jobs: every keyword set and asked back by
// keyword, the codes of bad ids and values, and a run that fails plainly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/DevDefs.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/JobRunner.h"
#include "analysis/Jobs.h"
#include "analysis/OutputServices.h"
#include "analysis/tests/TestCircuit.h"
#include "platform/brismol/JString.h"

using ::testing::Contains;

namespace {

class PzSensJobTest : public CircuitFixture {
protected:
    void SetUp() override {
        CircuitFixture::SetUp();
        vsource("v1", "in", "0", 1.0);
        resistor("r1", "in", "out", 1e3);
        resistor("r2", "out", "0", 1e3);
    }
    JOB* create(const char* name) {
        JOB* job = nullptr;
        EXPECT_EQ(ana_CreateJob(ckt, name, "job", &job, nullptr), 0);
        return job;
    }
    int32_t id(JOB* job, const char* keyword) {
        IFparm row;
        EXPECT_TRUE(ana_FindJobParam(job, keyword, &row)) << keyword;
        return row.paramId;
    }
    int setText(JOB* job, const char* keyword, const char* text) {
        ParamValue v;
        v.kind = PV_KIND_PLAIN;
        v.scalar.text = text;
        return ana_SetJobParam(job, id(job, keyword), &v);
    }
    int setInt(JOB* job, const char* keyword, int32_t x) {
        ParamValue v;
        v.kind = PV_KIND_INTEGER;
        v.scalar.integer = x;
        return ana_SetJobParam(job, id(job, keyword), &v);
    }
    int setReal(JOB* job, const char* keyword, double x) {
        ParamValue v(x);
        return ana_SetJobParam(job, id(job, keyword), &v);
    }
    std::string askText(JOB* job, const char* keyword) {
        ParamValue v;
        EXPECT_EQ(ana_AskJobParam(job, id(job, keyword), &v), 0) << keyword;
        return v.scalar.text ? v.scalar.text : "(null)";
    }
    int32_t askInt(JOB* job, const char* keyword) {
        ParamValue v;
        EXPECT_EQ(ana_AskJobParam(job, id(job, keyword), &v), 0) << keyword;
        EXPECT_EQ(v.kind, PV_KIND_INTEGER) << keyword;
        return v.scalar.integer;
    }
    double askReal(JOB* job, const char* keyword) {
        ParamValue v;
        EXPECT_EQ(ana_AskJobParam(job, id(job, keyword), &v), 0) << keyword;
        EXPECT_EQ(v.kind, PV_KIND_REAL) << keyword;
        return v.scalar.real;
    }
};

struct RowSpec {
    const char* keyword;
    int32_t id;
    int32_t flags;
};

void expectTable(JOB* job, const char* name, const char* description, const std::vector<RowSpec>& rows) {
    AnalysisDescriptorInfo info{};
    ASSERT_TRUE(ana_GetDescriptorInfo(job, &info));
    EXPECT_STREQ(info.name, name);
    EXPECT_STREQ(info.description, description);
    ASSERT_EQ(info.numParms, static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const IFparm& p = info.parms[i];
        EXPECT_STREQ(p.keyword, rows[i].keyword) << i;
        EXPECT_EQ(p.paramId, rows[i].id) << rows[i].keyword;
        EXPECT_EQ(p.dataType, rows[i].flags) << rows[i].keyword;
        EXPECT_STREQ(p.unitName, "PT_UNKNOWN") << rows[i].keyword;
        EXPECT_EQ(p.minValue, 0.0);
        EXPECT_EQ(p.maxValue, 0.0);
        EXPECT_STREQ(p.helpText, "") << rows[i].keyword;
    }
}

TEST_F(PzSensJobTest, PoleZeroTable) {
    JOB* pz = create("pz");
    expectTable(pz, "PZ", "Pole-Zero",
                {{"nodei", 1, 0x2010},
                 {"nodeg", 2, 0x2010},
                 {"nodej", 3, 0x2010},
                 {"nodek", 4, 0x2010},
                 {"vol", 5, 0x2001},
                 {"cur", 6, 0x2001},
                 {"pol", 7, 0x2001},
                 {"zer", 8, 0x2001},
                 {"pz", 9, 0x2001},
                 {"nodeiname", 10, 0x1020},
                 {"nodegname", 11, 0x1020},
                 {"nodejname", 12, 0x1020},
                 {"nodekname", 13, 0x1020},
                 {"volcur", 14, 0x1020},
                 {"polzer", 15, 0x1020}});
    EXPECT_EQ(ana_QueryCurrentJob(ckt), 0);
}

TEST_F(PzSensJobTest, SensitivityTable) {
    JOB* sens = create("Sens");
    expectTable(sens, "SENS", "Sensitivity",
                {{"V", 2, 0x2010},
                 {"VN", 3, 0x2010},
                 {"posname", 26, 0x1020},
                 {"negname", 27, 0x1020},
                 {"I", 4, 0x3040},
                 {"grad", 28, 0x1020},
                 {"start", 6, 0x3004},
                 {"stop", 7, 0x3004},
                 {"numsteps", 8, 0x3002},
                 {"dec", 9, 0x2001},
                 {"oct", 10, 0x2001},
                 {"lin", 11, 0x2001},
                 {"dc", 15, 0x2001}});
    EXPECT_EQ(ana_QueryCurrentJob(ckt), 0);
}

TEST_F(PzSensJobTest, PoleZeroNodesStoreTheirEquationAndAnswerTheirName) {
    ASSERT_EQ(setup(), 0);
    JOB* pz = create("PZ");
    // Unset ports stand on ground.
    EXPECT_EQ(askText(pz, "nodeiname"), "0");
    const struct {
        const char* set;
        const char* node;
        const char* askName;
    } cases[] = {{"nodei", "in", "nodeiname"},
                 {"nodeg", "0", "nodegname"},
                 {"nodej", "out", "nodejname"},
                 {"nodek", "in", "nodekname"}};
    for (const auto& c : cases) {
        EXPECT_EQ(setText(pz, c.set, c.node), 0) << c.set;
        EXPECT_EQ(askText(pz, c.set), c.node) << c.set;
        EXPECT_EQ(askText(pz, c.askName), c.node) << c.askName;
    }
    // A node the circuit lacks, or no name at all, leaves the port alone.
    EXPECT_EQ(setText(pz, "nodej", "nowhere"), E_NOTFOUND);
    EXPECT_EQ(setText(pz, "nodej", nullptr), E_PARMVAL);
    EXPECT_EQ(askText(pz, "nodejname"), "out");
}

TEST_F(PzSensJobTest, PoleZeroSelectionFlags) {
    JOB* pz = create("pz");
    EXPECT_EQ(askText(pz, "volcur"), "cur");
    EXPECT_EQ(askText(pz, "polzer"), "Unknown");
    // keyword set -> volcur, polzer, then the flags vol cur pol zer pz asked back
    const struct {
        const char* keyword;
        const char* volcur;
        const char* polzer;
        int flags[5];
    } steps[] = {{"vol", "vol", "Unknown", {1, 0, 0, 0, 0}},
                 {"pol", "vol", "pol", {1, 0, 1, 0, 0}},
                 {"cur", "cur", "pol", {0, 1, 1, 0, 0}},
                 {"zer", "cur", "zer", {0, 1, 0, 1, 0}},
                 {"pz", "cur", "pz", {0, 1, 0, 0, 1}}};
    const char* flags[] = {"vol", "cur", "pol", "zer", "pz"};
    for (const auto& s : steps) {
        EXPECT_EQ(setInt(pz, s.keyword, 1), 0) << s.keyword;
        EXPECT_EQ(askText(pz, "volcur"), s.volcur) << s.keyword;
        EXPECT_EQ(askText(pz, "polzer"), s.polzer) << s.keyword;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(askInt(pz, flags[i]), s.flags[i]) << s.keyword << " " << flags[i];
    }
    // A false flag changes nothing.
    EXPECT_EQ(setInt(pz, "vol", 0), 0);
    EXPECT_EQ(setInt(pz, "pol", 0), 0);
    EXPECT_EQ(askText(pz, "volcur"), "cur");
    EXPECT_EQ(askText(pz, "polzer"), "pz");
}

TEST_F(PzSensJobTest, SensitivityOutputAndSweep) {
    ASSERT_EQ(setup(), 0);
    JOB* sens = create("SENS");
    EXPECT_EQ(askText(sens, "posname"), "");
    EXPECT_EQ(askText(sens, "negname"), "");
    EXPECT_EQ(askText(sens, "I"), "");
    EXPECT_EQ(askText(sens, "grad"), "Unknown");

    EXPECT_EQ(setText(sens, "V", "out"), 0);
    EXPECT_EQ(setText(sens, "VN", "in"), 0);
    EXPECT_EQ(askText(sens, "posname"), "out");
    EXPECT_EQ(askText(sens, "negname"), "in");
    EXPECT_EQ(askText(sens, "grad"), "LIN");  // V selects a DC sensitivity
    // A new output clears the reference node.
    EXPECT_EQ(setText(sens, "V", "in"), 0);
    EXPECT_EQ(askText(sens, "negname"), "");

    // keyword -> grad; the flags select their mode whatever the value.
    const struct {
        const char* keyword;
        int32_t value;
        const char* grad;
    } modes[] = {{"dec", 1, "DEC"}, {"oct", 0, "OCT"}, {"lin", 1, "LIN"}, {"dec", 0, "DEC"}, {"dc", 0, "LIN"}};
    for (const auto& m : modes) {
        EXPECT_EQ(setInt(sens, m.keyword, m.value), 0) << m.keyword;
        EXPECT_EQ(askText(sens, "grad"), m.grad) << m.keyword;
    }
    EXPECT_EQ(setInt(sens, "dec", 1), 0);
    EXPECT_EQ(setReal(sens, "start", 10.0), 0);
    EXPECT_EQ(setReal(sens, "stop", 1e6), 0);
    EXPECT_EQ(setInt(sens, "numsteps", 7), 0);
    EXPECT_EQ(askReal(sens, "start"), 10.0);
    EXPECT_EQ(askReal(sens, "stop"), 1e6);
    EXPECT_EQ(askInt(sens, "numsteps"), 7);
    EXPECT_EQ(askText(sens, "grad"), "DEC");

    // I makes the output a current and goes back to DC: a sweep keyword must follow it.
    EXPECT_EQ(setText(sens, "I", "v1"), 0);
    EXPECT_EQ(askText(sens, "I"), "v1");
    EXPECT_EQ(askText(sens, "grad"), "LIN");

    EXPECT_EQ(setText(sens, "V", "nowhere"), E_NOTFOUND);
    EXPECT_EQ(setText(sens, "VN", nullptr), E_PARMVAL);
    EXPECT_EQ(setText(sens, "I", nullptr), E_PARMVAL);
    EXPECT_EQ(askText(sens, "posname"), "in");
    EXPECT_EQ(askText(sens, "I"), "v1");
}

TEST_F(PzSensJobTest, UnknownIdsAndAskOnlyRows) {
    for (const char* name : {"PZ", "SENS"}) {
        JOB* job = create(name);
        ParamValue v(1.0);
        EXPECT_EQ(ana_SetJobParam(job, 0, &v), E_BADPARM) << name;
        EXPECT_EQ(ana_SetJobParam(job, 99, &v), E_BADPARM) << name;
        EXPECT_EQ(ana_AskJobParam(job, 99, &v), E_BADPARM) << name;
        EXPECT_EQ(ana_SetJobParam(job, 1, nullptr), E_BADPARM) << name;
    }
    // Rows that are only asked cannot be set, rows that are only set cannot be asked.
    JOB* pz = create("PZ");
    EXPECT_EQ(setText(pz, "nodeiname", "in"), E_BADPARM);
    EXPECT_EQ(setText(pz, "polzer", "pol"), E_BADPARM);
    JOB* sens = create("SENS");
    EXPECT_EQ(setText(sens, "grad", "DEC"), E_BADPARM);
    EXPECT_EQ(setText(sens, "posname", "out"), E_BADPARM);
    ParamValue v;
    EXPECT_EQ(ana_AskJobParam(sens, id(sens, "dec"), &v), E_BADPARM);
    EXPECT_EQ(ana_AskJobParam(sens, id(sens, "V"), &v), E_BADPARM);
}

}  // namespace
