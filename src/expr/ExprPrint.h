// Expression trees back to text, with optional renaming of parameters,
// nodes, devices and functions (subcircuit expansion).
#pragma once

#include <string>

#include "expr/ExprNode.h"

struct CktCircuit;

// Writes the replacement of name into out.
using ExprNameMapper = void (*)(std::string& out, const std::string& name, long context);

struct ExprRewriteOptions {
    int dialect = 0;
    bool namesOnly = false;
};

struct ExprNameMappers {
    ExprNameMapper parameter = nullptr;
    ExprNameMapper node = nullptr;
    ExprNameMapper device = nullptr;
    ExprNameMapper function = nullptr;
};

int expr_PrintPrecedence(uint32_t type);
std::string expr_TreeToText(const ExprNode* node);
std::string expr_PrintTree(const ExprNode* node, long context, const ExprNameMappers& mappers,
                           const ExprRewriteOptions& options, bool& error);
std::string expr_RewriteExpressionText(CktCircuit* circuit, long context, const std::string& text,
                                       const ExprNameMappers& mappers, const ExprRewriteOptions& options, bool& error);
