// Device quantities an output takes at every point, answered for all the
// asked instances of one type in one pass rather than one ask each through
// the descriptor: on a large circuit the asks of the saved currents cost as
// much as the loads. A built-in device registers the pass beside its ask
// entry, and an output finds it by that entry. Each answer is the very
// value the ask gives, computed by the same expression.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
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
// `plan` names the asks array as it stands: the same number promises the
// same asks in the same places, so that a device may keep what it derives
// from them without reading them again (dev_NewRowAskPlan gives each new
// array its own).
using RowAskPass = void (*)(const CKTdeviceInterface* ckt, const RowAsk* asks, size_t n, uint64_t plan, double* row);

// A number no asks array has had before.
uint64_t dev_NewRowAskPlan();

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

// The entry of each of the `n` asks in a load image of `count` entries, the
// instances of `models` in list order (kNoEntryOfAsk where none is).
constexpr uint32_t kNoEntryOfAsk = UINT32_MAX;
std::vector<uint32_t> dev_RowAskEntryIndices(const RowAsk* asks, size_t n, GENmodel* models, size_t count);

// What a device's pass reads of each ask and of its load image entry, kept
// in the asks' order: a point's pass streams these few bytes an ask instead
// of the ask's entry line through a map onto the entries. Each item comes
// with a factor (a conductance, a multiplier), kept once for all when every
// ask's is the same, as the multipliers mostly are. Made once per asks array
// and build of the image.
template <class Item>
struct RowAskItems {
    const Item* items = nullptr;      // null: the records answer
    const double* factors = nullptr;  // each ask's, or null: `shared` is all
    double shared = 0.0;

    double factor(size_t k) const { return factors ? factors[k] : shared; }
};

template <class Item>
class RowAskPlan {
public:
    using ItemType = Item;

    // The items of the `n` asks of `plan` in an image of `count` entries, the
    // instances of `models` in list order, from its build `build`;
    // `itemOf(ask, entry, factor)` makes one and gives its factor (entry is
    // kNoEntryOfAsk where none is; an item its record answers has none).
    template <class F>
    RowAskItems<Item> itemsOf(const RowAsk* asks, size_t n, uint64_t plan, GENmodel* models, size_t count,
                              uint64_t build, F&& itemOf) {
        if (plan != plan_ || n != items_.size() || build != build_) make(asks, n, models, count, itemOf);
        plan_ = plan;
        build_ = build;
        return {items_.data(), factors_.empty() ? nullptr : factors_.data(), shared_};
    }

private:
    template <class F>
    void make(const RowAsk* asks, size_t n, GENmodel* models, size_t count, F&& itemOf) {
        // The old items go before the new are made: only one set is held.
        std::vector<Item>().swap(items_);
        std::vector<double>().swap(factors_);
        const std::vector<uint32_t> entry = dev_RowAskEntryIndices(asks, n, models, count);
        items_.reserve(n);
        bool any = false;
        for (size_t k = 0; k < n; ++k) {
            std::optional<double> factor;
            items_.push_back(itemOf(asks[k], entry[k], factor));
            if (factor && !any) {
                shared_ = *factor;
                any = true;
            }
            const double f = factor.value_or(shared_);
            if (factors_.empty() && std::bit_cast<uint64_t>(f) != std::bit_cast<uint64_t>(shared_)) {
                // Another factor: each ask keeps its own from here on.
                factors_.reserve(n);
                factors_.assign(k, shared_);
            }
            if (!factors_.empty()) factors_.push_back(f);
        }
    }

    uint64_t plan_ = 0;
    uint64_t build_ = 0;
    std::vector<Item> items_;
    std::vector<double> factors_;
    double shared_ = 0.0;
};

// For the pass of a device whose load image `Image` keeps a RowAskPlan
// `askPlan`: the items of the asks, `itemOf(entries, ask, entry, factor)`
// each, when the image is built and fits the device's model lists as they
// stand, else none (the records answer). It never builds an image: only a
// transient load does.
template <class Image, class F>
RowAskItems<typename decltype(Image::askPlan)::ItemType> dev_RowAskItems(const CKTdeviceInterface* ckt,
                                                                         const RowAsk* asks, size_t n, uint64_t plan,
                                                                         F&& itemOf) {
    if (n == 0) return {};
    CktCircuit* circuit = static_cast<CktCircuit*>(const_cast<CKTdeviceInterface*>(ckt));
    Image* found = ckt_FindLocalData<Image>(circuit);
    if (!found) return {};
    GENmodel* models = circuit->models[asks[0].instance->model->typeIndex];
    if (!found->fits(models)) return {};
    return found->askPlan.itemsOf(asks, n, plan, models, found->entries.size(), found->builds(),
                                  [&](const RowAsk& a, uint32_t entry, std::optional<double>& factor) {
                                      return itemOf(found->entries.data(), a, entry, factor);
                                  });
}
