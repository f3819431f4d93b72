// The module loader. The engine hands it its host table, then asks it to
// load a module under a key and gets back the module's devices with their
// model-type names (the suffix appended by the engine), and later to unload
// that key. Everything a module gave is kept here until it is unloaded.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "Ckt/DeviceLibraryAbi.h"

#define OMRIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

DllDeviceIfCallback* g_host = nullptr;

struct Module {
    void* handle = nullptr;
    std::vector<LibraryDeviceEntry> entries;
};

void freeEntries(std::vector<LibraryDeviceEntry>& entries);

// Modules still loaded when the process ends (those of the devices folder
// stay for the engine's whole life) give their lists back with the map.
struct ModuleMap : std::map<int, Module> {
    ~ModuleMap() {
        for (auto& [key, module] : *this) freeEntries(module.entries);
    }
};

ModuleMap& modules() {
    static ModuleMap map;
    return map;
}

char* copyText(const char* text) { return text ? strdup(text) : nullptr; }

void freeEntries(std::vector<LibraryDeviceEntry>& entries) {
    for (LibraryDeviceEntry& e : entries)
        for (DeviceMappingItem* m = e.mappings; m;) {
            DeviceMappingItem* next = m->next;
            free(const_cast<char*>(m->modelTypeName));
            free(const_cast<char*>(m->text));
            free(const_cast<char*>(m->version));
            delete m;
            m = next;
        }
    entries.clear();
}

template <class F>
F entry(void* handle, const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
}

// The codes of the engine's library results: 6 no interface, 7 the module
// failed, 8 no devices, 9 the key is in use, 12 another interface.
int loadModule(const char* path, int key, LibraryDeviceEntry** list, int* count) {
    if (modules().count(key)) return 9;
    // A path with a folder: dlopen searches nothing else.
    void* handle = path && strchr(path, '/') ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!handle) return 7;
    auto getDefinition = entry<extdev_GetDeviceDefinitionFn>(handle, "extdev_GetDeviceDefinition");
    auto getVersion = entry<extdev_GetVersionNumberFn>(handle, "extdev_GetVersionNumber");
    auto initialise = entry<extdev_InitialiseDllInterfaceFn>(handle, "extdev_InitialiseDllInterface");
    if (!getDefinition || !getVersion || !initialise) {
        dlclose(handle);
        return 6;
    }
    if (getVersion() != kDeviceLibraryVersion) {
        dlclose(handle);
        return 12;
    }
    if (auto configure = entry<extdev_GetConfigurationFn>(handle, "extdev_GetConfiguration")) {
        LibraryConfiguration theirs{}, ours{};
        dev_FillLibraryConfiguration(&ours);
        configure(&theirs);
        if (memcmp(theirs.sizes, ours.sizes, sizeof ours.sizes) != 0) {
            dlclose(handle);
            return 12;
        }
    }
    Module m;
    m.handle = handle;
    int result = 0;
    for (;;) {
        SPICEdev* device = nullptr;
        DeviceDefinition def{};
        const int answer = getDefinition(&device, &def);
        if (answer != 0 && answer != 1) {
            if (m.entries.empty()) result = answer == 2 ? 7 : 8;
            break;
        }
        LibraryDeviceEntry e{device, nullptr};
        for (int p = 0; p < kDefinitionVersionTexts; ++p) {
            if (p > 0 && !def.versions[p]) break;
            for (const char* name : {def.modelTypeName, def.secondModelTypeName})
                if (name)
                    e.mappings = new DeviceMappingItem{e.mappings,          copyText(name), copyText(def.text),
                                                       def.level,           def.letter,     copyText(def.versions[p]),
                                                       def.flag};
        }
        m.entries.push_back(e);
        if (answer == 0) break;
    }
    if (result != 0) {
        freeEntries(m.entries);
        dlclose(handle);
        return result;
    }
    initialise(g_host);
    Module& kept = modules()[key] = std::move(m);
    *list = kept.entries.data();
    *count = static_cast<int>(kept.entries.size());
    return 0;
}

}  // namespace

OMRIK_EXPORT void extdev_InitialiseDllInterface(DllDeviceIfCallback* table) { g_host = table; }

OMRIK_EXPORT int extdev_LoadLibrary(const char* path, const char*, int key, LibraryDeviceEntry** list, int* count,
                                    int) {
    if (!list || !count) return 13;
    *list = nullptr;
    *count = 0;
    try {
        return loadModule(path, key, list, count);
    } catch (...) {
        return 13;
    }
}

OMRIK_EXPORT int extdev_UnloadLibrary(int key) {
    auto it = modules().find(key);
    if (it == modules().end()) return 10;
    if (auto reset = entry<extdev_ResetFn>(it->second.handle, "extdev_Reset")) reset();
    freeEntries(it->second.entries);
    dlclose(it->second.handle);
    modules().erase(it);
    return 0;
}

OMRIK_EXPORT void extdev_GetGlobalInfo(OmrikGlobalInfo* info) {
    if (!info) return;
    info->disciplines = nullptr;
    info->count = 0;
}
