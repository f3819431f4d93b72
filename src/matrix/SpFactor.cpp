// Factorisation in the existing pivot order, the solves, the determinant and
// the column operations.
//
// After each ordering the factored structure is copied into a flat plan
// (columns and upper rows as index arrays, values alongside), so the in-order
// factorisation and the solves stream through arrays instead of chasing list
// pointers. The elements keep the factored values as well.
#include "matrix/SparseMatrix.h"

#include "matrix/SpMatrixInternal.h"

#include <algorithm>
#include <cmath>

using namespace spm;

namespace spm {

void freePlan(SparseMatrix* m) {
    Plan* p = m->plan;
    if (!p) return;
    release(p->colStart);
    release(p->colDiag);
    release(p->colRow);
    release(p->colElem);
    release(p->val);
    release(p->ival);
    release(p->recip);
    release(p->irecip);
    release(p->uPos);
    release(p->rowStart);
    release(p->rowCol);
    release(p->uval);
    release(p->iuval);
    release(p->ptrs);
    p->~Plan();
    release(p);
    m->plan = nullptr;
    m->partitioned = 0;
}

bool buildPlan(SparseMatrix* m) {
    freePlan(m);
    if (!m->internalVectorsAllocated && mat_AllocInternalVectors(m) != MAT_OK) return false;
    void* mem = alloc(sizeof(SpFactorPlan));
    if (!mem) return false;
    auto* p = new (mem) SpFactorPlan();
    m->plan = p;
    const int n = m->size;
    int nnz = 0, nu = 0;
    for (int c = 1; c <= n; ++c)
        for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) {
            ++nnz;
            if (e->row < c) ++nu;
        }
    p->n = n;
    p->nnz = nnz;
    p->colStart = allocArray<int>(size_t(n) + 2);
    p->colDiag = allocArray<int>(size_t(n) + 1);
    p->colRow = allocArray<int>(size_t(nnz));
    p->colElem = allocArray<SpMatrixElement*>(size_t(nnz));
    p->val = allocArray<long double>(size_t(nnz));
    p->recip = allocArray<long double>(size_t(n) + 1);
    p->uPos = allocArray<int>(size_t(nnz));
    p->rowStart = allocArray<int>(size_t(n) + 2);
    p->rowCol = allocArray<int>(size_t(nu));
    p->uval = allocArray<long double>(size_t(nu));
    p->ptrs = allocArray<long double*>(size_t(n) + 1);
    if (!p->colStart || !p->colDiag || !p->colRow || !p->colElem || !p->val || !p->recip || !p->uPos ||
        !p->rowStart || !p->rowCol || !p->uval || !p->ptrs) {
        freePlan(m);
        m->error = MAT_E_NOMEM;
        return false;
    }
    // Upper factor by rows; each element notes its slot there.
    int pos = 0;
    for (int r = 1; r <= n; ++r) {
        p->rowStart[r] = pos;
        for (SpMatrixElement* e = m->firstInRow[r]; e; e = e->nextInRow)
            if (e->col > r) {
                e->tag = pos;
                p->rowCol[pos++] = e->col;
            }
    }
    p->rowStart[n + 1] = pos;
    pos = 0;
    for (int c = 1; c <= n; ++c) {
        p->colStart[c] = pos;
        p->colDiag[c] = -1;
        for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) {
            p->colRow[pos] = e->row;
            p->colElem[pos] = e;
            p->uPos[pos] = e->row < c ? e->tag : -1;
            if (e->row == c) p->colDiag[c] = pos;
            ++pos;
        }
    }
    p->colStart[n + 1] = pos;
    // Addressing per column from the operation counts of the update.
    for (int c = 1; c <= n; ++c) {
        int nc = p->colStart[c + 1] - p->colStart[c];
        int diagPos = p->colDiag[c] < 0 ? p->colStart[c + 1] : p->colDiag[c];
        int nm = diagPos - p->colStart[c];
        long no = 0;
        for (int t = p->colStart[c]; t < diagPos; ++t) {
            int j = p->colRow[t];
            if (p->colDiag[j] >= 0) no += p->colStart[j + 1] - p->colDiag[j] - 1;
        }
        m->realDirect[c] = nm + no > 3L * nc - 2L * nm;
        m->complexDirect[c] = nm + no > 7L * nc - 4L * nm;
    }
    m->partitioned = 1;
    return true;
}

bool ensureComplexPlan(SparseMatrix* m) {
    Plan* p = m->plan;
    if (!p) return false;
    if (p->ival) return true;
    p->ival = allocArray<long double>(size_t(p->nnz));
    p->irecip = allocArray<long double>(size_t(p->n) + 1);
    p->iuval = allocArray<long double>(size_t(p->rowStart[p->n + 1]));
    if (!p->ival || !p->irecip || !p->iuval) {
        release(p->ival);
        release(p->irecip);
        release(p->iuval);
        p->ival = p->irecip = p->iuval = nullptr;
        m->error = MAT_E_NOMEM;
        return false;
    }
    return true;
}

// Copies the factored element values into the plan (after a reordering).
void loadPlanValues(SparseMatrix* m) {
    Plan* p = m->plan;
    bool cplx = m->complex && p->ival;
    for (int c = 1; c <= p->n; ++c)
        for (int t = p->colStart[c]; t < p->colStart[c + 1]; ++t) {
            SpMatrixElement* e = p->colElem[t];
            p->val[t] = e->real;
            if (cplx) p->ival[t] = e->imag;
            if (p->uPos[t] >= 0) {
                p->uval[p->uPos[t]] = e->real;
                if (cplx) p->iuval[p->uPos[t]] = e->imag;
            }
            if (t == p->colDiag[c]) {
                p->recip[c] = e->real;
                if (cplx) p->irecip[c] = e->imag;
            }
        }
}

}  // namespace spm

namespace {

void markSingular(SparseMatrix* m, int step) {
    m->singularRow = m->intToExtRowMap[step];
    m->singularCol = m->intToExtColMap[step];
    m->error = MAT_E_SINGULAR;
}

inline long double tr(long double v, bool t) { return t ? trunc56(v) : v; }

// Real in-order factorisation (left-looking, one column at a time).
template <bool Truncate>
int factorRealInOrder(SparseMatrix* m) {
    Plan& p = *m->plan;
    const int n = p.n;
    const int* colStart = p.colStart;
    const int* colDiag = p.colDiag;
    const int* colRow = p.colRow;
    SpMatrixElement* const* colElem = p.colElem;
    long double* val = p.val;
    long double* recip = p.recip;
    long double* uval = p.uval;
    const int* uPos = p.uPos;
    long double* x = m->intermediate;
    long double** ptrs = p.ptrs;
    for (int k = 1; k <= n; ++k) {
        const int begin = colStart[k], dpos = colDiag[k], end = colStart[k + 1];
        if (dpos < 0) return m->error = MAT_E_BADMATRIX;
        long double pivot;
        if (m->realDirect[k]) {
            for (int t = begin; t < end; ++t) x[colRow[t]] = colElem[t]->real;
            for (int t = begin; t < dpos; ++t) {
                const int j = colRow[t];
                const long double u = tr(x[j] * recip[j], Truncate);
                colElem[t]->real = u;
                uval[uPos[t]] = u;
                for (int s = colDiag[j] + 1, se = colStart[j + 1]; s < se; ++s) {
                    long double& xs = x[colRow[s]];
                    if (Truncate) xs = trunc56(xs - trunc56(u * val[s]));
                    else xs -= u * val[s];
                }
            }
            pivot = x[k];
            for (int t = dpos + 1; t < end; ++t) {
                const long double v = x[colRow[t]];
                colElem[t]->real = v;
                val[t] = v;
            }
        } else {
            for (int t = begin; t < end; ++t) ptrs[colRow[t]] = &colElem[t]->real;
            for (int t = begin; t < dpos; ++t) {
                const int j = colRow[t];
                const long double u = tr(*ptrs[j] * recip[j], Truncate);
                colElem[t]->real = u;
                uval[uPos[t]] = u;
                for (int s = colDiag[j] + 1, se = colStart[j + 1]; s < se; ++s) {
                    long double& xs = *ptrs[colRow[s]];
                    if (Truncate) xs = trunc56(xs - trunc56(u * val[s]));
                    else xs -= u * val[s];
                }
            }
            pivot = colElem[dpos]->real;
            for (int t = dpos + 1; t < end; ++t) val[t] = colElem[t]->real;
        }
        if (pivot == 0) {
            markSingular(m, k);
            return MAT_E_SINGULAR;
        }
        long double r = 1 / pivot;
        if (Truncate && k > 1) r = trunc56(r);
        recip[k] = r;
        colElem[dpos]->real = r;
    }
    return MAT_OK;
}

int factorComplexInOrder(SparseMatrix* m) {
    Plan& p = *m->plan;
    const int n = p.n;
    long double* x = m->intermediate;  // (re, im) pairs
    for (int k = 1; k <= n; ++k) {
        const int begin = p.colStart[k], dpos = p.colDiag[k], end = p.colStart[k + 1];
        if (dpos < 0) return m->error = MAT_E_BADMATRIX;
        // Direct and indirect addressing give the same arithmetic; with the
        // flat plan the dense work vector serves both.
        for (int t = begin; t < end; ++t) {
            x[2 * p.colRow[t]] = p.colElem[t]->real;
            x[2 * p.colRow[t] + 1] = p.colElem[t]->imag;
        }
        for (int t = begin; t < dpos; ++t) {
            const int j = p.colRow[t];
            const long double ar = x[2 * j], ai = x[2 * j + 1];
            const long double ur = ar * p.recip[j] - ai * p.irecip[j];
            const long double ui = ar * p.irecip[j] + ai * p.recip[j];
            p.colElem[t]->real = ur;
            p.colElem[t]->imag = ui;
            p.uval[p.uPos[t]] = ur;
            p.iuval[p.uPos[t]] = ui;
            for (int s = p.colDiag[j] + 1, se = p.colStart[j + 1]; s < se; ++s) {
                const int r = p.colRow[s];
                x[2 * r] -= ur * p.val[s] - ui * p.ival[s];
                x[2 * r + 1] -= ur * p.ival[s] + ui * p.val[s];
            }
        }
        const long double pr = x[2 * k], pi = x[2 * k + 1];
        for (int t = dpos + 1; t < end; ++t) {
            const int r = p.colRow[t];
            p.colElem[t]->real = p.val[t] = x[2 * r];
            p.colElem[t]->imag = p.ival[t] = x[2 * r + 1];
        }
        if (std::fabs(pr) + std::fabs(pi) == 0) {
            markSingular(m, k);
            return MAT_E_SINGULAR;
        }
        Cplx rc = reciprocal(pr, pi);
        p.recip[k] = p.colElem[dpos]->real = rc.re;
        p.irecip[k] = p.colElem[dpos]->imag = rc.im;
    }
    return MAT_OK;
}

template <bool Truncate>
void solveReal(SparseMatrix* m, const rhsDouble* b, rhsDouble* out) {
    const Plan& p = *m->plan;
    const int n = p.n;
    long double* x = m->intermediate;
    for (int i = n; i >= 1; --i) x[i] = b[m->intToExtRowMap[i]];
    for (int i = 1; i <= n; ++i) {
        if (x[i] == 0) continue;
        const long double t = tr(x[i] * p.recip[i], Truncate);
        x[i] = t;
        for (int s = p.colDiag[i] + 1, se = p.colStart[i + 1]; s < se; ++s) {
            long double& xs = x[p.colRow[s]];
            if (Truncate) xs = trunc56(xs - trunc56(t * p.val[s]));
            else xs -= t * p.val[s];
        }
    }
    for (int i = n; i >= 1; --i) {
        if (Truncate) {
            long double t = x[i];
            for (int s = p.rowStart[i], se = p.rowStart[i + 1]; s < se; ++s)
                t = trunc56(t - trunc56(p.uval[s] * x[p.rowCol[s]]));
            x[i] = t;
        } else {
            long double sum = 0;
            for (int s = p.rowStart[i], se = p.rowStart[i + 1]; s < se; ++s) sum += p.uval[s] * x[p.rowCol[s]];
            x[i] -= sum;
        }
    }
    for (int i = n; i >= 1; --i) out[m->intToExtColMap[i]] = x[i];
}

void solveComplex(SparseMatrix* m, const rhsDouble* br, const rhsDouble* bi, rhsDouble* outR, rhsDouble* outI) {
    const Plan& p = *m->plan;
    const int n = p.n;
    long double* x = m->intermediate;
    for (int i = n; i >= 1; --i) {
        int e = m->intToExtRowMap[i];
        x[2 * i] = br[e];
        x[2 * i + 1] = bi[e];
    }
    for (int i = 1; i <= n; ++i) {
        const long double ar = x[2 * i], ai = x[2 * i + 1];
        if (ar == 0 && ai == 0) continue;
        const long double tr_ = ar * p.recip[i] - ai * p.irecip[i];
        const long double ti = ar * p.irecip[i] + ai * p.recip[i];
        x[2 * i] = tr_;
        x[2 * i + 1] = ti;
        for (int s = p.colDiag[i] + 1, se = p.colStart[i + 1]; s < se; ++s) {
            const int r = p.colRow[s];
            x[2 * r] -= tr_ * p.val[s] - ti * p.ival[s];
            x[2 * r + 1] -= tr_ * p.ival[s] + ti * p.val[s];
        }
    }
    for (int i = n; i >= 1; --i) {
        long double sr = 0, si = 0;
        for (int s = p.rowStart[i], se = p.rowStart[i + 1]; s < se; ++s) {
            const int c = p.rowCol[s];
            sr += p.uval[s] * x[2 * c] - p.iuval[s] * x[2 * c + 1];
            si += p.uval[s] * x[2 * c + 1] + p.iuval[s] * x[2 * c];
        }
        x[2 * i] -= sr;
        x[2 * i + 1] -= si;
    }
    for (int i = n; i >= 1; --i) {
        int e = m->intToExtColMap[i];
        outR[e] = x[2 * i];
        outI[e] = x[2 * i + 1];
    }
}

bool solvable(SparseMatrix* m) { return m->plan && m->partitioned && m->intermediate; }

}  // namespace

int mat_FactorInOrder(SparseMatrix* m, int mode) {
    if (m->needsOrdering) return mat_ReorderAndFactor(m, nullptr, m->relThreshold, 0, 1, mode == 1);
    if (!m->partitioned && !buildPlan(m)) return MAT_E_NOMEM;
    m->factored = 0;
    if (m->complex) {
        if (!ensureComplexPlan(m)) return MAT_E_NOMEM;
        int err = factorComplexInOrder(m);
        if (err) return err;
    } else {
        if (m->size >= 1 && !m->diag[1]) return MAT_E_BADMATRIX;
        int err = mode == 1 ? factorRealInOrder<true>(m) : factorRealInOrder<false>(m);
        if (err) return err;
    }
    m->factored = 1;
    m->error = MAT_OK;
    return MAT_OK;
}

void mat_Solve(SparseMatrix* m, rhsDouble* v) {
    if (!solvable(m)) return;
    solveReal<false>(m, v, v);
}

void mat_Solve(SparseMatrix* m, const rhsDouble* rhs, rhsDouble* solution, const rhsDouble* iRhs,
               rhsDouble* iSolution) {
    if (!solvable(m)) return;
    if (m->complex && iRhs && iSolution && m->plan->ival)
        solveComplex(m, rhs, iRhs, solution, iSolution);
    else
        solveReal<false>(m, rhs, solution);
}

void mat_SolveComplex(SparseMatrix* m, rhsDouble* re, rhsDouble* im) {
    if (!solvable(m) || !m->plan->ival) return;
    solveComplex(m, re, im, re, im);
}

void mat_SolveAlternate(SparseMatrix* m, rhsDouble* v, rhsDouble* im) {
    if (!solvable(m)) return;
    if (m->complex) {
        if (im && m->plan->ival) solveComplex(m, v, im, v, im);
        return;
    }
    solveReal<true>(m, v, v);
}

void mat_SolveTransposed(SparseMatrix* m, rhsDouble* re, rhsDouble* im) {
    if (!solvable(m)) return;
    const Plan& p = *m->plan;
    const int n = p.n;
    long double* x = m->intermediate;
    if (m->complex && im && p.ival) {
        for (int i = n; i >= 1; --i) {
            int e = m->intToExtColMap[i];
            x[2 * i] = re[e];
            x[2 * i + 1] = im[e];
        }
        for (int i = 1; i <= n; ++i) {
            const long double tr_ = x[2 * i], ti = x[2 * i + 1];
            if (tr_ == 0 && ti == 0) continue;
            for (int s = p.rowStart[i], se = p.rowStart[i + 1]; s < se; ++s) {
                const int c = p.rowCol[s];
                x[2 * c] -= p.uval[s] * tr_ - p.iuval[s] * ti;
                x[2 * c + 1] -= p.uval[s] * ti + p.iuval[s] * tr_;
            }
        }
        for (int i = n; i >= 1; --i) {
            long double sr = x[2 * i], si = x[2 * i + 1];
            for (int s = p.colDiag[i] + 1, se = p.colStart[i + 1]; s < se; ++s) {
                const int r = p.colRow[s];
                sr -= p.val[s] * x[2 * r] - p.ival[s] * x[2 * r + 1];
                si -= p.val[s] * x[2 * r + 1] + p.ival[s] * x[2 * r];
            }
            x[2 * i] = sr * p.recip[i] - si * p.irecip[i];
            x[2 * i + 1] = sr * p.irecip[i] + si * p.recip[i];
        }
        for (int i = n; i >= 1; --i) {
            int e = m->intToExtRowMap[i];
            re[e] = x[2 * i];
            im[e] = x[2 * i + 1];
        }
        return;
    }
    for (int i = n; i >= 1; --i) x[i] = re[m->intToExtColMap[i]];
    for (int i = 1; i <= n; ++i) {
        const long double t = x[i];
        if (t == 0) continue;
        for (int s = p.rowStart[i], se = p.rowStart[i + 1]; s < se; ++s) x[p.rowCol[s]] -= p.uval[s] * t;
    }
    for (int i = n; i >= 1; --i) {
        long double t = x[i];
        for (int s = p.colDiag[i] + 1, se = p.colStart[i + 1]; s < se; ++s) t -= p.val[s] * x[p.colRow[s]];
        x[i] = t * p.recip[i];
    }
    for (int i = n; i >= 1; --i) re[m->intToExtRowMap[i]] = x[i];
}

// ---- determinant ---------------------------------------------------------------------

namespace {

void normaliseDecimal(long double& re, long double& im, int& exp10, bool cplx) {
    auto magnitude = [&] { return cplx ? std::max(std::fabs(re), std::fabs(im)) : std::fabs(re); };
    long double v = magnitude();
    while (v >= 1e12L) {
        re *= 1e-12L;
        im *= 1e-12L;
        exp10 += 12;
        v = magnitude();
    }
    while (v < 1e-12L && v != 0) {
        re *= 1e12L;
        im *= 1e12L;
        exp10 -= 12;
        v = magnitude();
    }
}

int binaryExponent(long double v) {
    v = std::fabs(v);
    if (v == 0) return 0;
    int n = 0;
    while (v > 2) {
        v /= 2;
        ++n;
    }
    while (v < 1) {
        v *= 2;
        --n;
    }
    return n;
}

}  // namespace

int mat_Determinant(SparseMatrix* m, long double* reOut, long double* imOut, int* expOut) {
    long double re = 0, im = 0;
    int exp10 = 0;
    if (m->error == MAT_E_SINGULAR) {
        *reOut = 0;
        if (imOut) *imOut = 0;
        *expOut = 0;
        return m->error;
    }
    bool cplx = m->complex != 0;
    re = 1;
    for (int i = 1; i <= m->size; ++i) {
        SpMatrixElement* d = m->diag[i];
        if (!d) {
            re = im = 0;
            break;
        }
        if (cplx) {
            Cplx piv = reciprocal(d->real, d->imag);
            long double nr = re * piv.re - im * piv.im;
            im = re * piv.im + im * piv.re;
            re = nr;
        } else {
            re *= 1 / d->real;
        }
        normaliseDecimal(re, im, exp10, cplx);
    }
    auto magnitude = [&] { return cplx ? std::max(std::fabs(re), std::fabs(im)) : std::fabs(re); };
    if (magnitude() != 0) {
        while (magnitude() >= 10) {
            re /= 10;
            im /= 10;
            ++exp10;
        }
        while (magnitude() < 1) {
            re *= 10;
            im *= 10;
            --exp10;
        }
    }
    if (m->numberOfInterchangesIsOdd) {
        re = -re;
        im = -im;
    }
    // Decimal to binary exponent.
    long double y = exp10 * std::log(10.0L) / std::log(2.0L);
    long double x = std::trunc(y);
    long double scale = std::exp2(y - x);
    re *= scale;
    im *= scale;
    int n = std::max(binaryExponent(re), binaryExponent(im));
    re = std::ldexp(re, -n);
    im = std::ldexp(im, -n);
    *reOut = re;
    if (imOut) *imOut = im;
    *expOut = int(x) + n;
    return m->error;
}

// ---- column operations, product, scaling -----------------------------------------------

int mat_ZeroColumn(SparseMatrix* m, int extCol) {
    if (extCol <= 0 || extCol > m->allocatedExtSize || m->extToIntColMap[extCol] < 0) return m->error;
    for (SpMatrixElement* e = m->firstInCol[m->extToIntColMap[extCol]]; e; e = e->nextInCol) e->real = e->imag = 0;
    return m->error;
}

int mat_AddColumn(SparseMatrix* m, int accumExtCol, int addedExtCol) {
    if (accumExtCol <= 0 || addedExtCol <= 0 || accumExtCol > m->allocatedExtSize ||
        addedExtCol > m->allocatedExtSize)
        return m->error;
    int acc = m->extToIntColMap[accumExtCol], add = m->extToIntColMap[addedExtCol];
    if (acc < 0 || add < 0 || acc == add) return m->error;
    for (SpMatrixElement* e = m->firstInCol[add]; e; e = e->nextInCol) {
        SpMatrixElement* t = findOrCreate(m, e->row, acc);
        if (!t) return m->error;
        t->real += e->real;
        t->imag += e->imag;
    }
    return m->error;
}

void mat_Multiply(SparseMatrix* m, rhsDouble* result, const rhsDouble* vector, rhsDouble* iResult,
                  const rhsDouble* iVector) {
    bool cplx = m->complex && iResult && iVector;
    for (int i = 1; i <= m->extSize; ++i) {
        result[i] = 0;
        if (cplx) iResult[i] = 0;
    }
    for (int c = 1; c <= m->size; ++c) {
        int ec = m->intToExtColMap[c];
        for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) {
            int er = m->intToExtRowMap[e->row];
            if (cplx) {
                result[er] += e->real * vector[ec] - e->imag * iVector[ec];
                iResult[er] += e->real * iVector[ec] + e->imag * vector[ec];
            } else {
                result[er] += e->real * vector[ec];
            }
        }
    }
}

void mat_Scale(SparseMatrix* m, long double factor) {
    for (int c = 1; c <= m->size; ++c)
        for (SpMatrixElement* e = m->firstInCol[c]; e; e = e->nextInCol) {
            e->real *= factor;
            e->imag *= factor;
        }
}
