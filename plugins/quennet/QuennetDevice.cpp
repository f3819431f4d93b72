// The N-port device: parameters, terminal binding, set-up and the AC, DC and
// transient loads. The element pointers are fetched once per set-up, so a
// load is a scaled addition over (2N)^2 pointers; the AC load asks the table
// for the N^2 values of one frequency, which its segment cache serves with
// one search.
#include "QuennetDevice.h"

#include <strings.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "Ckt/CktMode.h"
#include "DataFileReader.h"
#include "HostServices.h"
#include "matrix/SparseMatrix.h"  // SpElement: the matrix element layout

namespace {

using quennet_host::badParm;

// Casts between the host's record and the device's own. modelCreate and instanceCreate hand out
// the address of `gen`, so `gen` must stay the first member of both structs.
QuennetModel* asModel(GENmodel* m) { return reinterpret_cast<QuennetModel*>(m); }
QuennetInstance* asInstance(GENinstance* i) { return reinterpret_cast<QuennetInstance*>(i); }

// In the order of the nodes: terminals 2k and 2k + 1 are the two ends of port k, so IN1 and IN2
// are port 0 and OUT1 and OUT2 port 1.
const char* kTerminalNames[] = {"IN1", "IN2", "OUT1", "OUT2"};

// The offsets point at the fields that say whether a parameter was given. modelParam does not set
// these fields itself, yet prepareModel depends on dcParamsGiven.
IFparm g_modelParms[] = {
    {"numPorts", QUENNET_NUMPORTS, IF_INTEGER | PARAM_READABLE | PARAM_WRITEABLE, devunit::Unknown, {.iValue = 2},
     int32_t(offsetof(QuennetModel, numPortsGiven)), 0.0, 0.0, "", nullptr},
    {"load", QUENNET_LOAD, IF_STRING | PARAM_READABLE | PARAM_WRITEABLE, devunit::Unknown, {.sValue = nullptr},
     int32_t(offsetof(QuennetModel, loadGiven)), 0.0, 0.0, "", nullptr},
    {"dcmethod", QUENNET_DCMETHOD, IF_STRING | PARAM_READABLE | PARAM_WRITEABLE, devunit::Unknown,
     {.sValue = nullptr}, int32_t(offsetof(QuennetModel, dcMethodGiven)), 0.0, 0.0, "", nullptr},
    {"dcparams", QUENNET_DCPARAMS, IF_REALVEC | PARAM_READABLE | PARAM_WRITEABLE, devunit::Unknown,
     {.sValue = nullptr}, int32_t(offsetof(QuennetModel, dcParamsGiven)), 0.0, 0.0, "", nullptr},
};

IFparm g_instanceParms[] = {
    {"$multiplier", QUENNET_MULTIPLIER, IF_REAL | PARAM_READABLE | PARAM_WRITEABLE | PARAM_HIDDEN, devunit::None,
     {.rValue = 1.0}, int32_t(offsetof(QuennetInstance, multiplierGiven)), 0.0, 0.0, "", nullptr},
};

// Terminal descriptions by port count: the descriptor's four names for up to
// 2 ports, P<k>P and P<k>N (port k from 1) for more.
const VoltInfo* terminalTable(int32_t ports) {
    struct Table {
        std::vector<std::string> names;
        std::vector<VoltInfo> info;
    };
    // One table per port count, built on first use and kept until the process ends, because
    // terminalInfo hands out raw pointers into it.
    static std::map<int32_t, std::unique_ptr<Table>> tables;
    auto& slot = tables[ports];
    if (!slot) {
        slot = std::make_unique<Table>();
        const size_t count = size_t(2 * ports);
        for (size_t t = 0; t < count; ++t) {
            // With 3 ports the names run P1P, P1N, P2P up to P3N: t = 5 gives 5 / 2 + 1 = 3 and an
            // odd t the N.
            if (ports <= 2)
                slot->names.emplace_back(kTerminalNames[t]);
            else
                slot->names.push_back("P" + std::to_string(t / 2 + 1) + (t % 2 == 0 ? "P" : "N"));
        }
        // Needs the finished list of names: a growing vector moves its strings, and a c_str()
        // taken earlier could then dangle.
        for (const std::string& n : slot->names) slot->info.push_back(VoltInfo{n.c_str(), "", 0});
    }
    return slot->info.data();
}

void freeElements(QuennetInstance* in) {
    // Frees the array of pointers, not the matrix elements they point to. The null afterwards is
    // what makes forEachReady pass over the instance.
    free(in->elements);
    in->elements = nullptr;
}

// --- parameters ------------------------------------------------------------

int instanceParam(CKTcircuit*, int id, IFvalue* value, GENinstance* inst, IFvalue*) {
    if (id < PARAM_ID_PRIVATE) return quennet_host::setInstance(id, value, inst);
    if (id != QUENNET_MULTIPLIER || !value || !inst) return badParm();
    inst->multiplier = value->scalar.real;
    inst->multiplierGiven = 1;
    return 0;
}

int instanceAsk(CKTcircuit*, GENinstance* inst, int id, IFvalue* value, IFvalue*) {
    if (id < PARAM_ID_PRIVATE) return quennet_host::askInstance(id, value, inst);
    if (id != QUENNET_MULTIPLIER || !value || !inst) return badParm();
    value->scalar.real = inst->multiplier;
    return 0;
}

int modelParam(CKTcircuit*, int id, IFvalue* value, GENmodel* model, int) {
    if (id < PARAM_ID_PRIVATE) return quennet_host::setModel(id, value, model);
    QuennetModel* m = asModel(model);
    if (!m || !value) return 0;
    switch (id) {
        case QUENNET_NUMPORTS:
            // Takes effect at the next binding and set-up. Until then refuseChangedPorts makes a
            // load fail if instances were set up for another count.
            m->numPorts = value->scalar.integer;
            break;
        case QUENNET_DCMETHOD: {
            const char* t = value->scalar.text;
            // Case does not matter. Another text, or none, is kept as DcUnknown without a message
            // here; prepareModel warns about it later.
            m->dcMethod = (t && strcasecmp(t, "extrapolate") == 0) ? DcExtrapolate
                          : (t && strcasecmp(t, "extend") == 0)    ? DcExtend
                                                                   : DcUnknown;
            break;
        }
        case QUENNET_DCPARAMS:
            SharedArrayRef::share(m->dcParams, value->realArray);
            break;
        default:  // "load" is fixed when the model is made; others have no effect
            break;
    }
    return 0;
}

int modelAsk(CKTcircuit*, GENmodel* model, int id, IFvalue* value, int) {
    if (id < PARAM_ID_PRIVATE) return quennet_host::askModel(id, value, model);
    QuennetModel* m = asModel(model);
    if (!m || !value) return 0;
    switch (id) {
        case QUENNET_LOAD:
            value->scalar.text = m->dataFile;
            break;
        case QUENNET_NUMPORTS:
            value->scalar.integer = m->numPorts;
            break;
        case QUENNET_DCMETHOD:
            // Once prepareModel has replaced an unknown method, this reads back as "extrapolate".
            value->scalar.text = m->dcMethod == DcExtrapolate ? "extrapolate"
                                 : m->dcMethod == DcExtend    ? "extend"
                                                              : "unknown";
            break;
        case QUENNET_DCPARAMS:
            value->kind = PV_KIND_REALVECTOR;
            SharedArrayRef::share(value->realArray, m->dcParams);
            break;
        default:
            break;
    }
    return 0;
}

// --- records -----------------------------------------------------------------

int modelCreate(CKTcircuit* ckt, int typeIndex, const char* name, const char* dataFile, GENmodel** out, int* size) {
    // calloc leaves table, dcParams and the given flags at zero, and prepareModel and modelFree
    // rely on that. No constructor runs, so a new member must be valid as plain zero bytes.
    auto* m = static_cast<QuennetModel*>(calloc(1, sizeof(QuennetModel)));
    if (!m) return quennet_host::noMem();
    m->gen.hostData = quennet_host::newModelData(ckt);
    m->gen.name = name;
    m->gen.typeIndex = typeIndex;
    m->numPorts = 2;
    m->dcMethod = DcExtrapolate;
    // The pointer is kept and the text is not copied, so the string has to outlive the model;
    // `name` is held the same way.
    m->dataFile = dataFile;
    if (out) *out = &m->gen;
    if (size) *size = int(sizeof(QuennetModel));
    return 0;
}

void modelFree(CKTcircuit*, GENmodel* model) {
    QuennetModel* m = asModel(model);
    if (!m) return;
    // The table came from new and the record from calloc, so they go back by delete and free. What
    // the record points to has to be released before the record itself.
    delete m->table;
    SharedArrayRef::release(m->dcParams);
    quennet_host::freeModelData(m->gen.hostData);
    free(m);
}

int instanceCreate(CKTcircuit* ckt, GENmodel* model, const char* name, GENinstance** out, int* size) {
    auto* in = static_cast<QuennetInstance*>(calloc(1, sizeof(QuennetInstance)));
    if (!in) return quennet_host::noMem();
    in->gen.model = model;
    in->gen.hostData = quennet_host::newInstanceData(ckt);
    in->gen.name = name;
    // calloc left 0 here, which would scale the device's load to nothing.
    in->gen.multiplier = 1.0;
    if (out) *out = &in->gen;
    if (size) *size = int(sizeof(QuennetInstance));
    return 0;
}

void instanceFree(CKTcircuit*, GENinstance* inst) {
    QuennetInstance* in = asInstance(inst);
    if (!in) return;
    free(in->nodes);
    freeElements(in);
    quennet_host::freeInstanceData(in->gen.hostData);
    free(in);
}

// --- terminals -----------------------------------------------------------------

int bindTerminals(CKTcircuit* ckt, GENinstance* inst, const char* const* names, int count) {
    QuennetInstance* in = asInstance(inst);
    if (!in || !in->gen.model) return 0;
    // The port count is taken as it is at binding time and kept in boundPorts, so a later change
    // of numPorts can be noticed.
    const int32_t ports = asModel(in->gen.model)->numPorts;
    const int64_t terminals = ports > 0 ? 2 * int64_t(ports) : 0;
    // Only reported: the binding goes on, and terminals without a name keep node 0, ground. With 2
    // ports and 3 names, nodes[3] stays 0.
    if (count < terminals)
        quennet_host::error(ckt,
                            "Instance '%s': insufficient number of terminals (%d) for number of ports defined in "
                            "model (%d)",
                            in->gen.name, count, ports);
    free(in->nodes);
    in->nodes = nullptr;
    // Cleared before the allocation, so a failure leaves an instance that counts as unbound, with
    // no stale size beside a null array.
    in->boundPorts = 0;
    freeElements(in);  // sized for the old nodes: the next set-up fetches them again
    if (terminals == 0) return 0;  // set-up refuses the model
    in->nodes = static_cast<int32_t*>(calloc(size_t(terminals), sizeof(int32_t)));
    if (!in->nodes) return quennet_host::noMem();
    in->boundPorts = ports;
    for (int64_t t = 0; t < terminals && t < count; ++t)
        in->nodes[t] = names && names[t] ? quennet_host::netlistNode(ckt, names[t]) : 0;
    return 0;
}

int terminalInfo(CKTcircuit*, GENinstance* inst, int* count, VoltInfo** table) {
    QuennetInstance* in = asInstance(inst);
    // Before a binding, or after one for a port count below 1, the answer is 0 terminals and a
    // null table.
    const int32_t ports = in ? in->boundPorts : 0;
    if (count) *count = 2 * ports;
    if (table) *table = ports > 0 ? const_cast<VoltInfo*>(terminalTable(ports)) : nullptr;
    return 0;
}

void terminalNode(CKTcircuit*, GENinstance* inst, int index, int* node) {
    QuennetInstance* in = asInstance(inst);
    if (!in || !node || !in->nodes || index < 0 || index >= 2 * in->boundPorts) return;
    *node = in->nodes[index];
}

// --- set-up ----------------------------------------------------------------------

// Reads the model's table and fixes its DC point. False: the model gets no
// matrix elements (every problem was reported).
bool prepareModel(CKTcircuit* ckt, QuennetModel* m) {
    const char* name = m->gen.name;
    if (m->numPorts < 1) {
        quennet_host::error(ckt, "Model '%s': order must be 1 or greater", name);
        return false;
    }
    if (!m->dataFile || !*m->dataFile) {
        quennet_host::error(ckt, "Model '%s': no data file specified", name);
        return false;
    }
    if (m->dcMethod == DcUnknown) {
        quennet_host::warning(ckt, "Model '%s': unknown DC extraction method. Using 'extrapolation'", name);
        // The replacement is stored in the model, so a further set-up does not warn again unless
        // the parameter is set anew.
        m->dcMethod = DcExtrapolate;
    }
    delete m->table;
    // If new throws, setup catches it and the model lives on; without this null, modelFree would
    // delete the old table a second time.
    m->table = nullptr;
    m->table = new FreqTable(m->dataFile, m->numPorts, m->dcMethod);
    std::vector<std::string> messages;
    quennet_ReadDataFile(*m->table, messages);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)  // newest first
        quennet_host::error(ckt, "Model '%s': error in data file: %s", name, it->c_str());
    // The elements were already freed by setup, so the loads skip this model's instances even
    // though its table exists.
    if (!messages.empty()) return false;
    // Below two points the table answers 0 everywhere, even at DC.
    if (m->table->dataPointCount() == 0) {
        quennet_host::error(ckt, "Model '%s': error in data file: no data points", name);
        return false;
    }
    // Values given in the model take the place of both a DC record in the file and the extraction.
    // The file has to be read first: its option line decides whether they are converted from
    // scattering values, and with which resistance.
    if (m->dcParamsGiven) {
        if (!m->dcParams) m->dcParams = SharedArrayRef::newBlock();
        // 64 bits, as the square of a large 32-bit port count would overflow: 50000 ports give
        // 2.5e9.
        const int64_t n2 = int64_t(m->numPorts) * int64_t(m->numPorts);
        const int64_t length = m->dcParams ? m->dcParams->length : 0;
        if (length != n2)
            quennet_host::error(ckt, "Model '%s': expected %lld values for 'dcparams' parameter", name,
                                static_cast<long long>(n2));
        else
            quennet_DcFromParams(*m->table, SharedArrayRef::realData(m->dcParams), length);
    } else {
        m->table->extractDc();
    }
    return true;
}

int setupInstances(CKTcircuit* ckt, QuennetModel* m, int* states) {
    const int32_t ports = m->numPorts;
    for (GENinstance* g = m->gen.firstInstance; g; g = g->next) {
        QuennetInstance* in = asInstance(g);
        ckt->currentInstanceName = g->name;
        if (states) g->firstState = (*states)++;
        freeElements(in);
        // numPorts may have changed since bindTerminals; `nodes` would then have the wrong length
        // for the loops below.
        if (in->boundPorts != ports || !in->nodes) {
            quennet_host::error(ckt,
                                "Instance '%s': model '%s' has %d ports, but the instance was connected for %d",
                                g->name, m->gen.name, ports, in->boundPorts);
            continue;
        }
        const size_t t = size_t(2) * size_t(ports);
        // Row-major over terminals: 2 ports give 4 x 4 = 16 pointers. stamp uses the same order.
        in->elements = static_cast<SpElement**>(calloc(t * t, sizeof(SpElement*)));
        if (!in->elements) return quennet_host::noMem();
        const int32_t* n = in->nodes;
        for (size_t r = 0; r < t; ++r)
            for (size_t c = 0; c < t; ++c) in->elements[r * t + c] = quennet_host::matrixElement(ckt, n[r], n[c]);
    }
    return 0;
}

int setup(SparseMatrix*, GENmodel* models, CKTcircuit* ckt, int* states) {
    // The table and the messages allocate through C++, and an exception must not travel into the
    // host. Running out of memory becomes a return code.
    try {
        for (GENmodel* g = models; g; g = g->next) {
            QuennetModel* m = asModel(g);
            // Pointers of an earlier set-up belong to a matrix that may be gone.
            for (GENinstance* i = g->firstInstance; i; i = i->next) freeElements(asInstance(i));
            // A refused model is left out and the next one is still prepared, so one run can
            // report the problems of several.
            if (!prepareModel(ckt, m)) continue;
            if (int rc = setupInstances(ckt, m, states)) return rc;
        }
    } catch (const std::bad_alloc&) {
        return quennet_host::noMem();
    }
    return 0;
}

// --- loads -------------------------------------------------------------------------

// Adds y between the terminals of ports i and j: + at (2i, 2j) and
// (2i+1, 2j+1), - at (2i, 2j+1) and (2i+1, 2j).
void stamp(SpElement** e, size_t t, size_t i, size_t j, QComplex y, bool withImaginary) {
    // With 2 ports (t = 4), i = 1 and j = 0 the four indices are 8, 13, 9 and 12.
    SpElement* pp = e[(2 * i) * t + 2 * j];
    SpElement* nn = e[(2 * i + 1) * t + 2 * j + 1];
    SpElement* pn = e[(2 * i) * t + 2 * j + 1];
    SpElement* np = e[(2 * i + 1) * t + 2 * j];
    const long double re = y.real(), im = y.imag();
    // Added, not assigned: other devices and other terminals on the same nodes can share these
    // elements.
    pp->real += re;
    nn->real += re;
    pn->real -= re;
    np->real -= re;
    if (withImaginary) {
        pp->imag += im;
        nn->imag += im;
        pn->imag -= im;
        np->imag -= im;
    }
}

// Instances a load may touch: a set-up gave them their elements, and the
// port count is still the one their table, nodes and elements were made for.
template <class F>
void forEachReady(GENmodel* models, F f) {
    for (GENmodel* g = models; g; g = g->next) {
        QuennetModel* m = asModel(g);
        if (!m->table || m->table->ports != m->numPorts) continue;
        for (GENinstance* i = g->firstInstance; i; i = i->next) {
            QuennetInstance* in = asInstance(i);
            if (in->elements && in->boundPorts == m->numPorts) f(m, in);
        }
    }
}

// A port count stepped after set-up (a sweep of numPorts sets it between
// points, with no new set-up): the instance's table, nodes and elements were
// made for another count. Loading nothing would answer as if the device were
// absent, so the point fails with the reason.
int refuseChangedPorts(GENmodel* models, CKTcircuit* ckt) {
    for (GENmodel* g = models; g; g = g->next) {
        QuennetModel* m = asModel(g);
        if (!m->table) continue;
        for (GENinstance* i = g->firstInstance; i; i = i->next) {
            QuennetInstance* in = asInstance(i);
            if (!in->elements || (in->boundPorts == m->numPorts && m->table->ports == m->numPorts)) continue;
            quennet_host::error(ckt, "Instance '%s': model '%s' has %d ports, but the instance was connected for %d",
                                i->name, g->name, m->numPorts, in->boundPorts);
            return badParm();
        }
    }
    return 0;
}

int acLoad(GENmodel* models, CKTcircuit* ckt) {
    // Checked before anything is added, so a refused point gets no partial load from this device.
    if (int rc = refuseChangedPorts(models, ckt)) return rc;
    // omega is in radians per second, the table in hertz: 2 pi * 1e9 gives 1e9.
    const double f = ckt->omega * 0.5 / std::numbers::pi;
    forEachReady(models, [&](QuennetModel* m, QuennetInstance* in) {
        const size_t n = size_t(m->numPorts), t = 2 * n;
        // Scales the whole admittance: a multiplier of 3 acts like three equal devices in
        // parallel.
        const double mult = in->gen.multiplier;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) {
                const QComplex y = m->table->valueAt(f, int(i), int(j));
                stamp(in->elements, t, i, j, QComplex(y.real() * mult, y.imag() * mult), true);
            }
    });
    return 0;
}

// DC and transient loads use the same real conductances from the DC point; the behaviour over
// frequency enters the AC load alone. The model is linear, so only the matrix is added to, and no
// right-hand side.
int load(GENmodel* models, CKTcircuit* ckt) {
    // The first point of a transient from initial conditions holds no network.
    if ((ckt->mode & (CktMode::TranOp | CktMode::Uic)) == (CktMode::TranOp | CktMode::Uic)) return 0;
    if (int rc = refuseChangedPorts(models, ckt)) return rc;
    forEachReady(models, [&](QuennetModel* m, QuennetInstance* in) {
        ckt->currentInstanceName = in->gen.name;
        const size_t n = size_t(m->numPorts), t = 2 * n;
        const double mult = in->gen.multiplier;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j) {
                // At frequency 0 the interpolation gives point 0 full weight and the first data
                // point none. prepareModel made sure there is a data point, as valueAt would
                // answer 0 without it.
                const double g = m->table->valueAt(0.0, int(i), int(j)).real() * mult;
                stamp(in->elements, t, i, j, QComplex(g, 0.0), false);
            }
    });
    return 0;
}

struct Quennet_dev : SPICEdev {
    Quennet_dev() {
        DEVpublic.name = "Quennet";
        DEVpublic.description = "Quennet";
        // Fixed figures for the default of 2 ports; for an instance, terminalInfo gives the real
        // count.
        DEVpublic.numTerminals = 4;
        DEVpublic.terminalNames = kTerminalNames;
        DEVpublic.numInstanceParms = int32_t(std::size(g_instanceParms));
        DEVpublic.instanceParms = g_instanceParms;
        DEVpublic.numModelParms = int32_t(std::size(g_modelParms));
        DEVpublic.modelParms = g_modelParms;
        DEVparam = instanceParam;
        DEVmodParam = modelParam;
        DEVask = instanceAsk;
        DEVmodAsk = modelAsk;
        DEVsetup = setup;
        DEVpzSetup = setup;
        DEVload = load;
        DEVacLoad = acLoad;
        DEVterminalInfo = terminalInfo;
        DEVmodCreate = modelCreate;
        DEVmodFree = modelFree;
        DEVinstCreate = instanceCreate;
        DEVinstFree = instanceFree;
        DEVbindTerminals = bindTerminals;
        DEVterminalNode = terminalNode;
        DEVinstSize = int32_t(sizeof(QuennetInstance));
        DEVmodSize = int32_t(sizeof(QuennetModel));
    }
};

// One device object for the process, built when the plug-in is loaded. Its descriptor points into
// the static tables above, which must therefore live as long.
Quennet_dev g_device;

}  // namespace

SPICEdev* quennet_Device() { return &g_device; }
