// Script functions that describe device types, model types and their
// parameters from the model-type and letter tables (no circuit needed), and
// the parameter values of the current circuit's models and instances.
//
//   GetDeviceInfo(name [, "letter"])             seven texts: two model type
//       names, letter, terminals, minimum terminals, level, all names ";"
//   GetInternalDeviceName([type, level, version]) the device of the row
//   GetDeviceParameterNames(letter-or-device [, level] [, options])
//       options "useInternalName" (a device name) and "readback"
//   GetModelParameterNames(device [, "default"]) names, or default values
//   GetModelParameterValues(model [, parameter]) values in the order of
//       GetModelParameterNames
//   GetInstanceParamValues(instance [, parameter] [, "readback"]) values
//       in the order of GetDeviceParameterNames with useInternalName
//   SetInstanceParamValue(instance, parameter, value text [, index])
//       "success", "badparam", "noinstance" or "nocircuit"
//   SetModelParamValue(model, parameter, value text [, index])
//       "success", "badparam" or "nocircuit" (also for a missing model)
//   GetModelName(instance), GetModelType(model)  one text each
//   GetDevicePins(device [, "instname"])         "pin;direction;description"
//   GetModelParameters(device [, "modelname"])   "keyword;type;description"
#include "Fte/DeviceFunctions.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktQueries.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Fte/ScriptResults.h"
#include "Fte/Simulation.h"
#include "Ri/RiLetters.h"
#include "Ri/RiModelTypes.h"
#include "Ri/RiQueries.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/gorlith/FuncDef.h"

namespace {

// Like the other script functions here, this one returns 0 even when it has no answer and then
// leaves the result unfilled. Only an unknown letter does so: a lookup by name gets its seven
// texts from whatever ri_GetModelTypeInfo left in info.
int getDeviceInfo(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const std::string name = fte_ArgText(args, 0);
    NamedStringList info;
    if (strcasecmp(fte_ArgText(args, 1).c_str(), "letter") == 0) {
        // Only the first character counts in letter mode, and an empty name is looked up as a
        // space. The cast keeps characters above 127 from becoming negative where char is signed.
        const int token = ri_LetterToTokenId(name.empty() ? ' ' : static_cast<unsigned char>(name[0]));
        if (token == kTokenNotALetter) return 0;
        ri_GetDeviceLetterInfo(token, info);
    } else {
        ri_GetModelTypeInfo(name.c_str(), info);
    }
    // With the names A, B and C the first two slots get A and B and the last gets "A;B;C". A
    // single name leaves the second slot empty, and an empty list leaves all three empty.
    std::string all;
    const StringListNode* first = info.names.head;
    const StringListNode* second = first ? first->next : nullptr;
    for (const StringListNode* n = info.names.head; n; n = n->next) {
        if (n != first) all += ';';
        all += n->text.c_str();
    }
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
    // detach hands the slot the text of the temporary JString, which otherwise would end with the
    // statement.
    for (int i = 0; i < 7; ++i) slots[i] = JString(slotTexts[i].c_str()).detach();
    return 0;
}

// The single argument is a list of strings: element 0 is the type, element 1 the level and element
// 2 the version. A shorter list leaves the level at -1 and the version empty.
int getInternalDeviceName(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const int n = args.length(0);
    const int level = n > 1 ? std::atoi(fte_ArgText(args, 0, 1).c_str()) : -1;
    const std::string version = n > 2 ? fte_ArgText(args, 0, 2) : std::string();
    int type = -1;
    const int status = ri_FindModelTypeRow(fte_ArgText(args, 0), level, version, &type);
    IFdevice* d = nullptr;
    // Status 3 is refused outright; another status passes as long as a row was stored in type,
    // which is why type starts at -1. The test of type comes before dev_GetIFdevice, so a negative
    // number is never looked up.
    if (status == 3 || type < 0 || dev_GetIFdevice(type, &d) != 0 || !d || !d->name) return 0;
    char** slots = result.makeString(1);
    slots[0] = JString(d->name).detach();
    return 0;
}

int getDeviceParameterNames(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    // The level stays -1 when the argument is missing or empty, when its value is -1 or less, and
    // when it is NaN, because the comparison is then false.
    int level = -1;
    if (args.count() > 1 && args.length(1) > 0 && args.data(1) && args.data(1)[0] > -1.0)
        level = ri_TruncToInt(args.data(1)[0]);
    const bool internal = fte_HasWord(args, 2, "useInternalName");
    const bool readback = fte_HasWord(args, 2, "readback");
    const std::string name = fte_ArgText(args, 0);
    StringList names;
    bool listed = false;
    // With useInternalName the whole text names a device and the level plays no part. Without it
    // only the first character is used, as the device letter, together with the level; an empty
    // name lists nothing.
    if (internal) {
        const int type = dev_FindDeviceType(name.c_str());
        if (type < 0) return 0;
        listed = ri_ListDeviceTypeParamNames(type, readback, names);
    } else if (!name.empty()) {
        listed = ri_ListParamNamesByLetter(static_cast<unsigned char>(name[0]), level, readback, names);
    }
    if (listed) fte_FillResultFromList(names, result);
    return 0;
}

int getModelParameterNames(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    // The name must be a device name here, as for useInternalName above; a model type or letter is
    // not looked up separately.
    const int type = dev_FindDeviceType(fte_ArgText(args, 0).c_str());
    if (type < 0) return 0;
    StringList names;
    // The word "default" turns the same listing from names into default values. A listing that
    // succeeds but is empty leaves the result unfilled.
    if (ri_ListModelParameters(type, names, fte_HasWord(args, 1, "default")) && names.count > 0)
        fte_FillResultFromList(names, result);
    return 0;
}

// A value as text by the parameter's type; false when the ask fails.
bool valueText(const IFparm& p, const ParamValue& v, JString& out) {
    // The mask drops the flag bits that share dataType, such as PARAM_READABLE, so that the cases
    // compare the bare type.
    switch (p.dataType & IF_TYPE_MASK) {
    case IF_REAL:
    case IF_REAL2: out = sp_ConvertRealToJSEng(v.scalar.real, 6, false); break;
    case IF_INTEGER:
    case IF_FLAG: out = JString(std::to_string(v.scalar.integer).c_str()); break;
    case IF_STRING: out = JString(v.scalar.text ? v.scalar.text : ""); break;
    default: out = JString(); break;  // no text form: empty, and still read
    }
    // Every case sets out, so the answer is true for all types. A failed ask is reported by the
    // two callers, which return false before they get here.
    return true;
}

int getModelParameterValues(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    if (!circuit) return 0;
    int type = -1;
    GENmodel* model = nullptr;
    // A missing model gives an unfilled result, just as a missing circuit does, so a script cannot
    // tell the two apart.
    if (ckt_FindModel(circuit, &type, &model, fte_ArgText(args, 0).c_str()) != 0 || !model) return 0;
    // An empty parameter name counts as none and asks for all values. A named parameter that
    // cannot be read leaves the result unfilled, unlike in the full listing below.
    if (args.count() > 1 && !fte_ArgText(args, 1).empty()) {
        JString value;
        if (!fte_AskModelParamText(circuit, fte_ArgText(args, 1).c_str(), type, model, value)) return 0;
        char** slots = result.makeString(1);
        slots[0] = value.detach();
        return 0;
    }
    StringList names;
    if (!ri_ListModelParameters(type, names, false) || names.count == 0) return 0;
    char** slots = result.makeString(names.count);
    // The list is walked from its head while the slots are filled from the end: nodes c, b, a go
    // to slots 2, 1 and 0. This direction keeps the values in step with GetModelParameterNames, so
    // a change to one order needs the same change to the other.
    int i = names.count - 1;
    for (StringListNode* n = names.head; n; n = n->next, --i) {
        JString value;
        // A parameter that cannot be read still takes its slot, as an empty text. Skipping it
        // would shift the remaining values against their names.
        if (!fte_AskModelParamText(circuit, n->text.c_str(), type, model, value)) value = JString();
        slots[i] = value.detach();
    }
    return 0;
}

// Works as getModelParameterValues does, but for an instance and with the choice of readback
// parameters. The names come from the same listing that GetDeviceParameterNames uses with
// useInternalName, so the two results can be paired by position.
int getInstanceParamValues(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    if (!circuit) return 0;
    int type = -1;
    GENinstance* instance = nullptr;
    if (ckt_FindInstance(circuit, &type, &instance, fte_ArgText(args, 0).c_str()) != 0 || !instance) return 0;
    // The type found by the lookup is replaced by the instance's own, and both the listing and the
    // asks below use that one, so each listed name is looked up in the table it came from.
    type = ckt_InstanceType(instance);
    // Because an empty second argument counts as none, a script can pass "" there and still give
    // "readback" as the third.
    if (args.count() > 1 && !fte_ArgText(args, 1).empty()) {
        JString value;
        if (!fte_AskInstanceParamText(circuit, fte_ArgText(args, 1).c_str(), type, instance, value)) return 0;
        char** slots = result.makeString(1);
        slots[0] = value.detach();
        return 0;
    }
    StringList names;
    const bool readback = strcasecmp(fte_ArgText(args, 2).c_str(), "readback") == 0;
    if (!ri_ListDeviceTypeParamNames(type, readback, names) || names.count == 0) return 0;
    char** slots = result.makeString(names.count);
    // Filled from the last slot down, for the same reason as the model values: the first node of
    // the list belongs at the end.
    int i = names.count - 1;
    for (StringListNode* n = names.head; n; n = n->next, --i) {
        JString value;
        if (!fte_AskInstanceParamText(circuit, n->text.c_str(), type, instance, value)) value = JString();
        slots[i] = value.detach();
    }
    return 0;
}

// The setters' index: the floor of the first real of argument 4, 0 without
// one. A value beyond the int range (or NaN, taken as 0) is clamped, so the
// conversion is always defined.
int indexArgument(const FuncArgs& args) {
    const double* index = args.data(3);
    if (!index || args.length(3) < 1 || std::isnan(index[0])) return 0;
    // floor rounds downwards where a plain cast would cut towards zero: 2.9 gives 2, but -0.5
    // gives -1 and not 0. Infinities pass through it and are caught by the two limits below.
    const double f = std::floor(index[0]);
    if (f >= 2147483647.0) return INT32_MAX;
    if (f <= -2147483648.0) return INT32_MIN;
    return int(f);
}

// The answer is one slot holding the word, which must not be null.
void answerWord(FuncResult& result, const char* word) { result.makeString(1)[0] = JString(word).detach(); }

int setInstanceParamValue(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    // The word follows how far the call gets: it starts as "nocircuit", becomes "noinstance" once
    // there is a circuit, and is replaced by the setter's outcome once the instance is found. A
    // word is answered on each of these paths.
    const char* word = "nocircuit";
    int type = -1;
    GENinstance* instance = nullptr;
    if (CktCircuit* circuit = Simulation::instance().circuit()) {
        word = "noinstance";
        if (ckt_FindInstance(circuit, &type, &instance, fte_ArgText(args, 0).c_str()) == 0 && instance) {
            // "badparam" stands for every reason the setter returns false: an unknown name, a type
            // without a text form, a real whose text is no number, or a value the device refuses.
            // The temporary texts live until the call has returned.
            word = fte_SetInstanceParamText(circuit, fte_ArgText(args, 1).c_str(), ckt_InstanceType(instance), instance,
                                            fte_ArgText(args, 2).c_str(), indexArgument(args))
                       ? "success"
                       : "badparam";
        }
    }
    answerWord(result, word);
    return 0;
}

// There is no word of its own for a missing model: it answers "nocircuit",
// which scripts already test for.
int setModelParamValue(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    const char* word = "nocircuit";
    int type = -1;
    GENmodel* model = nullptr;
    CktCircuit* circuit = Simulation::instance().circuit();
    // The order of the tests matters: without a circuit no lookup is made, and the setter runs
    // only with a model in hand. If one of them fails, the starting word stands.
    if (circuit && ckt_FindModel(circuit, &type, &model, fte_ArgText(args, 0).c_str()) == 0 && model)
        word = fte_SetModelParamText(circuit, fte_ArgText(args, 1).c_str(), ckt_ModelType(model), model,
                                     fte_ArgText(args, 2).c_str(), indexArgument(args))
                   ? "success"
                   : "badparam";
    answerWord(result, word);
    return 0;
}

int getModelName(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    int type = -1;
    GENinstance* instance = nullptr;
    // No circuit, a failed lookup and a null instance all leave the result unfilled, where the
    // setter answers with a word.
    if (!circuit || ckt_FindInstance(circuit, &type, &instance, fte_ArgText(args, 0).c_str()) != 0 || !instance)
        return 0;
    const char* name = nullptr;
    const char* modelName = nullptr;
    // The call fills both names, but only the model's is used. Both start as null, so the test
    // below holds even if it sets neither.
    ckt_GetInstanceNames(instance, &name, &modelName);
    if (modelName && *modelName) answerWord(result, modelName);
    return 0;
}

int getModelType(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    CktCircuit* circuit = Simulation::instance().circuit();
    int type = -1;
    GENmodel* model = nullptr;
    if (!circuit || ckt_FindModel(circuit, &type, &model, fte_ArgText(args, 0).c_str()) != 0 || !model) return 0;
    IFdevice* d = nullptr;
    // The answer is the name in the device table for the model's own type, not the type found by
    // the lookup. A type without a table entry or a name leaves the result unfilled.
    if (dev_GetIFdevice(ckt_ModelType(model), &d) == 0 && d && d->name) answerWord(result, d->name);
    return 0;
}

int getDevicePins(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    // The circuit may be null here: a query by device name goes on without one, and with a null
    // instance. Only "instname" requires a circuit.
    CktCircuit* circuit = Simulation::instance().circuit();
    GENinstance* instance = nullptr;
    int type = -1;
    if (fte_HasWord(args, 1, "instname")) {
        if (!circuit || ckt_FindInstance(circuit, &type, &instance, fte_ArgText(args, 0).c_str()) != 0 || !instance)
            return 0;
        type = ckt_InstanceType(instance);
    } else {
        type = dev_FindDeviceType(fte_ArgText(args, 0).c_str());
        if (type < 0) return 0;
    }
    // A negative count is taken as 0, so it yields no slots instead of reaching makeString.
    const int n = std::max(ckt_GetTerminalCount(circuit, instance, type), 0);
    char** slots = result.makeString(n);
    for (int i = 0; i < n; ++i) {
        // The fields are cleared for each pin, so nothing carries over from the previous one. If
        // the call fills nothing, the entry reads ";inout;", since kind 0 is "inout".
        VoltInfo pin{nullptr, nullptr, 0};
        ckt_GetTerminalInfo(circuit, instance, type, i, &pin);
        const char* direction = pin.voltKind == 0 ? "inout" : pin.voltKind == 1 ? "in" : "out";
        // A pin named d of kind 0 with the text Drain becomes "d;inout;Drain". Null texts become
        // empty, so both semicolons are written for every pin and a script can split the entry by
        // position.
        const std::string entry =
            std::string(pin.voltName ? pin.voltName : "") + ";" + direction + ";" + (pin.voltText ? pin.voltText : "");
        slots[i] = JString(entry.c_str()).detach();
    }
    return 0;
}

// The type word of a model parameter row, or null for a type scripts are
// not told about.
const char* modelParamTypeWord(int32_t dataType) {
    // The flag bits are masked off first, as in valueText. IF_STRING has no case here, so string
    // parameters get no word even though their values can be read and set as text.
    switch (dataType & IF_TYPE_MASK) {
    case IF_FLAG: return "bool";
    case IF_INTEGER: return "int";
    case IF_REAL:
    case IF_REAL2: return "real";
    case IF_VECTOR | IF_INTEGER: return "intvec";
    case IF_REALVEC: return "realvec";
    default: return nullptr;
    }
}

int getModelParameters(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    int type = -1;
    GENmodel* model = nullptr;
    // With "modelname" the first argument is a model of the current circuit, and that model is
    // passed on to the table lookup. Otherwise it is a device name, no circuit is needed and the
    // model stays null.
    if (fte_HasWord(args, 1, "modelname")) {
        CktCircuit* circuit = Simulation::instance().circuit();
        if (!circuit || ckt_FindModel(circuit, &type, &model, fte_ArgText(args, 0).c_str()) != 0 || !model) return 0;
        type = ckt_ModelType(model);
    } else {
        type = dev_FindDeviceType(fte_ArgText(args, 0).c_str());
    }
    IFparm* table = nullptr;
    int count = 0;
    // This also catches a device name that was not found, as type is then negative. The test comes
    // first, so the table is never asked for such a type.
    if (type < 0 || dev_GetModelParamTable(type, model, &table, &count) != 0) return 0;
    std::vector<std::string> entries;
    for (int i = 0; table && i < count; ++i) {
        const IFparm& row = table[i];
        const int32_t access = PARAM_READABLE | PARAM_WRITEABLE;
        // A row needs both access bits, so parameters that can only be read or only be written are
        // left out, as are hidden ones.
        if ((row.dataType & access) != access || (row.dataType & PARAM_HIDDEN)) continue;
        const char* word = modelParamTypeWord(row.dataType);
        if (!word) continue;
        entries.push_back(std::string(row.keyword ? row.keyword : "") + ";" + word + ";" +
                          (row.helpText ? row.helpText : ""));
    }
    // The entries are gathered first because makeString needs the final number of slots, which is
    // known only after the filtering. It can be smaller than the table, or 0.
    char** slots = result.makeString(int(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) slots[i] = JString(entries[i].c_str()).detach();
    return 0;
}

// Each FuncInfo stands above the FuncDef built from it: objects of one source file are constructed
// in the order of their definitions, so the info is ready when the FuncDef's constructor takes it.
// Here funcArgCounts(1, 2) allows the name alone or the name with "letter".
FuncInfo getDeviceInfoInfo = {
    "GetDeviceInfo", {FUNC_ARG_STRING, FUNC_ARG_STRING}, funcArgCounts(1, 2), getDeviceInfo, 256, {}};
FuncDef getDeviceInfoDef(getDeviceInfoInfo);
// One argument is enough although type, level and version can be given, because they are elements
// of that one list.
FuncInfo getInternalDeviceNameInfo = {
    "GetInternalDeviceName", {FUNC_ARG_STRING}, funcArgCounts(1, 1), getInternalDeviceName, 256, {}};
FuncDef getInternalDeviceNameDef(getInternalDeviceNameInfo);
// The level is a real and comes before the options, so a script that wants only options must still
// pass a level; -1 leaves it open.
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
FuncInfo getModelParameterValuesInfo = {"GetModelParameterValues",
                                        {FUNC_ARG_STRING, FUNC_ARG_STRING},
                                        funcArgCounts(1, 2),
                                        getModelParameterValues,
                                        256,
                                        {}};
FuncDef getModelParameterValuesDef(getModelParameterValuesInfo);
FuncInfo getInstanceParamValuesInfo = {"GetInstanceParamValues",
                                       {FUNC_ARG_STRING, FUNC_ARG_STRING, FUNC_ARG_STRING},
                                       funcArgCounts(1, 3),
                                       getInstanceParamValues,
                                       256,
                                       {}};
FuncDef getInstanceParamValuesDef(getInstanceParamValuesInfo);
// The first three arguments are required. The index is declared as a real, and indexArgument turns
// it into an int.
FuncInfo setInstanceParamValueInfo = {"SetInstanceParamValue",
                                      {FUNC_ARG_STRING, FUNC_ARG_STRING, FUNC_ARG_STRING, FUNC_ARG_REAL},
                                      funcArgCounts(3, 4),
                                      setInstanceParamValue,
                                      256,
                                      {}};
FuncDef setInstanceParamValueDef(setInstanceParamValueInfo);
FuncInfo setModelParamValueInfo = {"SetModelParamValue",
                                   {FUNC_ARG_STRING, FUNC_ARG_STRING, FUNC_ARG_STRING, FUNC_ARG_REAL},
                                   funcArgCounts(3, 4),
                                   setModelParamValue,
                                   256,
                                   {}};
FuncDef setModelParamValueDef(setModelParamValueInfo);
FuncInfo getModelParametersInfo = {
    "GetModelParameters", {FUNC_ARG_STRING, FUNC_ARG_STRING}, funcArgCounts(1, 2), getModelParameters, 256, {}};
FuncDef getModelParametersDef(getModelParametersInfo);
FuncInfo getDevicePinsInfo = {
    "GetDevicePins", {FUNC_ARG_STRING, FUNC_ARG_STRING}, funcArgCounts(1, 2), getDevicePins, 256, {}};
FuncDef getDevicePinsDef(getDevicePinsInfo);
FuncInfo getModelTypeInfo = {"GetModelType", {FUNC_ARG_STRING}, funcArgCounts(1, 1), getModelType, 256, {}};
FuncDef getModelTypeDef(getModelTypeInfo);
FuncInfo getModelNameInfo = {"GetModelName", {FUNC_ARG_STRING}, funcArgCounts(1, 1), getModelName, 256, {}};
FuncDef getModelNameDef(getModelNameInfo);

}  // namespace

// Three steps, each of which can end the call: the name is looked up in the type's table, the
// device is asked by the id found there, and the value is turned into text. When the answer is
// false, out still holds what the caller put in.
bool fte_AskInstanceParamText(CktCircuit* circuit, const char* name, int type, GENinstance* instance, JString& out) {
    IFparm* p = nullptr;
    if (!dev_FindInstanceParam(name, type, &p) || !p) return false;
    ParamValue v;
    if (ckt_AskInstanceParam(circuit, instance, p->paramId, &v, -1) != 0) return false;
    return valueText(*p, v, out);
}

bool fte_AskModelParamText(CktCircuit* circuit, const char* name, int type, GENmodel* model, JString& out) {
    (void)type;
    // The parameter is looked up through the model itself, so the type passed in has no influence;
    // the signature merely matches the instance's function.
    IFparm* p = nullptr;
    if (!dev_FindModelParam(name, model, &p) || !p) return false;
    ParamValue v;
    if (ckt_AskModelParam(circuit, model, p->paramId, &v) != 0) return false;
    return valueText(*p, v, out);
}

namespace {

// A value from text by the parameter's type; false for a type without a
// text form.
bool valueFromText(CktCircuit* circuit, const IFparm& p, const char* text, ParamValue& v) {
    // The reverse of valueText: each case fills the member of v.scalar that belongs to the type
    // and sets v.kind to match. A type that reads as an empty text there is refused here, so not
    // everything that can be asked can be set.
    switch (p.dataType & IF_TYPE_MASK) {
    case IF_REAL:
    case IF_REAL2:
        // A text that is no number is refused rather than read as 0.
        if (!sp_IsEngUnitNumber(text, &v.scalar.real)) return false;
        v.kind = PV_KIND_REAL;
        return true;
    case IF_INTEGER:
    case IF_FLAG:
        v.kind = PV_KIND_INTEGER;
        // atoi takes the leading digits and stops: "12abc" gives 12, "3.7" gives 3, and a text
        // without digits gives 0. Integers and flags are therefore not refused for their text as
        // reals are.
        v.scalar.integer = std::atoi(text);
        return true;
    case IF_STRING:
        v.kind = PV_KIND_PLAIN;
        // The value gets the circuit's interned text and not the caller's pointer, which in the
        // script setters belongs to a temporary string that ends with the call.
        v.scalar.text = ckt_InternString(circuit, text);
        return true;
    default: return false;
    }
}

}  // namespace

// The text is converted completely before the device is touched, so a text that is refused leaves
// the parameter as it was. A null text is refused as well, before valueFromText would read it.
bool fte_SetInstanceParamText(CktCircuit* circuit, const char* name, int type, GENinstance* instance, const char* text,
                              int index) {
    IFparm* p = nullptr;
    if (!dev_FindInstanceParam(name, type, &p) || !p || !text) return false;
    ParamValue v;
    if (!valueFromText(circuit, *p, text, v)) return false;
    return ckt_SetInstanceParam(circuit, instance, p->paramId, &v, index) == 0;
}

bool fte_SetModelParamText(CktCircuit* circuit, const char* name, int type, GENmodel* model, const char* text,
                           int index) {
    (void)type;
    // As in fte_AskModelParamText, the model decides which table is searched and type is ignored.
    IFparm* p = nullptr;
    if (!dev_FindModelParam(name, model, &p) || !p || !text) return false;
    ParamValue v;
    if (!valueFromText(circuit, *p, text, v)) return false;
    // A status other than 0 from the circuit counts as a refusal, which the script function
    // reports as "badparam".
    return ckt_SetModelParam(circuit, model, p->paramId, &v, 0, index) == 0;
}
