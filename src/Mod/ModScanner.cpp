// Library file scanner: which files a library path matches, and one pass
// over each new or changed file that turns every .model, .subckt, .alias
// and .param definition into index entries with the byte range of its text.
//
// The scan reads the file character by character through a stream that
// joins continuation lines as the netlist sources do (a line whose first
// non-blank character is "+" continues the line before; comment and blank
// lines between them are passed over), so that a definition's byte range
// covers its continuation lines and the reader's stream over that range
// gives the same logical lines. Only the words the index keeps are copied.
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <unordered_map>

#include "Mod/ModIndex.h"
#include "platform/brismol/Paths.h"

namespace {

constexpr int kEnd = -1;
constexpr size_t kMaxWord = 99;
// A skipped line with more foreign characters than this ends the scan.
constexpr int kMaxForeign = 11;
// Library files larger than this are not scanned (nor read by a netlist).
constexpr size_t kMaxLibraryBytes = size_t(1) << 30;

bool isSeparator(int c) { return c == ' ' || c == '\t' || c == ',' || c == '(' || c == ')' || c == '='; }
bool isWhite(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool endsWord(int c) { return c == kEnd || c >= 128 || (c < 32 && !isWhite(c)) || c == 127; }

// Characters of one file, with line ends read as one '\n' and continuation
// lines joined (their "+" read as a blank).
class ScanStream {
public:
    explicit ScanStream(const std::string& data) : d_(data) {}

    int get() {
        if (pos_ >= d_.size()) return kEnd;
        const unsigned char c = static_cast<unsigned char>(d_[pos_]);
        if (c != '\n' && c != '\r') {
            ++pos_;
            buffer_ += char(c);
            return c;
        }
        // A comment or blank line is never continued: looking ahead only
        // after other lines keeps a long run of comment lines linear.
        size_t first = lineStart_;
        while (first < pos_ && (d_[first] == ' ' || d_[first] == '\t')) ++first;
        const bool continuable = first < pos_ && d_[first] != '*';
        pos_ += (c == '\r' && pos_ + 1 < d_.size() && d_[pos_ + 1] == '\n') ? 2 : 1;
        lineStart_ = pos_;
        ++lineEnds_;
        buffer_ += '\n';
        if (!continuable) return '\n';
        // Look ahead past comment and blank lines for a continuation.
        size_t j = pos_;
        int passed = 0;
        while (j < d_.size()) {
            size_t f = j;
            while (f < d_.size() && (d_[f] == ' ' || d_[f] == '\t')) ++f;
            size_t e = f;
            while (e < d_.size() && d_[e] != '\n' && d_[e] != '\r') ++e;
            if (f < d_.size() && d_[f] == '+') {
                buffer_.append(d_, pos_, f + 1 - pos_);
                lineStart_ = f;
                pos_ = f + 1;
                lineEnds_ += passed;
                buffer_ += ' ';
                return ' ';
            }
            if (f != e && d_[f] != '*') break;
            if (e >= d_.size()) break;
            j = e + ((d_[e] == '\r' && e + 1 < d_.size() && d_[e + 1] == '\n') ? 2 : 1);
            ++passed;
        }
        // Not continued: what was looked at stays to be read, but the
        // buffer holds it (an association comment after a header).
        peeked_.assign(d_, pos_, j - pos_);
        return '\n';
    }
    bool atEnd() const { return pos_ >= d_.size(); }
    long position() const { return long(pos_); }
    void moveToEnd() { pos_ = d_.size(); }
    int takeLineEnds() {
        const int n = lineEnds_;
        lineEnds_ = 0;
        return n;
    }
    void clearBuffer() {
        buffer_.clear();
        peeked_.clear();
    }
    std::string bufferedText() const { return buffer_ + peeked_; }

private:
    const std::string& d_;
    size_t pos_ = 0;
    size_t lineStart_ = 0;  // where the physical line being read began
    int lineEnds_ = 0;
    std::string buffer_;
    std::string peeked_;
};

struct Word {
    std::string text;
    bool lineEnded = false;
};

Word readToken(ScanStream& s) {
    Word w;
    int c = s.get();
    while (isSeparator(c)) c = s.get();
    while (c != '\n' && !isSeparator(c) && !endsWord(c)) {
        if (w.text.size() == kMaxWord) break;
        w.text += char(c);
        c = s.get();
    }
    w.lineEnded = c == '\n';
    return w;
}

// Reads past the line end. NUL, control characters and bytes that are no
// valid UTF-8 are foreign: a text with UTF-8 comments is read on, while a
// binary file is given up at its first line with many of them.
void skipLine(ScanStream& s) {
    int foreign = 0, expected = 0;
    for (;;) {
        const int c = s.get();
        if (c == kEnd || c == '\n') return;
        bool bad = false;
        if (c >= 128) {
            if (expected > 0 && (c & 0xc0) == 0x80) {
                --expected;
            } else {
                if (expected > 0) bad = true;  // a sequence cut short
                if (c >= 0xc2 && c <= 0xdf)
                    expected = 1;
                else if (c >= 0xe0 && c <= 0xef)
                    expected = 2;
                else if (c >= 0xf0 && c <= 0xf4)
                    expected = 3;
                else {
                    expected = 0;
                    bad = true;
                }
            }
        } else {
            if (expected > 0) bad = true;
            expected = 0;
            if (c == 0 || (c < 32 && !isWhite(c)) || c == 127) bad = true;
        }
        if (bad && ++foreign > kMaxForeign) {
            s.moveToEnd();
            return;
        }
    }
}

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

struct ModelLine {
    std::string name, type, alias;
    int kind = 0, suffix = 0;
};

bool readModelLine(ScanStream& s, ModelLine& m) {
    Word n = readToken(s);
    if (n.text.empty() || n.lineEnded) return false;
    Word t = readToken(s);
    if (t.text.empty()) return false;
    m.name = n.text;
    m.type = t.text;
    const bool known = mod_LookupModelType(t.text.c_str(), &m.kind, nullptr, &m.suffix);
    if (!t.lineEnded) skipLine(s);
    return known;
}

bool readAliasLine(ScanStream& s, ModelLine& m) {
    Word a = readToken(s);
    if (a.text.empty() || a.lineEnded) return false;
    Word n = readToken(s);
    if (n.text.empty() || n.lineEnded) return false;
    Word t = readToken(s);
    if (t.text.empty()) return false;
    m.alias = a.text;
    m.name = n.text;
    m.type = t.text;
    const bool known = mod_LookupModelType(t.text.c_str(), &m.kind, nullptr, &m.suffix);
    if (!t.lineEnded) skipLine(s);
    return known;
}

struct SubcktHeader {
    std::string name, category, symbol, mapping;
    int pins = 0;
};

// Splits an association comment into fields at blanks, tabs, line ends and
// "=", with double quotes around a field that holds them.
std::vector<std::string> splitAssoc(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '='; };
    while (i < text.size()) {
        while (i < text.size() && sep(text[i])) ++i;
        if (i >= text.size()) break;
        std::string f;
        if (text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') f += text[i++];
            if (i < text.size()) ++i;
        } else {
            while (i < text.size() && !sep(text[i])) f += text[i++];
        }
        out.push_back(std::move(f));
    }
    return out;
}

void readAssoc(const std::string& buffered, SubcktHeader& h, int& simulator) {
    const size_t at = buffered.find("\n*#ASSOC");
    if (at == std::string::npos) return;
    // The association comment is one line.
    size_t end = buffered.find('\n', at + 1);
    const std::vector<std::string> f =
        splitAssoc(buffered.substr(at + 1, end == std::string::npos ? end : end - at - 1));
    for (size_t k = 1; k + 1 < f.size(); k += 2) {
        const std::string& key = f[k];
        if (same(key, "category"))
            h.category = f[k + 1];
        else if (same(key, "symbol"))
            h.symbol = f[k + 1];
        else if (same(key, "mapping"))
            h.mapping = f[k + 1];
        else if (same(key, "simulator"))
            simulator = support_CrackSimulatorType(f[k + 1].c_str());
    }
}

bool readSubcktHeader(ScanStream& s, SubcktHeader& h, int& simulator) {
    Word n = readToken(s);
    if (n.text.empty()) return false;
    h.name = n.text;
    bool ended = n.lineEnded;
    while (!ended) {
        Word w = readToken(s);
        if (same(w.text, "params:") || same(w.text, "param:") || same(w.text, "vars:")) {
            if (!w.lineEnded) skipLine(s);
            break;
        }
        if (!w.text.empty()) ++h.pins;
        ended = w.lineEnded;
        if (!ended && s.atEnd()) return false;
    }
    readAssoc(s.bufferedText(), h, simulator);
    int depth = 0;
    while (!s.atEnd()) {
        s.clearBuffer();
        Word w = readToken(s);
        if (same(w.text, ".subckt")) {
            ++depth;
        } else if (same(w.text, ".ends")) {
            if (depth == 0) {
                if (!w.lineEnded) skipLine(s);
                return true;
            }
            --depth;
        }
        if (!w.lineEnded) skipLine(s);
    }
    return false;
}

void skipParamValue(ScanStream& s, bool& lineEnded) {
    int c = s.get();
    while (isSeparator(c)) c = s.get();
    int depth = 0;
    int quote = 0;
    for (;; c = s.get()) {
        if (c == '\n' || endsWord(c)) break;
        if (quote) {
            if (c == quote) {
                quote = 0;
                depth = 0;
            }
            continue;
        }
        if (depth == 0 && isSeparator(c)) break;
        if (c == '{')
            ++depth;
        else if (c == '}')
            depth = depth > 0 ? depth - 1 : 0;
        else if ((c == '"' || c == '\'') && depth == 0)
            quote = c;
    }
    lineEnded = c == '\n';
}

bool readParamNames(ScanStream& s, std::vector<std::string>& names) {
    for (;;) {
        Word n = readToken(s);
        if (n.text.empty() || n.lineEnded) break;
        names.push_back(n.text);
        bool ended = false;
        skipParamValue(s, ended);
        if (ended || s.atEnd()) break;
    }
    return !names.empty();
}

struct ScanState {
    int lineCount = 0;
    int simulator = kSimulatorOrvane;
};

std::unique_ptr<IndexEntry> makeEntry(IndexFileRecord& record, long start, long end, int firstLine, int simulator) {
    auto e = std::make_unique<IndexEntry>();
    e->fileRecord = &record;
    e->startOffset = int32_t(start);
    e->endOffset = int32_t(end);
    e->firstLine = firstLine;
    e->simulator = simulator;
    e->pinCount = -1;
    return e;
}

// Entries of the next definition, in the order written; false at the end.
bool scanNextDefinition(IndexFileRecord& record, ScanStream& s, std::vector<std::unique_ptr<IndexEntry>>& out,
                        ScanState& st) {
    while (!s.atEnd()) {
        const int c = s.get();
        s.clearBuffer();
        if (c != '.') {
            if (c != '\n') skipLine(s);
            continue;
        }
        const long start = s.position() - 1;
        st.lineCount += s.takeLineEnds();
        const int firstLine = st.lineCount;
        Word k = readToken(s);
        if (same(k.text, "systemlib")) {
            record.flags |= kFileSystemLib;
            if (!k.lineEnded) skipLine(s);
            continue;
        }
        if (k.lineEnded) continue;
        if (same(k.text, "model")) {
            ModelLine m;
            if (!readModelLine(s, m)) continue;
            auto e = makeEntry(record, start, s.position(), firstLine, st.simulator);
            e->name = m.name.c_str();
            e->headerText = m.type.c_str();
            e->kind = m.kind;
            e->typeSuffix = m.suffix;
            out.push_back(std::move(e));
            return true;
        }
        if (same(k.text, "subckt")) {
            SubcktHeader h;
            int sim = st.simulator;
            if (!readSubcktHeader(s, h, sim)) continue;
            const int sims[2] = {sim == kSimulatorBoth ? kSimulatorOrvane : sim, kSimulatorPelkor};
            for (int i = 0; i < (sim == kSimulatorBoth ? 2 : 1); ++i) {
                auto e = makeEntry(record, start, s.position(), firstLine, sims[i]);
                e->name = h.name.c_str();
                e->category = h.category.c_str();
                e->symbol = h.symbol.c_str();
                e->mapping = h.mapping.c_str();
                e->pinCount = h.pins;
                e->kind = kModKindSubckt;
                e->headerText = "$subckt";
                out.push_back(std::move(e));
            }
            return true;
        }
        if (same(k.text, "alias")) {
            ModelLine m;
            if (!readAliasLine(s, m)) continue;
            auto e = makeEntry(record, start, s.position(), firstLine, st.simulator);
            e->name = m.name.c_str();
            e->aliasName = m.alias.c_str();
            e->headerText = m.type.c_str();
            e->kind = m.kind;
            e->typeSuffix = m.suffix;
            e->isAlias = true;
            out.push_back(std::move(e));
            return true;
        }
        if (same(k.text, "simulator")) {
            Word w = readToken(s);
            if (!w.lineEnded) skipLine(s);
            st.simulator = support_CrackSimulatorType(w.text.c_str());
            continue;
        }
        if (same(k.text, "param")) {
            std::vector<std::string> names;
            if (!readParamNames(s, names)) continue;
            const long end = s.position();
            for (const std::string& n : names) {
                auto e = makeEntry(record, start, end, firstLine, st.simulator);
                e->name = n.c_str();
                e->kind = kModKindParam;
                e->headerText = "$param";
                out.push_back(std::move(e));
            }
            return true;
        }
        skipLine(s);
    }
    return false;
}

int32_t systemTime() { return int32_t(::time(nullptr)); }

bool readWholeFile(const std::string& path, std::string& data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    struct stat st {};
    if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxLibraryBytes) {
        std::fclose(f);
        return false;
    }
    data.resize(size_t(st.st_size));
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fclose(f);
    return true;
}

std::string unixDir(const char* directory) {
    std::string d = sp_ConvertLocalToUnix(directory).c_str();
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

}  // namespace

void mod_ScanLibraryFolders(std::vector<std::unique_ptr<IndexFileRecord>>& files, const char* libraryPath,
                            const char* directory) {
    const std::string dir = unixDir(directory);
    std::vector<JString> names;
    sp_ListDirectory(libraryPath, names, false);
    // The last record of a name answers, as a search from the end would;
    // a map keeps a folder of many files linear.
    std::unordered_map<std::string, IndexFileRecord*> byName;
    for (auto& r : files) byName[r->path.c_str()] = r.get();
    for (const JString& n : names) {
        const std::string full = dir + "/" + n.c_str();
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int64_t t = sp_GetFileModifiedTime(full.c_str());
        if (t == -1) continue;
        const auto at = byName.find(n.c_str());
        IndexFileRecord* found = at == byName.end() ? nullptr : at->second;
        if (found) {
            if (found->modifiedTime == int32_t(t)) {
                found->state = 1;
            } else {
                found->state = 2;
                found->modifiedTime = int32_t(t);
            }
        } else {
            auto r = std::make_unique<IndexFileRecord>();
            r->path = n;
            r->modifiedTime = int32_t(t);
            r->state = 3;
            files.push_back(std::move(r));
        }
    }
}

void mod_ScanLibraryText(const std::string& text, IndexFileRecord& record,
                         std::vector<std::unique_ptr<IndexEntry>>& out, bool stampUserTable) {
    ScanStream s(text);
    ScanState st;
    std::vector<std::unique_ptr<IndexEntry>> def;
    UserModelTable& table = mod_UserModelTable();
    while (scanNextDefinition(record, s, def, st)) {
        for (auto& e : def) {
            if (stampUserTable && !(record.flags & kFileSystemLib)) {
                int32_t stamp = 0;
                if (!table.lookup(e->name.c_str(), stamp)) {
                    stamp = systemTime();
                    table.add(e->name.c_str(), stamp);
                }
                e->firstSeen = stamp;
            }
            out.push_back(std::move(e));
        }
        def.clear();
    }
}

bool mod_ScanLibraryFile(IndexFileRecord& record, std::vector<std::unique_ptr<IndexEntry>>& pending,
                         EntryTable& entries, const char* directory) {
    std::string data;
    if (!readWholeFile(unixDir(directory) + "/" + record.path.c_str(), data)) return false;
    std::vector<std::unique_ptr<IndexEntry>> found;
    mod_ScanLibraryText(data, record, found, true);
    for (auto& e : found) {
        if (e->isAlias)
            pending.push_back(std::move(e));
        else
            entries.insert(std::move(e));
    }
    return true;
}
