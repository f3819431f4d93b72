// The expression optimiser: shares sub-expressions between a tree and its
// derivative trees, so each is evaluated once per solution point. It never
// changes a value; the report "optimise.log" shows what it did.
#pragma once

#include <cstdio>
#include <string>

#include "expr/ParseTree.h"

struct CktCircuit;

class OptimiseInfo {
public:
    std::string reportFileName;  // "optimise.log" once the first report was opened
    int treeNumber = 1;
    bool nodesUnshared = false;
};

OptimiseInfo& expr_GetOptimiseInfo(CktCircuit* circuit);
void expr_Optimise(INPparseTree* tree, CktCircuit* circuit, bool* zeroDivisor);
bool expr_CompareTrees(const ExprNode* a, const ExprNode* b);
bool expr_IsFullyBound(const INPparseTree& tree);

// Listings.
void expr_PrintOptimisedExpression(const INPparseTree& tree, FILE* file);
void expr_PrintDerivatives(const INPparseTree& tree, FILE* file);
void expr_PrintDerivativeList(FILE* file, const INPparseTree& tree);
void expr_PrintSubExpressions(const INPparseTree& tree, FILE* file, bool all);
void expr_PrintMainExpression(const INPparseTree& tree, FILE* file);
