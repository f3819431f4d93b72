// The device consistency check.
#include "devices/DeviceCheck.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "platform/brismol/Streams.h"
#include "platform/brismol/StringList.h"

namespace {

// Exercises the parameter tables of the registered devices against their callbacks and gathers the
// findings as text. A throwaway circuit is built, and each named device type gets one model and
// one instance in it. Each writeable row of a checkable type is written with a test value, and
// readable rows are then read back for success, not for their value. The checks append to one
// string and return true when they found an error; warnings alone leave the result false. The
// order is model creation, model rows, instance creation, setup, then instance rows.
void say(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(std::string& out, const char* format, ...) {
    // A message longer than 1023 characters is cut to fit; vsnprintf still ends it with a null.
    char buf[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    out += buf;
}

// What the device put in the circuit's error list when a write failed (a
// file that cannot be opened names the file and the reason), one indented
// line each; the list is emptied for the next row.
void sayCircuitErrors(CktCircuit* circuit, std::string& out) {
    if (!ckt_HasErrors(circuit)) return;
    StringList list;
    ckt_GetErrors(circuit, list);
    // The list is newest first.
    std::vector<std::string> texts;
    // Inserting each text at the front turns the order round: a list C, B, A becomes A, B, C, so
    // the lines read in the order the errors arose.
    for (StringListNode* n = list.head; n; n = n->next) texts.insert(texts.begin(), n->text.c_str());
    for (const std::string& t : texts) say(out, "    %s\n", t.c_str());
    ckt_ClearErrors(circuit);
}

// The test value of a row by its type code; false for types not checked.
bool testValue(CktCircuit* circuit, const IFparm& row, ParamValue& v) {
    // The mask strips the access flags, leaving the type code. IF_INSTANCE has no case, for one,
    // so such a row falls to the default.
    switch (row.dataType & IF_TYPE_MASK) {
    case IF_REAL:
    case IF_REAL2:
        v.kind = PV_KIND_REAL;
        // The middle of the range is used, so limits of 0 and 10 give 5. Equal limits mean that no
        // range is given, and the value is 1.
        v.scalar.real = row.minValue != row.maxValue ? (row.minValue + row.maxValue) / 2.0 : 1.0;
        return true;
    case IF_INTEGER:
    case IF_FLAG:
        v.kind = PV_KIND_INTEGER;
        v.scalar.integer = 1;
        return true;
    case IF_STRING:
        v.kind = PV_KIND_EXPRTEXT;
        // Interned in the circuit, so the text does not depend on a local buffer if a device keeps
        // the pointer.
        v.scalar.text = ckt_InternName(circuit, "test");
        return true;
    default: return false;
    }
}

}  // namespace

// Writes and then reads each model row through DEVmodParam and DEVmodAsk. A missing callback ends
// the check at once, since further rows of that kind would fail in the same way; other findings
// let the loop go on to the next row.
bool dev_CheckModelParams(CktCircuit* circuit, bool listUnchecked, GENmodel* model, std::string& out) {
    SPICEdev* dev = dev_GetDevice(model->typeIndex);
    const char* name = dev->DEVpublic.name;
    IFparm* table = nullptr;
    int count = 0;
    // The table is fetched for this model instead of being taken from the device's public data.
    // With a count of 0 the loop does nothing and the result is false.
    dev_GetModelParamTable(-1, model, &table, &count);
    bool error = false;
    for (int i = 0; i < count; ++i) {
        const IFparm& row = table[i];
        const bool writeable = row.dataType & PARAM_WRITEABLE;
        const bool readable = row.dataType & PARAM_READABLE;
        if (writeable) {
            if (!dev->DEVmodParam) {
                say(out,
                    "***Fatal device error***: Device %s has writeable model parameters but no DEVmodParam function\n",
                    name);
                return true;
            }
            ParamValue v;
            if (!testValue(circuit, row, v)) {
                if (listUnchecked)
                    say(out, "***Warning***: Device %s, model parameter %s has not been checked\n", name, row.keyword);
                // Skips the whole row, so its read and the write-only test below are left out too.
                continue;
            }
            // A library's device may throw: it is a finding, not the end of the check.
            int code = 0;
            try {
                code = dev->DEVmodParam(circuit, row.paramId, &v, model, -1);
            } catch (...) {
                say(out,
                    "***Fatal device error***: Device %s, model parameter %s is marked as writeable but DEVmodParam "
                    "threw an exception\n",
                    name, row.keyword);
                error = true;
                // After a throw the row is given up, and no read is tried on it.
                continue;
            }
            // Here any non-zero code is an error, unlike in the instance check, where codes other
            // than E_BADPARM only warn. The read below still takes place.
            if (code) {
                say(out, "***Device error***: Device %s, model parameter %s is marked as writeable but write failed\n",
                    name, row.keyword);
                sayCircuitErrors(circuit, out);
                error = true;
            }
        }
        if (readable) {
            if (!dev->DEVmodAsk) {
                say(out,
                    "***Fatal device error***: Device %s has readable model parameters but no DEVmodAsk function\n",
                    name);
                return true;
            }
            ParamValue v;
            try {
                if (dev->DEVmodAsk(circuit, model, row.paramId, &v, -1)) {
                    say(out,
                        "***Device error***: Device %s, model parameter %s is marked as readable but read failed\n",
                        name, row.keyword);
                    error = true;
                }
            } catch (...) {
                say(out,
                    "***Fatal device error***: Device %s, model parameter %s is marked as readable but DEVmodAsk threw "
                    "an exception\n",
                    name, row.keyword);
                error = true;
                continue;
            }
        }
        // A model row that can be set must also be readable; the instance check has no such rule.
        if (writeable && !readable) {
            say(out, "***Device error***: Device %s, model parameter %s is write-only\n", name, row.keyword);
            error = true;
        }
    }
    return error;
}

// Works like the model check, but takes the rows from the device's public instance table and uses
// DEVparam and DEVask. There is no write-only test.
bool dev_CheckInstanceParams(CktCircuit* circuit, bool listUnchecked, GENinstance* instance, std::string& out) {
    SPICEdev* dev = dev_GetDevice(ckt_InstanceType(instance));
    const char* name = dev->DEVpublic.name;
    bool error = false;
    for (int i = 0; i < dev->DEVpublic.numInstanceParms; ++i) {
        const IFparm& row = dev->DEVpublic.instanceParms[i];
        if (row.dataType & PARAM_WRITEABLE) {
            if (!dev->DEVparam) {
                say(out,
                    "***Fatal device error***: Device %s has writeable instance parameters but no DEVparam function\n",
                    name);
                return true;
            }
            ParamValue v;
            if (!testValue(circuit, row, v)) {
                if (listUnchecked)
                    say(out, "***Warning***: Device %s, instance parameter %s has not been checked\n", name,
                        row.keyword);
                continue;
            }
            int code = 0;
            try {
                code = dev->DEVparam(circuit, row.paramId, &v, instance, nullptr);
            } catch (...) {
                say(out,
                    "***Fatal device error***: Device %s, instance parameter %s is marked as writeable but DEVparam "
                    "threw an exception\n",
                    name, row.keyword);
                error = true;
                continue;
            }
            // E_BADPARM is what a device such as the CCCS returns for an id without a case, so the
            // table and the callback disagree. Other codes mean that the id is known but the write
            // did not succeed; they are printed as a warning and leave the result unchanged.
            if (code == E_BADPARM) {
                say(out,
                    "***Device error***: Device %s, instance parameter %s is marked as writeable but write failed with "
                    "bad param error\n",
                    name, row.keyword);
                sayCircuitErrors(circuit, out);
                error = true;
            } else if (code) {
                say(out, "***Device warning***: Device %s, instance parameter %s: write failed with error \"%s\" \n",
                    name, row.keyword, net_ErrorCodeMessage(code).c_str());
                sayCircuitErrors(circuit, out);
            }
        }
        if (row.dataType & PARAM_READABLE) {
            if (!dev->DEVask) {
                say(out,
                    "***Fatal device error***: Device %s has readable instance parameters but no DEVask function\n",
                    name);
                return true;
            }
            ParamValue v;
            ParamValue select;
            // DEVask takes its selector as a value, so -1 is wrapped in an integer; the model
            // callbacks get the same -1 as a plain argument.
            select.kind = PV_KIND_INTEGER;
            select.scalar.integer = -1;
            try {
                if (dev->DEVask(circuit, instance, row.paramId, &v, &select)) {
                    say(out,
                        "***Device error***: Device %s, instance parameter %s is marked as readable but read failed\n",
                        name, row.keyword);
                    error = true;
                }
            } catch (...) {
                say(out,
                    "***Fatal device error***: Device %s, instance parameter %s is marked as readable but DEVask threw "
                    "an exception\n",
                    name, row.keyword);
                error = true;
            }
        }
    }
    return error;
}

bool dev_CheckDevicesInto(bool listUnchecked, std::string& out) {
    CktCircuit* circuit = nullptr;
    // Without a circuit nothing can be tested: the result is true and no text is added.
    if (ckt_NewCircuit(&circuit, "TestCircuit", nullptr, 100) || !circuit) return true;
    // Device code that reads the solution or the states during the test finds memory.
    std::vector<rhsDouble> rhs(50, 0.0L), rhsOld(50, 0.0L);
    std::vector<double> states(50, 0.0);
    circuit->rhs = rhs.data();
    circuit->rhsOld = rhsOld.data();
    circuit->states[0] = states.data();
    CktNode* ground = nullptr;
    ckt_FindOrCreateNode(circuit, "0", nullptr, &ground);
    bool error = false;
    // Types are visited from the highest index down to 0, which sets the order of the messages. A
    // type without a name is passed over.
    for (int type = dev_GetDeviceCount() - 1; type >= 0; --type) {
        SPICEdev* dev = dev_GetDevice(type);
        if (!dev->DEVpublic.name) continue;
        // The type index keeps the names apart in the shared circuit: type 7 gets NewModel7 and
        // NewInstance7.
        const std::string modelName = "NewModel" + std::to_string(type);
        GENmodel* model = nullptr;
        int rc = 0;
        try {
            rc = ckt_FindOrCreateModel(circuit, type, &model, modelName.c_str(), nullptr, nullptr, 0);
        } catch (...) {
            // A throw becomes a code, so that both kinds of failure reach the same message below.
            rc = E_PANIC;
        }
        if (rc || !model) {
            say(out, "***Fatal device error***: Device %s model creation failed\n", dev->DEVpublic.name);
            error = true;
            continue;
        }
        // Runs before the instance is created, so the instance and the setup see a model that
        // already holds the test values.
        if (dev_CheckModelParams(circuit, listUnchecked, model, out)) error = true;
        GENinstance* inst = nullptr;
        const std::string instName = "NewInstance" + std::to_string(type);
        int made = 0;
        try {
            made = ckt_CreateInstance(circuit, model, &inst, instName.c_str(), 0);
        } catch (...) {
            made = E_PANIC;
        }
        if (dev->DEVsetup) {
            // Setup is run for its effects, such as the branch numbers that the CCVS reports
            // through DEVask. Its return code and any exception are dropped and do not count as
            // findings.
            int stateCount = 0;
            try {
                dev->DEVsetup(circuit->matrix, model, circuit, &stateCount);
            } catch (...) {
            }
        }
        // Both conditions are needed, because the instance check uses the pointer straight away.
        if (made == 0 && inst) {
            if (dev_CheckInstanceParams(circuit, listUnchecked, inst, out)) error = true;
        } else {
            say(out, "***Fatal device error***: Device %s instance creation failed\n", dev->DEVpublic.name);
            error = true;
        }
    }
    if (!error) out += "No errors found in device consistency check\n";
    // The vectors own this memory, so the pointers are taken out of the circuit before it is
    // deleted.
    circuit->rhs = circuit->rhsOld = nullptr;
    circuit->states[0] = nullptr;
    ckt_DeleteCircuit(circuit);
    return error;
}

// Prints the gathered text in one go and returns 0 whatever was found; a caller that needs the
// outcome uses dev_CheckDevicesInto.
int dev_CheckDevices(bool listUnchecked) {
    std::string out;
    dev_CheckDevicesInto(listUnchecked, out);
    // The text goes through %s because it may contain percent signs from names or error messages,
    // which must not be read as format codes.
    kz_printf("%s", out.c_str());
    return 0;
}
