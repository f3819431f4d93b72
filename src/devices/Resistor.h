// The linear two-terminal resistor ("Resistor", device letter R, level 1).
//
// Parameters with an id below 10000 are the byte offsets of their fields in
// these records; given flags are bytes inside the records, so the device reads
// its own given flags.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

// Instance parameter ids that are not byte offsets.
enum ResistorParamId : int32_t {
    RES_TEMP = 20000,
    RES_TC = 20001,
    RES_RR = 20002,
    RES_IP = 20003,
    RES_IN = 20004,
    RES_PWR = 20005,
    RES_MOD_TNOM = 20107,
};

struct ResModel {
    GENmodel gen;
    double tnom;  // kelvin
    double tc1;
    double tc2;
    double tce;
    double r;  // resistance multiplier
    double kf;
    double ef;
    double rsh;
    double tAbs;  // degrees Celsius
    double tRelGlobal;
    uint8_t given[11];  // one per flag-owning row of the model table
};

// Matrix elements: normal form (p,p) (n,n) (p,n) (n,p); branch form
// (p,br) (n,br) (br,n) (br,p) (br,br).
struct ResInstance {
    GENinstance gen;
    int32_t posNode;
    int32_t negNode;
    int32_t branch;  // branch-current equation of the branch form, else 0
    double resistance;
    double tc1;
    double tc2;
    double acRes;
    double l;
    double w;
    double scale;
    double m;
    double dtemp;
    uint8_t given[16];     // one per flag-owning row of the instance table
    double temperature;    // kelvin
    double conductance;    // DC and transient, after temperature
    double acConductance;  // AC, pole-zero and thermal noise
    double voltage;        // v(p) - v(n) of the previous solution, stored by every load but a transient step's
    uint8_t branchForm;
    SpElement* elements[5];
};

static_assert(std::is_standard_layout_v<ResModel>);
static_assert(std::is_standard_layout_v<ResInstance>);
static_assert(offsetof(ResInstance, posNode) == sizeof(GENinstance),
              "terminal equation numbers follow the instance head");

// The descriptor; built on first call.
SPICEdev* res_InitTables();
