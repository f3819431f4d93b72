// Device quantities an output takes at every point, answered for all the
// asked instances of one type in one pass rather than one ask each through
// the descriptor: on a large circuit the asks of the saved currents cost as
// much as the loads. A built-in device registers the pass beside its ask
// entry, and an output finds it by that entry. Each answer is the very
// value the ask gives, computed by the same expression.
#pragma once

#include <cstddef>
#include <cstdint>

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
