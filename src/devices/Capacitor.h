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
    uint8_t given[8];  // one per flag-owning row of the model table
};

struct CapInstance {
    GENinstance gen;
    int32_t posNode;
    int32_t negNode;
    double conductance;  // m x multiplier x companion conductance of the last transient load over the records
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
    uint8_t given[18];  // one per flag-owning row of the instance table
    double capAtTemp;
    SpElement* normal[4];  // (p,p) (n,n) (p,n) (n,p)
    int32_t branchForm;
    SpElement* branchElems[5];  // (p,br) (n,br) (br,p) (br,n) (br,br)
    int32_t branch;
};

static_assert(std::is_standard_layout_v<CapInstance>);
static_assert(offsetof(CapInstance, posNode) == sizeof(GENinstance));

SPICEdev* cap_InitTables();
