/*
 * Checks the value record that carries a parameter's scalar and its shared arrays. A copied record
 * takes another reference on the blocks its source holds, so both read the same elements. A holder
 * detaches or resizes its handle to get a private block before writing, and a block goes when its
 * last holder lets go. The last test reads reals and integers through one integer accessor.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktParams.h"
#include "Ckt/ParamValue.h"

namespace {

TEST(ParamValue, MadeAndCopiedRecordsNameThemselves) {
    ParamValue a;
    EXPECT_EQ(a.kind, 0);
    EXPECT_EQ(a.realArray, nullptr);
    EXPECT_EQ(a.scalar.real, 0.0);
    // A record's target points at the record itself, so a copy made member by member would name
    // its source; copy construction and assignment both have to set it anew.
    EXPECT_EQ(a.target, &a);
    a.kind = PV_KIND_REAL;
    a.scalar.real = 2.5;
    a.extraWordA = 7;
    ParamValue b(a);
    EXPECT_EQ(b.target, &b);
    EXPECT_EQ(b.kind, PV_KIND_REAL);
    EXPECT_EQ(b.scalar.real, 2.5);
    EXPECT_EQ(b.extraWordA, 7);
    ParamValue c;
    c = a;
    EXPECT_EQ(c.target, &c);
}

TEST(ParamValue, SharingThenDetachingLeavesTheFirstHolderAlone) {
    const double elems[] = {1.0, 2.0, 3.0};
    ParamValue a;
    ASSERT_TRUE(pv_SetRealVector(a, elems, 3));
    ParamValue b(a);  // shares
    ASSERT_EQ(b.realArray, a.realArray);
    EXPECT_EQ(a.realArray->refCount, 2);

    ASSERT_TRUE(pv_DetachReal(b));
    ASSERT_NE(b.realArray, a.realArray);
    // The write goes straight into the block, so the detach has to come first; otherwise a would
    // read 20.0 at index 1 too.
    SharedArrayRef::realData(b.realArray)[1] = 20.0;
    EXPECT_EQ(a.realArray->refCount, 1);
    EXPECT_EQ(b.realArray->refCount, 1);
    EXPECT_EQ(pv_RealElement(a, 1), 2.0);
    EXPECT_EQ(pv_RealElement(b, 1), 20.0);
    EXPECT_EQ(pv_RealElement(b, 3, -1.0), -1.0);  // out of range
    EXPECT_EQ(pv_RealElement(b, -1, -1.0), -1.0);
}

TEST(ParamValue, ResizingASharedVectorGivesTheWriterAZeroedPrivateBlock) {
    const double elems[] = {4.0, 5.0};
    ParamValue a;
    pv_SetRealVector(a, elems, 2);
    ParamValue b(a);
    // Resizing does not carry the elements over: b had 4.0 and 5.0 but reads four zeros. Its
    // reference on a's block is given up, so that count falls from 2 to 1.
    ASSERT_TRUE(SharedArrayRef::resizeReal(b.realArray, 4));
    EXPECT_EQ(b.realArray->length, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pv_RealElement(b, i, -1.0), 0.0);
    EXPECT_EQ(a.realArray->length, 2);
    EXPECT_EQ(pv_RealElement(a, 1), 5.0);
    EXPECT_EQ(a.realArray->refCount, 1);
}

TEST(ParamValue, ReleasingCountsDownAndTheLastHolderFrees) {
    SharedArray* h = nullptr;
    SharedArrayRef::releaseReal(h);  // null: nothing
    EXPECT_EQ(h, nullptr);

    ParamValue a;
    const char* texts[] = {"x", "y"};
    pv_SetTextVector(a, texts, 2);
    ASSERT_TRUE(SharedArrayRef::detach(a.secondArray, sizeof(double)));
    pv_SetRealVector(a, nullptr, 1);
    // Plain pointers take no reference; they stay valid after b is gone because a still holds the
    // blocks.
    SharedArray* real = a.realArray;
    SharedArray* second = a.secondArray;
    SharedArray* text = a.textArray;
    {
        ParamValue b(a);
        EXPECT_EQ(real->refCount, 2);
        EXPECT_EQ(second->refCount, 2);
        EXPECT_EQ(text->refCount, 2);
        EXPECT_STREQ(SharedArrayRef::textData(b.textArray)[1], "y");
    }  // b releases all three
    EXPECT_EQ(real->refCount, 1);
    EXPECT_EQ(second->refCount, 1);
    EXPECT_EQ(text->refCount, 1);

    // Share into another handle: the old block of the target is released.
    ParamValue c;
    pv_SetRealVector(c, nullptr, 5);
    SharedArrayRef::share(c.realArray, a.realArray);
    EXPECT_EQ(c.realArray, real);
    EXPECT_EQ(real->refCount, 2);
    // Sharing null acts as a release: the handle becomes null and the count drops from 2 to 1.
    SharedArrayRef::share(c.realArray, nullptr);
    EXPECT_EQ(c.realArray, nullptr);
    EXPECT_EQ(real->refCount, 1);
}

TEST(ParamValue, DetachingANullHandleMakesAnEmptyBlock) {
    SharedArray* h = nullptr;
    ASSERT_TRUE(SharedArrayRef::detach(h, sizeof(double)));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->length, 0);
    EXPECT_EQ(h->refCount, 1);
    EXPECT_EQ(h->data, nullptr);
    // A bare handle has no record to release it, so the test gives back its one reference itself.
    SharedArrayRef::releaseReal(h);
}

}  // namespace

// Integer parameters handed in as reals: the value truncates as before; a
// real no int holds is held at the nearest end instead of converted with an
// undefined result; NaN reads 0.
TEST(ParamValueInt, RealsOutsideTheIntRangeAreHeldAtItsEnds) {
    // INT32_MAX is exact in a double, so that row sits right on the upper end. Truncation goes
    // toward zero, not down: -3.7 gives -3, not -4.
    const struct {
        double real;
        int32_t expected;
    } cases[] = {
        {10.9, 10},
        {-3.7, -3},
        {2147483647.0, INT32_MAX},
        {7.7e51, INT32_MAX},
        {-7.7e51, INT32_MIN},
        {HUGE_VAL, INT32_MAX},
        {-HUGE_VAL, INT32_MIN},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) {
        ParamValue v{};
        v.kind = PV_KIND_REAL;
        v.scalar.real = c.real;
        EXPECT_EQ(ckt_ParamValueInt(v), c.expected) << c.real;
    }
    ParamValue i{};
    i.kind = PV_KIND_INTEGER;
    i.scalar.integer = -42;
    EXPECT_EQ(ckt_ParamValueInt(i), -42);
}
