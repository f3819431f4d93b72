// The in-memory model index: its entries and their matching, the build
// from the library files, the lookup with preferred files and paths, the
// listing, and the process-wide list of indexes.
#include "Mod/ModIndex.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include <ctime>

#include "platform/brismol/Paths.h"
#include "platform/brismol/Streams.h"

namespace {

// Finds model definitions by name without rereading libraries. A ModelIndex restores its entries
// from an index file when that is usable, then build() rescans just the new and changed library
// files and the result is saved if anything differed. find() later compares the time of the file
// it hit and builds again when that changed. Entries point at file records owned by the index, so
// they must be dropped before their record is, and gIndexes owns the indexes themselves.
ModBindingServices gBinding;
std::vector<std::unique_ptr<ModelIndex>> gIndexes;

bool sameNoCase(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

// Monotonic time serves for comparing moments within a run; it is not a calendar time.
double nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Strips trailing slashes so that callers can append "/" and a file name: "/lib//" becomes "/lib".
// A lone "/" is kept.
std::string fileDir(const JString& d) {
    std::string s = sp_ConvertLocalToUnix(d.c_str()).c_str();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

double mod_LastIndexBuildTime = 0;

int support_CrackSimulatorType(const char* name) {
    if (!name) return 0;
    if (sameNoCase(name, "Orvane")) return kSimulatorOrvane;
    if (sameNoCase(name, "Pelkor")) return kSimulatorPelkor;
    if (sameNoCase(name, "both") || sameNoCase(name, "all")) return kSimulatorBoth;
    return 0;
}

// Stores a copy, so the caller's structure may go away after the call.
void mod_SetBindingServices(const ModBindingServices& services) { gBinding = services; }
const ModBindingServices& mod_BindingServices() { return gBinding; }

// The outputs get their defaults before the services are asked, so they are set even on false. The
// letter pointer may be null; the other two may not.
bool mod_LookupModelType(const char* type, int* kind, char* letter, int* suffix) {
    *kind = kModKindCodeModel;
    if (letter) *letter = 0;
    *suffix = 0;
    if (!gBinding.lookupModelType) return false;
    return gBinding.lookupModelType(type, kind, letter, suffix);
}

// The path given out is relative to the library's folder, and out.libraryPath is left untouched.
void IndexEntry::location(IndexLocation& out) const {
    out.path = fileRecord ? fileRecord->path : JString();
    out.startOffset = startOffset;
    out.endOffset = endOffset;
    out.firstLine = firstLine;
    out.isAliased = isAliased;
    out.isAlias = isAlias;
}

bool IndexEntry::matches(const IndexEntry& probe) const {
    if (!sameNoCase(name.c_str(), probe.name.c_str())) return false;
    if (kind != probe.kind || typeSuffix != probe.typeSuffix) return false;
    // Compares only the simulator bits both sides care about. A stored entry with simulator 1 and
    // mask -1 matches a probe of 1 (1 against 1) but not of 2 (0 against 2); one stored as 3
    // matches either.
    if ((simulator & probe.simulatorMask) != (simulatorMask & probe.simulator)) return false;
    // The file counts only when both sides name one, so a probe with neither a record nor a
    // probeFile matches entries of any file.
    const JString* mine = fileRecord ? &fileRecord->path : nullptr;
    const JString* theirs = probe.fileRecord          ? &probe.fileRecord->path
                            : probe.probeFile.empty() ? nullptr
                                                      : &probe.probeFile;
    // Records hold names relative to the library's folder: compared as such.
    if (mine && theirs && !(sp_CaseSensitiveFiles() ? *mine == *theirs : sameNoCase(mine->c_str(), theirs->c_str())))
        return false;
    return true;
}

// Kind fills bits 0 to 6, the suffix 7 and 8, isAlias bit 10, the simulator 11 and 12, and
// isAliased bit 13. Kind 7 as an alias for simulator 1 gives 7 + 1024 + 2048 = 3079. Higher bits
// of a field are cut off. The word is stored in index files, so the layout must change together
// with setAttributes, and older files would then be misread.
uint16_t IndexEntry::attributes() const {
    return uint16_t((kind & 0x7f) | ((typeSuffix & 3) << 7) | (isAlias ? 1 << 10 : 0) | ((simulator & 3) << 11) |
                    (isAliased ? 1 << 13 : 0));
}

void IndexEntry::setAttributes(uint16_t word) {
    kind = word & 0x7f;
    typeSuffix = (word >> 7) & 3;
    isAlias = (word >> 10) & 1;
    simulator = (word >> 11) & 3;
    isAliased = (word >> 13) & 1;
}

// find() searches a single chain while matches() ignores case, so the hash has to agree for names
// that differ only in case.
int EntryTable::bucketOf(const char* name) const { return int(sp_HashValue(name ? name : "") % kBuckets); }

void EntryTable::insert(std::unique_ptr<IndexEntry> entry) {
    buckets_[size_t(bucketOf(entry->name.c_str()))].push_back(std::move(entry));
    ++count_;
}

// Needed after entries were erased directly through chain(), which leaves count_ behind.
void EntryTable::recount() {
    count_ = 0;
    for (auto& c : buckets_) count_ += int(c.size());
}

void EntryTable::clear() {
    for (auto& c : buckets_) c.clear();
    count_ = 0;
}

const IndexEntry* EntryTable::find(const IndexEntry& probe) const {
    const auto& c = buckets_[size_t(bucketOf(probe.name.c_str()))];
    // Walks from the back, where insert() appends, so of several matching definitions the latest
    // inserted one wins.
    for (auto it = c.rbegin(); it != c.rend(); ++it)
        if ((*it)->matches(probe)) return it->get();
    return nullptr;
}

ModelIndex::ModelIndex(const char* path) {
    files.reserve(50);
    libraryPath = recordedPath = sp_GetFullPath(path);
    directory = sp_GetDirFromPath(libraryPath.c_str());
}

ModelIndex::ModelIndex(const char* path, bool verboseFlag, MessageHandler& handler) {
    verbose = verboseFlag;
    files.reserve(50);
    libraryPath = recordedPath = sp_GetFullPath(path);
    directory = sp_GetDirFromPath(libraryPath.c_str());
    std::string image;
    size_t pos = 0;
    bool stale = false;
    if (openIndexFile(image, pos, stale)) {
        if (!stale) restore(image, pos);
        // Stale and corrupted files end alike, deleted and rebuilt from nothing, but only
        // corruption is worth a warning. A failed restore may have left some entries, so both
        // containers are emptied, entries first because they point into files.
        if (stale || status != 0) {
            if (!stale) handler.warning("Index file %s is corrupted. Rebuilding", indexFile.c_str());
            ::unlink(indexFile.c_str());
            entries.clear();
            files.clear();
            status = 0;
        }
        recordedPath = libraryPath;
    }
    // Runs even after a good restore, since libraries may have changed after the file was written.
    // It returns false when nothing differed, which spares rewriting the index file.
    if (build(handler)) writeIndex(handler);
}

void ModelIndex::writeIndex(MessageHandler& handler) {
    if (save() && verbose) handler.info("Saving index to %s", indexFile.c_str());
}

bool ModelIndex::build(MessageHandler& handler) {
    UserModelTable& table = mod_UserModelTable();
    table.sync();
    mod_ScanLibraryFolders(files, libraryPath.c_str(), directory.c_str());
    for (int b = 0; b < EntryTable::kBuckets; ++b) {
        auto& c = entries.chain(b);
        // Drops the entries of vanished (0) and changed (2) files, along with those that have no
        // record. This must precede the loop below: that loop frees vanished records, which these
        // entries would still point to, and rescans changed files, whose old definitions would
        // otherwise stay beside the new ones.
        std::erase_if(c, [](const std::unique_ptr<IndexEntry>& e) {
            const int s = e->fileState();
            return s == 0 || s == 2;
        });
    }
    entries.recount();
    bool changed = false, announced = false;
    std::vector<std::unique_ptr<IndexEntry>> pending;
    for (size_t i = 0; i < files.size();) {
        IndexFileRecord& r = *files[i];
        if (r.state == 1) {
            // Back to "not seen", so that the next folder scan starts from a neutral state.
            r.state = 0;
            ++i;
            continue;
        }
        changed = true;
        mod_LastIndexBuildTime = nowSeconds();
        if (verbose && !announced) {
            handler.info("Building index for library %s", libraryPath.c_str());
            announced = true;
        }
        if (r.state == 0) {
            // Erasing moves the next record into slot i, so i is not advanced.
            files.erase(files.begin() + long(i));
            continue;
        }
        mod_ScanLibraryFile(r, pending, entries, directory.c_str());
        r.state = 0;
        ++i;
    }
    // Waits until the files are scanned, so an alias may stand before its target.
    resolveAliases(pending, handler);
    noteParameters();
    table.sync();
    return changed;
}

void ModelIndex::resolveAliases(std::vector<std::unique_ptr<IndexEntry>>& pending, MessageHandler& handler) {
    // Newest alias first, the reverse of scanning order.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        IndexEntry& a = **it;
        // The pending entry is itself the probe: its name holds the target and aliasName the new
        // name. As it carries a file record, the target must lie in the same file.
        const IndexEntry* found = entries.find(a);
        if (!found) {
            handler.warning("Alias '%s' unresolved in library '%s', line %ld", a.aliasName.c_str(),
                            a.fileRecord ? a.fileRecord->path.c_str() : "", long(a.firstLine));
            continue;
        }
        auto e = const_cast<IndexEntry*>(found);
        // The alias becomes a full copy of its target under another name, so a lookup of it leads
        // to the target's text.
        auto alias = std::make_unique<IndexEntry>(*e);
        alias->name = a.aliasName;
        alias->aliasName.clear();
        e->isAliased = true;
        // Frees the object that a refers to, so aliasName had to be copied before this.
        it->reset();
        // Inserted at once, so an alias handled later in this loop can name this one as its
        // target.
        entries.insert(std::move(alias));
    }
    pending.clear();
}

void ModelIndex::noteParameters() {
    // Lets find() turn down parameter lookups without searching. The break leaves only the inner
    // loop; the outer one stops through its condition.
    hasParameters = false;
    for (int b = 0; b < EntryTable::kBuckets && !hasParameters; ++b)
        for (auto& e : entries.chain(b))
            if (e->kind == kModKindParam) {
                hasParameters = true;
                break;
            }
}

// Tries the given file first, then a "<path>" prefix in the name, then any file of the library.
const IndexEntry* ModelIndex::lookup(const char* name, int kind, int typeSuffix, int simulatorType,
                                     const char* fileName) const {
    IndexEntry probe;
    probe.kind = kind;
    probe.typeSuffix = typeSuffix;
    probe.simulator = probe.simulatorMask = simulatorType;
    probe.name = name;
    const IndexEntry* hit = nullptr;
    if (fileName && *fileName) {
        probe.probeFile = fileName;
        hit = entries.find(probe);
    }
    if (hit) return hit;
    JString path, bare;
    if (mod_SplitPreferredPath(name, path, bare)) {
        JString drive, folder, base, ext;
        sp_SplitPath(path.c_str(), &drive, &folder, &base, &ext);
        std::string f = folder.c_str();
        if (!f.empty() && f.back() == '/') f.pop_back();
        const std::string dir = fileDir(directory);
        // Compares backwards from the end, so the folder "lib/bjt" passes for the directory
        // "/opt/lib/bjt". An empty folder passes too, leaving only the file name to decide.
        bool passes = f.size() <= dir.size();
        for (size_t k = 1; passes && k <= f.size(); ++k) {
            const char x = f[f.size() - k], y = dir[dir.size() - k];
            passes =
                sp_CaseSensitiveFiles() ? x == y : std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
        }
        // A path naming another folder ends the search here, with no fallback to other files.
        if (!passes) return nullptr;
        probe.name = bare;
        probe.probeFile = JString((std::string(base.c_str()) + ext.c_str()).c_str());
        return entries.find(probe);
    }
    // fileName is a preference, not a restriction: after a miss there, the name is sought in every
    // file.
    probe.probeFile.clear();
    return entries.find(probe);
}

bool ModelIndex::find(const char* name, int kind, int typeSuffix, int simulatorType, IndexLocation& location,
                      const char* fileName, int* pinCount, MessageHandler& handler) {
    if (kind == kModKindParam && !hasParameters) return false;
    const IndexEntry* hit = lookup(name, kind, typeSuffix, simulatorType, fileName);
    if (hit) {
        const std::string full = fileDir(directory) + "/" + hit->fileRecord->path.c_str();
        // Only the file of the hit is checked, so a miss triggers no rescan. build() may destroy
        // the entry hit points to, hence the second lookup, which can come back null when the
        // definition was removed.
        if (sp_GetFileModifiedTime(full.c_str()) != hit->fileRecord->modifiedTime) {
            if (build(handler)) writeIndex(handler);
            hit = lookup(name, kind, typeSuffix, simulatorType, fileName);
        }
    }
    if (!hit) return false;
    hit->location(location);
    // Replaces the relative path from location() with the full one in local form.
    location.path = sp_ConvertUnixToLocal((fileDir(directory) + "/" + hit->fileRecord->path.c_str()).c_str());
    if (pinCount) *pinCount = hit->pinCount;
    return true;
}

void ModelIndex::collectEntries(std::vector<const IndexEntry*>& out, bool userModelsOnly) const {
    // Skips the walk when each file is a system library, which also holds for an empty file list.
    if (userModelsOnly && std::all_of(files.begin(), files.end(), [](auto& r) { return r->flags & kFileSystemLib; }))
        return;
    for (int b = 0; b < EntryTable::kBuckets; ++b) {
        const auto& c = entries.chain(b);
        for (auto it = c.rbegin(); it != c.rend(); ++it)
            if (!userModelsOnly || !((*it)->fileRecord && ((*it)->fileRecord->flags & kFileSystemLib)))
                out.push_back(it->get());
    }
}

void ModelIndex::list(kzstream& stream) const {
    stream.printf("\nLibrary : %s\n", libraryPath.c_str());
    stream.printf("Model name          Type       File         \n");
    std::vector<const IndexEntry*> all;
    // Entries equal in kind and name keep the order of collectEntries, newest first within a
    // chain, because the sort is stable.
    collectEntries(all, false);
    // A strict three-way order (kind, then name without case), so that
    // the sort is well defined.
    std::stable_sort(all.begin(), all.end(), [](const IndexEntry* a, const IndexEntry* b) {
        if (a->kind != b->kind) return a->kind < b->kind;
        return strcasecmp(a->name.c_str(), b->name.c_str()) < 0;
    });
    for (const IndexEntry* e : all) {
        const char* type = sameNoCase(e->headerText.c_str(), "$subckt")  ? "subckt"
                           : sameNoCase(e->headerText.c_str(), "$param") ? "param"
                                                                         : e->headerText.c_str();
        stream.printf("%s\t%s\t%s\t%d\n", e->name.c_str(), type, e->fileRecord ? e->fileRecord->path.c_str() : "",
                      int(e->firstLine));
    }
}

// "<lib|old/q.lib>Q1" gives the path "lib old/q.lib" and the bare name "Q1". Without a closing '>'
// the whole text is the name and path stays unchanged. Any '>' directly after the '<' is skipped.
bool mod_SplitPreferredPath(const char* name, JString& path, JString& bareName) {
    if (!name || name[0] != '<') {
        bareName = name ? name : "";
        return false;
    }
    const char* p = name + 1;
    while (*p == '>') ++p;
    const char* close = std::strchr(p, '>');
    if (!close) {
        bareName = name;
        return false;
    }
    std::string folder(p, close);
    std::replace(folder.begin(), folder.end(), '|', ' ');
    path = folder.c_str();
    bareName = close + 1;
    return true;
}

ModelIndex* mod_GetLibraryIndex(const char* path, bool verbose, MessageHandler& handler) {
    const JString full = sp_GetFullPath(path);
    for (auto& i : gIndexes)
        if (i->libraryPath == full || i->libraryPath.comparePath(full.c_str()) == 0) return i.get();
    // Held through unique_ptr, so inserting at the front moves only the pointers and indexes
    // handed out earlier stay valid. The verbose flag matters only here, on creation.
    gIndexes.insert(gIndexes.begin(), std::make_unique<ModelIndex>(full.c_str(), verbose, handler));
    return gIndexes.front().get();
}

void mod_FreeLibraryIndexes() { gIndexes.clear(); }

const std::vector<std::unique_ptr<ModelIndex>>& mod_IndexList() { return gIndexes; }
