// Source description: storage and checking of the waveform parameters, the
// AC excitation, and the value that the DC and transient loads stamp.
#include "devices/SourceWaveform.h"

#include <cmath>
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/CktMode.h"
#include "Ckt/SourceRamp.h"
#include "devices/DeviceSupport.h"
#include "platform/brismol/Memory.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct VectorRule {
    int index;
    int32_t kind;
    int minCount;
    int maxCount;  // 0: no upper limit
};

const VectorRule vectorRules[] = {
    {WAVE_P_PULSE, WAVE_PULSE, 2, 7}, {WAVE_P_SIN, WAVE_SIN, 2, 6},     {WAVE_P_EXP, WAVE_EXP, 2, 6},
    {WAVE_P_PWL, WAVE_PWL, 2, 0},     {WAVE_P_NOISE, WAVE_NOISE, 2, 0}, {WAVE_P_SFFM, WAVE_SFFM, 2, 5},
};

const VectorRule* vectorRule(int index) {
    for (const VectorRule& r : vectorRules)
        if (r.index == index) return &r;
    return nullptr;
}

bool isValueVectorIndex(int index) {
    return index == WAVE_P_PULSE || index == WAVE_P_SIN || index == WAVE_P_EXP || index == WAVE_P_PWL ||
           index == WAVE_P_SFFM || index == WAVE_P_COEFFS;
}

// The time-0 value of the time-domain waveform.
double initialValue(const SourceWaveform* wave) {
    if (wave->kind == WAVE_NONE) return wave->dc;
    if (!wave->values || wave->count <= 0) return 0.0;
    switch (wave->kind) {
    case WAVE_PULSE:
    case WAVE_SIN:
    case WAVE_EXP:
    case WAVE_SFFM:
        return wave->values[0];
    case WAVE_PWL:
        return wave->count >= 2 ? wave->values[1] : 0.0;
    default:
        return 0.0;
    }
}

}  // namespace

int wave_SetParam(CktCircuit*, int index, IFvalue* value, SourceWaveform* wave) {
    if (const VectorRule* rule = vectorRule(index)) {
        int n = dev_VectorLength(value);
        if (n < rule->minCount) return E_FEWPARAM;
        if (rule->maxCount && n > rule->maxCount) return E_MANYPARAM;
        double* copy = tmallocArray<double>(static_cast<size_t>(n));
        if (!copy) return E_NOMEM;
        std::memcpy(copy, value->realArray->data, static_cast<size_t>(n) * sizeof(double));
        txfree(wave->givenValues);
        wave->givenValues = nullptr;
        txfree(wave->values);
        wave->values = copy;
        wave->count = wave->givenCount = n;
        wave->kind = wave->givenKind = rule->kind;
        wave->prepared = 0;
        wave->pwlChecked = 0;
        return 0;
    }
    switch (index) {
    case WAVE_P_DC:
        wave->dc = value->scalar.real;
        wave->givenFlags |= WAVE_DC_GIVEN;
        return 0;
    case WAVE_P_AC: {
        int n = dev_VectorLength(value);
        if (n > 2) return E_BADPARM;
        const double* v = SharedArrayRef::realData(value->realArray);
        wave->givenFlags |= WAVE_AC_GIVEN;
        if (n >= 1) {
            wave->acMagnitude = v[0];
            wave->givenFlags |= WAVE_ACMAG_GIVEN;
        }
        if (n == 2) {
            wave->acPhase = v[1];
            wave->givenFlags |= WAVE_ACPHASE_GIVEN;
        }
        wave->acCached = 0;
        return 0;
    }
    case WAVE_P_ACMAG:
        wave->acMagnitude = value->scalar.real;
        wave->givenFlags |= WAVE_AC_GIVEN | WAVE_ACMAG_GIVEN;
        wave->acCached = 0;
        return 0;
    case WAVE_P_ACPHASE:
        wave->acPhase = value->scalar.real;
        wave->givenFlags |= WAVE_AC_GIVEN | WAVE_ACPHASE_GIVEN;
        wave->acCached = 0;
        return 0;
    case WAVE_P_PWLFILE:
    case WAVE_P_PWLS:
        // The file and PWLS forms come with the transient waveform engine.
        return E_UNSUPP;
    default:
        return E_BADPARM;
    }
}

int wave_SetElement(int index, IFvalue* value, SourceWaveform* wave, int element) {
    double x = value->scalar.real;
    if (index == WAVE_P_AC) {
        if (element == 0) {
            wave->acMagnitude = x;
            wave->givenFlags |= WAVE_AC_GIVEN | WAVE_ACMAG_GIVEN;
        } else if (element == 1) {
            wave->acPhase = x;
            wave->givenFlags |= WAVE_AC_GIVEN | WAVE_ACPHASE_GIVEN;
        } else {
            return E_BADPARM;
        }
        wave->acCached = 0;
        return 0;
    }
    if (!isValueVectorIndex(index) || !wave->values || element < 0 || element >= wave->count) return E_BADPARM;
    wave->values[element] = x;
    return 0;
}

int wave_AskParam(CktCircuit*, SourceWaveform* wave, int index, IFvalue* result) {
    if (isValueVectorIndex(index)) return dev_SetVector(result, wave->values, wave->values ? wave->count : 0);
    switch (index) {
    case WAVE_P_DC:
        dev_SetReal(result, wave->dc);
        return 0;
    case WAVE_P_AC: {
        const double v[2] = {wave->acMagnitude, wave->acPhase};
        return dev_SetVector(result, v, 2);
    }
    case WAVE_P_ACMAG:
        dev_SetReal(result, wave->acMagnitude);
        return 0;
    case WAVE_P_ACPHASE:
        dev_SetReal(result, wave->acPhase);
        return 0;
    case WAVE_P_FUNCTION:
        dev_SetInteger(result, wave->kind);
        return 0;
    case WAVE_P_ORDER:
        dev_SetInteger(result, wave->count);
        return 0;
    case WAVE_P_ACREAL:
    case WAVE_P_ACIMAG: {
        double re = 0.0, im = 0.0;
        wave_AcParts(wave, &re, &im);
        dev_SetReal(result, index == WAVE_P_ACREAL ? re : im);
        return 0;
    }
    default:
        return E_BADPARM;
    }
}

int wave_AskElement(SourceWaveform* wave, int index, IFvalue* result, int element) {
    if (!isValueVectorIndex(index) || !wave->values || element < 0 || element >= wave->count) return E_BADPARM;
    dev_SetReal(result, wave->values[element]);
    return 0;
}

int wave_PrepareInstance(SourceWaveform* wave, CktCircuit*, const char*) {
    wave->lastPoint = -1;
    wave->acCached = 0;
    // "ac" alone means a unit excitation at phase 0; a source without "ac"
    // keeps magnitude 0 and has no AC excitation.
    if (wave->givenFlags & WAVE_AC_GIVEN) {
        if (!(wave->givenFlags & WAVE_ACMAG_GIVEN)) wave->acMagnitude = 1.0;
        if (!(wave->givenFlags & WAVE_ACPHASE_GIVEN)) wave->acPhase = 0.0;
    }
    return 0;
}

void wave_AcParts(SourceWaveform* wave, double* real, double* imag) {
    if (!wave->acCached) {
        double phase = wave->acPhase * kPi / 180.0;
        wave->acReal = wave->acMagnitude * std::cos(phase);
        wave->acImag = wave->acMagnitude * std::sin(phase);
        wave->acCached = 1;
    }
    *real = wave->acReal;
    *imag = wave->acImag;
}

double wave_Value(SourceWaveform* wave, double) {
    // Time-domain evaluation is the transient waveform engine's; until then
    // every form holds its time-0 value.
    return initialValue(wave);
}

double wave_ValueAtZero(CktCircuit* ckt, SourceWaveform* wave) {
    if ((wave->givenFlags & WAVE_DC_GIVEN) && ckt->analysisKind != AnalysisKindTran) return wave->dc;
    return wave_Value(wave, 0.0);
}

double wave_LoadValue(CktCircuit* ckt, SourceWaveform* wave, const char*) {
    if (ckt->ptaActive) return wave_ValueAtZero(ckt, wave) * num_GetSourceRamp(ckt);
    if (ckt->mode & (CktMode::DcOp | CktMode::TranOp)) return wave_ValueAtZero(ckt, wave) * ckt->sourceFactor;
    return wave_Value(wave, ckt->time);
}

void wave_Release(SourceWaveform* wave) {
    // The PWLS definition and arguments belong to the PWLS language, which
    // is not part of this build; nothing creates them yet.
    txfree(wave->givenValues);
    txfree(wave->values);
    wave->givenValues = wave->values = nullptr;
    wave->count = wave->givenCount = 0;
    wave->kind = wave->givenKind = WAVE_NONE;
}
