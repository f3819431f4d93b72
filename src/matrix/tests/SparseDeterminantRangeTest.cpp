// The determinant of a product that leaves the extended range (a diagonal of
// 0 in a matrix not factored yet, whose "reciprocal pivot" is then 1 / 0)
// comes back infinite; scaling it toward [1, 10) never ended.
#include "matrix/SparseMatrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(SparseDeterminantRange, InfiniteProductReturns) {
    struct Case {
        const char* what;
        long double d1, d2;
    };
    // Not factored: the stored diagonals are the loaded values, and the
    // determinant multiplies their reciprocals.
    const Case cases[] = {{"zero first diagonal", 0, 4}, {"zero last diagonal", 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SparseMatrix* m = mat_Create(0, 0, nullptr);
        mat_GetElement(m, 1, 1)->real = c.d1;
        mat_GetElement(m, 2, 2)->real = c.d2;
        mat_GetElement(m, 1, 2)->real = 1;
        long double re = 0, im = 0;
        int exponent = 7;
        EXPECT_EQ(mat_Determinant(m, &re, &im, &exponent), MAT_OK);
        EXPECT_TRUE(std::isinf(re));
        EXPECT_EQ(im, 0);
        mat_Destroy(m);
    }
}

}  // namespace
