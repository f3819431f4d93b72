// The analysis-settings record and its wire form. Each field is written by
// value, least significant byte first, so the bytes do not depend on how the
// host lays out or orders a record.
#include "output/AnalysisSettings.h"

#include <bit>
#include <cstring>

namespace {

void multiStepDefaults(FeSweepSettings& s) {
    s.mode = FeSweepMonte;
    s.type = FeSweepLin;
    s.start = 1000.0;
    s.stop = 2000.0;
    s.steps = 10.0;
}

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(uint8_t(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void f64(double v) {
        const uint64_t b = std::bit_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i) out_.push_back(uint8_t(b >> (8 * i)));
    }
    void byte(uint8_t v) { out_.push_back(v); }
    void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    template <size_t N>
    void bytes(const uint8_t (&b)[N]) {
        out_.insert(out_.end(), b, b + N);
    }
    // A name field: its text up to the first zero, then zeros to the end,
    // whatever the bytes after a terminator held.
    template <size_t N>
    void text(const char (&t)[N]) {
        const size_t n = strnlen(t, N - 1);
        out_.insert(out_.end(), t, t + n);
        zeros(N - n);
    }

private:
    std::vector<uint8_t>& out_;
};

}  // namespace

AnalysisSettings::AnalysisSettings() {
    multiStepDefaults(tranSteps);
    multiStepDefaults(acSteps);
    multiStepDefaults(dcSteps);
    multiStepDefaults(noiseSteps);
    multiStepDefaults(tfSteps);
    acSweep.mode = noiseSweep.mode = tfSweep.mode = FeSweepFreq;
    acSweep.type = noiseSweep.type = tfSweep.type = FeSweepDec;
    noiseSweep.extra = 1000.0;
    dcSweep.mode = FeSweepDevice;
    dcSweep.type = FeSweepLin;
    snapshots.type = 0;
}

void simdata_SetOptionKeyword(OptionSetting& entry, const char* keyword) {
    std::memset(entry.keyword, 0, sizeof entry.keyword);
    if (keyword) std::strncpy(entry.keyword, keyword, sizeof entry.keyword - 1);
}

void simdata_SetOptionText(OptionSetting& entry, const char* text) {
    std::memset(entry.value.text, 0, sizeof entry.value.text);
    if (text) std::strncpy(entry.value.text, text, sizeof entry.value.text - 1);
}

void simdata_EncodeSweepSettings(const FeSweepSettings& s, std::vector<uint8_t>& out) {
    Writer w(out);
    w.i32(s.mode);
    w.i32(s.type);
    w.text(s.deviceName);
    w.text(s.paramName);
    w.f64(s.start);
    w.f64(s.stop);
    w.f64(s.steps);
    w.f64(s.extra);
    for (float v : s.list) w.f32(v);
    w.i32(s.listCount);
    w.byte(s.single);
    w.zeros(3);
}

std::vector<uint8_t> simdata_EncodeAnalysisSettings(const AnalysisSettings& a) {
    std::vector<uint8_t> out;
    out.reserve(kAnalysisSettingsBytes + 4 + a.options.size() * sizeof(OptionSetting));
    Writer w(out);
    w.i32(int32_t(kAnalysisSettingsBytes));
    w.zeros(4);
    w.f64(a.tstop);
    w.f64(a.tmax);
    w.zeros(8);
    w.f64(a.tstep);
    w.f64(a.tstart);
    w.f64(a.fast);
    w.byte(a.uic);
    w.zeros(7);
    for (const FeSweepSettings* s : {&a.tranSteps, &a.acSweep, &a.acSteps, &a.dcSweep, &a.dcSteps, &a.noiseSweep,
                                     &a.noiseSteps})
        simdata_EncodeSweepSettings(*s, out);
    w.text(a.noiseOutput);
    w.text(a.noiseReference);
    w.text(a.noiseSource);
    simdata_EncodeSweepSettings(a.tfSweep, out);
    simdata_EncodeSweepSettings(a.tfSteps, out);
    w.text(a.tfOutput);
    w.text(a.tfReference);
    w.text(a.tfSource);
    w.i32(a.tfCurrentMode);
    w.zeros(6);
    w.bytes(a.selected);
    w.zeros(2);
    w.bytes(a.found);
    w.zeros(2);
    w.bytes(a.stepsFound);
    w.zeros(2);
    w.bytes(a.stepsFoundCopy);
    w.zeros(8);
    w.f64(a.rtnStep);
    w.f64(a.rtnStart);
    w.f64(a.rtnStop);
    w.byte(a.rtnGiven);
    w.byte(a.rtnEnabled);
    w.zeros(2);
    w.i32(a.rtnMode);
    simdata_EncodeSweepSettings(a.snapshots, out);
    w.i32(a.snapshotContent);
    w.zeros(4);
    w.i32(int32_t(a.options.size()));
    for (const OptionSetting& o : a.options) {
        w.text(o.keyword);
        const size_t valueAt = out.size();
        switch (o.kind) {
        case FeOptionReal: w.f64(o.value.real); break;
        case FeOptionInteger: w.i32(o.value.integer); break;
        case FeOptionFlag: w.byte(o.value.flag ? 1 : 0); break;
        case FeOptionText: w.text(o.value.text); break;
        default: break;
        }
        w.zeros(valueAt + sizeof o.value - out.size());
        w.i32(o.kind);
        w.zeros(4);
    }
    return out;
}
