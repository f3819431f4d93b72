// Device libraries: shared objects that hand the engine finished device
// descriptors with the model-type names that select them, and receive the
// engine's table of host functions in return. Two kinds: plain device
// libraries (the extdev_ entry points of Ckt/DeviceLibraryAbi.h) and
// compiled modules, which the module loader library beside the executable
// opens on the engine's behalf.
//
// Result codes of the library operations (dev_LibraryResultText):
//   0 done; 1, 2, 3 model-type mapping refused; 4 a device name already
//   used; 6 bad device interface; 7 load failed; 8 no devices; 9 already
//   loaded; 10 not loaded; 12 interface version or record sizes differ;
//   11, 13 and others unexpected.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Ckt/DeviceLibraryAbi.h"
#include "platform/brismol/JString.h"
#include "platform/brismol/Library.h"

struct CktCircuit;

class DeviceLibrary {
public:
    explicit DeviceLibrary(const char* path);
    virtual ~DeviceLibrary() = default;
    DeviceLibrary(const DeviceLibrary&) = delete;
    DeviceLibrary& operator=(const DeviceLibrary&) = delete;

    virtual int load(LibraryDeviceEntry** list, int* count, const char* suffix) = 0;
    virtual int unload() = 0;
    // 11: the library says nothing about itself.
    virtual int getGlobalInfo(OmrikGlobalInfo* info);

    const JString& path() const { return path_; }
    // The resolved path; two libraries of one name are one library.
    const JString& name() const { return name_; }
    int key() const { return key_; }
    bool loaded() const { return loaded_; }
    // Why the last load answered 12: the version or the records that differ.
    const std::string& detail() const { return detail_; }
    // The last load found none of the required entry points.
    bool noEntryPoints() const { return noEntryPoints_; }

protected:
    JString path_;
    JString name_;
    int key_;
    bool loaded_ = false;
    std::string detail_;
    bool noEntryPoints_ = false;
};

// A plain device library, bound through its extdev_ entry points.
class DllDeviceLibrary : public DeviceLibrary {
public:
    explicit DllDeviceLibrary(const char* path);
    ~DllDeviceLibrary() override;
    int load(LibraryDeviceEntry** list, int* count, const char* suffix) override;
    int unload() override;

private:
    void freeEntries();
    SharedLibrary library_;
    std::vector<LibraryDeviceEntry> entries_;
};

// A compiled module, bound through the module loader library.
class OmrikDeviceLibrary : public DeviceLibrary {
public:
    explicit OmrikDeviceLibrary(const char* path);
    ~OmrikDeviceLibrary() override;
    int load(LibraryDeviceEntry** list, int* count, const char* suffix) override;
    int unload() override;
    int getGlobalInfo(OmrikGlobalInfo* info) override;
};

// The text of a result code ("" for 0).
JString dev_LibraryResultText(int code);

// Registers a library (either kind): its devices get type slots and its
// mappings rows of the model-type table. The key of the library is stored
// in *key. Every failure leaves nothing registered and the library freed.
int dev_RegisterLibrary(std::shared_ptr<DeviceLibrary> library, int* key, const char* suffix);
// One device of a library: 4 for a name in use, 1, 2, 3 or 13 for a mapping
// the model-type table refused (none of the device's rows stay).
int dev_RegisterLibraryEntry(const LibraryDeviceEntry& entry, int key, const char* suffix);
// Frees the type slots and model-type rows of the library's devices and
// lets the library go. 0.
int dev_UnregisterLibrary(int key);

// Loads a plain device library (a relative path is taken in the devices
// folder beside the executable) and registers its devices; the outcome in
// text, followed for result 12 by what differs. True when loaded.
// notALibrary is set for a file that has none of the entry points of a
// device library (a co-simulator, which shares the devices folder).
bool dev_LoadDeviceLibrary(const char* path, JString& text, bool* notALibrary = nullptr);
// The same for a compiled module; the key lets the caller unload it.
bool dev_LoadCompiledModule(const char* path, int* key, JString& text, const char* suffix);
// 1, always.
int dev_UnloadDeviceLibrary(int key);
// The key of the library kept under that path (either kind), or -1.
int dev_FindLibraryKey(const char* path, bool compiledModule);
// The keys of the libraries kept, in loading order.
std::vector<int> dev_LoadedLibraryKeys();

// The engine's one table of host functions, handed to every library.
DllDeviceIfCallback* dev_HostTable();

// The services of run control that the host table passes requests to;
// installed by the run-control layer (null slots: nothing to ask).
struct DeviceLibraryRunServices {
    void (*requestAbortForCircuit)(CktCircuit* circuit) = nullptr;
    void (*requestPauseForCircuit)(CktCircuit* circuit) = nullptr;
};
void dev_SetRunServices(const DeviceLibraryRunServices& services);

// Compiled modules ------------------------------------------------------

// Binds the module loader library once per process and hands it the host
// table; false when it is missing or lacks an entry point. Tests name
// another loader path (empty: the one beside the executable) and rebind.
bool dev_BindOmrikHelper();
void dev_ResetOmrikBinding(const char* loaderPath);

// Loads every "*.kzdev" of the devices folder, last to first.
void dev_LoadDeviceFolder();
// The module file a source builds into (option VaOutputFile, "%source%"
// replaced by the source's name), beside the source unless absolute.
JString dev_GetVaOutputPath(const char* sourcePath);
// Runs the compiler's syntax check: 0 with the checksum; 3 errors (framed
// on out); 4 the compiler cannot be started; 6 it said nothing.
int dev_CheckVaSyntax(const char* sourcePath, JString& checksum, std::string& out);
// Builds the module: status 0 made, 1 no make file, 2 make failed, 3 a
// path or switch text that make or a shell would read as syntax. Progress
// and failures on out. Answers status == 0.
bool dev_BuildVaModule(const char* sourcePath, const char* switches, int* status, std::string& out);
