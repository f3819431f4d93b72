// The library commands ListModels, MakeCatalog and RenameLibs, and the
// option AllowDuplicateLibs.
#include <strings.h>

#include <cstring>

#include "Mod/ModCatalog.h"
#include "Mod/ModLookup.h"
#include "platform/brismol/ArgSwitch.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Streams.h"
#include "platform/frandel/Qrl.h"

namespace {

// Three commands follow one path: each reads its switches from argv first, builds a WordArray from
// the same argv, lets usageShown settle help and missing words, and only then opens files. A
// ValueSwitch nulls the argument it consumes, which is why the switches must come before the
// words. The handlers return 1 for failure and also when only the usage was shown, and 0
// otherwise.
MakeOption allowDuplicateLibs("AllowDuplicateLibs", false);

// The common check: a lone "?" shows the usage, too few words are an error.
bool usageShown(const WordArray& words, int minimum, const char* command, const char* usage, MessageHandler& mh) {
    // Tested before the count, so that "?" gives help as information even where the minimum is 1
    // and the count alone would let it through as a file name. Beside other words "?" is an
    // ordinary argument.
    if (words.count() == 1 && strcasecmp(words.getWord(0).c_str(), "?") == 0) {
        mh.info("Usage:\n%s %s", command, usage);
        return true;
    }
    if (words.count() < minimum) {
        mh.error("Bad arguments to command. Correct usage:\n%s %s", command, usage);
        return true;
    }
    return false;
}

// A switch with a value, written "/name=value" or "/name value".
struct ValueSwitch {
    bool present = false;
    JString value;
    // Handles the joined form itself and leaves the separate form to ArgSwitch.
    ValueSwitch(int argc, char** argv, const char* name) {
        const size_t n = strlen(name);
        for (int i = 1; i < argc; ++i) {
            const char* w = argv[i];
            // Entries may already be null from an earlier switch. The name is compared without
            // case and '=' must follow it directly: for "log", n is 3, so "/log=a.txt" has its '='
            // at w[4] and its value from w[5]. A match of n characters proves that w[1 + n] is at
            // worst the terminator.
            if (!w || w[0] != '/' || strncasecmp(w + 1, name, n) != 0 || w[1 + n] != '=') continue;
            present = true;
            value = w + 2 + n;
            argv[i] = nullptr;
            return;
        }
        ArgSwitch s(argc, argv, name, 1);
        present = s.isPresent();
        value = s.getValue(0);
    }
};

const char* kListUsage = "<filename>";
const char* kCatalogUsage = "<out-catalog> <all-catalog> [<user-catalog>]";
const char* kRenameUsage = "<filename> <suffix> [catalog-file] [user-catalog-file]";

void reportOpenFailure(const char* path, const char* mode, MessageHandler& mh) {
    JString text;
    sp_FileOpenForensicMsg(path, mode, text);
    mh.error("%s", text.c_str());
}

int listModelsCommand(int argc, char** argv, MessageHandler& mh, bool) {
    ArgSwitch byName(argc, argv, "name", 0);
    WordArray words(argc, argv);
    if (usageShown(words, 1, argv[0], kListUsage, mh)) return 1;
    const JString path = words.getWord(0);
    // Opening for writing comes before any index is fetched, so a bad path fails before libraries
    // are loaded.
    kzfstream out(path.c_str(), kzfstream::Write);
    if (!out.isOpen()) {
        reportOpenFailure(path.c_str(), "w", mh);
        return 1;
    }
    // Under /name the file is emptied and nothing is listed.
    if (!byName.isPresent()) {
        std::vector<std::string> files;
        mod_GetModelFiles(files);
        // An index already held is listed as it stands; one that is missing is loaded or built
        // first, with progress messages.
        for (const std::string& f : files) mod_GetLibraryIndex(f.c_str(), true, mh)->list(out);
    }
    out.close();
    return 0;
}

int makeCatalogCommand(int argc, char** argv, MessageHandler& mh, bool) {
    // Presence, not the value, decides below between a pointer and null, so "/listDups=" with
    // nothing after it still counts as given.
    ValueSwitch dups(argc, argv, "listDups");
    ArgSwitch force(argc, argv, "force", 0);
    WordArray words(argc, argv);
    if (usageShown(words, 2, argv[0], kCatalogUsage, mh)) return 1;
    const JString user = words.count() >= 3 ? words.getWord(2) : JString();
    // Scripts see a catalog that could not be written as a failure.
    const bool written = mod_MakeCatalog(words.getWord(0).c_str(), words.getWord(1).c_str(), user.c_str(),
                                         dups.present ? dups.value.c_str() : nullptr, force.isPresent(), mh);
    return written ? 0 : 1;
}

int renameLibsCommand(int argc, char** argv, MessageHandler& mh, bool) {
    ArgSwitch report(argc, argv, "report", 0);
    ArgSwitch check(argc, argv, "check", 0);
    ValueSwitch log(argc, argv, "log");
    WordArray words(argc, argv);
    if (usageShown(words, 2, argv[0], kRenameUsage, mh)) return 1;
    RenameOptions options;
    // Collects failures instead of returning, so that one run reports each file that cannot be
    // opened and still reaches the closing loop.
    bool failed = false;
    if (words.count() >= 4) {
        const JString catalog = words.getWord(2), user = words.getWord(3);
        if (!(options.catalogFile = fopen(catalog.c_str(), "r"))) {
            mh.error("Cannot open catalog file '%s'", catalog.c_str());
            failed = true;
        }
        // Opened for appending, so existing contents stay and a missing file is created, whereas
        // the catalog above must already exist.
        if (!(options.userCatalogFile = fopen(user.c_str(), "a"))) {
            mh.error("Cannot open user catalog file '%s'", user.c_str());
            failed = true;
        }
    }
    if (log.present && !(options.logFile = fopen(log.value.c_str(), "a"))) {
        mh.error("Cannot open log file '%s'", log.value.c_str());
        failed = true;
    }
    options.report = report.isPresent();
    options.check = check.isPresent();
    // A file left unrenamed is a failure too.
    if (!failed)
        failed = !mod_RenameLibraryDuplicates({words.getWord(0).c_str()}, words.getWord(1).c_str(), options, mh);
    // Runs after success and failure alike, because one file may have opened before another
    // failed; a failed open left null, which is skipped.
    for (FILE* f : {options.catalogFile, options.userCatalogFile, options.logFile})
        if (f) fclose(f);
    return failed ? 1 : 0;
}

QrlCommandDef listDef("ListModels", listModelsCommand, QRL_LISTED, __FILE__, __LINE__);
QrlCommandDef catalogDef("MakeCatalog", makeCatalogCommand, QRL_LISTED, __FILE__, __LINE__);
QrlCommandDef renameDef("RenameLibs", renameLibsCommand, QRL_LISTED, __FILE__, __LINE__);

}  // namespace
