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

// Positions of the instance given flags in ResInstance::given.
enum ResInstanceGiven : int {
    RES_G_RESISTANCE = 0,
    RES_G_TEMP,
    RES_G_TC1,
    RES_G_VALUE1,
    RES_G_TC2,
    RES_G_VALUE2,
    RES_G_TC,
    RES_G_VALUE,
    RES_G_R,
    RES_G_ACRES,
    RES_G_AC,
    RES_G_L,
    RES_G_W,
    RES_G_SCALE,
    RES_G_M,
    RES_G_DTEMP,
    RES_INSTANCE_GIVEN_COUNT
};

// Positions of the model given flags in ResModel::given.
enum ResModelGiven : int {
    RES_MG_TNOM = 0,
    RES_MG_TC1,
    RES_MG_TC2,
    RES_MG_TCE,
    RES_MG_R,
    RES_MG_KF,
    RES_MG_EF,
    RES_MG_RSH,
    RES_MG_TMEASURED,
    RES_MG_TABS,
    RES_MG_TRELGLOBAL,
    RES_MODEL_GIVEN_COUNT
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
    uint8_t given[RES_MODEL_GIVEN_COUNT];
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
    uint8_t given[RES_INSTANCE_GIVEN_COUNT];
    double temperature;    // kelvin
    double conductance;    // DC and transient, after temperature
    double acConductance;  // AC, pole-zero and thermal noise
    double voltage;        // v(p) - v(n) of the previous solution, stored by every load
    uint8_t branchForm;
    SpElement* elements[5];
};

static_assert(std::is_standard_layout_v<ResModel>);
static_assert(std::is_standard_layout_v<ResInstance>);
static_assert(offsetof(ResInstance, posNode) == sizeof(GENinstance),
              "terminal equation numbers follow the instance head");

// The descriptor; built on first call.
SPICEdev* res_InitTables();
