// Device and model-type queries.
#include "Ri/RiQueries.h"

#include <strings.h>

#include <cctype>
#include <unordered_set>

#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ri/RiLetters.h"
#include "Ri/RiModelTypes.h"
#include "platform/brismol/EngNumbers.h"

namespace {

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Names go in at the head, so rows A, B, C leave the list as C, B, A; callers run reverse() before
// handing the names on.
void addOnce(StringList& list, const std::string& name) {
    if (!list.contains(name.c_str(), true)) list.prepend(name.c_str());
}

// The list put back into the order its entries were added.
void reverse(StringList& list) {
    StringListNode* done = nullptr;
    for (StringListNode* n = list.head; n;) {
        // The link is saved first because the next statement overwrites it.
        StringListNode* next = n->next;
        n->next = done;
        done = n;
        n = next;
    }
    list.head = done;
}

JString letterText(int token) {
    const char c = ri_TokenIdToLetter(token);
    return c ? JString(std::string(1, c).c_str()) : JString();
}

// A negative type is refused before the registry is asked, so a result of dev_FindDeviceType can
// be passed straight in. The pointer counts only when the registry returns 0.
IFdevice* descriptorOf(int type) {
    IFdevice* d = nullptr;
    return type >= 0 && dev_GetIFdevice(type, &d) == 0 ? d : nullptr;
}

bool isListableReal(const IFparm& p) {
    const int32_t type = p.dataType & IF_TYPE_MASK;
    return (type == IF_REAL || type == IF_REAL2) && !(p.dataType & (IF_VECTOR | PARAM_HIDDEN));
}

// A null keyword gives an empty string. The cast to unsigned char is needed because toupper is
// undefined for negative char values.
std::string upper(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool ri_GetModelTypeInfo(const JString& deviceName, NamedStringList& info) {
    bool found = false;
    StringList names;
    for (const ModelTypeInfo& r : ri_ModelTypeTable()) {
        if (!same(r.deviceName, deviceName.c_str())) continue;
        found = true;
        addOnce(names, r.typeName);
        // Text and level are filled only while they still hold their defaults, so the first row
        // that supplies one wins and a value preset by the caller stays.
        if (info.text.empty()) info.text = letterText(r.token);
        if (info.level == -1) info.level = r.level;
        if (r.token != 0 && info.minTerminals == -1) {
            if (const DeviceLetterRecord* l = ri_FindLetterRecord(r.token)) {
                info.minTerminals = l->minTerminals;
                info.terminalCount = l->maxTerminals;
            }
            // Runs after the letter's limits are stored, so the registered device has the last
            // word: a letter taking 3 to 5 terminals with a 4-terminal device gives minimum 3 and
            // count 4.
            if (const IFdevice* d = descriptorOf(dev_FindDeviceType(deviceName.c_str())))
                info.terminalCount = d->numTerminals;
        }
    }
    if (!found) return false;
    reverse(names);
    // Appended behind what the caller's list held, in table order.
    for (StringListNode* n = names.head; n; n = n->next) info.names.append(n->text.c_str());
    return true;
}

// Unlike ri_GetModelTypeInfo, this overwrites the text and any terminal counts it finds, and the
// text is set even when the result is false. Token 0 can match rows but gets no terminal counts.
bool ri_GetDeviceLetterInfo(int token, NamedStringList& info) {
    info.text = letterText(token);
    bool found = false;
    StringList names;
    for (const ModelTypeInfo& r : ri_ModelTypeTable()) {
        if (r.token != token) continue;
        found = true;
        addOnce(names, r.typeName);
    }
    if (token != 0)
        if (const DeviceLetterRecord* l = ri_FindLetterRecord(token)) {
            info.minTerminals = l->minTerminals;
            info.terminalCount = l->maxTerminals;
        }
    reverse(names);
    for (StringListNode* n = names.head; n; n = n->next) info.names.append(n->text.c_str());
    return found;
}

IFdevice* ri_FindDeviceDescriptorByLetterAndType(int letter, int level) {
    const int token = ri_LetterToTokenId(letter);
    if (token == kTokenNotALetter || ri_LetterMaxTerminals(token) == -1) return nullptr;
    // The first fitting row settles the answer: if its device has no descriptor the result is
    // null, and later rows are not tried.
    for (const ModelTypeInfo& r : ri_ModelTypeTable())
        if (r.token == token && (level == -1 || r.level == level))
            return descriptorOf(dev_FindDeviceType(r.deviceName.c_str()));
    return nullptr;
}

bool ri_ListDeviceParamNames(const IFdevice* device, StringList& out, bool readback) {
    if (!device) return false;
    // The access bits must match exactly, so with readback a parameter that is also writeable is
    // left out.
    const int32_t access = readback ? PARAM_READABLE : PARAM_READABLE | PARAM_WRITEABLE;
    // Walking backwards while adding at the head restores table order: A, B, C is added as C, B, A
    // and reads A, B, C, ahead of anything `out` already held.
    for (int i = device->numInstanceParms - 1; i >= 0; --i) {
        const IFparm& p = device->instanceParms[i];
        if (isListableReal(p) && (p.dataType & (PARAM_READABLE | PARAM_WRITEABLE)) == access)
            out.prepend(upper(p.keyword).c_str());
    }
    return true;
}

bool ri_ListParamNamesByLetter(int letter, int level, bool readback, StringList& out) {
    // An unknown letter or level arrives as a null device, which the callee turns into false.
    return ri_ListDeviceParamNames(ri_FindDeviceDescriptorByLetterAndType(letter, level), out, readback);
}

bool ri_ListDeviceTypeParamNames(int type, bool readback, StringList& out) {
    const IFdevice* d = descriptorOf(type);
    return d && ri_ListDeviceParamNames(d, out, readback);
}

bool ri_ListModelParameters(int type, StringList& out, bool values) {
    const IFdevice* d = descriptorOf(type);
    if (!d) return false;
    std::unordered_set<int32_t> met;
    for (int i = 0; i < d->numModelParms; ++i) {
        const IFparm& p = d->modelParms[i];
        // The id is recorded before the filters below, so when the first entry of an id is hidden,
        // a later visible entry with the same id is dropped too.
        if (!met.insert(p.paramId).second) continue;
        if (!isListableReal(p) ||
            (p.dataType & (PARAM_READABLE | PARAM_WRITEABLE)) != (PARAM_READABLE | PARAM_WRITEABLE))
            continue;
        // Both modes skip the same entries in the same order, so a keyword list and a value list
        // built from empty lists match position by position. Reading rValue relies on
        // isListableReal having let only reals through.
        if (values)
            out.prepend(sp_ConvertRealToJSEng(p.defaultValue.rValue, 15, false).c_str());
        else
            out.prepend(upper(p.keyword).c_str());
    }
    return true;
}
