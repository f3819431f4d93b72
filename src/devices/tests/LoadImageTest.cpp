// The resistor's and capacitor's transient steps over their load images:
// the same matrix, right-hand side and charge states, bit for bit, as the
// walks over the records, for every kind of element the image holds or
// leaves to its record; and an image that follows every change of what it
// copies (parameters, temperature, a new instance, another kind of load).
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Ckt/CktMode.h"
#include "Ckt/CktOptions.h"
#include "DeviceTestCircuit.h"
#include "analysis/CktSetup.h"
#include "analysis/Integration.h"
#include "devices/Capacitor.h"
#include "devices/Resistor.h"
#include "devices/RowAsks.h"

namespace {

class LoadImage : public DeviceTestCircuit {
public:
    std::vector<double> q0, q1;
    double* keptStates[2] = {nullptr, nullptr};

    void TearDown() override {
        if (ckt) {
            ckt->states[0] = keptStates[0];
            ckt->states[1] = keptStates[1];
        }
        DeviceTestCircuit::TearDown();
    }

    // Set-up and temperature of every device, then the state of a running
    // transient: trapezoidal of `order` at a step of 1 ns, a solution and
    // the charges of the last point.
    void startTransient(int order) {
        ASSERT_EQ(num_DeviceSetupPass(ckt), 0);
        ASSERT_EQ(num_DevicePrecalc(ckt), 0);
        allocVectors();
        for (size_t k = 1; k < rhsOld.size(); ++k) rhsOld[k] = 0.25L * static_cast<long double>(k) - 0.6L;
        q0.assign(static_cast<size_t>(ckt->stateCount) + 4, 0.0);
        q1.assign(q0.size(), 0.0);
        for (size_t k = 0; k < q1.size(); ++k) q1[k] = 1e-12 * (0.3 + 0.1 * static_cast<double>(k));
        keptStates[0] = ckt->states[0];
        keptStates[1] = ckt->states[1];
        ckt->states[0] = q0.data();
        ckt->states[1] = q1.data();
        setOrder(order);
        ckt->analysisKind = AnalysisKindTran;
        ckt->mode = CktMode::Tran | CktMode::InitNormal;
    }

    void setOrder(int order) {
        ckt->integMethod = IntegTrapezoidal;
        ckt->integOrder = order;
        ckt->timeStep = 1e-9;
        ASSERT_EQ(num_ComputeIntegCoeffs(ckt), 0);
    }

    // What a load leaves: every element's real part, the right-hand side and
    // the charge states.
    struct Result {
        std::vector<long double> elements, rhs;
        std::vector<double> q0;
        std::string current;
        bool operator==(const Result&) const = default;
    };

    // One load of both types from a cleared matrix and right-hand side and
    // the last point's charges in q0.
    Result loadBoth() { return loadOf({"Resistor", "Capacitor"}); }
    Result loadResistors() { return loadOf({"Resistor"}); }

    Result loadOf(std::vector<const char*> types) {
        mat_Clear(ckt->matrix);
        std::fill(rhs.begin(), rhs.end(), 0.0L);
        q0 = q1;
        ckt->states[0] = q0.data();
        for (const char* t : types) EXPECT_EQ(load(t), 0) << t;
        Result r;
        const int n = ckt_GetEquationCount(ckt);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                if (SpElement* e = mat_GetElement(ckt->matrix, i, j)) r.elements.push_back(e->real);
        r.rhs = rhs;
        r.q0 = q0;
        r.current = ckt->currentInstanceName ? ckt->currentInstanceName : "";
        return r;
    }

    CapInstance* cap(GENinstance* g) { return reinterpret_cast<CapInstance*>(g); }
    ResInstance* res(GENinstance* g) { return reinterpret_cast<ResInstance*>(g); }
};

// Every kind of element between nodes and to ground on either side, with
// multipliers, beside the ones the image leaves to their records (a branch
// resistor of 0 ohm, a capacitor with a series resistance, a nonlinear one,
// a branch capacitor). The first step's pass after set-up walks the records;
// the next ones go over the image, and must leave the very same values. The
// resistor's general path is the one of any other analysis.
TEST_F(LoadImage, StepOverTheImageIsTheWalkOverTheRecordsBitForBit) {
    two("Resistor", "R1", "a", "b", "r", 1e3);
    two("Resistor", "R2", "b", "0", "r", 2e3);
    two("Resistor", "R3", "0", "c", "r", 3e3);
    two("Resistor", "R0", "a", "c", "r", 0.0);
    GENinstance* r4 = two("Resistor", "R4", "b", "c", "r", 500.0);
    ASSERT_EQ(setParam(r4, "m", 2.0), 0);
    two("Capacitor", "C1", "a", "b", "c", 1e-12);
    GENinstance* c2 = two("Capacitor", "C2", "b", "0", "c", 2e-12);
    ASSERT_EQ(setParam(c2, "m", 3.0), 0);
    two("Capacitor", "C3", "0", "c", "c", 1e-12);
    GENinstance* c4 = two("Capacitor", "C4", "c", "0", "c", 1e-12);
    ASSERT_EQ(setParam(c4, "esr", 10.0), 0);
    GENinstance* c5 = two("Capacitor", "C5", "a", "0", "c", 1e-12);
    ASSERT_EQ(setParam(c5, "vc1", 0.1), 0);
    GENinstance* c6 = two("Capacitor", "C6", "b", "0", "c", 1e-12);
    ASSERT_EQ(setParam(c6, "branch", 1.0), 0);
    startTransient(2);

    struct Case {
        int order;
        uint32_t extra;
    } cases[] = {{2, 0}, {2, CktMode::InitPredict}, {1, 0}, {1, CktMode::InitPredict}};
    for (const Case& k : cases) {
        SCOPED_TRACE("order " + std::to_string(k.order) + (k.extra ? " predicted" : ""));
        setOrder(k.order);
        // A pass of another kind first, so that the step's first pass walks
        // the capacitors' records.
        ckt->mode = CktMode::Tran | CktMode::InitTran;
        loadBoth();
        ckt->mode = CktMode::Tran | k.extra;
        const Result records = loadBoth();
        for (int pass = 0; pass < 2; ++pass) {
            const Result image = loadBoth();
            EXPECT_TRUE(image == records) << "pass " << pass;
        }
        // The resistors alone: the step over their image and their walk
        // over the records in a DC pass make the same sums.
        const Result imageAlone = loadResistors();
        ckt->mode = CktMode::DcOp | CktMode::InitNormal;
        const Result recordsAlone = loadResistors();
        EXPECT_EQ(imageAlone.elements, recordsAlone.elements);
        EXPECT_EQ(imageAlone.current, recordsAlone.current);
    }
    // The step over the image stores neither the resistor's voltage nor the
    // capacitor's companion conductance; the capacitance asked is the one
    // the records' pass stored.
    ckt->mode = CktMode::Tran;
    res(r4)->voltage = -7.0;
    cap(c2)->conductance = -7.0;
    loadBoth();
    EXPECT_EQ(res(r4)->voltage, -7.0);
    EXPECT_EQ(cap(c2)->conductance, -7.0);
    EXPECT_EQ(askReal(c2, "cc"), 2e-12);
}

// One resistor and one capacitor from a to ground, changed between passes in
// every way that moves what the image copies; after each change the step's
// (a, a) element is G + m a0 C and the right-hand side -m a1 q1 (order 1,
// a0 = 1/h, a1 = -1/h: the companion current of the charge of the last
// point), by hand.
TEST_F(LoadImage, ImageFollowsEveryChangeOfWhatItCopies) {
    GENinstance* r1 = two("Resistor", "R1", "a", "0", "r", 1e3);
    GENinstance* c1 = two("Capacitor", "C1", "a", "0", "c", 1e-12);
    ASSERT_EQ(setParam(r1, "tc1", 0.01), 0);
    ASSERT_EQ(setParam(c1, "tc1", 0.02), 0);
    startTransient(1);
    const int a = node("a");
    const double h = 1e-9;
    auto expectStep = [&](double g, double mc, const char* what) {
        SCOPED_TRACE(what);
        const double qLast = q1[size_t(c1->firstState)];
        for (int pass = 0; pass < 3; ++pass) {
            loadBoth();
            EXPECT_NEAR(element(a, a), g + mc / h, 1e-12 * (g + mc / h)) << "pass " << pass;
            EXPECT_NEAR(static_cast<double>(rhs[size_t(a)]), cap(c1)->m * qLast / h, 1e-9 * std::fabs(qLast / h))
                << "pass " << pass;
        }
    };
    auto temperatures = [&] {
        ASSERT_EQ(temperature("Resistor"), 0);
        ASSERT_EQ(temperature("Capacitor"), 0);
    };
    expectStep(1e-3, 1e-12, "as built");
    ASSERT_EQ(setParam(r1, "r", 2e3), 0);
    ASSERT_EQ(setParam(c1, "c", 4e-12), 0);
    temperatures();
    expectStep(0.5e-3, 4e-12, "values changed");
    ASSERT_EQ(setParam(c1, "m", 2.0), 0);
    expectStep(0.5e-3, 8e-12, "multiplier changed, no temperature pass");
    ckt->temperature += 50.0;
    temperatures();
    expectStep(0.5e-3 / 1.5, 8e-12 * 2.0, "50 degrees warmer");
    ASSERT_EQ(setModelParam(models("Resistor"), "r", 2.0), 0);
    temperatures();
    expectStep(0.5e-3 / 3.0, 16e-12, "model multiplier");

    // A new instance heads its model's list: set up, it is in the next pass.
    GENinstance* c2 = two("Capacitor", "C2", "a", "0", "c", 3e-12);
    int states = ckt->stateCount;
    ASSERT_EQ(dev_GetDevice(type("Capacitor"))->DEVsetup(ckt->matrix, models("Capacitor"), ckt, &states), 0);
    temperatures();
    ASSERT_LT(c2->firstState + 1, static_cast<int>(q1.size()));
    q1[size_t(c2->firstState)] = 0.0;
    expectStep(0.5e-3 / 3.0, 16e-12 + 3e-12, "second capacitor, without a temperature coefficient");
}

// Another kind of load between steps stores another effective capacitance
// (the pseudo-transient value at an operating point): the step after it
// stores the capacitance at temperature again, as a walk over the records.
TEST_F(LoadImage, StepAfterAnotherKindOfLoadStoresTheCapacitanceAgain) {
    GENinstance* c1 = two("Capacitor", "C1", "a", "0", "c", 1e-12);
    ASSERT_EQ(setParam(c1, "ptaVal", 5e-12), 0);
    two("Resistor", "R1", "a", "0", "r", 1e3);
    startTransient(2);
    for (int round = 0; round < 2; ++round) {
        loadBoth();
        loadBoth();
        EXPECT_EQ(askReal(c1, "cc"), 1e-12) << round;
        ckt->ptaActive = 1;
        ckt->mode = CktMode::DcOp | CktMode::InitNormal;
        loadBoth();
        EXPECT_EQ(askReal(c1, "cc"), 5e-12) << round;
        ckt->ptaActive = 0;
        ckt->mode = CktMode::Tran;
    }
}

// An output's pass of the saved currents answers from the images once a step
// has built them, else from the records; either way each answer is the ask's,
// bit for bit, in every analysis, and a changed value, a new instance or
// another asks array is answered at once; what a pass keeps of an asks
// array under its number is made again when the images are rebuilt. Among them the elements the image
// leaves to their records (a 0 ohm branch, a capacitor with a series
// resistance).
TEST_F(LoadImage, RowPassesAnswerEachCurrentAsItsAskWithAndWithoutTheImage) {
    GENinstance* r1 = two("Resistor", "R1", "a", "b", "r", 1e3);
    two("Resistor", "R2", "b", "0", "r", 2e3);
    GENinstance* r3 = two("Resistor", "R3", "0", "c", "r", 500.0);
    ASSERT_EQ(setParam(r3, "m", 2.0), 0);
    two("Resistor", "R0", "a", "c", "r", 0.0);
    two("Capacitor", "C1", "a", "b", "c", 1e-12);
    GENinstance* c2 = two("Capacitor", "C2", "b", "0", "c", 2e-12);
    ASSERT_EQ(setParam(c2, "m", 3.0), 0);
    GENinstance* c4 = two("Capacitor", "C4", "c", "0", "c", 1e-12);
    ASSERT_EQ(setParam(c4, "esr", 10.0), 0);
    startTransient(2);
    const int a = node("a"), b = node("b");
    for (size_t k = 1; k < rhs.size(); ++k) {
        rhs[k] = 0.1L * static_cast<long double>(k);
        irhs[k] = -0.3L + 0.05L * static_cast<long double>(k);
    }
    ckt->omega = 2e6;

    // Every current of every instance of the type, both signs, in address
    // order as an output asks them.
    auto asksOf = [&](const char* typeName, std::vector<int32_t> ids) {
        std::vector<RowAsk> asks;
        for (GENmodel* m = models(typeName); m; m = m->next)
            for (GENinstance* i = m->firstInstance; i; i = i->next)
                for (int32_t id : ids)
                    for (uint32_t negate : {0u, 1u}) asks.push_back(RowAsk{i, id, 0, negate});
        std::stable_sort(asks.begin(), asks.end(), [](const RowAsk& x, const RowAsk& y) {
            return std::less<GENinstance*>()(x.instance, y.instance);
        });
        for (size_t k = 0; k < asks.size(); ++k) asks[k].at = uint32_t(asks.size() - 1 - k);
        return asks;
    };
    std::vector<RowAsk> resAsks = asksOf("Resistor", {RES_IP, RES_IN});
    std::vector<RowAsk> capAsks = asksOf("Capacitor", {CAP_IP});
    // Each array keeps its number while it stands, as an output's does.
    std::map<const std::vector<RowAsk>*, uint64_t> plans;
    auto renew = [&](const std::vector<RowAsk>& asks) { plans[&asks] = dev_NewRowAskPlan(); };
    renew(resAsks);
    renew(capAsks);
    auto pass = [&](const char* typeName, const std::vector<RowAsk>& asks) {
        const RowAskDevice* d = dev_FindRowAsk(dev_GetDevice(type(typeName))->DEVask);
        std::vector<double> row(asks.size(), -99.0);
        if (d)
            d->pass(ckt, asks.data(), asks.size(), plans.at(&asks), row.data());
        else
            ADD_FAILURE() << typeName;
        return row;
    };
    auto passAsAsked = [&](const char* typeName, const std::vector<RowAsk>& asks, const std::string& what) {
        const std::vector<double> row = pass(typeName, asks);
        for (const RowAsk& q : asks) {
            ParamValue v;
            EXPECT_EQ(dev_GetDevice(type(typeName))->DEVask(ckt, q.instance, q.paramId, &v, nullptr), 0);
            EXPECT_EQ(row[q.at], q.negate ? -v.scalar.real : v.scalar.real)
                << what << ": " << q.instance->name << " " << q.paramId << " " << q.negate;
        }
        return row;
    };
    auto passBoth = [&](const std::string& what) {
        passAsAsked("Resistor", resAsks, what);
        passAsAsked("Capacitor", capAsks, what);
    };
    // The answer of R1's RES_IP ask, not negated.
    auto r1Current = [&](const std::vector<double>& row) {
        for (const RowAsk& q : resAsks)
            if (q.instance == r1 && q.paramId == RES_IP && !q.negate) return row[q.at];
        return -99.0;
    };

    passBoth("before the first step");
    loadBoth();
    loadBoth();
    ckt->mode = CktMode::Tran;
    passBoth("images built");
    const double vab = static_cast<double>(rhsOld[size_t(a)]) - static_cast<double>(rhsOld[size_t(b)]);
    EXPECT_NEAR(r1Current(passAsAsked("Resistor", resAsks, "by hand")), vab / 1e3, 1e-15);

    // The images answer: a record field changed behind their back (as no
    // parameter change ever does) is not read.
    const std::vector<double> capImage = pass("Capacitor", capAsks);
    EXPECT_TRUE(std::any_of(capImage.begin(), capImage.end(), [](double i) { return i != 0.0; }));
    res(r1)->conductance = 7.0;
    cap(c2)->m = 5.0;
    EXPECT_EQ(r1Current(pass("Resistor", resAsks)), 1e-3 * vab);
    EXPECT_EQ(pass("Capacitor", capAsks), capImage);
    res(r1)->conductance = 1e-3;
    cap(c2)->m = 3.0;

    struct Kind {
        int32_t kind;
        uint32_t mode;
        const char* what;
    } kinds[] = {{AnalysisKindTran, CktMode::Tran | CktMode::TranOp, "transient operating point"},
                 {AnalysisKindDcOp, CktMode::DcOp, "operating point"},
                 {AnalysisKindAc, CktMode::Ac, "AC"},
                 {AnalysisKindTran, CktMode::Tran, "transient again"}};
    for (const Kind& k : kinds) {
        ckt->analysisKind = k.kind;
        ckt->mode = k.mode;
        passBoth(k.what);
    }

    // A new value drops the images: the records answer it, then the rebuilt
    // images.
    ASSERT_EQ(setParam(r1, "r", 4e3), 0);
    ASSERT_EQ(setParam(c2, "m", 2.0), 0);
    ASSERT_EQ(temperature("Resistor"), 0);
    ASSERT_EQ(temperature("Capacitor"), 0);
    EXPECT_NEAR(r1Current(passAsAsked("Resistor", resAsks, "new R1 from its record")), vab / 4e3, 1e-15);
    passAsAsked("Capacitor", capAsks, "new C2 from its record");
    loadBoth();
    ckt->mode = CktMode::Tran;
    EXPECT_NEAR(r1Current(passAsAsked("Resistor", resAsks, "new R1 from the image")), vab / 4e3, 1e-15);
    passAsAsked("Capacitor", capAsks, "new C2 from the image");

    // Another asks array, of fewer asks, is mapped anew.
    const std::vector<RowAsk> fewer(resAsks.begin() + 2, resAsks.end() - 1);
    std::vector<RowAsk> renumbered = fewer;
    for (size_t k = 0; k < renumbered.size(); ++k) renumbered[k].at = uint32_t(k);
    renew(renumbered);
    passAsAsked("Resistor", renumbered, "fewer asks");
    // The same array and length asking other things, under a new number
    // (as a new output's array may lie where an old one did).
    std::reverse(renumbered.begin(), renumbered.end());
    for (size_t k = 0; k < renumbered.size(); ++k) {
        renumbered[k].at = uint32_t(k);
        renumbered[k].paramId = renumbered[k].paramId == RES_IP ? RES_IN : RES_IP;
    }
    renew(renumbered);
    passAsAsked("Resistor", renumbered, "the same array asking other things");

    // A new instance heads its model's list: the images no longer fit until
    // a step builds them again, with it.
    two("Resistor", "R5", "a", "0", "r", 250.0);
    two("Capacitor", "C5", "a", "0", "c", 5e-12);
    int states = ckt->stateCount;
    ASSERT_EQ(dev_GetDevice(type("Resistor"))->DEVsetup(ckt->matrix, models("Resistor"), ckt, &states), 0);
    ASSERT_EQ(dev_GetDevice(type("Capacitor"))->DEVsetup(ckt->matrix, models("Capacitor"), ckt, &states), 0);
    ASSERT_EQ(temperature("Resistor"), 0);
    ASSERT_EQ(temperature("Capacitor"), 0);
    // Set up again, every capacitor has new charge states past the old ones.
    q0.resize(size_t(states) + 4, 0.0);
    q1.resize(size_t(states) + 4, 1e-12);
    ckt->states[0] = q0.data();
    ckt->states[1] = q1.data();
    passBoth("the same asks from the records");
    loadBoth();
    ckt->mode = CktMode::Tran;
    // The entries moved under the same asks: the map is made again.
    passBoth("the same asks over the rebuilt images");
    resAsks = asksOf("Resistor", {RES_IP, RES_IN});
    capAsks = asksOf("Capacitor", {CAP_IP});
    renew(resAsks);
    renew(capAsks);
    passBoth("the new instances asked too");
}

// A pass keeps one conductance or multiplier for all its asks while they
// share it: a value changed on one of them between runs of the same asks
// gives each its own again, and each answer is the new one.
TEST_F(LoadImage, RowPassesFollowAFactorChangedOnOneOfManyEqualOnes) {
    GENinstance* r1 = two("Resistor", "R1", "a", "b", "r", 1e3);
    GENinstance* r2 = two("Resistor", "R2", "b", "0", "r", 1e3);
    GENinstance* c1 = two("Capacitor", "C1", "a", "0", "c", 1e-12);
    GENinstance* c2 = two("Capacitor", "C2", "b", "0", "c", 1e-12);
    startTransient(2);
    for (size_t k = 1; k < rhs.size(); ++k) rhs[k] = 0.25L * static_cast<long double>(k);
    const std::vector<RowAsk> resAsks{{r1, RES_IP, 0, 0}, {r2, RES_IP, 1, 0}, {r2, RES_IN, 2, 1}};
    const std::vector<RowAsk> capAsks{{c1, CAP_IP, 0, 0}, {c2, CAP_IP, 1, 0}};
    const uint64_t resPlan = dev_NewRowAskPlan(), capPlan = dev_NewRowAskPlan();
    auto pass = [&](const char* typeName, const std::vector<RowAsk>& asks, uint64_t plan) {
        std::vector<double> row(asks.size(), -99.0);
        dev_FindRowAsk(dev_GetDevice(type(typeName))->DEVask)->pass(ckt, asks.data(), asks.size(), plan, row.data());
        return row;
    };
    const int a = node("a"), b = node("b");
    auto step = [&] {
        loadBoth();
        loadBoth();
        ckt->mode = CktMode::Tran;
    };
    step();
    const double va = static_cast<double>(rhsOld[size_t(a)]), vb = static_cast<double>(rhsOld[size_t(b)]);
    ASSERT_NE(va, vb);
    const double q1 = ckt->states[0][c1->firstState + 1];
    const double q2 = ckt->states[0][c2->firstState + 1];
    ASSERT_NE(q2, 0.0);
    const std::vector<double> equal = pass("Resistor", resAsks, resPlan);
    EXPECT_EQ(equal, (std::vector<double>{1e-3 * (va - vb), 1e-3 * vb, 1e-3 * vb}));
    EXPECT_EQ(pass("Capacitor", capAsks, capPlan), (std::vector<double>{q1, q2}));

    ASSERT_EQ(setParam(r2, "r", 4e3), 0);
    ASSERT_EQ(setParam(c2, "m", 3.0), 0);
    ASSERT_EQ(temperature("Resistor"), 0);
    ASSERT_EQ(temperature("Capacitor"), 0);
    step();
    const double wa = static_cast<double>(rhsOld[size_t(a)]), wb = static_cast<double>(rhsOld[size_t(b)]);
    const double p1 = ckt->states[0][c1->firstState + 1];
    const double p2 = ckt->states[0][c2->firstState + 1];
    EXPECT_EQ(pass("Resistor", resAsks, resPlan), (std::vector<double>{1e-3 * (wa - wb), 2.5e-4 * wb, 2.5e-4 * wb}));
    EXPECT_EQ(pass("Capacitor", capAsks, capPlan), (std::vector<double>{p1, 3.0 * p2}));
}

}  // namespace
