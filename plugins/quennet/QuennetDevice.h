// The N-port device "Quennet": a linear network whose admittance matrix
// comes from a frequency data file. Port k is formed by terminals 2k
// (positive) and 2k + 1 (negative).
#pragma once

#include "Ckt/DevDefs.h"
#include "FreqTable.h"

enum QuennetParamId : int32_t {
    QUENNET_LOAD = 20000,
    QUENNET_NUMPORTS = 20001,
    QUENNET_DCMETHOD = 20002,
    QUENNET_DCPARAMS = 20003,
    QUENNET_MULTIPLIER = 20002,  // instance table
};

struct QuennetModel {
    GENmodel gen;
    int32_t numPorts;
    const char* dataFile;  // the host's interned text, never freed here
    int32_t dcMethod;
    SharedArray* dcParams;  // one reference held, null when none
    uint8_t reserved;
    uint8_t numPortsGiven;  // given flags, written by the host
    uint8_t loadGiven;
    uint8_t dcMethodGiven;
    uint8_t dcParamsGiven;
    FreqTable* table;  // built at set-up
};

struct QuennetInstance {
    GENinstance gen;
    int32_t* nodes;      // 2 * boundPorts equation numbers in terminal order
    int32_t boundPorts;  // the model's port count when the terminals were bound
    uint8_t multiplierGiven;
    SpElement** elements;  // (2N)^2, row-major by terminal; null until a set-up succeeds
};

// The descriptor the library hands to the host.
SPICEdev* quennet_Device();
