// The analysis settings the front end's analysis dialog is filled from: a
// fixed record of 4856 bytes and a list of changed options, sent to it as
// they are laid out here (little-endian), so the layout is a wire format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The sweep block of the analysis settings (432 bytes, little-endian, as the
// front end reads it).
enum FeSweepMode : int32_t {
    FeSweepNone = 0,
    FeSweepDevice = 1,
    FeSweepParam = 2,
    FeSweepModel = 3,
    FeSweepTemp = 4,
    FeSweepFreq = 5,
    FeSweepMonte = 6,
    FeSweepSnapshot = 7,
    FeSweepCase = 8,
};
enum FeSweepType : int32_t {
    FeSweepDec = 0,
    FeSweepOct = 1,
    FeSweepLin = 2,
    FeSweepTriple = 3,
    FeSweepList = 4,
    FeSweepSnapshotOnly = 5,
};
struct FeSweepSettings {
    int32_t mode = FeSweepNone;
    int32_t type = FeSweepDec;
    char deviceName[64] = {};  // the device (Device) or the model (Model)
    char paramName[64] = {};   // Param and Model
    double start = 0.0;
    double stop = 0.0;
    double steps = 0.0;  // or the third value of a step triple
    double extra = 0.0;  // "F" of AC, NOISE and TF
    float list[64] = {};
    int32_t listCount = 0;
    uint8_t single = 0;
    uint8_t zero[3] = {};
};
static_assert(sizeof(FeSweepSettings) == 432, "the front end reads a 432-byte sweep block");

// One changed option (304 bytes on the wire).
enum FeOptionKind : int32_t {
    FeOptionReal = 0,
    FeOptionInteger = 1,
    FeOptionFlag = 2,
    FeOptionText = 3,
    FeOptionOther = 4,
};
struct OptionSetting {
    char keyword[32] = {};  // at most 31 characters
    union {
        double real;
        int32_t integer;
        uint8_t flag;
        char text[264];  // at most 263 characters
    } value = {};
    int32_t kind = FeOptionOther;
    uint8_t zero[4] = {};
};
static_assert(sizeof(OptionSetting) == 304, "the front end reads 304-byte option entries");
// The keyword cut to 31 characters; the value text to 263.
void simdata_SetOptionKeyword(OptionSetting& entry, const char* keyword);
void simdata_SetOptionText(OptionSetting& entry, const char* text);

// The order of the per-analysis flag bytes.
enum FeAnalysisFlag { FeFlagTran, FeFlagAc, FeFlagDc, FeFlagOp, FeFlagNoise, FeFlagTf, FeFlagCount };

// The seven selection bytes of a fill request: AC, DC, operating point,
// transient, noise, transfer function, unused.
struct AnalysisSelection {
    uint8_t bytes[7] = {};
};

// The fixed part, field by field at its wire offset.
struct AnalysisSettingsRecord {
    int32_t size = 0;  // 4856 when sent
    uint8_t pad0[4] = {};
    double tstop = 0.0;
    double tmax = 0.0;
    uint8_t pad1[8] = {};
    double tstep = 0.0;
    double tstart = 0.0;
    double fast = 0.0;
    uint8_t uic = 0;
    uint8_t pad2[7] = {};
    FeSweepSettings tranSteps;
    FeSweepSettings acSweep;
    FeSweepSettings acSteps;
    FeSweepSettings dcSweep;
    FeSweepSettings dcSteps;
    FeSweepSettings noiseSweep;
    FeSweepSettings noiseSteps;
    char noiseOutput[64] = {};
    char noiseReference[64] = {};
    char noiseSource[64] = {};
    FeSweepSettings tfSweep;
    FeSweepSettings tfSteps;
    char tfOutput[64] = {};
    char tfReference[64] = {};
    char tfSource[64] = {};
    int32_t tfCurrentMode = 0;
    uint8_t pad3[6] = {};
    uint8_t selected[FeFlagCount] = {};
    uint8_t pad4[2] = {};
    uint8_t found[FeFlagCount] = {};
    uint8_t pad5[2] = {};
    uint8_t stepsFound[FeFlagCount] = {};
    uint8_t pad6[2] = {};
    uint8_t stepsFoundCopy[FeFlagCount] = {};
    uint8_t pad7[8] = {};
    double rtnStep = 0.0;
    double rtnStart = 0.0;
    double rtnStop = 0.0;
    uint8_t rtnGiven = 0;
    uint8_t rtnEnabled = 0;
    uint8_t pad8[2] = {};
    int32_t rtnMode = 0;
    FeSweepSettings snapshots;
    int32_t snapshotContent = 0;
    uint8_t pad9[4] = {};
};
static_assert(sizeof(AnalysisSettingsRecord) == 4856, "the front end reads a 4856-byte record");
static_assert(offsetof(AnalysisSettingsRecord, tstep) == 32 && offsetof(AnalysisSettingsRecord, tranSteps) == 64 &&
              offsetof(AnalysisSettingsRecord, acSweep) == 496 && offsetof(AnalysisSettingsRecord, dcSweep) == 1360 &&
              offsetof(AnalysisSettingsRecord, noiseOutput) == 3088 && offsetof(AnalysisSettingsRecord, tfSweep) == 3280 &&
              offsetof(AnalysisSettingsRecord, tfCurrentMode) == 4336 && offsetof(AnalysisSettingsRecord, selected) == 4346 &&
              offsetof(AnalysisSettingsRecord, stepsFoundCopy) == 4370 && offsetof(AnalysisSettingsRecord, rtnStep) == 4384 &&
              offsetof(AnalysisSettingsRecord, rtnMode) == 4412 && offsetof(AnalysisSettingsRecord, snapshots) == 4416 &&
              offsetof(AnalysisSettingsRecord, snapshotContent) == 4848,
              "the record's fields stand at their wire offsets");

struct AnalysisSettings : AnalysisSettingsRecord {
    // The defaults: each multi-step block Monte Carlo, linear, 1000 to 2000
    // in 10 steps; the AC, noise and transfer-function sweeps decades of
    // frequency (noise at F 1000); the DC sweep a linear device sweep.
    AnalysisSettings();
    // Not in the fixed part: the changed options, sent after it.
    std::vector<OptionSetting> options;
};

inline constexpr size_t kAnalysisSettingsBytes = sizeof(AnalysisSettingsRecord);

// Block 12 as sent: the fixed part with its first word set to 4856, the
// option count and the option entries; 4860 + 304 x count bytes.
std::vector<uint8_t> simdata_EncodeAnalysisSettings(const AnalysisSettings& settings);
// A sweep block as sent (432 bytes), appended to `out`.
void simdata_EncodeSweepSettings(const FeSweepSettings& sweep, std::vector<uint8_t>& out);
