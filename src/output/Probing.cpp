/*
 * Limits how often a running analysis hands its partly filled buffers to the sink for live
 * display. Beginning probing stamps the start on the probe clock and reads the delay and the
 * period; marking turns the names the sink reports into vector indices and a count. An update
 * tests that count and the times, flushes the chosen buffers and only then notifies the sink.
 */
#include "output/Probing.h"

#include <strings.h>

#include "output/AnalysisOutput.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Timer.h"

namespace {

MakeOption g_startDelay("ProbeStartDelay", 1, true);
MakeOption g_updatePeriod("ProbeUpdatePeriod", 0.5, true);
MakeOption g_flushOnUpdate("ProbeFlushOnUpdate", false, true);

double (*g_clock)() = nullptr;

}  // namespace

void simdata_SetProbeClock(double (*clock)()) { g_clock = clock; }
double simdata_ProbeSeconds() { return g_clock ? g_clock() : seconds(); }

void AnalysisOutput::beginProbing() {
    probeTimer_ = ProbeTimer();
    probeTimer_.startTime = simdata_ProbeSeconds();
    probeTimer_.lastUpdateTime = probeTimer_.startTime;
    probeTimer_.startDelay = sp_GetDoubleOption("ProbeStartDelay");
    probeTimer_.updatePeriod = sp_GetDoubleOption("ProbeUpdatePeriod");
    getProbeInfo(probeInfo_);
    sink_->beginProbing();
}

void AnalysisOutput::markProbedVectors() {
    std::vector<std::string> names;
    probeCount_ = 0;
    sink_->getProbedVectors(names, probeCount_);
    probedVectors_.clear();
    // Without a division there are no names to match, but the count from the sink stays and still
    // lets updateProbes pass its first test.
    if (!division_) return;
    const VecVariables& vectors = division_->variables();
    for (size_t i = 0; i < vectors.size(); ++i) {
        // The reference vector always takes part: the display needs its x axis.
        bool probed = hasScale_ && i == 0;
        for (size_t k = 0; !probed && k < names.size(); ++k)
            probed = strcasecmp(names[k].c_str(), vectors.name(i)) == 0;
        if (probed) probedVectors_.push_back(int(i));
    }
}

void AnalysisOutput::getProbeInfo(ProbeUpdateInfo& info) const {
    info.start = start_;
    info.stop = stop_;
    info.logarithmic = logarithmic_ != 0;
    info.appending = appending_;
    info.complex = complex_;
    info.baseName = baseName_;
    info.referenceName = referenceName_;
}

void AnalysisOutput::updateProbes(const ProbeUpdateInfo& info, bool force) {
    if (probeCount_ < 1) return;
    const double now = simdata_ProbeSeconds();
    // Both limits must have passed unless forced. With a start at 10, a delay of 1 and a period of
    // 0.5, nothing happens before 11, and an update at 11.2 puts the next at 11.7 or later.
    if (!force && (probeTimer_.startTime + probeTimer_.startDelay > now ||
                   probeTimer_.lastUpdateTime + probeTimer_.updatePeriod > now))
        return;
    const bool flushAll = sp_GetBoolOption("ProbeFlushOnUpdate");
    // The first update gives the display something of every vector.
    if (probeTimer_.updateCount == 0 || flushAll)
        for (size_t k = 0; k < buffers_.size(); ++k)
            if (flushAll || buffers_.totalBytes(k) == 0) buffers_.flush(k);
    // The indices were collected in rising order, so walking backwards flushes a probed vector 0
    // last.
    if (!flushAll)
        for (auto it = probedVectors_.rbegin(); it != probedVectors_.rend(); ++it)
            if (size_t(*it) < buffers_.size()) buffers_.flush(size_t(*it));
    // This is the time read before the flushes, so their duration counts towards the period.
    probeTimer_.lastUpdateTime = now;
    ++probeTimer_.updateCount;
    sink_->updateProbes(info);
}

void simdata_UpdateProbes(AnalysisOutput* output, bool force) {
    if (!output || !output->hasReference() || output->probeCount() < 1) return;
    output->updateProbes(output->probeInfo_, force);
}
