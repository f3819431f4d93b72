#pragma once
// Helpers over the shared parameter value record.  The record, its copy
// semantics and the SharedArray handle operations are in Ckt/CktDeviceAbi.h
// because device libraries use them too.

#include <cstdint>

#include "Ckt/CktDeviceAbi.h"

// kind 10 with a private copy of the n reals (the previous contents are
// discarded; other holders of the old block keep it).  False when memory ran
// out.
bool pv_SetRealVector(ParamValue& value, const double* elements, int32_t n);
// kind 11 with a private array of the n text pointers (texts not owned).
bool pv_SetTextVector(ParamValue& value, const char* const* texts, int32_t n);
// Element i of the real vector, or `fallback` when absent or out of range.
double pv_RealElement(const ParamValue& value, int32_t i, double fallback = 0.0);
int32_t pv_VectorLength(const SharedArray* block);
// Makes the real vector private before a write; false when memory ran out.
bool pv_DetachReal(ParamValue& value);
