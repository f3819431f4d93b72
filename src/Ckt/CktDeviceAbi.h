// Records that cross the device-library boundary.
//
// A device library is compiled separately from the engine and reads and
// writes these records directly, so their field order, widths and meaning
// are a binary contract.  The layout is frozen for x86-64 (LP64) by the
// static_asserts at the end of this file; the comment on each field gives
// the position of that field in the historical 32-bit layout so that the
// contract stays traceable.  Changing any of these records means changing
// the device-library interface version.
//
// Solution, right-hand-side and matrix values are 80-bit extended reals in
// 16-byte slots (`rhsDouble`); state vectors are doubles.
#ifndef HALVERN_CKT_CKTDEVICEABI_H
#define HALVERN_CKT_CKTDEVICEABI_H

#include <float.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long double rhsDouble;

typedef struct GENmodel GENmodel;
typedef struct GENinstance GENinstance;
typedef struct ParamValue ParamValue;
typedef struct SharedArray SharedArray;
typedef struct ModelHostData ModelHostData;
typedef struct InstanceHostData InstanceHostData;

// ---------------------------------------------------------------------------
// Device-visible head of the circuit record.  `CktCircuit` derives from it,
// so a circuit pointer is a pointer to this head.
// ---------------------------------------------------------------------------
typedef struct CKTdeviceInterface {
    // Pointers at values held in the circuit's option record.
    const double* abstolRef;        // 32-bit: 0
    const double* reltolRef;        // 4
    const double* mosGminRef;       // 8
    const double* oldMosGminRef;    // 12
    const double* tnomRef;          // 16 (kelvin)
    const int32_t* oldMosNoiseRef;  // 20 (flag)
    double gmin;                    // 24
    double integCoeffs[7];          // 32
    double timeStep;                // 88
    double stepHistory[7];          // 96
    double time;                    // 152
    int32_t engineCountA;           // 160 cleared by reset
    int32_t analysisKind;           // 164
    uint32_t mode;                  // 168 CktMode bits
    uint8_t ptaActive;              // 172
    uint8_t padPta[3];
    int32_t nonConvergenceCount;  // 176
    uint32_t padNonConv;
    const char* currentInstanceName;  // 180 interned
    uint32_t reserved184;             // 184
    uint32_t padReserved184;
    rhsDouble* irhs;          // 188 (equations + 1) slots
    rhsDouble* rhs;           // 192
    rhsDouble* rhsOld;        // 196
    uint64_t reserved200;     // 200
    double sourceFactor;      // 208
    double temperature;       // 216 kelvin
    double omega;             // 224
    double* states[8];        // 232 each stateCount long
    void** typeData;          // 264 one word per device type
    int32_t deviceTypeCount;  // 268
    uint32_t padTypeCount;
    // Numerical-engine area (32-bit: 272..311).
    uint64_t engineReserved272;     // 272
    double engineBreakReal;         // 280 read by the transient breakpoint code
    uint64_t engineReserved288[3];  // 288
} CKTdeviceInterface;

// ---------------------------------------------------------------------------
// Head of every model record; the device's own model fields follow.
// ---------------------------------------------------------------------------
struct GENmodel {
    GENinstance* firstInstance;  // 0
    ModelHostData* hostData;     // 4
    const char* name;            // 8 interned
    int32_t typeIndex;           // 12
    uint32_t padType;
    GENmodel* next;  // 16 next model of the same type
};

// ---------------------------------------------------------------------------
// Head of every instance record.  Unless the device type supplies
// DEVterminalNode, one int32 equation number per terminal follows the head
// (see GENinstanceNodes).
// ---------------------------------------------------------------------------
struct GENinstance {
    GENinstance* next;           // 0 next instance of the same model
    GENmodel* model;             // 4
    InstanceHostData* hostData;  // 8
    const char* name;            // 12 interned
    int32_t firstState;          // 16
    int32_t noiseOutputIndex;    // 20 zero at creation
    double multiplier;           // 24 1.0 at creation
    uint8_t multiplierGiven;     // 32 (first byte of a reserved word)
    uint8_t reserved33[7];
};

// Terminal equation numbers that follow the instance head.
static inline int32_t* GENinstanceNodes(GENinstance* inst) {
    return (int32_t*)(void*)((char*)inst + sizeof(GENinstance));
}

// ---------------------------------------------------------------------------
// Reference-counted array shared between parameter values.  Blocks and
// their data are allocated with malloc/calloc and freed with free by
// whichever side drops the count to zero (host and libraries share the C
// run-time heap).  Element type by slot: doubles (realArray), any
// (secondArray), text pointers not owned by the block (textArray).
// ---------------------------------------------------------------------------
struct SharedArray {
    void* data;        // 0 first element or null
    int32_t length;    // 4 elements behind data
    int32_t refCount;  // 8 holders; a new block starts at 1
};

// Value kinds of ParamValue.
enum {
    PV_KIND_PLAIN = 0,    // scalar read by the parameter's declared type
    PV_KIND_INTEGER = 1,  // integer or flag (device framework convention)
    PV_KIND_REAL = 2,
    PV_KIND_EXPRTEXT = 4,     // circuit-dependent expression text in scalar
    PV_KIND_PARSETREE = 7,    // compiled parse tree in scalar, handed over
    PV_KIND_PARAMEXPR = 9,    // interned parameter expression text, parseMode
    PV_KIND_REALVECTOR = 10,  // realArray
    PV_KIND_TEXTVECTOR = 11   // textArray
};

typedef union ParamScalar {
    double real;
    int32_t integer;
    const char* text;
    void* pointer;
} ParamScalar;

// ---------------------------------------------------------------------------
// The value record of every parameter set and ask (the device framework's
// IFvalue).  On LP64 a text pointer fills the whole scalar, so the parse
// mode of kinds 4 and 9 (the scalar's second word in the 32-bit layout) has
// its own field in the padding behind `kind`.
// ---------------------------------------------------------------------------
struct ParamValue {
    int32_t kind;              // 0
    int32_t parseMode;         // (32-bit: 20, second word of scalar)
    SharedArray* realArray;    // 4
    SharedArray* secondArray;  // 8
    SharedArray* textArray;    // 12
    ParamScalar scalar;        // 16
    int32_t extraWordA;        // 24
    int32_t extraWordB;        // 28
    ParamValue* target;        // 32 the record itself

#ifdef __cplusplus
    ParamValue() noexcept { clear(); }
    explicit ParamValue(double r) noexcept {
        clear();
        kind = PV_KIND_REAL;
        scalar.real = r;
    }
    ParamValue(const ParamValue& o) noexcept { copyFrom(o); }
    ParamValue& operator=(const ParamValue& o) noexcept;
    ~ParamValue();

    // Back to the freshly made state, releasing any arrays.
    void reset() noexcept;

private:
    void clear() noexcept {
        kind = 0;
        parseMode = 0;
        realArray = secondArray = textArray = nullptr;
        scalar.pointer = nullptr;
        scalar.real = 0.0;
        extraWordA = extraWordB = 0;
        target = this;
    }
    void copyFrom(const ParamValue& o) noexcept;
#endif
};

#ifdef __cplusplus
}  // extern "C"

// ---------------------------------------------------------------------------
// Handle operations on SharedArray.  Inline so that device libraries use the
// very same code as the engine.
// ---------------------------------------------------------------------------
namespace SharedArrayRef {

inline SharedArray* newBlock() noexcept {
    SharedArray* b = static_cast<SharedArray*>(malloc(sizeof(SharedArray)));
    if (b) {
        b->data = nullptr;
        b->length = 0;
        b->refCount = 1;
    }
    return b;
}

inline void freeBlock(SharedArray* b) noexcept {
    free(b->data);
    free(b);
}

// Drop one holder; the last holder frees block and data.
inline void release(SharedArray*& h) noexcept {
    if (!h) return;
    if (--h->refCount <= 0) freeBlock(h);
    h = nullptr;
}
inline void releaseReal(SharedArray*& h) noexcept { release(h); }
inline void releaseSlot2(SharedArray*& h) noexcept { release(h); }
inline void releaseSlot3(SharedArray*& h) noexcept { release(h); }

// `target` drops its old block and takes the source block (null stays null).
inline void share(SharedArray*& target, SharedArray* source) noexcept {
    if (target == source) return;
    release(target);
    if (source) ++source->refCount;
    target = source;
}

// Copy before write: afterwards the handle names a block held by nobody
// else.  elemSize is the size of one element.  Returns false when memory
// runs out (the handle is then unchanged).
inline bool detach(SharedArray*& h, size_t elemSize) noexcept {
    if (!h) {
        h = newBlock();
        return h != nullptr;
    }
    if (h->refCount == 1) return true;
    SharedArray* nb = newBlock();
    if (!nb) return false;
    if (h->data && h->length > 0) {
        nb->data = malloc(static_cast<size_t>(h->length) * elemSize);
        if (!nb->data) {
            free(nb);
            return false;
        }
        memcpy(nb->data, h->data, static_cast<size_t>(h->length) * elemSize);
        nb->length = h->length;
    }
    --h->refCount;
    h = nb;
    return true;
}

// Detach, then replace the contents by n zeroed reals.
inline bool resizeReal(SharedArray*& h, int32_t n) noexcept {
    if (n < 0) n = 0;
    if (!detach(h, sizeof(double))) return false;
    free(h->data);
    h->data = nullptr;
    h->length = 0;
    if (n > 0) {
        h->data = calloc(static_cast<size_t>(n), sizeof(double));
        if (!h->data) return false;
        h->length = n;
    }
    return true;
}

inline double* realData(SharedArray* h) noexcept { return h ? static_cast<double*>(h->data) : nullptr; }
inline const char** textData(SharedArray* h) noexcept { return h ? static_cast<const char**>(h->data) : nullptr; }

}  // namespace SharedArrayRef

inline void ParamValue::copyFrom(const ParamValue& o) noexcept {
    kind = o.kind;
    parseMode = o.parseMode;
    scalar = o.scalar;
    extraWordA = o.extraWordA;
    extraWordB = o.extraWordB;
    realArray = o.realArray;
    secondArray = o.secondArray;
    textArray = o.textArray;
    if (realArray) ++realArray->refCount;
    if (secondArray) ++secondArray->refCount;
    if (textArray) ++textArray->refCount;
    target = this;
}

inline ParamValue& ParamValue::operator=(const ParamValue& o) noexcept {
    if (this != &o) {
        SharedArray* oldText = textArray;
        SharedArray* oldSecond = secondArray;
        SharedArray* oldReal = realArray;
        copyFrom(o);
        SharedArrayRef::releaseSlot3(oldText);
        SharedArrayRef::releaseSlot2(oldSecond);
        SharedArrayRef::releaseReal(oldReal);
    }
    return *this;
}

inline ParamValue::~ParamValue() {
    SharedArrayRef::releaseSlot3(textArray);
    SharedArrayRef::releaseSlot2(secondArray);
    SharedArrayRef::releaseReal(realArray);
}

inline void ParamValue::reset() noexcept {
    SharedArrayRef::releaseSlot3(textArray);
    SharedArrayRef::releaseSlot2(secondArray);
    SharedArrayRef::releaseReal(realArray);
    clear();
}

#endif  // __cplusplus

// ---------------------------------------------------------------------------
// Frozen LP64 layout.
// ---------------------------------------------------------------------------
#ifdef __cplusplus
#define HALVERN_ABI_ASSERT(c, m) static_assert(c, m)
#else
#define HALVERN_ABI_ASSERT(c, m) _Static_assert(c, m)
#endif

HALVERN_ABI_ASSERT(sizeof(void*) == 8, "the device ABI is defined for LP64");
HALVERN_ABI_ASSERT(sizeof(long double) == 16 && LDBL_MANT_DIG == 64,
                   "rhsDouble must be the 80-bit extended real in a 16-byte slot");

HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, abstolRef) == 0, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, oldMosNoiseRef) == 40, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, gmin) == 48, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, integCoeffs) == 56, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, timeStep) == 112, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, stepHistory) == 120, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, time) == 176, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, engineCountA) == 184, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, analysisKind) == 188, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, mode) == 192, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, ptaActive) == 196, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, nonConvergenceCount) == 200, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, currentInstanceName) == 208, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, reserved184) == 216, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, irhs) == 224, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, rhs) == 232, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, rhsOld) == 240, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, reserved200) == 248, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, sourceFactor) == 256, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, temperature) == 264, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, omega) == 272, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, states) == 280, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, typeData) == 344, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, deviceTypeCount) == 352, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, engineReserved272) == 360, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, engineBreakReal) == 368, "");
HALVERN_ABI_ASSERT(offsetof(CKTdeviceInterface, engineReserved288) == 376, "");
HALVERN_ABI_ASSERT(sizeof(CKTdeviceInterface) == 400, "");

HALVERN_ABI_ASSERT(offsetof(GENmodel, firstInstance) == 0, "");
HALVERN_ABI_ASSERT(offsetof(GENmodel, hostData) == 8, "");
HALVERN_ABI_ASSERT(offsetof(GENmodel, name) == 16, "");
HALVERN_ABI_ASSERT(offsetof(GENmodel, typeIndex) == 24, "");
HALVERN_ABI_ASSERT(offsetof(GENmodel, next) == 32, "");
HALVERN_ABI_ASSERT(sizeof(GENmodel) == 40, "");

HALVERN_ABI_ASSERT(offsetof(GENinstance, next) == 0, "");
HALVERN_ABI_ASSERT(offsetof(GENinstance, model) == 8, "");
HALVERN_ABI_ASSERT(offsetof(GENinstance, hostData) == 16, "");
HALVERN_ABI_ASSERT(offsetof(GENinstance, name) == 24, "");
HALVERN_ABI_ASSERT(offsetof(GENinstance, firstState) == 32, "");
HALVERN_ABI_ASSERT(offsetof(GENinstance, noiseOutputIndex) == 36, "");
HALVERN_ABI_ASSERT(offsetof(GENinstance, multiplier) == 40, "");
HALVERN_ABI_ASSERT(offsetof(GENinstance, multiplierGiven) == 48, "");
HALVERN_ABI_ASSERT(sizeof(GENinstance) == 56, "");

HALVERN_ABI_ASSERT(offsetof(SharedArray, data) == 0, "");
HALVERN_ABI_ASSERT(offsetof(SharedArray, length) == 8, "");
HALVERN_ABI_ASSERT(offsetof(SharedArray, refCount) == 12, "");
HALVERN_ABI_ASSERT(sizeof(SharedArray) == 16, "");

HALVERN_ABI_ASSERT(offsetof(ParamValue, kind) == 0, "");
HALVERN_ABI_ASSERT(offsetof(ParamValue, parseMode) == 4, "");
HALVERN_ABI_ASSERT(offsetof(ParamValue, realArray) == 8, "");
HALVERN_ABI_ASSERT(offsetof(ParamValue, secondArray) == 16, "");
HALVERN_ABI_ASSERT(offsetof(ParamValue, textArray) == 24, "");
HALVERN_ABI_ASSERT(offsetof(ParamValue, scalar) == 32, "");
HALVERN_ABI_ASSERT(offsetof(ParamValue, extraWordA) == 40, "");
HALVERN_ABI_ASSERT(offsetof(ParamValue, extraWordB) == 44, "");
HALVERN_ABI_ASSERT(offsetof(ParamValue, target) == 48, "");
HALVERN_ABI_ASSERT(sizeof(ParamValue) == 56, "");

#undef HALVERN_ABI_ASSERT

#endif  // HALVERN_CKT_CKTDEVICEABI_H
