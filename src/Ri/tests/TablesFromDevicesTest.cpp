// The letter and model-type tables the reader builds from what the built-in
// devices name in their registrations: the letters must come out as the
// fixed 26 rows, and the model-type rows must answer every lookup as the
// fixed table does, whatever order the devices register in.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Ckt/DeviceRegistry.h"
#include "Ri/RiLetters.h"
#include "Ri/RiModelTypes.h"

namespace {

// The generated tables are compared with literal copies of the expected rows, first as data and
// then through the lookup functions. The fixture rebuilds the model-type table around each test,
// so the tests do not depend on what ran before. Letters lead to token ids, token ids to letter
// records, and model-type rows carry a token, a level and a device. Since registration order may
// vary, rows are compared in groups that keep just the order a first-fit lookup can notice.
class TablesFromDevices : public ::testing::Test {
protected:
    void SetUp() override { ri_BuildModelTypeTable(); }
    void TearDown() override { ri_BuildModelTypeTable(); }
};

// Folds A to Z alone and leaves other characters as they are, so the result does not depend on the
// locale.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

TEST_F(TablesFromDevices, LettersAreTheFixedRows) {
    struct Row {
        char letter;
        int token, maxTerminals, minTerminals;
        bool accepts, required, valueZero;
    };
    const Row rows[] = {
        {'A', 26, -1, -1, true, true, false}, {'B', 21, 2, 2, false, false, false},
        {'C', 3, 2, 2, true, false, false},   {'D', 4, 2, 2, true, true, false},
        {'E', 9, 4, 4, false, false, false},  {'F', 12, 2, 2, false, false, false},
        {'G', 13, 4, 4, false, false, false}, {'H', 14, 2, 2, false, false, false},
        {'I', 6, 2, 2, false, false, true},   {'J', 15, 3, 3, true, true, false},
        {'K', 11, 0, 0, false, false, false}, {'L', 8, 2, 2, true, false, false},
        {'M', 10, 4, 4, true, true, false},   {'N', 27, -1, -1, true, true, false},
        {'O', 23, 4, 4, true, true, false},   {'P', 28, -1, -1, true, true, false},
        {'Q', 2, 4, 3, true, true, false},    {'R', 1, 2, 2, true, false, false},
        {'S', 16, 4, 4, true, true, false},   {'T', 17, 4, 4, false, false, false},
        {'U', 22, -1, -1, true, true, false}, {'V', 5, 2, 2, false, false, true},
        {'W', 18, -1, -1, true, true, false}, {'X', 7, -1, -1, false, false, false},
        {'Y', 25, -1, -1, true, true, false}, {'Z', 24, 3, 3, true, true, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ri_LetterToTokenId(r.letter), r.token) << r.letter;
        // The arithmetic turns the upper-case letter into its lower-case form, for example 'M'
        // into 'm'; both must give the same token.
        EXPECT_EQ(ri_LetterToTokenId(r.letter - 'A' + 'a'), r.token) << r.letter;
        const DeviceLetterRecord* l = ri_FindLetterRecord(r.token);
        // The record is dereferenced below, so a missing one has to end the test here.
        ASSERT_NE(l, nullptr) << r.letter;
        EXPECT_EQ(l->letter, r.letter);
        EXPECT_EQ(l->maxTerminals, r.maxTerminals) << r.letter;
        EXPECT_EQ(l->minTerminals, r.minTerminals) << r.letter;
        EXPECT_EQ(l->modelAccepted, r.accepts) << r.letter;
        EXPECT_EQ(l->modelRequired, r.required) << r.letter;
        EXPECT_EQ(l->valueDefaultsToZero, r.valueZero) << r.letter;
        // The way back from a token gives lower case, while the record holds upper case: token 10
        // has 'M' in its record but returns 'm'.
        EXPECT_EQ(ri_TokenIdToLetter(r.token), r.letter - 'A' + 'a');
    }
    // These tokens are not element letters and must have no record. The letter X is separate from
    // kTokenSubckt and does have one, under token 7.
    for (int token : {kTokenComment, kTokenSubckt, kTokenModel, kTokenNotALetter})
        EXPECT_EQ(ri_FindLetterRecord(token), nullptr) << token;
}

// Two devices of one letter state its rules only once: the default device.
TEST_F(TablesFromDevices, EachLetterHasOneDefaultDeviceThatStatesItsRules) {
    // Both maps count per letter across all registered devices: how many are the default, and how
    // many state rules.
    std::map<char, int> defaults, rules;
    for (int type = 0; type < dev_GetDeviceCount(); ++type) {
        const DeviceNaming* n = dev_GetDeviceNaming(type);
        // The readback pseudo-device has no letter: no netlist line names it.
        if (!n || !n->letter) continue;
        bool isDefault = false;
        // A device can name several model types; it counts as the letter's default if any one of
        // them carries the flag.
        for (const DeviceModelType& t : n->types) isDefault = isDefault || t.letterDefault;
        // Checked per device, because equal totals per letter could also arise when one device is
        // the default and another states the rules.
        EXPECT_EQ(isDefault, n->rules.has_value()) << type;
        // The flag adds 0 or 1. Indexing creates the entry even when 0 is added, so a letter that
        // has devices but no default is still checked below and fails with a count of 0.
        defaults[n->letter] += isDefault;
        rules[n->letter] += n->rules.has_value();
    }
    for (const auto& [letter, count] : defaults) EXPECT_EQ(count, 1) << letter;
    for (const auto& [letter, count] : rules) EXPECT_EQ(count, 1) << letter;
}

TEST_F(TablesFromDevices, ModelTypeRowsAnswerAsTheFixedTable) {
    struct Row {
        const char* type;
        const char* device;
        int level;
        char letter;
        bool letterDefault;
    };
    // In the fixed order: a word's rows, and a letter's rows of one level,
    // are looked up first to last.
    const std::vector<Row> fixed = {
        {"npn", "BJT", 0, 'Q', true},           {"pnp", "BJT", 0, 'Q', false},
        {"npn", "BJT", 1, 'Q', false},          {"pnp", "BJT", 1, 'Q', false},
        {"lpnp", "BJT", 0, 'Q', false},         {"lpnp", "BJT", 1, 'Q', false},
        {"d", "Diode", 0, 'D', true},           {"d", "Diode", 1, 'D', false},
        {"d", "Diode3", 3, 'D', false},         {"njf", "JFET2", 0, 'J', true},
        {"njf", "JFET", 1, 'J', false},         {"pjf", "JFET2", 0, 'J', false},
        {"pjf", "JFET", 1, 'J', false},         {"nmf", "MES", 0, 'Z', true},
        {"pmf", "MES", 0, 'Z', false},          {"nmos", "Mos1", 0, 'M', true},
        {"nmos", "Mos1", 1, 'M', false},        {"nmos", "Mos2", 2, 'M', false},
        {"nmos", "Mos3", 3, 'M', false},        {"nmos", "BSIM1", 4, 'M', false},
        {"nmos", "BSIM2", 5, 'M', false},       {"nmos", "VMos", 17, 'M', false},
        {"pmos", "Mos1", 0, 'M', false},        {"pmos", "Mos1", 1, 'M', false},
        {"pmos", "Mos2", 2, 'M', false},        {"pmos", "Mos3", 3, 'M', false},
        {"pmos", "BSIM1", 4, 'M', false},       {"pmos", "BSIM2", 5, 'M', false},
        {"pmos", "VMos", 17, 'M', false},       {"r", "Resistor", 0, 'R', true},
        {"res", "Resistor", 0, 'R', false},     {"r", "HspiceRes", 2, 'R', false},
        {"c", "Capacitor", 0, 'C', true},       {"cap", "Capacitor", 0, 'C', false},
        {"sw", "Switch", 0, 'S', true},         {"vswitch", "Switch", 0, 'S', false},
        {"ltra", "LTRA", 0, 'O', true},         {"$$ind", "inductor", 0, 'L', true},
        {"$$tl", "Tranline", 0, 'T', true},     {"$$volt", "Vsource", 0, 'V', true},
        {"$$current", "Isource", 0, 'I', true}, {"$$mutual", "mutual", 0, 'K', true},
        {"$$arb", "ASRC", 0, 'B', true},        {"$$vcvs", "VCVS", 0, 'E', true},
        {"$$cccs", "CCCS", 0, 'F', true},       {"$$vccs", "VCCS", 0, 'G', true},
        {"$$ccvs", "CCVS", 0, 'H', true},       {"vkza", "vkza", 0, 'U', false},
    };
    const auto& table = ri_ModelTypeTable();
    // Equal sizes rule out surplus rows before the contents are grouped; the grouped comparison
    // then finds wrong or missing ones.
    ASSERT_EQ(table.size(), fixed.size());

    // The same rows, each word's first row the same, and a letter's rows of
    // one level in the same order: what every first-fit lookup sees.
    using Seq = std::map<std::string, std::vector<std::string>>;
    // Two views of each table: by model-type word, and by token and level together. The second
    // holds device names alone, because that is what a search by letter and level selects.
    Seq wantWords, gotWords, wantLetters, gotLetters;
    // Joins a row into one comparable string: the first npn row becomes "bjt/0/2/d" and the npn
    // row of level 1 becomes "bjt/1/2". Device names are folded because their spelling may differ
    // in case from the registered one.
    auto key = [](const std::string& device, int level, int token, bool isDefault) {
        return lower(device) + "/" + std::to_string(level) + "/" + std::to_string(token) + (isDefault ? "/d" : "");
    };
    for (const Row& r : fixed) {
        const int token = ri_LetterToTokenId(r.letter);
        wantWords[r.type].push_back(key(r.device, r.level, token, r.letterDefault));
        // The three level 0 rows of the letter Q all go under "2/0" as "bjt", and HspiceRes goes
        // under "1/2", apart from the two Resistor rows under "1/0".
        wantLetters[std::to_string(token) + "/" + std::to_string(r.level)].push_back(lower(r.device));
    }
    for (const ModelTypeInfo& r : table) {
        // The built-in rows use none of these extra fields, so leaving them out of the keys hides
        // no difference.
        EXPECT_FALSE(r.secondary || r.anyLetter || !r.versions.empty() || !r.implied.empty()) << r.typeName;
        gotWords[r.typeName].push_back(key(r.deviceName, r.level, r.token, r.letterDefault));
        gotLetters[std::to_string(r.token) + "/" + std::to_string(r.level)].push_back(lower(r.deviceName));
    }
    // Rows of one word differ in level, so only the first row of a word is
    // ever taken by its place (a lookup without a LEVEL).
    for (auto* words : {&gotWords, &wantWords})
        for (auto& [word, rows] : *words) std::sort(rows.begin() + 1, rows.end());
    EXPECT_EQ(gotWords, wantWords);
    // The letter groups are not sorted: here the order within one level is part of what is
    // checked.
    EXPECT_EQ(gotLetters, wantLetters);

    // A word without a LEVEL takes the letter's default device.
    struct Lookup {
        const char* type;
        int level;
        const char* device;
        int status;
    };
    const Lookup lookups[] = {
        {"njf", -1, "JFET2", 0},  {"pjf", -1, "JFET2", 0},  {"njf", 1, "JFET", 0},   {"njf", 7, "JFET2", 2},
        {"d", -1, "Diode", 0},    {"d", 3, "DIODE3", 0},    {"nmos", -1, "MOS1", 0}, {"pmos", 17, "VMOS", 0},
        {"r", -1, "Resistor", 0}, {"r", 2, "HspiceRes", 0}, {"pnp", 5, "BJT", 2},
    };
    for (const Lookup& l : lookups) {
        int type = -1;
        // Status 0 means the requested row was found. Status 2 means the word is known but has no
        // row of that level; the type is still set, to the default device. So njf at level 7 gives
        // JFET2 and pnp at level 5 gives BJT, both with status 2.
        EXPECT_EQ(ri_FindModelTypeRow(l.type, l.level, "", &type), l.status) << l.type << " " << l.level;
        // Types are compared by index, so the differing case of names such as "DIODE3" and
        // "Diode3" does not matter.
        EXPECT_EQ(type, dev_FindDeviceType(l.device)) << l.type << " " << l.level;
    }
    // JFET has rows for the letter J too, but without a level the default device has to win. The
    // search by letter and the one by token must agree on JFET2.
    EXPECT_EQ(ri_FindDeviceByLetterAndType('j', -1), dev_FindDeviceType("JFET2"));
    EXPECT_EQ(ri_FindDeviceByLetterAndType('m', -1), dev_FindDeviceType("MOS1"));
    EXPECT_EQ(ri_DefaultDeviceTypeForToken(ri_LetterToTokenId('J')), dev_FindDeviceType("JFET2"));
    EXPECT_EQ(ri_DefaultDeviceTypeForToken(ri_LetterToTokenId('Q')), dev_FindDeviceType("BJT"));
}

}  // namespace
