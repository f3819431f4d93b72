#pragma once
// Automatic model switching: before a run, every instance that no longer
// fits its model moves to a model of the same group that does, and models
// left without instances are parked until the next pass.  Only device types
// with DEVmodelFits take part.

struct CktCircuit;

// One pass over all types: 0, 32 (ER_GENERAL) when an instance fitted no
// model of its group, or another error code.
int ckt_SwitchModels(CktCircuit* circuit);
void ckt_RestoreParkedModels(CktCircuit* circuit, int type);
int ckt_SwitchModelsOfType(CktCircuit* circuit, int type);
void ckt_ParkModelsWithoutInstances(CktCircuit* circuit, int type);
