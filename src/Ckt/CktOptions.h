#pragma once
// Circuit options: the `.OPTIONS` keyword table (one process-wide table of
// rows) and the per-circuit option record that holds one value per keyword.
//
// Hot paths read values straight from the record (circuit->options->reltol).
// Lookups by keyword serve parsing, scripts and device libraries.

#include <cstddef>
#include <cstdint>

#include "Ckt/CktLocalData.h"
#include "platform/brismol/JString.h"
#include "platform/brismol/StringList.h"

struct CktCircuit;
struct ParamValue;

// The keyword rows in creation order, which is also the slot order of the
// record. ROW(kind, keyword, default); BOUNDED(kind, keyword, default, min,
// max); ALIAS(kind, keyword, slot of an earlier row, default) names the value
// of an earlier row a second time.
#define HALVERN_OPTION_ROWS(ROW, BOUNDED, ALIAS)              \
    ROW(BOOL, noraw, 0)                                       \
    ROW(BOOL, oldlimit, 0)                                    \
    ROW(BOOL, noOpIter, 0)                                    \
    ROW(BOOL, tryToCompact, 0)                                \
    ROW(INT, maxOrd, 2)                                       \
    ROW(INT, itl1, 100)                                       \
    ROW(INT, itl2, 50)                                        \
    ROW(INT, itl7, 40)                                        \
    ROW(REAL, gminmult, 10)                                   \
    ROW(REAL, minBreak, 0)                                    \
    ROW(REAL, reltol, 0.001)                                  \
    ROW(REAL, abstol, 1e-12)                                  \
    ROW(REAL, vntol, 1e-6)                                    \
    ROW(REAL, chgtol, 1e-14)                                  \
    ROW(REAL, fluxtol, 1e-11)                                 \
    ROW(REAL, pivtol, 1e-13)                                  \
    ROW(REAL, pivrel, 0.001)                                  \
    ROW(REAL, trtol, 7)                                       \
    ROW(REAL, itl4, 10)                                       \
    ROW(REAL, reltolMax, 0.01)                                \
    ROW(REAL, abstolMax, 1e-6)                                \
    ROW(REAL, vntolMax, 0.001)                                \
    ROW(REAL, ptareltol, 0.001)                               \
    ROW(REAL, ptaabstol, 1e-12)                               \
    ROW(REAL, ptavntol, 1e-6)                                 \
    ROW(REAL, ptachgtol, 1e-14)                               \
    ROW(REAL, ptafluxtol, 1e-11)                              \
    ROW(REAL, ptapivtol, 1e-13)                               \
    ROW(REAL, ptapivrel, 0.001)                               \
    ROW(REAL, ptatrtol, 7)                                    \
    ROW(REAL, ptaitl4, 40)                                    \
    ROW(REAL, ptareltolMax, 0.01)                             \
    ROW(REAL, ptaabstolMax, 1e-6)                             \
    ROW(REAL, ptavntolMax, 0.001)                             \
    ROW(REAL, fastRelTol, 0.001)                              \
    ROW(REAL, fastPointTol, 1)                                \
    ROW(REAL, fastBpLimit, 0.5)                               \
    ROW(REAL, fastDeltaAcceptRatio, 0.5)                      \
    ROW(REAL, mosGmin, 0)                                     \
    ROW(REAL, oldMosGmin, 0)                                  \
    ROW(BOOL, timeStats, 0)                                   \
    ALIAS(BOOL, acct, timeStats, 0)                           \
    ROW(BOOL, devacct, 0)                                     \
    ROW(REAL, logicThreshHigh, 2.2)                           \
    ROW(REAL, logicThreshLow, 2.1)                            \
    ROW(REAL, logicHigh, 5)                                   \
    ROW(REAL, logicLow, 0)                                    \
    ROW(BOOL, opInfo, 0)                                      \
    ROW(BOOL, noOpInfo, 0)                                    \
    ROW(STR, opInfoFile, nullptr)                             \
    ROW(INT, gminStepIterLimit, 20)                           \
    ROW(REAL, minGminMultiplier, 1.000001)                    \
    ROW(BOOL, mc_match_rect, 0)                               \
    ROW(BOOL, mc_absolute_rect, 0)                            \
    ROW(STR, sensFile, nullptr)                               \
    ROW(BOOL, noSensFile, 0)                                  \
    ROW(REAL, itl3, 0)                                        \
    ROW(REAL, minTimeStep, 0)                                 \
    ROW(REAL, digMinTime, 1e-12)                              \
    ROW(REAL, extendDelta, 0)                                 \
    ROW(REAL, tlMinBreak, 0)                                  \
    ROW(BOOL, oldMosNoise, 0)                                 \
    ROW(REAL, ft, 0.125)                                      \
    ROW(STR, ptaNodeDev, "capacitor")                         \
    ROW(STR, ptaBranchDev, nullptr)                           \
    ROW(REAL, ptaNodeVal, 1e-10)                              \
    ROW(REAL, ptaBranchVal, -1e-11)                           \
    ROW(REAL, ptaRampTime, 0.1)                               \
    ROW(INT, ptaMaxIters, 20000)                              \
    ROW(BOOL, ptaEnableLte, 0)                                \
    ROW(STR, ptaIntegMethod, "be")                            \
    ROW(INT, ptaDCIters, 10)                                  \
    ROW(BOOL, ptaAcTra, 0)                                    \
    ROW(BOOL, ptaOutputVecs, 0)                               \
    ROW(INT, gminMaxIters, 1000)                              \
    ROW(INT, sourceMaxIters, 1000)                            \
    ROW(STR, dcopSequence, "default")                         \
    ROW(REAL, nodeSetRes, 1)                                  \
    ROW(REAL, icRes, 1)                                       \
    ROW(REAL, nodeLimit, 1e50)                                \
    ROW(REAL, softNodeLimit, 0)                               \
    ROW(BOOL, noConvReport, 0)                                \
    ROW(BOOL, fullEventReport, 0)                             \
    ROW(BOOL, noEvents, 0)                                    \
    ROW(INT, ptaConfig, 0)                                    \
    ROW(BOOL, matchedSubcircuits, 0)                          \
    ROW(BOOL, expand, 0)                                      \
    ROW(STR, expandFile, nullptr)                             \
    ROW(STR, paramLog, nullptr)                               \
    ROW(STR, mcLogFile, "mclog.txt")                          \
    ROW(BOOL, noMcLog, 0)                                     \
    ROW(BOOL, nomod, 0)                                       \
    ROW(INT, width, 80)                                       \
    ALIAS(INT, co, width, 80)                                 \
    ROW(BOOL, noEcho, 0)                                      \
    BOUNDED(INT, numdgt, 13, 8, 30)                           \
    ROW(BOOL, list, 0)                                        \
    ROW(BOOL, nopage, 0)                                      \
    ROW(BOOL, node, 0)                                        \
    ROW(BOOL, opts, 0)                                        \
    ROW(REAL, itl5, 0)                                        \
    ROW(REAL, cptime, 0)                                      \
    ROW(REAL, limtim, 0)                                      \
    ROW(REAL, limpts, 0)                                      \
    ROW(REAL, lvlcod, 0)                                      \
    ROW(REAL, lvltim, 0)                                      \
    ROW(REAL, bpLimit, 0.1)                                   \
    ROW(REAL, deltaAcceptRatio, 0.7)                          \
    ROW(BOOL, useACcapCond, 0)                                \
    ROW(REAL, deltaIncFactor, 2)                              \
    BOUNDED(REAL, pointTol, 0.001, 0, 1)                      \
    ROW(BOOL, noVolt, 0)                                      \
    ROW(BOOL, noCur, 0)                                       \
    ROW(BOOL, binDiag, 0)                                     \
    ROW(REAL, rshunt, 0)                                      \
    ROW(BOOL, noopalter, 0)                                   \
    ROW(INT, maxopalter, 0)                                   \
    ROW(INT, maxevtiter, 0)                                   \
    ROW(STR, method, "trap")                                  \
    ROW(REAL, temp, 27)                                       \
    ROW(INT, seed, 0)                                         \
    ROW(REAL, defl, 0.0001)                                   \
    ROW(REAL, defw, 0.0001)                                   \
    ROW(REAL, defad, 0)                                       \
    ROW(REAL, defas, 0)                                       \
    ROW(REAL, defnrd, 0)                                      \
    ROW(REAL, defnrs, 0)                                      \
    ROW(REAL, defpd, 0)                                       \
    ROW(REAL, defps, 0)                                       \
    ROW(INT, pivot, 0)                                        \
    ROW(REAL, gmindc, 1e-12)                                  \
    ROW(REAL, relq, 0.01)                                     \
    ROW(INT, dcap, 1)                                         \
    ROW(REAL, delmax, 0)                                      \
    ROW(BOOL, noMos9GateNoise, 0)                             \
    ROW(BOOL, anyVersion, 0)                                  \
    ROW(BOOL, allaci, 0)                                      \
    ROW(REAL, ptaAcceptAt, 0)                                 \
    ROW(BOOL, noSineBreaks, 0)                                \
    ROW(REAL, dv, 0)                                          \
    ROW(BOOL, advancedGmin, 0)                                \
    ROW(BOOL, newGmin, 0)                                     \
    ROW(STR, snapshotFile, "")                                \
    ROW(REAL, maxVDeltaAbs, 0.5)                              \
    ROW(REAL, maxVDeltaRel, 0)                                \
    BOUNDED(REAL, maxVDeltaFactor, 0.125, 0.01, 1)            \
    ROW(BOOL, softVDelta, 0)                                  \
    ROW(BOOL, nowarnings, 0)                                  \
    ROW(INT, optimise, 1)                                     \
    ROW(BOOL, optimiserReport, 0)                             \
    ROW(INT, detailOptReportVar, -1)                          \
    ROW(INT, rtnSeed, 0)                                      \
    ROW(BOOL, logParamExpressions, 0)                         \
    ROW(INT, optimise_if, 1)                                  \
    ROW(STR, wireTable, "")                                   \
    ROW(BOOL, forceTranOpGroup, 0)                            \
    ROW(STR, soaOutput, "List")                               \
    ROW(STR, soaMode, "Off")                                  \
    ROW(REAL, soaDerating, 1)                                 \
    ROW(BOOL, soaWriteDefs, 0)                                \
    ROW(REAL, soaStart, 0)                                    \
    ROW(REAL, soaEnd, -1)                                     \
    ROW(REAL, resThresh, 1e-6)                                \
    ROW(INT, simulateConvFail, 0)                             \
    ROW(INT, simulateConvFailTPCount, 0)                      \
    ROW(BOOL, useSpice3MosDiode, 0)                           \
    ROW(INT, ingold, 0)                                       \
    ROW(BOOL, doInductorMNAPreorder, 0)                       \
    ROW(BOOL, trackCircuitParam, 0)                           \
    ROW(BOOL, reviseRegexp, 0)                                \
    ROW(REAL, EVAwidth, 1)                                    \
    ROW(REAL, EVAtol, 0.2)                                    \
    ROW(REAL, EVAthreshold, 0.001)                            \
    ROW(REAL, EVAepsilon, 0.001)                              \
    ROW(INT, EVAmaxreportedsens, -1)                          \
    ROW(BOOL, EVAabortonerror, 1)                             \
    ROW(BOOL, EVAabortondivergence, 0)                        \
    ROW(BOOL, BinOnTotalWidth, 0)                             \
    ROW(BOOL, DisableSubcktMultiplier, 0)                     \
    ROW(STR, VerilogSimulator, "")                            \
    ROW(BOOL, VerilogManualLaunch, 0)                         \
    ROW(STR, VerilogRootFile, "vkz_root.v")                   \
    ROW(STR, VerilogRootModule, "vkz_root")                   \
    ROW(STR, VerilogPortPrefix, "VKZ$_")                      \
    ROW(REAL, VerilogResolution, 1e-15)                       \
    ROW(BOOL, VerilogDisableModuleCache, 0)                   \
    ROW(BOOL, VerilogUseConsole, 0)                           \
    ROW(BOOL, VerilogDisableInternalVectors, 0)               \
    ROW(REAL, WriteDataBufferDepth, 2)                        \
    ROW(STR, NoStopOnUnknownParam, "")                        \
    ROW(BOOL, zeroSqrtZeroDeriv, 0)                           \
    ROW(INT, rtnMode, 1)                                      \
    ROW(STR, omrikTermVecnameTemplate, "%busname%#%wirenum%") \
    ROW(BOOL, mcHspice, 0)                                    \
    ROW(BOOL, vaForceRebuild, 0)                              \
    ROW(BOOL, disableTernaryConditional, 0)                   \
    ROW(BOOL, disableUnquotedParamExpr, 0)                    \
    ROW(BOOL, legacyExpressionParser, 0)                      \
    ROW(BOOL, overrideMCbug704, 0)                            \
    ROW(STR, writeMatrixFile, "")                             \
    ROW(BOOL, debugShowFastEventTimings, 0)                   \
    ROW(BOOL, soaParamPrecedence, 0)

using CktOptionBOOL = int32_t;  // 0 or 1
using CktOptionINT = int32_t;
using CktOptionSTR = const char*;  // not owned: static default or interned text; null = none
using CktOptionREAL = double;

// One value slot per keyword row, in table order, then tnom (kelvin) and gmin.
struct CktOptions {
#define HALVERN_OPTION_SLOT(kind, name, ...) CktOption##kind name;
#define HALVERN_OPTION_NOSLOT(...)
    HALVERN_OPTION_ROWS(HALVERN_OPTION_SLOT, HALVERN_OPTION_SLOT, HALVERN_OPTION_NOSLOT)
#undef HALVERN_OPTION_SLOT
#undef HALVERN_OPTION_NOSLOT
    double tnom;  // nominal temperature in kelvin (set in degrees Celsius)
    double gmin;
};

// Option id of a keyword row: 10000 + the byte position of its slot.
#define HALVERN_OPTION_ID(field) (10000 + static_cast<int>(offsetof(CktOptions, field)))

// Ids of the rows that have no keyword slot of their own.
enum StaticOptionId : int {
    kOptionIdTnom = 1,
    kOptionIdGmin = 2,
    kOptionIdDiagGmin = 3,
    kOptionIdIteration = 4,
};

// Type flags of option rows (the parameter-descriptor flags).
enum OptionTypeFlags : int {
    kOptFlag = 0x1,
    kOptInteger = 0x2,
    kOptReal = 0x4,
    kOptString = 0x20,
    kOptTypeMask = 0x3ff,
    kOptAskable = 0x1000,
    kOptSettable = 0x2000,
};

// A value as the table and the record keep it: boolean and integer in
// iValue, text in sValue, real in rValue.
union OptionScalar {
    double rValue;
    int32_t iValue;
    const char* sValue;
};

// One row of the keyword table: the fields of a device parameter descriptor
// (keyword, id, type flags, unit name, default, given-flag number, bounds,
// description) followed by the link to the next row.
struct OptionDef {
    const char* keyword = nullptr;
    int paramId = 0;
    int dataType = 0;
    const char* unitName = nullptr;
    OptionScalar defaultValue{};
    int givenIndex = -1;
    double minValue = 0.0;
    double maxValue = 0.0;
    const char* helpText = nullptr;
    OptionDef* next = nullptr;

    int kind() const { return dataType & kOptTypeMask; }
    bool isBounded() const { return minValue != maxValue; }
};

inline constexpr int kOptionKeywordRows = 202;
inline constexpr int kOptionStaticRows = 4;
inline constexpr int kOptionHashBuckets = 211;

// Saved user tolerances while the pseudo-transient twins are in force.
class OptionsData : public CktLocalData {
public:
    static constexpr const char* kClassName = "OptionsData";
    static constexpr int kToleranceCount = 12;
    static int typeIndex;
    ~OptionsData() override;
    double* saved = nullptr;  // kToleranceCount reals, zero-filled
    bool savedFlag = false;
};
OptionsData* ckt_GetOptionsData(CktCircuit* circuit);

// Start-up: builds the rows and fills the keyword hash (runs from a static
// initialiser; any table access before it builds the table first).
void ckt_BuildOptionTable();
// The row list, newest first (the last keyword row at the head).
const OptionDef* ckt_OptionRowList();
int ckt_OptionRowCount();
// Visits every hashed row (static rows included): buckets in order, each
// chain from its head. Listings and defaults use this order.
void ckt_VisitHashedOptions(void (*visit)(const OptionDef& row, void* context), void* context);
int ckt_HashedOptionCount();
// Case-insensitive lookup; copies the row.
bool ckt_FindOptionDef(const JString& keyword, OptionDef& out);
bool ckt_FindOptionDef(const char* keyword, OptionDef& out);
// The hashed row with that id (the first in hash order), or null.
const OptionDef* ckt_FindOptionDefById(int id);

// 0 stored, 1 refused (ask-only and unknown ids). Values are not clamped.
int ckt_SetOption(CktCircuit* circuit, const OptionDef& row, const ParamValue& value);
int ckt_SetOptionScalar(CktCircuit* circuit, const OptionDef& row, OptionScalar value);
// 1 delivered, 0 not.
int ckt_AskOption(CktCircuit* circuit, const OptionDef& row, ParamValue& out);
int ckt_AskOptionScalar(CktCircuit* circuit, const OptionDef& row, OptionScalar& out);
// 0, or 7 (E_BADPARM) for an unknown keyword or a non-numeric option (out 0.0).
int ckt_GetOptionReal(CktCircuit* circuit, const char* keyword, double* out);
// 1 for a string option; 0 otherwise (out none; untouched for unknown keywords).
int ckt_GetOptionString(CktCircuit* circuit, const char* keyword, const char** out);

// Record-level forms, used by the circuit functions above.
void ckt_SetDefaultOptionRecord(CktOptions& record);
// Clamps `value` into the row's bounds; answers true when it had to.
bool ckt_ClampOptionValue(const OptionDef& row, double& value);
void* ckt_OptionSlot(CktOptions& record, int id);

void ckt_SetDefaultOptions(CktCircuit* circuit);
// mode 0 default texts, 1 keywords, 2 kind names; one text per row, prepended.
void ckt_ListOptions(int mode, StringList& out);
void ckt_GetChangedOptions(CktCircuit* circuit, StringList& out);
void ckt_UsePseudoTransientTolerances(CktCircuit* circuit);
void ckt_RestoreTolerances(CktCircuit* circuit);
void ckt_ApplyPtaConfig(CktCircuit* circuit);
