// A two-terminal branch whose current is an expression of node voltages and
// branch currents: evaluated, linearised and stamped at every iteration.
#pragma once

#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "expr/ParseTree.h"

struct CktCircuit;
struct GENinstance;

class BranchExpression {
public:
    // Compiles text; on failure error holds "error in resistance expression"
    // and the messages. The record is made in every case.
    static std::unique_ptr<BranchExpression> parse(int node1, int node2, int mode, const char* text,
                                                   CktCircuit* circuit, std::string& error);
    int setup(GENinstance* instance, CktCircuit* circuit);
    // Current x*f through the branch from node 1 to node 2, stamped linearised.
    int load(CktCircuit* circuit, GENinstance* instance, double x, double* current);
    void stampDerivatives(double x);
    std::complex<double> current(CktCircuit* circuit, double x);
    void clear();

    std::unique_ptr<INPparseTree> tree;
    int node1 = -1;
    int node2 = -1;
    int mode = 0;
    std::vector<double> depValues;
    std::vector<double> derivatives;
    std::vector<double> savedDerivatives;
    double lastValue = 0.0;
    std::vector<long double*> elements;  // (node 1, e_i), (node 2, e_i) per dependency
    bool setupFailed = false;
};
