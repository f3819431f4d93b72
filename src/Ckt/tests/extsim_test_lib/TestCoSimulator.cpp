// A small co-simulator for the tests of the co-simulator layer: it declares
// one port type, offers two commands and counts the stages it receives;
// the counts are read back as statistics. Every node named "evt_..." that
// it is told about is one of its event nodes, and needs a bridge to the
// analogue circuit: "bridge_<node>" between the node and ground, of the
// model "evt_bridge", which the netlist defines.

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "Ckt/ExtSim.h"

namespace {

const char* const kPortTypes[] = {"d", "digital_bus"};

struct Counters {
    double created = 0;
    double deleted = 0;
    double accepted = 0;
    double lastTime = 0;
    double prepared = 0;
    double nodes = 0;
    double lastHandle = 0;
} g_counts;

ExtVudHandle g_nextHandle = 100;

// The event nodes of each circuit, by handle.
std::map<ExtVudHandle, std::set<std::string>> g_eventNodes;

int circuitCreated(ExtVudHandle* slot, CktCircuit*) {
    *slot = g_nextHandle++;
    ++g_counts.created;
    return 1;
}

int circuitDeleted(ExtVudHandle handle, CktCircuit*) {
    g_eventNodes.erase(handle);
    g_counts.lastHandle = static_cast<double>(handle);
    ++g_counts.deleted;
    return 1;
}

int bindPorts(ExtVudHandle, GENinstance*, const char* connection, int, int, const char*, ExtVudTextSink* sink) {
    if (connection && std::strcmp(connection, "bad") == 0) {
        sink->add(sink, "connection refused");
        return 0;
    }
    return 1;
}

int pointAccepted(ExtVudHandle handle, CktCircuit*, double time) {
    ++g_counts.accepted;
    g_counts.lastTime = time;
    g_counts.lastHandle = static_cast<double>(handle);
    return 1;
}

int prepareRun(ExtVudHandle, CktCircuit*, unsigned char) {
    ++g_counts.prepared;
    return 1;
}

int nodeCreated(ExtVudHandle handle, CktCircuit*, const char* name) {
    ++g_counts.nodes;
    if (name && std::strncmp(name, "evt_", 4) == 0) g_eventNodes[handle].insert(name);
    return 1;
}

int getBridgeRequests(ExtVudHandle handle, CktCircuit*, void* callerData, int32_t* out) {
    auto* sink = static_cast<ExtVudBridgeSink*>(callerData);
    auto it = g_eventNodes.find(handle);
    if (it == g_eventNodes.end()) return 1;
    if (!sink) return 0;
    for (const std::string& node : it->second) {
        const std::string name = "bridge_" + node;
        const std::string line = node + " 0 evt_bridge params: r=1k";
        sink->add(sink, name.c_str(), line.c_str());
        ++*out;
    }
    return 1;
}

int getStatistic(ExtVudHandle, CktCircuit*, const char* name, double* value) {
    const std::string n = name ? name : "";
    if (n == "created")
        *value = g_counts.created;
    else if (n == "deleted")
        *value = g_counts.deleted;
    else if (n == "accepted")
        *value = g_counts.accepted;
    else if (n == "lastTime")
        *value = g_counts.lastTime;
    else if (n == "prepared")
        *value = g_counts.prepared;
    else if (n == "nodes")
        *value = g_counts.nodes;
    else if (n == "lastHandle")
        *value = g_counts.lastHandle;
    else
        return 0;
    return 1;
}

int getCommandNames(ExtVudTextSink* sink) {
    sink->add(sink, "TestSimEcho");
    sink->add(sink, "TestSimStatus");
    return 1;
}

int executeCommand(ExtVudHandle handle, CktCircuit*, const char* line, ExtVudTextSink* sink) {
    if (std::strncmp(line, "TestSimEcho", 11) != 0) return 0;
    std::string reply = std::string("echo:") + (line + 11) + " handle=" + std::to_string(handle);
    sink->add(sink, reply.c_str());
    return 1;
}

ExtVudInterface g_interface = [] {
    ExtVudInterface x{};
    x.portTypeCount = 2;
    x.portTypeNames = kPortTypes;
    x.circuitCreated = circuitCreated;
    x.circuitDeleted = circuitDeleted;
    x.bindPorts = bindPorts;
    x.pointAccepted = pointAccepted;
    x.prepareRun = prepareRun;
    x.nodeCreated = nodeCreated;
    x.getBridgeRequests = getBridgeRequests;
    x.getStatistic = getStatistic;
    x.getCommandNames = getCommandNames;
    x.executeCommand = executeCommand;
    return x;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) void extsim_Initialise(ExtVudInterface** out) { *out = &g_interface; }
