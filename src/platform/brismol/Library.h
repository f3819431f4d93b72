// Shared libraries (dlopen/dlsym).
//
// Relative library paths and folders are resolved against the folder of
// the executable, never the working directory: sp_GetLibraryFunction
// ("quennet.so", "extdev_GetVersionNumber", false, "devices") loads
// "<exe folder>/devices/quennet.so". An absolute path is used as it is.
// A name without a suffix is tried as given, with ".so" and as "lib<name>.so".
#pragma once

#include <vector>

#include "platform/brismol/JString.h"

// Loads the library on first use (kept loaded, one handle per resolved
// path) and answers the address of `function`, or null. A null `function`
// unloads the library and answers null. Failures leave their text in
// sp_GetLastLibraryError(). `flag` is accepted for call compatibility.
void* sp_GetLibraryFunction(const char* library, const char* function, bool flag = false, const char* folder = nullptr);
// The dlerror (or not-found) text of the last failure; empty after success.
JString sp_GetLastLibraryError();
// Full paths of the files in `folder` matching `pattern` (default "*.so"),
// sorted. Returns the count.
int sp_SearchDLLs(std::vector<JString>& list, const char* folder, const char* pattern = nullptr);
// Resolved path of a library name, as sp_GetLibraryFunction would load it.
JString sp_CrackSharedLibraryName(const char* library, const char* folder = nullptr);

// One loaded library, closed on destruction.
class SharedLibrary {
public:
    SharedLibrary() = default;
    explicit SharedLibrary(const char* path) { open(path); }
    ~SharedLibrary() { close(); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // `path` as given to dlopen after resolution against the executable's folder.
    bool open(const char* path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    void* symbol(const char* name);
    const JString& error() const { return error_; }
    const JString& path() const { return path_; }

private:
    void* handle_ = nullptr;
    JString path_;
    JString error_;
};

// Environment.
JString sp_GetEnv(const char* name);
bool sp_SetEnv(const char* name, const char* value);  // null value unsets
