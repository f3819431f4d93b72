#include "devices/RowAsks.h"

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
