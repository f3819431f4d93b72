#include "analysis/Integration.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktLocalData.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/Breakpoints.h"
#include "Ckt/DeviceRegistry.h"

namespace {

constexpr int kMaxGearOrder = 6;

CktCircuit* circuitOf(CKTdeviceInterface* head) { return static_cast<CktCircuit*>(head); }

// Gear coefficients: M x = r with M[0][j] = 1, M[i][0] = 0 (i >= 1),
// M[i][j] = (s_j / h)^i, r = (0, -1/h, 0, ...). Column 0 is a unit vector, so
// rows and columns 1..k are eliminated alone and x0 follows from row 0.
int gearCoefficients(CktCircuit* ckt, int k) {
    const double h = ckt->timeStep;
    double m[kMaxGearOrder + 1][kMaxGearOrder + 1] = {};
    double x[kMaxGearOrder + 1] = {};
    double s = 0.0;
    for (int j = 1; j <= k; ++j) {
        s += ckt->stepHistory[j - 1];
        const double r = s / h;
        double p = 1.0;
        for (int i = 1; i <= k; ++i) {
            p *= r;
            m[i][j] = p;
        }
    }
    x[1] = -1.0 / h;
    // Forward elimination without pivoting.
    for (int c = 1; c <= k; ++c) {
        for (int r = c + 1; r <= k; ++r) {
            const double f = m[r][c] / m[c][c];
            if (f == 0.0) continue;
            for (int j = c; j <= k; ++j) m[r][j] -= f * m[c][j];
            x[r] -= f * x[c];
        }
    }
    for (int r = k; r >= 1; --r) {
        double v = x[r];
        for (int j = r + 1; j <= k; ++j) v -= m[r][j] * x[j];
        x[r] = v / m[r][r];
    }
    double sum = 0.0;
    for (int j = 1; j <= k; ++j) sum += x[j];
    x[0] = -sum;
    for (int i = 0; i < 7; ++i) ckt->integCoeffs[i] = i <= k ? x[i] : 0.0;
    return 0;
}

int checkMethodOrder(int method, int order) {
    if (method == IntegTrapezoidal) return (order == 1 || order == 2) ? 0 : E_ORDER;
    if (method == IntegGear) return (order >= 1 && order <= kMaxGearOrder) ? 0 : E_ORDER;
    return E_METHOD;
}

// Records the state as the worst so far when its divided difference `b`
// weighs more against its tolerance than the worst one's.
[[gnu::always_inline]] inline void noteWorstState(TruncationContext* context, int slot, double b, double tol) {
    if (b * context->worstTolerance > tol * context->worstError) {
        context->worstSlot = slot;
        context->worstError = b;
        context->worstTolerance = tol;
        context->worstRatio = b / tol;
        context->secondErrorTerm = 0.0;
    }
}

// The divided difference of one state against its tolerance; the worst so
// far is recorded. In line here: the list walk calls it once per state.
[[gnu::always_inline]] inline void checkTruncState(CktCircuit* ckt, TruncationContext* context, int slot, double tol) {
    if (!(tol > 0)) return;
    const int n = ckt->integOrder + 2;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += context->weights[i] * ckt->states[i][slot];
    noteWorstState(context, slot, std::fabs(sum), tol);
}

// Tolerance of one listed state of an instance.
void truncateInstance(CktCircuit* ckt, GENinstance* inst, TruncationContext* context, const int32_t* offsets, int count,
                      const int32_t* kinds, const double* tolerances, bool fluxDefault) {
    if (inst->firstState < 0 || count <= 0) return;
    const CktOptions* o = ckt->options;
    float* maxima = nullptr;
    if (o->pointTol > 0) {
        if (inst->hostData && !inst->hostData->stateScratch) ckt_AllocInstanceScratch(inst, count);
        if (inst->hostData && inst->hostData->stateScratchCount >= count) maxima = inst->hostData->stateScratch;
    }
    for (int i = count - 1; i >= 0; --i) {
        const int slot = inst->firstState + offsets[i];
        double base;
        if (tolerances)
            base = tolerances[i];
        else if (kinds)
            base = kinds[i] ? o->fluxtol : o->chgtol;
        else
            base = fluxDefault ? o->fluxtol : o->chgtol;
        const double q0 = std::fabs(ckt->states[0][slot]);
        double m = std::max(q0, std::fabs(ckt->states[1][slot]));
        if (maxima) {
            maxima[i] = std::max(maxima[i], static_cast<float>(std::min(q0, static_cast<double>(FLT_MAX))));
            m = std::max(m, o->pointTol * maxima[i]);
        }
        checkTruncState(ckt, context, slot, o->reltol * std::max(base, m));
    }
}

// What the divided difference of every state in a pass reads, read once
// for the pass rather than again for each state: stores into the context
// between states would otherwise make the compiler fetch them anew.
struct TruncWeights {
    int n;
    double weights[8];
    const double* states[8];
};

// checkTruncState on the pass's copies: the same sum in the same order. N,
// when above 0, is the number of terms known at compile time.
template <int N>
[[gnu::always_inline]] inline void checkTruncWeighted(const TruncWeights& w, TruncationContext* context, int slot,
                                                      double tol) {
    if (!(tol > 0)) return;
    const int n = N > 0 ? N : w.n;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += w.weights[i] * w.states[i][slot];
    noteWorstState(context, slot, std::fabs(sum), tol);
}

// A run of the states a truncation pass visits, in the pass's order: the
// slots at one stride, whether a flux tolerance applies, and their maxima
// in the instances' scratch at one byte stride (none when 0). A type whose
// records lie side by side in the circuit's pool gives a run per block of
// records, so the lists take a few bytes per block.
struct TruncRun {
    int32_t slot;
    int32_t slotStride;
    int32_t count;
    int32_t flux;
    uintptr_t maximum;
    uintptr_t maximumStride;  // modulo 2^64
};

void appendState(std::vector<TruncRun>& runs, int32_t slot, bool flux, const float* maximum) {
    const uintptr_t m = reinterpret_cast<uintptr_t>(maximum);
    if (!runs.empty()) {
        TruncRun& r = runs.back();
        if (r.flux == int32_t(flux) && (m == 0) == (r.maximum == 0) && r.count < INT32_MAX) {
            const int64_t stride = int64_t(slot) - r.slot;
            if (r.count == 1 && stride >= INT32_MIN && stride <= INT32_MAX) {
                r.slotStride = int32_t(stride);
                r.maximumStride = m - r.maximum;
                r.count = 2;
                return;
            }
            if (r.count > 1 && int64_t(slot) == r.slot + int64_t(r.count) * r.slotStride &&
                m == r.maximum + uintptr_t(r.count) * r.maximumStride) {
                ++r.count;
                return;
            }
        }
    }
    runs.push_back(TruncRun{slot, 0, 1, int32_t(flux), m, 0});
}

// The states of one type's pass, in the order the instance lists give them,
// with what the pass would fetch from each record and its host data: a
// point's pass then streams through the state vectors and the maxima
// instead of the records. Made at a type's first pass (allocating the
// scratch as the pass does) and kept while the records it was made from
// are: forgotten when the circuit is reset, before each run of a job, at
// the start of each transient and when its time loop returns, and made anew
// when the state count or the use of the maxima differs.
//
// The running maxima of the listed states are held side by side in
// `maxima`, in the pass's order, while the list lives: in the records'
// scratch each lies a record apart, a line of its own that the pass would
// wait on. They are read from the scratch when the list is made and put
// back when it goes (`putBack`), so that the scratch holds them whenever no
// list does; any other use of one type's scratch while its list lives puts
// the list's back and lets it go first.
struct TruncList {
    GENmodel* models = nullptr;
    bool flux = false;
    bool maxima = false;
    int32_t stateCount = 0;
    std::vector<TruncRun> runs;
    std::vector<float> maximaHeld;
};

// Writes a list's held maxima back into the scratch they were read from;
// only those that changed, so that the lines of a circuit at rest stay
// clean.
void putBack(const TruncList& list) {
    size_t j = 0;
    for (const TruncRun& r : list.runs) {
        if (!r.maximum) continue;
        for (int k = 0; k < r.count; ++k) {
            float* at = reinterpret_cast<float*>(r.maximum + uintptr_t(k) * r.maximumStride);
            const float held = list.maximaHeld[j++];
            if (std::memcmp(&held, at, sizeof held) != 0) *at = held;
        }
    }
}

class TruncationLists : public CktLocalData {
public:
    static constexpr const char* kClassName = "TruncationLists";
    static int typeIndex;

    void onCircuitReset() override { forget(); }
    bool checkBeforeRun(CktCircuit*, int) override {
        forget();
        return true;
    }
    // Each list's maxima back in the scratch, and the lists gone.
    void forget() {
        for (const TruncList& l : lists) putBack(l);
        lists.clear();
    }
    // Lets the lists of `models` go, their maxima put back.
    void forget(GENmodel* models) {
        for (TruncList& l : lists)
            if (l.models && l.models == models) {
                putBack(l);
                l = TruncList{};
            }
    }

    std::vector<TruncList> lists;
};
int TruncationLists::typeIndex = CktLocalData::allocateTypeIndex();

// The list of a type's pass; made in `scratch` for a circuit without a slot
// for the lists (the caller then puts its maxima back after the pass).
const TruncList& truncList(GENmodel* models, CktCircuit* ckt, bool flux, TruncList& scratch) {
    TruncationLists* all = ckt_GetLocalData<TruncationLists>(ckt);
    const bool useMaxima = ckt->options->pointTol > 0;
    if (all) {
        for (TruncList& l : all->lists)
            if (l.models == models && l.flux == flux && l.maxima == useMaxima && l.stateCount == ckt->stateCount)
                return l;
        // Another list of these records (out of date, or the other pass
        // over them) holds maxima of the same scratch: they go back first.
        all->forget(models);
    }
    TruncList list;
    list.models = models;
    list.flux = flux;
    list.maxima = useMaxima;
    list.stateCount = ckt->stateCount;
    for (GENmodel* model = models; model; model = model->next) {
        const SPICEdev* dev = dev_GetDevice(model->typeIndex);
        const int32_t* offsets = dev->stateOffsets;
        const int32_t* kinds = dev->stateTolKinds;
        const int count = dev->numStates;
        for (GENinstance* inst = model->firstInstance; inst; inst = inst->next) {
            if (inst->firstState < 0 || count <= 0) continue;
            float* maxima = nullptr;
            if (useMaxima) {
                if (inst->hostData && !inst->hostData->stateScratch) ckt_AllocInstanceScratch(inst, count);
                if (inst->hostData && inst->hostData->stateScratchCount >= count) maxima = inst->hostData->stateScratch;
            }
            for (int i = count - 1; i >= 0; --i)
                appendState(list.runs, inst->firstState + offsets[i], kinds ? kinds[i] != 0 : flux,
                            maxima ? maxima + i : nullptr);
        }
    }
    list.runs.shrink_to_fit();
    // Made at the size it ends at: the list is made in a running transient,
    // near the run's peak.
    size_t held = 0;
    for (const TruncRun& r : list.runs)
        if (r.maximum) held += size_t(r.count);
    list.maximaHeld.reserve(held);
    for (const TruncRun& r : list.runs)
        if (r.maximum)
            for (int k = 0; k < r.count; ++k)
                list.maximaHeld.push_back(*reinterpret_cast<const float*>(r.maximum + uintptr_t(k) * r.maximumStride));
    if (!all) return scratch = std::move(list);
    for (TruncList& l : all->lists)
        if (!l.models) return l = std::move(list);
    all->lists.push_back(std::move(list));
    return all->lists.back();
}

// The pass over a list: per state what the walk of the records computed,
// in the same order.
template <int N>
void truncateRuns(const TruncList& list, CktCircuit* ckt, TruncationContext* context, const TruncWeights& w) {
    const CktOptions* o = ckt->options;
    const double pointTol = o->pointTol, reltol = o->reltol, chgtol = o->chgtol, fluxtol = o->fluxtol;
    const double* q0s = ckt->states[0];
    const double* q1s = ckt->states[1];
    // The pass only reads the list, but the maxima it holds are the pass's
    // to grow.
    float* maximum = const_cast<float*>(list.maximaHeld.data());
    for (const TruncRun& r : list.runs) {
        const double base = r.flux ? fluxtol : chgtol;
        for (int k = 0; k < r.count; ++k) {
            const int slot = static_cast<int>(r.slot + int64_t(k) * r.slotStride);
            const double q0 = std::fabs(q0s[slot]);
            double m = std::max(q0, std::fabs(q1s[slot]));
            if (r.maximum) {
                const float grown = std::max(*maximum, static_cast<float>(std::min(q0, static_cast<double>(FLT_MAX))));
                *maximum++ = grown;
                m = std::max(m, pointTol * grown);
            }
            checkTruncWeighted<N>(w, context, slot, reltol * std::max(base, m));
        }
    }
}

// First- and second-order integration, trapezoidal or Gear, take three or
// four terms: written out, the weights stay in registers.
int truncateList(GENmodel* models, CKTdeviceInterface* head, double* arg, bool flux) {
    CktCircuit* ckt = circuitOf(head);
    TruncationContext* context = num_TruncationContext(arg);
    TruncWeights w;
    w.n = std::min(ckt->integOrder + 2, 8);
    for (int i = 0; i < w.n; ++i) {
        w.weights[i] = context->weights[i];
        w.states[i] = ckt->states[i];
    }
    TruncList scratch;
    const TruncList& list = truncList(models, ckt, flux, scratch);
    if (w.n == 3)
        truncateRuns<3>(list, ckt, context, w);
    else if (w.n == 4)
        truncateRuns<4>(list, ckt, context, w);
    else
        truncateRuns<0>(list, ckt, context, w);
    if (&list == &scratch) putBack(scratch);
    return 0;
}

}  // namespace

double num_TruncErrorConstant(int method, int order) {
    static const double trap[] = {0.5, 0.08333333333};
    static const double gear[] = {0.5, 0.2222222222, 0.1363636364, 0.096, 0.07299270073, 0.0583090379};
    if (method == IntegTrapezoidal && order >= 1 && order <= 2) return trap[order - 1];
    if (method == IntegGear && order >= 1 && order <= kMaxGearOrder) return gear[order - 1];
    return 1.0;
}

int num_ComputeIntegCoeffs(CktCircuit* ckt) {
    const int order = ckt->integOrder;
    const double h = ckt->timeStep;
    if (int code = checkMethodOrder(ckt->integMethod, order)) return code;
    if (ckt->integMethod == IntegTrapezoidal) {
        if (order == 1) {
            ckt->integCoeffs[0] = 1.0 / h;
            ckt->integCoeffs[1] = -1.0 / h;
        } else {
            ckt->integCoeffs[0] = 2.0 / h;
            ckt->integCoeffs[1] = 1.0;
        }
        return 0;
    }
    return gearCoefficients(ckt, order);
}

int num_IntegrateState(CKTdeviceInterface* head, int slot) {
    CktCircuit* ckt = circuitOf(head);
    const int order = ckt->integOrder;
    if (int code = checkMethodOrder(ckt->integMethod, order)) return code;
    const double* a = ckt->integCoeffs;
    double** st = ckt->states;
    if (ckt->integMethod == IntegTrapezoidal) {
        if (order == 1)
            st[0][slot + 1] = a[0] * st[0][slot] + a[1] * st[1][slot];
        else
            st[0][slot + 1] = a[0] * (st[0][slot] - st[1][slot]) - a[1] * st[1][slot + 1];
        return 0;
    }
    double c = 0.0;
    for (int k = 0; k <= order; ++k) c += a[k] * st[k][slot];
    st[0][slot + 1] = c;
    return 0;
}

int num_StateDerivative(CKTdeviceInterface* ckt, int slot) { return num_IntegrateState(ckt, slot); }

int num_IntegrateCharge(CKTdeviceInterface* head, double* geq, double* ceq, double cap, int slot) {
    const int code = num_IntegrateState(head, slot);
    if (code) return code;
    const double ag0 = head->integCoeffs[0];
    *geq = ag0 * cap;
    *ceq = head->states[0][slot + 1] - ag0 * head->states[0][slot];
    return 0;
}

int num_IntegrateCurrent(CKTdeviceInterface* head, int slot) {
    CktCircuit* ckt = circuitOf(head);
    const int order = ckt->integOrder;
    if (int code = checkMethodOrder(ckt->integMethod, order)) return code;
    const double* a = ckt->integCoeffs;
    double** st = ckt->states;
    if (ckt->integMethod == IntegTrapezoidal) {
        if (order == 1)
            st[0][slot] = (st[0][slot + 1] - a[1] * st[1][slot]) / a[0];
        else
            st[0][slot] = st[1][slot] + (st[0][slot + 1] + a[1] * st[1][slot + 1]) / a[0];
        return 0;
    }
    double c = st[0][slot + 1];
    for (int k = order; k >= 1; --k) c -= a[k] * st[k][slot];
    st[0][slot] = c / a[0];
    return 0;
}

void num_CheckTruncState(CktCircuit* ckt, TruncationContext* context, int slot, double tol) {
    checkTruncState(ckt, context, slot, tol);
}

void num_ForgetTruncationLists(CktCircuit* ckt) {
    if (auto* all = ckt_FindLocalData<TruncationLists>(ckt)) all->forget();
}

int num_TruncateCharges(GENmodel* models, CKTdeviceInterface* ckt, double* context) {
    return truncateList(models, ckt, context, false);
}

int num_TruncateFluxes(GENmodel* models, CKTdeviceInterface* ckt, double* context) {
    return truncateList(models, ckt, context, true);
}

int num_TruncateStates(CKTdeviceInterface* head, GENinstance* instance, TruncationContext* context,
                       const int32_t* offsets, int count, const double* tolerances) {
    CktCircuit* ckt = circuitOf(head);
    // The instance's own maxima are read here: a list of its type's records
    // gives back those it holds.
    if (instance && instance->model)
        if (auto* all = ckt_FindLocalData<TruncationLists>(ckt)) all->forget(ckt->models[instance->model->typeIndex]);
    truncateInstance(ckt, instance, context, offsets, count, nullptr, tolerances, false);
    return 0;
}

int num_ComputeTimestep(CktCircuit* ckt, double* p1, double* p2) {
    const CktOptions* o = ckt->options;
    if (ckt->ptaActive && !o->ptaEnableLte) return 0;
    const int k = std::clamp(ckt->integOrder, 1, kMaxGearOrder);
    TruncationContext context;
    // Divided-difference weights over the points 0..k+1 of the step history.
    double e[8][8] = {};
    double d[8];
    for (int i = 0; i <= k + 1; ++i) e[i][i] = 1.0;
    for (int i = 0; i < 7; ++i) d[i] = ckt->stepHistory[i];
    for (int j = k; j >= 0; --j) {
        for (int i = 0; i <= j; ++i)
            for (int c = 0; c <= k + 1; ++c) e[i][c] = (e[i][c] - e[i + 1][c]) / d[i];
        if (j > 0)
            for (int i = 0; i < j; ++i) d[i] = d[i + 1] + ckt->stepHistory[i];
    }
    for (int c = 0; c <= k + 1; ++c) context.weights[c] = e[0][c];

    const DeviceTypeList* list = ckt->deviceTypeList;
    double* arg = num_TruncationSlotArgument(&context);
    for (int t = 0; list && t < list->count; ++t) {
        const int type = list->types[t];
        SPICEdev* dev = dev_GetDevice(type);
        if (!dev->DEVtrunc || !ckt->models[type]) continue;
        if (int code = dev->DEVtrunc(ckt->models[type], ckt, arg)) return code;
    }
    if (context.worstSlot >= 0) {
        const double b = context.worstError, e2 = context.secondErrorTerm;
        const double c = num_TruncErrorConstant(ckt->integMethod, ckt->integOrder);
        double a1 = 1e30, a2 = 1e30;
        if (b + e2 > 0 && b - e2 > 0) {
            const double g = std::max(b, 1e-100);
            const double x1 = o->trtol * context.worstTolerance / ((g + e2) * c);
            const double x2 = o->trtol * context.worstTolerance / ((g - e2) * c);
            a1 = k == 1 ? std::sqrt(x1) : std::pow(x1, 1.0 / (k + 1));
            a2 = k == 1 ? std::sqrt(x2) : std::pow(x2, 1.0 / (k + 1));
        }
        if (a1 + a2 < context.firstProposal + context.secondProposal) {
            context.firstProposal = a1;
            context.secondProposal = a2;
        }
    }
    *p1 = std::min(*p1, context.firstProposal);
    *p2 = std::min(*p2, context.secondProposal);
    if (o->maxVDeltaRel > 0 && !ckt->ptaActive) {
        if (o->softVDelta) {
            num_LimitStepByNodeChange(ckt, p1);
        } else {
            num_LimitStepByNodeChange(ckt, p2);
            *p1 = std::min(*p1, *p2);
        }
    }
    return 0;
}

void num_LimitStepByNodeChange(CktCircuit* ckt, double* h) {
    const CktOptions* o = ckt->options;
    if (!(o->maxVDeltaRel > 0) || ckt->ptaActive) return;
    for (CktNode* node = ckt->nodeList; node; node = node->next) {
        const int slot = node->engineNodeWordA;
        if (node->number <= 0 || slot < 0 || node->kind == NODE_BRANCH) continue;
        const double v = static_cast<double>(ckt->rhs[node->number]);
        const double running = ckt->eqMaxima ? ckt->eqMaxima[node->number] : 0.0;
        const double scale = std::max(std::fabs(v), running);
        if (!(scale > 0)) continue;
        if (std::fabs(v - ckt->states[1][slot]) > o->maxVDeltaRel * scale + o->maxVDeltaAbs) {
            *h = std::max(std::min(*h, ckt->timeStep * o->maxVDeltaFactor), num_GetMinBreak(ckt));
            return;
        }
    }
}
