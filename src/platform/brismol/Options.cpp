/*
 * Keeps a process-wide table of named, typed options whose values are stored as text and converted
 * on each read. MakeOption objects fill the table, a name index finds the entry, and the getters
 * parse whichever text is current: the set value, else the default. Setters first normalise the
 * new text to the option's type, so a rejected text changes nothing. Entries are added but not
 * removed, so the positions held in the index stay valid.
 */
#include "platform/brismol/Options.h"

#include <charconv>
#include <cmath>
#include <climits>
#include <unordered_map>

#include "platform/brismol/EngNumbers.h"

namespace {

struct Option {
    JString name;
    OptionType type;
    JString defaultValue;  // kept as text in every type
    JString value;
    // Tells a value that was set from none at all, so an empty text can be a real value.
    bool set = false;
    bool flags[3] = {false, false, false};
};

// `index` maps a name to its position in `options`, not to an address, because the vector moves
// its elements when it grows.
struct OptionRegistry {
    std::vector<Option> options;  // registration order
    std::unordered_map<JString, size_t, JStringNoCaseHash, JStringNoCaseEqual> index;
};

// Never destroyed, so options can be read from static destructors too.
OptionRegistry& registry() {
    static OptionRegistry* r = new OptionRegistry;
    return *r;
}

// The pointer aims into the vector, so it holds only until the next registration. Null means an
// unknown name.
Option* findOption(const char* name) {
    OptionRegistry& r = registry();
    auto it = r.index.find(JString(name));
    return it == r.index.end() ? nullptr : &r.options[it->second];
}

void registerOption(const char* name, OptionType type, JString defaultText, bool f1, bool f2, bool f3) {
    OptionRegistry& r = registry();
    JString key(name);
    if (key.empty() || r.index.count(key)) return;
    Option o;
    o.name = key;
    o.type = type;
    o.defaultValue = std::move(defaultText);
    o.flags[0] = f1;
    o.flags[1] = f2;
    o.flags[2] = f3;
    // The size before push_back is the position the new entry takes: the first option gets 0.
    r.index.emplace(key, r.options.size());
    r.options.push_back(std::move(o));
}

// Tries the words first, then a number, where anything but zero is true: "0.5" gives true. A blank
// text reads as false. `out` is written only when the text is accepted.
bool parseBool(const JString& text, bool& out) {
    JString t(text);
    t.trim();
    if (t.equalsNoCase("true") || t.equalsNoCase("yes") || t.equalsNoCase("on")) {
        out = true;
        return true;
    }
    if (t.equalsNoCase("false") || t.equalsNoCase("no") || t.equalsNoCase("off") || t.empty()) {
        out = false;
        return true;
    }
    double v = 0;
    if (sp_IsEngNumber(t.c_str(), &v)) {
        out = v != 0.0;
        return true;
    }
    return false;
}

bool parseReal(const JString& text, double& out) { return sp_IsEngNumber(text.c_str(), &out); }

bool parseInt(const JString& text, int& out) {
    double v = 0;
    // A NaN would pass both range tests below, since it compares false with everything, so it is
    // turned away here.
    if (!sp_IsEngNumber(text.c_str(), &v) || !std::isfinite(v)) return false;
    // Halves round away from zero: "2.5" gives 3 and "-2.5" gives -3. The range test must precede
    // the cast, which is undefined for a double that does not fit an int.
    v = std::round(v);
    if (v > INT_MAX || v < INT_MIN) return false;
    out = static_cast<int>(v);
    return true;
}

// Normalises a text to the option's type; false when it does not fit.
bool normalise(OptionType type, const char* text, JString& out) {
    const JString t(text);
    switch (type) {
    case OptionText: out = t; return true;
    case OptionBool: {
        bool b;
        if (!parseBool(t, b)) return false;
        // Accepted spellings are stored as one of two words, so "Yes" is kept as "true".
        out = b ? "true" : "false";
        return true;
    }
    case OptionReal: {
        double d;
        if (!parseReal(t, d)) return false;
        out = JString(d);
        return true;
    }
    case OptionInt: {
        int i;
        if (!parseInt(t, i)) return false;
        out = JString(i);
        return true;
    }
    }
    return false;
}

const JString& current(const Option& o) { return o.set ? o.value : o.defaultValue; }

}  // namespace

MakeOption::MakeOption(const char* name, const char* defaultText, bool f1, bool f2, bool f3) {
    registerOption(name, OptionText, JString(defaultText), f1, f2, f3);
}
MakeOption::MakeOption(const char* name, bool defaultValue, bool f1, bool f2) {
    registerOption(name, OptionBool, JString(defaultValue ? "true" : "false"), f1, f2, false);
}
MakeOption::MakeOption(const char* name, double defaultValue, bool f1, bool f2) {
    registerOption(name, OptionReal, JString(defaultValue), f1, f2, false);
}
MakeOption::MakeOption(const char* name, int defaultValue, bool f1, bool f2) {
    registerOption(name, OptionInt, JString(defaultValue), f1, f2, false);
}

bool sp_GetBoolOption(const char* name) {
    const Option* o = findOption(name);
    bool b = false;
    if (o) parseBool(current(*o), b);
    return b;
}

int sp_GetIntOption(const char* name) {
    const Option* o = findOption(name);
    int i = 0;
    // A text option holding "yes" is no number, so it is read as a bool and gives 1; a text that
    // is neither gives 0.
    if (o && !parseInt(current(*o), i)) {
        bool b = false;
        if (parseBool(current(*o), b)) i = b ? 1 : 0;
    }
    return i;
}

double sp_GetDoubleOption(const char* name) {
    const Option* o = findOption(name);
    double d = 0.0;
    if (o && !parseReal(current(*o), d)) {
        bool b = false;
        d = parseBool(current(*o), b) && b ? 1.0 : 0.0;
    }
    return d;
}

JString sp_GetStringOption(const char* name) {
    const Option* o = findOption(name);
    if (!o) return JString();
    if (o->type == OptionReal) {
        double d = 0;
        if (parseReal(current(*o), d)) return sp_FormatEng(d, 15);
    }
    return current(*o);
}

bool sp_SetOption(const char* name, const char* value) {
    Option* o = findOption(name);
    JString v;
    if (!o || !normalise(o->type, value, v)) return false;
    o->value = v;
    o->set = true;
    return true;
}

bool sp_ChangeOptionDefaultValue(const char* name, const char* defaultText) {
    Option* o = findOption(name);
    JString v;
    if (!o || !normalise(o->type, defaultText, v)) return false;
    // `value` and `set` stay as they are, so an option already set shows the new default only
    // after a reset.
    o->defaultValue = v;
    return true;
}

bool sp_ResetOption(const char* name) {
    Option* o = findOption(name);
    if (!o) return false;
    o->set = false;
    o->value.clear();
    return true;
}

bool sp_OptionExists(const char* name) { return findOption(name) != nullptr; }

OptionType sp_GetOptionType(const char* name) {
    const Option* o = findOption(name);
    return o ? o->type : OptionText;
}

std::vector<OptionInfo> sp_ListOptions() {
    std::vector<OptionInfo> list;
    for (const Option& o : registry().options)
        list.push_back({o.name, o.type, current(o), o.defaultValue, {o.flags[0], o.flags[1], o.flags[2]}});
    return list;
}
