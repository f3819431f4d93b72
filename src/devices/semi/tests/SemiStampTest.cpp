// Grouped matrix adds: the sums of adds one by one, bit for bit, with the
// ground row's adds left out and plans of the same shape shared.
#include <gtest/gtest.h>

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
