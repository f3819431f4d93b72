// The pseudo-transient operating point on a circuit that plain Newton cannot
// solve: an exponential junction without any voltage limiting behind a stiff
// source. Mostly the stepping strategies are left out of the sequence, so the
// pseudo-transient alone must find the point; source stepping alone would
// solve this circuit, so the default sequence reaches the pseudo-transient
// only once the steppings' own iteration budgets are cut short.
#include <gmock/gmock.h>

#include <cmath>
#include <string>

#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "DeviceTestCircuit.h"
#include "analysis/OutputServices.h"
#include "analysis/CktSetup.h"
#include "analysis/ConvShunt.h"
#include "devices/DeviceSupport.h"
#include "analysis/EventLog.h"
#include "analysis/Newton.h"
#include "analysis/OpSolver.h"
#include "platform/brismol/StringList.h"

namespace {

constexpr double kVt = 0.025852;

// gen has to stay first, because instance pointers are cast straight to Junction. The elements in
// e are kept in the order pos/pos, neg/neg, pos/neg, neg/pos.
struct Junction {
    GENinstance gen;
    int32_t pos;
    int32_t neg;
    double is;
    SpElement* e[4];
};

// Looking up the four matrix elements once lets the load add to them directly on each iteration.
// The order of rc is tied to the signs in junctionLoad: the first two entries are the diagonal and
// get +gd, the last two get -gd.
int junctionSetup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int*) {
    CktCircuit* ckt = static_cast<CktCircuit*>(head);
    for (GENmodel* m = models; m; m = m->next)
        for (GENinstance* g = m->firstInstance; g; g = g->next) {
            auto* j = reinterpret_cast<Junction*>(g);
            const int rc[4][2] = {{j->pos, j->pos}, {j->neg, j->neg}, {j->pos, j->neg}, {j->neg, j->pos}};
            for (int k = 0; k < 4; ++k) j->e[k] = num_GetMatrixElement(ckt, rc[k][0], rc[k][1]);
        }
    return 0;
}

// i = Is (exp(v / Vt) - 1), linearised at the last solution, no limiting.
int junctionLoad(GENmodel* models, CKTdeviceInterface* c) {
    for (GENmodel* m = models; m; m = m->next)
        for (GENinstance* g = m->firstInstance; g; g = g->next) {
            auto* j = reinterpret_cast<Junction*>(g);
            const double v = dev_Solution(c->rhsOld, j->pos) - dev_Solution(c->rhsOld, j->neg);
            const double ex = std::exp(v / kVt);
            // gmin enters the slope but not the current, and ieq subtracts the same gd * v. Once v
            // stops changing the two cancel, so the solution is that of the bare exponential which
            // junctionVoltage() solves. Without limiting, a guess of 5 V gives exp(193), about
            // 1e84, and a current near 1e70 A.
            const double gd = j->is * ex / kVt + c->gmin;
            const double ieq = j->is * (ex - 1) - gd * v;
            j->e[0]->real += gd;
            j->e[1]->real += gd;
            j->e[2]->real -= gd;
            j->e[3]->real -= gd;
            dev_AddRhs(c->rhs, j->pos, -ieq);
            dev_AddRhs(c->rhs, j->neg, ieq);
        }
    return 0;
}

const char* kJunctionTerminals[] = {"p", "n"};

// The static initialiser registers the type on the first call, and later calls return the same
// index. One registration therefore serves every test in the process, and the descriptor is not
// freed here.
int junctionType() {
    static int type = [] {
        auto* dev = new SPICEdev;
        dev->DEVpublic.name = "PtaTestJunction";
        dev->DEVpublic.description = "exponential junction without limiting";
        dev->DEVpublic.numTerminals = 2;
        dev->DEVpublic.terminalNames = kJunctionTerminals;
        dev->DEVsetup = junctionSetup;
        dev->DEVload = junctionLoad;
        // The instance size has to cover the whole Junction, since setup, load and build() all
        // reach past gen through a cast.
        dev->DEVinstSize = sizeof(Junction);
        dev->DEVmodSize = sizeof(GENmodel);
        int index = -1;
        dev_RegisterDevice(dev, &index);
        return index;
    }();
    return type;
}

class PseudoTransient : public DeviceTestCircuit {
public:
    void SetUp() override {
        junctionType();  // registered before the circuit is made
        DeviceTestCircuit::SetUp();
    }
    // The base TearDown is not called. Clearing the pointer keeps it from naming a deleted
    // circuit.
    void TearDown() override {
        if (ckt) ckt_DeleteCircuit(ckt);
        ckt = nullptr;
    }

    // Elements and their values come first, then the setup pass that fetches the matrix elements,
    // then the precalculation. Tests that compare the state count read it after this, as their
    // baseline without shunts.
    void build() {
        GENinstance* v1 = instance(model("Vsource", "Vsource"), "V1", {"in", "0"});
        ASSERT_EQ(setParam(v1, "dc", 5.0), 0);
        GENinstance* r1 = instance(model("Resistor", "Resistor"), "R1", {"in", "a"});
        ASSERT_EQ(setParam(r1, "r", 1e3), 0);
        GENmodel* jm = nullptr;
        ASSERT_EQ(ckt_FindOrCreateModel(ckt, junctionType(), &jm, "J", nullptr, nullptr, 0), 0);
        GENinstance* d = instance(jm, "D1", {"a", "0"});
        ASSERT_NE(d, nullptr);
        // The test type declares no instance parameters, so its current is written straight into
        // the record instead of through setParam.
        reinterpret_cast<Junction*>(d)->is = 1e-14;
        ASSERT_EQ(num_DeviceSetupPass(ckt), 0);
        ASSERT_EQ(num_DevicePrecalc(ckt), 0);
        ckt->analysisKind = 1;
    }
    // The sequence names the strategies to try: "none" leaves plain Newton alone, and a null
    // pointer selects the default sequence.
    int operatingPoint(const char* sequence) {
        ckt->options->dcopSequence = sequence;
        return num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1);
    }
    double v(const char* name) { return static_cast<double>(ckt->rhsOld[node(name)]); }
    std::vector<std::string> events() {
        StringList list;
        ana_GetEventTexts(ckt, list);
        std::vector<std::string> out;
        for (StringListNode* n = list.head; n; n = n->next) out.emplace_back(n->text.c_str());
        return out;
    }
    // The model's name is the mark of the shunts, so finding it after a run means that the cleanup
    // did not happen.
    bool hasShuntModel() {
        int t = dev_FindDeviceType("Capacitor");
        GENmodel* m = nullptr;
        return ckt_FindModel(ckt, &t, &m, "##nodeShuntModel") == 0 && m;
    }
};

// The junction voltage where 5 V behind 1 kOhm meets the exponential.
double junctionVoltage() {
    // f is the resistor current minus the junction current and falls steadily with x, so there is
    // one root, near 0.69 V at about 4.3 mA. From 0.6 V the first step overshoots to about 1.36 V,
    // and the way back takes roughly one kVt per pass, some 26 passes, well within the 100.
    double x = 0.6;
    for (int i = 0; i < 100; ++i) {
        const double f = (5 - x) / 1e3 - 1e-14 * (std::exp(x / kVt) - 1);
        const double df = -1e-3 - 1e-14 * std::exp(x / kVt) / kVt;
        x -= f / df;
    }
    return x;
}

// The other tests rest on this one: if plain Newton found the point, their success would say
// nothing about the pseudo-transient.
TEST_F(PseudoTransient, PlainNewtonFails) {
    build();
    EXPECT_NE(operatingPoint("none"), 0);
}

TEST_F(PseudoTransient, ReachesTheOperatingPointAndLeavesNoShuntsBehind) {
    build();
    const int states = ckt->stateCount;
    // Only the three transient counters are copied. The ramp steps through time as a transient
    // does, but its work has to appear in ptaIterations and leave these as they were.
    const CktStatistics before = [&] {
        CktStatistics s;
        s.tranTimePoints = ckt->statistics->tranTimePoints;
        s.acceptedTimePoints = ckt->statistics->acceptedTimePoints;
        s.tranIterations = ckt->statistics->tranIterations;
        return s;
    }();
    ASSERT_EQ(operatingPoint("PTA"), 0);
    EXPECT_NEAR(v("a"), junctionVoltage(), 1e-6);
    EXPECT_NEAR(v("in"), 5.0, 1e-9);
    EXPECT_EQ(ckt->ptaActive, 0);
    EXPECT_FALSE(hasShuntModel());
    EXPECT_EQ(ckt->stateCount, states);
    EXPECT_GT(ckt->statistics->ptaIterations, 0);
    EXPECT_EQ(ckt->statistics->tranTimePoints, before.tranTimePoints);
    EXPECT_EQ(ckt->statistics->acceptedTimePoints, before.acceptedTimePoints);
    EXPECT_EQ(ckt->statistics->tranIterations, before.tranIterations);
    EXPECT_THAT(events(), ::testing::Contains(::testing::HasSubstr("Pseudo transient started")));
}

TEST_F(PseudoTransient, ShuntsAreAddedWhileTheRampRuns) {
    build();
    const int states = ckt->stateCount;
    // Adding and removing the shunts directly, without a solve, checks the pair by itself. The
    // state count must return to its exact starting value, not merely shrink.
    num_AddShuntDevices(ckt);
    EXPECT_TRUE(hasShuntModel());
    // One capacitor (two states) on each of the used equations: in, a and V1's branch row is not a node.
    EXPECT_GT(ckt->stateCount, states);
    num_RemoveShuntDevices(ckt);
    EXPECT_FALSE(hasShuntModel());
    EXPECT_EQ(ckt->stateCount, states);
}

TEST_F(PseudoTransient, IterationBudgetFailureClearsTheRampFlag) {
    build();
    // Five iterations are too few for the ramp, which forces the failure path. That path has to
    // give its own error code and still remove the shunts.
    ckt->options->ptaMaxIters = 5;
    EXPECT_EQ(operatingPoint("PTA"), E_PTAITERLIMIT);
    EXPECT_EQ(ckt->ptaActive, 0);  // sources must not keep following the ramp
    EXPECT_FALSE(hasShuntModel());
    EXPECT_THAT(events(), ::testing::Contains(::testing::HasSubstr("Iteration limit reached")));
}

TEST_F(PseudoTransient, RampPointsGoToTheirOwnOutputWhenAsked) {
    build();
    ckt->options->ptaOutputVecs = 1;
    // These are static so that the lambdas below can use them without a capture. They are reset
    // here because statics keep their values if the test is run again in one process.
    static std::vector<double> times;
    static int opens, closes;
    times.clear();
    opens = closes = 0;
    static int dummy;
    AnalysisOutputServices out;
    out.openOutput = [](OutputRequest* r) {
        ++opens;
        EXPECT_STREQ(r->referenceName, "Time");
        EXPECT_EQ(r->kindCode, 4);
        r->output = reinterpret_cast<AnalysisOutput*>(&dummy);
        return 0;
    };
    out.writePoint = [](CktCircuit*, AnalysisOutput*, double x, const double*, const double*, int, uint8_t) {
        times.push_back(x);
        return 0;
    };
    out.closeOutput = [](AnalysisOutput*, AnalysisLineRecord*) {
        ++closes;
        return 0;
    };
    ana_SetOutputServices(out);
    const int code = operatingPoint("PTA");
    // The default services return before the first ASSERT, which could leave the test early with
    // these callbacks still installed.
    ana_SetOutputServices(AnalysisOutputServices());
    ASSERT_EQ(code, 0);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(closes, 1);
    ASSERT_GT(times.size(), 10u);
    // Times must rise strictly, so a point written twice or a step back in time fails. The last
    // one has to land on the end of the ramp.
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
    EXPECT_NEAR(times.back(), ckt->options->ptaRampTime, 1e-12);
}

// With the stepping strategies held to a single Newton iteration each (their
// own budgets, gminMaxIters and sourceMaxIters) the default sequence SOURCE,
// GMIN, PTA runs out of both and falls through to the pseudo-transient, whose
// budget is left alone; the event log tells each strategy in turn.
TEST_F(PseudoTransient, DefaultSequenceFallsThroughToPta) {
    build();
    ckt->options->sourceMaxIters = 1;
    ckt->options->gminMaxIters = 1;
    ASSERT_EQ(operatingPoint(nullptr), 0);
    EXPECT_NEAR(v("a"), junctionVoltage(), 1e-6);
    EXPECT_NEAR(v("in"), 5.0, 1e-9);
    EXPECT_EQ(ckt->ptaActive, 0);
    EXPECT_FALSE(hasShuntModel());
    const std::vector<std::string> ev = events();
    // Returns the index of the first event that starts with the text. A missing event gives -1,
    // which could satisfy the EXPECT_LT checks below, so it is reported as a failure of its own.
    auto first = [&](const char* text) {
        for (size_t i = 0; i < ev.size(); ++i)
            if (ev[i].rfind(text, 0) == 0) return static_cast<int>(i);
        ADD_FAILURE() << "no event " << text << " in " << ::testing::PrintToString(ev);
        return -1;
    };
    const int source = first("Source step started"), gmin = first("GMIN step started"),
              pta = first("Pseudo transient started"), done = first("Operating point complete");
    EXPECT_LT(source, gmin);
    EXPECT_LT(gmin, pta);
    EXPECT_LT(pta, done);
    // Source and gmin stepping both give up here, but that must not be logged as a failure of the
    // whole operating point while a later strategy succeeds.
    EXPECT_THAT(ev, ::testing::Not(::testing::Contains(::testing::StartsWith("Operating point failed"))));
}

TEST_F(PseudoTransient, ConfigPresetStaysInTheOptions) {
    build();
    // Choosing a preset overwrites the ramp time and node value in the circuit's options. They are
    // read after the run to show that they are not put back.
    ckt->options->ptaConfig = 5;
    ASSERT_EQ(operatingPoint("PTA"), 0);
    EXPECT_EQ(ckt->options->ptaRampTime, 1.0);
    EXPECT_EQ(ckt->options->ptaNodeVal, 1e-11);
    EXPECT_NEAR(v("a"), junctionVoltage(), 1e-6);
}

}  // namespace
