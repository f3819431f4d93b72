// Script functions that describe device types, model types and their
// parameters from the model-type and letter tables; they need no circuit.
//
//   GetDeviceInfo(name [, "letter"])             seven texts: two model type
//       names, letter, terminals, minimum terminals, level, all names ";"
//   GetInternalDeviceName([type, level, version]) the device of the row
//   GetDeviceParameterNames(letter-or-device [, level] [, options])
//       options "useInternalName" (a device name) and "readback"
//   GetModelParameterNames(device [, "default"]) names, or default values
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ri/RiLetters.h"
#include "Ri/RiModelTypes.h"
#include "Ri/RiQueries.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/gorlith/FuncDef.h"

namespace {

// The list head into the last slot, backwards: slot 0 holds the text that
// was added first.
void fillResultFromList(const StringList& list, FuncResult& result) {
    char** slots = result.makeString(list.count);
    int i = list.count - 1;
    for (StringListNode* n = list.head; n && i >= 0; n = n->next, --i) slots[i] = n->text.detach();
}

std::string text(const FuncArgs& args, int arg, int index = 0) {
    const char* const* t = args.stringData(arg);
    return t && index < args.length(arg) && t[index] ? t[index] : "";
}

bool hasWord(const FuncArgs& args, int arg, const char* word) {
    const char* const* t = args.stringData(arg);
    for (int i = 0; t && i < args.length(arg); ++i)
        if (t[i] && strcasecmp(t[i], word) == 0) return true;
    return false;
}

int getDeviceInfo(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const std::string name = text(args, 0);
    NamedStringList info;
    if (strcasecmp(text(args, 1).c_str(), "letter") == 0) {
        const int token = ri_LetterToTokenId(name.empty() ? ' ' : static_cast<unsigned char>(name[0]));
        if (token == kTokenNotALetter) return 0;
        ri_GetDeviceLetterInfo(token, info);
    } else {
        ri_GetModelTypeInfo(name.c_str(), info);
    }
    std::string all;
    const StringListNode* first = info.names.head;
    const StringListNode* second = first ? first->next : nullptr;
    for (const StringListNode* n = info.names.head; n; n = n->next)
        all += (n == first ? "" : ";") + std::string(n->text.c_str());
    const std::string slotTexts[7] = {
        first ? first->text.c_str() : "",
        second ? second->text.c_str() : "",
        info.text.c_str(),
        std::to_string(info.terminalCount),
        std::to_string(info.minTerminals),
        std::to_string(info.level),
        all,
    };
    char** slots = result.makeString(7);
    for (int i = 0; i < 7; ++i) slots[i] = JString(slotTexts[i].c_str()).detach();
    return 0;
}

int getInternalDeviceName(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const int n = args.length(0);
    const int level = n > 1 ? std::atoi(text(args, 0, 1).c_str()) : -1;
    const std::string version = n > 2 ? text(args, 0, 2) : std::string();
    int type = -1;
    const int status = ri_FindModelTypeRow(text(args, 0), level, version, &type);
    IFdevice* d = nullptr;
    if (status == 3 || type < 0 || dev_GetIFdevice(type, &d) != 0 || !d || !d->name) return 0;
    char** slots = result.makeString(1);
    slots[0] = JString(d->name).detach();
    return 0;
}

int getDeviceParameterNames(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    int level = -1;
    if (args.count() > 1 && args.length(1) > 0 && args.data(1) && args.data(1)[0] > -1.0)
        level = ri_TruncToInt(args.data(1)[0]);
    const bool internal = hasWord(args, 2, "useInternalName");
    const bool readback = hasWord(args, 2, "readback");
    const std::string name = text(args, 0);
    StringList names;
    bool listed = false;
    if (internal) {
        const int type = dev_FindDeviceType(name.c_str());
        if (type < 0) return 0;
        listed = ri_ListDeviceTypeParamNames(type, readback, names);
    } else if (!name.empty()) {
        listed = ri_ListParamNamesByLetter(static_cast<unsigned char>(name[0]), level, readback, names);
    }
    if (listed) fillResultFromList(names, result);
    return 0;
}

int getModelParameterNames(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const int type = dev_FindDeviceType(text(args, 0).c_str());
    if (type < 0) return 0;
    StringList names;
    if (ri_ListModelParameters(type, names, hasWord(args, 1, "default")) && names.count > 0)
        fillResultFromList(names, result);
    return 0;
}

FuncInfo getDeviceInfoInfo = {
    "GetDeviceInfo", {FUNC_ARG_STRING, FUNC_ARG_STRING}, funcArgCounts(1, 2), getDeviceInfo, 256, {}};
FuncDef getDeviceInfoDef(getDeviceInfoInfo);
FuncInfo getInternalDeviceNameInfo = {
    "GetInternalDeviceName", {FUNC_ARG_STRING}, funcArgCounts(1, 1), getInternalDeviceName, 256, {}};
FuncDef getInternalDeviceNameDef(getInternalDeviceNameInfo);
FuncInfo getDeviceParameterNamesInfo = {"GetDeviceParameterNames",
                                        {FUNC_ARG_STRING, FUNC_ARG_REAL, FUNC_ARG_STRING},
                                        funcArgCounts(1, 3),
                                        getDeviceParameterNames,
                                        256,
                                        {}};
FuncDef getDeviceParameterNamesDef(getDeviceParameterNamesInfo);
FuncInfo getModelParameterNamesInfo = {
    "GetModelParameterNames", {FUNC_ARG_STRING, FUNC_ARG_STRING}, funcArgCounts(1, 2), getModelParameterNames, 256, {}};
FuncDef getModelParameterNamesDef(getModelParameterNamesInfo);

}  // namespace
