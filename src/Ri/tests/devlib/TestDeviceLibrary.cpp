// A device library as a third party would write one: a linear resistor
// ("LibRes", model type "libres", letter R) that reaches the engine only
// through the host table it is handed. Its parameters are stored at their
// byte offsets by the host (positions 11 to 18) and its matrix elements
// come from position 0. Compile definitions make the variants the loader's
// tests need:
//   LIB_VERSION n          the interface version it answers (8)
//   LIB_BAD_SPELEMENT      reports SpElement 16 bytes smaller than it is
//   LIB_DEVICE "name"      the device name ("LibRes")
//   LIB_TYPE "name"        the model type name ("libres")
//   LIB_FIRST_ANSWER n     answers n to the first definition request
//   LIB_SECOND_TYPE "name" a second model type name, with three versions
//   LIB_TWO_DEVICES        a second device "<name>2" after the first
//   LIB_THROWING           its model parameter callbacks throw
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "Ckt/DeviceLibraryAbi.h"

#ifndef LIB_VERSION
#define LIB_VERSION 8
#endif
#ifndef LIB_DEVICE
#define LIB_DEVICE "LibRes"
#endif
#ifndef LIB_TYPE
#define LIB_TYPE "libres"
#endif

#define LIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

DllDeviceIfCallback* host = nullptr;

struct LibResInstance {
    GENinstance gen;
    int32_t posNode;  // the terminal equations follow the head
    int32_t negNode;
    double resistance;
    double conductance;
    SpElement* elements[4];
};

struct LibResModel {
    GENmodel gen;
    double scale;
};

IFparm instanceRows[] = {
    {"r", int32_t(offsetof(LibResInstance, resistance)), IF_REAL | PARAM_READABLE | PARAM_WRITEABLE, "PT_OHM",
     {.rValue = 1000.0}, -1, 0.0, 0.0, "resistance", nullptr},
};
IFparm modelRows[] = {
    {"scale", int32_t(offsetof(LibResModel, scale)), IF_REAL | PARAM_READABLE | PARAM_WRITEABLE, "PT_NONE",
     {.rValue = 1.0}, -1, 0.0, 0.0, "resistance multiplier", nullptr},
};
const char* terminals[] = {"p", "n"};

int setParam(CKTcircuit*, int id, IFvalue* value, GENinstance* inst, IFvalue*) {
    return host->setInstanceParamAtOffset(id, value, inst);
}
int askParam(CKTcircuit*, GENinstance* inst, int id, IFvalue* value, IFvalue*) {
    return host->askInstanceParamAtOffset(id, value, inst);
}
int setModelParam(CKTcircuit*, int id, IFvalue* value, GENmodel* model, int) {
#ifdef LIB_THROWING
    throw std::runtime_error("model parameter write");
#endif
    return host->setModelParamAtOffset(id, value, model);
}
int askModelParam(CKTcircuit*, GENmodel* model, int id, IFvalue* value, int) {
#ifdef LIB_THROWING
    throw std::runtime_error("model parameter read");
#endif
    return host->askModelParamAtOffset(id, value, model);
}

int setup(SparseMatrix*, GENmodel* models, CKTcircuit* ckt, int*) {
    for (GENmodel* m = models; m; m = m->next)
        for (GENinstance* g = m->firstInstance; g; g = g->next) {
            LibResInstance* inst = reinterpret_cast<LibResInstance*>(g);
            const int p = inst->posNode, n = inst->negNode;
            const int rc[4][2] = {{p, p}, {n, n}, {p, n}, {n, p}};
            for (int k = 0; k < 4; ++k)
                if (!(inst->elements[k] = host->getMatrixElement(ckt, rc[k][0], rc[k][1]))) return 8;
        }
    return 0;
}

int temperature(GENmodel* models, CKTcircuit*) {
    for (GENmodel* gm = models; gm; gm = gm->next) {
        LibResModel* m = reinterpret_cast<LibResModel*>(gm);
        host->applyModelDefaults(gm);
        // A scale nobody gave stays 1 whatever the defaults said.
        if (!host->isModelParamGiven(modelRows[0].paramId, gm)) m->scale = 1.0;
        for (GENinstance* g = gm->firstInstance; g; g = g->next) {
            LibResInstance* inst = reinterpret_cast<LibResInstance*>(g);
            uint8_t given = 0;
            host->isInstanceParamGiven(instanceRows[0].paramId, &given, g, 0);
            host->applyInstanceDefaults(g);
            if (!given) inst->resistance = 1000.0;
            inst->conductance = 1.0 / (inst->resistance * m->scale);
        }
    }
    return 0;
}

int load(GENmodel* models, CKTcircuit*) {
    for (GENmodel* m = models; m; m = m->next)
        for (GENinstance* g = m->firstInstance; g; g = g->next) {
            LibResInstance* inst = reinterpret_cast<LibResInstance*>(g);
            const double g0 = inst->conductance;
            inst->elements[0]->real += g0;
            inst->elements[1]->real += g0;
            inst->elements[2]->real -= g0;
            inst->elements[3]->real -= g0;
        }
    return 0;
}

SPICEdev makeDevice(const char* name) {
    SPICEdev d;
    d.DEVpublic.name = name;
    d.DEVpublic.description = "resistor of a device library";
    d.DEVpublic.numTerminals = 2;
    d.DEVpublic.terminalNames = terminals;
    d.DEVpublic.numInstanceParms = 1;
    d.DEVpublic.instanceParms = instanceRows;
    d.DEVpublic.numModelParms = 1;
    d.DEVpublic.modelParms = modelRows;
    d.DEVparam = setParam;
    d.DEVask = askParam;
    d.DEVmodParam = setModelParam;
    d.DEVmodAsk = askModelParam;
    d.DEVsetup = setup;
    d.DEVtemperature = temperature;
    d.DEVload = load;
    d.DEVacLoad = load;
    d.DEVinstSize = sizeof(LibResInstance);
    d.DEVmodSize = sizeof(LibResModel);
    return d;
}

SPICEdev device = makeDevice(LIB_DEVICE);
SPICEdev secondDevice = makeDevice(LIB_DEVICE "2");
int asked = 0;

}  // namespace

LIB_EXPORT int extdev_GetVersionNumber() { return LIB_VERSION; }

LIB_EXPORT void extdev_GetConfiguration(LibraryConfiguration* c) {
    dev_FillLibraryConfiguration(c);
    c->written = 1;
#ifdef LIB_BAD_SPELEMENT
    c->sizes[12] -= 16;
#endif
}

LIB_EXPORT int extdev_GetDeviceDefinition(SPICEdev** out, DeviceDefinition* def) {
    ++asked;
#ifdef LIB_FIRST_ANSWER
    if (asked == 1) return LIB_FIRST_ANSWER;
#endif
#ifdef LIB_TWO_DEVICES
    const bool second = asked % 2 == 0;
#else
    const bool second = false;
#endif
    *out = second ? &secondDevice : &device;
    def->modelTypeName = second ? LIB_TYPE "2" : LIB_TYPE;
    def->letter = 'r';
    def->terminalCount = 2;
#ifdef LIB_SECOND_TYPE
    def->secondModelTypeName = LIB_SECOND_TYPE;
    def->versions[0] = "1.0";
    def->versions[1] = "2.0";
    def->versions[2] = "3.0";
#endif
#ifdef LIB_TWO_DEVICES
    if (!second) return 1;
#endif
    asked = 0;
    return 0;
}

LIB_EXPORT void extdev_InitialiseDllInterface(DllDeviceIfCallback* table) { host = table; }

LIB_EXPORT void extdev_Reset() { host = nullptr; }
