#pragma once
// Process-wide registry of the disciplines that compiled device modules
// declare: a potential and a flow nature, each with an absolute tolerance.
// Declarations are kept grouped by their source and merged into one
// case-insensitive table at each lookup; conflicting declarations are warned
// on the circuit of the lookup and the first definition merged wins.

#include <cstdint>

#include "platform/brismol/JString.h"

struct CktCircuit;

// One declaration as a device library hands it over.
struct DisciplineDecl {
    const char* name;
    const char* source;        // declaring module or file; declarations group by it
    int32_t sourceTag;         // carried with the source, not used here
    const char* potentialTol;  // a number, or "$abstol", "$vntol", "$chgtol", "$fluxtol"
    const char* flowTol;
    const char* potentialNature;
    const char* flowNature;
    uint8_t reserved[8];
};

struct DisciplineDef {
    JString name;
    JString source;
    JString potentialNature;
    JString flowNature;
    JString potentialTol;
    JString flowTol;
};

inline constexpr int32_t kDisciplineBuckets = 101;

// Adds a library's declarations (count entries); answers 0.
int ckt_SetDisciplineDefinitions(const DisciplineDecl* decls, int count);
// 0 and a copy of the definition, or 12 (E_NOTFOUND) leaving `out` as it was.
int ckt_FindDiscipline(CktCircuit* circuit, const JString& name, DisciplineDef& out);
// Value of a tolerance text for the circuit's options.
double ckt_EvalDisciplineTolerance(const char* text, CktCircuit* circuit);
void ckt_InitDisciplineRegistry();
// Forgets every declaration (tests and shut-down).
void ckt_ClearDisciplineRegistry();
