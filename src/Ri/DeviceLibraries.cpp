// Loading, registering and unloading device libraries.
#include "Ri/DeviceLibraries.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Ckt/DeviceRegistry.h"
#include "Ckt/Disciplines.h"
#include "Ri/RiModelTypes.h"
#include "platform/brismol/Paths.h"

namespace {

// Keys run 1, 2, 3 and so on, so -1 can stand for no library. Each DeviceLibrary made takes one,
// even the probe in dev_FindLibraryKey, so gaps between the keys of kept libraries are normal.
int nextKey() {
    static int counter = 0;
    return ++counter;
}

// The libraries kept. Never destroyed: at exit the type registry may still
// reach descriptors that live in them.
std::vector<std::shared_ptr<DeviceLibrary>>& keptLibraries() {
    static auto* list = new std::vector<std::shared_ptr<DeviceLibrary>>;
    return *list;
}

// The copy comes from strdup and must go back through free, as freeEntries does; a null text stays
// null.
char* copyText(const char* text) { return text ? strdup(text) : nullptr; }

// realpath folds links and ".." so that two spellings of one file give one name, which the
// duplicate check in dev_RegisterLibrary compares. It fails for a file that does not exist, and
// then the name stays as resolved.
JString identityOf(const JString& resolved) {
    char buffer[PATH_MAX];
    if (!resolved.empty() && realpath(resolved.c_str(), buffer)) return JString(buffer);
    return resolved;
}

}  // namespace

DeviceLibrary::DeviceLibrary(const char* path)
    : path_(path ? path : ""), name_(identityOf(sp_CrackSharedLibraryName(path, "devices"))), key_(nextKey()) {}

int DeviceLibrary::getGlobalInfo(OmrikGlobalInfo*) { return 11; }

// ---------------------------------------------------------------------------

DllDeviceLibrary::DllDeviceLibrary(const char* path) : DeviceLibrary(path) { entries_.reserve(50); }

// A call from a destructor reaches this class's own unload. It has to run here, while library_ is
// still a live member. The mapping texts are copies, so they can be freed after the library is
// closed.
DllDeviceLibrary::~DllDeviceLibrary() {
    if (loaded_) unload();
    freeEntries();
}

// Nodes come from new and their texts from strdup, hence delete beside free. The device
// descriptors belong to the library and are not freed here.
void DllDeviceLibrary::freeEntries() {
    for (LibraryDeviceEntry& e : entries_) {
        for (DeviceMappingItem* m = e.mappings; m;) {
            DeviceMappingItem* next = m->next;
            free(const_cast<char*>(m->modelTypeName));
            free(const_cast<char*>(m->text));
            free(const_cast<char*>(m->version));
            delete m;
            m = next;
        }
    }
    entries_.clear();
}

// On success the list handed out points into entries_, so it holds only until the next load or the
// destruction of this object. On failure the caller sees a null list and a count of 0.
int DllDeviceLibrary::load(LibraryDeviceEntry** list, int* count, const char*) {
    if (list) *list = nullptr;
    if (count) *count = 0;
    if (loaded_) return 9;
    detail_.clear();
    if (!library_.open(name_.c_str())) return 6;
    auto getDefinition = reinterpret_cast<extdev_GetDeviceDefinitionFn>(library_.symbol("extdev_GetDeviceDefinition"));
    auto getVersion = reinterpret_cast<extdev_GetVersionNumberFn>(library_.symbol("extdev_GetVersionNumber"));
    auto initialise =
        reinterpret_cast<extdev_InitialiseDllInterfaceFn>(library_.symbol("extdev_InitialiseDllInterface"));
    // True only when all three are absent. A library with just one or two of them is refused with
    // 6 as well, but it still counts as a device library.
    noEntryPoints_ = !getDefinition && !getVersion && !initialise;
    if (!getDefinition || !getVersion || !initialise) {
        // The handle opened to look for them goes with the refusal.
        library_.close();
        return 6;
    }
    // Set before the checks below, because unload() answers 10 and closes nothing while loaded_ is
    // false; a library refused for its version would then stay open.
    loaded_ = true;

    int result = 0;
    const int version = getVersion();
    if (version != kDeviceLibraryVersion) {
        detail_ = JString::format("Simulator i/f version = %d, library i/f version = %d", kDeviceLibraryVersion,
                                  version)
                      .str();
        result = 12;
    }
    if (result == 0) {
        // This entry point is optional: without it the version number alone decides.
        if (auto configure = reinterpret_cast<extdev_GetConfigurationFn>(library_.symbol("extdev_GetConfiguration"))) {
            LibraryConfiguration theirs{};
            LibraryConfiguration ours{};
            dev_FillLibraryConfiguration(&ours);
            configure(&theirs);
            // The loop runs on after a difference, so that detail_ names each record that differs,
            // one to a line.
            for (int i = 0; i < 14; ++i)
                if (theirs.sizes[i] != ours.sizes[i]) {
                    detail_ += JString::format("%s: Simulator size = %d, DLL size = %d\n", kLibraryRecordNames[i],
                                               ours.sizes[i], theirs.sizes[i])
                                   .str();
                    result = 12;
                }
        }
    }
    if (result == 0) {
        freeEntries();
        // Answer 1 means a device and more to come, 0 the last device, so the answers 1, 1, 0 give
        // three entries. Any other answer brings no device: on the first call it makes the result
        // 7 (for 2) or 8, later it just ends the list and keeps what was gathered.
        for (;;) {
            SPICEdev* device = nullptr;
            DeviceDefinition def{};
            const int answer = getDefinition(&device, &def);
            if (answer != 0 && answer != 1) {
                if (entries_.empty()) result = answer == 2 ? 7 : 8;
                break;
            }
            LibraryDeviceEntry entry{device, nullptr};
            // The first version slot is used even when null, so a definition without versions
            // still gets its mappings. After that the first null ends the list: two versions and
            // two type names make four items.
            for (int p = 0; p < kDefinitionVersionTexts; ++p) {
                if (p > 0 && !def.versions[p]) break;
                const char* names[2] = {def.modelTypeName, def.secondModelTypeName};
                for (const char* typeName : names) {
                    if (!typeName) continue;
                    auto* item = new DeviceMappingItem{entry.mappings, copyText(typeName), copyText(def.text),
                                                       def.level,      def.letter,         copyText(def.versions[p]),
                                                       def.flag};
                    // Each item goes in front, so the chain runs from the last version back to the
                    // first.
                    entry.mappings = item;
                }
            }
            entries_.push_back(entry);
            if (answer == 0) break;
        }
    }
    if (result == 0 || result == 8) {
        if (result == 0) {
            // Taken after the loop, since a growing vector may move its entries.
            if (list) *list = entries_.data();
            if (count) *count = static_cast<int>(entries_.size());
        }
        // Only now: a library may not call host functions while it defines.
        initialise(dev_HostTable());
    } else {
        unload();
    }
    return result;
}

// The library's own reset is optional and must run before close, while its code is still mapped.
// Afterwards entries_ still holds its rows, but their device pointers no longer lead anywhere
// usable.
int DllDeviceLibrary::unload() {
    if (!loaded_) return 10;
    if (auto reset = reinterpret_cast<extdev_ResetFn>(library_.symbol("extdev_Reset"))) reset();
    library_.close();
    loaded_ = false;
    return 0;
}

// ---------------------------------------------------------------------------

JString dev_LibraryResultText(int code) {
    // Load answers 6 also for a file it could not open; 7 comes from a first definition call that
    // answered 2.
    switch (code) {
    case 0: return JString();
    case 1: return "Device mapping failed: letter remap not allowed for one or more model type names";
    case 2: return "Device mapping failed: model type name can't be used for one or more devices";
    case 3:
        return "Device mapping failed: letter remap not allowed for one or more model type names because of "
               "terminal count incompatibility";
    case 4: return "At least one device name in the library is already used";
    case 6: return "Bad device interface";
    case 7: return "DLL load failed";
    case 8: return "No devices found in the library";
    case 9: return "Library already loaded";
    case 10: return "Unload failed: library not loaded";
    case 12: return "Library version is not compatible with the simulator";
    default: return "Unexpected error";
    }
}

// Model-type rows go in first and the type slot last. A refusal at either step removes the rows by
// device name, so a device is registered whole or not at all.
int dev_RegisterLibraryEntry(const LibraryDeviceEntry& entry, int key, const char* suffix) {
    SPICEdev* device = entry.device;
    if (!device || !device->DEVpublic.name || !*device->DEVpublic.name) return 13;
    // Has to come before any row is added: the clean-up below removes rows by device name and
    // would take those of the device already there.
    if (dev_FindDeviceType(device->DEVpublic.name) >= 0) return 4;
    const std::string deviceName = device->DEVpublic.name;
    const std::string tail = suffix ? suffix : "";
    for (const DeviceMappingItem* m = entry.mappings; m; m = m->next) {
        // The suffix goes on the type name only; the device name stays as the library gave it.
        // With suffix "_x", "nmos" is registered as "nmos_x".
        const std::string typeName = std::string(m->modelTypeName ? m->modelTypeName : "") + tail;
        DeviceMapEntry e;
        e.typeName = typeName.c_str();
        e.deviceName = deviceName.c_str();
        e.level = m->level;
        e.terminalCount = device->DEVpublic.numTerminals;
        const unsigned char letter = static_cast<unsigned char>(m->letter);
        // A letter is stored in lower case, 'M' as 'm'; anything else becomes -1. The unsigned
        // cast keeps isalpha defined for bytes above 127.
        e.letter = std::isalpha(letter) ? std::tolower(letter) : -1;
        e.secondary = m->flag != 0;
        if (m->version) e.versions.push_back(m->version);
        e.impliedText = m->text;
        const int answer = ri_RegisterModelType(e);
        if (answer != 0) {
            // The rows this device got before the refusal go with it.
            ri_RemoveDeviceModelTypes(deviceName);
            // The table's answers 2 and 3 change places in the library's result codes.
            switch (answer) {
            case 1: return 1;
            case 2: return 3;
            case 3: return 2;
            default: return 13;
            }
        }
    }
    if (dev_RegisterLibraryDevice(device, key) != 0) {
        ri_RemoveDeviceModelTypes(deviceName);
        return 4;
    }
    return 0;
}

int dev_RegisterLibrary(std::shared_ptr<DeviceLibrary> library, int* key, const char* suffix) {
    if (key) *key = -1;
    if (!library) return 13;
    auto& kept = keptLibraries();
    // Counting down with the test before the decrement keeps the unsigned index from wrapping when
    // the list is empty.
    for (size_t i = kept.size(); i-- > 0;)
        if (sp_ComparePaths(kept[i]->name().c_str(), library->name().c_str()) == 0) return 9;
    LibraryDeviceEntry* list = nullptr;
    int count = 0;
    int result = library->load(&list, &count, suffix);
    if (key) *key = library->key();
    if (result != 0) return result;
    if (count < 1) {
        library->unload();
        return 8;
    }
    for (int i = 0; i < count; ++i) {
        result = dev_RegisterLibraryEntry(list[i], library->key(), suffix);
        if (result != 0) {
            // Undoes the devices already registered under this key, so a refusal of the third also
            // removes the first two. The library is not in the kept list yet, so this call does
            // not unload it; that follows, once no slot or row refers to its descriptors.
            dev_UnregisterLibrary(library->key());
            library->unload();
            return result;
        }
    }
    OmrikGlobalInfo info{};
    // The base class answers 11, so a plain device library never gets to the disciplines.
    if (library->getGlobalInfo(&info) == 0 && info.disciplines && info.count > 0)
        ckt_SetDisciplineDefinitions(static_cast<const DisciplineDecl*>(info.disciplines), info.count);
    kept.push_back(std::move(library));
    return 0;
}

// Names are gathered first, because the slots are what tie a device to its key. Rows and slots go
// before the library is closed, as the descriptors live in it. An unknown key changes nothing in
// the kept list and answers 0 too.
int dev_UnregisterLibrary(int key) {
    std::vector<std::string> names;
    for (int i = 0; i < dev_GetDeviceCount(); ++i) {
        if (!dev_IsValidDeviceType(i) || dev_GetLibraryKey(i) != key) continue;
        const char* name = dev_GetDevice(i)->DEVpublic.name;
        if (name) names.emplace_back(name);
    }
    for (const std::string& n : names) ri_RemoveDeviceModelTypes(n);
    dev_FreeLibrarySlots(key);
    auto& kept = keptLibraries();
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if ((*it)->key() == key) {
            std::shared_ptr<DeviceLibrary> gone = std::move(*it);
            kept.erase(it);
            // Unloads only when no one else shares the library; otherwise it stays open for the
            // remaining holders.
            if (gone.use_count() == 1 && gone->loaded()) gone->unload();
            break;
        }
    return 0;
}

namespace {

JString resultWithDetail(int code, const DeviceLibrary& library) {
    JString text = dev_LibraryResultText(code);
    if (code == 12 && !library.detail().empty()) {
        // The list of record sizes ends in a newline, which would leave an empty line at the end
        // of the message.
        std::string detail = library.detail();
        while (!detail.empty() && detail.back() == '\n') detail.pop_back();
        text += "\n";
        text += detail.c_str();
    }
    return text;
}

}  // namespace

bool dev_LoadDeviceLibrary(const char* path, JString& text, bool* notALibrary) {
    auto library = std::make_shared<DllDeviceLibrary>(path);
    // The local pointer shares ownership with the call below, so the reference and its detail
    // outlive a refused registration.
    DeviceLibrary& ref = *library;
    int key = -1;
    const int code = dev_RegisterLibrary(library, &key, "");
    text = resultWithDetail(code, ref);
    if (notALibrary) *notALibrary = code == 6 && ref.noEntryPoints();
    return code == 0;
}

bool dev_LoadCompiledModule(const char* path, int* key, JString& text, const char* suffix) {
    auto library = std::make_shared<OmrikDeviceLibrary>(path);
    DeviceLibrary& ref = *library;
    int k = -1;
    const int code = dev_RegisterLibrary(library, &k, suffix ? suffix : "");
    // dev_RegisterLibrary stores a key even when the load fails; here the caller gets one only for
    // a module that is registered.
    if (key) *key = code == 0 ? k : -1;
    text = resultWithDetail(code, ref);
    return code == 0;
}

int dev_UnloadDeviceLibrary(int key) {
    dev_UnregisterLibrary(key);
    return 1;
}

// The probe is built just to resolve the path the way a load would; it is never loaded. The key
// returned is that of the kept library, not the probe's.
int dev_FindLibraryKey(const char* path, bool compiledModule) {
    std::unique_ptr<DeviceLibrary> probe;
    if (compiledModule)
        probe = std::make_unique<OmrikDeviceLibrary>(path);
    else
        probe = std::make_unique<DllDeviceLibrary>(path);
    for (const auto& l : keptLibraries())
        if (sp_ComparePaths(l->name().c_str(), probe->name().c_str()) == 0) return l->key();
    return -1;
}

std::vector<int> dev_LoadedLibraryKeys() {
    std::vector<int> keys;
    for (const auto& l : keptLibraries()) keys.push_back(l->key());
    return keys;
}
