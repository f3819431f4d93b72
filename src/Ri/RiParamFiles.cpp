// Parameter-file paths of .MODEL headers.
#include "Ri/RiParamFiles.h"

#include "platform/brismol/Config.h"
#include "platform/brismol/Paths.h"

namespace {
// Null until a lookup is installed, and shared by every later call; while null, the embedded step
// is skipped.
RiEmbeddedFileLookup g_lookup = nullptr;
}  // namespace

void ri_SetEmbeddedFileLookup(RiEmbeddedFileLookup lookup) { g_lookup = lookup; }

std::string ri_ResolveParamFilePath(const std::string& path, const std::string& baseFile,
                                    const std::string& extension) {
    if (path.empty()) return path;
    if (g_lookup) {
        // The lookup gets the path as written, before translation, and a hit returns at once with
        // no extension or folder added.
        const std::string embedded = g_lookup(path);
        if (!embedded.empty()) return embedded;
    }
    JString translated = sp_TranslateLogicalPath(path.c_str());
    JString drive, folder, base, ext;
    sp_SplitPath(translated.c_str(), &drive, &folder, &base, &ext);
    // The dot is supplied here, so the extension comes without one: "prm" turns "d1" into
    // "d1.prm", while "d1.lib" stays.
    if (ext.empty() && !extension.empty())
        translated = sp_MakePath(drive.c_str(), folder.c_str(), base.c_str(), ("." + extension).c_str());
    if (!sp_IsRelativePath(translated.c_str())) return translated.c_str();
    JString baseFolder = sp_GetDirFromPath(baseFile.c_str());
    // A relative base folder is replaced, not joined: "sub/a.cir" also resolves against the
    // settings file's folder.
    if (baseFolder.empty() || sp_IsRelativePath(baseFolder.c_str()))
        baseFolder = sp_GetDirFromPath(cfgman_GetConfigLocation().settingsFile().c_str());
    return sp_CleanPath((std::string(baseFolder.c_str()) + "/" + translated.c_str()).c_str()).c_str();
}
