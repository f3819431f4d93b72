// Device quantities an output takes at every point, answered for all the
// asked instances of one type in one pass rather than one ask each through
// the descriptor: on a large circuit the asks of the saved currents cost as
// much as the loads. A built-in device registers the pass beside its ask
// entry, and an output finds it by that entry. Each answer is the very
// value the ask gives, computed by the same expression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktLocalData.h"
#include "Ckt/DevDefs.h"

// One quantity of one instance, and where its answer goes.
struct RowAsk {
    GENinstance* instance;
    int32_t paramId;
    uint32_t at : 31;     // its place in the row
    uint32_t negate : 1;  // the row takes the answer negated
};
static_assert(sizeof(RowAsk) == 16);

// Writes every ask's answer at the circuit's present solution to its place
// in the row; the asks are of instances of the device that registered it.
using RowAskPass = void (*)(const CKTdeviceInterface* ckt, const RowAsk* asks, size_t n, double* row);

struct RowAskDevice {
    DEVaskFn ask = nullptr;
    // Whether the pass answers the quantity, with the value of its ask at
    // every point and in every analysis, as a real value; the ask never
    // fails for it.
    bool (*answers)(int32_t paramId) = nullptr;
    RowAskPass pass = nullptr;
};

// One static object in the device's file.
class RowAskRegistration {
public:
    explicit RowAskRegistration(const RowAskDevice& device);
    RowAskRegistration(const RowAskRegistration&) = delete;
    RowAskRegistration& operator=(const RowAskRegistration&) = delete;
};

// The pass registered beside a device's ask entry; null when none.
const RowAskDevice* dev_FindRowAsk(DEVaskFn ask);

// Which entry of a device's load image answers each ask of one asks array.
// Made once per array and build of the image, so that a point's pass streams
// the entries, a few tens of bytes each, instead of the asked records.
class RowAskMap {
public:
    static constexpr uint32_t kNoEntry = UINT32_MAX;  // the record answers

    // The entry of each of the `n` asks in an image of `count` entries, the
    // instances of `models` in list order, from its build `build`; made again
    // whenever the array, its length, its contents or the build is another.
    const uint32_t* entriesOf(const RowAsk* asks, size_t n, GENmodel* models, size_t count, uint64_t build);

private:
    const RowAsk* asks_ = nullptr;
    size_t n_ = 0;
    uint64_t build_ = 0;
    uint64_t digest_ = 0;
    std::vector<uint32_t> entry_;
};

// For the pass of a device whose load image `Image` keeps a RowAskMap
// `askMap`: the image and the entry of each ask when the image is built and
// fits the device's model lists as they stand, else null (the records
// answer). It never builds an image: only a transient load does.
template <class Image>
const uint32_t* dev_RowAskEntries(const CKTdeviceInterface* ckt, const RowAsk* asks, size_t n, const Image*& image) {
    if (n == 0) return nullptr;
    CktCircuit* circuit = static_cast<CktCircuit*>(const_cast<CKTdeviceInterface*>(ckt));
    Image* found = ckt_FindLocalData<Image>(circuit);
    if (!found) return nullptr;
    GENmodel* models = circuit->models[asks[0].instance->model->typeIndex];
    if (!found->fits(models)) return nullptr;
    image = found;
    return found->askMap.entriesOf(asks, n, models, found->entries.size(), found->builds());
}
