// What the expression code needs of the circuit it works in. The circuit
// record is opaque here: every question goes through the host, so the
// expression layer can be tested over a fake circuit. The circuit layer
// installs the host bound to CktCircuit at start-up (expr_SetCircuitHost);
// it answers unless another one is installed.
#pragma once

#include <complex>
#include <memory>
#include <string>

struct CktCircuit;
struct CktNode;
struct GENinstance;
class IFparseTree;
class VariableContext;
class CktNameSpace;
class UserFunctionContext;
class OptimiseInfo;

// The .OPTIONS values the expression code reads.
struct ExprCircuitOptions {
    double logicThreshHigh = 2.2;
    double logicThreshLow = 2.1;
    double logicHigh = 5.0;
    double logicLow = 0.0;
    bool disableTernaryConditional = false;
    bool legacyExpressionParser = false;
    bool zeroSqrtZeroDeriv = false;
    int optimise = 1;
    int optimiseIf = 1;
    bool optimiserReport = false;
    int detailOptReportVar = -1;
    bool trackCircuitParam = false;
};

// The solution-point state behind the built-in variables.
struct ExprCircuitState {
    double time = 0.0;
    int analysisKind = 0;      // the circuit's analysis kind, as the variable reads it
    bool transient = false;    // a transient time point is being computed
    bool smallSignal = false;  // small-signal initialisation: keep the derivatives
    bool ptaActive = false;
    double ptaRamp = 1.0;
    double celsius = 27.0;  // circuit temperature in degrees Celsius
    double omega = 0.0;
    double ag0 = 0.0;
};

// Per-circuit objects of the expression code, created on first use and
// destroyed with the circuit.
class ExprCircuitData {
public:
    ExprCircuitData();
    ~ExprCircuitData();
    std::unique_ptr<VariableContext> variables;
    std::unique_ptr<CktNameSpace> nameSpace;
    std::unique_ptr<UserFunctionContext> userFunctions;
    std::unique_ptr<OptimiseInfo> optimiseInfo;
};

class ExprHost {
public:
    virtual ~ExprHost() = default;

    virtual const ExprCircuitOptions& options(CktCircuit* circuit) = 0;
    virtual ExprCircuitState state(CktCircuit* circuit) = 0;
    virtual ExprCircuitData& data(CktCircuit* circuit) = 0;
    virtual void addError(CktCircuit* circuit, const std::string& text) = 0;

    // Nodes.
    virtual CktNode* findNode(CktCircuit* circuit, const std::string& name) = 0;
    virtual CktNode* findOrCreateNode(CktCircuit* circuit, const std::string& name) = 0;
    virtual int nodeEquation(CktNode* node) = 0;
    virtual std::string nodeName(CktNode* node) = 0;
    virtual void setSkipConvergence(CktCircuit*, CktNode*) {}

    // Branch currents: device names are interned (compared by identity).
    virtual const char* internName(CktCircuit* circuit, const std::string& name) = 0;
    virtual int findBranch(CktCircuit* circuit, const char* deviceName) = 0;

    // Solution vectors: the last solution (rhsOld), the present one (rhs)
    // and the small-signal solution (rhs, irhs).
    virtual double solutionOld(CktCircuit* circuit, int equation) = 0;
    virtual double solution(CktCircuit* circuit, int equation) = 0;
    virtual std::complex<double> smallSignalSolution(CktCircuit*, int) { return {}; }

    // Matrix stamping for branch expressions: the real part of the element
    // (extended precision, as the matrix keeps it). An element pointer stays
    // valid until the matrix is set up again.
    virtual long double* matrixElement(CktCircuit*, int, int) { return nullptr; }
    virtual void addRhs(CktCircuit*, int, double) {}
    virtual void noteNonConvergence(CktCircuit*, GENinstance*) {}

    // Analyses.
    virtual bool isMultiRun(CktCircuit*) { return false; }
    virtual bool jobSweeps(CktCircuit*, const char*) { return false; }

    // Devices. The time-derivative source takes ownership of the tree.
    virtual bool makeTimeDerivativeSource(CktCircuit*, CktNode*, const std::string&, std::unique_ptr<IFparseTree>,
                                          bool) {
        return false;
    }
    virtual bool lookupInstanceQuantity(CktCircuit*, const std::string&, const std::string&, GENinstance**, int*,
                                        bool*) {
        return false;
    }
    virtual bool askInstanceReal(CktCircuit*, GENinstance*, int, double*) { return false; }
    virtual std::string instanceName(GENinstance*) { return std::string(); }
};

// Installs a host; null goes back to the one bound to CktCircuit.
void expr_SetHost(ExprHost* host);
// The installed host, else the circuit's, else one that knows no circuit
// (no nodes, no branches, every solution entry 0). Never null.
ExprHost* expr_Host();

// The host bound to CktCircuit, set by the circuit layer when it starts.
// Per-circuit expression state lives in an extension object of the circuit
// and goes with it.
void expr_SetCircuitHost(ExprHost* host);
