/*
 * Connects circuits to external co-simulators that are loaded from libraries and called through
 * tables of function pointers. Loading puts each interface into a process-wide registry, and its
 * position there also selects its handle in a circuit's SimulatorInstances. Circuit creation lets
 * each co-simulator store its handle, the run-time calls pass that handle back, and deletion
 * clears it. Notifications go to all co-simulators, while commands, output requests and statistics
 * stop at the first that accepts. Both kinds go from the last registered to the first.
 */
#include "Ckt/ExtSim.h"

#include <strings.h>

#include <cfloat>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktErrors.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Library.h"

int SimulatorInstances::typeIndex = CktLocalData::allocateTypeIndex();

SimulatorInstances::~SimulatorInstances() = default;

SimulatorInstances* ckt_GetSimulatorInstances(CktCircuit* circuit) {
    return circuit ? ckt_GetLocalData<SimulatorInstances>(circuit) : nullptr;
}

namespace {

// The co-simulator libraries looked for in the "devices" folder.
const char* const kLibraryNames[] = {"XSpice"};
const char* const kLibraryFolder = "devices";

// Entries 0 to count - 1 are non-null and keep their order, because circuits index their handles
// by the same position. Removing or reordering an entry would pair handles with the wrong
// co-simulator.
struct Registry {
    ExtVudInterface* interfaces[kMaxExtSims] = {};
    int count = 0;
    bool loaded = false;
    ExtSimDeviceLoader deviceLoader = nullptr;
    ExtSimCommandRegistrar commandRegistrar = nullptr;
};

Registry& registry() {
    // Built on first use, so the setters and the start-up object can reach it during static
    // construction, whatever the order of the source files.
    static Registry instance;
    return instance;
}

void sinkAdd(ExtVudTextSink* sink, const char* text) {
    // Prepending puts the latest text at the head, which is where headText looks for a reply or an
    // error message.
    if (sink && text) sink->texts.prepend(text);
}

// Collects what a co-simulator reports through the add callback. The pointer from headText belongs
// to the list, so it must be used or copied while the sink exists.
struct Sink : ExtVudTextSink {
    Sink() { add = sinkAdd; }
    const char* headText() const { return texts.head ? texts.head->text.c_str() : ""; }
};

// Replaces the caller's list with the collected texts, newest first.
void copyOut(const Sink& sink, StringList& out) {
    out.clear();
    for (StringListNode* node = sink.texts.head; node; node = node->next) out.append(node->text.c_str());
}

// Answers 0 when there is no circuit. The index is not checked here, so it must come from the
// registry.
ExtVudHandle handleOf(CktCircuit* circuit, int index) {
    SimulatorInstances* instances = ckt_GetSimulatorInstances(circuit);
    return instances ? instances->handles[index] : 0;
}

// Calls `call(interface, index)` on every co-simulator from the last
// registered to the first; true only when every one answered true.
template <typename F>
bool broadcast(F call) {
    // Does not stop at a false answer, so one failing co-simulator cannot keep the others from
    // being notified. With none registered the answer is true.
    Registry& reg = registry();
    bool all = true;
    for (int i = reg.count - 1; i >= 0; --i)
        if (!call(*reg.interfaces[i], i)) all = false;
    return all;
}

// Passes on the names of all registered co-simulators each time, so after a later library load the
// registrar receives the earlier names again.
void registerCommands() {
    StringList names;
    ckt_ExtVudGetCommandNames(names);
    if (ExtSimCommandRegistrar registrar = registry().commandRegistrar)
        for (StringListNode* node = names.head; node; node = node->next) registrar(node->text.c_str());
}

void loadLibrary(const char* name) {
    auto init =
        reinterpret_cast<ExtSimInitialiseFn>(sp_GetLibraryFunction(name, "extsim_Initialise", true, kLibraryFolder));
    // A library that is absent or lacks the entry point is skipped without an error, so
    // co-simulators stay optional.
    if (!init) return;
    ExtVudInterface* iface = nullptr;
    init(&iface);
    if (iface) ckt_RegisterExtVud(iface);
    // Runs even when the library supplied no interface, so its devices can still be loaded.
    if (ExtSimDeviceLoader loader = registry().deviceLoader) loader(name, kLibraryFolder);
}

void loadOnce() {
    Registry& reg = registry();
    if (reg.loaded) return;
    // Set before the loading starts, so a call that comes back here from a library's
    // initialisation returns at once and does not load everything twice.
    reg.loaded = true;
    for (const char* name : kLibraryNames) loadLibrary(name);
    registerCommands();
}

struct InitAtStartUp {
    InitAtStartUp() { ckt_InitExtSims(); }
} g_initAtStartUp;

}  // namespace

// The static object is created on the first call only, so calling this again adds no second hook.
void ckt_InitExtSims() { static AutoFunc postInit("PostInit", ckt_ExtVudPostInit); }

// Both callbacks are read at the time of loading. Set them before the first load, or that load
// passes without them.
void ckt_SetExtSimDeviceLoader(ExtSimDeviceLoader loader) { registry().deviceLoader = loader; }
void ckt_SetExtSimCommandRegistrar(ExtSimCommandRegistrar registrar) { registry().commandRegistrar = registrar; }

void ckt_ExtVudPostInit(void*) { loadOnce(); }

void ckt_LoadExternalSimulators(StringList& commandNames) {
    loadOnce();
    ckt_ExtVudGetCommandNames(commandNames);
}

// Bypasses the loaded flag, so a library can be added after the normal load. A null name only
// registers the commands again.
void ckt_LoadExtSimLibrary(const char* libraryName) {
    if (libraryName) loadLibrary(libraryName);
    registerCommands();
}

bool ckt_RegisterExtVud(ExtVudInterface* iface) {
    Registry& reg = registry();
    if (!iface || reg.count >= kMaxExtSims) return false;
    reg.interfaces[reg.count++] = iface;
    return true;
}

int ckt_ExtVudCount() { return registry().count; }

// The device loader and command registrar stay installed. Clearing the loaded flag lets the next
// load run in full.
void ckt_ResetExtSimsForTest() {
    Registry& reg = registry();
    for (auto& iface : reg.interfaces) iface = nullptr;
    reg.count = 0;
    reg.loaded = false;
}

bool ckt_ExtVudGetCommandNames(StringList& out) {
    Sink sink;
    // Here a missing callback counts as a failure, unlike in the circuit notifications below,
    // where it counts as success. Order example: if co-simulator 1 adds "b1" and "b2" and then
    // co-simulator 0 adds "a1", the list reads a1, b2, b1.
    bool all = broadcast([&](ExtVudInterface& x, int) { return x.getCommandNames && x.getCommandNames(&sink); });
    copyOut(sink, out);
    return all;
}

bool ckt_ExtVudExecuteCommand(CktCircuit* circuit, const char* commandLine, JString& reply) {
    Registry& reg = registry();
    Sink sink;
    bool accepted = false;
    // Stops at the first acceptance. Texts from those that refused stay in the sink, so when
    // nobody accepts, the reply is the last text added by any of them.
    for (int i = reg.count - 1; i >= 0 && !accepted; --i) {
        ExtVudInterface& x = *reg.interfaces[i];
        ExtVudHandle handle = circuit ? handleOf(circuit, i) : 0;
        accepted = x.executeCommand && x.executeCommand(handle, circuit, commandLine ? commandLine : "", &sink);
    }
    reply = sink.headText();
    return accepted;
}

// Passes the address of the handle so that the co-simulator can fill it in; the later calls pass
// its value. This must therefore come before the other calls for a circuit.
bool ckt_ExtVudCircuitCreated(CktCircuit* circuit) {
    SimulatorInstances* instances = ckt_GetSimulatorInstances(circuit);
    if (!instances) return registry().count == 0;
    return broadcast([&](ExtVudInterface& x, int i) {
        return !x.circuitCreated || x.circuitCreated(&instances->handles[i], circuit);
    });
}

bool ckt_ExtVudCircuitDeleted(CktCircuit* circuit) {
    SimulatorInstances* instances = ckt_GetSimulatorInstances(circuit);
    if (!instances) return registry().count == 0;
    return broadcast([&](ExtVudInterface& x, int i) {
        bool ok = !x.circuitDeleted || x.circuitDeleted(instances->handles[i], circuit);
        // Cleared even when the callback is missing or fails, so later calls pass 0 and not a
        // handle that was given up.
        instances->handles[i] = 0;
        return ok;
    });
}

// Returns the position of the co-simulator, not of the port type within it. When two offer the
// same type, the last registered wins.
int ckt_ExtVudFindPortType(const char* portType) {
    Registry& reg = registry();
    if (!portType) return -1;
    for (int i = reg.count - 1; i >= 0; --i) {
        const ExtVudInterface& x = *reg.interfaces[i];
        for (int t = x.portTypeCount - 1; x.portTypeNames && t >= 0; --t)
            if (x.portTypeNames[t] && strcasecmp(x.portTypeNames[t], portType) == 0) return i;
    }
    return -1;
}

bool ckt_ExtVudBindPorts(CktCircuit* circuit, GENinstance* instance, const char* connection, int a, int b,
                         const char* portType) {
    const char* instName = instance && instance->name ? instance->name : "";
    int index = ckt_ExtVudFindPortType(portType);
    if (index < 0) {
        ckt_AddError(circuit, "Instance '%s': No simulator available to handle ports of type '%s'", instName,
                     portType ? portType : "");
        return false;
    }
    ExtVudInterface& x = *registry().interfaces[index];
    Sink sink;
    // A missing bindPorts is a failure here, since the ports would stay unconnected. The head of
    // the sink then supplies the error text, which may be empty.
    bool ok = x.bindPorts && x.bindPorts(handleOf(circuit, index), instance, connection, a, b, portType, &sink);
    if (!ok) ckt_AddError(circuit, "Instance '%s': %s", instName, sink.headText());
    return ok;
}

bool ckt_ExtVudPointAccepted(CktCircuit* circuit, double time) {
    return broadcast([&](ExtVudInterface& x, int i) {
        return !x.pointAccepted || x.pointAccepted(handleOf(circuit, i), circuit, time);
    });
}

bool ckt_ExtVudPrepareRun(CktCircuit* circuit, unsigned char mode) {
    return broadcast(
        [&](ExtVudInterface& x, int i) { return !x.prepareRun || x.prepareRun(handleOf(circuit, i), circuit, mode); });
}

bool ckt_ExtVudBeginAnalysis(CktCircuit* circuit, bool firstStep, int analysisKind) {
    return broadcast([&](ExtVudInterface& x, int i) {
        return !x.beginAnalysis || x.beginAnalysis(handleOf(circuit, i), circuit, firstStep ? 1 : 0, analysisKind);
    });
}

bool ckt_ExtVudPrepareTimePoint(CktCircuit* circuit, double time) {
    return broadcast([&](ExtVudInterface& x, int i) {
        return !x.prepareTimePoint || x.prepareTimePoint(handleOf(circuit, i), circuit, time);
    });
}

bool ckt_ExtVudCheckTimePoint(CktCircuit* circuit, bool* settled, double time) {
    bool allSettled = true;
    bool answer = broadcast([&](ExtVudInterface& x, int i) {
        // Starts as settled, so a co-simulator without the callback does not hold up the time
        // point. One whose callback fails makes the answer false but leaves allSettled alone, so
        // callers must test both results.
        unsigned char mine = 1;
        if (x.checkTimePoint && !x.checkTimePoint(handleOf(circuit, i), circuit, &mine, time)) return false;
        allSettled = allSettled && mine != 0;
        return true;
    });
    if (settled) *settled = allSettled;
    return answer;
}

bool ckt_ExtVudBeginIteration(CktCircuit* circuit) {
    return broadcast([&](ExtVudInterface& x, int i) {
        return !x.beginIteration || x.beginIteration(handleOf(circuit, i), circuit);
    });
}

bool ckt_ExtVudGetUnsettledNodes(CktCircuit* circuit, StringList& out) {
    Sink sink;
    bool all = broadcast([&](ExtVudInterface& x, int i) {
        return !x.getUnsettledNodes || x.getUnsettledNodes(handleOf(circuit, i), circuit, &sink);
    });
    copyOut(sink, out);
    return all;
}

bool ckt_ExtVudNotifyNode(CktCircuit* circuit, const char* nodeName) {
    return broadcast([&](ExtVudInterface& x, int i) {
        return !x.nodeCreated || x.nodeCreated(handleOf(circuit, i), circuit, nodeName);
    });
}

bool ckt_ExtVudGetBridgeRequests(CktCircuit* circuit, void* callerData, int* out) {
    // One value goes through all co-simulators in turn, so each sees what the previous one left.
    // It is handed out even when the answer is false.
    int32_t value = 0;
    bool all = broadcast([&](ExtVudInterface& x, int i) {
        return !x.getBridgeRequests || x.getBridgeRequests(handleOf(circuit, i), circuit, callerData, &value);
    });
    if (out) *out = value;
    return all;
}

bool ckt_ExtVudGetOutputNames(CktCircuit* circuit, StringList& out) {
    Sink sink;
    bool all = broadcast([&](ExtVudInterface& x, int i) {
        return !x.getOutputNames || x.getOutputNames(handleOf(circuit, i), circuit, &sink);
    });
    copyOut(sink, out);
    return all;
}

bool ckt_ExtVudRequestOutput(CktCircuit* circuit, const JString& outputName, ExtVudOutputRequest* request,
                             bool flag) {
    Registry& reg = registry();
    // Without co-simulators the request counts as met; with some registered, one of them has to
    // accept it.
    if (reg.count == 0) return true;
    for (int i = reg.count - 1; i >= 0; --i) {
        ExtVudInterface& x = *reg.interfaces[i];
        if (x.requestOutput && x.requestOutput(handleOf(circuit, i), circuit, outputName.c_str(), request, flag ? 1 : 0))
            return true;
    }
    return false;
}

bool ckt_ExtVudNextEventTime(CktCircuit* circuit, double* time, int* index) {
    Registry& reg = registry();
    double best = DBL_MAX;
    int bestIndex = -1;
    for (int i = reg.count - 1; i >= 0; --i) {
        ExtVudInterface& x = *reg.interfaces[i];
        double t = DBL_MAX;
        // The strict comparison gives a tie to the co-simulator visited first: with events at 2e-6
        // from 0 and 1, index 1 is returned. If none has an event, time is DBL_MAX and index is
        // -1.
        if (x.getNextEventTime && x.getNextEventTime(handleOf(circuit, i), circuit, &t) && t < best) {
            best = t;
            bestIndex = i;
        }
    }
    if (time) *time = best;
    if (index) *index = bestIndex;
    return bestIndex != -1;
}

bool ckt_ExtVudAdvance(CktCircuit* circuit, double time, int index) {
    Registry& reg = registry();
    // Takes the index from ckt_ExtVudNextEventTime and turns away its -1 for no event.
    if (index < 0 || index >= reg.count) return false;
    ExtVudInterface& x = *reg.interfaces[index];
    return x.advance && x.advance(handleOf(circuit, index), circuit, time);
}

bool ckt_ExtVudGetStatistic(CktCircuit* circuit, const char* name, double* value) {
    Registry& reg = registry();
    for (int i = reg.count - 1; i >= 0; --i) {
        ExtVudInterface& x = *reg.interfaces[i];
        double v = 0.0;
        if (x.getStatistic && x.getStatistic(handleOf(circuit, i), circuit, name, &v)) {
            // Written only on success, so the caller's value stays as it was when no co-simulator
            // knows the name.
            if (value) *value = v;
            return true;
        }
    }
    return false;
}
