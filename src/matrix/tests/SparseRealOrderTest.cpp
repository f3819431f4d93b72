// A real ordering of a matrix whose elements still hold imaginary parts (a
// complex load before it): the magnitudes the pivot searches compare are
// |re| + |im|, while the elimination works on the real parts alone and leaves
// every imaginary part as it was.
#include "matrix/SparseMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using LD = long double;

bool sameBits(LD a, LD b) { return std::memcmp(&a, &b, 10) == 0; }

// Real parts [1e-6 1; 1 1]. Every diagonal has product 1. With a unit
// imaginary part a11 weighs 1 + 1e-6, at least as much as its row and column
// neighbours, and the quick diagonal search takes it first; without it a11
// (1e-6) fails the relative test against a21 and a22 is the first pivot.
TEST(SparseRealOrder, ImaginaryPartsWeighInThePivotSearchesAndStayAsTheyWere) {
    struct Case {
        const char* name;
        LD imag11;
        int firstPivot;  // external row and column of the first pivot
        double tol;      // the pivot 1e-6 costs six digits of the 80-bit precision
    };
    const Case cases[] = {{"a11 holds j1", 1, 1, 1e-12}, {"all real", 0, 2, 1e-15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseMatrix* m = nullptr;
        ASSERT_EQ(mat_Create(&m, 0), MAT_OK);
        SpElement* a11 = mat_GetElement(m, 1, 1);
        SpElement* a12 = mat_GetElement(m, 1, 2);
        SpElement* a21 = mat_GetElement(m, 2, 1);
        SpElement* a22 = mat_GetElement(m, 2, 2);
        a11->real = 1e-6L;
        a11->imag = c.imag11;
        a12->real = a21->real = a22->real = 1;
        ASSERT_EQ(mat_ReorderWithGmin(m, 0.0L, 1e-3L, 0), MAT_OK);
        EXPECT_EQ(m->intToExtRowMap[1], c.firstPivot);
        EXPECT_EQ(m->intToExtColMap[1], c.firstPivot);
        EXPECT_TRUE(sameBits(a11->imag, c.imag11));
        for (const SpElement* e : {a12, a21, a22}) EXPECT_TRUE(sameBits(e->imag, 0));
        // x = A^-1 (1, 2) with det = 1e-6 - 1: x1 = 1 / 0.999999 and
        // x2 = 0.999998 / 0.999999, from the real parts only.
        rhsDouble b[3] = {0, 1, 2};
        mat_Solve(m, b);
        EXPECT_NEAR(double(b[1]), double(1 / 0.999999L), c.tol);
        EXPECT_NEAR(double(b[2]), double(0.999998L / 0.999999L), c.tol);
        mat_Destroy(m);
    }
}

}  // namespace
