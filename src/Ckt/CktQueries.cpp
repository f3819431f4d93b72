/*
 * Answers questions about a circuit from its option and statistics records and from the device
 * descriptor of an instance's type. For currents and terminals a device's own hook decides when it
 * has one; otherwise the fixed tables in the descriptor answer. The current search sizes a buffer
 * by count, fills it through the current listing and then compares names. The terminal name
 * functions rest on the terminal description, and the last functions only forward to the
 * co-simulator layer.
 */
#include "Ckt/CktQueries.h"
#include "Ckt/CktMode.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/ExtSim.h"
#include "Ckt/DeviceRegistry.h"

// Only the scalar is written, not the kind, so the caller must know from the id whether to read a
// real, an integer or text.
int ckt_AskStaticOption(CktCircuit* c, int id, ParamValue* v) {
    if (!c || !v || !c->optionsAlias) return -1;
    const CktOptions& o = *c->optionsAlias;
    // A circuit without statistics answers its counters and times as zero instead of failing.
    const CktStatistics zero{};
    const CktStatistics& s = c->statistics ? *c->statistics : zero;
    auto real = [v](double x) {
        v->scalar.real = x;
        return 0;
    };
    auto integer = [v](int32_t x) {
        // Cleared at pointer width first, so no stale bytes remain beside the 32-bit integer; the
        // other order would wipe the value.
        v->scalar.pointer = nullptr;
        v->scalar.integer = x;
        return 0;
    };
    switch (id) {
    case 0: return real(o.temp);
    // Held in kelvin but answered in Celsius: with an offset of 273.15, 300.15 reads as 27.
    case 1: return real(o.tnom - kCelsiusOffset);
    case 2: return real(c->gmin);
    case 3: return real(s.diagGmin);
    case 4: return integer(s.iteration);
    case 5: v->scalar.text = o.method; return 0;
    case 7: return integer(s.totalIterations);
    case 8: return integer(s.tranIterations);
    case 9: return integer(c->nextNodeNumber);
    case 10: return integer(s.tranTimePoints);
    case 11: return integer(s.acceptedTimePoints);
    case 12: return integer(s.statCountB);
    case 13: return real(s.analysisTime);
    case 14: return real(s.tranTime);
    case 15: return real(s.reorderTime);
    case 16: return real(s.luTime);
    case 17: return real(s.solveTime);
    case 18: return real(s.tranLuTime);
    case 19: return real(s.tranSolveTime);
    case 20: return real(s.statTimeA);
    case 22: return real(s.loadTime);
    // Ids 6 and 21 also end here, with the value left untouched.
    default: return -1;
    }
}

const char* ckt_GetErrorMessage(int code) {
    const ErrorCodeInfo* info = code != 0 ? net_GetErrorCodeInfo(code) : nullptr;
    return (info && info->message) ? info->message : "Unknown";
}

// On entry count is the room in records, on return the number the device has, which may be larger.
// With 4 currents and room for 2, two records are copied and count reads 4. Null records ask for
// the count alone.
int ckt_GetDeviceCurrents(CktCircuit* c, GENinstance* inst, int* count, IFcurrentInfo* records) {
    if (!count || !inst) return E_BADPARM;
    if (inst->hostData && inst->hostData->hidden) {
        *count = 0;
        return 0;
    }
    SPICEdev* dev = dev_GetDevice(ckt_InstanceType(inst));
    if (dev->DEVcurrentInfo) return dev->DEVcurrentInfo(c, inst, count, records);
    const int room = *count;
    *count = dev->numCurrents;
    if (!records) return 0;
    if (!dev->currents) return E_NODEV;
    const int n = room < dev->numCurrents ? room : dev->numCurrents;
    for (int k = 0; k < n; ++k) records[k] = dev->currents[k];
    return 0;
}

namespace {
// True when want is base plus one suffix letter, ignoring case: base "ib" with suffix 'p' accepts
// "IBP" but not "IB" or "IBPX". The prefix match comes first because it proves want has at least n
// characters, so want[n] can be read.
bool nameWithSuffix(const char* base, char suffix, const char* want) {
    const size_t n = strlen(base);
    return strncasecmp(base, want, n) == 0 && tolower(static_cast<unsigned char>(want[n])) == suffix &&
           want[n + 1] == '\0';
}
}  // namespace

// A miss answers E_NOTFOUND in every case, also for hidden instances and for
// devices without currents, so that callers need not inspect the record.
int ckt_FindDeviceCurrent(CktCircuit* c, GENinstance* inst, const char* name, IFcurrentInfo* info, int* negated) {
    if (!inst) return E_BADPARM;
    if (!name) return E_NOTFOUND;
    if (inst->hostData && inst->hostData->hidden) return E_NOTFOUND;
    SPICEdev* dev = dev_GetDevice(ckt_InstanceType(inst));
    int count = 0;
    if (dev->DEVcurrentInfo)
        dev->DEVcurrentInfo(c, inst, &count, nullptr);
    else
        count = dev->numCurrents;
    if (count <= 0) return E_NOTFOUND;
    std::vector<IFcurrentInfo> all(static_cast<size_t>(count));
    int got = count;
    if (ckt_GetDeviceCurrents(c, inst, &got, all.data()) != 0) return E_NOTFOUND;
    // A hook may deliver fewer records than it first announced; only those are searched.
    if (got < count) count = got;
    // Searched from the end, so of two records with the same name the later one wins.
    for (int k = count - 1; k >= 0; --k) {
        const IFcurrentInfo& ci = all[static_cast<size_t>(k)];
        const char* n = ci.currentName ? ci.currentName : "";
        // A current with this flag bit answers only to its name plus p or n, not to the bare name.
        const bool pin = (ci.currentFlags & 1) != 0;
        const bool found = pin ? nameWithSuffix(n, 'p', name) : strcasecmp(n, name) == 0;
        if (found) {
            if (info) *info = ci;
            return 0;
        }
        // The n form is accepted only from callers that can take the sign. The flag is set here
        // and not cleared elsewhere, so it must be 0 on entry.
        if (negated && pin && nameWithSuffix(n, 'n', name)) {
            if (info) *info = ci;
            *negated = 1;
            return 0;
        }
    }
    return E_NOTFOUND;
}

// The type is used only when instance or circuit is null.
int ckt_GetTerminalCount(CktCircuit* c, GENinstance* inst, int type) {
    if (inst && c) {
        SPICEdev* dev = dev_GetDevice(ckt_InstanceType(inst));
        if (dev->DEVterminalInfo) {
            int count = 0;
            dev->DEVterminalInfo(c, inst, &count, nullptr);
            return count;
        }
        return dev->DEVpublic.numTerminals != 0 ? dev->DEVpublic.numTerminals : dev->DEVpublic.numConnections;
    }
    if (type < 0) return 0;
    SPICEdev* dev = dev_GetDevice(type);
    // With a hook the terminals depend on the instance, so the type alone gives none.
    if (dev->DEVterminalInfo) return 0;
    return dev->DEVpublic.numTerminals != 0 ? dev->DEVpublic.numTerminals : dev->DEVpublic.numConnections;
}

namespace {
// Leaves the description as the caller set it when the index is out of range or no table exists.
// Connections are consulted only when the device declares no terminals.
void describeFromDescriptor(const SPICEdev* dev, int index, VoltInfo* d) {
    const IFdevice& pub = dev->DEVpublic;
    if (pub.numTerminals > 0) {
        if (index < 0 || index >= pub.numTerminals) return;
        if (pub.terminalInfo) {
            *d = pub.terminalInfo[index];
        } else if (pub.terminalNames) {
            d->voltName = pub.terminalNames[index];
        }
        return;
    }
    if (index < 0 || index >= pub.numConnections || !pub.connections) return;
    const CodeModelConnection* conn = static_cast<const CodeModelConnection*>(pub.connections) + index;
    d->voltName = conn->name;
    // Direction 0 becomes kind 1, direction 1 becomes kind 2, and anything else 0.
    d->voltKind = conn->direction == 0 ? 1 : (conn->direction == 1 ? 2 : 0);
}
}  // namespace

void ckt_GetTerminalInfo(CktCircuit* c, GENinstance* inst, int type, int index, VoltInfo* d) {
    if (!d) return;
    *d = VoltInfo{nullptr, nullptr, 0};
    if (inst) {
        SPICEdev* dev = dev_GetDevice(ckt_InstanceType(inst));
        if (dev->DEVterminalInfo) {
            int count = 0;
            VoltInfo* table = nullptr;
            dev->DEVterminalInfo(c, inst, &count, &table);
            // Copied only when the index lies inside the table the hook returned; otherwise the
            // cleared description stands.
            if (table && index >= 0 && index < count) *d = table[index];
            return;
        }
        describeFromDescriptor(dev, index, d);
        return;
    }
    if (type < 0) return;
    SPICEdev* dev = dev_GetDevice(type);
    if (dev->DEVterminalInfo) return;
    describeFromDescriptor(dev, index, d);
}

void ckt_GetTerminalName(CktCircuit* c, GENinstance* inst, int type, int index, JString& name, JString& discipline) {
    VoltInfo d;
    ckt_GetTerminalInfo(c, inst, type, index, &d);
    name = d.voltName ? d.voltName : "";
    discipline = d.voltText ? d.voltText : "";
}

JString& ckt_GetTerminalNameString(JString& out, CktCircuit* c, GENinstance* inst, int type, int index) {
    VoltInfo d;
    ckt_GetTerminalInfo(c, inst, type, index, &d);
    out = d.voltName ? d.voltName : "";
    return out;
}

bool ckt_BindInstancePorts(CktCircuit* c, GENinstance* inst, const char* connection, int a, int b,
                           const char* portType) {
    return ckt_ExtVudBindPorts(c, inst, connection, a, b, portType);
}

bool ckt_GetEventOutputNames(CktCircuit* c, StringList& out) { return ckt_ExtVudGetOutputNames(c, out); }

bool ckt_GetBridgeRequests(CktCircuit* c, void* callerData, int* out) {
    return ckt_ExtVudGetBridgeRequests(c, callerData, out);
}
