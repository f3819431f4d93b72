// Model definitions and the .MODEL header scan.
#include "Ri/RiModels.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <cmath>

#include "Ri/RiModelTypes.h"
#include "Ri/RiParamFiles.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/Paths.h"

namespace {

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Words of a header text with quote pairs "" '' {} kept whole.
std::vector<std::string> words(const std::string& text, const char* separators) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && std::strchr(separators, text[i])) ++i;
        if (i >= n) break;
        std::string w;
        // A quoted part does not end the word, so a"b c"d stays one word and ic={a b} splits into
        // ic and {a b}. The quote characters are kept; unquote() strips them where a caller needs
        // the bare text.
        while (i < n && !std::strchr(separators, text[i])) {
            const char c = text[i];
            const char close = c == '"' ? '"' : c == '\'' ? '\'' : c == '{' ? '}' : 0;
            if (close) {
                // Searching from i + 1 skips the opening character itself. Pairs do not nest: the
                // first closing character ends the part, and without one the rest of the text
                // belongs to the word.
                const size_t end = text.find(close, i + 1);
                const size_t stop = end == std::string::npos ? n : end + 1;
                w.append(text, i, stop - i);
                i = stop;
            } else {
                w += c;
                ++i;
            }
        }
        out.push_back(w);
    }
    return out;
}

std::string unquote(const std::string& s) {
    // The length test keeps a lone quote character from counting as its own closing partner.
    // Braces stay.
    if (s.size() >= 2 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) return s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

// Since "=" and parentheses vanish like blanks, "NMOS(level=3 vto=0.7)" gives NMOS, level, 3, vto,
// 0.7. Callers must know which names take a value to tell names from values.
std::vector<std::string> ri_SplitModelWords(const std::string& text) { return words(text, " =(),\t"); }

void ModelHeader::parse(const std::string& fileName) {
    file = fileName;
    const std::vector<std::string> w = ri_SplitModelWords(text);
    // Provisional: it says only that the text was scanned. resolve() requires this state and
    // replaces it when the table lookup fails.
    state = Resolved;
    if (w.empty()) {
        state = NoTypeName;
        return;
    }
    // Only the part before the first dot is the type name; without a dot, find() gives npos and
    // the whole word is taken.
    typeName = w[0].substr(0, w[0].find('.'));
    bool vdmos = false;
    for (size_t i = 1; i < w.size(); ++i) {
        if (same(w[i], "level") && i + 1 < w.size()) {
            const char* end = nullptr;
            const double v = sp_ConvertEngToReal(w[i + 1].c_str(), &end);
            // A level beyond any the table serves is invalid, not a wrapped int.
            level = end == w[i + 1].c_str() || !(std::fabs(v) < 1e6) ? -2 : static_cast<int>(std::trunc(v));
            ++i;
        } else if (same(w[i], "version") && i + 1 < w.size()) {
            version = unquote(w[++i]);
        } else if (same(w[i], "cgdmax") || same(w[i], "cgdmin") || same(w[i], "xg1cgd") || same(w[i], "xg2cgd") ||
                   same(w[i], "vtcgd")) {
            vdmos = true;
        } else if (same(w[i], "load") && i + 1 < w.size()) {
            // No default extension here: the name is taken as written.
            paramFile = ri_ResolveParamFilePath(unquote(w[++i]), fileName, "");
        }
    }
    // Decided after the loop because LEVEL may stand before or after the words that set vdmos.
    if (vdmos && level == 7) level = 17;
}

int ModelHeader::impliedParameters(std::vector<std::pair<std::string, double>>& out) const {
    // The same row as resolve() finds: no level written reads as level 0.
    return ri_GetImpliedModelParams(typeName, level < 0 ? 0 : level, version, out);
}

// Needs parse() first. A header that already failed keeps its state and gives -1 at once.
int ModelHeader::resolve() {
    if (state != Resolved) return -1;
    if (level == -2) {
        state = InvalidLevel;
        return -1;
    }
    int type = -1;
    const int status = ri_FindModelTypeRow(typeName, level < 0 ? 0 : level, version, &type);
    // A level the table does not serve falls back to the type's other rows
    // only when no level was written.
    if (status == 0) return type;
    // The type is still returned, so a caller can go on with the device and report the version
    // through the state.
    if (status == 1) {
        state = VersionUnsupported;
        return type;
    }
    if (status == 2) {
        if (level < 0) return type;
        state = InvalidLevel;
        return -1;
    }
    state = UnknownType;
    return -1;
}

std::string ri_ModelTypeError(int state) {
    switch (state) {
    case ModelHeader::NotRead: return "Internal: Model type info not read";
    case ModelHeader::VersionUnsupported:
        return "Unsupported version\nRemedy: specify supported version, omit VERSION model parameter or specify "
               "\".OPTIONS AnyVersion\"";
    case ModelHeader::UnknownType: return "Unknown model type";
    case ModelHeader::InvalidLevel: return "Invalid value for 'level' parameter";
    case ModelHeader::NoTypeName: return "No model type name given";
    default: return "";
    }
}

bool ModelDef::hasHeaderNamed(const std::string& k) const { return findHeader(k) != nullptr; }

// Headers are stored newest first, so of several with the same key the latest wins. The pointer
// goes into the vector and is invalid after the next ri_AddModelHeader() on this definition.
const ModelHeader* ModelDef::findHeader(const std::string& k) const {
    for (const ModelHeader& h : headers)
        if (strcasecmp(h.key.c_str(), k.c_str()) == 0) return &h;
    return nullptr;
}

bool ri_AddModelHeader(ModelDef& def, const std::string& text, const std::string& file, int line,
                       const std::string& key, bool hidden) {
    ModelHeader h;
    h.text = text;
    h.key = key;
    h.lineNumber = line;
    h.parse(file);
    bool ok = true;
    // A definition with a base gets its device type from ri_InheritModel() instead, as its type
    // word may be $inherit, which names no device.
    if (def.baseName.empty()) {
        const int type = h.resolve();
        // A header that does not resolve leaves the result true; its own state holds the error.
        // Only two different device types make it false.
        if (type >= 0) {
            if (def.deviceType < 0)
                def.deviceType = type;
            else if (def.deviceType != type)
                ok = false;
        }
    }
    def.headers.insert(def.headers.begin(), std::move(h));
    def.lastFile = file;
    if (hidden) def.hidden = true;
    return ok;
}

bool ri_InheritModel(ModelDef& def, const ModelDef& base, std::vector<std::string>& messages) {
    // The base must be merged itself before it can serve: with C based on B and B on A, B has to
    // be merged before C.
    if (!base.baseResolved || base.deviceType < 0) return false;
    // A second call must not append the base's parameters again.
    if (def.baseResolved) return true;
    // Only single headers without a key merge, so model sets are refused on either side.
    if (def.headers.size() != 1 || base.headers.size() != 1 || !def.headers[0].key.empty() ||
        !base.headers[0].key.empty())
        return false;
    ModelHeader& mine = def.headers[0];
    const ModelHeader& theirs = base.headers[0];
    // A differing type name is only reported; the merge continues with the base's device type.
    if (!same(mine.typeName, "$inherit") && strcasecmp(mine.typeName.c_str(), theirs.typeName.c_str()) != 0) {
        messages.push_back("Inherited model '" + def.name + "' type name ('" + mine.typeName +
                           "') does not match base model ('" + base.name + "') type name ('" + theirs.typeName + "')");
    }
    // Names this header sets already.
    std::vector<std::string> own;
    {
        const std::vector<std::string> w = ri_SplitModelWords(mine.text);
        for (size_t i = 1; i < w.size(); ++i) {
            IFparm* p = nullptr;
            // The value after a non-flag parameter is skipped, so that a value spelled like a
            // parameter name does not count as set.
            own.push_back(w[i]);
            if (dev_FindModelParamForType(w[i].c_str(), base.deviceType, &p) && p &&
                (p->dataType & IF_TYPE_MASK) != IF_FLAG)
                ++i;
        }
    }
    auto isOwn = [&](const std::string& n) {
        for (const std::string& o : own)
            if (strcasecmp(o.c_str(), n.c_str()) == 0) return true;
        return false;
    };
    std::string added;
    const std::vector<std::string> w = ri_SplitModelWords(theirs.text);
    // Example: with "NMOS vto=1" here and "NMOS(vto=0.7 kp=2e-5)" in the base, vto is passed over
    // together with its 0.7 and only kp=2e-5 is added.
    for (size_t i = 1; i < w.size(); ++i) {
        IFparm* p = nullptr;
        if (!dev_FindModelParamForType(w[i].c_str(), base.deviceType, &p) || !p) {
            // These two give no message because they are carried over as header fields below.
            if (!same(w[i], "level") && !same(w[i], "version"))
                messages.push_back("Unknown parameter '" + w[i] + "' in model '" + base.name +
                                   "'. (Base for inherited model '" + def.name + "')");
            ++i;  // its value
            continue;
        }
        const bool flag = (p->dataType & IF_TYPE_MASK) == IF_FLAG;
        if (isOwn(w[i])) {
            // The value must go with its name, or the next round would look it up as a parameter.
            if (!flag) ++i;
            continue;
        }
        if (flag) {
            added += " " + w[i];
        } else if (i + 1 < w.size()) {
            added += " " + w[i] + "=" + w[i + 1] + " ";
            ++i;
        }
    }
    if (same(mine.typeName, "$inherit")) {
        // The header takes the base's type word so that it resolves alone.
        const size_t firstEnd = mine.text.find_first_of(" \t(");
        mine.text = theirs.typeName + (firstEnd == std::string::npos ? std::string() : mine.text.substr(firstEnd));
        mine.typeName = theirs.typeName;
    }
    // Text after a closing parenthesis still splits into parameters, since ri_SplitModelWords()
    // treats parentheses as separators.
    mine.text += added;
    // The merged text is not parsed again here, so level and version have to be copied by hand.
    if (mine.level < 0) mine.level = theirs.level;
    if (mine.version.empty()) mine.version = theirs.version;
    def.baseResolved = true;
    if (def.deviceType < 0) def.deviceType = base.deviceType;
    return true;
}
