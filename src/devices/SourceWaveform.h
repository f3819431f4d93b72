// The source description shared by the independent voltage and current
// sources: a DC value, an AC magnitude and phase, and at most one time-domain
// waveform. The record is embedded in both instance records.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

class JString;

struct CktCircuit;
struct PwlsDefinition;
struct TranSettings;

enum WaveformKind : int32_t {
    WAVE_NONE = 0,
    WAVE_PULSE = 1,
    WAVE_SIN = 2,
    WAVE_EXP = 3,
    WAVE_SFFM = 4,
    WAVE_PWL = 5,
    WAVE_NOISE = 6,
    WAVE_PWLS = 7,
};

// Parameter indices (parameter id - 20000) of the source tables.
enum WaveParamIndex : int {
    WAVE_P_DC = 0,
    WAVE_P_PULSE = 1,
    WAVE_P_SIN = 2,
    WAVE_P_EXP = 3,
    WAVE_P_PWL = 4,
    WAVE_P_PWLFILE = 5,
    WAVE_P_PWLS = 6,
    WAVE_P_NOISE = 7,
    WAVE_P_SFFM = 8,
    WAVE_P_AC = 9,
    WAVE_P_IP = 10,
    WAVE_P_PWR = 11,
    WAVE_P_ACMAG = 12,
    WAVE_P_ACPHASE = 13,
    WAVE_P_POS_NODE = 14,
    WAVE_P_NEG_NODE = 15,
    WAVE_P_FUNCTION = 16,
    WAVE_P_ORDER = 17,
    WAVE_P_COEFFS = 18,
    WAVE_P_NAME = 19,
    WAVE_P_ACREAL = 20,
    WAVE_P_ACIMAG = 21,
};

// Bits of SourceWaveform::givenFlags.
constexpr uint8_t WAVE_DC_GIVEN = 1;
constexpr uint8_t WAVE_AC_GIVEN = 2;
constexpr uint8_t WAVE_ACMAG_GIVEN = 4;
constexpr uint8_t WAVE_ACPHASE_GIVEN = 8;

struct SourceWaveform {
    int32_t kind;
    int32_t givenKind;  // the kind as given, kept when preparation replaces the values
    int32_t count;      // values in `values` (pwl: twice the number of points)
    int32_t givenCount;
    double* values;        // owned
    ParamValue* pwlsArgs;  // one per PWLS argument (count of them)
    double* givenValues;   // the array as given, when preparation made a new one
    double dc;
    double acPhase;  // degrees
    double acMagnitude;
    double acReal;  // cached magnitude x cos(phase)
    double acImag;  // cached magnitude x sin(phase)
    int32_t breakpointKey;
    int32_t lastPoint;
    double pulseEdges[4];
    int32_t prepared;
    uint8_t acCached;
    uint8_t pwlChecked;
    uint8_t givenFlags;
    PwlsDefinition* pwls;  // owned
};
static_assert(std::is_standard_layout_v<SourceWaveform>);

int wave_SetParam(CktCircuit* ckt, int index, IFvalue* value, SourceWaveform* wave);
int wave_SetElement(int index, IFvalue* value, SourceWaveform* wave, int element);
int wave_AskParam(CktCircuit* ckt, SourceWaveform* wave, int index, IFvalue* result);
int wave_AskElement(SourceWaveform* wave, int index, IFvalue* result, int element);
// Per-instance preparation at temperature time.
int wave_PrepareInstance(SourceWaveform* wave, CktCircuit* ckt, const char* instanceName);
// The value that DEVload stamps (source stepping and pseudo-transient ramps included).
double wave_LoadValue(CktCircuit* ckt, SourceWaveform* wave, const char* instanceName);
double wave_ValueAtZero(CktCircuit* ckt, SourceWaveform* wave);
double wave_Value(SourceWaveform* wave, double time);
// Prepared form of the time-domain values for a transient with settings `s`
// (defaults from the stop time and step); 0 or 32 for a bad noise definition.
int wave_Prepare(SourceWaveform* wave, CktCircuit* ckt, TranSettings* s, const char* instanceName);
// Breakpoints of the waveform after an accepted time point.
void wave_AddBreakpoints(CktCircuit* ckt, SourceWaveform* wave, const char* instanceName);
// True when the pwl times never decrease and equal times carry equal values.
bool wave_CheckPwl(const double* values, int count);
// Reads "time value" pairs from a file: 0, 16 (not opened), 18 (a malformed
// line; `error` names the file and line) or 17 (no values). The file is
// opened through the circuit's run-file opener.
int wave_ReadPwlFile(const char* path, double** values, int* count, JString* error, CktCircuit* ckt = nullptr);
// The noise waveform's generator: reproducible, 15 bits (0..32767), seeded 17
// at start-up; a standard normal number by the polar method.
void wave_SeedRandom(uint32_t seed);
int wave_Random15();
double wave_Gaussian();
// Cached AC excitation parts.
void wave_AcParts(SourceWaveform* wave, double* real, double* imag);
// Releases everything the waveform owns and leaves it empty.
void wave_Release(SourceWaveform* wave);
