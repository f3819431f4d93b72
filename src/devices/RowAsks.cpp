#include "devices/RowAsks.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {
// Made on first use: the registrations run among the other static objects.
std::vector<RowAskDevice>& rowAskDevices() {
    static std::vector<RowAskDevice> devices;
    return devices;
}

// A digest of what each ask asks, place by place: an asks array made anew
// where an old one lay, of the same length, is told apart by its contents.
// Each term is mixed alone, so the loop is no chain of multiplies.
uint64_t digestOf(const RowAsk* asks, size_t n) {
    uint64_t digest = n;
    for (size_t k = 0; k < n; ++k) {
        const uint64_t key =
            (reinterpret_cast<uintptr_t>(asks[k].instance) ^ (uint64_t(uint32_t(asks[k].paramId)) << 40)) +
            k * 0x9E3779B97F4A7C15ull;
        const uint64_t mixed = key * 0xBF58476D1CE4E5B9ull;
        digest += mixed ^ (mixed >> 31);
    }
    return digest;
}
}  // namespace

RowAskRegistration::RowAskRegistration(const RowAskDevice& device) { rowAskDevices().push_back(device); }

const RowAskDevice* dev_FindRowAsk(DEVaskFn ask) {
    if (!ask) return nullptr;
    for (const RowAskDevice& d : rowAskDevices())
        if (d.ask == ask) return &d;
    return nullptr;
}

const uint32_t* RowAskMap::entriesOf(const RowAsk* asks, size_t n, GENmodel* models, size_t count, uint64_t build) {
    const uint64_t digest = digestOf(asks, n);
    if (asks == asks_ && n == n_ && build == build_ && digest == digest_) return entry_.data();
    // Each instance with its entry, in address order to look the asks up in;
    // freed once the map is made.
    using Place = std::pair<const GENinstance*, uint32_t>;
    std::vector<Place> byAddress;
    byAddress.reserve(count);
    for (GENmodel* m = models; m; m = m->next)
        for (const GENinstance* i = m->firstInstance; i; i = i->next)
            byAddress.push_back({i, uint32_t(byAddress.size())});
    const auto before = [](const Place& a, const Place& b) {
        return std::less<const GENinstance*>()(a.first, b.first);
    };
    std::sort(byAddress.begin(), byAddress.end(), before);
    std::vector<uint32_t> entry(n, kNoEntry);
    for (size_t k = 0; k < n; ++k) {
        const Place key{asks[k].instance, 0};
        const auto at = std::lower_bound(byAddress.begin(), byAddress.end(), key, before);
        if (at != byAddress.end() && at->first == asks[k].instance) entry[k] = at->second;
    }
    entry_.swap(entry);
    asks_ = asks;
    n_ = n;
    build_ = build;
    digest_ = digest;
    return entry_.data();
}
