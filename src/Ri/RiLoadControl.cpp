// .LOAD file [suffix=text] [switches="text"]: a compiled device module for
// the run. A Verilog-A source (".va") is checked by the compiler and built
// into its module when the module is missing or older than the source;
// the module's devices are registered (the suffix appended to their model
// type names) and unregistered when the reader goes. A relative file name
// is taken beside the netlist.
#include <strings.h>

#include <map>
#include <string>

#include "Ri/DeviceLibraries.h"
#include "Ri/NetlistReader.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/Streams.h"

namespace {

// The words of the control after ".load": blanks separate, "" and '' group.
std::vector<std::string> loadWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    char quote = 0;
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            any = true;
        } else if (c == ' ' || c == '\t') {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

bool isVerilogASource(const std::string& path) {
    JString ext;
    sp_SplitPath(path.c_str(), nullptr, nullptr, nullptr, &ext);
    return strcasecmp(ext.c_str(), ".va") == 0 || strcasecmp(ext.c_str(), "va") == 0;
}

// How many readers use each module that .LOAD loaded: a module another
// reader loaded first stays until the last of them goes.
std::map<int, int>& loadUses() {
    static std::map<int, int> uses;
    return uses;
}

}  // namespace

void ri_ReleaseLoadedModule(int key) {
    auto it = loadUses().find(key);
    if (it == loadUses().end()) return;
    if (--it->second > 0) return;
    loadUses().erase(it);
    dev_UnloadDeviceLibrary(key);
}

void NetlistReader::readLoadControl(RiLine& line) {
    // A reader without files (fuzzing) builds and loads nothing.
    if (!includes_) return;
    std::vector<std::string> words = loadWords(line.text.str());
    if (words.size() < 2) {
        ri_ReportLineError(line, "Missing file name in .LOAD control");
        return;
    }
    std::string file = words[1], suffix, switches;
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& w = words[i];
        const size_t eq = w.find('=');
        const std::string key = eq == std::string::npos ? w : w.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : w.substr(eq + 1);
        if (strcasecmp(key.c_str(), "suffix") == 0 && eq != std::string::npos)
            suffix = value;
        else if (strcasecmp(key.c_str(), "switches") == 0 && eq != std::string::npos)
            switches = value;
        else {
            ri_ReportLineError(line, "Unknown item '%s' in .LOAD control", w.c_str());
            return;
        }
    }
    std::string path = sp_TranslateLogicalPath(file.c_str()).str();
    if (sp_IsRelativePath(path.c_str())) {
        const std::string folder =
            !netlistFolder_.empty() ? netlistFolder_ : sp_GetDirFromPath(sp_GetFullPath(line.fileName().c_str()).c_str()).str();
        path = folder + "/" + path;
    }
    path = sp_CleanPath(path.c_str()).str();
    if (!sp_ExistFile(path.c_str())) {
        ri_ReportLineError(line, "Cannot find file '%s'", path.c_str());
        return;
    }
    std::string module = path;
    if (isVerilogASource(path)) {
        std::string out;
        JString checksum;
        switch (dev_CheckVaSyntax(path.c_str(), checksum, out)) {
        case 0: break;
        case 3:
            kz_printf("%s", out.c_str());
            ri_ReportLineError(line, "Syntax errors found in '%s'", path.c_str());
            return;
        case 4: ri_ReportLineError(line, "The Verilog-A compiler cannot be started"); return;
        default: ri_ReportLineError(line, "The Verilog-A compiler gave no answer for '%s'", path.c_str()); return;
        }
        module = dev_GetVaOutputPath(path.c_str()).str();
        const int64_t built = sp_GetFileModifiedTime(module.c_str());
        if (!sp_ExistFile(module.c_str()) || built < sp_GetFileModifiedTime(path.c_str())) {
            int status = 0;
            out.clear();
            dev_BuildVaModule(path.c_str(), switches.c_str(), &status, out);
            if (status != 3) kz_printf("%s\n", out.c_str());
            if (status == 3) {
                std::string reason = out;
                while (!reason.empty() && reason.back() == '\n') reason.pop_back();
                ri_ReportLineError(line, "%s", reason.c_str());
                return;
            }
            if (status != 0 || !sp_ExistFile(module.c_str())) {
                ri_ReportLineError(line, "The module of '%s' could not be built", path.c_str());
                return;
            }
        }
    }
    int key = -1;
    JString text;
    if (dev_LoadCompiledModule(module.c_str(), &key, text, suffix.c_str())) {
        loadUses()[key] = 1;
        loadedModules_.push_back(key);
        return;
    }
    // Loaded already: at start-up (it stays), or by another reader, which
    // then shares it with this one.
    if (text == dev_LibraryResultText(9)) {
        key = dev_FindLibraryKey(module.c_str(), true);
        auto it = loadUses().find(key);
        if (it != loadUses().end()) {
            ++it->second;
            loadedModules_.push_back(key);
        }
        return;
    }
    ri_ReportLineError(line, "Cannot load compiled module '%s': %s", module.c_str(), text.c_str());
}
