// The model-type table and the device configuration file.
#include "Ri/RiModelTypes.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <unordered_map>

#include "Ri/RiLetters.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Paths.h"

namespace {

// ri_DeviceConfigPath asks for this option by its name, so the two spellings must stay the same.
MakeOption g_devConfigOption("DevConfigFile", "%SHAREPATH%/DeviceConfig.kzdcf", false, true, false);

// Rows of devices this engine does not build in (a device library may
// register types of these names).
struct ReaderRow {
    const char* type;
    const char* device;
    int level;
    char letter;
    bool letterDefault;
};
const ReaderRow kReaderRows[] = {
    {.type = "nmos", .device = "BSIM1", .level = 4, .letter = 'M', .letterDefault = false},
    {.type = "nmos", .device = "BSIM2", .level = 5, .letter = 'M', .letterDefault = false},
    {.type = "pmos", .device = "BSIM1", .level = 4, .letter = 'M', .letterDefault = false},
    {.type = "pmos", .device = "BSIM2", .level = 5, .letter = 'M', .letterDefault = false},
    {.type = "vkza", .device = "vkza", .level = 0, .letter = 'U', .letterDefault = false},
};

// One flagged type word is enough to make the whole device a default one, so the table build adds
// all the words of that device in its first pass.
bool isLetterDefault(const DeviceNaming& n) {
    for (const DeviceModelType& t : n.types)
        if (t.letterDefault) return true;
    return false;
}

// The rows the built-in types name, in type order, the letters' default
// devices first: a lookup without a LEVEL takes the first row of its type
// word, which must be the default device's ("njf" is JFET2's before JFET's).
void addRegisteredRows(std::vector<ModelTypeInfo>& table) {
    for (const bool defaults : {true, false})
        for (int type = 0; type < dev_GetDeviceCount(); ++type) {
            const DeviceNaming* n = dev_GetDeviceNaming(type);
            IFdevice* d = nullptr;
            if (!n || isLetterDefault(*n) != defaults || dev_GetIFdevice(type, &d) != 0 || !d || !d->name) continue;
            for (const DeviceModelType& t : n->types)
                table.emplace_back(t.word, d->name, t.level, ri_LetterToTokenId(n->letter), t.letterDefault);
        }
}

// Null until the first use. A rebuild clears and refills the same vector, but row indexes and
// references into it hold only until the next change.
std::vector<ModelTypeInfo>* g_table = nullptr;
// Counts every change of the table; the lookups below remember their
// answers for one value of it and of the registry's generation.
uint64_t g_tableGeneration = 0;

// Every writer gets the table here, so the count goes up before the change and even when nothing
// is changed in the end, which costs no more than a refill of the memos. A writer must finish its
// change before a remembered lookup runs, or the old answer would be kept under the new count.
std::vector<ModelTypeInfo>& mutableTable() {
    ++g_tableGeneration;
    if (!g_table) ri_BuildModelTypeTable();
    return *g_table;
}

// Answers of a lookup while neither the table nor the registered types change.
template <class Key>
struct LookupMemo {
    // The counter of the table starts at 0, so this value makes the first call of current() see a
    // stale memo.
    uint64_t table = ~uint64_t(0);
    uint64_t types = ~uint64_t(0);
    // Each answer is a status and a device type; the lookup by token uses the second alone.
    std::unordered_map<Key, std::pair<int, int>> answers;

    // Drops all answers once either count has moved. A lookup that itself builds the table raises
    // the count after this check, so its answer is dropped at the next call and worked out once
    // more.
    std::unordered_map<Key, std::pair<int, int>>& current() {
        const uint64_t t = dev_TypesGeneration();
        if (table != g_tableGeneration || types != t) {
            answers.clear();
            table = g_tableGeneration;
            types = t;
        }
        return answers;
    }
};

bool same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Gives -1 for a type the registry does not know.
int deviceTerminals(int type) {
    IFdevice* d = nullptr;
    return dev_GetIFdevice(type, &d) == 0 && d ? d->numTerminals : -1;
}

bool isCodeModelDevice(int type) {
    IFdevice* d = nullptr;
    return dev_GetIFdevice(type, &d) == 0 && d && d->numConnections > 0 && d->connections;
}

// A negative letter means none was stated and stays -1, which has no row in the letter table.
// Otherwise 'm' gives 10, 0 gives the code model token 26, and '?' gives 53.
int tokenOfEntryLetter(int letter) {
    if (letter < 0) return -1;
    return ri_LetterToTokenId(letter);
}

}  // namespace

ModelTypeInfo::ModelTypeInfo(std::string type, std::string device, int lvl, int tok, bool isDefault)
    : typeName(std::move(type)), deviceName(std::move(device)), level(lvl), token(tok), letterDefault(isDefault) {
    // A row without a letter of its own is filed under 22, the token of U, with anyLetter set.
    // Code that compares tokens has to look at anyLetter too, since 22 alone does not tell such a
    // row from one that states U.
    if (token == 0 || token == kTokenNotALetter) {
        token = 22;
        anyLetter = true;
    }
}

// Replaces the old list. Reading ends at maxCount or at the first null text, whichever comes
// first, and a null array leaves the list empty.
void DeviceMapEntry::setVersionList(const char* const* texts, int maxCount) {
    versions.clear();
    for (int i = 0; texts && i < maxCount && texts[i]; ++i) versions.push_back(texts[i]);
}

// Starts again from the built-in rows, so rows registered, remapped or removed since the last
// build lose that change.
void ri_BuildModelTypeTable() {
    ++g_tableGeneration;
    if (!g_table) g_table = new std::vector<ModelTypeInfo>();
    g_table->clear();
    g_table->reserve(96);
    addRegisteredRows(*g_table);
    // These come after the registered rows, so a lookup of "nmos" without a level meets a built-in
    // device before BSIM1 if there is one.
    for (const ReaderRow& r : kReaderRows)
        g_table->emplace_back(r.type, r.device, r.level, ri_LetterToTokenId(r.letter), r.letterDefault);
}

const std::vector<ModelTypeInfo>& ri_ModelTypeTable() {
    if (!g_table) ri_BuildModelTypeTable();
    return *g_table;
}

// Makes version texts comparable that differ only in case or in zeros at the outer ends: "03.30"
// gives "3.3", ".5" gives "0.5" and "4." gives "4.0".
std::string ri_NormaliseVersionText(const std::string& text) {
    std::string whole, fraction;
    bool dot = false;
    for (char c : text) {
        if (c == '.') {
            dot = true;  // a second dot only separates digits that stay
            continue;
        }
        (dot ? fraction : whole) += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Leading zeros go, but the last character stays, so "000" becomes "0" and not an empty text.
    size_t z = 0;
    while (z + 1 < whole.size() && whole[z] == '0') ++z;
    whole.erase(0, z);
    // No fraction is added here, so "4" and "4.0" remain different versions.
    if (!dot) return whole;
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty()) fraction = "0";
    if (whole.empty()) whole = "0";
    return whole + "." + fraction;
}

// A row that lists no version, or whose first one is empty, takes any version. Otherwise the list
// is read up to its first empty text.
bool ri_ModelTypeVersionMatches(const ModelTypeInfo& row, const std::string& version) {
    if (row.versions.empty() || row.versions[0].empty()) return true;
    const std::string wanted = ri_NormaliseVersionText(version);
    for (const std::string& v : row.versions) {
        if (v.empty()) break;
        if (same(v, version) || ri_NormaliseVersionText(v) == wanted) return true;
    }
    return false;
}

// Gives the index of a row, or -1; a level of -1 fits every row. With a version the first fitting
// row wins, secondary or not. Without one the first row that is not secondary wins.
int ri_FindModelTypeRowExact(const std::string& typeName, int level, const std::string& version) {
    const auto& t = ri_ModelTypeTable();
    int last = -1;
    for (int i = 0; i < static_cast<int>(t.size()); ++i) {
        const ModelTypeInfo& r = t[static_cast<size_t>(i)];
        if (!same(r.typeName, typeName) || (level != -1 && r.level != level)) continue;
        if (version.empty()) {
            if (!r.secondary) return i;
            // Secondary rows are only the last resort of a lookup without a version, and then the
            // last of them is taken.
            last = i;
        } else if (ri_ModelTypeVersionMatches(r, version)) {
            return i;
        }
    }
    return version.empty() ? last : -1;
}

// Loosens the request step by step. Status 0 is a full match, 1 a match once the version is
// dropped, 2 a match on the type name alone, and 3 no row, with *row set to -1. For instance,
// "nmos" with a level no row has gives the first nmos row that is not secondary, and status 2.
int ri_FindModelTypeRowFallback(const std::string& typeName, int level, const std::string& version, int* row) {
    int r = ri_FindModelTypeRowExact(typeName, level, version);
    int status = 0;
    if (r < 0 && !version.empty()) {
        r = ri_FindModelTypeRowExact(typeName, level, "");
        status = 1;
    }
    if (r < 0) {
        r = ri_FindModelTypeRowExact(typeName, -1, "");
        status = 2;
    }
    if (r < 0) status = 3;
    if (row) *row = r;
    return status;
}

namespace {
int findModelTypeRow(const std::string& typeName, int level, const std::string& version, int* deviceType);
}  // namespace

int ri_FindModelTypeRow(const std::string& typeName, int level, const std::string& version, int* deviceType) {
    // Asked twice for each model header of each device line: the answer
    // for the same words is remembered.
    static LookupMemo<std::string> memo;
    auto& answers = memo.current();
    std::string key = typeName;
    // The NUL between the parts keeps pairs such as "ab" with "c" and "a" with "bc" from sharing
    // one key.
    key += '\0';
    key += version;
    key += '\0';
    key += std::to_string(level);
    if (const auto at = answers.find(key); at != answers.end()) {
        if (deviceType) *deviceType = at->second.second;
        return at->second.first;
    }
    int type = -1;
    const int status = findModelTypeRow(typeName, level, version, &type);
    answers.emplace(std::move(key), std::make_pair(status, type));
    if (deviceType) *deviceType = type;
    return status;
}

namespace {
// A row alone is not enough: it may name a device that is not registered, as the rows of
// kReaderRows can until a library brings the device. That also gives status 3 and type -1.
int findModelTypeRow(const std::string& typeName, int level, const std::string& version, int* deviceType) {
    int row = -1;
    const int status = ri_FindModelTypeRowFallback(typeName, level, version, &row);
    if (deviceType) *deviceType = -1;
    if (row < 0) return 3;
    const int type = dev_FindDeviceType(ri_ModelTypeTable()[static_cast<size_t>(row)].deviceName.c_str());
    if (type < 0) return 3;
    if (deviceType) *deviceType = type;
    return status;
}
}  // namespace

// Works from the row alone, so it can succeed where ri_FindModelTypeRow gives 3 for an
// unregistered device. Without a row, out keeps what it held.
int ri_GetImpliedModelParams(const std::string& typeName, int level, const std::string& version,
                             std::vector<std::pair<std::string, double>>& out) {
    int row = -1;
    const int status = ri_FindModelTypeRowFallback(typeName, level, version, &row);
    if (row >= 0) out = ri_ModelTypeTable()[static_cast<size_t>(row)].implied;
    return status;
}

// Returns 0 when the row is in, and also when a name is missing and nothing is done. 1 means the
// type name is in use with another letter, 2 and 3 that the device has fewer terminals than the
// letter needs (3 when the type name is already in use), and 4 that the versions do not fit.
int ri_RegisterModelType(const DeviceMapEntry& e) {
    if (!e.typeName || !*e.typeName || !e.deviceName || !*e.deviceName) return 0;
    // Refused before anything changes: a version text must fit its slot.
    if (e.versions.size() > static_cast<size_t>(kModelVersionSlots)) return 4;
    for (const char* v : e.versions)
        if (v && std::string(v).size() > static_cast<size_t>(kModelVersionChars)) return 4;
    auto& t = mutableTable();
    // From here on 0 means no letter was stated; a character that is no letter counts the same.
    int token = e.letter == -1 ? 0 : ri_LetterToTokenId(e.letter);
    if (token == kTokenNotALetter) token = 0;
    // The rows already using the type name decide the letter.
    for (const ModelTypeInfo& r : t) {
        if (!same(r.typeName, e.typeName)) continue;
        // A request for 'Q', token 2, is refused when the first row of that name has token 10, the
        // letter M. A row that takes any letter refuses none.
        if (token != 0 && r.token != token && !r.anyLetter) return 1;
        token = r.token;
        const DeviceLetterRecord* l = ri_FindLetterRecord(token);
        if (l && e.terminalCount >= 0 && e.terminalCount < l->minTerminals) return 3;
        break;
    }
    // Token 0 has no letter row, so an entry without a letter and with a new type name skips this
    // check.
    if (const DeviceLetterRecord* l = ri_FindLetterRecord(token))
        if (e.terminalCount >= 0 && e.terminalCount < l->minTerminals) return 2;
    ModelTypeInfo row(e.typeName, e.deviceName, e.level, token, false);
    row.secondary = e.secondary;
    for (const char* v : e.versions)
        if (v) row.versions.emplace_back(v);
    if (e.impliedText) {
        std::string text = e.impliedText;
        // The text has the form name=value. Without an equals sign it adds no parameter.
        const size_t eq = text.find('=');
        if (eq != std::string::npos)
            row.implied.emplace_back(text.substr(0, eq), sp_ConvertEngToReal(text.c_str() + eq + 1));
    }
    // The new row goes in front of the first row with the same name and level, so lookups meet it
    // before the older one. With no such row it goes to the end.
    size_t pos = t.size();
    for (size_t i = 0; i < t.size(); ++i)
        if (same(t[i].typeName, e.typeName) && t[i].level == e.level) {
            pos = i;
            break;
        }
    t.insert(t.begin() + static_cast<std::ptrdiff_t>(pos), std::move(row));
    // Comes last, so a refused entry never widens its letter. Letters that take any number, and
    // token 0, are left as they are.
    if (e.terminalCount > 0) ri_RaiseLetterMaxTerminals(token, e.terminalCount);
    return 0;
}

// Outputs may be null. When the name is unknown, *token keeps the caller's value, which
// lookupModelType in the model services relies on; *kind and *anyLetter are set in any case.
bool ri_LookupModelType(const std::string& name, int* token, bool* anyLetter, int* kind) {
    std::string n = lower(name.substr(0, 39));
    int k = 0;
    // The suffix and all that follows it are cut off before the lookup: "NMOS.TOL" is looked up as
    // "nmos" with kind 1, and a ".match" name gives kind 2.
    if (size_t p = n.find(".tol"); p != std::string::npos) {
        k = 1;
        n.resize(p);
    } else if (size_t q = n.find(".match"); q != std::string::npos) {
        k = 2;
        n.resize(q);
    }
    if (kind) *kind = k;
    if (anyLetter) *anyLetter = false;
    if (n == "subckt") {
        // 7 is the token of the letter X.
        if (token) *token = 7;
        return true;
    }
    for (const ModelTypeInfo& r : ri_ModelTypeTable())
        if (same(r.typeName, n)) {
            if (token) *token = r.token;
            if (anyLetter) *anyLetter = r.anyLetter;
            return true;
        }
    // The table comes first. Only a name without a row there is tried as the name of a registered
    // device, which then counts as a code model.
    if (dev_FindDeviceType(n.c_str()) >= 0) {
        if (token) *token = CodeModelTokenId;
        return true;
    }
    return false;
}

int ri_DefaultDeviceTypeForToken(int token) {
    // Letters that take any number of terminals have no default device.
    if (token == kTokenNotALetter || ri_LetterMaxTerminals(token) == -1) return -1;
    // Asked for each device line without a model.
    static LookupMemo<int> memo;
    auto& answers = memo.current();
    if (const auto at = answers.find(token); at != answers.end()) return at->second.second;
    int found = -1;
    for (const ModelTypeInfo& r : ri_ModelTypeTable())
        if (r.letterDefault && r.token == token) {
            const int type = dev_FindDeviceType(r.deviceName.c_str());
            // A default row whose device is not registered is passed over, so a later default row
            // of the same letter can still serve.
            if (type >= 0) {
                found = type;
                break;
            }
        }
    // A result of -1 is remembered as well, until the table or the registered types change.
    answers.emplace(token, std::make_pair(0, found));
    return found;
}

const char* ri_DeviceTypeName(int type) {
    IFdevice* d = nullptr;
    return dev_GetIFdevice(type, &d) == 0 && d && d->name ? d->name : "";
}

// A level of -1 takes the first row of the letter. The first fitting row decides: if its device is
// not registered the result is -1, and later rows are not tried.
int ri_FindDeviceByLetterAndType(int letter, int level) {
    const int token = ri_LetterToTokenId(letter);
    if (ri_LetterMaxTerminals(token) == -1) return -1;
    for (const ModelTypeInfo& r : ri_ModelTypeTable())
        if (r.token == token && (level == -1 || r.level == level)) return dev_FindDeviceType(r.deviceName.c_str());
    return -1;
}

// Goes by device name, so rows that were remapped to this device go too, whatever their type name.
bool ri_RemoveDeviceModelTypes(const std::string& deviceName) {
    auto& t = mutableTable();
    return std::erase_if(t, [&](const ModelTypeInfo& r) { return same(r.deviceName, deviceName); }) > 0;
}

// ---------------------------------------------------------------------------
// Device configuration file

bool ri_LetterSuitsDevice(int token, int deviceType) {
    // A token without a letter row (a "letter" that is no letter) never suits.
    const DeviceLetterRecord* l = ri_FindLetterRecord(token);
    if (!l || !l->modelAccepted) return false;
    if (l->maxTerminals == -1) return true;
    const int n = deviceTerminals(deviceType);
    // With limits of 3 and 4, a device of 4 terminals suits the letter and one of 5 does not.
    return l->minTerminals <= n && n <= l->maxTerminals;
}

std::string ri_ListLettersForDevice(const std::string& deviceName) {
    const int type = dev_FindDeviceType(deviceName.c_str());
    std::string out;
    if (type < 0) return out;
    for (char c = 'a'; c <= 'z'; ++c)
        if (ri_LetterSuitsDevice(ri_LetterToTokenId(c), type)) {
            if (!out.empty()) out += ", ";
            out += '\'';
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            out += '\'';
        }
    return out;
}

// Names are compared without case and the first spelling met is the one returned, so "NMOS" after
// "nmos" gives "nmos". The list never moves or drops its strings, which keeps the returned
// pointers good for the rest of the run.
const char* ri_InternConfigName(const std::string& text) {
    static std::list<std::string> names;
    for (const std::string& n : names)
        if (same(n, text)) return n.c_str();
    names.push_back(text);
    return names.back().c_str();
}

// Returns 0 when an existing row now names the device and 1 when a row was added. The failures are
// 2 for the letter A on a device that is no code model, 3 for a name in use whose letter does not
// suit the device, 4 for an unknown device, 5 for an unsuitable letter and 6 for a name in use
// with another letter. It may change e.letter, which the caller's report then reads.
int ri_RemapModelType(DeviceMapEntry& e) {
    const int type = dev_FindDeviceType(e.deviceName);
    if (type < 0) return 4;
    if (isCodeModelDevice(type)) {
        // A code model gets the letter 'a' whatever the entry stated.
        e.letter = ri_TokenIdToLetter(CodeModelTokenId);
    } else if (e.letter != -1 && tokenOfEntryLetter(e.letter) == CodeModelTokenId) {
        return 2;
    }
    auto& t = mutableTable();
    bool inUse = false;
    for (const ModelTypeInfo& r : t) {
        if (!same(r.typeName, e.typeName)) continue;
        // The first row of the type name decides. An entry that states a letter fits only a row
        // bound to that same letter; a row that takes any letter gives 6.
        if (e.letter == -1 || (tokenOfEntryLetter(e.letter) == r.token && !r.anyLetter)) {
            inUse = true;
            // The entry takes over the letter of the row, so the suitability test further down
            // also covers entries that stated none.
            if (!r.anyLetter) e.letter = ri_TokenIdToLetter(r.token);
        } else {
            return 6;
        }
        break;
    }
    for (ModelTypeInfo& r : t) {
        if (r.secondary || !same(r.typeName, e.typeName) || r.level != e.level) continue;
        if (!r.anyLetter && !ri_LetterSuitsDevice(r.token, type)) return 3;
        // Only the device changes. The row keeps its place, letter, versions, implied parameters
        // and default flag, so a remapped default row also changes what a device line without a
        // model gets.
        r.deviceName = e.deviceName;
        return 0;
    }
    if (e.letter != -1 && !ri_LetterSuitsDevice(tokenOfEntryLetter(e.letter), type)) return inUse ? 3 : 5;
    ModelTypeInfo row(e.typeName, e.deviceName, e.level, e.letter == -1 ? 0 : tokenOfEntryLetter(e.letter), false);
    // Added at the end, so a lookup of the name without a level still finds the earlier rows
    // first.
    t.push_back(std::move(row));
    return 1;
}

namespace {

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The format must take its values in the order text, text, number; it may use fewer, since
// snprintf ignores the rest. Results are cut at 4095 characters.
std::string format(const char* fmt, const std::string& a, const std::string& b = {}, int n = 0,
                   const std::string& c = {}) {
    (void)c;
    char buf[4096];
    std::snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str(), n);
    return buf;
}

}  // namespace

void ri_ParseDeviceConfig(const std::vector<std::string>& lines, std::string& out) {
    // Lives outside the loop: a Report item holds for its own line and those after it until
    // another one changes it. Errors are written whatever it says.
    bool report = false;
    char buf[8192];
    for (const std::string& raw : lines) {
        std::string line = raw;
        // Removes what a CR LF line end leaves behind once the newline is gone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '*') continue;
        if (trim(line).empty()) continue;
        std::string modelName, device, letterText;
        bool hasLevel = false, hasReport = false, hasLetter = false;
        int level = 0;
        size_t start = 0;
        // Equality is allowed so that a trailing comma gives one last empty item, whose name
        // matches nothing.
        while (start <= line.size()) {
            size_t comma = line.find(',', start);
            if (comma == std::string::npos) comma = line.size();
            const std::string item = line.substr(start, comma - start);
            start = comma + 1;
            const size_t eq = item.find('=');
            const std::string name = trim(item.substr(0, eq));
            const std::string value = eq == std::string::npos ? std::string() : trim(item.substr(eq + 1));
            if (same(name, "modelName")) {
                modelName = value;
            } else if (same(name, "level")) {
                hasLevel = true;
                level = std::atoi(value.c_str());
            } else if (same(name, "device")) {
                device = value;
            } else if (same(name, "letter")) {
                hasLetter = true;
                letterText = value;
            } else if (same(name, "report")) {
                hasReport = true;
                report = same(value, "on");
            }
            if (comma == line.size()) break;
        }
        if (!hasLevel || modelName.empty() || device.empty()) {
            // A line that only switches the report is complete as it stands and gives no error.
            if (!hasReport) {
                std::snprintf(buf, sizeof buf,
                              "\nDevice config file, line '%s'\n*** Error *** Line is incomplete or incorrect. Must "
                              "include 'ModelName', 'Device' and 'Level' parameters\n",
                              line.c_str());
                out += buf;
            }
            continue;
        }
        DeviceMapEntry e;
        // The entry holds plain pointers, so both names are interned and outlive the texts of this
        // line.
        e.typeName = ri_InternConfigName(modelName);
        const int type = dev_FindDeviceType(device.c_str());
        // A registered device is stored under the registry's own spelling; an unknown one keeps
        // the text of the file and ends in result 4.
        e.deviceName = ri_InternConfigName(type >= 0 ? std::string(ri_DeviceTypeName(type)) : device);
        e.level = level;
        e.terminalCount = 0;
        if (hasLetter) {
            const unsigned char c = letterText.empty() ? 0 : static_cast<unsigned char>(letterText[0]);
            // A "letter" that is neither a letter nor empty suits no device:
            // it is reported as an unsuitable letter (result 5 or 6).
            e.letter = std::isalpha(c) || c == 0 ? c : '?';
        }
        // Each line is applied before the next is read, so a later line sees the mappings made by
        // earlier ones.
        const int result = ri_RemapModelType(e);
        switch (result) {
        case 0:
            if (report) {
                std::snprintf(buf, sizeof buf,
                              "\nModel type '%s', level %d has been successfully remapped to device '%s'\n", e.typeName,
                              level, e.deviceName);
                out += buf;
            }
            break;
        case 1:
            if (report) {
                std::snprintf(buf, sizeof buf,
                              "\nModel type '%s', level %d has been successfully mapped to device '%s'. ", e.typeName,
                              level, e.deviceName);
                out += buf;
                if (e.letter != -1 && e.letter != '?') {
                    std::snprintf(buf, sizeof buf, "Instances using this mapping must use the letter '%c'\n",
                                  std::toupper(e.letter == 0 ? 'a' : e.letter));
                } else {
                    std::snprintf(buf, sizeof buf, "Instances using this mapping may use letters %s\n",
                                  ri_ListLettersForDevice(e.deviceName).c_str());
                }
                out += buf;
            }
            break;
        case 2:
            out += format(
                "\nDevice config file, line '%s'\n*** Error *** Device remap unsuccessful as letter is "
                "incompatible\n",
                line);
            break;
        case 3:
            out += format(
                "\nDevice config file, line '%s'\n*** Error *** Device remap unsuccessful. The specifed "
                "model name is unsuitable as it is in use with other devices with an incompatible "
                "terminal count\n",
                line);
            break;
        case 4:
            out += format(
                "\nDevice config file, line '%s'\n*** Error *** Device remap unsuccessful as device '%s' "
                "is unknown\n",
                line, device);
            break;
        case 5:
            out += format(
                "\nDevice config file, line '%s'\n*** Error *** Device remap unsuccessful as specifed "
                "device letter is unsuitable for device '%s'. Use suitable device letter. Note that "
                "letters 'U', 'N', 'P' and 'Y' may be used with any device\n",
                line, e.deviceName);
            break;
        default:
            out += format(
                "\nDevice config file, line '%s'\n*** Error *** Device remap unsuccessful as model name "
                "'%s' is already in use with a different letter. Either omit letter specification or "
                "change to an unused model name\n",
                line, modelName);
            break;
        }
    }
}

std::string ri_DeviceConfigPath() {
    const JString option = sp_GetStringOption("DevConfigFile");
    JString path = sp_TranslateLogicalPath(option.c_str());
    // An empty path makes the read that follows fail to open a file, which counts as no
    // configuration.
    if (path.empty()) return {};
    if (sp_IsRelativePath(path.c_str())) path = sp_MakePath("", sp_GetExePath().c_str(), path.c_str(), "");
    return path.c_str();
}

// False means the file could not be opened, and out is then unchanged. Errors within the lines go
// to out and still give true.
bool ri_ReadDeviceConfigFile(const std::string& path, std::string& out) {
    // Read without a stream: the first stream of a process sets up its
    // locale, a tenth of a millisecond of every start-up, file or none.
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return false;
    std::vector<std::string> lines;
    char* text = nullptr;
    size_t room = 0;
    // getline enlarges the one buffer as needed, so it is freed once after the loop. A last line
    // without a newline is kept like the others.
    for (ssize_t n; (n = ::getline(&text, &room, in)) >= 0;) {
        lines.emplace_back(text, size_t(n));
        if (lines.back().ends_with('\n')) lines.back().pop_back();
    }
    std::free(text);
    std::fclose(in);
    ri_ParseDeviceConfig(lines, out);
    return true;
}

bool ri_ReadDeviceConfigFile() {
    std::string out;
    const bool read = ri_ReadDeviceConfigFile(ri_DeviceConfigPath(), out);
    if (!out.empty()) std::fputs(out.c_str(), stdout);
    return read;
}
