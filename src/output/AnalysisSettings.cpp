// The analysis-settings record and its wire form. Each field is written by
// value, least significant byte first, so the bytes do not depend on how the
// host lays out or orders a record.
#include "output/AnalysisSettings.h"

#include "platform/brismol/CopyData.h"

#include <cstring>

namespace {

// Sets just these five fields; the names, extra, list and single keep the zeros of their member
// initialisers.
void multiStepDefaults(FeSweepSettings& s) {
    s.mode = FeSweepMonte;
    s.type = FeSweepLin;
    s.start = 1000.0;
    s.stop = 2000.0;
    s.steps = 10.0;
}

// A name field: its text up to the first zero, then zeros to the end,
// whatever the bytes after a terminator held.
template <size_t N>
void text(ByteWriter& w, const char (&t)[N]) {
    // The bound of N - 1 leaves room for at least one zero: a 64-byte field filled without a
    // terminator goes out as 63 characters and a zero.
    const size_t n = strnlen(t, N - 1);
    w.raw(t, n);
    w.zeros(N - n);
}

// For flag arrays, where a zero is a value and not an end: all N bytes go out as they stand.
template <size_t N>
void bytes(ByteWriter& w, const uint8_t (&b)[N]) {
    w.raw(b, N);
}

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
    // Clearing the whole field first removes the tail of a longer earlier keyword and keeps the
    // last byte zero, which strncpy does not write when it cuts.
    std::memset(entry.keyword, 0, sizeof entry.keyword);
    if (keyword) std::strncpy(entry.keyword, keyword, sizeof entry.keyword - 1);
}

// Leaves the entry's kind alone: the encoder sends this text only when the caller also sets kind
// to FeOptionText.
void simdata_SetOptionText(OptionSetting& entry, const char* text) {
    std::memset(entry.value.text, 0, sizeof entry.value.text);
    if (text) std::strncpy(entry.value.text, text, sizeof entry.value.text - 1);
}

void simdata_EncodeSweepSettings(const FeSweepSettings& s, std::vector<uint8_t>& out) {
    ByteWriter w(out);
    w.i32(s.mode);
    w.i32(s.type);
    text(w, s.deviceName);
    text(w, s.paramName);
    w.real(s.start);
    w.real(s.stop);
    w.real(s.steps);
    w.real(s.extra);
    // All 64 places are written whatever listCount says, which keeps the block at 432 bytes: 8 +
    // 128 + 32 + 256 + 8.
    for (float v : s.list) w.f32(v);
    w.i32(s.listCount);
    w.byte(s.single);
    w.zeros(3);
}

std::vector<uint8_t> simdata_EncodeAnalysisSettings(const AnalysisSettings& a) {
    std::vector<uint8_t> out;
    out.reserve(kAnalysisSettingsBytes + 4 + a.options.size() * sizeof(OptionSetting));
    ByteWriter w(out);
    // The size comes from the constant; the record's own size field is not read.
    w.i32(int32_t(kAnalysisSettingsBytes));
    w.zeros(4);
    w.real(a.tstop);
    w.real(a.tmax);
    w.zeros(8);
    w.real(a.tstep);
    w.real(a.tstart);
    w.real(a.fast);
    w.byte(a.uic);
    w.zeros(7);
    for (const FeSweepSettings* s : {&a.tranSteps, &a.acSweep, &a.acSteps, &a.dcSweep, &a.dcSteps, &a.noiseSweep,
                                     &a.noiseSteps})
        simdata_EncodeSweepSettings(*s, out);
    text(w, a.noiseOutput);
    text(w, a.noiseReference);
    text(w, a.noiseSource);
    simdata_EncodeSweepSettings(a.tfSweep, out);
    simdata_EncodeSweepSettings(a.tfSteps, out);
    text(w, a.tfOutput);
    text(w, a.tfReference);
    text(w, a.tfSource);
    w.i32(a.tfCurrentMode);
    // Stands for pad3: 4336 + 4 + 6 puts the selected flags at 4346. Each run of zeros here must
    // match its pad in the record, or every later field shifts.
    w.zeros(6);
    bytes(w, a.selected);
    w.zeros(2);
    bytes(w, a.found);
    w.zeros(2);
    bytes(w, a.stepsFound);
    w.zeros(2);
    bytes(w, a.stepsFoundCopy);
    w.zeros(8);
    w.real(a.rtnStep);
    w.real(a.rtnStart);
    w.real(a.rtnStop);
    w.byte(a.rtnGiven);
    w.byte(a.rtnEnabled);
    w.zeros(2);
    w.i32(a.rtnMode);
    simdata_EncodeSweepSettings(a.snapshots, out);
    w.i32(a.snapshotContent);
    w.zeros(4);
    w.i32(int32_t(a.options.size()));
    for (const OptionSetting& o : a.options) {
        text(w, o.keyword);
        const size_t valueAt = out.size();
        switch (o.kind) {
        case FeOptionReal: w.real(o.value.real); break;
        case FeOptionInteger: w.i32(o.value.integer); break;
        case FeOptionFlag: w.byte(o.value.flag ? 1 : 0); break;
        case FeOptionText: text(w, o.value.text); break;
        default: break;
        }
        // Fills the value up to the union's 264 bytes, so each entry takes 304: a real writes 8
        // and gets 256 zeros, a kind without a case gets 264.
        w.zeros(valueAt + sizeof o.value - out.size());
        w.i32(o.kind);
        w.zeros(4);
    }
    return out;
}
