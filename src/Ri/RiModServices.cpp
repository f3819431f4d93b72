// What the model library manager asks of model binding: the model-type
// table and the device letter table, installed at start-up.
#include "Mod/ModIndex.h"
#include "Ri/RiLetters.h"
#include "Ri/RiModelTypes.h"
#include "Ri/RiQueries.h"

namespace {

// A null type name is looked up as an empty one. The token starts as kModKindCodeModel because
// ri_LookupModelType leaves it alone for a name it does not know, so an unknown type still hands
// back that kind, and the letter belonging to it, along with false.
bool lookupModelType(const char* type, int* kind, char* letter, int* suffix) {
    int token = kModKindCodeModel;
    const bool known = ri_LookupModelType(type ? type : "", &token, nullptr, suffix);
    *kind = token;
    if (letter) *letter = ri_DeviceLetterForToken(token);
    return known;
}

int maxTerminals(int token) {
    const DeviceLetterRecord* r = ri_FindLetterRecord(token);
    return r ? r->maxTerminals : -1;
}

bool deviceLetterInfo(int token, std::vector<std::string>& typeNames, int* minTerminals, int* maxTerminals) {
    NamedStringList info;
    // A failed lookup returns before the three outputs are written, so a caller may read them only
    // after true.
    if (!ri_GetDeviceLetterInfo(token, info)) return false;
    typeNames.clear();
    for (const JString& n : info.names) typeNames.push_back(n.c_str());  // table order
    *minTerminals = info.minTerminals;
    *maxTerminals = info.terminalCount;
    return true;
}

struct InstallModServices {
    InstallModServices() {
        ModBindingServices s;
        s.lookupModelType = lookupModelType;
        s.letterToTokenId = ri_LetterToTokenId;
        s.maxTerminals = maxTerminals;
        s.letterForToken = ri_DeviceLetterForToken;
        s.deviceLetterInfo = deviceLetterInfo;
        mod_SetBindingServices(s);
    }
} installModServices;

}  // namespace
