// A code-model device library: "CmRes" (model type "cmres", letter A)
// with one array connection "p" whose every port is a conductance 1/r
// between its two nodes: a single-ended port ("v", the default) to ground,
// a differential one ("vd") between its pair. It reaches the engine only
// through the host table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Ckt/DeviceLibraryAbi.h"

#define LIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Filled by extdev_InitialiseDllInterface, which has to run before the host creates an instance,
// since the callbacks below call through this pointer.
DllDeviceIfCallback* host = nullptr;

// The head has to stay the first member: the host passes GENinstance pointers, and the callbacks
// cast them straight to this type. elements holds four matrix pointers per port.
struct CmResInstance {
    CodeModelInstance head;
    double resistance;
    int32_t elementCount;
    SpElement** elements;
};

const int32_t types[] = {0, 1};
const char* const typeNames[] = {"v", "vd"};
CodeModelConnInfo connections[] = {
    {"p", "conductances", 2, 0, "v", 2, types, typeNames, 1, 1, 1, 0, 0, 0},
};
IFparm instanceRows[] = {
    {"r", int32_t(offsetof(CmResInstance, resistance)), IF_REAL | PARAM_READABLE | PARAM_WRITEABLE, "PT_OHM",
     {.rValue = 1000.0}, -1, 0.0, 0.0, "resistance of each port", nullptr},
};

int createInstance(CKTcircuit*, GENmodel* model, const char* name, GENinstance** out, int* size) {
    // Memory from the host's allocator goes back through host->release in freeInstance, while the
    // calloc arrays go to free; the two must not be mixed.
    auto* inst = static_cast<CmResInstance*>(host->allocate(sizeof(CmResInstance)));
    if (!inst) return 8;
    *inst = CmResInstance{};
    inst->head.gen.model = model;
    inst->head.gen.name = name;
    inst->head.gen.multiplier = 1.0;
    inst->head.connections = static_cast<CodeModelConn*>(calloc(1, sizeof(CodeModelConn)));
    *out = &inst->head.gen;
    *size = sizeof(CmResInstance);
    return 0;
}

// Works from the inside out, because the port records are reached through the port array and that
// through the connection. The ports go to free, so whoever fills the connection has to allocate
// them with malloc or calloc. The instance goes last, since hostData is read from inside it.
void freeInstance(CKTcircuit*, GENinstance* gen) {
    auto* inst = reinterpret_cast<CmResInstance*>(gen);
    CodeModelConn& c = inst->head.connections[0];
    for (int k = 0; k < c.portCount; ++k) free(c.ports[k]);
    free(c.ports);
    free(inst->head.connections);
    free(inst->elements);
    host->freeHostInstance(gen->hostData);
    host->release(inst);
}

int setParam(CKTcircuit*, int id, IFvalue* value, GENinstance* inst, IFvalue*) {
    return host->setInstanceParamAtOffset(id, value, inst);
}
int askParam(CKTcircuit*, GENinstance* inst, int id, IFvalue* value, IFvalue*) {
    return host->askInstanceParamAtOffset(id, value, inst);
}

int setup(SparseMatrix*, GENmodel* models, CKTcircuit* ckt, int*) {
    for (GENmodel* m = models; m; m = m->next)
        for (GENinstance* g = m->firstInstance; g; g = g->next) {
            auto* inst = reinterpret_cast<CmResInstance*>(g);
            // No temperature callback is registered, so the defaults have to be in place here,
            // before load divides by the resistance.
            host->applyInstanceDefaults(g);
            const CodeModelConn& c = inst->head.connections[0];
            // Lets setup run again for the same instance; on the first run the pointer is null,
            // which free accepts.
            free(inst->elements);
            inst->elementCount = 4 * c.portCount;
            // With no ports one entry is still requested, since calloc of zero items may return
            // null.
            inst->elements = static_cast<SpElement**>(calloc(inst->elementCount ? inst->elementCount : 1, sizeof(SpElement*)));
            for (int k = 0; k < c.portCount; ++k) {
                const int p = c.ports[k]->posNode, n = c.ports[k]->negNode;
                // load relies on this order: two diagonal entries, then two off-diagonal ones. For
                // port 1 between nodes 3 and 5, elements 4 to 7 are (3,3), (5,5), (3,5) and (5,3).
                const int rc[4][2] = {{p, p}, {n, n}, {p, n}, {n, p}};
                for (int e = 0; e < 4; ++e) inst->elements[4 * k + e] = host->getMatrixElement(ckt, rc[e][0], rc[e][1]);
            }
        }
    return 0;
}

// Adds to the elements rather than assigning, as other devices may share them. With r at 1000, a
// port puts 0.001 on its diagonal entries and -0.001 on the others.
int load(GENmodel* models, CKTcircuit*) {
    for (GENmodel* m = models; m; m = m->next)
        for (GENinstance* g = m->firstInstance; g; g = g->next) {
            auto* inst = reinterpret_cast<CmResInstance*>(g);
            const double conductance = 1.0 / inst->resistance;
            for (int k = 0; k < inst->elementCount; k += 4) {
                inst->elements[k]->real += conductance;
                inst->elements[k + 1]->real += conductance;
                inst->elements[k + 2]->real -= conductance;
                inst->elements[k + 3]->real -= conductance;
            }
        }
    return 0;
}

SPICEdev makeDevice() {
    SPICEdev d;
    d.DEVpublic.name = "CmRes";
    d.DEVpublic.description = "conductances of a code model";
    d.DEVpublic.numConnections = 1;
    d.DEVpublic.connections = connections;
    d.DEVpublic.numInstanceParms = 1;
    d.DEVpublic.instanceParms = instanceRows;
    d.DEVparam = setParam;
    d.DEVask = askParam;
    d.DEVsetup = setup;
    d.DEVload = load;
    // A conductance is real and independent of frequency, so the same stamp serves the AC matrix.
    d.DEVacLoad = load;
    d.DEVinstCreate = createInstance;
    d.DEVinstFree = freeInstance;
    d.DEVinstSize = sizeof(CmResInstance);
    d.DEVportSize = sizeof(CodeModelPort);
    return d;
}

SPICEdev device = makeDevice();

}  // namespace

LIB_EXPORT int extdev_GetVersionNumber() { return kDeviceLibraryVersion; }
LIB_EXPORT void extdev_GetConfiguration(LibraryConfiguration* c) { dev_FillLibraryConfiguration(c); }
LIB_EXPORT int extdev_GetDeviceDefinition(SPICEdev** out, DeviceDefinition* def) {
    *out = &device;
    def->modelTypeName = "cmres";
    def->letter = 'a';
    return 0;
}
LIB_EXPORT void extdev_InitialiseDllInterface(DllDeviceIfCallback* table) { host = table; }
