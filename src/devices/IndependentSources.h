// Independent voltage ("Vsource", letter V) and current ("Isource", letter I)
// sources. The voltage source forces its voltage through a branch-current
// equation named "<instance>#p"; the current source injects m x multiplier x
// value, flowing from terminal "p" through the source to terminal "n".
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"
#include "devices/SourceWaveform.h"

enum SourceParamId : int32_t {
    SRC_DC = 20000,
    SRC_PULSE = 20001,
    SRC_SIN = 20002,
    SRC_EXP = 20003,
    SRC_PWL = 20004,
    SRC_PWLFILE = 20005,
    SRC_PWLS = 20006,
    SRC_NOISE = 20007,
    SRC_SFFM = 20008,
    SRC_AC = 20009,
    SRC_IP = 20010,
    SRC_PWR = 20011,
    SRC_ACMAG = 20012,
    SRC_ACPHASE = 20013,
    SRC_POS_NODE = 20014,
    SRC_NEG_NODE = 20015,
    SRC_FUNCTION = 20016,
    SRC_ORDER = 20017,
    SRC_COEFFS = 20018,
    SRC_NAME = 20019,
    SRC_ACREAL = 20020,
    SRC_ACIMAG = 20021,
    SRC_BRANCH = 20022,  // Vsource only
    SRC_DCOP = 20023,    // Vsource only
    SRC_INFCAP = 20024,  // Vsource only
};

// Given flags of the writeable rows dc .. value, in table order.
constexpr int SRC_WAVE_GIVEN_COUNT = 12;

struct VsrcInstance {
    GENinstance gen;
    int32_t posNode;
    int32_t negNode;
    int32_t branch;                           // 0 until set-up or a branch lookup creates it
    uint8_t dcop;                             // a source only while an operating point is solved
    uint8_t infcap;                           // open at the operating point; keeps its time-0 voltage afterwards
    uint8_t given[SRC_WAVE_GIVEN_COUNT + 2];  // dc .. value, dcop, infcap
    SourceWaveform wave;
    SpElement* posBranch;
    SpElement* negBranch;
    SpElement* branchPos;
    SpElement* branchNeg;
    SpElement* branchBranchPz;  // pole-zero set-up only
    SpElement* branchBranch;    // only with dcop or infcap
};

struct IsrcInstance {
    GENinstance gen;
    int32_t posNode;
    int32_t negNode;
    double m;
    uint8_t given[SRC_WAVE_GIVEN_COUNT + 1];  // dc .. value, m
    SourceWaveform wave;
    double current;  // m x multiplier x source value, last loaded
};

static_assert(std::is_standard_layout_v<VsrcInstance>);
static_assert(std::is_standard_layout_v<IsrcInstance>);
static_assert(offsetof(VsrcInstance, posNode) == sizeof(GENinstance));
static_assert(offsetof(IsrcInstance, posNode) == sizeof(GENinstance));

SPICEdev* vsrc_InitTables();
SPICEdev* isrc_InitTables();
