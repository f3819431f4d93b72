// Script plug-ins: shared libraries whose declared functions become script
// functions of the vector library's registry, called through one adapter
// that turns the call's arguments into a UdfCallFrame and the plug-in's
// result slots back into texts.
#include "platform/frandel/Qrl.h"
#include "platform/frandel/Udf.h"

#include "platform/brismol/Hooks.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Paths.h"
#include "platform/gorlith/FuncDef.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <strings.h>

namespace {

// Ties one plug-in declaration to its registration. decl points into the plug-in's own memory and
// is read again on each call, so the library must stay loaded as long as the function is
// registered.
struct PluginFunction {
    const UdfFunctionDecl* decl = nullptr;
    FuncInfo info{};
    std::unique_ptr<FuncDef> def;
};

struct PluginTable {
    // Only accepted plug-ins are listed. A refused library is therefore tried, and reported, again
    // on the next load.
    std::vector<std::string> loadedPaths;
    std::deque<PluginFunction> functions;  // stable addresses for FuncInfo
};

// Never destroyed: the libraries stay loaded for the process and their
// functions stay registered.
PluginTable& table() {
    static auto* t = new PluginTable;
    return *t;
}

// Looks the published handler up on each call, so one published later is still found; until then
// messages go to standard output.
MessageHandler& defaultHandler() {
    using Getter = MessageHandler& (*)();
    if (auto get = sp_FindDynamicFunctionAs<Getter>("getDefaultMessageHandler")) return get();
    return sp_GetStdoutMessageHandler();
}

// Frees the slot texts, then the array. Slots set to null are passed over by free, and the reset
// fields make a second call harmless.
void freeSlots(UdfCallFrame* frame) {
    for (int32_t i = 0; i < frame->resultCount; ++i) std::free(frame->resultSlots[i]);
    std::free(frame->resultSlots);
    frame->resultSlots = nullptr;
    frame->resultCount = 0;
}

// Handed to the plug-in through the frame. A second call first frees what the earlier one made,
// and a negative n counts as 0. One slot more than asked for is allocated, so that n = 0 still
// gives a real array and resultAllocated can tell an empty list from no list at all. calloc leaves
// slots the plug-in never fills as null.
UdfValue* allocResult(UdfCallFrame* frame, int32_t n) {
    freeSlots(frame);
    if (n < 0) n = 0;
    frame->resultSlots = static_cast<UdfValue*>(std::calloc(size_t(n) + 1, sizeof(UdfValue)));
    frame->resultCount = frame->resultSlots ? n : 0;
    frame->resultAllocated = frame->resultSlots ? 1 : 0;
    return frame->resultSlots;
}

// The copy comes from malloc, which matches the free in freeSlots.
UdfValue makeString(const char* text) { return strdup(text ? text : ""); }

// Searches from the newest entry back, ignoring case, so of two plug-in functions with one name
// the later loaded is called.
const PluginFunction* findFunction(const std::string& name) {
    const auto& functions = table().functions;
    for (auto it = functions.rbegin(); it != functions.rend(); ++it)
        if (strcasecmp(it->info.name, name.c_str()) == 0) return &*it;
    return nullptr;
}

// Every plug-in function is registered with this same handler, so the call's name is what selects
// the declaration to run.
int callPluginFunction(const FuncArgs& args, FuncResult& result, void*, MessageHandler& mh) {
    const PluginFunction* function = findFunction(args.name());
    if (!function) {
        mh.error("Script plug-in function '%s' is not loaded\n", args.name().c_str());
        return 1;
    }
    UdfCallFrame frame;
    // The zeroed frame gives unused arguments the type UDF_ARG_NONE and lets freeSlots run even
    // when the plug-in never asks for slots.
    std::memset(&frame, 0, sizeof frame);
    const int n = std::min(args.count(), 8);
    for (int i = 0; i < n; ++i) {
        UdfArgument& a = frame.args[i];
        a.count = args.length(i);
        // The frame borrows the argument data instead of copying it, so these pointers are meant
        // for the duration of the call only.
        if (const char* const* texts = args.stringData(i)) {
            a.type = UDF_ARG_STRINGS;
            a.strings = texts;
        } else if (const double* reals = args.data(i)) {
            a.type = UDF_ARG_REALS;
            a.reals = reals;
        }
    }
    frame.argCount = n;
    frame.allocResult = allocResult;
    frame.makeString = makeString;

    int status = function->decl->handler(&frame);

    result.clear();
    // Done whatever the status is, so a plug-in can return a nonzero status together with values.
    if (frame.resultAllocated) {
        char** slots = result.makeString(frame.resultCount);
        for (int32_t k = 0; k < frame.resultCount; ++k) {
            slots[k] = static_cast<char*>(frame.resultSlots[k]);
            frame.resultSlots[k] = nullptr;  // owned by the result now
        }
    }
    // Moved texts have been nulled above, so this releases just the array.
    freeSlots(&frame);
    return status;
}

// The host offers no help service.
const UdfHostCallbacks kHostCallbacks = {};

// "scripts" becomes the executable's folder plus "/scripts"; null or empty gives that folder
// itself, and an absolute path is kept.
std::string pluginFolder(const char* folder) {
    std::string f = folder ? folder : "";
    if (!f.empty() && f[0] == '/') return f;
    std::string exe = sp_GetExePath().str();
    return f.empty() ? exe : exe + "/" + f;
}

bool loadPlugin(const std::string& path, MessageHandler& mh) {
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a call. RTLD_LOCAL
    // keeps the exports private, as all plug-ins use the same two names.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        mh.error("Cannot load script plug-in '%s': %s\n", path.c_str(), why ? why : "unknown error");
        return false;
    }
    auto getDecls = reinterpret_cast<UdfGetFunctionDeclsFn>(dlsym(handle, "udf_GetFunctionDecls"));
    auto assign = reinterpret_cast<UdfAssignCallbacksFn>(dlsym(handle, "udf_AssignCallbacks"));
    if (!getDecls || !assign) {
        mh.error("'%s' is not a script plug-in (udf_GetFunctionDecls or udf_AssignCallbacks missing); skipped\n",
                 path.c_str());
        dlclose(handle);
        return false;
    }

    UdfFunctionDecl* head = nullptr;
    uint8_t flag = 0;
    UdfInterfaceInfo info{};
    getDecls(&head, &flag, &info);
    // Must pass before the list is walked: fields, next included, are read at this build's
    // offsets.
    if (info.callFrameSize != int32_t(sizeof(UdfCallFrame)) || info.declSize != int32_t(sizeof(UdfFunctionDecl)) ||
        info.version != 1) {
        mh.error("Script plug-in '%s' was built for another interface (sizes %d, %d, version %d); skipped\n",
                 path.c_str(), info.callFrameSize, info.declSize, info.version);
        dlclose(handle);
        return false;
    }
    // The table has static storage, so a plug-in may keep the pointer.
    assign(&kHostCallbacks);

    PluginTable& t = table();
    t.loadedPaths.push_back(path);
    // A malformed list could loop; no plug-in declares anywhere near this many.
    int guard = 0;
    for (const UdfFunctionDecl* d = head; d && guard < 10000; d = d->next, ++guard) {
        // An entry without handler or name is skipped, but the walk goes on behind it.
        if (!d->handler || !d->name[0]) continue;
        PluginFunction& f = t.functions.emplace_back();
        f.decl = d;
        std::memcpy(f.info.name, d->name, sizeof d->name);
        // A name may fill all 49 bytes without a terminator, so one is set behind them.
        f.info.name[sizeof d->name] = 0;
        // No position is ever marked as real, so words of a command line reach plug-in functions
        // as texts, even "3".
        for (int i = 0; i < 8; ++i) f.info.argTypes[i] = d->argTypes[i] == 1 ? FUNC_ARG_STRING : FUNC_ARG_NONE;
        f.info.argCounts = funcArgCounts(d->minArgs, d->maxArgs);
        f.info.handler = callPluginFunction;
        f.info.flags = 256;
        // Made last, from the completed info, whose address the deque keeps stable.
        f.def = std::make_unique<FuncDef>(f.info);
    }
    return true;
}

}  // namespace

int qrl_LoadScriptPlugins(const char* folder, MessageHandler* mh) {
    MessageHandler& out = mh ? *mh : defaultHandler();
    namespace fs = std::filesystem;
    const fs::path dir = pluginFolder(folder);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;  // no plug-ins installed

    std::vector<std::string> candidates;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".so" && entry.is_regular_file(ec)) candidates.push_back(entry.path().string());
    // Directory order is unspecified; sorting fixes which plug-in comes later and so wins a shared
    // function name.
    std::sort(candidates.begin(), candidates.end());

    int loaded = 0;
    for (const std::string& path : candidates) {
        auto& done = table().loadedPaths;
        if (std::find(done.begin(), done.end(), path) != done.end()) continue;
        if (loadPlugin(path, out)) ++loaded;
    }
    return loaded;
}
