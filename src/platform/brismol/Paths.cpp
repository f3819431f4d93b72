/*
 * Answers where the program's folders are, takes path texts apart and joins them, and asks the
 * file system about files and folders. The folder getters build on each other: the share folder is
 * derived from the executable's, the documents and data folders from environment variables or the
 * home folder. Macro expansion calls those getters through a table, and directory listing expands
 * its pattern the same way first. Splitting and joining work on the text alone, while the file
 * queries report failure through their return value.
 */
#include "platform/brismol/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <filesystem>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset.
JString envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return JString(v && *v ? v : fallback);
}

// Tries $HOME, then the user's passwd entry, then the temporary folder, so the callers that append
// a subfolder get a base even without a home.
JString homeDir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return JString(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return JString(pw->pw_dir);
    return sp_GetTempPath();
}

// Stops at one character so that the root "/" survives; "/a//" becomes "/a".
JString withoutTrailingSlash(JString s) {
    while (s.length() > 1 && s.endsWith("/")) s.str().pop_back();
    return s;
}

// Holds a function, not a text, so a folder is looked up only when its macro occurs.
struct Macro {
    const char* name;
    JString (*value)();
};

// Each name ends at its second '%', so no name is the start of another and the order here does not
// affect matching.
const Macro kMacros[] = {
    {"%EXEPATH%", sp_GetExePath},     {"%SHAREPATH%", sp_GetSharePath},       {"%TEMPPATH%", sp_GetTempPath},
    {"%KZDOCSPATH%", sp_GetDocsPath}, {"%KZAPPDATAPATH%", sp_GetAppDataPath},
};

}  // namespace

// The link is read once, on the first call, and the result is kept for the life of the process, an
// empty text after a failure included.
JString sp_GetExeFile() {
    static const JString exe = [] {
        std::error_code ec;
        const fs::path p = fs::read_symlink("/proc/self/exe", ec);
        return ec ? JString() : JString(p.string());
    }();
    return exe;
}

JString sp_GetExePath() {
    const JString exe = sp_GetExeFile();
    if (exe.empty()) return sp_GetCurrentDir();
    return JString(fs::path(exe.str()).parent_path().string());
}

JString sp_GetSharePath() {
    // The ".." is folded as text: an executable in "/opt/x/bin" gives "/opt/x/share/halvern".
    const fs::path share = (fs::path(sp_GetExePath().str()) / ".." / "share" / "halvern").lexically_normal();
    std::error_code ec;
    if (fs::is_directory(share, ec)) return withoutTrailingSlash(JString(share.string()));
    return sp_GetExePath();
}

JString sp_GetTempPath() { return withoutTrailingSlash(envOr("TMPDIR", "/tmp")); }

JString sp_GetDocsPath() {
    const char* docs = std::getenv("XDG_DOCUMENTS_DIR");
    const JString base = docs && *docs ? JString(docs) : JString(homeDir().str() + "/Documents");
    return withoutTrailingSlash(base) + "/Halvern";
}

JString sp_GetAppDataPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const JString base = data && *data ? JString(data) : JString(homeDir().str() + "/.local/share");
    return withoutTrailingSlash(base) + "/halvern";
}

// One pass over the text: at each '%' the macro names are tried (case
// ignored) and a match is replaced by its value, which is not scanned
// again. Linear in the text, whatever it holds.
JString sp_TranslateLogicalPath(const char* path, bool) {
    if (!path) return JString();
    const size_t n = std::strlen(path);
    std::string out;
    out.reserve(n);
    // Values are cached for this call only, so a macro that occurs twice is looked up once, and a
    // later call sees a changed environment.
    JString values[std::size(kMacros)];
    bool known[std::size(kMacros)] = {};
    for (size_t i = 0; i < n;) {
        bool replaced = false;
        if (path[i] == '%') {
            for (size_t m = 0; m < std::size(kMacros) && !replaced; ++m) {
                const size_t len = std::strlen(kMacros[m].name);
                if (n - i < len || strncasecmp(path + i, kMacros[m].name, len) != 0) continue;
                if (!known[m]) {
                    values[m] = kMacros[m].value();
                    known[m] = true;
                }
                out += values[m].str();
                i += len;
                replaced = true;
            }
        }
        // An unmatched '%' is copied alone and scanning resumes right after it, so a macro can
        // still start inside unknown text: with /tmp as temporary folder, "%x%TEMPPATH%" gives
        // "%x/tmp".
        if (!replaced) out += path[i++];
    }
    return JString(out);
}

JString sp_TranslateSystemPath(const char* path) { return sp_TranslateLogicalPath(path); }

JString sp_GetFullPath(const char* path) {
    if (!path || !*path) return sp_GetCurrentDir();
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    return withoutTrailingSlash(JString(p.lexically_normal().string()));
}

// Unlike sp_GetFullPath, leaves a relative path relative: "a/./b/" gives "a/b".
JString sp_CleanPath(const char* path) {
    if (!path || !*path) return JString();
    JString s(fs::path(path).lexically_normal().string());
    return withoutTrailingSlash(s);
}

JString sp_GetFileName(const char* path) {
    const std::string s(path ? path : "");
    const size_t slash = s.find_last_of('/');
    return JString(slash == std::string::npos ? s : s.substr(slash + 1));
}

JString sp_GetDirFromPath(const char* path) {
    const std::string s(path ? path : "");
    const size_t slash = s.find_last_of('/');
    if (slash == std::string::npos) return JString();
    if (slash == 0) return JString("/");
    return JString(s.substr(0, slash));
}

// The input is copied before any output is written, so `path` may point into one of the outputs.
// "/lib/a.tar.gz" gives folder "/lib/", base "a.tar" and extension ".gz".
void sp_SplitPath(const char* path, JString* drive, JString* folder, JString* base, JString* extension) {
    const std::string s(path ? path : "");
    const size_t slash = s.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
    // A leading dot names a hidden file, not an extension (".cshrc").
    const size_t dot = name.find_last_of('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    if (drive) drive->clear();
    if (folder) *folder = JString(dir);
    if (base) *base = JString(hasExt ? name.substr(0, dot) : name);
    if (extension) *extension = JString(hasExt ? name.substr(dot) : std::string());
}

JString sp_MakePath(const char* drive, const char* folder, const char* base, const char* extension) {
    JString out(drive);
    if (folder && *folder) {
        out += folder;
        // Without a base no "/" is added, so a folder alone comes back as it was given.
        if (!out.endsWith("/") && base && *base) out += "/";
    }
    out += base;
    if (extension && *extension) {
        if (*extension != '.') out += ".";
        out += extension;
    }
    return out;
}

bool sp_IsRelativePath(const char* path) { return !path || path[0] != '/'; }

JString sp_ConvertLocalToUnix(const char* path) { return JString(path); }
JString sp_ConvertUnixToLocal(const char* path) { return JString(path); }
bool sp_CaseSensitiveFiles() { return true; }

int sp_ComparePaths(const char* a, const char* b) { return JString(a).comparePath(b); }

// stat follows symbolic links, so a link to a regular file counts and a dangling one does not.
bool sp_ExistFile(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool sp_ExistDir(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool sp_MakeTree(const char* path) {
    if (!path || !*path) return false;
    std::error_code ec;
    fs::create_directories(fs::path(path), ec);
    // create_directories answers false for a folder that already exists, so success is judged by
    // looking for the folder afterwards.
    return sp_ExistDir(path);
}

bool sp_ChangeDir(const char* path) { return path && *path && ::chdir(path) == 0; }

JString sp_GetCurrentDir() {
    std::error_code ec;
    const fs::path p = fs::current_path(ec);
    return ec ? JString(".") : JString(p.string());
}

int sp_ListDirectory(const char* pattern, std::vector<JString>& names, bool fullPaths) {
    names.clear();
    if (!pattern || !*pattern) return 0;
    const JString expanded = sp_TranslateLogicalPath(pattern);
    glob_t g;
    // Zeroed so that globfree below has valid fields to work on when glob finds nothing or fails.
    std::memset(&g, 0, sizeof g);
    if (::glob(expanded.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i)
            names.push_back(fullPaths ? JString(g.gl_pathv[i]) : sp_GetFileName(g.gl_pathv[i]));
    }
    ::globfree(&g);
    // Sorted after the folders are cut off, so the order follows the names returned. A wildcard in
    // the folder part can yield equal names, and these are all kept.
    std::sort(names.begin(), names.end());
    return static_cast<int>(names.size());
}

int64_t sp_GetFileModifiedTime(const char* path) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtime);
}

double sp_GetFreeDiskSpace(const char* path) {
    struct statvfs sv;
    if (!path || ::statvfs(path, &sv) != 0) return -1.0;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Multiplying as
    // doubles avoids integer overflow: 1000000 blocks of 4096 bytes give 4096000000.
    return static_cast<double>(sv.f_bavail) * static_cast<double>(sv.f_frsize);
}

bool sp_DirectoryIsWriteable(const char* path) { return sp_ExistDir(path) && ::access(path, W_OK) == 0; }

// The working directory belongs to the whole process, so other threads see a change made while
// this object lives.
SaveDirectory::SaveDirectory() : saved_(sp_GetCurrentDir()) {}
// A failed return is ignored, which leaves the process in the folder it is in.
SaveDirectory::~SaveDirectory() { sp_ChangeDir(saved_.c_str()); }
