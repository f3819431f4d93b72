// The sensitivity analysis: the derivative of one output (a node voltage
// difference or a voltage source's current) by every real parameter of every
// device instance and of its model, at the DC operating point or over a list
// of frequencies. Each derivative comes from a one-sided perturbation of the
// parameter, its instance's stamps taken apart in a matrix of their own.
#include "analysis/Sensitivity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Analyses.h"
#include "analysis/CktLoad.h"
#include "analysis/DcOp.h"
#include "analysis/JobRunState.h"
#include "analysis/MatrixInterface.h"
#include "analysis/OpSolver.h"
#include "analysis/OutputServices.h"
#include "analysis/Sweep.h"
#include "platform/brismol/BoxPrint.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/Streams.h"
#include "platform/brismol/Timer.h"
#include "platform/os/Exceptions.h"
#include "status/Status.h"

namespace {

enum SensParamId : int32_t {
    SENS_V = 2,
    SENS_VN = 3,
    SENS_I = 4,
    SENS_START = 6,
    SENS_STOP = 7,
    SENS_NUMSTEPS = 8,
    SENS_DEC = 9,
    SENS_OCT = 10,
    SENS_LIN = 11,
    SENS_DC = 15,
    SENS_POSNAME = 26,
    SENS_NEGNAME = 27,
    SENS_GRAD = 28
};

enum : int32_t { SensDecade = 12, SensOctave = 13, SensLinear = 14, SensDc = 15 };

struct SENS_AN : JOB {
    int isFinalPoint(CktCircuit*) override { return 0; }

    double start = 0.0, stop = 0.0;
    int32_t mode = 0;  // SensDecade ... SensDc, 0 before any is set
    int32_t points = 0;
    CktNode* outputNode = nullptr;
    CktNode* referenceNode = nullptr;
    const char* outputSource = nullptr;  // interned instance name
    bool outputIsVoltage = false;
    // The names of the output's vectors, fixed by the step that opened it.
    std::vector<JString> columns;
};

const IFparm sensParms[] = {
    ana_SweepRow("V", SENS_V, 0x2010),
    ana_SweepRow("VN", SENS_VN, 0x2010),
    ana_SweepRow("posname", SENS_POSNAME, 0x1020),
    ana_SweepRow("negname", SENS_NEGNAME, 0x1020),
    ana_SweepRow("I", SENS_I, 0x3040),
    ana_SweepRow("grad", SENS_GRAD, 0x1020),
    ana_SweepRow("start", SENS_START, 0x3004),
    ana_SweepRow("stop", SENS_STOP, 0x3004),
    ana_SweepRow("numsteps", SENS_NUMSTEPS, 0x3002),
    ana_SweepRow("dec", SENS_DEC, 0x2001),
    ana_SweepRow("oct", SENS_OCT, 0x2001),
    ana_SweepRow("lin", SENS_LIN, 0x2001),
    ana_SweepRow("dc", SENS_DC, 0x2001),
};

// Node values are node names; a name the circuit does not hold is not found.
int nodeOf(CktCircuit* ckt, const ParamValue* value, CktNode** node) {
    if (!value->scalar.text) return E_PARMVAL;
    *node = nullptr;
    if (ckt_FindNode(ckt, node, value->scalar.text) != 0 || !*node) return E_NOTFOUND;
    return 0;
}

}  // namespace

JOB* ana_SensNewJob(CktCircuit*) { return new SENS_AN; }

int ana_SensSetParam(JOB* job, int id, ParamValue* value) {
    if (!job || !value) return E_BADPARM;
    SENS_AN* sens = static_cast<SENS_AN*>(job);
    switch (id) {
    case SENS_V: {
        CktNode* node = nullptr;
        if (const int code = nodeOf(job->circuit, value, &node)) return code;
        sens->outputNode = node;
        sens->outputIsVoltage = true;
        sens->referenceNode = nullptr;
        sens->mode = SensDc;
        return 0;
    }
    case SENS_VN: {
        CktNode* node = nullptr;
        if (const int code = nodeOf(job->circuit, value, &node)) return code;
        sens->referenceNode = node;
        return 0;
    }
    case SENS_I:
        if (!value->scalar.text) return E_PARMVAL;
        sens->outputSource = ckt_InternString(job->circuit, value->scalar.text);
        sens->outputIsVoltage = false;
        sens->mode = SensDc;
        return 0;
    case SENS_START:
        sens->start = value->kind == PV_KIND_INTEGER ? value->scalar.integer : value->scalar.real;
        return 0;
    case SENS_STOP: sens->stop = value->kind == PV_KIND_INTEGER ? value->scalar.integer : value->scalar.real; return 0;
    case SENS_NUMSTEPS: sens->points = ckt_ParamValueInt(*value); return 0;
    // The flag keywords select their mode whatever the value.
    case SENS_DEC: sens->mode = SensDecade; return 0;
    case SENS_OCT: sens->mode = SensOctave; return 0;
    case SENS_LIN: sens->mode = SensLinear; return 0;
    case SENS_DC: sens->mode = SensDc; return 0;
    default: return E_BADPARM;
    }
}

int ana_SensAskParam(JOB* job, int id, ParamValue* value) {
    if (!job || !value) return E_BADPARM;
    SENS_AN* sens = static_cast<SENS_AN*>(job);
    switch (id) {
    case SENS_POSNAME: ana_SetTextAnswer(job->circuit, value, sens->outputNode ? sens->outputNode->name : ""); return 0;
    case SENS_NEGNAME:
        ana_SetTextAnswer(job->circuit, value, sens->referenceNode ? sens->referenceNode->name : "");
        return 0;
    case SENS_I: ana_SetTextAnswer(job->circuit, value, sens->outputSource ? sens->outputSource : ""); return 0;
    case SENS_GRAD: {
        const char* text = sens->mode == SensDecade                           ? "DEC"
                           : sens->mode == SensOctave                         ? "OCT"
                           : sens->mode == SensLinear || sens->mode == SensDc ? "LIN"
                                                                              : "Unknown";
        ana_SetTextAnswer(job->circuit, value, text);
        return 0;
    }
    case SENS_START:
    case SENS_STOP:
        value->kind = PV_KIND_REAL;
        value->scalar.real = id == SENS_START ? sens->start : sens->stop;
        return 0;
    case SENS_NUMSTEPS:
        value->kind = PV_KIND_INTEGER;
        value->scalar.real = 0.0;
        value->scalar.integer = sens->points;
        return 0;
    default: return E_BADPARM;
    }
}

namespace {

// ---- the parameters to perturb ------------------------------------------------

constexpr double kRelativeStep = 1e-6;
constexpr double kSmallestValue = 1e-30;
constexpr double kTwoPi = 6.283185307179586;
constexpr int kReportWidth = 80;
constexpr size_t kNameColumn = 40;
// The numeric state of the perturbation loads: both orderings to be redone.
constexpr uint32_t kPerturbationState = NumericState::ReorderReal | NumericState::ReorderAc;

// A row is perturbed when it is a plain real that can be set and asked,
// offered for sensitivity, and (in a DC run) able to move the bias point.
bool isPerturbable(const IFparm& row, bool dc) {
    const int32_t flags = row.dataType;
    if (!row.keyword) return false;
    if ((flags & (PARAM_READABLE | PARAM_WRITEABLE)) != (PARAM_READABLE | PARAM_WRITEABLE)) return false;
    if (flags & (IF_VECTOR | PARAM_NOSENS)) return false;
    const int32_t type = flags & IF_TYPE_MASK;
    if (type != IF_REAL && type != IF_REAL2) return false;
    return !(dc && (flags & PARAM_NOBIAS));
}

// One parameter: of an instance, or of the instance's model.
struct SensTarget {
    int type = -1;
    GENmodel* model = nullptr;
    GENinstance* instance = nullptr;
    const IFparm* row = nullptr;
    bool ofModel = false;
};

const char* nameOf(const char* name) { return name ? name : ""; }

int sensGetParamValue(CktCircuit* ckt, const SensTarget& t, double* out, bool report) {
    SPICEdev* dev = dev_GetDevice(t.type);
    ParamValue v;
    int code = 1;
    if (t.ofModel) {
        if (dev->DEVmodAsk) code = dev->DEVmodAsk(ckt, t.model, t.row->paramId, &v, -1);
    } else if (dev->DEVask) {
        code = dev->DEVask(ckt, t.instance, t.row->paramId, &v, nullptr);
    }
    if (code == 0) {
        *out = v.kind == PV_KIND_INTEGER ? v.scalar.integer : v.scalar.real;
        return 0;
    }
    // The parameter is left out and the run goes on.
    if (!report) return code;
    if (t.ofModel)
        ckt_AddWarning(ckt, "Cannot get parameter '%s' in model '%s'", t.row->keyword, nameOf(t.model->name));
    else
        ckt_AddWarning(ckt, "Cannot get parameter '%s' in instance '%s' using model '%s'", t.row->keyword,
                       nameOf(t.instance->name), nameOf(t.model->name));
    return code;
}

int sensPutParamValue(CktCircuit* ckt, const SensTarget& t, double x) {
    SPICEdev* dev = dev_GetDevice(t.type);
    ParamValue v(x);
    int code = 1;
    if (t.ofModel) {
        if (dev->DEVmodParam) code = dev->DEVmodParam(ckt, t.row->paramId, &v, t.model, -1);
    } else if (dev->DEVparam) {
        code = dev->DEVparam(ckt, t.row->paramId, &v, t.instance, nullptr);
    }
    if (code == 0) return 0;
    // E_BADPARM leaves the parameter where it was and the run goes on.
    void (*add)(CktCircuit*, const char*, ...) = code == E_BADPARM ? ckt_AddWarning : ckt_AddError;
    if (t.ofModel)
        add(ckt, "Cannot set parameter '%s' in model '%s'", t.row->keyword, nameOf(t.model->name));
    else
        add(ckt, "Cannot set parameter '%s' in instance '%s' using model '%s'", t.row->keyword,
            nameOf(t.instance->name), nameOf(t.model->name));
    return code;
}

// Setting a value marks it given. The flags are put back with the nominal
// value, so that a parameter the netlist left to follow the circuit (an
// instance temperature) follows it in the steps after this one too.
class GivenFlagsKept {
public:
    explicit GivenFlagsKept(const SensTarget& t) {
        if (t.ofModel && t.model->hostData) {
            flags_ = t.model->hostData->givenFlags;
            count_ = t.model->hostData->givenFlagCount;
        } else if (!t.ofModel && t.instance->hostData) {
            flags_ = t.instance->hostData->givenFlags;
            count_ = t.instance->hostData->givenFlagCount;
        }
        if (!flags_ || count_ <= 0) count_ = 0;
        kept_.assign(flags_, flags_ + count_);
    }
    void restore() const { std::copy(kept_.begin(), kept_.end(), flags_); }

private:
    uint8_t* flags_ = nullptr;
    int32_t count_ = 0;
    std::vector<uint8_t> kept_;
};

// While it lives the type's model list holds only the model, and the model's
// instance list only the instance: a callback given the type's first model
// works on that one instance. The lists come back as they were.
class IsolatedInstance {
public:
    IsolatedInstance(CktCircuit* ckt, int type, GENmodel* model, GENinstance* instance)
        : ckt_(ckt),
          type_(type),
          model_(model),
          instance_(instance),
          head_(ckt->models[type]),
          nextModel_(model->next),
          firstInstance_(model->firstInstance),
          nextInstance_(instance->next) {
        ckt->models[type] = model;
        model->next = nullptr;
        model->firstInstance = instance;
        instance->next = nullptr;
    }
    ~IsolatedInstance() {
        instance_->next = nextInstance_;
        model_->firstInstance = firstInstance_;
        model_->next = nextModel_;
        ckt_->models[type_] = head_;
    }
    IsolatedInstance(const IsolatedInstance&) = delete;
    IsolatedInstance& operator=(const IsolatedInstance&) = delete;

private:
    CktCircuit* ckt_;
    int type_;
    GENmodel* model_;
    GENinstance* instance_;
    GENmodel* head_;
    GENmodel* nextModel_;
    GENinstance* firstInstance_;
    GENinstance* nextInstance_;
};

// Walks the parameters to perturb: every device type in index order, every
// model of it, every instance of the model; the model's rows, then the
// instance's, each table in its order. It stands isolated on the instance
// whose parameter it gives. A parameter that cannot be read is reported by
// the walk that `reports`, once per run, not at every point.
class SensParamIterator {
public:
    SensParamIterator(CktCircuit* ckt, bool dc, bool reports) : ckt_(ckt), dc_(dc), reports_(reports) {}
    // The next parameter; false after the last, with the lists put back.
    bool next();
    const SensTarget& target() const { return target_; }
    double value() const { return value_; }
    // "R1" for the instance's first principal parameter, "R1_tc1" for its
    // others, "D1#is" for a parameter of its model.
    JString name() const;

private:
    bool nextInstance();

    CktCircuit* ckt_;
    bool dc_;
    bool reports_;
    SensTarget target_;
    std::optional<IsolatedInstance> isolated_;
    IFparm* modelRows_ = nullptr;
    int modelCount_ = 0;
    IFparm* instanceRows_ = nullptr;
    int instanceCount_ = 0;
    int index_ = 0;  // over the model rows, then the instance rows
    int principals_ = 0;
    bool firstPrincipal_ = false;
    bool started_ = false;
    bool done_ = false;
    double value_ = 0.0;
};

bool SensParamIterator::nextInstance() {
    // The lists are walked as the circuit has them.
    isolated_.reset();
    const int types = std::min(ckt_->deviceTypeCount, dev_GetDeviceCount());
    GENmodel* model = target_.model;
    GENinstance* instance = target_.instance;
    if (!started_) {
        started_ = true;
        target_.type = -1;
        model = nullptr;
        instance = nullptr;
    } else if (instance) {
        instance = instance->next;
    }
    while (!instance) {
        if (model) model = model->next;
        while (!model) {
            if (++target_.type >= types || !ckt_->models) return false;
            model = ckt_->models[target_.type];
        }
        instance = model->firstInstance;
    }
    target_.model = model;
    target_.instance = instance;
    isolated_.emplace(ckt_, target_.type, model, instance);
    modelRows_ = nullptr;
    modelCount_ = 0;
    dev_GetModelParamTable(target_.type, model, &modelRows_, &modelCount_);
    if (!modelRows_) modelCount_ = 0;
    const SPICEdev* dev = dev_GetDevice(target_.type);
    instanceRows_ = dev->DEVpublic.instanceParms;
    instanceCount_ = instanceRows_ ? dev->DEVpublic.numInstanceParms : 0;
    index_ = 0;
    principals_ = 0;
    return true;
}

bool SensParamIterator::next() {
    if (done_) return false;
    if (started_) ++index_;
    for (;;) {
        if (!started_ || index_ >= modelCount_ + instanceCount_) {
            if (!nextInstance()) {
                done_ = true;
                isolated_.reset();
                return false;
            }
            continue;  // an instance whose tables are empty moves on at once
        }
        const bool ofModel = index_ < modelCount_;
        const IFparm& row = ofModel ? modelRows_[index_] : instanceRows_[index_ - modelCount_];
        double v = 0.0;
        if (isPerturbable(row, dc_)) {
            target_.row = &row;
            target_.ofModel = ofModel;
            const bool principal = (row.dataType & PARAM_PRINCIPAL) != 0;
            if (sensGetParamValue(ckt_, target_, &v, reports_) == 0 && (std::fabs(v) >= kSmallestValue || principal)) {
                firstPrincipal_ = principal && !ofModel && ++principals_ == 1;
                value_ = v;
                return true;
            }
        }
        ++index_;
    }
}

JString SensParamIterator::name() const {
    const char* instance = nameOf(target_.instance->name);
    if (target_.ofModel) return JString::format("%s#%s", instance, target_.row->keyword);
    if (firstPrincipal_) return JString(instance);
    return JString::format("%s_%s", instance, target_.row->keyword);
}

// ---- the perturbation of one parameter ------------------------------------------

using Vector = std::vector<rhsDouble>;

// What the run keeps of the circuit's own system: its matrix, the vectors
// the loads write and read, and the words the run changes. Given back
// however the run ends.
class CircuitSystemKept {
public:
    explicit CircuitSystemKept(CktCircuit* ckt)
        : ckt_(ckt),
          matrix_(ckt->matrix),
          rhs_(ckt->rhs),
          irhs_(ckt->irhs),
          rhsOld_(ckt->rhsOld),
          solverState_(ckt->solverState),
          mode_(ckt->mode),
          omega_(ckt->omega),
          stateCount_(ckt->stateCount) {}
    ~CircuitSystemKept() {
        ckt_->matrix = matrix_;
        ckt_->rhs = rhs_;
        ckt_->irhs = irhs_;
        ckt_->rhsOld = rhsOld_;
        ckt_->solverState = solverState_;
        ckt_->mode = mode_;
        ckt_->omega = omega_;
        ckt_->stateCount = stateCount_;
    }
    CircuitSystemKept(const CircuitSystemKept&) = delete;
    CircuitSystemKept& operator=(const CircuitSystemKept&) = delete;

    SparseMatrix* matrix() const { return matrix_; }
    rhsDouble* rhs() const { return rhs_; }
    rhsDouble* irhs() const { return irhs_; }
    rhsDouble* rhsOld() const { return rhsOld_; }

private:
    CktCircuit* ckt_;
    SparseMatrix* matrix_;
    rhsDouble* rhs_;
    rhsDouble* irhs_;
    rhsDouble* rhsOld_;
    uint32_t solverState_;
    uint32_t mode_;
    double omega_;
    int32_t stateCount_;
};

// Device set-up of the isolated instance into the delta matrix while it
// lives. The instance keeps pointers to the elements it is set up with, and
// the delta matrix is gone after the run: on leaving, the instance is set
// up on the circuit's own matrix again, so that every pointer it holds is
// one of that matrix (a later load, in this run or a later step, writes
// there and nowhere else).
class DeltaSetup {
public:
    DeltaSetup(CktCircuit* ckt, const SensTarget& t, SparseMatrix* delta, rhsDouble* re, rhsDouble* im,
               const CircuitSystemKept& own)
        : ckt_(ckt), target_(t), own_(own) {
        ckt->matrix = delta;
        ckt->rhs = re;
        ckt->irhs = im;
    }
    ~DeltaSetup() {
        ckt_->matrix = own_.matrix();
        ckt_->rhs = own_.rhs();
        ckt_->irhs = own_.irhs();
        if (setUp_) setup(own_.matrix());
    }
    DeltaSetup(const DeltaSetup&) = delete;
    DeltaSetup& operator=(const DeltaSetup&) = delete;

    // The instance's own state slots are handed to it again; the circuit's
    // state count does not change.
    int setup(SparseMatrix* matrix) {
        SPICEdev* dev = dev_GetDevice(target_.type);
        if (!dev->DEVsetup) return 1;
        setUp_ = true;
        const int32_t stateCount = ckt_->stateCount;
        ckt_->stateCount = target_.instance->firstState;
        const int code = dev->DEVsetup(matrix, ckt_->models[target_.type], ckt_, &ckt_->stateCount);
        ckt_->stateCount = stateCount;
        return code;
    }

private:
    CktCircuit* ckt_;
    const SensTarget& target_;
    const CircuitSystemKept& own_;
    bool setUp_ = false;
};

// A floating-point fault in a device pass fails the parameter like an error code.
int callDevice(int (*pass)(GENmodel*, CKTdeviceInterface*), GENmodel* model, CktCircuit* ckt) {
    try {
        return pass(model, ckt);
    } catch (const OrvaneException& e) {
        if (!e.failsTheStep()) throw;
        ckt_AddError(ckt, "%s", e.what());
        return E_ITERLIM;
    }
}

int temperature(CktCircuit* ckt, const SensTarget& t) {
    SPICEdev* dev = dev_GetDevice(t.type);
    return dev->DEVtemperature ? callDevice(dev->DEVtemperature, ckt->models[t.type], ckt) : 0;
}

struct SensWork {
    SparseMatrix* delta = nullptr;
    Vector loadRe, loadIm;            // what the instance's loads write
    Vector productRe, productIm;      // its matrix stamps . E
    Vector nominalRe, nominalIm;      // I - Y . E at the nominal value
    Vector perturbedRe, perturbedIm;  // the same at the perturbed value, then the change
    Vector solutionRe, solutionIm;    // E
    bool dc = true;
    uint32_t loadMode = 0;
    uint32_t smallSignalMode = 0;
    int outputPos = 0, outputNeg = 0;
};

// An AC load reads what the small-signal load of the operating point left
// in the instance (a capacitor's value, a junction's conductance): that load
// runs first, at the parameter's present value, and what it stamps is
// dropped.
int smallSignalLoad(CktCircuit* ckt, const SensTarget& t, SensWork& w) {
    SPICEdev* dev = dev_GetDevice(t.type);
    if (!dev->DEVload) return 0;
    ckt->mode = w.smallSignalMode;
    const int code = callDevice(dev->DEVload, ckt->models[t.type], ckt);
    ckt->mode = w.loadMode;
    return code;
}

// I - Y . E of the isolated instance's stamps at the parameter's present
// value, into re and im.
int residual(CktCircuit* ckt, const SensTarget& t, DEVloadFn load, SensWork& w, Vector& re, Vector& im) {
    int code = temperature(ckt, t);
    if (code == 0 && !w.dc) code = smallSignalLoad(ckt, t, w);
    if (code) return code;
    mat_ClearComplex(w.delta);
    std::fill(w.loadRe.begin(), w.loadRe.end(), 0.0L);
    std::fill(w.loadIm.begin(), w.loadIm.end(), 0.0L);
    ckt->solverState = kPerturbationState;
    ckt->mode = w.loadMode;
    code = callDevice(load, ckt->models[t.type], ckt);
    if (code) return code;
    std::fill(w.productRe.begin(), w.productRe.end(), 0.0L);
    std::fill(w.productIm.begin(), w.productIm.end(), 0.0L);
    mat_Multiply(w.delta, w.productRe.data(), w.solutionRe.data(), w.productIm.data(), w.solutionIm.data());
    for (size_t i = 0; i < re.size(); ++i) {
        re[i] = w.loadRe[i] - w.productRe[i];
        im[i] = w.loadIm[i] - w.productIm[i];
    }
    return 0;
}

// The derivative of the output by one parameter: the change that a step of
// the parameter makes in the instance's stamps, applied to the solution E
// (delta I - delta Y . E) and solved with the circuit's factored system.
// 0, E_BADPARM when the device skips the parameter (the result stays 0), or
// the code that ends the run.
int perturbOne(CktCircuit* ckt, const SensTarget& t, double nominal, SensWork& w, const CircuitSystemKept& own,
               std::complex<double>* result) {
    *result = 0.0;
    SPICEdev* dev = dev_GetDevice(t.type);
    const DEVloadFn load = w.dc ? dev->DEVload : dev->DEVacLoad;
    const double step = nominal == 0.0 ? kRelativeStep : nominal * kRelativeStep;
    {
        DeltaSetup delta(ckt, t, w.delta, w.loadRe.data(), w.loadIm.data(), own);
        mat_ClearComplex(w.delta);
        int code = delta.setup(w.delta);
        if (code) return code;
        if (!load) return 1;
        code = residual(ckt, t, load, w, w.nominalRe, w.nominalIm);
        if (code) return code;

        const GivenFlagsKept given(t);
        code = sensPutParamValue(ckt, t, nominal + step);
        if (code && code != E_BADPARM) return code;
        code = residual(ckt, t, load, w, w.perturbedRe, w.perturbedIm);
        // The nominal value comes back whatever the load answered, and with
        // it what the instance keeps of the operating point.
        const int putBack = sensPutParamValue(ckt, t, nominal);
        given.restore();
        int restored = temperature(ckt, t);
        if (restored == 0 && !w.dc) restored = smallSignalLoad(ckt, t, w);
        if (code) return code;
        if (putBack && putBack != E_BADPARM) return putBack;
        if (restored) return restored;
    }
    for (size_t i = 0; i < w.perturbedRe.size(); ++i) {
        w.perturbedRe[i] -= w.nominalRe[i];
        w.perturbedIm[i] -= w.nominalIm[i];
    }
    w.perturbedRe[0] = w.perturbedIm[0] = 0.0L;
    const int code = w.dc ? mat_Solve(own.matrix(), w.perturbedRe.data())
                          : mat_SolveComplex(own.matrix(), w.perturbedRe.data(), w.perturbedIm.data());
    if (code) return code;
    const auto at = [&](int eq) {
        return eq > 0 ? std::complex<double>(static_cast<double>(w.perturbedRe[static_cast<size_t>(eq)]),
                                             static_cast<double>(w.perturbedIm[static_cast<size_t>(eq)]))
                      : std::complex<double>();
    };
    *result = (at(w.outputPos) - at(w.outputNeg)) / step;
    if (w.dc) *result = result->real();
    return 0;
}

// ---- output and report -----------------------------------------------------------

JString divisionName(const SweepController& ctl, CktCircuit* ckt) {
    JString label;
    ana_StepDivisionLabel(ctl, label, ckt);
    if (label.empty()) return JString();
    return label + "=" + sp_FormatEng(ana_StepDivisionValue(ctl, ckt), 6);
}

int openOutput(CktCircuit* ckt, JOB* job, const std::vector<JString>& names, bool dc, const JobRunState* state) {
    std::vector<OutputRecord> records(names.size());
    for (size_t k = 0; k < names.size(); ++k) {
        records[k].name = ckt_InternString(ckt, names[k]);
        records[k].kind = 1;
    }
    const SweepController* runCtl = state ? state->runController : nullptr;
    const JString division = runCtl ? divisionName(*runCtl, ckt) : JString();
    OutputRequest request;
    request.circuit = ckt;
    request.job = job;
    request.owner = ckt->owner;
    request.label = job->label;
    request.referenceName = dc ? nullptr : ckt_InternString(ckt, JString("frequency"));
    request.userRunName = job->runName;
    request.records = records.data();
    request.analysisName = ana_SensDescriptor.name;
    request.divisionName = division.empty() ? nullptr : ckt_InternString(ckt, division);
    request.referenceValueType = OutputValueReal;
    request.outputCount = static_cast<int32_t>(records.size());
    request.valueType = dc ? OutputValueReal : OutputValueComplex;
    request.referencePhysType = dc ? 0 : 5;
    request.domainCode = 2;
    request.divisionValue = runCtl && !(runCtl->single || runCtl->kind == SweepMonte || runCtl->kind == SweepRepeat ||
                                        runCtl->kind == SweepCase);
    request.localData = ana_GetAnalysisLine(ckt)->localDataFlag;
    request.kindCode = OutputCodeSens;
    request.dcopGroupText = "none";
    const int code = ana_OpenAnalysisOutput(&request);
    job->output = request.output;
    job->outputName = ckt_InternString(ckt, request.groupName);
    return code;
}

// The file of option sensFile, started afresh. Opening never waits (a FIFO
// of that name cannot hold the run), and only a regular file is written:
// a device or FIFO named there is refused.
FILE* openReportFile(CktCircuit* ckt, const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st;
    if (fd < 0) {
        // A FIFO without a reader refuses a non-blocking open.
        if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            ckt_AddError(ckt, "'%s' is not a regular file", path);
        } else {
            JString text;
            sp_FileOpenForensicMsg(path, "w", text);
            ckt_AddError(ckt, "%s", text.c_str());
        }
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        ckt_AddError(ckt, "'%s' is not a regular file", path);
        return nullptr;
    }
    FILE* file = ::ftruncate(fd, 0) == 0 ? ::fdopen(fd, "w") : nullptr;
    if (!file) {
        ckt_AddError(ckt, "Cannot open '%s' for writing: %s", path, std::strerror(errno));
        ::close(fd);
    }
    return file;
}

// The statement's text after its keyword.
JString statementText(CktCircuit* ckt) {
    const char* card = ana_GetAnalysisLine(ckt)->analysisCard.c_str();
    while (*card == ' ' || *card == '\t') ++card;
    if (*card == '.')
        while (*card && *card != ' ' && *card != '\t') ++card;
    while (*card == ' ' || *card == '\t') ++card;
    return JString(card);
}

void writeReport(CktCircuit* ckt, const std::vector<JString>& names, const std::vector<double>& values,
                 const std::vector<double>& derivatives) {
    const char* path = ckt->options->sensFile;
    FILE* file = nullptr;
    const bool ownFile = path && *path;
    if (ownFile) {
        file = openReportFile(ckt, path);
        if (!file) return;
        std::fprintf(file, "%s SENSITIVITY RESULTS\n===================================\n\n", kOpReportProductTitle);
        std::fprintf(file, "Title:\t%s\n", ckt->titleText());
        std::fprintf(file, "Date:\t%s\n\n", sp_GetFormattedDate().c_str());
    } else {
        file = ana_GetAnalysisLine(ckt)->listFile;
        if (!file) return;
        JString analysis("Analysis: .SENS ");
        analysis += statementText(ckt);
        std::fputs("\f\n", file);
        sp_PrintBoxEdge(file, kReportWidth);
        sp_PrintSides(file, kReportWidth);
        sp_PrintLineCentred(file, "Sensitivity Analysis", kReportWidth);
        sp_PrintLineCentred(file, analysis.c_str(), kReportWidth);
        sp_PrintSides(file, kReportWidth);
        sp_PrintBoxEdge(file, kReportWidth);
        std::fputs("\n", file);
    }
    std::fputs(
        "Parameter name                          Param value         Param sensitivity   "
        "Param normalised sensitivity\n\n",
        file);
    for (size_t k = 0; k < names.size(); ++k) {
        std::string name = names[k].c_str();
        name.append(name.size() < kNameColumn ? kNameColumn - name.size() : 1, ' ');
        std::fprintf(file, "%s%s    %s    %s\n", name.c_str(), sp_FormatEng(values[k], 16, false, false).c_str(),
                     sp_FormatEng(derivatives[k], 16, false, false).c_str(),
                     sp_FormatEng(values[k] * derivatives[k], 16, false, false).c_str());
    }
    if (ownFile)
        std::fclose(file);
    else
        std::fflush(file);
}

}  // namespace

int ana_SensCountPoints(int mode, int points, double start, double stop, double* step) {
    const int n = std::max(points, 1);
    double count = 1.0;
    double factor = 0.0;
    switch (mode) {
    case SensLinear:
        count = n;
        factor = (stop - start) / n;
        break;
    case SensDecade:
    case SensOctave: {
        const double base = mode == SensDecade ? 10.0 : 2.0;
        const double first = start <= 0.0 ? 0.001 : start;
        const double last = stop <= first ? base * first : stop;
        count = std::floor(n * std::log(last / first) / std::log(base) + 1.01);
        factor = std::pow(base, 1.0 / n);
        break;
    }
    default: break;
    }
    if (step) *step = factor;
    // A count past what a run can take is held at its end.
    if (!(count >= 1.0)) return 1;
    return count >= 2147483647.0 ? INT32_MAX : static_cast<int>(count);
}

int ana_SensRun(CktCircuit* ckt, JobRunState* state) {
    SENS_AN* job = static_cast<SENS_AN*>(ckt->currentJob);
    if (!job) return E_BADPARM;
    SensWork w;
    if (job->outputIsVoltage && job->outputNode) {
        w.outputPos = job->outputNode->number;
        CktNode* reference = job->referenceNode;
        if (!reference) ckt_FindNode(ckt, &reference, "0");
        w.outputNeg = reference ? reference->number : 0;
    } else if (!job->outputIsVoltage && job->outputSource) {
        w.outputPos = ckt_FindBranch(ckt, job->outputSource);
        if (w.outputPos <= 0) {
            ckt_AddError(ckt, "Unknown source '%s' for sensitivity analysis", job->outputSource);
            return ER_GENERAL;
        }
    } else {
        ckt_AddError(ckt, "Output not specified for sensitivity analysis");
        return ER_GENERAL;
    }
    // The output stays open from the first step of a stepped run to its
    // last; a failure closes it with the points written.
    const SweepController* runCtl = state ? state->runController : nullptr;
    const bool lastRunStep = !runCtl || runCtl->isLastStep() || runCtl->isDone();
    struct OutputClosed {
        JOB* job;
        CktCircuit* ckt;
        bool close;
        ~OutputClosed() {
            if (!close || !job->output) return;
            ana_CloseAnalysisOutput(job->output, ana_GetAnalysisLine(ckt));
            job->output = nullptr;
        }
    } closed{job, ckt, true};

    w.dc = job->mode == SensDc;
    double step = 0.0;
    const int points = ana_SensCountPoints(job->mode, job->points, job->start, job->stop, &step);
    double frequency = w.dc ? 0.0 : job->start;

    int code = num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1);
    main_StatusRunningAnalysis(ana_SensDescriptor.description, "");
    if (code) return code;

    // The parameters, their nominal values and names.
    std::vector<JString> names;
    std::vector<double> nominal;
    for (SensParamIterator it(ckt, w.dc, true); it.next();) {
        names.push_back(it.name());
        nominal.push_back(it.value());
    }
    if (names.empty()) return 0;

    if (!job->output) {
        code = openOutput(ckt, job, names, w.dc, state);
        if (code) return code;
        job->columns = names;
    }
    // A later step of a stepped run may take other parameters (one whose
    // value became 0): each result goes to the vector of its name, and a
    // vector without a parameter in this step gets 0.
    std::vector<int> column(names.size(), -1);
    for (size_t k = 0; k < names.size(); ++k)
        for (size_t c = 0; c < job->columns.size(); ++c)
            if (job->columns[c] == names[k]) {
                column[k] = static_cast<int>(c);
                break;
            }

    const CircuitSystemKept own(ckt);
    const size_t n = static_cast<size_t>(mat_GetSize(own.matrix())) + 1;
    if (mat_Create(&w.delta, static_cast<int>(n) - 1) != 0 || !w.delta) return E_NOMEM;
    struct DeltaDestroyed {
        SparseMatrix* matrix;
        ~DeltaDestroyed() { mat_Destroy(matrix); }
    } destroyed{w.delta};
    for (Vector* v : {&w.loadRe, &w.loadIm, &w.productRe, &w.productIm, &w.nominalRe, &w.nominalIm, &w.perturbedRe,
                      &w.perturbedIm, &w.solutionRe, &w.solutionIm})
        v->assign(n, 0.0L);
    // The operating point is the solution the loads see for the whole run.
    Vector operatingPoint(own.rhsOld() ? own.rhsOld() : w.solutionRe.data(),
                          (own.rhsOld() ? own.rhsOld() : w.solutionRe.data()) + n);
    ckt->rhsOld = operatingPoint.data();

    if (w.dc) {
        w.solutionRe = operatingPoint;
        NewtonMode mode;
        mode.analysis = NewtonMode::DcOp;
        mode.initialisation = NewtonMode::Normal;
        w.loadMode = num_CktModeBits(mode, false);
    } else {
        // The small-signal values of the operating point, kept by the devices.
        NewtonMode mode;
        mode.analysis = NewtonMode::DcOp;
        mode.initialisation = NewtonMode::SmallSignal;
        code = num_LoadCircuit(ckt, false, mode);
        if (code) return code;
        w.smallSignalMode = num_CktModeBits(mode, false);
        // The AC loads see the mode word the AC analysis gives them.
        w.loadMode = (ckt->mode & ~CktMode::AnalysisMask) | CktMode::Ac;
    }

    std::vector<double> values(names.size());
    std::vector<double> re(job->columns.size()), im(job->columns.size());
    for (int point = 0; point < points && code == 0; ++point) {
        code = ana_PollRun(ckt, false);
        if (code) break;
        if (!w.dc) {
            // The system at this frequency: factored, and solved for E.
            ckt->omega = kTwoPi * frequency;
            code = num_AcSolvePoint(ckt);
            if (code) break;
            std::copy(ckt->rhs, ckt->rhs + n, w.solutionRe.begin());
            std::copy(ckt->irhs, ckt->irhs + n, w.solutionIm.begin());
        }
        std::fill(re.begin(), re.end(), 0.0);
        std::fill(im.begin(), im.end(), 0.0);
        size_t k = 0;
        for (SensParamIterator it(ckt, w.dc, false); it.next() && k < names.size(); ++k) {
            std::complex<double> d;
            const int one = perturbOne(ckt, it.target(), nominal[k], w, own, &d);
            if (one && one != E_BADPARM) {
                code = one;
                break;
            }
            values[k] = d.real();
            if (column[k] < 0) continue;
            re[static_cast<size_t>(column[k])] = d.real();
            im[static_cast<size_t>(column[k])] = d.imag();
        }
        if (code) break;
        code = ana_WriteOutputPoint(ckt, job->output, frequency, re.data(), w.dc ? nullptr : im.data(),
                                    static_cast<int>(re.size()), 0);
        if (code == 0 && w.dc && !ckt->options->noSensFile) writeReport(ckt, names, nominal, values);
        frequency = job->mode == SensLinear ? frequency + step : frequency * step;
    }
    closed.close = code != 0 || lastRunStep;
    return code;
}

const AnalysisDescriptor ana_SensDescriptor = {
    .name = "SENS",
    .description = "Sensitivity",
    .numParms = static_cast<int>(std::size(sensParms)),
    .parms = sensParms,
    .newJob = ana_SensNewJob,
    .deleteJob = ana_DestroyJob,
    .setParm = ana_SensSetParam,
    .askQuest = ana_SensAskParam,
    .run = ana_SensRun,
    .prepare = nullptr,
    .kind = AnalysisKindSens,
};
