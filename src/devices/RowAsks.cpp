#include "devices/RowAsks.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>

namespace {
// Made on first use: the registrations run among the other static objects.
std::vector<RowAskDevice>& rowAskDevices() {
    static std::vector<RowAskDevice> devices;
    return devices;
}
}  // namespace

RowAskRegistration::RowAskRegistration(const RowAskDevice& device) { rowAskDevices().push_back(device); }

const RowAskDevice* dev_FindRowAsk(DEVaskFn ask) {
    if (!ask) return nullptr;
    for (const RowAskDevice& d : rowAskDevices())
        if (d.ask == ask) return &d;
    return nullptr;
}

uint64_t dev_NewRowAskPlan() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

std::vector<uint32_t> dev_RowAskEntryIndices(const RowAsk* asks, size_t n, GENmodel* models, size_t count) {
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
    std::vector<uint32_t> entry(n, kNoEntryOfAsk);
    for (size_t k = 0; k < n; ++k) {
        const Place key{asks[k].instance, 0};
        const auto at = std::lower_bound(byAddress.begin(), byAddress.end(), key, before);
        if (at != byAddress.end() && at->first == asks[k].instance) entry[k] = at->second;
    }
    return entry;
}
