// Script functions of the menu-editor plug-in: the declaration records, the
// argument and result helpers over the host's call frame, the string split,
// and MenuModifier, which hands the editor to the Qt module.
#include "ScriptFunctions.h"

#include "QtModule.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

UdfFunctionDecl* declarationHead = nullptr;
// All null until menu_AssignCallbacks runs, so each use tests the pointer first.
UdfHostCallbacks hostCallbacks{};

// Fills a record and puts it at the front of the list. The list keeps the record's address, so the
// record must live as long as the library.
void declare(UdfFunctionDecl& d, const char* name, int types, uint16_t minArgs, uint16_t maxArgs, UdfHandler handler) {
    std::memset(&d, 0, sizeof d);
    // One byte less than the field, so the zero from the memset always ends the name.
    std::strncpy(d.name, name, sizeof d.name - 1);
    for (int i = 0; i < types; ++i) d.argTypes[i] = 1;
    d.minArgs = minArgs;
    d.maxArgs = maxArgs;
    d.handler = handler;
    d.zero3 = 0;
    d.next = declarationHead;
    declarationHead = &d;
}

// Declared in this order, so the list reads StringSplit first.
UdfFunctionDecl menuModifierDecl;
UdfFunctionDecl stringSplitDecl;
// The initializer does the declaring while the library loads, before the host can ask for the
// list.
const bool declared = [] {
    declare(menuModifierDecl, "MenuModifier", 4, 3, 4, menu_MenuModifierFunction);
    declare(stringSplitDecl, "MenuModifierStringSplit", 3, 2, 3, menu_MenuModifierStringSplitFunction);
    return true;
}();

// A missing argument or one of another type gives an empty text; null entries are skipped.
std::string joined(UdfCallFrame* frame, int index) {
    int32_t n = 0;
    const char* const* texts = menu_GetStringArrayArg(frame, index, &n);
    std::string all;
    for (int32_t i = 0; i < n; ++i)
        if (texts[i]) all += texts[i];
    return all;
}

// Folder of this library, where the Qt module's folder lies.
std::string ownFolder() {
    // Asks the loader which file holds this function, so the folder is found wherever the plug-in
    // was installed; "." stands in when that fails.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&menu_MenuModifierFunction), &info) || !info.dli_fname) return ".";
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

TollishRunMenuModifierFn qtModuleEntry() {
    static TollishRunMenuModifierFn entry = nullptr;
    static bool tried = false;
    // A failure is remembered as well, so the load is tried, and its message printed, only once
    // per process.
    if (tried) return entry;
    tried = true;
    const std::string path = ownFolder() + "/" TOLLISH_QT_MODULE_DIR "/" TOLLISH_QT_MODULE_NAME;
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of the editor. The
    // handle is never closed, which keeps the entry pointer valid.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its text when read, so it is called once and kept.
        const char* why = dlerror();
        std::fprintf(stderr, "MenuModifier: cannot load the menu editor module '%s': %s\n", path.c_str(),
                     why ? why : "unknown error");
        return nullptr;
    }
    entry = reinterpret_cast<TollishRunMenuModifierFn>(dlsym(handle, TOLLISH_QT_MODULE_ENTRY));
    if (!entry) std::fprintf(stderr, "MenuModifier: '%s' has no editor entry\n", path.c_str());
    return entry;
}

int32_t showHelp(int32_t topic) { return menu_ShowHelpContext(topic); }

bool helpAvailable() {
    // Only the low byte of the answer counts: 0x100 means no help.
    return hostCallbacks.showHelp && hostCallbacks.helpAvailable && (hostCallbacks.helpAvailable() & 0xff) != 0;
}

// context must be the vector that menu_MenuModifierFunction put in the call. The text is copied,
// so the caller may free the record afterwards.
void addRecord(void* context, const char* record) {
    static_cast<std::vector<std::string>*>(context)->push_back(record ? record : "");
}

void fillResult(UdfCallFrame* frame, const std::vector<std::string>& parts) {
    UdfValue* slots = menu_AllocStringArrayResult(frame, int32_t(parts.size()));
    if (!slots || !frame->makeString) return;
    for (size_t i = 0; i < parts.size(); ++i) slots[i] = frame->makeString(parts[i].c_str());
}

}  // namespace

// Reading declared ties the answer to the initializer that built the list.
UdfFunctionDecl* menu_DeclarationHead() { return declared ? declarationHead : nullptr; }

// The callbacks are copied, so the host's struct need not outlive the call; null clears them all.
void menu_AssignCallbacks(const UdfHostCallbacks* callbacks) {
    if (callbacks)
        std::memcpy(&hostCallbacks, callbacks, sizeof hostCallbacks);
    else
        hostCallbacks = UdfHostCallbacks{};
}

// The count is zeroed before any test, so a caller may loop over the result without checking for
// null. The texts still belong to the frame.
const char* const* menu_GetStringArrayArg(UdfCallFrame* frame, int index, int32_t* count) {
    *count = 0;
    if (!frame || index < 0 || index >= frame->argCount || index >= 8) return nullptr;
    const UdfArgument& a = frame->args[index];
    if (a.type != UDF_ARG_STRINGS || !a.strings || a.count <= 0) return nullptr;
    *count = a.count;
    return a.strings;
}

UdfValue* menu_AllocStringArrayResult(UdfCallFrame* frame, int32_t n) {
    if (!frame || !frame->allocResult) return nullptr;
    return frame->allocResult(frame, n);
}

int32_t menu_ShowHelpContext(int32_t topic) {
    if (!hostCallbacks.showHelp) return 0;
    const std::string text = std::to_string(topic);
    return hostCallbacks.showHelp("context", text.c_str(), 0);
}

// Empty parts are dropped: "a||b|" split at "|" gives "a" and "b". An empty separator gives one
// part per byte.
std::vector<std::string> menu_SplitString(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    if (separator.empty()) {
        for (char c : text) parts.emplace_back(1, c);
        return parts;
    }
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        const std::string part = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!part.empty()) parts.push_back(part);
        if (at == std::string::npos) break;
        // May land exactly on the end of the text; find then fails and the last, empty part is
        // dropped.
        start = at + separator.size();
    }
    return parts;
}

int32_t menu_MenuModifierStringSplitFunction(UdfCallFrame* frame) {
    fillResult(frame, menu_SplitString(joined(frame, 0), joined(frame, 1)));
    return 0;
}

int32_t menu_MenuModifierFunction(UdfCallFrame* frame) {
    // Without a widget application the editor cannot be shown; loading the
    // Qt module just to find that out would map Qt into a console run.
    void* widgets = dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_NOLOAD);
    // A successful RTLD_NOLOAD still adds a reference, which is given back here; the pointer then
    // serves only as a yes or no.
    if (widgets) dlclose(widgets);
    if (!widgets) {
        std::fprintf(stderr, "MenuModifier: this process has no widget application; the menu editor cannot open\n");
        return 0;
    }
    TollishRunMenuModifierFn run = qtModuleEntry();
    if (!run) return 0;

    int32_t n[4] = {};
    const char* const* lists[4] = {};
    for (int i = 0; i < 4; ++i) lists[i] = menu_GetStringArrayArg(frame, i, &n[i]);
    // The tree reads definition lines with ";" between all fields.
    std::vector<std::string> definition;
    std::vector<const char*> definitionTexts;
    for (int32_t i = 0; i < n[0]; ++i) {
        std::string line = lists[0][i] ? lists[0][i] : "";
        for (char& c : line)
            if (c == '|') c = ';';
        definition.push_back(std::move(line));
    }
    // Collected only once definition is complete, since a growing vector moves its strings and
    // would leave earlier c_str() pointers dangling.
    for (const std::string& line : definition) definitionTexts.push_back(line.c_str());

    std::vector<std::string> records;
    TollishMenuCall call{};
    // These pointers are borrowed from definition and from the frame, so both must last until run
    // returns.
    call.definition = definitionTexts.data();
    call.definitionCount = int32_t(definitionTexts.size());
    call.savedLog = lists[1];
    call.savedLogCount = n[1];
    call.displayNames = lists[2];
    call.displayNameCount = n[2];
    call.helpAvailable = helpAvailable();
    call.showHelp = showHelp;
    call.context = &records;
    call.addRecord = addRecord;
    // Without an accepted editor no result is allocated, which sets this apart from an accepted
    // one with an empty log.
    if (run(&call) != 1) return 0;
    // An empty log goes back as one empty text, which replays as nothing.
    if (records.empty()) records.emplace_back();
    fillResult(frame, records);
    return 0;
}
