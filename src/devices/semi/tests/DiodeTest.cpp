/*
 * Solves small circuits built round a diode and compares currents, conductances, capacitances,
 * charge, noise and messages with values worked out in the tests themselves. Expected operating
 * points come from bisecting the circuit's current balance, so a match covers both the model
 * equations and the Newton solution. The model record appears with the first diode, so parameters
 * are set after the circuit is built and before solve() or prepare(). Small-signal checks then
 * call acMatrix() on the solved point, while checks of one load mode or of a refused set-up call
 * prepare(), load() or setup() directly.
 */
#include <cmath>
#include <cstring>

#include "Ckt/ErrorCodes.h"
#include "SemiTestCircuit.h"
#include "analysis/NoiseSources.h"
#include "devices/semi/Diode.h"

namespace {

// Reinterprets the generic record without a check, so it may be given only instances created from
// a Diode model.
DioInstance* dio(GENinstance* g) { return reinterpret_cast<DioInstance*>(g); }

// Fixture whose diodes share one model, so a model parameter set in a test applies to each diode
// in its circuit.
class DiodeTest : public SemiTestCircuit {
public:
    // Null until diode() is first called; modelParam() depends on it being set.
    GENmodel* dmod = nullptr;

    GENinstance* diode(const char* name, const char* p, const char* n) {
        if (!dmod) dmod = model("Diode", "dmod");
        return instance(dmod, name, {p, n});
    }
    // ASSERT in a helper leaves the helper, not the test: a refused parameter marks the test
    // failed, yet the test body runs on.
    void modelParam(const char* keyword, double value) { ASSERT_EQ(setModelParam(dmod, keyword, value), 0); }

    // 5 V through 1 kohm into the diode D1 from a to 0.
    GENinstance* forwardCircuit() {
        two("Vsource", "V1", "in", "0", "dc", 5.0);
        two("Resistor", "R1", "in", "a", "r", 1000.0);
        return diode("D1", "a", "0");
    }
};

// The diode equation with the gmin shunt, worked independently of the model.
double idealCurrent(double vd, double is, double n, double gmin) {
    // The -1 makes the current exactly zero at vd = 0. At vd = 0.692868 with is = 1e-14 and n = 1
    // the exponential term gives about 4.307 mA.
    return is * (std::exp(vd / (n * kVt27)) - 1.0) + gmin * vd;
}

// Needs no circuit, because the tables belong to the device type. The ASSERTs on counts come
// before the array reads that depend on them.
TEST(DiodeDescriptor, TablesAndRecords) {
    int t = dev_FindDeviceType("diode");
    ASSERT_GE(t, 0);
    SPICEdev* dev = dev_GetDevice(t);
    EXPECT_STREQ(dev->DEVpublic.name, "Diode");
    EXPECT_EQ(dev->DEVpublic.numInstanceParms, 15);
    EXPECT_EQ(dev->DEVpublic.numModelParms, 31);
    ASSERT_EQ(dev->numNoiseSources, 4);
    EXPECT_STREQ(dev->noiseSourceNames[3], "");  // the total, not an end marker
    ASSERT_EQ(dev->numStates, 1);
    EXPECT_EQ(dev->stateOffsets[0], DIO_ST_QD);
    EXPECT_EQ(dev->currents[0].currentParamId, DIO_ID);
    EXPECT_EQ(dev->DEVpzSetup, dev->DEVsetup);
    IFparm *a = nullptr, *b = nullptr;
    ASSERT_TRUE(dev_FindModelParamForType("cjo", t, &a));
    ASSERT_TRUE(dev_FindModelParamForType("cj0", t, &b));
    // Both spellings must reach one parameter and one given flag, or setting cj0 would go
    // unnoticed by code that tests whether cjo was given.
    EXPECT_EQ(a->paramId, b->paramId);
    EXPECT_EQ(a->givenIndex, b->givenIndex);
    // The built-in order puts the diode before the basic elements.
    EXPECT_LT(t, dev_FindDeviceType("Isource"));
}

TEST_F(DiodeTest, ForwardOperatingPointMatchesTheDiodeEquation) {
    GENinstance* d = forwardCircuit();
    solve();
    const double gmin = ckt->gmin;
    // At 0 V the resistor supplies 5 mA and the diode takes nothing; at 1 V the exponential far
    // exceeds the 4 mA supplied. The sign change brackets the root.
    double vd = bisect([&](double x) { return (5.0 - x) / 1000.0 - idealCurrent(x, 1e-14, 1.0, gmin); }, 0.0, 1.0);
    EXPECT_NEAR(vd, 0.692868, 1e-6);
    EXPECT_NEAR(v("a"), vd, 1e-9);
    EXPECT_NEAR(askReal(d, "Id"), (5.0 - vd) / 1000.0, 1e-12);
    EXPECT_NEAR(askReal(d, "Id"), 4.30713e-3, 1e-8);
    // g = is/vt e^(vd/vt) + gmin, the junction's own conductance.
    EXPECT_NEAR(askReal(d, "g"), 1e-14 / kVt27 * std::exp(vd / kVt27) + gmin, 1e-9);
    EXPECT_NEAR(askReal(d, "g"), 0.166529, 1e-6);
    EXPECT_NEAR(askReal(d, "vd_internal"), vd, 1e-9);
    EXPECT_NEAR(askReal(d, "pwr"), vd * (5.0 - vd) / 1000.0, 1e-11);
    // Equals vt ln(vt / (sqrt(2) is)): with vt about 0.025865 and is = 1e-14 this is 0.7303 V.
    EXPECT_NEAR(dio(d)->vcrit, 0.730268, 1e-6);
    EXPECT_EQ(node("a"), dio(d)->posPrime);  // rs = 0: no internal node
    int32_t n = -1;
    EXPECT_NE(ckt_FindNodeNumber(ckt, "D1#internal", &n), 0);
}

// With n = 2 the exponent's scale doubles. The current is about 4.211 mA, so vd = 2 vt ln(4.211e-3
// / 1e-9), about 0.789 V.
TEST_F(DiodeTest, EmissionCoefficientTwo) {
    forwardCircuit();
    modelParam("is", 1e-9);
    modelParam("n", 2.0);
    solve();
    const double gmin = ckt->gmin;
    double vd = bisect([&](double x) { return (5.0 - x) / 1000.0 - idealCurrent(x, 1e-9, 2.0, gmin); }, 0.0, 2.0);
    EXPECT_NEAR(vd, 0.789023, 1e-6);
    EXPECT_NEAR(v("a"), vd, 1e-9);
}

// Area divides the series resistance and multiplies the saturation current, so both the drop and
// the junction equation change: 10 / 4 = 2.5 ohm and 1e-14 x 4 = 4e-14 A.
TEST_F(DiodeTest, SeriesResistanceScalesWithAreaAndMultipliers) {
    GENinstance* d = forwardCircuit();
    modelParam("rs", 10.0);
    ASSERT_EQ(setParam(d, "area", 4.0), 0);
    solve();
    // rs/area = 2.5 ohm in series; the junction carries I with is x area.
    const double gmin = ckt->gmin;
    // The unknown is the terminal voltage; the junction voltage follows from it by taking off the
    // series drop, which leaves one equation to bisect.
    double va = bisect(
        [&](double x) {
            double i = (5.0 - x) / 1000.0;
            double vj = x - 2.5 * i;
            return i - idealCurrent(vj, 4e-14, 1.0, gmin);
        },
        0.0, 1.5);
    EXPECT_NEAR(v("a"), va, 1e-9);
    const double i = (5.0 - va) / 1000.0;
    EXPECT_NEAR(v("a") - v("D1#internal"), 2.5 * i, 1e-9);
    EXPECT_EQ(dio(d)->posPrime, node("D1#internal"));
    // The reported resistance is the stamped one.
    EXPECT_NEAR(askReal(d, "Rs"), 2.5, 1e-12);
    ASSERT_EQ(setParam(d, "m", 2.0), 0);
    // No new solve is made after m is set, so the query itself must take the multiplier into
    // account: 10 / (4 x 2) = 1.25 ohm.
    EXPECT_NEAR(askReal(d, "Rs"), 1.25, 1e-12);
}

TEST_F(DiodeTest, ReverseBiasGivesTheSaturationCurrent) {
    two("Vsource", "V1", "k", "0", "dc", 1.0);
    GENinstance* d = diode("D1", "0", "k");
    solve();
    // vd = -1 V is far below -10 vt: the exponential is dropped.
    EXPECT_NEAR(askReal(d, "Id"), -1e-14 - ckt->gmin * 1.0, 1e-20);
    // With the exponential gone its slope is gone too, and the shunt is the whole conductance.
    EXPECT_NEAR(askReal(d, "g"), ckt->gmin, 1e-20);
}

// The resistor limits the current, so the solution settles slightly beyond bv: about 4.96 mA flows
// and vd is near -(5 + 0.0259 ln 4.96) = -5.041 V.
TEST_F(DiodeTest, BreakdownHoldsTheVoltageNearBv) {
    two("Vsource", "V1", "in", "0", "dc", -10.0);
    two("Resistor", "R1", "in", "a", "r", 1000.0);
    GENinstance* d = diode("D1", "a", "0");
    modelParam("bv", 5.0);
    modelParam("ibv", 1e-3);
    solve();
    const double gmin = ckt->gmin;
    // Follows the model's cut-offs: the forward exponential is left out below -10 vt, and the
    // breakdown exponential is left out until vd comes within 30 vt of -bv, about 0.78 V.
    auto current = [&](double vd) {
        double c = gmin * vd - 1e-14;
        if (vd >= -10 * kVt27) c += 1e-14 * std::exp(vd / kVt27);
        double vr = -(vd + 5.0);
        if (vr >= -30 * kVt27) c -= 1e-3 * std::exp(vr / kVt27);
        return c;
    };
    // At -6 V breakdown draws far more than the resistor can carry, and at 0 V the diode draws
    // nothing, so the root lies between.
    double vd = bisect([&](double x) { return (-10.0 - x) / 1000.0 - current(x); }, -6.0, 0.0);
    // About 5 mA in breakdown: vd = -(bv + vt ln(I / ibv)).
    EXPECT_NEAR(vd, -(5.0 + kVt27 * std::log((vd + 10.0) / 1000.0 / 1e-3)), 1e-9);
    EXPECT_NEAR(v("a"), vd, 1e-9);
    EXPECT_NEAR(askReal(d, "Id"), (-10.0 - vd) / 1000.0, 1e-12);
}

TEST_F(DiodeTest, HighInjectionAndRecombination) {
    GENinstance* d = forwardCircuit();
    modelParam("ikf", 1e-3);
    modelParam("isr", 1e-12);
    solve();
    // The junction potential is read after solve(), because set-up derives the
    // temperature-adjusted value used here.
    const double gmin = ckt->gmin, pb = dio(d)->junctionPotT;
    auto current = [&](double vd) {
        double c = idealCurrent(vd, 1e-14, 1.0, gmin);
        // High injection scales the current by sqrt(ikf / (I + ikf)): at I = 4 mA and ikf = 1 mA
        // the factor is sqrt(0.2) = 0.447. It is applied before recombination is added, so that
        // part is not reduced.
        double r = 1e-3 / (c + 1e-3);
        c *= std::sqrt(r);
        double u = 1 - vd / pb;
        // The 0.005 keeps the generation factor above zero where vd reaches pb: at u = 0 it is
        // 0.005^0.25, about 0.27. Recombination has emission coefficient 2, hence the 2 vt.
        c += 1e-12 * std::pow(u * u + 0.005, 0.25) * (std::exp(vd / (2 * kVt27)) - 1);
        return c;
    };
    double vd = bisect([&](double x) { return (5.0 - x) / 1000.0 - current(x); }, 0.0, 1.0);
    EXPECT_NEAR(v("a"), vd, 1e-9);
}

// Diffusion capacitance tt x g is added to the depletion part. Here 1e-9 x 0.1665 gives about 167
// pF against some 3.4 pF of depletion, so the relative tolerance of 1e-9 is what keeps the smaller
// part under test.
TEST_F(DiodeTest, AcAdmittanceOfDepletionAndDiffusionCapacitance) {
    GENinstance* d = forwardCircuit();
    modelParam("cjo", 2e-12);
    modelParam("tt", 1e-9);
    modelParam("vj", 0.8);
    modelParam("m", 0.4);
    modelParam("fc", 0.5);
    solve();
    const double vd = v("a");
    const double gd = askReal(d, "g");
    const double omega = 2 * M_PI * 1e6;
    acMatrix("Diode", omega);
    // vd > fc x vj: the linearised depletion part.
    const double f2 = std::pow(1 - 0.5, 1 + 0.4), f3 = 1 - 0.5 * 1.4;
    const double cap = 1e-9 * gd + 2e-12 / f2 * (f3 + 0.4 * vd / 0.8);
    const int a = node("a");
    // The expected value leaves out R1's 1 mS, although R1 also meets node a, because acMatrix()
    // is asked for the Diode stamps alone.
    EXPECT_NEAR(element(a, a), gd, 1e-12);
    EXPECT_NEAR(element(a, a, true), omega * cap, 1e-9 * omega * cap);
    EXPECT_NEAR(askReal(d, "c"), cap, 1e-9 * cap);
    // The AC current is (g + j w C) V and pwr is not available.
    ckt->analysisKind = 3;
    irhs.assign(irhs.size(), 0.0L);
    std::vector<rhsDouble> re(ckt_GetEquationCount(ckt) + 1, 0.0L), im(re.size(), 0.0L);
    // One volt on the anode and zero elsewhere makes the AC current numerically equal to the
    // admittance.
    re[a] = 1.0L;
    ckt->rhs = re.data();
    ckt->irhs = im.data();
    ParamValue value;
    ASSERT_EQ(ask(d, "Id", &value), 0);
    double imag = 0;
    // The imaginary part is held as raw bytes in the value's extra words; memcpy reads them as a
    // double without breaking the aliasing rules.
    std::memcpy(&imag, &value.extraWordA, sizeof imag);
    EXPECT_NEAR(value.scalar.real, gd, 1e-12);
    EXPECT_NEAR(imag, omega * cap, 1e-9 * omega * cap);
    EXPECT_EQ(ask(d, "pwr", &value), E_ASKPOWER);
}

// The cathode is driven to +2 V with the anode grounded, so vd = -2 V. The expected values are
// about 0.577 pF and -1.464 pC.
TEST_F(DiodeTest, ReverseBiasDepletionCapacitanceAndCharge) {
    two("Vsource", "V1", "k", "0", "dc", 2.0);
    GENinstance* d = diode("D1", "0", "k");
    modelParam("cjo", 1e-12);
    modelParam("vj", 1.0);
    modelParam("m", 0.5);
    solve();
    acMatrix("Diode", 1e3);
    // C = cjo / sqrt(1 - vd/vj) at vd = -2, q = vj cjo (1 - sqrt(3)) / 0.5.
    EXPECT_NEAR(askReal(d, "c"), 1e-12 / std::sqrt(3.0), 1e-24);
    EXPECT_NEAR(askReal(d, "q"), 2e-12 * (1 - std::sqrt(3.0)), 1e-24);
}

// The power-law charge divides by 1 - m, which is zero here, so the integral becomes a logarithm.
// At vd = -1 V and vj = 1 V, q = -cjo ln 2, about -0.693 pC.
TEST_F(DiodeTest, GradingOneUsesTheLogarithmicCharge) {
    two("Vsource", "V1", "k", "0", "dc", 1.0);
    GENinstance* d = diode("D1", "0", "k");
    modelParam("cjo", 1e-12);
    modelParam("m", 1.0);
    solve();
    acMatrix("Diode", 1e3);
    EXPECT_NEAR(askReal(d, "q"), -1e-12 * std::log(2.0), 1e-24);
    // The same logarithm gives the charge factor at the fc limit: -pb ln(1 - 0.5) = 0.693 pb.
    EXPECT_NEAR(dio(d)->depCapF1, -dio(d)->junctionPotT * std::log(0.5), 1e-15);
}

TEST_F(DiodeTest, SaturationCurrentAtTemperature) {
    GENinstance* d = forwardCircuit();
    // Set before solve() so that set-up derives its values at 400.15 K. The circuit holds kelvin,
    // while the instance's temp is reported in degrees Celsius.
    ckt->temperature = 127.0 + 273.15;
    solve();
    EXPECT_NEAR(dio(d)->satCurT, 1.07772e-9, 1e-14);
    EXPECT_NEAR(askReal(d, "temp"), 127.0, 1e-12);
}

TEST_F(DiodeTest, NegativeJunctionPotentialStopsTheRun) {
    GENinstance* d = forwardCircuit();
    modelParam("vj", 0.1);
    ckt->temperature = 400.0 + 273.15;
    EXPECT_NE(prepare(), 0);
    auto errors = messages(false);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Model 'dmod':\nVJ parameter is too small for simulation at this temperature (400C)\n"
              "Increase VJ or reduce temperature to resolve\n");
    // The rejected potential is still stored in the instance, which shows that the error came from
    // its sign.
    EXPECT_LT(dio(d)->junctionPotT, 0.0);
}

// A temperature given on the instance makes the message name that instance; one taken from the
// circuit names just the model.
TEST_F(DiodeTest, NegativeJunctionPotentialNamesTheInstanceWhenTempIsGiven) {
    GENinstance* d = forwardCircuit();
    modelParam("vj", 0.1);
    ASSERT_EQ(setParam(d, "temp", 400.0), 0);
    EXPECT_NE(prepare(), 0);
    auto errors = messages(false);
    ASSERT_EQ(errors.size(), 1u);
    // rfind with start position 0 returns 0 just when the text begins with the given prefix.
    EXPECT_EQ(errors[0].rfind("Instance 'D1' using model 'dmod':\nVJ parameter is too small", 0), 0u);
}

TEST_F(DiodeTest, FcAboveLimitIsClampedWithAWarning) {
    GENinstance* d = forwardCircuit();
    modelParam("fc", 1.5);
    solve();
    auto warnings = messages(true);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Model 'dmod': Parameter FC limited to 0.9999");
    // The clamp is written back to the model record, so the later depletion limit of fc x pb
    // already uses 0.9999.
    EXPECT_EQ(reinterpret_cast<DioModel*>(dmod)->fc, 0.9999);
    EXPECT_NEAR(dio(d)->depCapV, 0.9999 * dio(d)->junctionPotT, 1e-15);
}

TEST_F(DiodeTest, SetupWithoutAMatrixReportsNoMemory) {
    diode("D1", "a", "0");
    SparseMatrix* keep = ckt->matrix;
    ckt->matrix = nullptr;
    // EXPECT rather than ASSERT, so the matrix pointer is put back even on a mismatch and the
    // fixture does not end with it null.
    EXPECT_EQ(setup("Diode"), E_NOMEM);
    ckt->matrix = keep;
}

// Drives single load passes by hand. prepare() must come first because it computes vcrit, and the
// count is zeroed before each load so that each pass is measured alone.
TEST_F(DiodeTest, OffDiodeStartsAtZeroAndJunctionInitCountsNonConvergence) {
    GENinstance* d1 = diode("D1", "a", "0");
    GENinstance* d2 = diode("D2", "b", "0");
    ASSERT_EQ(setFlag(d2, "off", 1), 0);
    ASSERT_EQ(prepare(), 0);
    allocVectors();
    ckt->mode = CktMode::DcOp | CktMode::InitJunction;
    ckt->nonConvergenceCount = 0;
    ASSERT_EQ(load("Diode"), 0);
    EXPECT_EQ(ckt->nonConvergenceCount, 2);
    EXPECT_NEAR(askReal(d1, "vd_internal"), dio(d1)->vcrit, 1e-15);
    EXPECT_EQ(askReal(d2, "vd_internal"), 0.0);
    ckt->mode = CktMode::DcOp | CktMode::InitFixed;
    ckt->nonConvergenceCount = 0;
    ASSERT_EQ(load("Diode"), 0);
    EXPECT_EQ(ckt->nonConvergenceCount, 0);  // the off diode counts none; D1 is not limited
}

TEST_F(DiodeTest, JunctionInitialisationUsesIcInAUicTransientOperatingPoint) {
    GENinstance* d = diode("D1", "a", "0");
    ASSERT_EQ(setParam(d, "ic", 0.3), 0);
    ASSERT_EQ(prepare(), 0);
    allocVectors();
    ckt->mode = CktMode::TranOp | CktMode::Uic | CktMode::InitJunction;
    ASSERT_EQ(load("Diode"), 0);
    // The given ic takes the place of vcrit as the starting voltage, with no limiting applied,
    // hence the exact comparison.
    EXPECT_EQ(askReal(d, "vd_internal"), 0.3);
}

TEST_F(DiodeTest, PoleZeroLoadPutsSTimesCapacitance) {
    two("Vsource", "V1", "k", "0", "dc", 2.0);
    GENinstance* d = diode("D1", "0", "k");
    modelParam("cjo", 1e-12);
    solve();
    acMatrix("Diode", 1.0);
    const double c = askReal(d, "c"), g = askReal(d, "g");
    // g and c are read first, then the AC stamps are cleared, so the elements checked below hold
    // the pole-zero load alone.
    mat_ClearComplex(ckt->matrix);
    SPcomplex s{1e6, 2e6};
    ASSERT_EQ(dev_GetDevice(type("Diode"))->DEVpzLoad(models("Diode"), ckt, &s), 0);
    const int k = node("k");
    // The admittance is g + s c: the real part of s adds to the conductance and its imaginary part
    // gives the susceptance.
    EXPECT_NEAR(element(k, k), g + c * 1e6, 1e-20);
    EXPECT_NEAR(element(k, k, true), c * 2e6, 1e-20);
}

TEST_F(DiodeTest, NoiseOfJunctionCurrentAndSeriesResistance) {
    GENinstance* d = forwardCircuit();
    modelParam("rs", 10.0);
    modelParam("kf", 1e-16);
    solve();
    const double i = askReal(d, "Id");
    // A unit adjoint at the internal node: both sources see gain 1.
    std::vector<rhsDouble> re(ckt_GetEquationCount(ckt) + 1, 0.0L), im(re.size(), 0.0L);
    re[node("D1#internal")] = 1.0L;
    ckt->rhs = re.data();
    ckt->irhs = im.data();
    ckt->omega = 2 * M_PI * 1000.0;
    // Makes the outputs start at slot 2: series resistance, junction shot noise, flicker, then the
    // total in slot 5.
    d->noiseOutputIndex = 2;
    Ndata data;
    // Starts at 1.0 to prove that the routine adds to the running total instead of overwriting it.
    double total = 1.0;
    ASSERT_EQ(dev_GetDevice(type("Diode"))->DEVnoise(0, 0, models("Diode"), ckt, &data, &total), 0);
    ASSERT_GE(data.values->length, 6);
    const double* out = SharedArrayRef::realData(data.values);
    const double thermal = 4 * 1.3806226e-23 * 300.15 / 10.0, shot = 2 * 1.6021918e-19 * i,
                 flicker = 1e-16 * i / 1000.0;
    EXPECT_NEAR(out[2], std::sqrt(thermal), 1e-6 * std::sqrt(thermal));
    EXPECT_NEAR(out[3], std::sqrt(shot), 1e-6 * std::sqrt(shot));
    EXPECT_NEAR(out[4], std::sqrt(flicker), 1e-6 * std::sqrt(flicker));
    // The slots hold square roots of spectral densities, so the total is squared before it is
    // compared with the sum of powers.
    EXPECT_NEAR(out[5] * out[5], thermal + shot + flicker, 1e-6 * (thermal + shot + flicker));
    EXPECT_NEAR(total, 1.0 + thermal + shot + flicker, 1e-6 * (thermal + shot + flicker));
    // The result array is reference counted, and the test must give up its share once it has read
    // the values.
    SharedArrayRef::release(data.values);
}

}  // namespace
