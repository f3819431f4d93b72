#include "output/Project.h"

#include "platform/brismol/Config.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Paths.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

// Whether the file opens in the mode asked. Write access is tried by
// opening for appending: opening with "w" would empty the user's project.
// A folder opens for reading on this system but is no project file.
bool projectFileOpens(const char* path, bool forWriting) {
    FILE* f = std::fopen(path, forWriting ? "a" : "r");
    if (!f) return false;
    struct stat st;
    const bool regular = ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    std::fclose(f);
    return regular;
}

}  // namespace

bool fe_OpenProject(const char* projectFile, int* status, bool forWriting) {
    int ignored = 0;
    int& st = status ? *status : ignored;
    st = 0;
    if (!projectFile || !*projectFile) {
        st = 2;
        return false;
    }
    const JString path = sp_GetFullPath(projectFile);
    if (!projectFileOpens(path.c_str(), forWriting)) {
        st = 2;
        return false;
    }
    if (cfgman_GetConfigLevel() == 0) cfgman_IncConfigLevel();
    JString location("PATH;");
    location += path;
    cfgman_SetConfigLocation(ConfigLocation(location.c_str()));
    executeAutoFunction("ProjectChange", path);
    return true;
}

bool fe_CloseProject(int* status) {
    int ignored = 0;
    int& st = status ? *status : ignored;
    st = 0;
    if (cfgman_GetConfigLevel() <= 0) {
        st = 3;
        return false;
    }
    executeAutoFunction("ProjectChange", JString(""));
    cfgman_DecConfigLevel();
    return true;
}
