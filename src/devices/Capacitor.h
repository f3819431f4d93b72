// The two-terminal capacitor ("Capacitor", device letter C).
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

enum CapacitorParamId : int32_t {
    CAP_BRANCH = 20000,
    CAP_TEMP = 20001,
    CAP_IP = 20002,
    CAP_PWR = 20003,
};

// Positions of the instance given flags in CapInstance::given.
enum CapInstanceGiven : int {
    CAP_G_CAPACITANCE = 0,
    CAP_G_VALUE,
    CAP_G_C,
    CAP_G_BRANCH,
    CAP_G_NOINIT,
    CAP_G_TEMP,
    CAP_G_PTAVAL,
    CAP_G_TC1,
    CAP_G_VALUE1,
    CAP_G_TC2,
    CAP_G_VALUE2,
    CAP_G_VC1,
    CAP_G_VC2,
    CAP_G_IC,
    CAP_G_CC,
    CAP_G_DTEMP,
    CAP_G_M,
    CAP_G_ESR,
    CAP_INSTANCE_GIVEN_COUNT
};

enum CapModelGiven : int {
    CAP_MG_CAP = 0,
    CAP_MG_TC1,
    CAP_MG_TC2,
    CAP_MG_VC1,
    CAP_MG_VC2,
    CAP_MG_TNOM,
    CAP_MG_TABS,
    CAP_MG_TRELGLOBAL,
    CAP_MODEL_GIVEN_COUNT
};

struct CapModel {
    GENmodel gen;
    double cap;  // capacitance multiplier
    double tc1;
    double tc2;
    double vc1;
    double vc2;
    double tnom;  // degrees Celsius
    double tAbs;
    double tRelGlobal;
    uint8_t given[CAP_MODEL_GIVEN_COUNT];
};

struct CapInstance {
    GENinstance gen;
    int32_t posNode;
    int32_t negNode;
    double conductance;  // m x multiplier x companion conductance of the last transient load
    double temperature;  // kelvin
    double capacitance;
    double noinit;
    double ptaVal;
    double tc1;
    double tc2;
    double vc1;
    double vc2;
    double ic;
    double cc;  // effective capacitance of the last load
    double dtemp;
    double m;
    double esr;
    uint8_t given[CAP_INSTANCE_GIVEN_COUNT];
    double capAtTemp;
    SpElement* normal[4];  // (p,p) (n,n) (p,n) (n,p)
    int32_t branchForm;
    SpElement* branchElems[5];  // (p,br) (n,br) (br,p) (br,n) (br,br)
    int32_t branch;
};

static_assert(std::is_standard_layout_v<CapInstance>);
static_assert(offsetof(CapInstance, posNode) == sizeof(GENinstance));

SPICEdev* cap_InitTables();
