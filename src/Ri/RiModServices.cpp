// What the model library manager asks of model binding: the model-type
// table and the device letter table, installed at start-up.
#include "Mod/ModIndex.h"
#include "Ri/RiLetters.h"
#include "Ri/RiModelTypes.h"

namespace {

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

struct InstallModServices {
    InstallModServices() {
        ModBindingServices s;
        s.lookupModelType = lookupModelType;
        s.letterToTokenId = ri_LetterToTokenId;
        s.maxTerminals = maxTerminals;
        s.letterForToken = ri_DeviceLetterForToken;
        mod_SetBindingServices(s);
    }
} installModServices;

}  // namespace
