// Every device's stamped Jacobian against central differences of the
// currents it takes from its nodes: a wrong or missing conductance shows as
// a mismatched entry. Bias points sit in forward or saturated operation, with
// every series resistance present so internal nodes take part.
#include <utility>
#include <vector>

#include "SemiTestCircuit.h"

namespace {

// One row of the table: a device, its model parameters and the bias at which its stamps are
// checked. The instance is always called X1, so internal nodes are written as X1# plus a suffix.
struct Case {
    const char* name;
    const char* type;
    std::vector<const char*> terminals;
    std::vector<std::pair<const char*, double>> model;
    // Serves twice: it sets the bias, and it lists the equations handed to the comparison. A node
    // left out here, internal or not, is not in that list.
    std::vector<std::pair<const char*, double>> voltages;  // node name, volts
    double tol;
};

// Joins the circuit fixture to the table, so each row runs as a test of its own on a fresh
// circuit.
class Jacobian : public SemiTestCircuit, public ::testing::WithParamInterface<Case> {};

// No operating point is solved. Voltages are imposed on the nodes, so they need not balance the
// currents; the stamps must match the differences at any such point.
TEST_P(Jacobian, MatchesCentralDifferences) {
    const Case& c = GetParam();
    GENmodel* m = model(c.type, "m");
    for (auto [k, v] : c.model) ASSERT_EQ(setModelParam(m, k, v), 0) << k;
    instance(m, "X1", c.terminals);
    // Must come before the node() lookups, since set-up creates the internal nodes that some rows
    // name.
    ASSERT_EQ(prepare(), 0);
    allocVectors();
    std::vector<int> eqs;
    for (auto [n, v] : c.voltages) {
        // Loads take their node voltages from the previous solution, so the bias is written there.
        rhsOld[node(n)] = v;
        eqs.push_back(node(n));
    }
    expectJacobianMatchesDifferences(c.type, eqs, c.tol);
}

// Where a type appears twice, the rows cover different branches: Mos1 has 2.85 V across the inner
// channel and is saturated, Mos1Linear has 0.3 V. DiodeBreakdown sits 0.1 V beyond bv. Rows with
// series resistances give the internal nodes slightly different voltages from the terminals, so
// those resistances carry current.
const Case kCases[] = {
    {"Diode",
     "Diode",
     {"a", "k"},
     {{"rs", 5.0}, {"ikf", 1e-3}, {"isr", 1e-12}, {"bv", 5.0}},
     {{"a", 0.72}, {"k", 0.0}, {"X1#internal", 0.70}},
     1e-5},
    {"DiodeBreakdown", "Diode", {"a", "k"}, {{"bv", 5.0}, {"ibvl", 1e-6}}, {{"a", -5.1}, {"k", 0.0}}, 1e-5},
    {"Jfet",
     "JFET",
     {"d", "g", "s"},
     {{"rd", 10.0}, {"rs", 5.0}, {"b", 0.6}, {"lambda", 0.02}},
     {{"d", 3.0}, {"g", 0.2}, {"s", 0.0}, {"X1#drain", 2.9}, {"X1#source", 0.05}},
     1e-5},
    {"JfetLinear",
     "JFET",
     {"d", "g", "s"},
     {{"b", 0.6}, {"lambda", 0.02}},
     {{"d", 0.5}, {"g", -0.5}, {"s", 0.0}},
     1e-5},
    {"Jfet2",
     "JFET2",
     {"d", "g", "s"},
     {{"rd", 10.0}, {"rs", 5.0}, {"alpha", 0.02}, {"vk", 0.5}, {"isr", 1e-12}, {"lambda", 0.05}},
     {{"d", 3.0}, {"g", -0.3}, {"s", 0.0}, {"X1#DP", 2.9}, {"X1#SP", 0.05}},
     1e-5},
    {"Mesfet",
     "MES",
     {"d", "g", "s"},
     {{"rd", 10.0}, {"rs", 5.0}, {"lambda", 0.05}},
     {{"d", 1.0}, {"g", -0.5}, {"s", 0.0}, {"X1#drain", 0.95}, {"X1#source", 0.02}},
     1e-5},
    {"Diode3",
     "DIODE3",
     {"a", "k"},
     {{"rs", 5.0}, {"ikf", 1e-3}, {"isr", 1e-12}, {"jsw", 1e-15}, {"mpj", 1e-3}},
     {{"a", 0.72}, {"k", 0.0}, {"X1#PP", 0.70}},
     1e-5},
    {"Mos1",
     "MOS1",
     {"d", "g", "s", "b"},
     {{"rd", 10.0}, {"rs", 5.0}, {"gamma", 0.4}, {"lambda", 0.02}, {"vto", 0.7}},
     {{"d", 3.0}, {"g", 2.0}, {"s", 0.0}, {"b", -1.0}, {"X1#drain", 2.9}, {"X1#source", 0.05}},
     1e-5},
    {"Mos1Linear",
     "MOS1",
     {"d", "g", "s", "b"},
     {{"gamma", 0.4}, {"lambda", 0.02}, {"vto", 0.7}},
     {{"d", 0.3}, {"g", 2.0}, {"s", 0.0}, {"b", -1.0}},
     1e-5},
    {"Vmos",
     "VMOS",
     {"d", "g", "s", "b"},
     {{"rd", 1.0}, {"rs", 0.5}, {"kp", 0.5}, {"vto", 2.0}, {"lambda", 0.01}, {"gamma", 0.3}},
     {{"d", 10.0}, {"g", 4.0}, {"s", 0.0}, {"b", -1.0}, {"X1#drain", 9.5}, {"X1#source", 0.2}},
     1e-5},
    // Level 3 conductances follow the model's own formulas, close to the
    // derivatives outside weak inversion.
    {"Mos3",
     "MOS3",
     {"d", "g", "s", "b"},
     {{"rd", 10.0},
      {"rs", 5.0},
      {"rb", 20.0},
      {"rds", 1e5},
      {"nsub", 1e16},
      {"tox", 5e-8},
      {"gamma", 0.5},
      {"xj", 0.3e-6},
      {"eta", 0.5},
      {"theta", 0.1},
      {"vto", 1.0}},
     {{"d", 3.0}, {"g", 3.0}, {"s", 0.0}, {"b", -1.0}, {"X1#drain", 2.9}, {"X1#source", 0.05}, {"X1#bulk", -0.99}},
     2e-2},
};

// The label comes from name, not type, because test names must be unique and several types have
// more than one row.
INSTANTIATE_TEST_SUITE_P(Devices, Jacobian, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
