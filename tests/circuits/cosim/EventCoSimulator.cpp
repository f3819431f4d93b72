// A co-simulator for the end-to-end tests of event-driven outputs: it owns
// one output, "dclk", whose samples are fixed in time, and delivers them to
// the engine's output requests. It follows the time of the analysis from the
// time points the engine accepts; a request at a transient point gets every
// sample up to that time not yet delivered, a request outside a transient
// the present value alone.

#include <cstring>

#include "Ckt/ExtSim.h"

namespace {

struct Sample {
    double time, value;
};
// A repeated value (at 2e-4) is not a change and must leave no step.
constexpr Sample kSamples[] = {{0.0, 0.0}, {1e-4, 1.0}, {2e-4, 1.0}, {3e-4, 0.0}, {4e-4, 1.0}};
constexpr int kSampleCount = int(sizeof kSamples / sizeof kSamples[0]);

double g_now = 0.0;      // the last time point the engine accepted
int g_delivered = 0;     // samples delivered in this analysis

int beginAnalysis(ExtVudHandle, CktCircuit*, unsigned char, int32_t) {
    g_now = 0.0;
    g_delivered = 0;
    return 1;
}

int pointAccepted(ExtVudHandle, CktCircuit*, double time) {
    g_now = time;
    return 1;
}

int getOutputNames(ExtVudHandle, CktCircuit*, ExtVudTextSink* sink) {
    sink->add(sink, "dclk");
    return 1;
}

int requestOutput(ExtVudHandle, CktCircuit*, const char* name, ExtVudOutputRequest* request,
                  unsigned char presentValue) {
    if (!name || std::strcmp(name, "dclk") != 0) return 0;
    if (!request || !request->sample) return 1;
    if (presentValue) {
        double value = kSamples[0].value;
        for (const Sample& s : kSamples)
            if (s.time <= g_now) value = s.value;
        request->sample(request, g_now, value);
        return 1;
    }
    for (; g_delivered < kSampleCount && kSamples[g_delivered].time <= g_now; ++g_delivered)
        request->sample(request, kSamples[g_delivered].time, kSamples[g_delivered].value);
    return 1;
}

ExtVudInterface g_interface = [] {
    ExtVudInterface x{};
    x.beginAnalysis = beginAnalysis;
    x.pointAccepted = pointAccepted;
    x.getOutputNames = getOutputNames;
    x.requestOutput = requestOutput;
    return x;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) void extsim_Initialise(ExtVudInterface** out) { *out = &g_interface; }
