#pragma once
// Tolerance application at the start of a Monte Carlo or case job.

#include <string>

struct CktCircuit;
struct GENmodel;
struct ParamExpressionList;

// Rewrites the value of every instance with tol (or match and a lot) as an
// expression of E-form distributions. Always true; problems are errors.
bool expr_ApplyInstanceTolerances(CktCircuit* circuit);
// Private model copies for the instances of models with statistical
// content, the lot names, and the model parameters with tolerances.
void expr_ApplyModelTolerances(CktCircuit* circuit);
void expr_ApplyModelParamTolerances(CktCircuit* circuit, GENmodel* model, const char* modelName, bool hasLot);
// The list's record for id: "(" text ")" and its mode when not compiled
// yet, an empty text when it is; false when there is none.
bool expr_FindParamExpression(ParamExpressionList* list, int id, std::string& text, int& mode);
