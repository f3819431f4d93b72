#include "platform/gorlith/VecStore.h"

#include <cctype>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <stdio_ext.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The point count is patched this often while a plot is written, so that a
// run killed outright loses at most this many points from the readable file.
constexpr int64_t kPatchEvery = 1024;
// Width of the patched count: room for any 64-bit count.
constexpr int kCountWidth = 20;

static_assert(sizeof(double) == 8, "the data file holds 8-byte reals");

bool equalNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

struct Collection {
    std::vector<std::shared_ptr<VecGroup>> groups;
    std::map<std::string, int> lastNumber;  // per base name
    std::string current;
};

Collection& collection() {
    static Collection c;
    return c;
}

// The data files open in this process, by path: a run's groups attach to the
// file the run opened.
std::map<std::string, std::weak_ptr<VecDataFile>>& openFiles() {
    static std::map<std::string, std::weak_ptr<VecDataFile>> files;
    return files;
}

std::string foldedName(const std::string& name) {
    std::string k(name);
    for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

// The data files made for groups (none of them a file a run named and
// opened itself): temporary data that the clean-up of their folder removes.
std::vector<std::filesystem::path>& madeFiles() {
    static std::vector<std::filesystem::path> files;
    return files;
}

}  // namespace

const char* vec_TypeName(VecType type) {
    switch (type) {
    case VecType::Time: return "time";
    case VecType::Frequency: return "frequency";
    case VecType::Voltage: return "voltage";
    case VecType::Current: return "current";
    case VecType::NoType: break;
    }
    return "notype";
}

int vec_PhysTypeOf(VecType type) {
    switch (type) {
    case VecType::Time: return PhysTime;
    case VecType::Frequency: return PhysFrequency;
    case VecType::Voltage: return PhysVoltage;
    case VecType::Current: return PhysCurrent;
    case VecType::NoType: break;
    }
    return PhysNone;
}

VecType vec_TypeOfPhys(int physType) {
    switch (physType) {
    case PhysTime: return VecType::Time;
    case PhysFrequency: return VecType::Frequency;
    case PhysVoltage: return VecType::Voltage;
    case PhysCurrent: return VecType::Current;
    default: return VecType::NoType;
    }
}

std::shared_ptr<VecDataFile> VecDataFile::create(const std::string& path) {
    // A file of that name is replaced, not rewritten: groups of an earlier
    // run that are still held keep reading their own data from it.
    // The new file is made exclusively: a name that reappears between the
    // unlink and the open (a link planted in a shared temporary folder) is
    // refused, never followed.
    FILE* f = nullptr;
    if (path.empty()) {
        f = std::tmpfile();
    } else {
        ::unlink(path.c_str());
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 && !(f = ::fdopen(fd, "w+b"))) ::close(fd);
    }
    if (!f) return nullptr;
    // Rows go out in 64 KB writes rather than the stream's default of one
    // block: a long run's thousands of writes each pay the call's own cost.
    std::shared_ptr<VecDataFile> file(new VecDataFile);
    file->buffer_.reset(new char[kBufferSize]);
    std::setvbuf(f, file->buffer_.get(), _IOFBF, kBufferSize);
    file->path_ = path;
    file->file_ = f;
    openFiles()[path] = file;
    return file;
}

bool VecGroup::hasVector(std::string_view name) const {
    if (divisions_.empty()) return false;
    const VecVariableList& list = divisions_.back()->sharedVariables();
    if (indexed_.lock() != list) {
        vectorIndex_.clear();
        vectorIndex_.reserve(list->size());
        for (size_t i = 0; i < list->size(); ++i) vectorIndex_.insert(foldedName(std::string(list->nameView(i))));
        indexed_ = list;
    }
    return vectorIndex_.count(foldedName(std::string(name))) != 0;
}

void VecGroup::releaseVectorIndex() const {
    std::unordered_set<std::string>().swap(vectorIndex_);
    indexed_.reset();
}

std::shared_ptr<VecDataFile> vec_FindDataFile(const std::string& path) {
    auto& files = openFiles();
    auto it = files.find(path);
    if (it == files.end()) return nullptr;
    std::shared_ptr<VecDataFile> file = it->second.lock();
    if (!file) files.erase(it);
    return file;
}

VecDataFile::~VecDataFile() {
    if (file_) std::fclose(file_);
}

bool VecDataFile::flush() {
    if (!failed_ && std::fflush(file_) != 0) fail(errno);
    return !failed_;
}

void VecDataFile::fail(int error) {
    if (failed_) return;
    failed_ = true;
    error_ = error ? error : EIO;
    if (last_)
        last_->keepWhatIsOnDisk();
    else
        __fpurge(file_);
}

bool VecDataFile::removeIfEmpty() {
    if (!file_ || path_.empty() || std::fflush(file_) != 0) return false;
    struct stat own, named;
    if (::fstat(::fileno(file_), &own) != 0 || own.st_size != 0) return false;
    // Another run may have made a file of that name since: that one stays.
    if (::stat(path_.c_str(), &named) == 0 && named.st_dev == own.st_dev && named.st_ino == own.st_ino)
        ::unlink(path_.c_str());
    failed_ = true;
    auto& files = openFiles();
    if (auto it = files.find(path_); it != files.end() && it->second.lock().get() == this) files.erase(it);
    return true;
}

VecVariables::VecVariables(const std::vector<VecVariable>& variables) {
    size_t bytes = 0;
    for (const VecVariable& v : variables) bytes += v.name.size() + 1;
    text_.reserve(bytes);
    entries_.reserve(variables.size());
    for (const VecVariable& v : variables) {
        entries_.push_back(Entry::of(text_.size(), v.type));
        text_.append(v.name).push_back('\0');
    }
}

VecVariableList vec_VariableList(std::vector<VecVariable> variables) {
    return std::make_shared<const VecVariables>(variables);
}

VecVariableList vec_ShareVariables(VecVariables&& variables) {
    return std::make_shared<const VecVariables>(std::move(variables));
}

VecDivision::VecDivision(std::shared_ptr<VecDataFile> file, std::string name, std::vector<VecVariable> variables,
                         bool complex)
    : VecDivision(std::move(file), std::move(name), vec_VariableList(std::move(variables)), complex) {}

VecDivision::VecDivision(std::shared_ptr<VecDataFile> file, std::string name, VecVariableList variables, bool complex)
    : file_(std::move(file)),
      name_(std::move(name)),
      variables_(variables ? std::move(variables) : vec_VariableList({})),
      complex_(complex) {}

VecDivision::~VecDivision() {
    if (file_ && countOffset_ >= 0 && patchedPoints_ != points_) patchCount();
    if (file_ && file_->last_ == this) file_->last_ = nullptr;
}

bool VecDivision::begin(const std::string& title, const std::string& date, const std::string& plotName,
                        const std::string& command, bool logScale) {
    FILE* f = file_->file_;
    if (file_->failed_ || std::fseek(f, 0, SEEK_END) != 0) return false;
    headerOffset_ = std::ftell(f);
    std::fprintf(f, "Title: %s\nDate: %s\nPlotname: %s\n", title.c_str(), date.c_str(), plotName.c_str());
    std::fprintf(f, "Flags: %s%s\n", complex_ ? "complex" : "real", logScale ? " log" : "");
    if (!command.empty()) std::fprintf(f, "Command: %s\n", command.c_str());
    std::fprintf(f, "No. Variables: %zu\nNo. Points: ", variables_->size());
    countOffset_ = std::ftell(f);
    std::fprintf(f, "%*d\nVariables:\n", kCountWidth, 0);
    // A line per saved signal ("\t<index>\t<name>\t<type>\n"), gathered
    // into blocks: one formatted print a line costs more than the line. The
    // names' lengths are the list's and the types' texts are looked up once,
    // so a line is a few stores and two copies.
    std::string_view typeText[8];
    for (size_t t = 0; t < 8; ++t) typeText[t] = vec_TypeName(VecType(t));
    char block[8192];
    size_t used = 0;
    // The slow road, for a line longer than the room left: piece by piece.
    const auto put = [&](const char* text, size_t n) {
        while (n > 0) {
            if (used == sizeof block) {
                std::fwrite(block, 1, used, f);
                used = 0;
            }
            const size_t k = std::min(n, sizeof block - used);
            std::memcpy(block + used, text, k);
            used += k;
            text += k;
            n -= k;
        }
    };
    constexpr size_t kMostDigits = 20;
    for (size_t i = 0; i < variables_->size(); ++i) {
        const std::string_view name = variables_->nameView(i);
        const std::string_view type = typeText[size_t(variables_->type(i)) & 7];
        char index[kMostDigits + 1];
        index[0] = '\t';
        const size_t digits = size_t(std::to_chars(index + 1, index + sizeof index, i).ptr - index);
        // The index goes whole, as many bytes as it can take.
        if (used + sizeof index + name.size() + type.size() + 3 <= sizeof block) {
            char* at = block + used;
            std::memcpy(at, index, sizeof index);
            at += digits;
            *at++ = '\t';
            std::memcpy(at, name.data(), name.size());
            at += name.size();
            *at++ = '\t';
            std::memcpy(at, type.data(), type.size());
            at += type.size();
            *at++ = '\n';
            used = size_t(at - block);
            continue;
        }
        put(index, digits);
        put("\t", 1);
        put(name.data(), name.size());
        put("\t", 1);
        put(type.data(), type.size());
        put("\n", 1);
    }
    std::fwrite(block, 1, used, f);
    std::fputs("Binary:\n", f);
    dataOffset_ = std::ftell(f);
    file_->last_ = this;
    if (std::ferror(f)) file_->fail(errno);
    return !file_->failed_ && countOffset_ >= 0 && dataOffset_ >= 0;
}

bool VecDivision::append(const double* row) {
    if (file_->failed_) return false;
    const size_t n = variables_->size() * (complex_ ? 2 : 1);
    if (std::fwrite(row, sizeof(double), n, file_->file_) != n) {
        // The point is not counted: it may be on the disk only in part.
        file_->fail(errno);
        return false;
    }
    if (++points_ - patchedPoints_ >= kPatchEvery) return patchCount();
    return true;
}

bool VecDivision::patchCount() {
    if (file_->failed_) return false;
    FILE* f = file_->file_;
    bool ok = std::fseek(f, countOffset_, SEEK_SET) == 0;
    ok = ok && std::fprintf(f, "%*" PRId64, kCountWidth, points_) == kCountWidth;
    ok = std::fseek(f, 0, SEEK_END) == 0 && ok;
    if (!ok) {
        file_->fail(errno);
        return false;
    }
    patchedPoints_ = points_;
    return true;
}

bool VecDivision::finish() {
    if (countOffset_ < 0) return false;
    const bool patched = patchCount();
    return file_->flush() && patched;
}

void VecDivision::keepWhatIsOnDisk() {
    FILE* f = file_->file_;
    __fpurge(f);
    const int fd = ::fileno(f);
    struct stat st;
    if (headerOffset_ < 0 || ::fstat(fd, &st) != 0) return;
    const int64_t rowBytes = int64_t(variables_->size() * (complex_ ? 2 : 1) * sizeof(double));
    int64_t rows = 0;
    off_t end = headerOffset_;
    if (dataOffset_ >= 0 && st.st_size >= dataOffset_) {
        rows = rowBytes > 0 ? std::min<int64_t>(points_, (st.st_size - dataOffset_) / rowBytes) : points_;
        end = off_t(dataOffset_ + rows * rowBytes);
        char count[kCountWidth + 1];
        std::snprintf(count, sizeof count, "%*" PRId64, kCountWidth, rows);
        if (::pwrite(fd, count, kCountWidth, countOffset_) != kCountWidth) {
            rows = 0;
            end = headerOffset_;
        }
    }
    // A file that cannot even be cut keeps its tail; the count still bounds
    // what is read of this plot.
    if (end < st.st_size && ::ftruncate(fd, end) != 0) points_ = rows;
    points_ = patchedPoints_ = rows;
    std::fseek(f, 0, SEEK_END);
}

bool VecDivision::endsFile() const { return file_ && file_->last_ == this; }

int VecDivision::find(const std::string& name) const {
    for (size_t i = 0; i < variables_->size(); ++i)
        if (strcasecmp(variables_->name(i), name.c_str()) == 0) return static_cast<int>(i);
    return -1;
}

bool VecDivision::read(int index, std::vector<double>& out) const {
    out.clear();
    if (index < 0 || static_cast<size_t>(index) >= variables_->size() || dataOffset_ < 0) return false;
    FILE* f = file_->file_;
    if (std::fflush(f) != 0) return false;
    const size_t width = complex_ ? 2 : 1;
    const size_t rowDoubles = variables_->size() * width;
    constexpr size_t kRowsPerRead = 256;
    std::vector<double> block(rowDoubles * kRowsPerRead);
    out.reserve(static_cast<size_t>(points_) * width);
    bool ok = std::fseek(f, dataOffset_, SEEK_SET) == 0;
    for (int64_t done = 0; ok && done < points_;) {
        const size_t rows = static_cast<size_t>(std::min<int64_t>(points_ - done, kRowsPerRead));
        ok = std::fread(block.data(), sizeof(double) * rowDoubles, rows, f) == rows;
        for (size_t r = 0; ok && r < rows; ++r)
            for (size_t k = 0; k < width; ++k) out.push_back(block[r * rowDoubles + size_t(index) * width + k]);
        done += static_cast<int64_t>(rows);
    }
    // Writing goes on at the end.
    ok = std::fseek(f, 0, SEEK_END) == 0 && ok;
    return ok;
}

VecGroup::~VecGroup() = default;

void VecGroup::setString(const std::string& name, const std::string& value) {
    for (auto& s : strings_)
        if (equalNoCase(s.first, name)) {
            s.second = value;
            return;
        }
    strings_.emplace_back(name, value);
}

std::string VecGroup::stringValue(const std::string& name) const {
    for (const auto& s : strings_)
        if (equalNoCase(s.first, name)) return s.second;
    return std::string();
}

namespace {
// FNV-1a over the name with ASCII letters folded, so that names equal but for
// case meet in one chain.
uint64_t foldedHash(std::string_view s) {
    // tolower's own table for the locale in force, read once for the name
    // rather than through a call per character.
    const int32_t* lower = *__ctype_tolower_loc();
    uint64_t h = 14695981039346656037ull;
    for (const char c : s) {
        h ^= static_cast<unsigned char>(lower[static_cast<unsigned char>(c)]);
        h *= 1099511628211ull;
    }
    return h;
}
}  // namespace

namespace {
// A slot's bits below the table's size hold its alias's position + 1 (never
// as many as the slots); the bits above hold the top of the name's hash, so
// that a probe passes another name's slot without reading its text, which on
// a large circuit is a miss of its own. A table of 2^32 slots or more has no
// such bits: every probe reads the text.
struct SlotLayout {
    uint32_t position;  // the mask of the position's bits
    uint32_t tag;       // the name's bits above them

    SlotLayout(size_t slots, uint64_t hash) {
        const int bits = std::countr_zero(slots);
        position = bits >= 32 ? UINT32_MAX : (uint32_t(1) << bits) - 1;
        tag = bits >= 32 ? 0 : uint32_t(hash >> 32) << bits;
    }
};
}  // namespace

// The slot of the alias of that name, or the free slot where it would go;
// `tag` is what a slot of that name holds beside its position.
size_t VecGroup::aliasSlot(std::string_view name, uint32_t& tag) const {
    const size_t mask = aliasSlots_.size() - 1;
    const uint64_t hash = foldedHash(name);
    const SlotLayout layout(aliasSlots_.size(), hash);
    tag = layout.tag;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint32_t slot = aliasSlots_[i];
        if (slot == 0) return i;
        if ((slot & ~layout.position) != layout.tag) continue;
        const Alias& a = aliases_[(slot & layout.position) - 1];
        if (strncasecmp(a.text, name.data(), name.size()) == 0 && a.text[name.size()] == '\0') return i;
    }
}

// The position in aliases_ of a taken slot.
size_t VecGroup::aliasPosition(uint32_t slot) const { return (slot & SlotLayout(aliasSlots_.size(), 0).position) - 1; }

void VecGroup::growAliasSlots(size_t aliases) {
    // At most seven in eight slots taken: a large circuit's group has an
    // alias per device current, and a probe passes another name's slot by
    // its tag alone, a few to a cache line, so a fuller table walks a few
    // more slots of the same line rather than holding twice the slots.
    // The table's size is a power of two from 16 up: the search for the
    // smallest that holds them starts from it.
    size_t slots = std::max(size_t(16), aliasSlots_.size());
    while (slots < aliases + aliases / 7) slots *= 2;
    if (slots <= aliasSlots_.size()) return;
    aliasSlots_.assign(slots, 0);
    uint32_t tag;
    for (size_t k = 0; k < aliases_.size(); ++k) {
        const size_t i = aliasSlot(aliases_[k].name(), tag);
        aliasSlots_[i] = uint32_t(k + 1) | tag;
    }
}

void VecGroup::setAlias(std::string_view name, std::string_view expression) {
    // A group of a large circuit holds an alias per device current.
    growAliasSlots(aliases_.size() + 1);
    uint32_t tag;
    uint32_t& slot = aliasSlots_[aliasSlot(name, tag)];
    if (slot) {
        // The name keeps its first spelling; the old text stays unused.
        const size_t k = aliasPosition(slot);
        storeAlias(k, aliases_[k].name(), expression);
        return;
    }
    storeAlias(aliases_.size(), name, expression);
    slot = uint32_t(aliases_.size()) | tag;
}

void VecGroup::reserveAliases(size_t more) {
    aliases_.reserve(aliases_.size() + more);
    twinOfLast_.reserve(aliases_.size() + more);
    growAliasSlots(aliases_.size() + more);
}

std::string VecGroup::aliasExpression(const std::string& name) const {
    if (aliasSlots_.empty()) return std::string();
    uint32_t tag;
    const uint32_t slot = aliasSlots_[aliasSlot(name, tag)];
    return slot ? expressionOf(aliasPosition(slot)) : std::string();
}

void VecGroup::storeAlias(size_t position, std::string_view name, std::string_view expression) {
    // A name with a NUL inside reads only up to it: it keeps its whole expression.
    const bool twin = !name.empty() && name.find('\0') == name.npos && expression.size() == name.size() + 2 &&
                      expression.starts_with("-:") &&
                      expression.substr(2, name.size() - 1) == name.substr(0, name.size() - 1);
    const Alias a{aliasText_.add(name, twin ? expression.substr(expression.size() - 1) : expression)};
    if (position == aliases_.size()) {
        aliases_.push_back(a);
        twinOfLast_.push_back(twin);
        return;
    }
    aliases_[position] = a;
    twinOfLast_[position] = twin;
}

std::string VecGroup::expressionOf(size_t position) const {
    const Alias& a = aliases_[position];
    if (!twinOfLast_[position]) return std::string(a.storedExpression());
    const std::string_view name = a.name();
    std::string expression;
    expression.reserve(name.size() + 2);
    expression.append("-:").append(name.substr(0, name.size() - 1)).append(a.storedExpression());
    return expression;
}

std::vector<std::pair<std::string, std::string>> VecGroup::aliases() const {
    std::vector<std::pair<std::string, std::string>> all;
    all.reserve(aliases_.size());
    for (size_t k = 0; k < aliases_.size(); ++k) all.emplace_back(std::string(aliases_[k].name()), expressionOf(k));
    return all;
}

std::shared_ptr<VecGroup> vec_MakeGroup(const std::string& base, const std::string& title) {
    Collection& c = collection();
    const std::string stem = base.empty() ? std::string("group") : base;
    std::string name;
    do name = stem + std::to_string(++c.lastNumber[stem]);
    while (vec_FindGroup(name));
    auto group = std::make_shared<VecGroup>(name, title);
    c.groups.push_back(group);
    return group;
}

std::shared_ptr<VecGroup> vec_FindGroup(const std::string& name) {
    for (const auto& g : collection().groups)
        if (equalNoCase(g->name(), name)) return g;
    return nullptr;
}

bool vec_DestroyGroup(const std::string& name) {
    auto& groups = collection().groups;
    for (auto it = groups.begin(); it != groups.end(); ++it)
        if (equalNoCase((*it)->name(), name)) {
            const std::shared_ptr<VecGroup> group = *it;
            groups.erase(it);
            if (equalNoCase(collection().current, name)) collection().current.clear();
            if (group->notify_) group->notify_(group->notifyData_, group->name());
            if (group->deleteWithGroup_ && group->dataFile_ && !group->dataFile_->path().empty())
                ::unlink(group->dataFile_->path().c_str());
            return true;
        }
    return false;
}

int vec_InitialiseSimulationGroup(const std::string& dataFile, const std::string& groupName, bool deleteWithGroup) {
    const std::shared_ptr<VecGroup> group = vec_FindGroup(groupName);
    if (!group) return VecNoGroup;
    if (group->dataFile_) return VecAttached;
    std::shared_ptr<VecDataFile> file = vec_FindDataFile(dataFile);
    if (!file) {
        file = VecDataFile::create(dataFile);
        if (!file) return VecNotWriteable;
        std::error_code ec;
        if (!dataFile.empty()) madeFiles().push_back(std::filesystem::weakly_canonical(dataFile, ec));
    }
    if (file->failed()) return VecWriteFailed;
    group->dataFile_ = std::move(file);
    group->deleteWithGroup_ = deleteWithGroup;
    return VecOk;
}

int vec_InstallDeleteNotifyProc(const std::string& groupName, void (*proc)(void*, const std::string&), void* data) {
    const std::shared_ptr<VecGroup> group = vec_FindGroup(groupName);
    if (!group) return VecNoGroup;
    group->notify_ = proc;
    group->notifyData_ = data;
    return VecOk;
}

void* vec_DeleteNotifyData(const std::string& groupName) {
    const std::shared_ptr<VecGroup> group = vec_FindGroup(groupName);
    return group ? group->notifyData_ : nullptr;
}

int vec_MakeVector(const std::string& groupName, const VecSpec* reference, const VecSpec* own,
                   const MakeVectorOptions& options) {
    return vec_MakeVector(vec_FindGroup(groupName).get(), reference, own, options);
}

int vec_MakeVector(const VecGroup* group, const VecSpec* reference, const VecSpec* own,
                   const MakeVectorOptions& options) {
    if (!group) return VecNoGroup;
    const VecSpec* made = own ? own : options.makeReference ? reference : nullptr;
    if (!made || made->name.empty()) return VecBadName;
    if (options.bufferBytes <= 0) return VecBadBuffer;
    if (group->hasVector(made->name)) return VecExists;
    return VecOk;
}

void vec_SetCurrentGroup(const std::string& name) { collection().current = name; }
std::string vec_GetCurrentGroup() { return collection().current; }

std::vector<std::string> vec_GroupNames() {
    std::vector<std::string> names;
    for (const auto& g : collection().groups) names.push_back(g->name());
    return names;
}

void vec_ClearCollection() {
    Collection& c = collection();
    c.groups.clear();
    c.lastNumber.clear();
    c.current.clear();
}

std::string vec_ComposeDivisionString(const std::string& label, const std::string& value) {
    return label + "=" + value;
}

int vec_DeleteTempData(const std::string& directory) {
    namespace fs = std::filesystem;
    if (directory.empty()) return 0;
    std::error_code ec;
    const fs::path dir = fs::weakly_canonical(fs::path(directory), ec);
    if (ec || dir == dir.root_path() || !fs::is_directory(dir, ec)) return 0;
    int deleted = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file(ec) || name.rfind("halvern-", 0) != 0 || e.path().extension() != ".tmp") continue;
        if (fs::remove(e.path(), ec)) ++deleted;
    }
    // The data files made for groups in this folder.
    auto& made = madeFiles();
    for (auto it = made.begin(); it != made.end();) {
        if (it->parent_path() != dir) {
            ++it;
            continue;
        }
        if (fs::is_regular_file(*it, ec) && fs::remove(*it, ec)) ++deleted;
        it = made.erase(it);
    }
    return deleted;
}
