// Readbacks: instance quantities that expressions ("R1#pow"), result output
// and the safe-operating-area checks read by an instance name and a quantity
// name. What a device answers itself (its parameters and currents) is read
// from the instance; what it does not know (a voltage between two of its
// terminals, a current per parallel unit, the power it absorbs) is a
// readback, held by a hidden instance of the device type "$internal1" whose
// parameter i is readback i. Every caller thus reads every quantity the same
// way: ckt_AskInstanceParam on the instance and id the lookup returned.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktLocalData.h"

struct CktCircuit;
struct IFparm;
class JString;

// The value kind of a complex readback (AC): the real part in the scalar,
// the imaginary part, a double, in the two words after it, where the
// devices' own complex answers put it.
constexpr int32_t kReadbackKindComplex = 3;

// A derived quantity. Everything it reads (equations, parameter ids) is
// resolved when it is made, so evaluate() does no lookup and no allocation.
class Readback {
public:
    Readback() = default;
    virtual ~Readback() = default;
    Readback(const Readback&) = delete;
    Readback& operator=(const Readback&) = delete;

    // Writes the present value: kind PV_KIND_REAL, or kReadbackKindComplex during
    // an AC analysis. The base answers the empty value (kind 0, all zero).
    virtual void evaluate(CktCircuit* circuit, ParamValue* value);
};

// V(first) - V(second); second -1 is ground.
class NodeReadback : public Readback {
public:
    NodeReadback(int first, int second) : first(first), second(second) {}
    void evaluate(CktCircuit* circuit, ParamValue* value) override;

    int first;
    int second;
};

// A current of the instance, negated when asked in its "n" form, divided by
// the instance's "$multiplier" and "M" (ids -1 when the device has none).
class ScaledCurrentReadback : public Readback {
public:
    ScaledCurrentReadback(GENinstance* instance, int currentId, bool negate);
    void evaluate(CktCircuit* circuit, ParamValue* value) override;

    GENinstance* instance;
    int multiplierId;
    int mId;
    int currentId;
    bool negate;
};

// One terminal's share of a power: V(node) times the terminal current,
// asked of the instance (with the coefficient), or read from the branch
// equation when the instance is none.
struct PowerTerm {
    int nodeEquation = 0;
    GENinstance* instance = nullptr;
    int currentId = 0;
    int coefficient = 1;
    int branchEquation = 0;
};

// The power the instance absorbs: the sum of its terms (0 without any).
class PowerReadback : public Readback {
public:
    PowerReadback() { terms.reserve(10); }
    void evaluate(CktCircuit* circuit, ParamValue* value) override;

    std::vector<PowerTerm> terms;
};

// The power per parallel unit: divided by "$multiplier" and "M".
class ScaledPowerReadback : public PowerReadback {
public:
    explicit ScaledPowerReadback(GENinstance* instance);
    void evaluate(CktCircuit* circuit, ParamValue* value) override;

    GENinstance* instance;
    int multiplierId;
    int mId;
};

// The hidden instance: an instance head followed by the readbacks. The
// position of a readback is its parameter id and never changes.
struct ReadbackInstance : GENinstance {
    std::vector<std::unique_ptr<Readback>> readbacks;
};

// The circuit's readbacks, made on first use and deleted with the circuit.
class LookupInstanceParamData : public CktLocalData {
public:
    static constexpr const char* kClassName = "LookupInstanceParamData";
    static int typeIndex;

    LookupInstanceParamData();
    ~LookupInstanceParamData() override;

    // Appends a readback; its id.
    int add(std::unique_ptr<Readback> readback);

    ReadbackInstance* instance = nullptr;  // owned; in no instance list
    GENmodel* model = nullptr;             // owned; in no model list
};

// Resolves `quantity` of the instance `instanceName`, in this order: an
// instance parameter, a current of the device ("n" form only when `negate`
// is given), "i<current>_m", "pow" and "pow_m", a voltage "v" + terminal
// initials or name. On success ask parm->paramId of *instance, negated when
// *negate comes back set. With probeOnly nothing is created: the answer only
// says whether the quantity exists. Every other successful lookup of a
// derived quantity adds a readback, also when an equal one exists.
bool rb_LookupInstanceQuantity(CktCircuit* circuit, const char* instanceName, const char* quantity,
                               GENinstance** instance, IFparm* parm, bool* negate, bool probeOnly);

// The circuit's readback store, made on first use.
LookupInstanceParamData* rb_GetLookupData(CktCircuit* circuit);

// The ask of "$internal1": readback `id` of the hidden instance, the empty
// value for an id out of range; always 0.
int rb_ReadbackDeviceAsk(CKTdeviceInterface* circuit, GENinstance* instance, int id, ParamValue* value,
                         ParamValue* select);

// The model's name, or the empty text without a model; 0.
int rb_GetHostName(const GENmodel* model, JString& out);
