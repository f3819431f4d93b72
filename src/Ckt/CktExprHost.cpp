// The expression host bound to CktCircuit: options, solution-point state,
// nodes, branches and the matrix as the circuit holds them.
#include "expr/ExprHost.h"

#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktLocalData.h"
#include "Ckt/CktModels.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "expr/ParseTree.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/SourceRamp.h"
#include "expr/NameSpace.h"
#include "expr/Optimiser.h"
#include "expr/UserFunc.h"
#include "expr/Variables.h"
#include "Ckt/DevDefs.h"
#include "matrix/SparseMatrix.h"

namespace {

CktReadbackLookup readbackLookup = nullptr;

// The expression state of one circuit: its parameters, name space, user
// functions and optimiser record, freed with the circuit.
class ExprCircuitLocalData final : public CktLocalData {
public:
    static constexpr const char* kClassName = "ExprCircuitData";
    static int typeIndex;
    ExprCircuitData data;
    ExprCircuitOptions options;  // refreshed from the option record on every read
};
int ExprCircuitLocalData::typeIndex = CktLocalData::allocateTypeIndex();

class CircuitExprHost final : public ExprHost {
public:
    const ExprCircuitOptions& options(CktCircuit* c) override {
        ExprCircuitLocalData* local = c ? ckt_GetLocalData<ExprCircuitLocalData>(c) : nullptr;
        if (!local || !c->options) {
            static const ExprCircuitOptions defaults;
            return defaults;
        }
        const CktOptions& o = *c->options;
        ExprCircuitOptions& out = local->options;
        out.logicThreshHigh = o.logicThreshHigh;
        out.logicThreshLow = o.logicThreshLow;
        out.logicHigh = o.logicHigh;
        out.logicLow = o.logicLow;
        out.disableTernaryConditional = o.disableTernaryConditional != 0;
        out.legacyExpressionParser = o.legacyExpressionParser != 0;
        out.zeroSqrtZeroDeriv = o.zeroSqrtZeroDeriv != 0;
        out.optimise = o.optimise;
        out.optimiseIf = o.optimise_if;
        out.optimiserReport = o.optimiserReport != 0;
        out.detailOptReportVar = o.detailOptReportVar;
        out.trackCircuitParam = o.trackCircuitParam != 0;
        return out;
    }

    ExprCircuitState state(CktCircuit* c) override {
        ExprCircuitState s;
        if (!c) return s;
        s.time = c->time;
        s.analysisKind = c->analysisKind;
        s.ptaActive = c->ptaActive != 0;
        s.celsius = c->temperature - kCelsiusOffset;
        s.omega = c->omega;
        s.ag0 = c->integCoeffs[0];
        s.transient = c->analysisKind == AnalysisKindTran;
        s.smallSignal = (c->mode & CktMode::InitSmallSig) != 0;
        s.ptaRamp = num_GetSourceRamp(c);
        return s;
    }

    ExprCircuitData& data(CktCircuit* c) override {
        if (c) {
            if (ExprCircuitLocalData* local = ckt_GetLocalData<ExprCircuitLocalData>(c)) return local->data;
            // A circuit whose slots are gone (being torn down): what is made now
            // is thrown away at the next such request, never shared with a
            // circuit that later gets the same address.
            static std::unique_ptr<ExprCircuitData> scratch;
            scratch = std::make_unique<ExprCircuitData>();
            return *scratch;
        }
        // Expressions parsed without a circuit (front-end texts, tests).
        static ExprCircuitData circuitLess;
        return circuitLess;
    }

    void addError(CktCircuit* c, const std::string& text) override { ckt_AddError(c, "%s", text.c_str()); }

    CktNode* findNode(CktCircuit* c, const std::string& name) override {
        CktNode* node = nullptr;
        return c && ckt_FindNode(c, &node, name.c_str()) == 0 ? node : nullptr;
    }
    CktNode* findOrCreateNode(CktCircuit* c, const std::string& name) override {
        CktNode* node = nullptr;
        return c && ckt_FindOrCreateNode(c, name.c_str(), "", &node) == 0 ? node : nullptr;
    }
    int nodeEquation(CktNode* node) override { return node ? node->number : 0; }
    std::string nodeName(CktNode* node) override { return node && node->name ? node->name : std::string(); }
    void setSkipConvergence(CktCircuit* c, CktNode* node) override {
        if (!node) return;
        node->skipConvergence = 1;
        if (c) ++c->nodeRevision;
    }

    // A hidden behavioural source between ground and the internal node whose
    // diff (or integ) expression is the argument: the node's voltage is then
    // the argument's time derivative (or integral).
    bool makeTimeDerivativeSource(CktCircuit* c, CktNode* internal, const std::string& instanceName,
                                  std::unique_ptr<IFparseTree> tree, bool integral) override {
        const int type = dev_FindDeviceType("ASRC");
        if (!c || !internal || type < 0) return false;
        GENmodel* model = nullptr;
        const int rc = ckt_FindOrCreateModel(c, type, &model, "$default", nullptr, nullptr, 0);
        if ((rc != 0 && rc != E_EXISTS) || !model) return false;
        GENinstance* inst = nullptr;
        if (ckt_CreateHiddenInstance(c, model, &inst, instanceName.c_str()) != 0 || !inst) return false;
        CktNode* ground = nullptr;
        ckt_FindNodeByNumber(c, &ground, 0);
        const char* groundName = ground && ground->name ? ground->name : "0";
        if (ckt_ConnectInstance(c, inst, {groundName, internal->name}) != 0) return false;
        IFparm* p = nullptr;
        if (!dev_FindInstanceParam(integral ? "integ" : "diff", type, &p) || !p) return false;
        ParamValue v;
        v.kind = PV_KIND_PARSETREE;
        v.scalar.pointer = tree.release();
        const int set = ckt_SetInstanceParam(c, inst, p->paramId, &v, -1);
        // A tree the device did not take is still ours to free.
        if (v.scalar.pointer) delete static_cast<IFparseTree*>(v.scalar.pointer);
        return set == 0;
    }

    const char* internName(CktCircuit* c, const std::string& name) override {
        return c ? ckt_InternName(c, name.c_str()) : nullptr;
    }
    int findBranch(CktCircuit* c, const char* deviceName) override {
        return c && deviceName ? ckt_FindBranch(c, deviceName) : 0;
    }

    double solutionOld(CktCircuit* c, int equation) override { return entry(c, c ? c->rhsOld : nullptr, equation); }
    double solution(CktCircuit* c, int equation) override { return entry(c, c ? c->rhs : nullptr, equation); }
    std::complex<double> smallSignalSolution(CktCircuit* c, int equation) override {
        return {entry(c, c ? c->rhs : nullptr, equation), entry(c, c ? c->irhs : nullptr, equation)};
    }

    long double* matrixElement(CktCircuit* c, int row, int column) override {
        const CktEngineServices& engine = ckt_GetEngineServices();
        if (!c || !engine.getElement) return nullptr;
        SpElement* e = engine.getElement(c, row, column);
        return e ? &e->real : nullptr;
    }
    void addRhs(CktCircuit* c, int equation, double value) override {
        if (c && c->rhs && equation >= 0 && equation < equationSlots(c)) c->rhs[equation] += value;
    }
    void noteNonConvergence(CktCircuit* c, GENinstance* instance) override {
        if (!c) return;
        ++c->nonConvergenceCount;
        const CktEngineServices& engine = ckt_GetEngineServices();
        if (engine.noteNonConvergence && instance && instance->hostData)
            engine.noteNonConvergence(c, instance->hostData, nullptr);
    }

    bool isMultiRun(CktCircuit* c) override {
        const CktEngineServices& engine = ckt_GetEngineServices();
        return c && engine.isMultiRun && engine.isMultiRun(c);
    }
    bool jobSweeps(CktCircuit* c, const char* keyword) override {
        const CktEngineServices& engine = ckt_GetEngineServices();
        if (!c || !engine.jobSweeps) return false;
        return (c->currentJob && engine.jobSweeps(c->currentJob, keyword)) ||
               (c->sweepJob && engine.jobSweeps(c->sweepJob, keyword));
    }

    // A device quantity read back as a parameter: the instance's answer
    // for the id, element 0; false when the instance cannot answer.
    bool lookupInstanceQuantity(CktCircuit* c, const std::string& instance, const std::string& quantity,
                                GENinstance** out, int* id, bool* negate) override {
        IFparm parm{};
        if (!readbackLookup || !readbackLookup(c, instance.c_str(), quantity.c_str(), out, &parm, negate, false))
            return false;
        if (id) *id = parm.paramId;
        return true;
    }

    bool askInstanceReal(CktCircuit* c, GENinstance* instance, int id, double* out) override {
        if (!c || !instance || !out) return false;
        ParamValue value;
        if (ckt_AskInstanceParam(c, instance, id, &value, 0) != 0) return false;
        *out = value.scalar.real;
        return true;
    }

    std::string instanceName(GENinstance* instance) override {
        return instance && instance->name ? instance->name : std::string();
    }

private:
    // Solution vectors hold one slot per equation plus ground.
    static int equationSlots(CktCircuit* c) { return ckt_GetEquationCount(c) + 1; }
    static double entry(CktCircuit* c, const rhsDouble* vector, int equation) {
        if (!vector || equation < 0 || equation >= equationSlots(c)) return 0.0;
        return static_cast<double>(vector[equation]);
    }
};

// Installed while static objects are built, before any circuit exists; the
// host itself is a constant-initialised object with no state of its own.
CircuitExprHost circuitHost;
struct InstallCircuitHost {
    InstallCircuitHost() { expr_SetCircuitHost(&circuitHost); }
} installCircuitHost;

}  // namespace

void ckt_SetReadbackLookup(CktReadbackLookup lookup) { readbackLookup = lookup; }
