// Compiled device modules: their loader library, the modules of the devices
// folder, and the build of a module from its Verilog-A source by the
// compiler and make, started as processes with argument vectors (never
// through a shell).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Ri/DeviceLibraries.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Library.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/Streams.h"

// Loads compiled device modules through a loader library bound at run time, and builds such
// modules from Verilog-A source. Module objects pass load and unload on to the loader's functions,
// which are looked up once and kept in one shared binding. The build writes a make file from
// option texts, extends the process environment, runs make in the temp folder and gathers the
// listings it leaves there. The syntax check runs the compiler alone and takes a checksum from its
// first output line. A function hooked to PostInit loads what the devices folder holds.
extern char** environ;

namespace {

// The code below reads these settings by name. Those that hold a folder or file path go through
// option(), which translates them; the compiler name, the variable names and the make texts are
// read raw.
MakeOption g_vaTempPath("VaTempPath", "%KZAPPDATAPATH%/vacache");
MakeOption g_vaCompiler("Va_C_Compiler", "gccdefault");
MakeOption g_vaIncludeEnv("Va_C_IncludeEnv", "INCLUDE");
MakeOption g_vaLibEnv("Va_C_LibEnv", "LIB");
MakeOption g_vaInclude("Va_C_CompilerInclude", "");
MakeOption g_vaInclude64("Va_C_CompilerInclude_64", "");
MakeOption g_vaCompilerPath("Va_C_CompilerPath", "%EXEPATH%/../va/bin");
MakeOption g_vaCompilerPath64("Va_C_CompilerPath_64", "%EXEPATH%/../va/bin");
MakeOption g_vaLib("Va_C_CompilerLib", "");
MakeOption g_vaLib64("Va_C_CompilerLib_64", "");
MakeOption g_vaPath("VaPath", "%EXEPATH%/../va/bin");
// The text holds a backslash followed by n or t, not real control characters; expandEscapes makes
// them line breaks and the tab that make demands before a recipe. With %source% as res the rules
// are "res.kzdev : res.mak" and "res.mak : <source path>". The names makeout.txt and vaout.txt are
// fixed in dev_BuildVaModule too, so change them in both places.
MakeOption g_vaMakeFileText("VaMakeFileText",
                            "%source%.kzdev : %source%.mak\\n\\tmake -f %source%.mak > makeout.txt\\n\\n"
                            "%source%.mak : %sourcepath%\\n\\tva -define %compiler% %switches% %sourcepath% > "
                            "vaout.txt\\n");
// Must name the same file as the first target in VaMakeFileText: dev_GetVaOutputPath works the
// path out from this option, while make writes what its rule says.
MakeOption g_vaOutputFile("VaOutputFile", "%source%.kzdev");
MakeOption g_vaSymbolPathType("VaSymbolPathType", "auto");
// With -B make rebuilds its targets even when their times say they are up to date.
MakeOption g_vaMakeCall("VaMakeCallString", "make -B -f %makefile%");
// Takes effect only when the make file text contains %templatepath%, which the default text does
// not.
MakeOption g_vaTemplate("VaModuleTemplatePath", "%EXEPATH%/../va/template/VaModuleTemplate.c");

// --- the loader library ---------------------------------------------------

struct OmrikBinding {
    // Set before the lookups, so a loader that was not found is not searched for again until
    // dev_ResetOmrikBinding.
    bool tried = false;
    JString path;  // empty: beside the executable
    // After a bind attempt this and the next two pointers are either all set or all null, so
    // testing loadLibrary alone is enough.
    extdev_LoadLibraryFn loadLibrary = nullptr;
    extdev_UnloadLibraryFn unloadLibrary = nullptr;
    extdev_InitialiseDllInterfaceFn initialise = nullptr;
    // Optional: it may be null while the other three are set.
    extdev_GetGlobalInfoFn globalInfo = nullptr;
};

// The local static is built on the first call, so the binding is ready for a caller that runs
// during static initialisation.
OmrikBinding& binding() {
    static OmrikBinding b;
    return b;
}

JString option(const char* name) { return sp_TranslateLogicalPath(sp_GetStringOption(name).c_str()); }

// --- processes --------------------------------------------------------------

// Runs argv[0] (looked up in PATH when it has no folder) in `folder`
// (empty: here). Output and errors go to `output` when given, else to
// /dev/null. Answers the spawn error (0 started) and the exit code.
int runProcess(const std::vector<std::string>& args, const std::string& folder, std::string* output, int* exitCode) {
    *exitCode = -1;
    // With no arguments argv[0] would be the terminating null pointer.
    if (args.empty()) return EINVAL;
    std::vector<char*> argv;
    // The pointers refer into args, which outlives the spawn; the cast only meets the parameter
    // type of posix_spawnp.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    // The close-on-exec flag keeps both pipe ends out of the started program. The copies made by
    // dup2 on descriptors 1 and 2 do not carry the flag and stay open.
    if (output && pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input gets end of file at once instead of waiting on the host's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output) {
        // One pipe for both streams keeps messages and errors in the order the child wrote them.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The folder changes in the child only; the host's own working folder, shared by all its
    // threads, stays put.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    // posix_spawnp returns the error number itself and does not report through errno. The child
    // gets the host's environment as it is at this moment, so variables must be set before the
    // call.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        // The host's copy of the write end has to go before the loop: while it is open, read would
        // never see end of file.
        close(pipeFds[1]);
        if (rc == 0) {
            char buffer[4096];
            ssize_t n;
            // Reading comes before waitpid, since a child that fills the pipe blocks until someone
            // reads and would never exit. An interrupted read is tried again; 0 means the writers
            // are gone.
            while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0) output->append(buffer, static_cast<size_t>(n));
        }
        close(pipeFds[0]);
    }
    // Without a child there is nothing to wait for; exitCode keeps its -1.
    if (rc != 0) return rc;
    // A normal end gives the program's own code, an end by signal 128 plus the signal's number, as
    // shells do: signal 9 gives 137.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return errno;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 0;
}

// Words of a command text: blanks separate, double quotes group.
std::vector<std::string> splitCommand(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // any tells that a word has begun, even an empty one: "" yields an empty word, while a run of
    // blanks yields none.
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            // The quote itself is dropped and may stand inside a word: a"b c"d becomes the one
            // word ab cd.
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    // The last word has no blank after it to close it.
    if (any) words.push_back(word);
    return words;
}

// The search goes on behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. from must not be empty, or the loop would find a match at each position
// without end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
// Later occurrences stay in the text, so an option may use such a placeholder once only.
void replaceFirst(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

std::string expandEscapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both characters of a pair are consumed, so two backslashes followed by n give one
        // backslash and the letter n. A backslash before another character, or at the end, is
        // kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[i + 1];
            if (c == 'n' || c == 't' || c == '\\') {
                out += c == 'n' ? '\n' : (c == 't' ? '\t' : '\\');
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The first character of a text that a make file or a shell line would
// read as syntax; 0 when there is none. Blanks separate words in both, so
// they count for paths but not for a list of switches.
char firstSyntaxCharacter(const std::string& text, bool blanksAllowed) {
    // For example "/w/a b.va" answers the blank when blanks are not allowed, "-DX=1 -v" passes
    // when they are, and "$(X)" answers the dollar sign either way.
    for (char c : text) {
        // isalnum is undefined for negative values, which a plain char can hold for bytes above
        // 127.
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) continue;
        if (strchr("-_./+,@", c)) continue;
        // A colon separates a rule's targets from its prerequisites.
        if ((c == '=' || c == ':') && blanksAllowed) continue;
        if (c == ' ' && blanksAllowed) continue;
        return c ? c : ' ';
    }
    return 0;
}

// The rules above and below are as wide as the heading: '-' and "abc" give ---, abc, --- on three
// lines after an empty one.
std::string frame(char fill, const std::string& heading) {
    const std::string line(heading.size(), fill);
    return "\n" + line + "\n" + heading + "\n" + line + "\n";
}

// Appends to out. A file that cannot be opened adds nothing, which dev_BuildVaModule relies on
// when make stopped before writing a listing.
void copyFile(const std::string& path, std::string& out) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) out += line + "\n";
}

bool sameText(const std::string& a, const std::string& b, bool ignoreCase) {
    return ignoreCase ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
}

// The folders of `setting` (separated by ';' or ':') in front of the
// variable's value, each unless the value already holds it.
void prependToEnvList(const char* variable, const std::string& setting) {
    std::vector<std::string> folders;
    std::string part;
    // The added separator closes the last folder; empty parts are dropped.
    for (char c : setting + ";") {
        if (c == ';' || c == ':') {
            if (!part.empty()) folders.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    for (const std::string& folder : folders) {
        // Read anew for each folder, because the round before may have changed it. Setting "a;b"
        // on value "c" gives a:c and then b:a:c, so the last folder ends up first.
        std::string value = sp_GetEnv(variable).str();
        bool present = false;
        std::string item;
        // Whole entries are compared, not substrings: /va/bin2 in the value does not hide a
        // missing /va/bin.
        for (char c : value + ":") {
            if (c == ':') {
                if (sameText(item, folder, !sp_CaseSensitiveFiles())) present = true;
                item.clear();
            } else {
                item += c;
            }
        }
        if (present) continue;
        // An empty value gets no colon, since an empty entry in PATH stands for the current
        // folder.
        sp_SetEnv(variable, value.empty() ? folder.c_str() : (folder + ":" + value).c_str());
    }
}

// An empty setting leaves the variable alone, so the empty defaults for include and library
// folders do not wipe what the user has set.
void setEnvIfChanged(const std::string& variable, const std::string& value) {
    if (variable.empty() || value.empty()) return;
    if (strcasecmp(sp_GetEnv(variable.c_str()).c_str(), value.c_str()) != 0) sp_SetEnv(variable.c_str(), value.c_str());
}

AutoFunc g_loadModules("PostInit", [](void*) { dev_LoadDeviceFolder(); }, 10);

}  // namespace

// ---------------------------------------------------------------------------

bool dev_BindOmrikHelper() {
    // The lookups happen once, but the host table is handed to the loader on each successful call.
    // After a failed attempt the answer stays false until the binding is reset.
    OmrikBinding& b = binding();
    if (!b.tried) {
        b.tried = true;
        const JString path = b.path.empty() ? sp_TranslateSystemPath("%EXEPATH%/Omrik") : b.path;
        b.loadLibrary = reinterpret_cast<extdev_LoadLibraryFn>(sp_GetLibraryFunction(path.c_str(), "extdev_LoadLibrary", false, ""));
        b.unloadLibrary =
            reinterpret_cast<extdev_UnloadLibraryFn>(sp_GetLibraryFunction(path.c_str(), "extdev_UnloadLibrary", false, ""));
        b.initialise = reinterpret_cast<extdev_InitialiseDllInterfaceFn>(
            sp_GetLibraryFunction(path.c_str(), "extdev_InitialiseDllInterface", false, ""));
        b.globalInfo =
            reinterpret_cast<extdev_GetGlobalInfoFn>(sp_GetLibraryFunction(path.c_str(), "extdev_GetGlobalInfo", false, ""));
        if (!b.loadLibrary || !b.unloadLibrary || !b.initialise) {
            // An incomplete loader is not kept open.
            sp_GetLibraryFunction(path.c_str(), nullptr, false, "");
            // globalInfo is cleared as well: a pointer into a closed library must not be called.
            b.loadLibrary = nullptr;
            b.unloadLibrary = nullptr;
            b.initialise = nullptr;
            b.globalInfo = nullptr;
        }
    }
    if (!b.loadLibrary) return false;
    b.initialise(dev_HostTable());
    return true;
}

// Forgets the looked-up functions, so the next bind searches again at loaderPath, or beside the
// executable for null or empty. Modules should not be loaded at that time, because unload() goes
// to whichever loader is bound by then.
void dev_ResetOmrikBinding(const char* loaderPath) {
    OmrikBinding& b = binding();
    b = OmrikBinding{};
    b.path = loaderPath ? loaderPath : "";
}

OmrikDeviceLibrary::OmrikDeviceLibrary(const char* path) : DeviceLibrary(path) {
    // A module named with a folder is taken as it is; a bare name in the
    // devices folder.
    name_ = sp_CleanPath(sp_GetFullPath(sp_CrackSharedLibraryName(path, "devices").c_str()).c_str());
}

OmrikDeviceLibrary::~OmrikDeviceLibrary() {
    // The result is dropped, so a failed unload goes unnoticed here.
    if (loaded_) unload();
}

int OmrikDeviceLibrary::load(LibraryDeviceEntry** list, int* count, const char* suffix) {
    // Cleared before the checks, so the early returns leave an empty list too.
    if (list) *list = nullptr;
    if (count) *count = 0;
    // 9 means already loaded, 6 that the loader could not be bound.
    if (loaded_) return 9;
    if (!dev_BindOmrikHelper()) return 6;
    LibraryDeviceEntry* got = nullptr;
    int n = 0;
    // A loader that throws still leads to result 0, with an empty list and the object marked
    // loaded, so unload() will later be called for its key. Callers must look at the list as well
    // as the result.
    try {
        binding().loadLibrary(name_.c_str(), suffix ? suffix : "", key_, &got, &n, 1);
    } catch (...) {
        got = nullptr;
        n = 0;
    }
    loaded_ = true;
    if (list) *list = got;
    // The count follows the list: a null list gives 0 whatever the loader wrote to n.
    if (count) *count = got ? n : 0;
    return 0;
}

int OmrikDeviceLibrary::unload() {
    if (!loaded_) return 10;
    if (!dev_BindOmrikHelper()) return 6;
    // A throw is swallowed and the object counts as unloaded afterwards, so the loader is not
    // asked twice. Only a missing loader (6) leaves it marked loaded.
    try {
        binding().unloadLibrary(key_);
    } catch (...) {
    }
    loaded_ = false;
    return 0;
}

int OmrikDeviceLibrary::getGlobalInfo(OmrikGlobalInfo* info) {
    if (!loaded_) return 10;
    // 6 stands for a missing loader, a loader without the optional function, a null info and a
    // throwing call alike.
    if (dev_BindOmrikHelper() && binding().globalInfo && info) {
        try {
            binding().globalInfo(info);
        } catch (...) {
            return 6;
        }
        return 0;
    }
    return 6;
}

void dev_LoadDeviceFolder() {
    std::vector<JString> files;
    sp_SearchDLLs(files, "devices", "*.kzdev");
    // The test comes before the decrement, so the unsigned index never wraps: three files are
    // visited as 2, 1, 0 and an empty list not at all.
    for (size_t i = files.size(); i-- > 0;) {
        // Key and message are thrown away: a module that fails to load is passed over without a
        // report here.
        int key = -1;
        JString text;
        dev_LoadCompiledModule(files[i].c_str(), &key, text, "");
    }
}

JString dev_GetVaOutputPath(const char* sourcePath) {
    JString base;
    sp_SplitPath(sourcePath ? sourcePath : "", nullptr, nullptr, &base, nullptr);
    std::string file = sp_GetStringOption("VaOutputFile").str();
    replaceFirst(file, "%source%", base.str());
    // An absolute VaOutputFile is taken as it is; a relative one lands in the temp folder, where
    // make runs. The default turns /w/res.va into res.kzdev there.
    if (!sp_IsRelativePath(file.c_str())) return JString(file);
    JString folder = sp_GetFullPath(option("VaTempPath").c_str());
    return sp_CleanPath((folder + "/" + file.c_str()).c_str());
}

// Answers 0 with the checksum set, 3 with the compiler's messages added to out, 4 when the process
// could not be run, and 6 when its first line is empty.
int dev_CheckVaSyntax(const char* sourcePath, JString& checksum, std::string& out) {
    const std::string source = sourcePath ? sourcePath : "";
    // An argument vector: blanks in the path need no other form.
    const std::vector<std::string> args = {(option("VaPath") + "/va").str(), "-syntax", source};
    std::string output;
    int exitCode = -1;
    if (runProcess(args, "", &output, &exitCode) != 0) return 4;
    // A program that could not be started by the child reports 127.
    std::istringstream lines(output);
    std::string first;
    std::getline(lines, first);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    std::vector<std::string> fields;
    std::string f;
    // Blanks and '=' both separate, and the added '=' closes the last field: "MD5 = 1a2b" and
    // "MD5=1a2b" both give the fields MD5 and 1a2b.
    for (char c : first + "=") {
        if (strchr("= \t\n\r", c)) {
            if (!f.empty()) fields.push_back(f);
            f.clear();
        } else {
            f += c;
        }
    }
    if (exitCode == 0 && fields.size() >= 2 && strcasecmp(fields[0].c_str(), "MD5") == 0) {
        checksum = fields[1].c_str();
        return 0;
    }
    if (first.empty()) return 6;
    JString base;
    sp_SplitPath(source.c_str(), nullptr, nullptr, &base, nullptr);
    out += frame('*', "******  Syntax errors found in " + base.str() + " ******");
    // The first line has already been taken from the stream, so it is added by hand ahead of the
    // rest.
    out += first + "\n";
    std::string line;
    while (std::getline(lines, line)) out += line + "\n";
    out += "\n\n\n";
    return 3;
}

// status gets 0 when built, 1 when the make file could not be written, 2 when make failed and 3
// when a text was refused; the result is true only for 0.
bool dev_BuildVaModule(const char* sourcePath, const char* switches, int* status, std::string& out) {
    int dummy = 0;
    if (!status) status = &dummy;
    // make runs in the temp folder, where a relative source path would point elsewhere.
    const std::string sourceFull = sp_CleanPath(sp_GetFullPath(sourcePath ? sourcePath : "").c_str()).str();
    const std::string switchText = switches ? switches : "";
    // Both texts end up in make's rules and in the commands make hands to
    // the shell: they must stay plain words there.
    if (char c = firstSyntaxCharacter(sourceFull, false)) {
        out += JString::format("The Verilog-A source path '%s' holds the character '%c', which make or a shell "
                               "would interpret; the module is not built\n",
                               sourceFull.c_str(), c)
                   .str();
        *status = 3;
        return false;
    }
    if (char c = firstSyntaxCharacter(switchText, true)) {
        out += JString::format("The Verilog-A switches '%s' hold the character '%c', which make or a shell would "
                               "interpret; the module is not built\n",
                               switchText.c_str(), c)
                   .str();
        *status = 3;
        return false;
    }
    JString base;
    sp_SplitPath(sourceFull.c_str(), nullptr, nullptr, &base, nullptr);
    const std::string source = base.str();
    // The pointer size of the running host picks the 64-bit settings, as the module has to match
    // the process that loads it.
    const bool wide = sizeof(void*) == 8;
    const std::string include = option(wide ? "Va_C_CompilerInclude_64" : "Va_C_CompilerInclude").str();
    const std::string compilerPath = option(wide ? "Va_C_CompilerPath_64" : "Va_C_CompilerPath").str();
    const std::string lib = option(wide ? "Va_C_CompilerLib_64" : "Va_C_CompilerLib").str();

    // Escapes are expanded before anything is filled in, so backslashes in the inserted texts stay
    // untouched.
    std::string makeText = expandEscapes(sp_GetStringOption("VaMakeFileText").str());
    const std::string tempFolder = sp_CleanPath(sp_GetFullPath(option("VaTempPath").c_str()).c_str()).str();
    const std::string templatePath = option("VaModuleTemplatePath").str();
    // The order of these two does not matter: the closing percent sign keeps %source% from
    // matching inside %sourcepath%.
    replaceAll(makeText, "%source%", source);
    replaceAll(makeText, "%sourcepath%", sourceFull);
    replaceFirst(makeText, "%compiler%", sp_GetStringOption("Va_C_Compiler").str());
    replaceFirst(makeText, "%switches%", switchText);
    replaceFirst(makeText, "%templatepath%", templatePath);

    // A folder that cannot be made shows up below, when the make file fails to open.
    if (!sp_ExistDir(tempFolder.c_str())) sp_MakeTree(tempFolder.c_str());
    // These changes are made to the host's environment and last beyond this build; make and the
    // compiler inherit them.
    setEnvIfChanged(sp_GetStringOption("Va_C_IncludeEnv").str(), include);
    setEnvIfChanged(sp_GetStringOption("Va_C_LibEnv").str(), lib);
    // The make rule calls va by its bare name, so its folder has to be in PATH. compilerPath is
    // added second and so comes in front, unless PATH already holds it.
    prependToEnvList("PATH", option("VaPath").str());
    prependToEnvList("PATH", compilerPath);

    const std::string makefile = tempFolder + "/Makefile";
    {
        // The block closes the file before make reads it.
        std::ofstream mf(makefile, std::ios::binary | std::ios::trunc);
        // The flush brings out write errors, such as a full disk, while they can still be
        // reported.
        if (!mf || !(mf << makeText) || !mf.flush()) {
            *status = 1;
            return false;
        }
    }
    std::string makeCall = sp_GetStringOption("VaMakeCallString").str();
    // The bare name is enough because make is started in the temp folder.
    replaceFirst(makeCall, "%makefile%", "Makefile");
    replaceAll(makeCall, "%sourcepath%", sourceFull);

    out += frame('-', "---     Compiling " + source + "     ---");
    // Listings of an earlier build would otherwise be copied into out when this one stops before
    // writing its own.
    std::remove((tempFolder + "/makeout.txt").c_str());
    std::remove((tempFolder + "/vaout.txt").c_str());
    kz_printf("make call: %s\n", makeCall.c_str());

    int exitCode = -1;
    // make's own output is discarded; what the user sees comes from the two files its recipes
    // write.
    const int spawnError = runProcess(splitCommand(makeCall), tempFolder, nullptr, &exitCode);
    // Copied on success too, so compiler warnings are not lost; makeout.txt is added only after a
    // failure.
    copyFile(tempFolder + "/vaout.txt", out);
    if (spawnError != 0 || exitCode != 0) {
        copyFile(tempFolder + "/makeout.txt", out);
        out += "\n*******************************\n";
        out += "******    MAKE FAILED    ******\n";
        out += "*******************************\n\n\n";
        out += JString::format("Spawn error=%d, exit code=%d", spawnError, exitCode).str();
        *status = 2;
    } else {
        out += "-------------------------------\n";
        out += "-------   MAKE COMPLETE  ------\n";
        out += "-------------------------------\n";
        *status = 0;
    }
    return *status == 0;
}
