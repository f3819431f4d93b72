/*
 * Checks how discipline declarations are registered, merged and looked up.
 * ckt_SetDisciplineDefinitions takes declarations tagged with a source and puts that source at the
 * head of one registry shared by the circuits. ckt_FindDiscipline then copies the winning
 * definition for a name into the caller's struct and records disagreements between sources as
 * warnings on the circuit passed in. Because the registry outlives a circuit, the fixture empties
 * it around each test. The last test needs no declarations: it turns tolerance texts into numbers
 * using the options of a circuit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktOptions.h"
#include "Ckt/Disciplines.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/tests/ScopedCircuit.h"

namespace {

// Positional initialisation: the arguments must follow the field order of DisciplineDecl,
// tolerances before natures. The third field stays 0 and the last one empty throughout these
// tests.
DisciplineDecl decl(const char* name, const char* source, const char* potTol, const char* flowTol,
                    const char* potNature, const char* flowNature) {
    return DisciplineDecl{name, source, 0, potTol, flowTol, potNature, flowNature, {}};
}

// The registry belongs to no circuit, so a ScopedCircuit going away does not empty it. Clearing on
// both sides keeps declarations from leaking in from, or out to, other tests in the same process.
class Disciplines : public ::testing::Test {
protected:
    void SetUp() override { ckt_ClearDisciplineRegistry(); }
    void TearDown() override { ckt_ClearDisciplineRegistry(); }
};

TEST_F(Disciplines, NothingDeclaredIsNotFound) {
    ScopedCircuit c;
    DisciplineDef out;
    // A marker value: a failed lookup must leave the caller's struct as it was.
    out.name = "kept";
    EXPECT_EQ(ckt_FindDiscipline(c, JString("electrical"), out), E_NOTFOUND);
    EXPECT_EQ(out.name, "kept");
}

TEST_F(Disciplines, LookupIgnoresCaseAndCopiesTheDefinition) {
    ScopedCircuit c;
    DisciplineDecl d[] = {decl("electrical", "libA.va", "$vntol", "1e-12", "Voltage", "Current"),
                          decl("thermal", "libA.va", "1e-4", "1e-9", "Temperature", "Power")};
    EXPECT_EQ(ckt_SetDisciplineDefinitions(d, 2), 0);
    DisciplineDef out;
    ASSERT_EQ(ckt_FindDiscipline(c, JString("ELECTRICAL"), out), 0);
    // The name comes back as declared, not in the spelling used for the lookup.
    EXPECT_EQ(out.name, "electrical");
    EXPECT_EQ(out.source, "libA.va");
    EXPECT_EQ(out.potentialNature, "Voltage");
    EXPECT_EQ(out.flowNature, "Current");
    // Tolerances are handed back as text; "$vntol" is not replaced by the circuit's option value
    // at this point.
    EXPECT_EQ(out.potentialTol, "$vntol");
    EXPECT_EQ(out.flowTol, "1e-12");
    ASSERT_EQ(ckt_FindDiscipline(c, JString("Thermal"), out), 0);
    EXPECT_EQ(out.flowNature, "Power");
    EXPECT_EQ(ckt_FindDiscipline(c, JString("magnetic"), out), E_NOTFOUND);
    EXPECT_TRUE(warningsOf(c).empty());
}

TEST_F(Disciplines, EqualDeclarationsFromTwoLibrariesRaiseNoWarning) {
    ScopedCircuit c;
    DisciplineDecl a[] = {decl("D", "libA", "1e-6", "$abstol", "Voltage", "Current")};
    // Differs from the first declaration in the case of the name and natures and in how the number
    // is written. "1e-6" and "1.0e-6" are the same number, so the tolerances count as equal, and a
    // different source alone is no conflict.
    DisciplineDecl b[] = {decl("d", "libB", "1.0e-6", "$abstol", "VOLTAGE", "current")};
    ckt_SetDisciplineDefinitions(a, 1);
    ckt_SetDisciplineDefinitions(b, 1);
    DisciplineDef out;
    EXPECT_EQ(ckt_FindDiscipline(c, JString("D"), out), 0);
    EXPECT_TRUE(warningsOf(c).empty());
}

TEST_F(Disciplines, ConflictWarnsOncePerCircuitAndTheFirstSourceWins) {
    // Two circuits over one registry, to show that the warning is kept per circuit.
    ScopedCircuit c, other;
    DisciplineDecl a[] = {decl("D", "libA", "1e-6", "1e-12", "Voltage", "Current")};
    DisciplineDecl b[] = {decl("D", "libB", "1e-6", "1e-12", "Voltage", "Flux")};
    ckt_SetDisciplineDefinitions(a, 1);
    ckt_SetDisciplineDefinitions(b, 1);  // libB now heads the source list
    DisciplineDef out;
    // Repeated lookups must still leave a single warning on this circuit.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ckt_FindDiscipline(c, JString("D"), out), 0);
    EXPECT_EQ(out.source, "libB");
    EXPECT_EQ(out.flowNature, "Flux");
    const std::vector<std::string> expected = {
        "Conflict with discipline 'D': definition from libB differs from definition at libA. Using libB"};
    EXPECT_EQ(warningsOf(c), expected);
    // The conflict is reported on the circuit that does the lookup, so the second circuit gets its
    // own copy although the first has already been warned. The text quotes the declared 'D', not
    // the 'd' asked for.
    ASSERT_EQ(ckt_FindDiscipline(other, JString("d"), out), 0);
    EXPECT_EQ(warningsOf(other), expected);
}

TEST_F(Disciplines, ReferenceAndNumberToleranceTextsDiffer) {
    ScopedCircuit c;
    // Precondition for the test: "$abstol" and "1e-12" have the same value here, so a warning can
    // only come from one being a reference and the other a number.
    ASSERT_DOUBLE_EQ(c.c->options->abstol, 1e-12);
    DisciplineDecl a[] = {decl("D", "libA", "1e-6", "$abstol", "V", "I")};
    DisciplineDecl b[] = {decl("D", "libB", "1e-6", "1e-12", "V", "I")};
    DisciplineDecl same[] = {decl("D", "libC", "1e-6", "$abstol", "V", "I")};
    ckt_SetDisciplineDefinitions(a, 1);
    ckt_SetDisciplineDefinitions(same, 1);
    DisciplineDef out;
    ckt_FindDiscipline(c, JString("D"), out);
    // libC and libA both say "$abstol", and equal references agree.
    EXPECT_TRUE(warningsOf(c).empty());
    ckt_SetDisciplineDefinitions(b, 1);  // sources now libB, libC, libA
    ckt_FindDiscipline(c, JString("D"), out);
    EXPECT_EQ(out.flowTol, "1e-12");
    // The winner is compared with each later source in list order: libB against libC, then libB
    // against libA. libC and libA agree, so no third warning appears.
    EXPECT_EQ(warningsOf(c),
              (std::vector<std::string>{
                  "Conflict with discipline 'D': definition from libB differs from definition at libC. Using libB",
                  "Conflict with discipline 'D': definition from libB differs from definition at libA. Using libB"}));
}

TEST_F(Disciplines, DeclarationsOfOneSourceKeepTheirOrder) {
    ScopedCircuit c;
    // Within one source the earlier declaration of a name is merged first.
    DisciplineDecl d[] = {decl("D", "lib", "1", "1", "first", "I"), decl("D", "LIB", "1", "1", "second", "I")};
    // The two source names differ only in case and count as one source. Separate calls would put
    // the later declaration first; inside one call the earlier one wins.
    ckt_SetDisciplineDefinitions(d, 2);
    DisciplineDef out;
    ASSERT_EQ(ckt_FindDiscipline(c, JString("D"), out), 0);
    EXPECT_EQ(out.potentialNature, "first");
    EXPECT_EQ(warningsOf(c),
              std::vector<std::string>{
                  "Conflict with discipline 'D': definition from lib differs from definition at LIB. Using lib"});
}

TEST_F(Disciplines, ToleranceTexts) {
    ScopedCircuit c;
    // Three distinct values, so that reading the wrong option would show. abstol keeps its default
    // of 1e-12.
    c.c->options->vntol = 2e-6;
    c.c->options->chgtol = 3e-14;
    c.c->options->fluxtol = 4e-11;
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"$vntol", 2e-6}, {"$abstol", 1e-12}, {"$chgtol", 3e-14}, {"$fluxtol", 4e-11}, {"$VNTOL", 0},
                 {"$reltol", 0},   {"$", 0},           {"abc", 0},         {"2.5e-3", 0.0025},  {"1e-3volts", 1e-3},
                 {"", 0}};
    // Reference names are case-sensitive, unlike discipline names, so "$VNTOL" gives 0, as do
    // unknown references and texts without a leading number. Trailing letters are ignored:
    // "1e-3volts" gives 1e-3.
    for (const Case& k : cases) EXPECT_DOUBLE_EQ(ckt_EvalDisciplineTolerance(k.text, c), k.value) << k.text;
    EXPECT_DOUBLE_EQ(ckt_EvalDisciplineTolerance(nullptr, c), 0.0);
}

}  // namespace
