// Device and model-type queries over the built-in rows of the model-type
// table and the basic devices: descriptions by device name and by letter,
// the device a letter and level select, and the parameter name lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ri/RiLetters.h"
#include "Ri/RiModelTypes.h"
#include "Ri/RiQueries.h"
#include "platform/brismol/EngNumbers.h"

namespace {

// The tests run against the real model-type table, which the fixture rebuilds before and after
// each test because the last test removes rows from it. Letters are turned into token ids through
// token(), and returned name lists are flattened by texts() so that content and order are compared
// together. The queries answer with a result value and, in many cases, an out-parameter as well;
// the tests check both, including what a failed query leaves behind. Passing -1 as a level means
// that no level is asked for.
class Queries : public ::testing::Test {
protected:
    void SetUp() override { ri_BuildModelTypeTable(); }
    void TearDown() override { ri_BuildModelTypeTable(); }
};

// Follows the links from head to tail, so the vector keeps the list's order and an empty list
// gives an empty vector.
std::vector<std::string> texts(const StringList& l) {
    std::vector<std::string> out;
    for (StringListNode* n = l.head; n; n = n->next) out.emplace_back(n->text.c_str());
    return out;
}

int token(char letter) { return ri_LetterToTokenId(letter); }

TEST_F(Queries, LookupOfModelTypeWords) {
    struct Case {
        std::string name;
        bool known;
        int token;
        int kind;
    } cases[] = {
        {"nmos.TOL", true, 10, 1},
        {"PMOS.match", true, 10, 2},
        {"SUBCKT", true, 7, 0},
        {"subckt.tol", true, 7, 1},
        {"Resistor", true, CodeModelTokenId, 0},  // a device name: a code-model device
        {"nmos.tolerance", true, 10, 1},          // ".tol" anywhere
        {"r.match.tol", false, 0, 1},             // cut at ".tol": "r.match" is no type
        {"nmos.tol" + std::string(40, 'x'), true, 10, 1},
        {"nmos" + std::string(35, 'x') + ".tol", false, 0, 0},  // ".tol" beyond the 39 characters
        {"nosuch", false, 0, 0},
    };
    // The suffix decides the kind: none gives 0, ".tol" gives 1 and ".match" gives 2. "nmos.tol"
    // with 40 more characters still counts, since the suffix starts at the fifth character; "nmos"
    // with 35 more fills exactly 39 characters, so the suffix falls outside and the kind is 0.
    for (const Case& c : cases) {
        // The start values differ from every expected kind and from the expected false, so a kind
        // or flag that the lookup failed to write shows up, for unknown names too.
        int t = -1, kind = -1;
        bool any = true;
        EXPECT_EQ(ri_LookupModelType(c.name, &t, &any, &kind), c.known) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        // For an unknown name the token is left unchecked; the 0 in those rows is just filler.
        if (c.known) {
            EXPECT_EQ(t, c.token) << c.name;
        }
        EXPECT_FALSE(any) << c.name;
    }
}

TEST_F(Queries, DescriptionsByDeviceNameAndByLetter) {
    NamedStringList r;
    // The lower-case spelling finds the device registered as "Resistor", so device names match
    // regardless of case.
    ASSERT_TRUE(ri_GetModelTypeInfo("resistor", r));
    EXPECT_EQ(texts(r.names), (std::vector<std::string>{"r", "res"}));
    EXPECT_STREQ(r.text.c_str(), "r");
    EXPECT_EQ(r.minTerminals, 2);
    EXPECT_EQ(r.terminalCount, 2);
    EXPECT_EQ(r.level, 0);

    NamedStringList wire;
    ASSERT_TRUE(ri_GetModelTypeInfo("HspiceRes", wire));
    EXPECT_EQ(texts(wire.names), (std::vector<std::string>{"r"}));
    EXPECT_EQ(wire.level, 2);

    // A model type name is no device name: the record stays as it was.
    NamedStringList none;
    // The entry put in beforehand would reveal a query that cleared the list before finding out
    // that the name is unknown.
    none.names.prepend("kept");
    EXPECT_FALSE(ri_GetModelTypeInfo("r", none));
    EXPECT_EQ(texts(none.names), (std::vector<std::string>{"kept"}));
    EXPECT_TRUE(none.text.empty());
    EXPECT_EQ(none.level, -1);

    struct LetterCase {
        char letter;
        bool found;
        std::vector<std::string> names;
        int minimum, maximum;
    } letters[] = {
        {'m', true, {"nmos", "pmos"}, 4, 4},
        {'R', true, {"r", "res"}, 2, 2},
        {'q', true, {"npn", "pnp", "lpnp"}, 3, 4},
        {'V', true, {"$$volt"}, 2, 2},
        {'x', false, {}, -1, -1},  // subcircuit calls have no rows
        {'a', false, {}, -1, -1},
    };
    // A letter gathers the words of all its devices, each word once: 'm' gives just nmos and pmos
    // although several devices and levels share them.
    for (const LetterCase& c : letters) {
        NamedStringList info;
        EXPECT_EQ(ri_GetDeviceLetterInfo(token(c.letter), info), c.found) << c.letter;
        EXPECT_EQ(texts(info.names), c.names) << c.letter;
        // The text holds the letter in lower case even where the query returns false, as for 'x'
        // and 'a'.
        EXPECT_EQ(info.text.c_str()[0], static_cast<char>(std::tolower(c.letter))) << c.letter;
        // The two bounds differ for 'q', which takes 3 or 4 terminals; a letter without rows
        // leaves both at -1.
        EXPECT_EQ(info.minTerminals, c.minimum) << c.letter;
        EXPECT_EQ(info.terminalCount, c.maximum) << c.letter;
        EXPECT_EQ(info.level, -1) << c.letter;
    }
    // A token carries no case, so 'Q' comes back as 'q'; a token that stands for no letter gives
    // the null character.
    EXPECT_EQ(ri_DeviceLetterForToken(token('Q')), 'q');
    EXPECT_EQ(ri_DeviceLetterForToken(kTokenNotALetter), 0);
}

TEST_F(Queries, DeviceOfALetterAndLevelAndTheDefaultDevices) {
    // A missing descriptor or name becomes "none", so a failed lookup shows as a readable mismatch
    // instead of a null dereference.
    auto nameOf = [](const IFdevice* d) { return std::string(d && d->name ? d->name : "none"); };
    EXPECT_EQ(nameOf(ri_FindDeviceDescriptorByLetterAndType('r', 2)), "HspiceRes");
    EXPECT_EQ(nameOf(ri_FindDeviceDescriptorByLetterAndType('R', -1)), "Resistor");
    // A level that no row of the letter has gives no device; there is no fall back to the default
    // one.
    EXPECT_EQ(nameOf(ri_FindDeviceDescriptorByLetterAndType('r', 9)), "none");
    EXPECT_EQ(nameOf(ri_FindDeviceDescriptorByLetterAndType('x', -1)), "none");
    // 'u' does have a row, but it is not marked as the letter's default, so without a level
    // nothing is selected.
    EXPECT_EQ(nameOf(ri_FindDeviceDescriptorByLetterAndType('u', -1)), "none");
    EXPECT_EQ(nameOf(ri_FindDeviceDescriptorByLetterAndType('1', -1)), "none");

    const std::pair<char, const char*> defaults[] = {
        {'R', "Resistor"}, {'C', "Capacitor"}, {'S', "Switch"}, {'V', "Vsource"}, {'I', "Isource"},
        {'E', "VCVS"},     {'F', "CCCS"},      {'G', "VCCS"},   {'H', "CCVS"},    {'L', "inductor"},
    };
    // Comparing with the type looked up by name keeps the test independent of the order in which
    // devices register.
    for (const auto& [letter, device] : defaults)
        EXPECT_EQ(ri_DefaultDeviceTypeForToken(token(letter)), dev_FindDeviceType(device)) << letter;
    for (char letter : {'A', 'U', 'X'}) EXPECT_EQ(ri_DefaultDeviceTypeForToken(token(letter)), -1) << letter;
    EXPECT_EQ(ri_DefaultDeviceTypeForToken(kTokenNotALetter), -1);
    // The name comes back in its registered spelling, whatever case was used to find the type.
    EXPECT_STREQ(ri_DeviceTypeName(dev_FindDeviceType("resistor")), "Resistor");
    // An invalid type gives an empty string rather than null, so callers can print the result
    // directly.
    EXPECT_STREQ(ri_DeviceTypeName(-1), "");
}

TEST_F(Queries, ParameterNameListsOfTheResistor) {
    const int type = dev_FindDeviceType("Resistor");
    // The calls below depend on this type, so the test stops here if the device is missing.
    ASSERT_GE(type, 0);
    // Readable and writeable reals in table order; hidden keywords, the
    // vector tc and the read-only outputs are left out.
    StringList set;
    ASSERT_TRUE(ri_ListDeviceTypeParamNames(type, false, set));
    EXPECT_EQ(texts(set), (std::vector<std::string>{"TEMP", "TC1", "TC2", "ACRES", "L", "W", "SCALE", "M", "DTEMP"}));
    StringList readback;
    // The letter without a level leads to the default device, the same Resistor as above; the true
    // flag asks for the read-only outputs instead of the settable parameters.
    ASSERT_TRUE(ri_ListParamNamesByLetter('r', -1, true, readback));
    EXPECT_EQ(texts(readback), (std::vector<std::string>{"IP", "IN", "PWR"}));
    StringList nothing;
    EXPECT_FALSE(ri_ListDeviceParamNames(nullptr, nothing, false));
    EXPECT_FALSE(ri_ListParamNamesByLetter('x', -1, false, nothing));
    EXPECT_FALSE(ri_ListDeviceTypeParamNames(-1, false, nothing));
    // All three failing calls were given the same list, so a zero count shows that none of them
    // added anything.
    EXPECT_EQ(nothing.count, 0);

    // Model parameters: each id once under its first keyword ("res" and
    // "T_MEASURED" share the ids of "r" and "tnom"), reverse table order.
    StringList names;
    ASSERT_TRUE(ri_ListModelParameters(type, names, false));
    EXPECT_EQ(texts(names),
              (std::vector<std::string>{"T_REL_GLOBAL", "T_ABS", "RSH", "EF", "KF", "R", "TCE", "TC2", "TC1", "TNOM"}));
    StringList values;
    ASSERT_TRUE(ri_ListModelParameters(type, values, true));
    const std::vector<std::string> v = texts(values);
    // Values come in the same order as the names above, which is why fixed positions can be used:
    // index 5 is R, 4 is KF, 3 is EF and the last, 9, is TNOM. The size check keeps those indexes
    // in range.
    ASSERT_EQ(v.size(), 10u);
    auto eng = [](double x) { return std::string(sp_ConvertRealToJSEng(x, 15, false).c_str()); };
    EXPECT_EQ(v.back(), eng(27));  // tnom
    EXPECT_EQ(v[5], eng(1));       // r
    EXPECT_EQ(v[4], eng(0));       // kf
    EXPECT_EQ(v[3], eng(1));       // ef
    EXPECT_FALSE(ri_ListModelParameters(-1, values, false));
}

TEST_F(Queries, RemovingADevicesRowsChangesLaterLookups) {
    EXPECT_TRUE(ri_RemoveDeviceModelTypes("CAPACITOR"));
    int t = -1;
    // The last two out-parameters may be null when the caller does not need them.
    EXPECT_FALSE(ri_LookupModelType("cap", &t, nullptr, nullptr));
    NamedStringList info;
    EXPECT_FALSE(ri_GetModelTypeInfo("Capacitor", info));
    // The second removal finds no rows left and reports false, although the case of the name
    // differs from the first call.
    EXPECT_FALSE(ri_RemoveDeviceModelTypes("Capacitor"));
    // The default device is found through the table's rows, so it disappears together with them.
    EXPECT_EQ(ri_DefaultDeviceTypeForToken(token('C')), -1);
    // The letter keeps its terminal counts.
    EXPECT_EQ(ri_LetterMaxTerminals(token('C')), 2);
}

}  // namespace
