// Instance and model parameters given as expressions. The parameter-set
// operations keep them here instead of passing them to the device; the
// passes below compile, classify and evaluate them and write the values
// through the ordinary parameter-set operations: constant ones once, those
// that change with statistical runs or sweeps in every pass whose class
// range includes them. A solution-dependent expression is handed to its
// device as text, for parameters that accept that (real variant).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "expr/ParseTree.h"

struct CktCircuit;
struct GENinstance;
struct GENmodel;
struct IFparm;
struct SPICEdev;

struct ParamExpression {
    int32_t paramId = 0;
    int32_t vectorIndex = -1;         // -1 for a scalar parameter
    GENinstance* instance = nullptr;  // none for a model parameter
    GENmodel* model = nullptr;        // for an instance parameter its model
    std::string text;                 // as the netlist gave it
    std::unique_ptr<INPparseTree> compiled;
    uint8_t done = 0;  // needs no further evaluation
    int32_t mode = 0;  // parse mode (dialect) of the text
    ParamExpression* next = nullptr;

    // The compiled tree, built from the text on first use; null when the
    // text does not build (the messages then are in `messages`).
    INPparseTree* tree(CktCircuit* circuit, ExprMessages& messages);
    // Nominal value for the listings; 0 when it cannot be evaluated.
    double evaluate(CktCircuit* circuit);
    // Copies the target (id, index, instance, model), nothing else.
    void copy(const ParamExpression& other);
    void releaseTree();
    bool sameTarget(const ParamExpression& other) const;
    bool evaluateAndApply(CktCircuit* circuit, ExprMessages& messages, RandomVarContext* random);
};

struct ParamExpressionList {
    ParamExpression* head = nullptr;
    int32_t count = 0;
    uint8_t flag = 0;
};

// Adds a record at the head of *list (made on first use) after removing one
// with the same target.
int expr_AddParamExpression(ParamExpressionList** list, int32_t id, int32_t index, GENinstance* instance,
                            GENmodel* model, const char* text, int32_t mode);
void expr_FreeParamExpressionList(ParamExpressionList* list);

bool expr_FindParamDefinition(const ParamExpression& record, IFparm** out);
bool expr_ParamIsVector(const ParamExpression& record);
double expr_ReadParamValue(const ParamExpression& record, CktCircuit* circuit);

bool expr_EvaluateInstanceParams(CktCircuit* circuit, int lowest, int highest, RandomVarContext* random);
bool expr_EvaluateModelParams(CktCircuit* circuit, int lowest, int highest, RandomVarContext* random);
bool expr_EvaluateParamExpressionList(CktCircuit* circuit, ParamExpressionList* list, int lowest, int highest,
                                      RandomVarContext* random);

void expr_FillParamRandomKeys(const ParamExpression& record, const SPICEdev* device, GENinstance* keyOwner,
                              bool isInstance, RandomVarKeys& keys);
void expr_ReportParamExpressionError(CktCircuit* circuit, const ExprMessages& messages, ParamExpression& record);
