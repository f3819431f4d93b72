// Readbacks and the lookup of instance quantities by name. A lookup resolves
// every equation number and parameter id once, when the readback is made, so
// reading one at each output point costs a few loads and one or two asks.
#include "monitor/Readbacks.h"

#include <strings.h>

#include <cctype>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktQueries.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/JString.h"

int LookupInstanceParamData::typeIndex = CktLocalData::allocateTypeIndex();

namespace {

// Ties the registration at the end to the type lookup in readbackDeviceType: both must use the
// same name, or the store's model gets type -1.
constexpr const char* kReadbackDeviceName = "$internal1";

// Data types of the descriptors the lookup makes.
constexpr int32_t kTypeReal = IF_REAL;
constexpr int32_t kTypeComplex = 8;
constexpr int32_t kTypeRealOrComplex = 12;

using Complex = std::complex<double>;

// Decides which solution vectors are read and whether a value carries an imaginary part, so store,
// askCurrent and the readers must all go by this one test.
bool inAc(const CktCircuit* c) { return c->analysisKind == AnalysisKindAc; }

// A negative equation reads as 0.0, so a voltage whose second equation is -1 comes out as the
// first node against ground. A missing vector reads as zero too.
double solution(const rhsDouble* vector, int equation) {
    return vector && equation >= 0 ? static_cast<double>(vector[equation]) : 0.0;
}

// The accepted solution, or in AC the complex AC solution.
Complex nodeValue(const CktCircuit* c, int equation) {
    if (inAc(c)) return {solution(c->rhs, equation), solution(c->irhs, equation)};
    return {solution(c->rhsOld, equation), 0.0};
}

// One double is spread over extraWordA and extraWordB, so the copy starts at the first word and
// relies on the second following it directly. Meaningful only for a value filled in AC.
double imaginaryOf(const ParamValue& v) {
    double im = 0.0;
    std::memcpy(&im, &v.extraWordA, sizeof im);
    return im;
}

// Packs a result the way imaginaryOf unpacks it. Outside AC the imaginary part is dropped and the
// extra words keep their old content, so a reader must look at kind first.
void store(const CktCircuit* c, ParamValue* value, Complex x) {
    value->scalar.real = x.real();
    if (inAc(c)) {
        value->kind = kReadbackKindComplex;
        const double im = x.imag();
        static_assert(sizeof(value->extraWordA) + sizeof(value->extraWordB) == sizeof im);
        std::memcpy(&value->extraWordA, &im, sizeof im);
    } else {
        value->kind = PV_KIND_REAL;
    }
}

// The instance's answer for a current: complex in AC (a device puts the
// imaginary part behind the real one), false when it cannot answer.
bool askCurrent(CktCircuit* c, GENinstance* instance, int id, Complex* out) {
    ParamValue v;
    if (id < 0 || ckt_AskInstanceParam(c, instance, id, &v, -1) != 0) return false;
    // A device may answer with an integer, and reading that through scalar.real would give a
    // meaningless number; kind picks the member.
    const double re = v.kind == PV_KIND_INTEGER ? double(v.scalar.integer) : v.scalar.real;
    *out = {re, inAc(c) ? imaginaryOf(v) : 0.0};
    return true;
}

// Divides by the real value of a multiplier parameter, when the device has
// it and answers.
void divideBy(CktCircuit* c, GENinstance* instance, int id, Complex* x) {
    // An id of -1 means that the device has no such parameter. That and a refused ask both leave x
    // undivided, as if the multiplier were 1.
    if (id < 0) return;
    ParamValue v;
    if (ckt_AskInstanceParam(c, instance, id, &v, -1) != 0) return;
    *x /= v.kind == PV_KIND_INTEGER ? double(v.scalar.integer) : v.scalar.real;
}

// Gives -1 for a keyword the device type lacks, the value that divideBy and askCurrent take as
// nothing to ask.
int instanceParamId(GENinstance* instance, const char* keyword) {
    IFparm* row = nullptr;
    return dev_FindInstanceParam(keyword, ckt_InstanceType(instance), &row) && row ? row->paramId : -1;
}

}  // namespace

// --- evaluation ------------------------------------------------------------

void Readback::evaluate(CktCircuit*, ParamValue* value) {
    // The answer for an id that names no readback: a plain zero with both extra words cleared.
    // Derived readbacks replace it.
    value->kind = PV_KIND_PLAIN;
    value->scalar.pointer = nullptr;
    value->scalar.real = 0.0;
    value->extraWordA = value->extraWordB = 0;
}

void NodeReadback::evaluate(CktCircuit* c, ParamValue* value) {
    store(c, value, nodeValue(c, first) - nodeValue(c, second));
}

// Both multiplier ids are resolved here once, so evaluating needs no search by keyword. The
// readback keeps the bare instance pointer, which must stay valid as long as the readback is used.
ScaledCurrentReadback::ScaledCurrentReadback(GENinstance* instance, int currentId, bool negate)
    : instance(instance),
      multiplierId(instanceParamId(instance, "$multiplier")),
      mId(instanceParamId(instance, "M")),
      currentId(currentId),
      negate(negate) {}

void ScaledCurrentReadback::evaluate(CktCircuit* c, ParamValue* value) {
    Complex x;
    if (!askCurrent(c, instance, currentId, &x)) return;
    // The sign is applied here because the lookup reports no negation for a scaled current; the
    // caller must not turn it again.
    if (negate) x = -x;
    // The two multipliers divide one after the other: a current of 6 mA with $multiplier 3 and M 2
    // becomes 2 mA, then 1 mA.
    divideBy(c, instance, multiplierId, &x);
    divideBy(c, instance, mId, &x);
    store(c, value, x);
}

// Adds voltage times current over the terms that buildPower collected. A term without an instance
// takes its current from the solution at branchEquation and ignores the coefficient; the others
// ask the device and apply it.
void PowerReadback::evaluate(CktCircuit* c, ParamValue* value) {
    Complex sum;
    for (const PowerTerm& t : terms) {
        const Complex v = nodeValue(c, t.nodeEquation);
        if (!t.instance) {
            sum += v * nodeValue(c, t.branchEquation);
            continue;
        }
        Complex i;
        // A device that cannot answer adds zero, so one missing current does not spoil the rest of
        // the sum.
        if (!askCurrent(c, t.instance, t.currentId, &i)) i = 0.0;
        sum += double(t.coefficient) * v * i;
    }
    store(c, value, sum);
}

ScaledPowerReadback::ScaledPowerReadback(GENinstance* instance)
    : instance(instance), multiplierId(instanceParamId(instance, "$multiplier")), mId(instanceParamId(instance, "M")) {}

void ScaledPowerReadback::evaluate(CktCircuit* c, ParamValue* value) {
    // The base class leaves the undivided total in value; it is then unpacked, divided and stored
    // again. With $multiplier 2 and M 3, a total of 12 W ends as 2 W.
    PowerReadback::evaluate(c, value);
    if (!instance) return;
    Complex x{value->scalar.real, inAc(c) ? imaginaryOf(*value) : 0.0};
    divideBy(c, instance, multiplierId, &x);
    divideBy(c, instance, mId, &x);
    store(c, value, x);
}

// --- the hidden device and its store ---------------------------------------

namespace {

// Looked up the first time a store is made; a miss is tried again next time.
int readbackDeviceType() {
    static int type = -1;
    if (type < 0) type = dev_FindDeviceType(kReadbackDeviceName);
    return type;
}

}  // namespace

// Builds a model and an instance that stand for no real device, so that a computed quantity can be
// asked for like a device parameter: the instance is this one and the parameter id is an index
// into its readbacks.
LookupInstanceParamData::LookupInstanceParamData() {
    model = new GENmodel{};
    model->hostData = ckt_NewModelHostData(nullptr);
    model->typeIndex = readbackDeviceType();
    instance = new ReadbackInstance();
    instance->model = model;
    instance->hostData = ckt_NewInstanceHostData(nullptr);
    instance->multiplier = 1.0;
    instance->readbacks.reserve(50);
}

// The store owns the instance, the model and their host data. The host data are freed through the
// objects that point to them, so they go before their owners.
LookupInstanceParamData::~LookupInstanceParamData() {
    while (!instance->readbacks.empty()) instance->readbacks.pop_back();
    ckt_FreeInstanceHostData(instance->hostData);
    delete instance;
    ckt_FreeModelHostData(model->hostData);
    delete model;
}

// The returned index becomes the parameter id in the descriptor: 0 for the first readback, 1 for
// the next. Entries are only appended until the store is destroyed, which keeps ids already handed
// out valid.
int LookupInstanceParamData::add(std::unique_ptr<Readback> readback) {
    instance->readbacks.push_back(std::move(readback));
    return static_cast<int>(instance->readbacks.size()) - 1;
}

LookupInstanceParamData* rb_GetLookupData(CktCircuit* circuit) {
    return circuit ? ckt_GetLocalData<LookupInstanceParamData>(circuit) : nullptr;
}

// The hidden device's ask function: id selects the readback that computes the value. An id outside
// the list, or a null instance, gets the zero of the base class, and the return code is 0 in
// either case. The cast requires an instance made as a ReadbackInstance.
int rb_ReadbackDeviceAsk(CKTdeviceInterface* head, GENinstance* instance, int id, ParamValue* value, ParamValue*) {
    static Readback empty;
    CktCircuit* c = ckt_FromDeviceInterface(head);
    const auto* holder = static_cast<ReadbackInstance*>(instance);
    const int count = holder ? static_cast<int>(holder->readbacks.size()) : 0;
    Readback* readback = id >= 0 && id < count ? holder->readbacks[static_cast<size_t>(id)].get() : &empty;
    readback->evaluate(c, value);
    return 0;
}

int rb_GetHostName(const GENmodel* model, JString& out) {
    out = model && model->name ? model->name : "";
    return 0;
}

// --- lookup ----------------------------------------------------------------

namespace {

void describe(IFparm* parm, const char* keyword, int id, int32_t dataType, const char* unit) {
    if (!parm) return;
    *parm = IFparm{};
    // Only the pointer is kept, so the keyword must outlive the descriptor. Callers therefore pass
    // a literal or a name interned in the circuit, not their own buffer.
    parm->keyword = keyword;
    parm->paramId = id;
    parm->dataType = dataType;
    parm->unitName = unit;
    parm->defaultValue.rValue = 0.0;
    parm->givenIndex = -1;
    parm->helpText = "";
}

int32_t currentType(const IFcurrentInfo& info) { return info.currentReserved ? kTypeRealOrComplex : kTypeReal; }

// Names stand in terminal order, and findVoltage and buildPower use the same index for the node
// names. A count of zero or less gives an empty list.
std::vector<JString> terminalNames(CktCircuit* c, GENinstance* instance) {
    const int type = ckt_InstanceType(instance);
    const int count = ckt_GetTerminalCount(c, instance, type);
    std::vector<JString> names(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) ckt_GetTerminalNameString(names[static_cast<size_t>(i)], c, instance, type, i);
    return names;
}

bool initialIs(const JString& name, char letter) {
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    return !name.empty() && std::tolower(static_cast<unsigned char>(name.c_str()[0])) ==
                                std::tolower(static_cast<unsigned char>(letter));
}

// "v" + two terminal initials, "vd" of a two-terminal device, or "v" + a
// terminal name; the voltage's equations.
bool findVoltage(CktCircuit* c, GENinstance* instance, const char* q, int* first, int* second) {
    const size_t n = std::strlen(q);
    // At most three characters pass, so a terminal named after the "v" can have no more than two.
    if (n == 0 || n > 3 || std::tolower(static_cast<unsigned char>(q[0])) != 'v') return false;
    const std::vector<JString> terminals = terminalNames(c, instance);
    const int count = static_cast<int>(terminals.size());
    int a = -1, b = -1;
    if (n == 3) {
        // With terminals d, g, s, b, "vgs" sets a = 1 at g and b = 2 at s, and the loop stops: the
        // voltage is V(g) - V(s). The else keeps one terminal from serving as both ends.
        for (int i = 0; i < count && (a < 0 || b < 0); ++i) {
            if (initialIs(terminals[size_t(i)], q[1]))
                a = i;
            else if (initialIs(terminals[size_t(i)], q[2]))
                b = i;
        }
    } else if (strcasecmp(q, "vd") == 0 && count == 2) {
        // Tested before the terminal names, so on a two-terminal device "vd" is the voltage across
        // it even if a terminal is called d.
        a = 0;
        b = 1;
    }
    if (a < 0 || b < 0) {
        // A pair of initials of which only one matched names no voltage:
        // the whole name decides alone, so "vbx" is not V(b) to ground.
        a = -1;
        b = -1;
        // Only a is set here: "vg" finds terminal g and leaves b at -1, which makes it the voltage
        // to ground.
        for (int i = 0; i < count; ++i)
            if (strcasecmp(terminals[size_t(i)].c_str(), q + 1) == 0) {
                a = i;
                break;
            }
    }
    if (a < 0) return false;
    std::vector<const char*> nodes;
    ckt_GetInstanceNodeNames(c, instance, nodes);
    CktNode* node = nullptr;
    // The outputs are written only after this check, so a caller's values are untouched when the
    // result is false.
    if (size_t(a) >= nodes.size() || ckt_FindNode(c, &node, nodes[size_t(a)]) != 0 || !node) return false;
    *first = node->number;
    *second = -1;
    if (b >= 0 && size_t(b) < nodes.size() && ckt_FindNode(c, &node, nodes[size_t(b)]) == 0 && node)
        *second = node->number;
    return true;
}

// The terms of the instance's power; false when a terminal's node is gone.
bool buildPower(CktCircuit* c, GENinstance* instance, PowerReadback& power) {
    std::vector<const char*> nodes;
    ckt_GetInstanceNodeNames(c, instance, nodes);
    int count = 0;
    // A device that reports no currents is no failure: the term list stays empty and the power
    // reads as zero.
    if (ckt_GetDeviceCurrents(c, instance, &count, nullptr) != 0 || count <= 0) return true;
    std::vector<IFcurrentInfo> currents(static_cast<size_t>(count));
    if (ckt_GetDeviceCurrents(c, instance, &count, currents.data()) != 0) return true;
    // The second call may report another count than the first; the loop must not run past the
    // entries allocated.
    if (count > static_cast<int>(currents.size())) count = static_cast<int>(currents.size());
    const std::vector<JString> terminals = terminalNames(c, instance);
    const std::string instanceName = instance->name ? instance->name : "";
    for (int k = 0; k < count; ++k) {
        const IFcurrentInfo& info = currents[size_t(k)];
        if (info.currentFlags & 2) continue;  // does not flow into the terminals
        const std::string name = info.currentName ? info.currentName : "";
        std::vector<std::string> candidates;
        // With flag 1 a current enters at one terminal and leaves at another: a current named x is
        // matched to xp with +1 and to xn with -1, giving (V(xp) - V(xn)) * I.
        if (info.currentFlags & 1)
            candidates = {name + "p", name + "n"};
        else
            candidates = {name};
        int coefficient = 1;
        for (const std::string& candidate : candidates) {
            // The sign flips before any of the tests below can skip the candidate, so the "n"
            // terminal gets -1 even when the "p" terminal is absent or grounded.
            const int sign = coefficient;
            coefficient = -coefficient;
            size_t t = 0;
            while (t < terminals.size() && strcasecmp(terminals[t].c_str(), candidate.c_str()) != 0) ++t;
            if (t >= terminals.size() || t >= nodes.size()) continue;
            CktNode* node = nullptr;
            if (ckt_FindNode(c, &node, nodes[t]) != 0 || !node) return false;
            if (node->number == 0) continue;  // ground adds nothing
            PowerTerm term;
            term.nodeEquation = node->number;
            CktNode* branch = nullptr;
            // If the circuit has a branch equation named after the instance and this terminal,
            // such as "m1#d", the current comes straight from the solution. Otherwise the device
            // is asked for it at each evaluation.
            if (info.currentIsElement && ckt_FindNode(c, &branch, (instanceName + "#" + candidate).c_str()) == 0 &&
                branch) {
                term.branchEquation = branch->number;
            } else {
                term.instance = instance;
                term.currentId = info.currentParamId;
                // Both terminals of a pair ask for the same parameter, so only the coefficient
                // tells inflow from outflow.
                term.coefficient = sign;
            }
            power.terms.push_back(term);
        }
    }
    return true;
}

bool endsWithM(const char* q, size_t n) {
    return n >= 2 && q[n - 2] == '_' && std::tolower(static_cast<unsigned char>(q[n - 1])) == 'm';
}

}  // namespace

// Tries a device parameter, a terminal current, a scaled current, the power and last a voltage;
// the first match wins, so a device's own parameter hides a computed quantity of the same name.
// The first two return the real instance, the others the hidden one with a readback index as id,
// and the caller asks both in the same way.
bool rb_LookupInstanceQuantity(CktCircuit* circuit, const char* instanceName, const char* quantity,
                               GENinstance** instance, IFparm* parm, bool* negate, bool probeOnly) {
    if (negate) *negate = false;
    if (instance) *instance = nullptr;
    if (!circuit || !instanceName || !quantity) return false;
    GENinstance* found = nullptr;
    int type = -1;
    if (ckt_FindInstance(circuit, &type, &found, instanceName) != 0 || !found) return false;
    // Set before the quantity is known, so it can hold the instance even when the result is false;
    // callers must go by the return value.
    if (instance) *instance = found;
    type = ckt_InstanceType(found);

    IFparm* row = nullptr;
    if (dev_FindInstanceParam(quantity, type, &row) && row) {
        if (parm) *parm = *row;
        return true;
    }

    IFcurrentInfo info{};
    int negated = 0;
    if (ckt_FindDeviceCurrent(circuit, found, quantity, &info, negate ? &negated : nullptr) == 0 &&
        info.currentParamId >= 1) {
        describe(parm, ckt_InternName(circuit, quantity), info.currentParamId, currentType(info), devunit::Amp);
        // Here the device's own parameter is read directly, so the caller has to apply the sign.
        if (negate) *negate = negated != 0;
        return true;
    }

    const size_t n = std::strlen(quantity);
    // Four characters are the least that leave a name between "i" and "_m": "id_m" has n = 4 and
    // gives the one character "d".
    if (n >= 4 && std::tolower(static_cast<unsigned char>(quantity[0])) == 'i' && endsWithM(quantity, n)) {
        const std::string middle(quantity + 1, n - 3);
        info = IFcurrentInfo{};
        negated = 0;
        if (ckt_FindDeviceCurrent(circuit, found, middle.c_str(), &info, &negated) == 0 && info.currentParamId >= 1) {
            // A probe ends before the store is touched: no readback is added and parm is not
            // filled.
            if (probeOnly) return true;
            LookupInstanceParamData* data = rb_GetLookupData(circuit);
            if (!data) return false;
            const int id = data->add(std::make_unique<ScaledCurrentReadback>(found, info.currentParamId, negated != 0));
            // The readback answers complex in AC whatever the device's table
            // says of the current, so it is described as the analysis produces.
            describe(parm, ckt_InternName(circuit, middle.c_str()), id, kTypeRealOrComplex, devunit::Amp);
            if (instance) *instance = data->instance;
            return true;
        }
    }

    const bool pow = strcasecmp(quantity, "pow") == 0;
    const bool powM = strcasecmp(quantity, "pow_m") == 0;
    if (pow || powM) {
        if (probeOnly) return true;
        std::unique_ptr<PowerReadback> power;
        if (powM)
            power = std::make_unique<ScaledPowerReadback>(found);
        else
            power = std::make_unique<PowerReadback>();
        // When a node cannot be found the readback is discarded and the search goes on to the
        // voltages, which refuse "pow" and "pow_m" because neither starts with "v".
        if (buildPower(circuit, found, *power)) {
            LookupInstanceParamData* data = rb_GetLookupData(circuit);
            if (!data) return false;
            const int id = data->add(std::move(power));
            describe(parm, powM ? "pow_m" : "pow", id, kTypeRealOrComplex, devunit::Watt);
            if (instance) *instance = data->instance;
            return true;
        }
    }

    int first = 0, second = -1;
    // Runs for a probe too, so a voltage is confirmed only if its first node exists.
    if (!findVoltage(circuit, found, quantity, &first, &second)) return false;
    if (probeOnly) return true;
    LookupInstanceParamData* data = rb_GetLookupData(circuit);
    if (!data) return false;
    // Each full lookup adds a readback of its own, so asking for the same voltage twice gives two
    // ids.
    const int id = data->add(std::make_unique<NodeReadback>(first, second));
    describe(parm, ckt_InternName(circuit, quantity), id, inAc(circuit) ? kTypeComplex : kTypeRealOrComplex,
             devunit::Volt);
    if (instance) *instance = data->instance;
    return true;
}

namespace {

// The static local is filled once, on the first call, and lives until the program ends, so the
// pointer stays valid for the registry. The ask function is the only behaviour set here.
SPICEdev* readbackDevice() {
    static SPICEdev device = [] {
        SPICEdev d;
        d.DEVpublic.name = kReadbackDeviceName;
        d.DEVpublic.description = kReadbackDeviceName;
        d.DEVask = rb_ReadbackDeviceAsk;
        return d;
    }();
    return &device;
}

DeviceRegistration registerReadbackDevice(readbackDevice);

// Expressions reach the lookup through the circuit layer's hook.
struct InstallReadbackLookup {
    // Installed during static initialisation, so circuit code needs no direct call into this
    // module.
    InstallReadbackLookup() { ckt_SetReadbackLookup(rb_LookupInstanceQuantity); }
} installReadbackLookup;

}  // namespace
