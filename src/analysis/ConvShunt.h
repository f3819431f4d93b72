// Convergence shunt devices: two-terminal devices from every node to ground
// for the duration of a pseudo-transient operating-point run.
#pragma once

#include "Ckt/CktLocalData.h"

struct CktCircuit;

class ShuntDevInfo : public CktLocalData {
public:
    static constexpr const char* kClassName = "ShuntDevInfo";
    static int typeIndex;

    int statesBefore = 0;
    int statesAdded = 0;
};

// Adds the shunts when ptaNodeDev or ptaBranchDev names a known device type.
void num_AddShuntDevices(CktCircuit* ckt);
// Deletes them again and gives the circuit its state count back.
void num_RemoveShuntDevices(CktCircuit* ckt);
