// Index files ("*.kzidx" under "%KZAPPDATAPATH%/indexes") and the user
// model table ("UserModels.cat").
//
// An index file is a marked header (FF FF, format "5.31", product and
// program version), the recorded library path, the file records, the
// entries and an end mark 0; integers little-endian, texts as a 32-bit
// length and the bytes. A file is read whole and every length is checked
// against what is left of it, so a damaged file costs no more memory than
// its own size. Files are written to a temporary file beside the target and
// renamed over it, so a reader never sees half a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Mod/ModIndex.h"
#include "platform/brismol/Paths.h"

namespace {

constexpr const char* kFormatVersion = "5.31";
const char* const kAcceptedVersions[] = {"5.31", "5.3", "5.0", "4.2", "4.0"};
constexpr int kMaxIndexFiles = 1000;
// Index files larger than this are not read.
constexpr size_t kMaxIndexFileBytes = size_t(1) << 30;
// What choosing a file reads of each index file: its header and path.
constexpr size_t kHeaderBytes = 64 * 1024;

// Set from other files' start-up objects, so made on first use rather than
// in an order between files that nothing fixes.
JString& productName() {
    static JString product = "Halvern";
    return product;
}
JString& productVersion() {
    static JString version = "3.5";
    return version;
}

struct Reader {
    const std::string& d;
    size_t pos;
    bool good = true;

    bool atEnd() const { return pos >= d.size(); }
    bool bytes(void* out, size_t n) {
        if (!good || d.size() - pos < n || pos > d.size()) {
            good = false;
            return false;
        }
        std::memcpy(out, d.data() + pos, n);
        pos += n;
        return true;
    }
    bool u16(uint16_t& v) {
        unsigned char b[2];
        if (!bytes(b, 2)) return false;
        v = uint16_t(b[0] | (b[1] << 8));
        return true;
    }
    bool i32(int32_t& v) {
        unsigned char b[4];
        if (!bytes(b, 4)) return false;
        v = int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
        return true;
    }
    // A text's length can never exceed what the file still holds.
    bool text(JString& out) {
        int32_t n = 0;
        if (!i32(n) || n < 0 || size_t(n) > d.size() - pos) {
            good = false;
            return false;
        }
        out = JString(std::string(d.data() + pos, size_t(n)).c_str());
        pos += size_t(n);
        return true;
    }
};

struct Writer {
    std::string out;
    void u16(uint16_t v) {
        out += char(v & 0xff);
        out += char(v >> 8);
    }
    void i32(int32_t v) {
        const uint32_t u = uint32_t(v);
        for (int k = 0; k < 4; ++k) out += char((u >> (8 * k)) & 0xff);
    }
    void text(const JString& s) {
        i32(int32_t(s.length()));
        out.append(s.c_str(), s.length());
    }
};

// Reads a regular file whole, or with `prefix` only its first `prefix`
// bytes (the header of an index file, whatever its size).
bool readFile(const char* path, std::string& data, size_t limit, size_t prefix = 0) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!prefix && size_t(st.st_size) > limit)) {
        ::close(fd);
        return false;
    }
    data.resize(prefix ? std::min(prefix, size_t(st.st_size)) : size_t(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    data.resize(got);
    ::close(fd);
    return true;
}

// Writes through a temporary file in the target's folder, then renames.
bool writeFileAtomically(const std::string& path, const std::string& data, mode_t mode) {
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// A folder of our own for index files when the data folder cannot be made:
// "<temporary folder>/halvern-indexes-<uid>", mode 0700, owned by us and
// no link. Empty when no such folder can be had.
std::string privateFallbackFolder() {
    std::string dir = sp_GetTempPath().c_str();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += "/halvern-indexes-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return {};
    return dir;
}

std::string indexFolder() {
    std::string dir = sp_TranslateSystemPath("%KZAPPDATAPATH%/indexes").c_str();
    if (sp_ExistDir(dir.c_str()) || sp_MakeTree(dir.c_str())) return dir;
    return privateFallbackFolder();
}

bool sameNoCase(const JString& a, const JString& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// True when the header is current; `unrecognised` is set for a marked
// header of a format version not accepted. An unmarked file is read from
// its start as if it began with its library path.
bool readIndexHeader(Reader& r, bool& unrecognised) {
    uint16_t mark = 0;
    if (!r.u16(mark) || mark != 0xffff) {
        r.pos = 0;
        r.good = true;
        return false;
    }
    JString format, product, version;
    r.text(format);
    r.text(product);
    r.text(version);
    unrecognised = true;
    for (const char* v : kAcceptedVersions)
        if (strcasecmp(format.c_str(), v) == 0) unrecognised = false;
    JString ownProduct, ownVersion;
    mod_GetProductAndVersion(ownProduct, ownVersion);
    return r.good && format == kFormatVersion && sameNoCase(product, ownProduct) && sameNoCase(version, ownVersion);
}

void writeIndexHeader(Writer& w) {
    JString product, version;
    mod_GetProductAndVersion(product, version);
    w.u16(0xffff);
    w.text(kFormatVersion);
    w.text(product);
    w.text(version);
}

}  // namespace

void mod_SetProductAndVersion(const char* product, const char* version) {
    productName() = product ? product : "";
    productVersion() = version ? version : "";
}

void mod_GetProductAndVersion(JString& product, JString& version) {
    product = productName();
    version = productVersion();
}

const JString& ModelIndex::indexFilePath() {
    if (!indexFile.empty()) return indexFile;
    const std::string folder = indexFolder();
    if (folder.empty()) return indexFile;
    std::vector<JString> names;
    sp_ListDirectory((folder + "/*.kzidx").c_str(), names, true);
    JString remembered;
    for (const JString& n : names) {
        std::string data;
        if (!readFile(n.c_str(), data, kMaxIndexFileBytes, kHeaderBytes)) continue;
        Reader r{data, 0};
        bool unrecognised = false;
        const bool current = readIndexHeader(r, unrecognised);
        if (unrecognised) continue;
        JString path;
        if (!r.text(path) || path.comparePath(recordedPath.c_str()) != 0) continue;
        if (current) {
            indexFile = n;
            return indexFile;
        }
        if (remembered.empty()) remembered = n;
    }
    if (!remembered.empty()) {
        indexFile = remembered;
        return indexFile;
    }
    for (int n = 0; n < kMaxIndexFiles; ++n) {
        const std::string candidate = folder + "/KZ" + std::to_string(n) + ".kzidx";
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) {
            indexFile = candidate.c_str();
            break;
        }
    }
    return indexFile;
}

bool ModelIndex::openIndexFile(std::string& image, size_t& pos, bool& stale) {
    if (indexFilePath().empty()) return false;
    if (!readFile(indexFile.c_str(), image, kMaxIndexFileBytes)) return false;
    Reader r{image, 0};
    bool unrecognised = false;
    stale = !readIndexHeader(r, unrecognised);
    if (!stale) r.text(recordedPath);
    pos = r.pos;
    return true;
}

void ModelIndex::restore(const std::string& image, size_t& pos) {
    Reader r{image, pos};
    uint16_t n = 0;
    r.u16(n);
    files.clear();
    // Each record takes at least 16 bytes: a count the rest of the file
    // cannot hold is a truncated file, found before anything is made.
    if (!r.good || size_t(n) * 16 > image.size() - r.pos) {
        status = 3;
        return;
    }
    for (int i = 0; i < n; ++i) files.push_back(std::make_unique<IndexFileRecord>());
    for (int i = 0; i < n; ++i) {
        if (!r.good || r.atEnd()) {
            status = 3;
            return;
        }
        IndexFileRecord rec;
        r.i32(rec.index);
        r.text(rec.path);
        r.i32(rec.modifiedTime);
        r.i32(rec.flags);
        if (!r.good) {
            status = 3;
            return;
        }
        const uint16_t at = uint16_t(rec.index);
        if (at > files.size()) {
            status = 2;
            return;
        }
        if (at == files.size()) files.push_back(std::make_unique<IndexFileRecord>());
        IndexFileRecord& dst = *files[at];
        dst.path = rec.path;
        dst.modifiedTime = rec.modifiedTime;
        dst.index = rec.index;
        dst.flags = rec.flags;
        dst.state = 0;
    }
    // Entries whose record index is negative belong to no file: the build
    // that follows the load drops them with this record.
    static IndexFileRecord orphan;
    orphan.state = 0;
    int32_t m = 0;
    r.i32(m);
    UserModelTable& table = mod_UserModelTable();
    for (int32_t i = 0; i < m; ++i) {
        if (!r.good || r.atEnd()) {
            status = 3;
            return;
        }
        auto e = std::make_unique<IndexEntry>();
        uint16_t attr = 0;
        int32_t record = 0;
        r.text(e->name);
        r.u16(attr);
        r.i32(record);
        r.i32(e->firstLine);
        r.i32(e->startOffset);
        r.i32(e->endOffset);
        r.i32(e->pinCount);
        r.text(e->category);
        r.text(e->symbol);
        r.text(e->headerText);
        if (!r.good) {
            status = 3;
            return;
        }
        e->setAttributes(attr);
        if (record >= int32_t(files.size()) || e->endOffset < e->startOffset || (attr & 0x7f) >= 64) {
            status = 2;
            return;
        }
        e->fileRecord = record < 0 ? &orphan : files[size_t(record)].get();
        table.sync();
        int32_t stamp = 0;
        if (table.lookup(e->name.c_str(), stamp)) e->firstSeen = stamp;
        entries.insert(std::move(e));
    }
    int32_t endMark = 0;
    if (r.i32(endMark) && endMark != 0) status = 2;
    pos = r.pos;
}

std::string mod_IndexImage(const ModelIndex& index) {
    const auto& files = index.files;
    const auto& entries = index.entries;
    Writer w;
    writeIndexHeader(w);
    w.text(index.recordedPath);
    w.u16(uint16_t(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        files[i]->index = int32_t(i);
        w.i32(files[i]->index);
        w.text(files[i]->path);
        w.i32(files[i]->modifiedTime);
        w.i32(files[i]->flags);
    }
    w.i32(entries.count());
    for (int b = 0; b < EntryTable::kBuckets; ++b) {
        // Oldest first: a read puts each entry at the head of its chain, so
        // the chain comes back in its own order and a name defined twice
        // resolves as it did before the index was saved.
        for (const auto& p : entries.chain(b)) {
            const IndexEntry& e = *p;
            w.text(e.name);
            w.u16(e.attributes());
            int32_t record = -1;
            for (size_t i = 0; i < files.size(); ++i)
                if (files[i].get() == e.fileRecord) record = int32_t(i);
            w.i32(record);
            w.i32(e.firstLine);
            w.i32(e.startOffset);
            w.i32(e.endOffset);
            w.i32(e.pinCount);
            w.text(e.category);
            w.text(e.symbol);
            w.text(e.headerText);
        }
    }
    w.i32(0);
    return w.out;
}

bool ModelIndex::save() {
    // The record count is a 16-bit field: a larger index serves from memory
    // rather than write a file that would read back wrong.
    if (files.size() > kModMaxIndexRecords) return false;
    if (indexFilePath().empty()) return false;
    if (!writeFileAtomically(indexFile.c_str(), mod_IndexImage(*this), 0644)) {
        status = 1;
        return false;
    }
    return true;
}

bool mod_ReadIndexImage(ModelIndex& index, const std::string& image) {
    Reader r{image, 0};
    bool unrecognised = false;
    if (!readIndexHeader(r, unrecognised) || !r.text(index.recordedPath)) return false;
    size_t pos = r.pos;
    index.restore(image, pos);
    return true;
}

// ---- The user model table ----

UserModelTable& mod_UserModelTable() {
    static UserModelTable table;
    return table;
}

void UserModelTable::reset() {
    for (auto& b : buckets_) b.clear();
    count_ = 0;
    loaded_ = false;
    saved_ = true;
}

bool UserModelTable::lookup(const char* name, int32_t& stamp) const {
    const auto& c = buckets_[sp_HashValue(name ? name : "") % buckets_.size()];
    for (auto it = c.rbegin(); it != c.rend(); ++it)
        if (strcasecmp(it->name.c_str(), name) == 0) {
            stamp = it->stamp;
            return true;
        }
    return false;
}

void UserModelTable::add(const char* name, int32_t stamp) {
    int32_t old = 0;
    if (lookup(name, old)) return;
    buckets_[sp_HashValue(name ? name : "") % buckets_.size()].push_back({name, stamp});
    ++count_;
    saved_ = false;
}

void UserModelTable::sync() {
    const std::string path = sp_TranslateLogicalPath("%kzappdatapath%/UserModels.cat", false).c_str();
    if (!loaded_) {
        for (auto& b : buckets_) b.clear();
        count_ = 0;
        std::string data;
        if (readFile(path.c_str(), data, kMaxIndexFileBytes)) {
            size_t at = 0;
            while (at < data.size()) {
                size_t end = data.find('\n', at);
                if (end == std::string::npos) end = data.size();
                std::string line = data.substr(at, end - at);
                at = end + 1;
                while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                    line.pop_back();
                const size_t semi = line.find(';');
                if (line.empty() || semi == std::string::npos) continue;
                const std::string name = line.substr(0, semi);
                std::string stamp = line.substr(semi + 1);
                stamp = stamp.substr(0, stamp.find(';'));
                add(name.c_str(), int32_t(std::atoi(stamp.c_str())));
            }
        }
        loaded_ = true;
        saved_ = true;
        return;
    }
    if (saved_) return;
    std::string out;
    for (const auto& b : buckets_)
        for (auto it = b.rbegin(); it != b.rend(); ++it) {
            out += it->name.c_str();
            out += ';';
            out += std::to_string(it->stamp);
            out += '\n';
        }
    // A failed write stays unsaved, so the next sync tries again.
    const std::string dir = sp_GetDirFromPath(path.c_str()).c_str();
    if (!sp_ExistDir(dir.c_str())) sp_MakeTree(dir.c_str());
    saved_ = writeFileAtomically(path, out, 0644);
}
