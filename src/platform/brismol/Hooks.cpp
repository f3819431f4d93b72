/*
 * Keeps two process-wide registries: a list of hooks, where one name may have many entries, and a
 * map with one function pointer per name. Registration objects add themselves on construction and
 * withdraw on destruction; running and finding go by name without regard to case. Neither registry
 * takes a lock, so use from several threads needs ordering by the callers.
 */
#include "platform/brismol/Hooks.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

struct HookEntry {
    JString name;
    AutoFunction function;
    int order;
    long sequence;
    // The AutoFunc that made the entry, so its destructor removes this one even when another hook
    // shares the name and function.
    const void* owner;
};

struct HookRegistry {
    std::vector<HookEntry> hooks;
    long nextSequence = 0;
};

// Never destroyed: hooks and published functions stay usable from other
// static destructors at process exit, whatever their order.
HookRegistry& hookRegistry() {
    static HookRegistry* registry = new HookRegistry;
    return *registry;
}

using FunctionMap = std::unordered_map<JString, void*, JStringNoCaseHash, JStringNoCaseEqual>;

FunctionMap& functionRegistry() {
    static FunctionMap* functions = new FunctionMap;
    return *functions;
}

}  // namespace

AutoFunc::AutoFunc(const char* name, AutoFunction function, int order) : function_(function), name_(name) {
    HookRegistry& r = hookRegistry();
    r.hooks.push_back({name_, function, order, r.nextSequence++, this});
}

AutoFunc::~AutoFunc() {
    auto& hooks = hookRegistry().hooks;
    hooks.erase(std::remove_if(hooks.begin(), hooks.end(), [this](const HookEntry& e) { return e.owner == this; }),
                hooks.end());
}

int executeAutoFunction(const char* name, void* argument) {
    // Entries are copied, so a hook removed by an earlier one still runs in this round, and a
    // newly registered one waits for the next.
    std::vector<HookEntry> selected;
    for (const HookEntry& e : hookRegistry().hooks)
        if (e.name.equalsNoCase(name)) selected.push_back(e);
    std::stable_sort(selected.begin(), selected.end(), [](const HookEntry& a, const HookEntry& b) {
        return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
    });
    for (const HookEntry& e : selected)
        if (e.function) e.function(argument);
    return static_cast<int>(selected.size());
}

int executeAutoFunction(const char* name, const JString& argumentText) {
    // The pointer refers to argumentText's own buffer, so a hook that keeps the text must copy it.
    return executeAutoFunction(name, static_cast<void*>(const_cast<char*>(argumentText.c_str())));
}

MakeDynamicFunction::MakeDynamicFunction(void* function, const char* name) : function_(function), name_(name) {
    functionRegistry()[name_] = function;
}

MakeDynamicFunction::~MakeDynamicFunction() {
    FunctionMap& f = functionRegistry();
    auto it = f.find(name_);
    // If one object publishes f and a second publishes g under the same name, destroying the first
    // leaves g in place.
    if (it != f.end() && it->second == function_) f.erase(it);
}

void* sp_FindDynamicFunction(const char* name) {
    FunctionMap& f = functionRegistry();
    auto it = f.find(JString(name));
    return it == f.end() ? nullptr : it->second;
}

void sp_PublishDynamicFunction(const char* name, void* function) {
    if (function)
        functionRegistry()[JString(name)] = function;
    else
        functionRegistry().erase(JString(name));
}
