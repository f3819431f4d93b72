/*
 * Stores and reads the array part of a parameter value whose block other values may share. The
 * writers get a block of their own from SharedArrayRef before storing, and the readers accept a
 * missing block.
 */
#include "Ckt/ParamValue.h"

#include <cstdlib>
#include <cstring>

bool pv_SetRealVector(ParamValue& v, const double* elements, int32_t n) {
    // The kind changes before the memory is obtained, so it is already the new one when this
    // returns false.
    v.kind = PV_KIND_REALVECTOR;
    if (!SharedArrayRef::resizeReal(v.realArray, n)) return false;
    if (n > 0 && elements) memcpy(v.realArray->data, elements, sizeof(double) * static_cast<size_t>(n));
    return true;
}

bool pv_SetTextVector(ParamValue& v, const char* const* texts, int32_t n) {
    v.kind = PV_KIND_TEXTVECTOR;
    if (n < 0) n = 0;
    if (!SharedArrayRef::detach(v.textArray, sizeof(const char*))) return false;
    // Frees only the pointer array, not the texts. Data and length are cleared before the calloc,
    // so running out of memory leaves an empty vector.
    free(v.textArray->data);
    v.textArray->data = nullptr;
    v.textArray->length = 0;
    if (n == 0) return true;
    v.textArray->data = calloc(static_cast<size_t>(n), sizeof(const char*));
    if (!v.textArray->data) return false;
    v.textArray->length = n;
    if (texts) memcpy(v.textArray->data, texts, sizeof(const char*) * static_cast<size_t>(n));
    return true;
}

double pv_RealElement(const ParamValue& v, int32_t i, double fallback) {
    const SharedArray* b = v.realArray;
    if (!b || !b->data || i < 0 || i >= b->length) return fallback;
    return static_cast<const double*>(b->data)[i];
}

int32_t pv_VectorLength(const SharedArray* block) { return block ? block->length : 0; }

bool pv_DetachReal(ParamValue& v) { return SharedArrayRef::detach(v.realArray, sizeof(double)); }
