// Grouped matrix adds: the sums of adds one by one, bit for bit, with the
// ground row's adds left out and plans of the same shape shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "devices/semi/MosImpl.h"
#include "devices/semi/SemiStamp.h"
#include "matrix/SparseMatrix.h"

namespace {

using semi::addPlanned;
using semi::stampPlanId;

TEST(StampPlan, GroupedAddsGiveTheSumsOfAddsOneByOne) {
    // Values below the last place of the running sum, so that a sum taken
    // another way than one add after the other shows in the result.
    const double v[6] = {1e-19, 1e-19, 1.0, 3.0, 1e-19, -2.0};
    const struct {
        const char* shape;
        int into[6];  // element of each add: 0 and 1 two elements, 2 the ground row
    } cases[] = {
        {"all into one", {0, 0, 0, 0, 0, 0}},
        {"interleaved", {0, 1, 0, 1, 0, 1}},
        {"ground among them", {0, 2, 1, 0, 2, 0}},
        {"each its own but ground", {1, 0, 2, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        SpElement planned[3], direct[3];
        for (int i = 0; i < 3; ++i) planned[i].real = direct[i].real = 1.0L + i;
        SpElement* el[6];
        SpElement* elements[3] = {&planned[0], &planned[1], &planned[2]};
        uint8_t index[6];
        bool ground[6];
        for (int k = 0; k < 6; ++k) {
            el[k] = &planned[c.into[k]];
            index[k] = static_cast<uint8_t>(c.into[k]);
            ground[k] = c.into[k] == 2;
            if (!ground[k]) direct[c.into[k]].real += static_cast<long double>(v[k]);
        }
        const uint8_t id = stampPlanId<6>(el, index, ground);
        ASSERT_NE(id, 0) << c.shape;
        addPlanned<6>(id, v, elements, [&](int k) { return el[k]; });
        EXPECT_EQ(planned[0].real, direct[0].real) << c.shape;
        EXPECT_EQ(planned[1].real, direct[1].real) << c.shape;
        EXPECT_EQ(planned[2].real, 3.0L) << c.shape << ": the ground element is left alone";
    }
}

TEST(StampPlan, InstancesOfOneShapeShareAPlan) {
    SpElement a[2], b[2];
    const uint8_t index[3] = {0, 0, 1};
    bool ground[3] = {false, false, true};
    SpElement* first[3] = {&a[0], &a[0], &a[1]};
    SpElement* second[3] = {&b[0], &b[0], &b[1]};
    SpElement* other[3] = {&b[0], &b[1], &b[1]};
    EXPECT_EQ(stampPlanId<3>(first, index, ground), stampPlanId<3>(second, index, ground));
    EXPECT_NE(stampPlanId<3>(first, index, ground), stampPlanId<3>(other, index, ground));
}

}  // namespace

// The MOSFET load's shapes written out at compile time must add exactly as
// the table's plan of the same instance does; an instance of another shape
// keeps the table's plan.
TEST(StampPlan, WrittenOutPlansAddAsTheTableDoes) {
    using namespace mos;
    // Nodes {d, g, s, b, d', s', g'}, 0 the ground.
    const struct {
        const char* shape;
        std::array<int, 7> nodes;
        bool fixed;
    } cases[] = {
        {"source and bulk grounded", {1, 2, 0, 0, 1, 0, 2}, true},
        {"source and bulk tied", {4, 7, 9, 9, 4, 9, 7}, true},
        {"bulk grounded", {3, 1, 2, 0, 3, 2, 1}, true},
        {"all apart", {1, 2, 3, 4, 1, 3, 2}, true},
        {"series resistances", {1, 2, 0, 0, 3, 4, 2}, false},
        {"gate on drain", {1, 1, 0, 0, 1, 0, 1}, false},
    };
    const uint8_t* fixedIds =
        semi::fixedStampPlanIds<MOS_ELEMENTS, kPlanSourceBulkGround<kMosElements>, kPlanSourceBulkTied<kMosElements>,
                                kPlanBulkGround<kMosElements>, kPlanAllApart<kMosElements>>;
    for (const auto& c : cases) {
        // One element per (row, col) of nodes, as the matrix gives them.
        static SpElement planned[100], direct[100];
        SpElement* elements[MOS_ELEMENTS];
        SpElement* el[MOS_ELEMENTS];
        uint8_t index[MOS_ELEMENTS];
        bool ground[MOS_ELEMENTS];
        double v[MOS_ELEMENTS];
        for (int i = 0; i < 100; ++i) planned[i].real = direct[i].real = 1.0L + i;
        for (int k = 0; k < MOS_ELEMENTS; ++k) {
            const int8_t* rc = kElementNodes[kStampOrder[k]];
            const int at = c.nodes[rc[0]] * 10 + c.nodes[rc[1]];
            index[k] = static_cast<uint8_t>(kStampOrder[k]);
            el[k] = &planned[at];
            elements[index[k]] = el[k];
            ground[k] = c.nodes[rc[0]] == 0 || c.nodes[rc[1]] == 0;
            // Below the last place of the running sum now and then, so that
            // another order of the adds shows.
            v[k] = k % 3 == 0 ? 1e-19 * (k + 1) : (k % 3 == 1 ? 1.0 + k : -0.5 * k);
            if (!ground[k]) direct[at].real += static_cast<long double>(v[k]);
        }
        const uint8_t id = semi::stampPlanId<MOS_ELEMENTS>(el, index, ground);
        ASSERT_NE(id, 0) << c.shape;
        EXPECT_EQ(std::count(fixedIds, fixedIds + 4, id), c.fixed ? 1 : 0) << c.shape;
        semi::addPlannedFixedOf<MOS_ELEMENTS, kPlanSourceBulkGround<kMosElements>, kPlanSourceBulkTied<kMosElements>,
                                kPlanBulkGround<kMosElements>, kPlanAllApart<kMosElements>>(
            id, [&](auto k) { return v[decltype(k)::value]; }, elements, [&](int k) { return el[k]; });
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(std::memcmp(&planned[i].real, &direct[i].real, 10), 0) << c.shape << ", element " << i;
    }
}
