// The two-terminal inductor ("Inductor", letter L) and the coupling of two
// inductors ("mutual", letter K). The inductor's load does the transient
// coupling: it walks the mutual instances of the circuit.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

enum InductorParamId : int32_t {
    IND_IP = 20000,
    IND_PWR = 20001,
};

enum MutualParamId : int32_t {
    MUT_COEFFICIENT = 401,
    MUT_INDUCTOR1 = 402,
    MUT_INDUCTOR2 = 403,
};

struct IndModel {
    GENmodel gen;
};

struct IndInstance {
    GENinstance gen;
    int32_t posNode;
    int32_t negNode;
    int32_t branchEq;  // branch-current equation, 0 for a nodal inductor
    double inductance;
    double ptaVal;
    double ic;      // amperes
    double branch;  // non-zero: branch form
    double m;
    uint8_t given[7];  // one per flag-owning row of the instance table
    double req;        // companion resistance of the last integration
    double veq;        // companion voltage of the last integration
    uint8_t recomputeCurrent;
    double current;           // stored current of a nodal inductor
    SpElement* elements[4];   // branch form (p,br) (n,br) (br,n) (br,p); nodal (p,p) (n,n) (p,n) (n,p)
    SpElement* branchBranch;  // (br,br); may be created late
};

struct MutInstance {
    GENinstance gen;
    double coefficient;
    double mutual;      // M, computed at temperature
    const char* name1;  // interned
    const char* name2;
    IndInstance* ind1;
    IndInstance* ind2;
    SpElement* br1br2;
    SpElement* br2br1;
    uint8_t given;  // bit 0: coefficient given
};

static_assert(std::is_standard_layout_v<IndInstance>);
static_assert(offsetof(IndInstance, posNode) == sizeof(GENinstance));

SPICEdev* ind_InitTables();
SPICEdev* mut_InitTables();
// The current through an inductor (branch unknown or nodal companion current).
double ind_Current(CKTdeviceInterface* ckt, IndInstance* inst);
