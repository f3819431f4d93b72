/*
 * Evaluates device noise sources in two ways, chosen by one module-wide flag. In a noise analysis
 * a source function returns its density times the squared gain read from the solved rhs and irhs.
 * In a transient the same device routines run under ana_RtnLoadPass, and the source functions add
 * random samples to the right-hand side instead. ana_RtnSetUpWith creates the state per instance,
 * ana_RtnSampleStep draws new samples at breakpoints, and the load pass interpolates between the
 * last two. Samples need the gain and exponent that a load pass stored earlier.
 */
#include "analysis/NoiseSources.h"

#include <strings.h>

#include <cmath>
#include <unordered_map>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktLocalData.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/CktMode.h"
#include "analysis/Breakpoints.h"
#include "analysis/EngineState.h"
#include "analysis/Jobs.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/Random.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The module-wide real-time flag and generator: one thread runs the engine.
bool g_realTime = false;
RandomSeed g_seed;
// The polar method yields two deviates at a time; the second waits in g_kept for the next call.
bool g_keptValid = false;
double g_kept = 0.0;

// One real-time noise source of an instance.
struct RtnSourceState {
    // Samples at the two ends of the present interval; the load pass interpolates linearly between
    // them.
    double previous = 0.0;
    double next = 0.0;
    // Square root of the density seen at the latest load. It scales new samples only when the mode
    // is not 0.
    double gain = 0.0;
    double exponent = 0.0;
    std::vector<float> bands;  // pairs: held value, new value
    int bandCount() const { return static_cast<int>(bands.size() / 2); }
    void reset() { *this = RtnSourceState{}; }
};

class RealTimeNoiseData : public CktLocalData {
public:
    static constexpr const char* kClassName = "RealTimeNoiseData";
    static int typeIndex;

    bool enabled = false;
    bool stopReached = false;
    double start = 0.0;
    double stop = 0.0;
    double step = 0.0;
    double fraction = 0.0;
    double previousSampleTime = 0.0;
    double nextSampleTime = 0.0;
    // Sources have no names at load time: the position of a call within its instance selects the
    // state. A device must therefore call its source functions in the same order on every load.
    int sourceCounter = 0;
    int sampleCount = 0;
    int mode = 1;
    int breakpointKey = 0;
    GENinstance* lastInstance = nullptr;
    std::unordered_map<GENinstance*, std::vector<RtnSourceState>> states;
    SharedArray* holder = nullptr;

    ~RealTimeNoiseData() override { SharedArrayRef::release(holder); }
};
int RealTimeNoiseData::typeIndex = CktLocalData::allocateTypeIndex();

// Inverts omega = 2 pi f: an omega of 6283.185 gives 1000.
double frequencyOf(const CKTdeviceInterface* ckt) { return std::fabs(ckt->omega * 0.5 / kPi); }

// Node 0 and a missing vector both read as 0, so a source with one grounded end needs no special
// case.
double difference(const rhsDouble* v, int a, int b) {
    auto at = [v](int i) { return (v && i > 0) ? static_cast<double>(v[i]) : 0.0; };
    return at(a) - at(b);
}

double gainOf(const CKTdeviceInterface* ckt, int node1, int node2) {
    const double re = difference(ckt->rhs, node1, node2);
    const double im = difference(ckt->irhs, node1, node2);
    return re * re + im * im;
}

// A device may declare a separate number of sources for transients; zero there means that the
// noise analysis number holds.
int stateCountOf(int typeIndex) {
    const SPICEdev* dev = dev_GetDevice(typeIndex);
    return dev->numTranNoiseSources > 0 ? dev->numTranNoiseSources : dev->numNoiseSources;
}

RealTimeNoiseData* rtnData(CKTdeviceInterface* ckt) {
    return ckt_GetLocalData<RealTimeNoiseData>(static_cast<CktCircuit*>(ckt));
}

double gaussian() {
    if (g_keptValid) {
        g_keptValid = false;
        return g_kept;
    }
    double u1, u2, s;
    // A draw of 2^30 maps to 0 and one of 1.5 x 2^30 to 0.5. Points outside the unit circle are
    // rejected to keep the distribution normal, and s = 0 because its logarithm is infinite. With
    // u1 = u2 = 0.5, s is 0.5, f is about 1.665 and both deviates are about 0.833.
    do {
        u1 = sp_Random(g_seed) * (1.0 / 1073741824.0) - 1.0;
        u2 = sp_Random(g_seed) * (1.0 / 1073741824.0) - 1.0;
        s = u1 * u1 + u2 * u2;
    } while (!(s > 0.0 && s < 1.0));
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    g_kept = u1 * f;
    g_keptValid = true;
    return u2 * f;
}

// Injects the present sample of the instance's next source between the nodes.
void injectSource(CKTdeviceInterface* ckt, GENinstance* instance, int node1, int node2, double density,
                  double exponent) {
    RealTimeNoiseData* data = rtnData(ckt);
    if (!data) return;
    if (instance != data->lastInstance) data->sourceCounter = 0;
    auto found = data->states.find(instance);
    const int index = data->sourceCounter;
    data->lastInstance = instance;
    // A device that calls more source functions than it declares gets no
    // state for the extra ones: they inject nothing.
    if (found == data->states.end() || index < 0 || index >= static_cast<int>(found->second.size())) {
        ++data->sourceCounter;
        return;
    }
    RtnSourceState& s = found->second[static_cast<size_t>(index)];
    const double a = data->fraction;
    double x = (1.0 - a) * s.previous + a * s.next;
    // With a mode other than 0 the density is stored and scales the next sample drawn, so a sample
    // keeps its size through its interval. With mode 0 the samples are drawn at unit gain and
    // follow the density of the present load.
    if (data->mode != 0)
        s.gain = std::sqrt(std::fabs(density));
    else
        x *= std::sqrt(std::fabs(density));
    s.exponent = exponent;
    ++data->sourceCounter;
    // A power law source first seen here has no bands yet. The samples it holds were drawn as
    // white noise, because its exponent still read 0, so they are dropped. The exponent just
    // stored lets the next sampling step allocate the bands.
    if (exponent == 0.0 || s.bandCount() > 0) {
        if (ckt->rhs) {
            // What enters one node leaves the other, and node 0 has no equation to add to.
            if (node1 > 0) ckt->rhs[node1] += x;
            if (node2 > 0) ckt->rhs[node2] -= x;
        }
    } else {
        s.previous = s.next = 0.0;
    }
}

void allocateBands(RtnSourceState& s, double step, double span) {
    if (s.exponent == 0.0 || s.bandCount() > 0) return;
    // One band per doubling of the time scale, from one step up to the whole noise span. A span of
    // 1e-6 with a step of 1e-9 gives log2(1000) = 9.97, hence 10 bands and 20 floats.
    int count = static_cast<int>(std::ceil(std::log2(span / step)));
    if (count < 1) count = 1;
    s.bands.assign(static_cast<size_t>(2 * count), 0.0f);
}

void nextSample(RtnSourceState& s, int mode, int n, double step) {
    const double d = mode != 0 ? s.gain : 1.0;
    s.previous = s.next;
    // The gain is 0 after set-up until a load stores one. Such a source yields 0 and takes nothing
    // from the random generator.
    if (d == 0.0) {
        s.next = 0.0;
        return;
    }
    if (s.exponent >= 0.0) {
        // White noise of density d squared, limited to the bandwidth 1/(2 step), has a variance of
        // d squared/(2 step). A gain of 1e-9 with a step of 1e-9 gives a deviation of about
        // 2.2e-5. Positive exponents are drawn in the same way.
        s.next = gaussian() * d / std::sqrt(2.0 * step);
        return;
    }
    const double alpha = -s.exponent;
    double m, l, c;
    // For an exponent of -1 these are the values of the general formulas below: m = 1, l = sqrt(2)
    // and c = d/sqrt(1.1936). The branch merely spares the calls to pow.
    if (alpha == 1.0) {
        m = 1.0;
        l = 1.4142135623730951;
        c = d * 0.9153318077803203;
    } else {
        m = std::pow(2.0, (alpha - 1.0) / 2.0);
        l = std::sqrt(1.0 + 1.0 / (2.0 * m * m - 1.0));
        c = d / std::sqrt((1.0 / (std::pow(2.0, alpha) - 1.0) + 0.1936) * std::pow(0.5 / step, alpha - 1.0));
    }
    const int bands = s.bandCount();
    if (bands == 0) {
        s.next = 0.0;
        return;
    }
    double t = 0.0;
    // Band i draws a new value every 2^i samples and moves linearly towards it in between, so high
    // bands carry the slow part of the noise. In band 2, n = 5 gives u = 1 and a weight of 0.5; n
    // = 7 reaches the new value in full, and n = 8 makes it the held one, without a jump. The
    // limit of 31 keeps the shift within an int.
    for (int i = 0; i < bands && i < 31; ++i) {
        const int period = 1 << i;
        const int u = i == 0 ? 0 : n % period;
        float& held = s.bands[static_cast<size_t>(2 * i)];
        float& fresh = s.bands[static_cast<size_t>(2 * i + 1)];
        if (u == 0) {
            held = fresh;
            fresh = static_cast<float>(gaussian() * (i == 0 ? l : std::pow(m, i)));
        }
        const double w = (u + 1.0) / period;
        t += w * fresh + (1.0 - w) * held;
    }
    s.next = t * c;
}

void advanceGenerators(RealTimeNoiseData* data) {
    for (auto& entry : data->states) {
        for (RtnSourceState& s : entry.second) {
            // After the last sample the noise runs down to 0 over the final interval instead of
            // breaking off.
            if (data->stopReached) {
                s.previous = s.next;
                s.next = 0.0;
                continue;
            }
            // Has to come before nextSample, which gives 0 for a negative exponent without bands.
            allocateBands(s, data->step, data->stop - data->start);
            nextSample(s, data->mode, data->sampleCount, data->step);
        }
    }
    ++data->sampleCount;
}

}  // namespace

bool ana_NoiseSetValue(Ndata* data, int index, double value) {
    if (!data || index < 0) return false;
    SharedArray*& h = data->values;
    // A missing, short or shared block is resized before the write. The old values are copied out
    // first and put back afterwards, so they do not depend on what the resize does with the
    // contents.
    if (!h || h->length <= index || h->refCount != 1) {
        const int oldLength = h ? h->length : 0;
        const int length = index + 1 > oldLength ? index + 1 : oldLength;
        std::vector<double> keep(SharedArrayRef::realData(h), SharedArrayRef::realData(h) + oldLength);
        if (!h) {
            h = SharedArrayRef::newBlock();
            if (!h) return false;
        }
        if (!SharedArrayRef::resizeReal(h, length)) return false;
        for (int i = 0; i < oldLength; ++i) SharedArrayRef::realData(h)[i] = keep[static_cast<size_t>(i)];
    }
    SharedArrayRef::realData(h)[index] = value;
    return true;
}

double ana_NoiseThermalSource(CKTdeviceInterface* ckt, int node1, int node2, double temperature, double conductance,
                              GENinstance* instance) {
    // In a transient the sample goes straight into the right-hand side, and the returned 0 adds
    // nothing to the device's sums.
    if (g_realTime) {
        if (instance) injectSource(ckt, instance, node1, node2, temperature * 4.0 * kNoiseBoltzmann * conductance, 0.0);
        return 0.0;
    }
    return gainOf(ckt, node1, node2) * 4.0 * kNoiseBoltzmann * temperature * conductance;
}

double ana_NoiseShotSource(CKTdeviceInterface* ckt, int node1, int node2, double current, GENinstance* instance) {
    if (g_realTime) {
        if (instance) injectSource(ckt, instance, node1, node2, std::fabs(current) * 2.0 * kNoiseCharge, 0.0);
        return 0.0;
    }
    return gainOf(ckt, node1, node2) * 2.0 * kNoiseCharge * std::fabs(current);
}

double ana_NoisePowerLawSource(CKTdeviceInterface* ckt, int node1, int node2, double coefficient, double exponent,
                               GENinstance* instance) {
    if (g_realTime) {
        if (instance) injectSource(ckt, instance, node1, node2, coefficient, exponent);
        return 1.0;
    }
    const double g = gainOf(ckt, node1, node2);
    // Handled before the frequency is read, so a flat source does not depend on it. With an
    // exponent of -1, a coefficient of 1e-14 at 100 Hz gives 1e-16 times the gain.
    if (exponent == 0.0) return coefficient * g;
    const double f = frequencyOf(ckt);
    if (exponent == -1.0) return coefficient * g / f;
    return coefficient * g * std::pow(f, exponent);
}

double ana_EvalNoiseSource(CKTdeviceInterface* ckt, int kind, int node1, int node2, double value, double exponent,
                           GENinstance* instance) {
    switch (kind) {
    case 1: return ana_NoiseShotSource(ckt, node1, node2, value, instance);
    case 2: return ana_NoiseThermalSource(ckt, node1, node2, ckt->temperature, value, instance);
    // Returns the bare squared gain, leaving the density to the device; value is not used and
    // nothing is injected in a transient.
    case 3: return g_realTime ? 1.0 : gainOf(ckt, node1, node2);
    case 4: return ana_NoisePowerLawSource(ckt, node1, node2, value, exponent, instance);
    default: return 0.0;
    }
}

void ana_EvalNoiseGain(CKTdeviceInterface* ckt, int node1, int node2, double power, double* re, double* im) {
    // In a transient the outputs stay as the caller set them.
    if (g_realTime) return;
    const double dre = difference(ckt->rhs, node1, node2);
    const double dim = difference(ckt->irhs, node1, node2);
    const double f = frequencyOf(ckt);
    double r = dre, i = dim;
    // The factor applies to the amplitude, so the squared gain changes with twice the power: at
    // 100 Hz a power of -0.5 gives 0.1, or 0.01 once squared. A frequency of 0 gives a gain of 0
    // rather than a division by zero.
    if (power != 0.0) {
        if (!(f > 0.0)) {
            r = i = 0.0;
        } else if (power == -1.0) {
            r = dre / f;
            i = dim / f;
        } else {
            const double k = std::pow(f, power);
            r = dre * k;
            i = dim * k;
        }
    }
    if (re) *re = r;
    if (im) *im = i;
}

double ana_GetTransientNoise(CKTdeviceInterface* ckt, GENinstance* instance, int index, double exponent) {
    RealTimeNoiseData* data = rtnData(ckt);
    if (!data) return 0.0;
    auto found = data->states.find(instance);
    if (found == data->states.end() || index < 0 || index >= static_cast<int>(found->second.size())) return 0.0;
    RtnSourceState& s = found->second[static_cast<size_t>(index)];
    s.exponent = exponent;
    // The device scales the sample itself, so the generator must work at unit gain in either mode.
    s.gain = 1.0;
    if (exponent == 0.0 || s.bandCount() > 0) return data->fraction * s.next + (1.0 - data->fraction) * s.previous;
    s.previous = s.next = 0.0;
    return 0.0;
}

int ana_FindNoiseSourceIndex(int typeIndex, const char* name) {
    const SPICEdev* dev = dev_GetDevice(typeIndex);
    if (!name || !dev->noiseSourceNames) return 0;
    for (int i = 0; i < dev->numNoiseSources; ++i)
        if (dev->noiseSourceNames[i] && strcasecmp(dev->noiseSourceNames[i], name) == 0) return i;
    // An unknown name answers 0, the same as the first source.
    return 0;
}

int ana_RtnSetUpWith(CktCircuit* ckt, double start, double stop, double step, int mode, double tstop) {
    RealTimeNoiseData* data = ckt_GetLocalData<RealTimeNoiseData>(ckt);
    if (!data) return E_NOMEM;
    data->enabled = true;
    data->stopReached = false;
    data->start = start;
    // A stop of 0 means noise up to the end of the transient.
    data->stop = stop == 0.0 ? tstop : stop;
    data->step = step;
    // A mode of -1 takes the circuit option, or 1 when there are no options.
    data->mode = mode == -1 ? (ckt->options ? ckt->options->rtnMode : 1) : mode;
    data->fraction = 0.0;
    data->sourceCounter = data->sampleCount = 0;
    data->previousSampleTime = data->nextSampleTime = start;
    data->lastInstance = nullptr;
    // The negated tests refuse NaN as well. The data stays disabled, so the sampling and load
    // functions do nothing for it.
    if (!(data->step > 0.0) || !(data->start < data->stop)) {
        ckt_AddError(ckt, "Invalid real-time noise definition");
        data->enabled = false;
        return ER_GENERAL;
    }
    for (int t = 0; t < ckt->deviceTypeCount; ++t) {
        if (!dev_GetDevice(t)->DEVnoise || !ckt->models) continue;
        const size_t count = static_cast<size_t>(stateCountOf(t));
        for (GENmodel* m = ckt->models[t]; m; m = m->next)
            for (GENinstance* inst = m->firstInstance; inst; inst = inst->next) {
                data->states[inst].assign(count, RtnSourceState{});
                inst->noiseOutputIndex = 0;
            }
    }
    return 0;
}

int ana_RtnSampleStep(CktCircuit* ckt) {
    RealTimeNoiseData* data = static_cast<RealTimeNoiseData*>(ckt_GetLocalDataSlot(ckt, RealTimeNoiseData::typeIndex));
    if (!data) return 0;
    const double time = ckt->time;
    // At time 0 a later start only gets its breakpoint; the first sample is drawn when the run
    // arrives there.
    if (time == 0.0 && data->enabled && data->start > 0.0) {
        num_AddBreakpoint(ckt, data->start, &data->breakpointKey, nullptr);
        data->nextSampleTime = data->start;
    }
    if (!data->enabled || time < data->start) return 0;
    // A sample is due at the breakpoint this data keeps at the next sample
    // time (merged breakpoints carry another key: the time decides then); at
    // time 0 only when noise starts at 0.
    const int reached = num_GetEngineState(ckt)->breakpointKey;
    const bool due =
        time == 0.0 ? data->start == 0.0
                    : (reached != 0 && reached == data->breakpointKey) || time >= data->nextSampleTime * (1.0 - 1e-12);
    if (!due) return 0;
    if (data->stopReached) {
        data->enabled = false;
        return 0;
    }
    data->previousSampleTime = data->nextSampleTime;
    // With start 0, step 1 and stop 2.5, samples fall at 0, 1 and 2. The one at 2 is cut short at
    // 2.5 and sets stopReached, and the step that reaches 2.5 disables the noise.
    if (data->nextSampleTime + data->step < data->stop) {
        data->nextSampleTime += data->step;
    } else {
        data->nextSampleTime = data->stop;
        data->stopReached = true;
    }
    num_AddBreakpoint(ckt, data->nextSampleTime, &data->breakpointKey, nullptr);
    advanceGenerators(data);
    return 0;
}

double ana_RtnNextSampleTime(CktCircuit* ckt) {
    RealTimeNoiseData* data = static_cast<RealTimeNoiseData*>(ckt_GetLocalDataSlot(ckt, RealTimeNoiseData::typeIndex));
    return data && data->enabled ? data->nextSampleTime : -1.0;
}

int ana_RtnLoadPass(CktCircuit* ckt) {
    RealTimeNoiseData* data = static_cast<RealTimeNoiseData*>(ckt_GetLocalDataSlot(ckt, RealTimeNoiseData::typeIndex));
    // Only time points of a transient take noise: a run that ended early
    // leaves the data enabled, and a later DC or AC analysis must not see it.
    if (!data || !data->enabled || ckt->time < data->start || (ckt->mode & CktMode::TranOp) ||
        !(ckt->mode & CktMode::Tran))
        return 0;
    if (ckt->ptaActive) return 0;
    // The position between the two samples: a step of 1e-9 and a time 0.25e-9 after the previous
    // sample give 0.25, so x is three quarters previous and one quarter next.
    data->fraction = (ckt->time - data->previousSampleTime) / data->step;
    // Switches the source functions to injection for the device calls below. It must be off again
    // afterwards, or a noise analysis would get injections instead of densities.
    g_realTime = true;
    int result = 0;
    Ndata holder{data->holder};
    for (int t = 0; t < ckt->deviceTypeCount && result == 0; ++t) {
        const SPICEdev* dev = dev_GetDevice(t);
        if (dev->noTranNoise || !dev->DEVnoise || !ckt->models || !ckt->models[t]) continue;
        const int need = dev->numNoiseSources > 100 ? dev->numNoiseSources : 100;
        // Writing the last element makes ana_NoiseSetValue grow the block to the needed length.
        // All device types share it as working space.
        if (!holder.values || holder.values->length < need) ana_NoiseSetValue(&holder, need - 1, 0.0);
        // Forces the source counter back to 0. In a circuit with a single instance the next load
        // would otherwise look like a continuation and run past its states.
        data->lastInstance = nullptr;
        double total = 0.0;
        result = dev->DEVnoise(1, 2, ckt->models[t], ckt, &holder, &total);
    }
    // The calls above may have created or replaced the block, so the pointer returns to the data,
    // whose destructor releases it.
    data->holder = holder.values;
    g_realTime = false;
    return result;
}

namespace {
// A real parameter of the job by keyword; false when the job has none.
bool jobReal(JOB* job, const char* keyword, double* out) {
    IFparm row;
    if (!job || !ana_FindJobParam(job, keyword, &row)) return false;
    ParamValue v;
    if (ana_AskJobParam(job, row.paramId, &v) != 0) return false;
    // Integer and flag parameters are read from the integer member unless the answer is marked as
    // real.
    const int type = row.dataType & IF_TYPE_MASK;
    *out = (type == IF_INTEGER || type == IF_FLAG) && v.kind != PV_KIND_REAL ? v.scalar.integer : v.scalar.real;
    return true;
}
}  // namespace

int ana_RtnSetUp(CktCircuit* ckt, JOB* job) {
    // These values stand when the job lacks a keyword: a stop of 0 then becomes tstop, and a mode
    // of -1 selects the circuit option.
    double start = 0.0, stop = 0.0, step = 0.0, mode = -1.0, tstop = 0.0;
    jobReal(job, "rtnstart", &start);
    jobReal(job, "rtnstop", &stop);
    jobReal(job, "rtnstep", &step);
    jobReal(job, "rtnMode", &mode);
    jobReal(job, "tstop", &tstop);
    return ana_RtnSetUpWith(ckt, start, stop, step, static_cast<int>(mode), tstop);
}

void ana_RtnSetSeed(int seed) {
    g_seed = RandomSeed{seed, 0};
    // A kept deviate comes from the old seed and would shift the new sequence by one.
    g_keptValid = false;
}

bool ana_RtnActive() { return g_realTime; }
