// The row builder: where each row's given flag lands in the record, worked
// out by hand from a small record, for every way a row can place its flag.
#include <gtest/gtest.h>

#include <cstddef>

#include "devices/DeviceSupport.h"

namespace {

// The three bytes of given are enough for the largest flag count the tables below reach. A row
// that adds a fourth flag of its own needs a longer array here.
struct Sample {
    GENinstance gen;
    double a;
    double b;
    uint8_t given[3];
};

// Walking the rows in order, "a" takes flag 0, "alias" shares it, "out" takes none because of its
// -1, so "b" gets 1 and "temp" gets 2. A row without a flag of its own must not use up a number.
constexpr dev_Row kOrdered[] = {
    {"a", DEV_FIELD(Sample, a), IF_REAL | PARAM_SET_ASK, devunit::Ohm, 2.5, "first"},
    dev_Row{"alias", DEV_FIELD(Sample, a), IF_REAL | PARAM_SET_ASK, devunit::Ohm, 2.5, "first again"}.sameFlagAs("a"),
    dev_Row{"out", 20000, IF_REAL | PARAM_READABLE, devunit::Amp, 0, "asked only"}.givenNumber(-1),
    {"b", DEV_FIELD(Sample, b), IF_REAL | PARAM_SET_ASK, devunit::None, 0, "second"},
    {"temp", 20001, IF_REAL | PARAM_SET_ASK, devunit::Unknown, 27, "third, by id"},
    dev_MultiplierRow(),
};

// Positions 2 and 0 leave flag 1 unclaimed, yet the count expected below is 3. That is the highest
// position plus one, not the two distinct flags.
constexpr dev_Row kByPosition[] = {
    dev_Row{"b", DEV_FIELD(Sample, b), IF_REAL | PARAM_SET_ASK, devunit::None, 0, ""}.flagAt(2),
    dev_Row{"a", DEV_FIELD(Sample, a), IF_REAL | PARAM_SET_ASK, devunit::None, 0, ""}.flagAt(0),
    dev_Row{"a2", DEV_FIELD(Sample, a), IF_REAL | PARAM_SET_ASK, devunit::None, 0, ""}.sameFlagAs("a"),
};

// A keyword whose flag the record keeps after the others.
constexpr dev_Row kAfterOthers[] = {
    {"a", DEV_FIELD(Sample, a), IF_REAL | PARAM_SET_ASK, devunit::None, 0, ""},
    dev_Row{"late", 20000, IF_REAL | PARAM_SET_ASK, devunit::None, 0, ""}.flagAfterOthers(),
    dev_Row{"late2", 20000, IF_REAL | PARAM_SET_ASK, devunit::None, 0, ""}.sameFlagAs("late"),
    {"b", DEV_FIELD(Sample, b), IF_REAL | PARAM_SET_ASK, devunit::None, 0, ""},
};

constexpr dev_Row kPerRow[] = {
    {"x", 20000, IF_REAL | PARAM_SET_ASK, devunit::None, 0, ""},
    dev_MultiplierRow(),
};

constexpr dev_Row kBounded[] = {
    dev_Row{"fc", 20000, IF_REAL | PARAM_SET_ASK, devunit::None, 0.5, "bounded above"}.within(-1e30, 0.9999),
};

TEST(ParamRows, GivenFlagsArePlacedByOrderAliasPositionOrFixedNumber) {
    // givenIndex is a byte offset into the whole record, so each expected value is this base plus
    // the flag's position.
    constexpr int base = static_cast<int>(offsetof(Sample, given));
    constexpr auto t = dev_Table<Sample>(kOrdered);
    struct Case {
        size_t row;
        int given;
    };
    for (const Case& c : {Case{0, base}, Case{1, base}, Case{2, -1}, Case{3, base + 1}, Case{4, base + 2},
                          Case{5, DEV_MULTIPLIER_GIVEN}})
        EXPECT_EQ(t[c.row].givenIndex, c.given) << t[c.row].keyword;
    // dev_GivenPosition counts from 0 within the flags, without the base. As static_asserts these
    // checks stop the build, not the run.
    static_assert(dev_GivenPosition(kOrdered, "temp") == 2);
    static_assert(dev_GivenPosition(kOrdered, "alias") == 0);
    static_assert(dev_GivenCount(kOrdered) == 3);

    constexpr auto p = dev_Table<Sample>(kByPosition);
    EXPECT_EQ(p[0].givenIndex, base + 2);
    EXPECT_EQ(p[1].givenIndex, base);
    EXPECT_EQ(p[2].givenIndex, base);
    static_assert(dev_GivenCount(kByPosition) == 3);

    // "late" stands second but is numbered last: "a" gets 0, "b" gets 1 and "late" gets 2. "late2"
    // follows "late" there, although "b" comes after both.
    constexpr auto l = dev_Table<Sample>(kAfterOthers);
    EXPECT_EQ(l[0].givenIndex, base);
    EXPECT_EQ(l[1].givenIndex, base + 2);
    EXPECT_EQ(l[2].givenIndex, base + 2);
    EXPECT_EQ(l[3].givenIndex, base + 1);
    static_assert(dev_GivenCount(kAfterOthers) == 3);

    // A table without flags in the record: the circuit keeps them per row.
    constexpr auto r = dev_Table<void>(kPerRow);
    // With void as the record there is no offset to add, so the index is the bare position. The
    // multiplier row keeps its fixed number either way.
    EXPECT_EQ(r[0].givenIndex, 0);
    EXPECT_EQ(r[1].givenIndex, DEV_MULTIPLIER_GIVEN);
}

TEST(ParamRows, RowCarriesKeywordIdFlagsUnitDefaultAndDescription) {
    constexpr auto t = dev_Table<Sample>(kOrdered);
    EXPECT_STREQ(t[0].keyword, "a");
    EXPECT_EQ(t[0].paramId, static_cast<int>(offsetof(Sample, a)));
    EXPECT_EQ(t[0].dataType, IF_REAL | PARAM_SET_ASK);
    EXPECT_STREQ(t[0].unitName, devunit::Ohm);
    EXPECT_EQ(t[0].defaultValue.rValue, 2.5);
    EXPECT_STREQ(t[0].helpText, "first");
    // A row built without within() carries 0 for both limits; kBounded shows the other case.
    EXPECT_EQ(t[0].minValue, 0.0);
    EXPECT_EQ(t[0].maxValue, 0.0);

    constexpr auto b = dev_Table<void>(kBounded);
    EXPECT_EQ(b[0].minValue, -1e30);
    EXPECT_EQ(b[0].maxValue, 0.9999);
    EXPECT_EQ(b[0].defaultValue.rValue, 0.5);
}

}  // namespace
