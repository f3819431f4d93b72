#include "platform/brismol/Config.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/brismol/Paths.h"
#include "platform/brismol/Streams.h"

namespace {

struct ConfigState {
    ConfigLocation location;
    int level = 0;
    std::vector<ConfigLocation> saved;  // location at each raise of the level
    JString startupFile;                // empty: "<exe folder>/startup.ini"
};

ConfigState& state() {
    static ConfigState s;
    return s;
}

// One line of an INI file as read, so that a rewrite keeps comments and
// the order of everything it does not touch.
struct IniLine {
    std::string text;
    std::string section;  // the section the line is in (lower-cased)
    std::string key;      // lower-cased key; empty for other lines
    bool isHeader = false;
};

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Values are stored on one line: line ends and backslashes are escaped, so
// a value can never add keys or sections to the file. Tabs, and blanks at
// either end, are escaped too ("\t", "\s"): the reader trims the blanks
// around a value, and a value must read back exactly as it was written.
std::string escapeValue(const char* v) {
    std::string out;
    const size_t n = std::strlen(v);
    for (size_t i = 0; i < n; ++i) {
        const char c = v[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == ' ' && (i == 0 || i + 1 == n))
            out += "\\s";
        else
            out += c;
    }
    return out;
}

std::string unescapeValue(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            const char n = v[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n == 's' ? ' ' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

std::vector<IniLine> readIni(const JString& file) {
    std::vector<IniLine> lines;
    kzfstream in(file.c_str(), kzfstream::Read);
    if (!in.isOpen()) return lines;
    std::string section;
    JString raw;
    while (in.gets(raw)) {
        IniLine l;
        l.text = raw.str();
        const std::string t = trimmed(l.text);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            section = lowered(trimmed(t.substr(1, t.size() - 2)));
            l.isHeader = true;
        } else if (!t.empty() && t[0] != ';' && t[0] != '#') {
            const size_t eq = t.find('=');
            if (eq != std::string::npos) l.key = lowered(trimmed(t.substr(0, eq)));
        }
        l.section = section;
        lines.push_back(std::move(l));
    }
    return lines;
}

bool findSetting(const JString& file, const char* section, const char* key, JString& value) {
    value.clear();
    const std::string s = lowered(trimmed(section ? section : ""));
    const std::string k = lowered(trimmed(key ? key : ""));
    if (k.empty()) return false;  // no line holds an empty key
    bool found = false;
    for (const IniLine& l : readIni(file)) {
        if (l.isHeader || l.section != s || l.key != k) continue;
        const size_t eq = l.text.find('=');
        value = JString(unescapeValue(trimmed(l.text.substr(eq + 1))));
        found = true;  // a later duplicate wins, as it would for a reader going top-down and overwriting
    }
    return found;
}

bool validName(const char* name, bool isSection) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p) {
        if (*p == '\n' || *p == '\r') return false;
        if (isSection ? (*p == ']' || *p == '[') : (*p == '=')) return false;
    }
    const std::string t = trimmed(name);
    return !t.empty() && (isSection || (t[0] != ';' && t[0] != '#' && t[0] != '['));
}

JString startupFile() {
    const ConfigState& st = state();
    return st.startupFile.empty() ? sp_GetExePath() + "/startup.ini" : st.startupFile;
}

}  // namespace

void ConfigLocation::set(const char* text) { text_ = text; }

void ConfigLocation::getString(char* buffer, size_t size) const {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, "%s", text_.c_str());
}

JString ConfigLocation::settingsFile() const {
    JString path = text_;
    if (path.startsWithNoCase("PATH;")) path.shiftLeft(5);
    path.trim();
    path = sp_TranslateLogicalPath(path.c_str());
    if (path.empty()) return sp_GetAppDataPath() + "/config.ini";
    path = sp_GetFullPath(path.c_str());
    if (path.lower().endsWith(".ini")) return path;
    if (sp_ExistFile(path.c_str())) return path + ".ini";
    return path + "/config.ini";
}

void ConfigLocation::initialiseConfig(bool) {
    ConfigState& st = state();
    st.location = ConfigLocation();
    st.level = 0;
    st.saved.clear();
}

void cfgman_SetConfigLocation(const ConfigLocation& location) { state().location = location; }

ConfigLocation cfgman_GetConfigLocation() { return state().location; }

int cfgman_GetConfigSetting(const char* section, const char* key, JString& value, bool) {
    return findSetting(state().location.settingsFile(), section, key, value) ? 1 : 0;
}

bool cfgman_WriteConfigSetting(const char* section, const char* key, const char* value) {
    if (!validName(section, true) || !validName(key, false)) return false;
    const JString file = state().location.settingsFile();
    const std::string s = lowered(trimmed(section));
    const std::string k = lowered(trimmed(key));
    std::vector<IniLine> lines = readIni(file);

    std::vector<std::string> out;
    bool written = false;
    long lastOfSection = -1;  // index in `out` after which a new key of the section goes
    for (const IniLine& l : lines) {
        if (!l.isHeader && l.section == s && l.key == k) {
            if (value && !written) {
                out.push_back(trimmed(key) + "=" + escapeValue(value));
                written = true;
                lastOfSection = static_cast<long>(out.size()) - 1;
            }
            continue;  // removal, or a duplicate of the key
        }
        out.push_back(l.text);
        if (l.section == s && (l.isHeader || !trimmed(l.text).empty()))
            lastOfSection = static_cast<long>(out.size()) - 1;
    }
    if (value && !written) {
        const std::string entry = trimmed(key) + "=" + escapeValue(value);
        if (lastOfSection >= 0) {
            out.insert(out.begin() + lastOfSection + 1, entry);
        } else {
            if (!out.empty() && !trimmed(out.back()).empty()) out.emplace_back();
            out.push_back("[" + trimmed(section) + "]");
            out.push_back(entry);
        }
    }
    if (!value && out.size() == lines.size()) return true;  // nothing to remove

    const JString dir = sp_GetDirFromPath(file.c_str());
    if (!dir.empty() && !sp_MakeTree(dir.c_str())) return false;
    // Write beside the file and rename, so a failed write never leaves a
    // half-written store behind.
    const JString temp = file + ".tmp" + JString(static_cast<long>(::getpid()));
    {
        kzfstream f(temp.c_str(), kzfstream::Write);
        if (!f.isOpen()) return false;
        for (const std::string& line : out) {
            f.write(line.data(), line.size());
            f.write("\n", 1);
        }
        if (!f.flush()) {
            f.close();
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), file.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

int cfgman_GetStartupSetting(const char* section, const char* key, JString& value) {
    return findSetting(startupFile(), section, key, value) ? 1 : 0;
}

void cfgman_SetStartupFile(const char* path) { state().startupFile = path; }

int cfgman_IncConfigLevel() {
    ConfigState& st = state();
    st.saved.push_back(st.location);
    return ++st.level;
}

int cfgman_DecConfigLevel() {
    ConfigState& st = state();
    if (st.level <= 0) return st.level;
    if (!st.saved.empty()) {
        st.location = st.saved.back();
        st.saved.pop_back();
    }
    return --st.level;
}

int cfgman_GetConfigLevel() { return state().level; }
