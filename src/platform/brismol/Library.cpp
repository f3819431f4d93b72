/*
 * Loads shared libraries and looks up their symbols in two ways. sp_GetLibraryFunction keeps its
 * handles in a process-wide map and reports failures through one shared error text, while a
 * SharedLibrary object owns a single handle and its own error text. Both anchor relative paths to
 * the executable's folder before calling dlopen. Small wrappers for listing libraries and for
 * environment variables complete it.
 */
#include "platform/brismol/Library.h"

#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <string>

#include "platform/brismol/Paths.h"

namespace {

JString& lastError() {
    static JString text;
    return text;
}

// Keyed by the candidate path that actually loaded, so a library asked for as "foo" and loaded as
// "foo.so" is found again under either name.
std::map<std::string, void*>& handles() {
    static std::map<std::string, void*> map;
    return map;
}

// Relative paths are taken against the executable's folder so that the
// working directory can never decide which code runs.
JString anchored(const JString& path) {
    if (path.empty() || !sp_IsRelativePath(path.c_str())) return path;
    return sp_GetExePath() + "/" + path;
}

// The test is > 0 because find gives -1 for no dot and 0 for a leading one, so ".foo" counts as
// having no suffix while "foo.so.1" has one.
bool hasSuffix(const JString& name) {
    const JString file = sp_GetFileName(name.c_str());
    return file.find('.') > 0;
}

}  // namespace

JString sp_CrackSharedLibraryName(const char* library, const char* folder) {
    JString lib = sp_TranslateLogicalPath(library);
    if (lib.empty()) return lib;
    if (sp_IsRelativePath(lib.c_str()) && folder && *folder) {
        JString dir = sp_TranslateLogicalPath(folder);
        lib = dir + (dir.endsWith("/") ? "" : "/") + lib;
    }
    return sp_CleanPath(anchored(lib).c_str());
}

void* sp_GetLibraryFunction(const char* library, const char* function, bool, const char* folder) {
    const JString path = sp_CrackSharedLibraryName(library, folder);
    if (path.empty()) {
        lastError() = "No library name given";
        return nullptr;
    }
    std::vector<JString> candidates{path};
    if (!hasSuffix(path)) {
        candidates.push_back(path + ".so");
        candidates.push_back(sp_MakePath("", sp_GetDirFromPath(path.c_str()).c_str(),
                                         ("lib" + sp_GetFileName(path.c_str())).c_str(), ".so"));
    }
    auto& map = handles();
    if (!function) {
        // Every candidate spelling with an open handle is closed. Function addresses obtained from
        // it earlier must not be called afterwards.
        for (const JString& c : candidates) {
            auto it = map.find(c.str());
            if (it != map.end()) {
                dlclose(it->second);
                map.erase(it);
            }
        }
        lastError().clear();
        return nullptr;
    }
    void* handle = nullptr;
    JString errors;
    for (const JString& c : candidates) {
        auto it = map.find(c.str());
        if (it != map.end()) {
            handle = it->second;
            break;
        }
        // Absent candidates are skipped silently, so `errors` collects only files that exist but
        // failed to load; if it stays empty, the message says the library cannot be found.
        if (!sp_ExistFile(c.c_str())) continue;
        dlerror();
        // RTLD_NOW makes unresolved functions fail here rather than at their first call, and
        // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
        handle = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            map[c.str()] = handle;
            break;
        }
        const char* e = dlerror();
        if (!errors.empty()) errors += "; ";
        errors += e ? e : "unknown error";
    }
    if (!handle) {
        lastError() = errors.empty() ? JString::format("Cannot find library '%s'", path.c_str()) : errors;
        return nullptr;
    }
    // Clearing the old error ensures that a message read after dlsym belongs to this lookup. A
    // symbol whose value is null leaves no message, hence the fallback text.
    dlerror();
    void* address = dlsym(handle, function);
    if (!address) {
        const char* e = dlerror();
        lastError() = e ? JString(e) : JString::format("Function '%s' not found in '%s'", function, path.c_str());
        return nullptr;
    }
    lastError().clear();
    return address;
}

JString sp_GetLastLibraryError() { return lastError(); }

int sp_SearchDLLs(std::vector<JString>& list, const char* folder, const char* pattern) {
    // Without a folder, "." is anchored too, so the search covers the executable's folder.
    JString dir = anchored(sp_TranslateLogicalPath(folder && *folder ? folder : "."));
    const JString full = dir + (dir.endsWith("/") ? "" : "/") + (pattern && *pattern ? pattern : "*.so");
    return sp_ListDirectory(full.c_str(), list, true);
}

bool SharedLibrary::open(const char* path) {
    close();
    path_ = sp_CleanPath(anchored(sp_TranslateLogicalPath(path)).c_str());
    dlerror();
    // An empty path never reaches dlopen; dlerror, cleared above, then gives null and the fixed
    // text is used.
    handle_ = path_.empty() ? nullptr : dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? JString(e) : JString("No library name given");
        return false;
    }
    error_.clear();
    return true;
}

void SharedLibrary::close() {
    if (handle_) dlclose(handle_);
    // Resetting the handle makes a repeated close harmless, which open and the destructor rely on.
    handle_ = nullptr;
}

void* SharedLibrary::symbol(const char* name) {
    if (!handle_ || !name) return nullptr;
    dlerror();
    void* p = dlsym(handle_, name);
    if (!p) {
        const char* e = dlerror();
        error_ = e ? JString(e) : JString::format("Function '%s' not found", name);
    }
    return p;
}

// An unset variable and one set to nothing both give an empty text.
JString sp_GetEnv(const char* name) {
    const char* v = name ? std::getenv(name) : nullptr;
    return JString(v ? v : "");
}

bool sp_SetEnv(const char* name, const char* value) {
    if (!name || !*name) return false;
    // The 1 lets setenv replace an existing value.
    return (value ? ::setenv(name, value, 1) : ::unsetenv(name)) == 0;
}
