// The linear controlled sources: voltage-controlled voltage source ("VCVS",
// letter E), current-controlled current source ("CCCS", F), voltage-
// controlled current source ("VCCS", G) and current-controlled voltage
// source ("CCVS", H). Their stamps do not depend on the mode: one load serves
// DC, transient and AC. Parameter ids are small numbers handled by each
// type's own callbacks.
#pragma once

#include <cstdint>

#include "Ckt/CktMode.h"
#include "Ckt/DevDefs.h"
#include "Ckt/ErrorCodes.h"
#include "devices/DeviceSupport.h"

struct SpElement;
struct CktCircuit;

struct VcvsInstance {
    GENinstance gen;
    int32_t posNode, negNode, contPosNode, contNegNode;
    int32_t branch;
    double gain;
    SpElement* elements[6];  // (p,br) (n,br) (br,p) (br,n) (br,cp) (br,cn)
    uint8_t given;
};

struct CccsInstance {
    GENinstance gen;
    int32_t posNode, negNode;
    int32_t contBranch;
    const char* control;  // interned name of the controlling instance
    double gain;
    double m;
    double effectiveGain;
    SpElement* elements[2];  // (p,cbr) (n,cbr)
    uint8_t gainGiven;
};

struct VccsInstance {
    GENinstance gen;
    int32_t posNode, negNode, contPosNode, contNegNode;
    double gain;
    double m;
    double effectiveGain;
    SpElement* elements[4];  // (p,cp) (p,cn) (n,cp) (n,cn)
    uint8_t given;           // bit 0 gain, bit 1 m
};

struct CcvsInstance {
    GENinstance gen;
    int32_t posNode, negNode;
    const char* control;
    int32_t branch;
    int32_t contBranch;
    double gain;
    SpElement* elements[5];  // (p,br) (n,br) (br,p) (br,n) (br,cbr)
    uint8_t given;
};

static_assert(offsetof(VcvsInstance, posNode) == sizeof(GENinstance));
static_assert(offsetof(CccsInstance, posNode) == sizeof(GENinstance));
static_assert(offsetof(VccsInstance, posNode) == sizeof(GENinstance));
static_assert(offsetof(CcvsInstance, posNode) == sizeof(GENinstance));

SPICEdev* vcvs_InitTables();
SPICEdev* cccs_InitTables();
SPICEdev* vccs_InitTables();
SPICEdev* ccvs_InitTables();

// Shared by the sources with a branch of their own (and the behavioural source).
// The own branch "<instance>#p", created when absent; 0 or a code.
int ctl_MakeBranch(CktCircuit* ckt, GENinstance* inst, int32_t* branch);
// The controlling branch of a current-controlled source; 0 with the
// "controlling source" error when there is none.
int ctl_ControllingBranch(CktCircuit* ckt, GENinstance* inst, const char* control);
// An interned instance name from a parameter value.
const char* ctl_ControlName(CktCircuit* ckt, const IFvalue* value);
// True when `name` names this instance (interned or not).
bool ctl_IsNamed(const GENinstance* inst, const char* name);
int ccvs_FindBranch(CKTdeviceInterface* ckt, GENmodel* models, const char* name);

namespace ctl {

// A source with a branch of its own: the branch current times sign (+1 for
// "ip", -1 for "in"), and the power, branch current x (v(p) - v(n)). Neither is
// known in AC.
inline int askBranchCurrent(const CKTdeviceInterface* ckt, int32_t branch, double sign, IFvalue* value) {
    if (ckt->analysisKind == AnalysisKindAc) return E_ASKCURRENT;
    dev_SetReal(value, sign * dev_Solution(ckt->rhsOld, branch));
    return 0;
}
inline int askBranchPower(const CKTdeviceInterface* ckt, int32_t pos, int32_t neg, int32_t branch, IFvalue* value) {
    if (ckt->analysisKind == AnalysisKindAc) return E_ASKPOWER;
    const double v = dev_Solution(ckt->rhsOld, pos) - dev_Solution(ckt->rhsOld, neg);
    dev_SetReal(value, dev_Solution(ckt->rhsOld, branch) * v);
    return 0;
}

}  // namespace ctl
