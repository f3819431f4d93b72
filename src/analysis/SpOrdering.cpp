// Pivot ordering: Markowitz counts, the four pivot searches, pivot moves,
// elimination with fill-in creation, and the reordering factorisation.
#include "analysis/SparseMatrix.h"

#include "analysis/SpMatrixInternal.h"

#include <algorithm>
#include <utility>

using namespace spm;

namespace {

// Sets the product of position i, keeping the singleton count in step.
inline void setProduct(SparseMatrix* m, int i) {
    // The old product has to be read before it is overwritten, because only a change between zero
    // and non-zero moves the singleton count: 3 to 2 leaves it alone, 2 to 0 adds one.
    int old = m->markowitzProd[i];
    int p = product(m->markowitzRow[i], m->markowitzCol[i]);
    m->markowitzProd[i] = p;
    if (old == 0 && p != 0) --m->singletons;
    else if (old != 0 && p == 0) ++m->singletons;
}

// Largest magnitude in the active part (rows >= step) of e's column, e excluded.
long double largestOtherInColumn(SparseMatrix* m, SpMatrixElement* e, int) {
    long double largest = 0;
    for (SpMatrixElement* o = *m->activeColLink[e->col]; o; o = o->nextInCol)
        if (o != e) largest = std::max(largest, mag(o));
    return largest;
}

// Both tests are strict. With a relative threshold of 0.001 and 5 as the largest other magnitude
// in the column, e must exceed 0.005. An element alone in its column has 0 to beat there, so only
// the absolute threshold matters.
bool acceptable(SparseMatrix* m, SpMatrixElement* e, int step) {
    long double v = mag(e);
    return v > m->absThreshold && v > m->relThreshold * largestOtherInColumn(m, e, step);
}

// The active links are set up for the step by initActiveLinks and kept up by
// the pivot moves and advanceActiveLinks.
inline SpMatrixElement* firstActiveInColumn(SparseMatrix* m, int col, int) { return *m->activeColLink[col]; }
inline SpMatrixElement* firstActiveInRow(SparseMatrix* m, int row, int) { return *m->activeRowLink[row]; }

// Each link is the address of the pointer, either the list head or a predecessor's next field,
// that leads to the first element at or beyond step. Code can therefore unlink or insert at the
// front of the active part by writing through it. The scan relies on the lists being sorted.
void initActiveLinks(SparseMatrix* m, int step) {
    for (int i = 1; i <= m->size; ++i) {
        SpMatrixElement** pp = &m->firstInCol[i];
        while (*pp && (*pp)->row < step) pp = &(*pp)->nextInCol;
        m->activeColLink[i] = pp;
        pp = &m->firstInRow[i];
        while (*pp && (*pp)->col < step) pp = &(*pp)->nextInRow;
        m->activeRowLink[i] = pp;
    }
}

// After step: the pivot row and column leave the active part.
void advanceActiveLinks(SparseMatrix* m, int step) {
    // The whole row is walked, columns left of the pivot included, because a later row exchange
    // searches those finished columns from their links too. Moving the link to the next field of e
    // passes over e without changing the list.
    for (SpMatrixElement* e = m->firstInRow[step]; e; e = e->nextInRow)
        if (*m->activeColLink[e->col] == e) m->activeColLink[e->col] = &e->nextInCol;
    for (SpMatrixElement* e = m->firstInCol[step]; e; e = e->nextInCol)
        if (*m->activeRowLink[e->row] == e) m->activeRowLink[e->row] = &e->nextInRow;
}

// Exchanged positions i and j take each other's links; a link that is the
// list head belongs to the position, not to the elements.
void swapLinks(SpMatrixElement*** links, SpMatrixElement** heads, int i, int j) {
    std::swap(links[i], links[j]);
    // After the swap, links[i] holds what belonged to j. If that was the address of head j, it
    // must become head i, or position i would read the other list. A link inside an element stays
    // right, since the element moves along with its list.
    if (links[i] == &heads[j]) links[i] = &heads[i];
    if (links[j] == &heads[i]) links[j] = &heads[j];
}

// Looks for a pivot whose Markowitz product is zero. The spare slot size + 1 holds a copy of
// step's product, so step is tried first and then the positions from size down to step + 1. A
// diagonal element is preferred; without one, the lone element of the column or row is taken,
// which mat_MovePivot then brings to the diagonal.
SpMatrixElement* searchSingletons(SparseMatrix* m, int step) {
    int* prod = m->markowitzProd;
    prod[m->size + 1] = prod[step];
    for (int p = m->size + 1; p > step; --p) {
        if (prod[p] != 0) continue;
        int i = p == m->size + 1 ? step : p;
        if (SpMatrixElement* d = m->diag[i]) {
            if (acceptable(m, d, step)) return d;
            continue;
        }
        if (m->markowitzCol[i] == 0) {
            SpMatrixElement* e = firstActiveInColumn(m, i, step);
            if (!e) return nullptr;  // nothing in the column: give up on singletons
            if (acceptable(m, e, step)) return e;
            if (m->markowitzRow[i] == 0) {
                e = firstActiveInRow(m, i, step);
                if (e && acceptable(m, e, step)) return e;
            }
        } else {
            SpMatrixElement* e = firstActiveInRow(m, i, step);
            if (e && acceptable(m, e, step)) return e;
        }
    }
    return nullptr;
}

// The other element of diagonal d's row (or column) in the active part.
SpMatrixElement* onlyRowNeighbour(SparseMatrix* m, SpMatrixElement* d, int step) {
    // Meant for a diagonal with a single neighbour. If nothing follows d, the neighbour can only
    // lie to its left, so the row is scanned from its first active element. The result is null
    // when d stands alone.
    if (d->nextInRow) return d->nextInRow;
    for (SpMatrixElement* e = firstActiveInRow(m, d->row, step); e; e = e->nextInRow)
        if (e != d) return e;
    return nullptr;
}

SpMatrixElement* onlyColNeighbour(SparseMatrix* m, SpMatrixElement* d, int step) {
    if (d->nextInCol) return d->nextInCol;
    for (SpMatrixElement* e = firstActiveInColumn(m, d->col, step); e; e = e->nextInCol)
        if (e != d) return e;
    return nullptr;
}

// Cheap diagonal search: it keeps the first diagonal with the smallest product and checks the
// relative threshold for that one alone, so at most one column is scanned. When the candidate
// fails, null sends mat_SelectPivot on to diagonalSearch, which tests each candidate.
SpMatrixElement* quickDiagonal(SparseMatrix* m, int step) {
    int* prod = m->markowitzProd;
    prod[m->size + 1] = prod[step];
    int minProd = kMaxProduct;
    SpMatrixElement* cand = nullptr;
    for (int p = m->size + 1; p > step; --p) {
        if (prod[p] >= minProd) continue;
        int i = p == m->size + 1 ? step : p;
        SpMatrixElement* d = m->diag[i];
        if (!d || mag(d) <= m->absThreshold) continue;
        if (prod[p] == 1) {
            SpMatrixElement* rn = onlyRowNeighbour(m, d, step);
            SpMatrixElement* cn = onlyColNeighbour(m, d, step);
            // Neighbours in mirrored places limit the update to one element: for a pivot at (4, 4)
            // with neighbours (4, 7) and (7, 4), only (7, 7) changes. The null checks matter
            // because a row count of 1 may come from the right-hand side instead of an element.
            if (rn && cn && rn->col == cn->row && mag(d) >= std::max(mag(rn), mag(cn))) return d;
        }
        cand = d;
        minProd = prod[p];
    }
    if (cand && mag(cand) > m->relThreshold * largestOtherInColumn(m, cand, step)) return cand;
    return nullptr;
}

// Unlike quickDiagonal, this applies both thresholds before a diagonal may become the candidate.
// Equal products are decided by the smaller ratio of the column's largest other magnitude to the
// diagonal's own, the numerically better pivot.
SpMatrixElement* diagonalSearch(SparseMatrix* m, int step) {
    int* prod = m->markowitzProd;
    prod[m->size + 1] = prod[step];
    int minProd = kMaxProduct;
    SpMatrixElement* cand = nullptr;
    long double ratio = 0;
    long ties = 0;
    for (int p = m->size + 1; p > step; --p) {
        if (prod[p] > minProd) continue;
        int i = p == m->size + 1 ? step : p;
        SpMatrixElement* d = m->diag[i];
        if (!d) continue;
        long double v = mag(d);
        if (v <= m->absThreshold) continue;
        long double largest = largestOtherInColumn(m, d, step);
        if (v <= m->relThreshold * largest) continue;
        if (prod[p] < minProd) {
            cand = d;
            ratio = largest / v;
            minProd = prod[p];
            ties = 0;
        } else {
            ++ties;
            long double r = largest / v;
            if (r < ratio) {
                cand = d;
                ratio = r;
            }
            // Limits the time spent on ties: with a smallest product of 2 the tenth tie ends the
            // search, and with 0 the first one does. A smaller product resets the tie count.
            if (ties >= 5L * minProd) return cand;
        }
    }
    return cand;
}

// Last resort over all active elements, on or off the diagonal. Here colMax includes the element
// itself, so the ratio is at least 1 and equals 1 for the largest element of a column.
SpMatrixElement* entireSearch(SparseMatrix* m, int step) {
    int minProd = kMaxProduct;
    SpMatrixElement *cand = nullptr, *largestElement = nullptr;
    long double largestMag = 0, ratio = 0;
    long ties = 0;
    for (int c = step; c <= m->size; ++c) {
        SpMatrixElement* first = firstActiveInColumn(m, c, step);
        long double colMax = 0;
        for (SpMatrixElement* e = first; e; e = e->nextInCol) colMax = std::max(colMax, mag(e));
        if (colMax == 0) continue;
        for (SpMatrixElement* e = first; e; e = e->nextInCol) {
            long double v = mag(e);
            if (v > largestMag) {
                largestMag = v;
                largestElement = e;
            }
            int p = product(m->markowitzRow[e->row], m->markowitzCol[c]);
            if (p > minProd) continue;
            if (v <= m->relThreshold * colMax || v <= m->absThreshold) continue;
            long double r = colMax / v;
            if (p < minProd) {
                cand = e;
                ratio = r;
                minProd = p;
                ties = 0;
            } else {
                ++ties;
                if (r < ratio) {
                    cand = e;
                    ratio = r;
                }
                if (ties >= 5L * minProd) return cand;
            }
        }
    }
    if (cand) return cand;
    // No element passed the thresholds, so the largest one is used in spite of them. The matrix is
    // reported singular only when no active element with a magnitude above zero was found.
    if (largestElement && largestMag != 0) return largestElement;
    m->error = MAT_E_SINGULAR;
    return nullptr;
}

// Moves the elements of rows r1 < r2 within column col so that the column
// stays sorted once their row numbers are exchanged. e1 is the element of
// row r1 (or none), e2 that of row r2 (or none).
void exchangeInColumn(SparseMatrix* m, int col, SpMatrixElement* e1, SpMatrixElement* e2, int r1, int r2) {
    // The search starts at the active link, so r1 and r2 must both be at or beyond the current
    // step; an element above the link would never be met.
    SpMatrixElement** pp = m->activeColLink[col];
    if (e1 && e2) {
        while (*pp != e1) pp = &(*pp)->nextInCol;
        SpMatrixElement** pp2 = &e1->nextInCol;
        while (*pp2 != e2) pp2 = &(*pp2)->nextInCol;
        // When e2 directly follows e1, pp2 is the next field of e1 itself, and the general
        // exchange below would make e1 point to itself.
        if (pp2 == &e1->nextInCol) {
            *pp = e2;
            e1->nextInCol = e2->nextInCol;
            e2->nextInCol = e1;
        } else {
            SpMatrixElement* tmp = e1->nextInCol;
            *pp = e2;
            *pp2 = e1;
            e1->nextInCol = e2->nextInCol;
            e2->nextInCol = tmp;
        }
        e1->row = r2;
        e2->row = r1;
    } else if (e1) {
        while (*pp != e1) pp = &(*pp)->nextInCol;
        *pp = e1->nextInCol;
        while (*pp && (*pp)->row < r2) pp = &(*pp)->nextInCol;
        // With rows 3, 5, 8 and an exchange of 3 and 6, e1 is unlinked, passes 5 and is put back
        // before 8, giving 5, 6, 8. Its row number changes only after the walk.
        e1->nextInCol = *pp;
        *pp = e1;
        e1->row = r2;
    } else {
        while (*pp && (*pp)->row < r1) pp = &(*pp)->nextInCol;
        SpMatrixElement** pp2 = pp;
        while (*pp2 != e2) pp2 = &(*pp2)->nextInCol;
        *pp2 = e2->nextInCol;
        // If e2 already stands at the right place, pp and pp2 are the same link. Reading it after
        // the unlink puts e2 back where it was.
        e2->nextInCol = *pp;
        *pp = e2;
        e2->row = r1;
    }
}

// The same exchange along a row, for exchangeCols: it sorts by column and starts from the row's
// active link, so c1 and c2 must be at or beyond the current step.
void exchangeInRow(SparseMatrix* m, int row, SpMatrixElement* e1, SpMatrixElement* e2, int c1, int c2) {
    SpMatrixElement** pp = m->activeRowLink[row];
    if (e1 && e2) {
        while (*pp != e1) pp = &(*pp)->nextInRow;
        SpMatrixElement** pp2 = &e1->nextInRow;
        while (*pp2 != e2) pp2 = &(*pp2)->nextInRow;
        if (pp2 == &e1->nextInRow) {
            *pp = e2;
            e1->nextInRow = e2->nextInRow;
            e2->nextInRow = e1;
        } else {
            SpMatrixElement* tmp = e1->nextInRow;
            *pp = e2;
            *pp2 = e1;
            e1->nextInRow = e2->nextInRow;
            e2->nextInRow = tmp;
        }
        e1->col = c2;
        e2->col = c1;
    } else if (e1) {
        while (*pp != e1) pp = &(*pp)->nextInRow;
        *pp = e1->nextInRow;
        while (*pp && (*pp)->col < c2) pp = &(*pp)->nextInRow;
        e1->nextInRow = *pp;
        *pp = e1;
        e1->col = c2;
    } else {
        while (*pp && (*pp)->col < c1) pp = &(*pp)->nextInRow;
        SpMatrixElement** pp2 = pp;
        while (*pp2 != e2) pp2 = &(*pp2)->nextInRow;
        *pp2 = e2->nextInRow;
        e2->nextInRow = *pp;
        *pp = e2;
        e2->col = c1;
    }
}

// Walks both rows together by ascending column, so each column is handled once with the one or two
// elements it has there. Rows with columns 2, 5 and 5, 7 give e1 alone in 2, both in 5 and e2
// alone in 7. Diagonal pointers and products are left to mat_MovePivot.
void exchangeRows(SparseMatrix* m, int r1, int r2) {
    if (r1 > r2) std::swap(r1, r2);
    SpMatrixElement* a = m->firstInRow[r1];
    SpMatrixElement* b = m->firstInRow[r2];
    while (a || b) {
        SpMatrixElement *e1 = nullptr, *e2 = nullptr;
        int col;
        if (!b || (a && a->col < b->col)) {
            e1 = a;
            col = a->col;
            // Advancing here is safe before or after the exchange, as exchangeInColumn rewrites
            // row numbers and column links but not nextInRow.
            a = a->nextInRow;
        } else if (!a || b->col < a->col) {
            e2 = b;
            col = b->col;
            b = b->nextInRow;
        } else {
            e1 = a;
            e2 = b;
            col = a->col;
            a = a->nextInRow;
            b = b->nextInRow;
        }
        exchangeInColumn(m, col, e1, e2, r1, r2);
    }
    std::swap(m->firstInRow[r1], m->firstInRow[r2]);
    swapLinks(m->activeRowLink, m->firstInRow, r1, r2);
    std::swap(m->intToExtRowMap[r1], m->intToExtRowMap[r2]);
    // The inverse map is rebuilt from the entries just swapped, so these two lines must follow the
    // swap.
    m->extToIntRowMap[m->intToExtRowMap[r1]] = r1;
    m->extToIntRowMap[m->intToExtRowMap[r2]] = r2;
    std::swap(m->markowitzRow[r1], m->markowitzRow[r2]);
    m->numberOfInterchangesIsOdd = !m->numberOfInterchangesIsOdd;
}

// Counterpart of exchangeRows: each row touched is re-sorted by exchangeInRow, then the column
// heads, links, maps and counts change places. Each exchange flips the parity flag, so a row and a
// column exchange together leave it as it was.
void exchangeCols(SparseMatrix* m, int c1, int c2) {
    if (c1 > c2) std::swap(c1, c2);
    SpMatrixElement* a = m->firstInCol[c1];
    SpMatrixElement* b = m->firstInCol[c2];
    while (a || b) {
        SpMatrixElement *e1 = nullptr, *e2 = nullptr;
        int row;
        if (!b || (a && a->row < b->row)) {
            e1 = a;
            row = a->row;
            a = a->nextInCol;
        } else if (!a || b->row < a->row) {
            e2 = b;
            row = b->row;
            b = b->nextInCol;
        } else {
            e1 = a;
            e2 = b;
            row = a->row;
            a = a->nextInCol;
            b = b->nextInCol;
        }
        exchangeInRow(m, row, e1, e2, c1, c2);
    }
    std::swap(m->firstInCol[c1], m->firstInCol[c2]);
    swapLinks(m->activeColLink, m->firstInCol, c1, c2);
    std::swap(m->intToExtColMap[c1], m->intToExtColMap[c2]);
    m->extToIntColMap[m->intToExtColMap[c1]] = c1;
    m->extToIntColMap[m->intToExtColMap[c2]] = c2;
    std::swap(m->markowitzCol[c1], m->markowitzCol[c2]);
    m->numberOfInterchangesIsOdd = !m->numberOfInterchangesIsOdd;
}

// The row is sorted, so the scan can stop once the column passes i. Null means that the position
// has no diagonal element, which the pivot searches allow for.
SpMatrixElement* lookupDiagonal(SparseMatrix* m, int i) {
    for (SpMatrixElement* e = *m->activeRowLink[i]; e && e->col <= i; e = e->nextInRow)
        if (e->col == i) return e;
    return nullptr;
}

struct Cplx {
    long double re, im;
};

// Divides by the part of larger magnitude. For 3 + 4i the second branch gives r = 0.75 and d = 4 +
// 3 * 0.75 = 6.25, hence 0.12 - 0.16i.
inline Cplx reciprocal(long double re, long double im) {
    // Scaled so that neither the square nor the product can overflow.
    if ((re >= im && re > -im) || (re < im && re <= -im)) {
        long double r = im / re, d = re + im * r;
        return {1 / d, -r / d};
    }
    long double r = re / im, d = im + re * r;
    return {r / d, -1 / d};
}

// The position is stored in external numbering, because internal positions change with each pivot
// move.
void markSingular(SparseMatrix* m, int step) {
    m->singularRow = m->intToExtRowMap[step];
    m->singularCol = m->intToExtColMap[step];
    m->error = MAT_E_SINGULAR;
}

// Fill-in at (row, col) inserted after prevLink in the column; the row cursor
// (left of col: the fill-ins of one step come in ascending columns per row)
// keeps the row search short.
inline SpMatrixElement* fillAt(SparseMatrix* m, int row, int col, SpMatrixElement*& prevLink) {
    return mat_CreateFillin(m, row, col, &prevLink, m->rowCursor ? m->rowCursor[row] : nullptr);
}

// Each row below the pivot starts at its element in the pivot column, which lies left of every
// fill-in this step can create. Without a cursor array, fillAt passes no hint and the row is
// searched by insertInRow.
inline void startCursors(SparseMatrix* m, SpMatrixElement* pivot) {
    if (!m->rowCursor) return;
    for (SpMatrixElement* l = pivot->nextInCol; l; l = l->nextInCol) m->rowCursor[l->row] = l;
}

inline void advanceCursor(SparseMatrix* m, SpMatrixElement* s) {
    if (m->rowCursor) m->rowCursor[s->row] = s;
}

// One elimination step on the pivot at (step, step). The pivot is replaced by its reciprocal and
// the row right of it is scaled, while the column below keeps its values. With pivot 4, u = 2, l =
// 6 and s = 5, the reciprocal is 0.25, u becomes 0.5 and s becomes 5 - 0.5 * 6 = 2.
template <bool Truncate>
void eliminateReal(SparseMatrix* m, int step) {
    SpMatrixElement* p = m->diag[step];
    if (p->real == 0) {
        markSingular(m, step);
        return;
    }
    long double recip = 1 / p->real;
    if (Truncate) recip = trunc56(recip);
    p->real = recip;
    startCursors(m, p);
    for (SpMatrixElement* u = p->nextInRow; u; u = u->nextInRow) {
        long double uv = u->real * recip;
        if (Truncate) uv = trunc56(uv);
        u->real = uv;
        // Since both columns are sorted by row, sub only ever moves down and one pass serves all
        // of l. Starting at u also puts each fill-in behind the active links, which therefore stay
        // valid during the step.
        SpMatrixElement* sub = u;
        for (SpMatrixElement* l = p->nextInCol; l; l = l->nextInCol) {
            int r = l->row;
            while (sub->nextInCol && sub->nextInCol->row < r) sub = sub->nextInCol;
            SpMatrixElement* s = sub->nextInCol;
            if (!s || s->row != r) {
                // The link is passed by reference because the fill-in is hung on that very field;
                // a copy of the pointer would leave the column unchanged.
                s = fillAt(m, r, u->col, sub->nextInCol);
                if (!s) return;
            }
            if (Truncate)
                s->real = trunc56(s->real - trunc56(uv * l->real));
            else
                s->real -= uv * l->real;
            advanceCursor(m, s);
            sub = s;
        }
    }
}

// The same step in complex arithmetic: the pivot row is multiplied by the complex reciprocal, then
// the product of u and l is subtracted from s part by part. A pivot is zero only if both its parts
// are.
void eliminateComplex(SparseMatrix* m, int step) {
    SpMatrixElement* p = m->diag[step];
    if (std::fabs(p->real) + std::fabs(p->imag) == 0) {
        markSingular(m, step);
        return;
    }
    Cplx rp = reciprocal(p->real, p->imag);
    p->real = rp.re;
    p->imag = rp.im;
    startCursors(m, p);
    for (SpMatrixElement* u = p->nextInRow; u; u = u->nextInRow) {
        long double ur = u->real * rp.re - u->imag * rp.im;
        long double ui = u->real * rp.im + u->imag * rp.re;
        u->real = ur;
        u->imag = ui;
        SpMatrixElement* sub = u;
        for (SpMatrixElement* l = p->nextInCol; l; l = l->nextInCol) {
            int r = l->row;
            while (sub->nextInCol && sub->nextInCol->row < r) sub = sub->nextInCol;
            SpMatrixElement* s = sub->nextInCol;
            if (!s || s->row != r) {
                s = fillAt(m, r, u->col, sub->nextInCol);
                if (!s) return;
            }
            s->real -= ur * l->real - ui * l->imag;
            s->imag -= ur * l->imag + ui * l->real;
            advanceCursor(m, s);
            sub = s;
        }
    }
}

// For a complex matrix truncate has no effect; only the real elimination has a truncating variant.
void eliminate(SparseMatrix* m, int step, int truncate) {
    if (m->complex)
        eliminateComplex(m, step);
    else if (truncate)
        eliminateReal<true>(m, step);
    else
        eliminateReal<false>(m, step);
}

}  // namespace

// ---- internal steps -------------------------------------------------------------

void mat_LinkRows(SparseMatrix* m) {
    // Columns are taken from last to first and each element is pushed at the head of its row, so
    // the rows come out sorted without a search: in a row with columns 2 and 5, 5 goes in first
    // and 2 lands before it.
    for (int i = 1; i <= m->size; ++i) m->firstInRow[i] = nullptr;
    for (int c = m->size; c >= 1; --c)
        for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) {
            e->nextInRow = m->firstInRow[e->row];
            m->firstInRow[e->row] = e;
        }
    m->rowsLinked = 1;
}

// Positions count from 1, hence n + 1 entries. The products get one more for the spare slot that
// the pivot searches fill. The allocated flag is set only on success, since mat_CreateFillin
// updates the counts whenever it is set.
int mat_AllocInternalVectors(SparseMatrix* m) {
    size_t n = size_t(m->size);
    m->markowitzRow = allocArray<int>(n + 1);
    m->markowitzCol = allocArray<int>(n + 1);
    m->markowitzProd = allocArray<int>(n + 2);
    m->realDirect = allocArray<int>(n + 1);
    m->complexDirect = allocArray<int>(n + 1);
    m->intermediate = allocArray<long double>(2 * (n + 1));
    m->rowCursor = allocArray<SpMatrixElement*>(n + 1);
    m->activeColLink = allocArray<SpMatrixElement**>(n + 1);
    m->activeRowLink = allocArray<SpMatrixElement**>(n + 1);
    if (!m->rowCursor || !m->activeColLink || !m->activeRowLink || !m->markowitzRow || !m->markowitzCol || !m->markowitzProd || !m->realDirect || !m->complexDirect ||
        !m->intermediate) {
        m->error = MAT_E_NOMEM;
        return m->error;
    }
    m->internalVectorsAllocated = 1;
    return MAT_OK;
}

// Counts start at -1 so that they give the other elements: a row with three active elements gets
// 2, or 3 if its right-hand side entry is non-zero. The right-hand side is indexed by external
// row. The active links must be set up first.
void mat_CountRowsAndColumns(SparseMatrix* m, const rhsDouble* rhs, int step) {
    for (int i = step; i <= m->size; ++i) {
        int count = -1;
        for (SpMatrixElement* e = firstActiveInRow(m, i, step); e; e = e->nextInRow) ++count;
        if (rhs && rhs[m->intToExtRowMap[i]] != 0) ++count;
        m->markowitzRow[i] = count;
        count = -1;
        for (SpMatrixElement* e = firstActiveInColumn(m, i, step); e; e = e->nextInCol) ++count;
        m->markowitzCol[i] = count;
    }
}

void mat_ComputeProducts(SparseMatrix* m, int step) {
    m->singletons = 0;
    for (int i = step; i <= m->size; ++i) {
        int p = product(m->markowitzRow[i], m->markowitzCol[i]);
        m->markowitzProd[i] = p;
        if (p == 0) ++m->singletons;
    }
}

// Tries the searches from cheap to costly and notes which one chose. Without diagPivoting, the two
// diagonal searches are skipped. Null comes back only from entireSearch, which has then set the
// singular error.
SpMatrixElement* mat_SelectPivot(SparseMatrix* m, int step, int diagPivoting) {
    if (m->singletons > 0) {
        if (SpMatrixElement* p = searchSingletons(m, step)) {
            m->pivotSelectionMethod = 's';
            return p;
        }
    }
    if (diagPivoting) {
        if (SpMatrixElement* p = quickDiagonal(m, step)) {
            m->pivotSelectionMethod = 'q';
            return p;
        }
        if (SpMatrixElement* p = diagonalSearch(m, step)) {
            m->pivotSelectionMethod = 'd';
            return p;
        }
    }
    SpMatrixElement* p = entireSearch(m, step);
    m->pivotSelectionMethod = 'e';
    return p;
}

void mat_MovePivot(SparseMatrix* m, SpMatrixElement* pivot, int step) {
    // The position is copied first because the exchanges rewrite the pivot's own row and column
    // numbers.
    int r = pivot->row, c = pivot->col;
    m->pivotsOriginalRow = r;
    m->pivotsOriginalCol = c;
    if (r == step && c == step) return;
    if (r == c) {
        exchangeRows(m, step, r);
        exchangeCols(m, step, c);
        // Row and column counts moved together, so the two products are still right and just
        // change places; the singleton count does not change.
        std::swap(m->markowitzProd[step], m->markowitzProd[r]);
        // The old diagonal of step moved to (r, r) with both exchanges.
        m->diag[r] = m->diag[step];
        m->diag[step] = pivot;
        return;
    }
    if (r != step) exchangeRows(m, step, r);
    if (c != step) exchangeCols(m, step, c);
    // An off-diagonal pivot pairs row and column counts anew and may change the diagonal at all
    // three positions. If r or c equals step, the repeated pass finds the same values and does no
    // harm.
    for (int i : {step, r, c}) {
        m->diag[i] = lookupDiagonal(m, i);
        setProduct(m, i);
    }
}

// Runs after the elimination, when fill-ins are already counted. Every row below the pivot loses
// its element in the pivot column, and every column to the right loses its element in the pivot
// row.
void mat_UpdateMarkowitz(SparseMatrix* m, SpMatrixElement* pivot, int) {
    for (SpMatrixElement* e = pivot->nextInCol; e; e = e->nextInCol) {
        --m->markowitzRow[e->row];
        setProduct(m, e->row);
    }
    for (SpMatrixElement* e = pivot->nextInRow; e; e = e->nextInRow) {
        --m->markowitzCol[e->col];
        setProduct(m, e->col);
    }
}

SpMatrixElement* mat_CreateFillin(SparseMatrix* m, int row, int col, SpMatrixElement** colPrev,
                                  SpMatrixElement* rowHint) {
    SpMatrixElement* e = newFillinElement(m);
    if (!e) {
        m->error = MAT_E_NOMEM;
        return nullptr;
    }
    e->real = e->imag = 0;
    e->row = row;
    e->col = col;
    e->fillin = 1;
    e->tag = 0;
    // The caller must pass the link after which row belongs, as the column's order is not checked
    // here.
    e->nextInCol = *colPrev;
    *colPrev = e;
    // A hint helps only if it lies in the same row and left of col, because the list can be
    // followed in one direction only.
    if (rowHint && rowHint->row == row && rowHint->col < col) {
        SpMatrixElement* at = rowHint;
        while (at->nextInRow && at->nextInRow->col < col) at = at->nextInRow;
        e->nextInRow = at->nextInRow;
        at->nextInRow = e;
    } else {
        insertInRow(m, e);
    }
    if (row == col) m->diag[row] = e;
    ++m->elementCount;
    ++m->fillinCount;
    // A new element changes the structure, so the plan has to be built again before the values are
    // loaded.
    m->partitioned = 0;
    if (m->internalVectorsAllocated) {
        ++m->markowitzRow[row];
        setProduct(m, row);
        ++m->markowitzCol[col];
        setProduct(m, col);
    }
    return e;
}

// ---- reordering factorisation ------------------------------------------------------

int mat_ReorderAndFactor(SparseMatrix* m, const rhsDouble* rhs, long double relThreshold, long double absThreshold,
                         int diagPivoting, int truncate) {
    m->error = MAT_OK;
    m->factored = 0;
    // A relative threshold outside (0, 1] or a negative absolute one means that the stored value
    // stays in use; a valid one replaces it for later calls.
    if (relThreshold <= 0 || relThreshold > 1) relThreshold = m->relThreshold;
    m->relThreshold = relThreshold;
    if (absThreshold < 0) absThreshold = m->absThreshold;
    m->absThreshold = absThreshold;

    int step = 1;
    if (!m->needsOrdering) {
        // Keep the order as long as each pivot stays large against its column.
        for (; step <= m->size; ++step) {
            SpMatrixElement* p = m->diag[step];
            if (!p) break;
            long double largest = 0;
            for (SpMatrixElement* e = p->nextInCol; e; e = e->nextInCol) largest = std::max(largest, mag(e));
            // Written as a negation so that a NaN pivot also ends the loop. If step 5 fails, steps
            // 1 to 4 stay eliminated and the pivot search takes over at 5.
            if (!(mag(p) > relThreshold * largest)) break;
            eliminate(m, step, truncate);
            if (m->error >= MAT_E_BADMATRIX) return m->error;
        }
    } else if (!m->rowsLinked) {
        mat_LinkRows(m);
    }
    if (step <= m->size) {
        if (!m->internalVectorsAllocated && mat_AllocInternalVectors(m) != MAT_OK) return m->error;
        m->partitioned = 0;
        // The order matters: the counts walk the active links, and the products are made from the
        // counts. All are computed afresh, as a step in the kept order does not maintain them.
        initActiveLinks(m, step);
        mat_CountRowsAndColumns(m, rhs, step);
        mat_ComputeProducts(m, step);
        m->maxRowCountInLowerTri = -1;
        for (; step <= m->size; ++step) {
            SpMatrixElement* pivot = mat_SelectPivot(m, step, diagPivoting);
            if (!pivot) {
                markSingular(m, step);
                return MAT_E_SINGULAR;
            }
            mat_MovePivot(m, pivot, step);
            if (m->markowitzProd[step] == 0) --m->singletons;  // leaves the active part
            eliminate(m, step, truncate);
            if (m->error >= MAT_E_BADMATRIX) return m->error;
            // The counts must be updated after eliminate, which may add fill-ins, and before the
            // next selection, which reads the products.
            mat_UpdateMarkowitz(m, pivot, step);
            advanceActiveLinks(m, step);
        }
    }

    // The next call can now try this order first instead of searching again.
    m->needsOrdering = 0;
    m->reordered = 1;
    if (!m->partitioned && !buildPlan(m)) return m->error = MAT_E_NOMEM;
    if (m->complex && !ensureComplexPlan(m)) return m->error = MAT_E_NOMEM;
    loadPlanValues(m);
    m->factored = 1;
    return m->error;
}

// Removes the fill-ins and asks for a new ordering. They are unlinked from the columns first and
// collected through nextInCol, leaving nextInRow intact for the pass over the rows.
void mat_StripFills(SparseMatrix* m) {
    if (m->fillinCount == 0) return;
    m->elementCount -= m->fillinCount;
    m->needsOrdering = 1;
    m->fillinCount = 0;
    m->partitioned = 0;
    SpMatrixElement* stripped = nullptr;
    for (int c = 1; c <= m->size; ++c) {
        SpMatrixElement** pp = &m->firstInCol[c];
        while (*pp) {
            SpMatrixElement* e = *pp;
            if (e->fillin) {
                *pp = e->nextInCol;
                // Otherwise the diagonal would still point to an element that is about to be
                // reused.
                if (m->diag[c] == e) m->diag[c] = nullptr;
                e->nextInCol = stripped;
                stripped = e;
            } else {
                pp = &e->nextInCol;
            }
        }
    }
    if (m->rowsLinked)
        for (int r = 1; r <= m->size; ++r) {
            SpMatrixElement** pp = &m->firstInRow[r];
            while (*pp) {
                if ((*pp)->fillin) *pp = (*pp)->nextInRow;
                else pp = &(*pp)->nextInRow;
            }
        }
    // Stripped fill-ins are handed out again before any fresh block.
    while (stripped) {
        // The successor is saved first, since the same field becomes the link of the free list.
        // Recycling comes last because the row pass above still reads the fillin marks.
        SpMatrixElement* next = stripped->nextInCol;
        stripped->nextInCol = m->freeFillins;
        m->freeFillins = stripped;
        stripped = next;
    }
}
