// Expression nodes and the pool that owns every node of one tree.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "expr/ExprFunctions.h"

class VariableContext;

// Node type codes; binary operators 1-15 and the list 22 are also the
// lexer's token kinds.
enum ExprNodeType : uint32_t {
    kExprName = 0,
    kExprOr = 1,
    kExprAnd = 2,
    kExprTOr = 3,
    kExprTAnd = 4,
    kExprEq = 5,
    kExprNe = 6,
    kExprLt = 7,
    kExprGt = 8,
    kExprLe = 9,
    kExprGe = 10,
    kExprAdd = 11,
    kExprSub = 12,
    kExprMul = 13,
    kExprDiv = 14,
    kExprPow = 15,
    kExprCall = 16,
    kExprConst = 17,
    kExprDep = 18,
    kExprList = 22,
    kExprTable = 23,
    kExprSlope = 24,
    kExprParam = 25,
    kExprBuiltin = 26,
    kExprDist = 27,
    kExprSubRef = 28,
    kExprAtan2 = 56,
    kExprMax = 57,
    kExprMin = 58,
    kExprIf0 = 59,
    kExprIfn0 = 60,
    kExprDPow = 64,
    kExprDiv2 = 65,
    kExprPowAlt = 69,
    kExprUserCall = 70,
    kExprUnset = 71,
};

// Function codes found only in the tag of type-16 nodes.
enum ExprFunctionCode : int {
    kFnAcos = 29,
    kFnAcosh = 30,
    kFnAsin = 31,
    kFnAsinh = 32,
    kFnAtan = 33,
    kFnAtanh = 34,
    kFnCos = 35,
    kFnCosh = 36,
    kFnExp = 37,
    kFnLn = 38,
    kFnLog10 = 39,
    kFnSin = 40,
    kFnSinh = 41,
    kFnSqrt = 42,
    kFnDSqrt0 = 43,
    kFnTan = 44,
    kFnTanh = 45,
    kFnNeg = 46,
    kFnAbs = 47,
    kFnSgn = 48,
    kFnInBand = 50,
    kFnTNot = 51,
    kFnNot = 52,
    kFnStep = 53,
    kFnUramp = 54,
    kFnFloor = 55,
    kFnLncosh = 61,
    kFnMagfunc = 62,
    kFnDMagfunc = 63,
    kFnDdt = 67,
    kFnSdt = 68,
    kFnUnknown = 255,
};

bool expr_IsBinaryNodeType(uint32_t type);

struct ExprLookupTable {
    int id = 0;
    std::vector<double> x;  // strictly increasing
    std::vector<double> y;
    int n = 0;
};

class ExprNodePool;

struct ExprNode {
    uint32_t type = kExprUnset;
    uint8_t tag = 71;
    uint8_t mark = 0;
    double value = 0.0;        // type 17
    ExprNode* left = nullptr;  // operand subtree
    // Operand as a small integer: dependency position (18), derivative
    // number (25), built-in variable index (26), sub-expression number (28).
    int32_t number = 0;
    ExprNode* right = nullptr;
    int32_t position = -1;  // type 25: position in the variable table, -1 unbound
    std::string name;
    std::string name2;  // node or device name of a dependency
    ExprUnaryFn unary = nullptr;
    ExprBinaryFn binary = nullptr;
    ExprDistFn dist = nullptr;
    ExprLookupTable* table = nullptr;
    VariableContext* vars = nullptr;
    ExprNodePool* pool = nullptr;

    // Copies every field but the owning pool.
    void copyFrom(const ExprNode& other);
    void clearTarget();
    // Turns the node into a nameless constant (it then prints as a number).
    void makeConstant(double v);
};

class ExprNodePool {
public:
    ExprNodePool() = default;
    ExprNodePool(const ExprNodePool&) = delete;
    ExprNodePool& operator=(const ExprNodePool&) = delete;

    std::string text;
    std::vector<std::unique_ptr<ExprLookupTable>> tables;
    std::deque<std::string> messages;  // newest first, each text once
    std::vector<std::unique_ptr<ExprNode>> nodes;
    bool quiet = false;
    size_t expandedNodes = 0;  // nodes user-function calls have expanded into

    ExprNode* newNode();
    ExprNode* constant(double x);
    ExprNode* unaryCall(int code, ExprNode* argument);
    ExprNode* binaryCall(int code, ExprNode* a, ExprNode* b);
    ExprNode* binaryOp(int code, ExprNode* a, ExprNode* b);
    ExprNode* parserBinaryOp(int code, ExprNode* a, ExprNode* b);
    ExprNode* slopeNode(ExprNode* tableNode);
    ExprLookupTable* findLookupTable(const std::string& name) const;
    // Reads "x0,y0,x1,y1,...]" behind the "["; messages go into the pool.
    bool readLookupTable(const char*& cursor, int& id);
    void collectUnmarked();
    void addMessage(const std::string& text);
    size_t nodeCount() const { return nodes.size(); }
};

void expr_FreeParseNodes(ExprNodePool& pool);
void expr_FormatParseMessage(ExprNodePool& pool, const char* format, ...) __attribute__((format(printf, 2, 3)));
