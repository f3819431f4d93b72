// The device framework: what every built-in device file builds on. Its
// parameter rows (dev_Param with named flags and units), the loop over a
// type's models and instances, solution and matrix access, DEVask answers,
// and the analysis, mode and temperature constants (Ckt/CktMode.h). A device
// file ends with its DeviceRegistration object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktLocalData.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "matrix/SparseMatrix.h"

// --- parameter rows -------------------------------------------------------------

// The access of most rows: set by the netlist and asked back.
inline constexpr int32_t PARAM_SET_ASK = PARAM_READABLE | PARAM_WRITEABLE;

// One row built field by field: keyword, id, type code | access flags, unit,
// default, given-flag number. For tables whose flag numbers are spelled out.
constexpr IFparm dev_Param(const char* keyword, int32_t id, int32_t flags, const char* unit, double def,
                           int32_t given) {
    return IFparm{keyword, id, flags, unit, {.rValue = def}, given, 0.0, 0.0, "", nullptr};
}

// The byte offset of a record field: the id of a row stored at that field.
#define DEV_FIELD(Record, field) static_cast<int32_t>(offsetof(Record, field))

// One row of a parameter table, read like a datasheet line:
//   dev_Row{"tc1", DEV_FIELD(ResInstance, tc1), kReal, devunit::Unknown, 0, "first-order temperature coefficient"}
// keyword, id (a byte offset below 10000), type code | access flags, unit,
// default (stored as a real whatever the type) and a one-line description.
//
// A row owns the next one-byte given flag of its record's `given` array
// unless it says otherwise: sameFlagAs() shares the flag of an earlier row
// (an alias keyword that must read as given when either is), flagAt() names
// the position outright (a record whose flag order is not the table's; no
// other row of that table then owns a flag by order), flagAfterOthers()
// puts it after all the flags rows own by order (a record that added the
// flag after the others), givenNumber()
// puts a fixed number (0 or -1 for asked-only rows, the head's multiplier
// flag). dev_Table turns the rows into the table the circuit reads, the
// flags numbered by their position among the rows that own one. within()
// gives the bounds the model binding holds a given value to.
struct dev_Row {
    enum class Given : uint8_t { Own, Alias, At, Fixed, AfterOthers };

    const char* keyword;
    int32_t id;
    int32_t flags;
    const char* unit;
    double def;
    const char* description = "";
    Given given = Given::Own;
    const char* aliasOf = nullptr;
    int32_t fixedGiven = 0;
    double minValue = 0.0;
    double maxValue = 0.0;

    constexpr dev_Row sameFlagAs(const char* keywordOfOwner) const {
        dev_Row r = *this;
        r.given = Given::Alias;
        r.aliasOf = keywordOfOwner;
        return r;
    }
    // A flag at a fixed position of the `given` array: for a record whose
    // flag order is not the table's.
    constexpr dev_Row flagAt(int32_t position) const {
        dev_Row r = *this;
        r.given = Given::At;
        r.fixedGiven = position;
        return r;
    }
    constexpr dev_Row within(double lo, double hi) const {
        dev_Row r = *this;
        r.minValue = lo;
        r.maxValue = hi;
        return r;
    }
    // A flag after every flag the rows own by order, in row order among
    // such rows: for a record that added it after the others.
    constexpr dev_Row flagAfterOthers() const {
        dev_Row r = *this;
        r.given = Given::AfterOthers;
        return r;
    }
    constexpr dev_Row noFlag() const { return givenNumber(0); }
    constexpr dev_Row givenNumber(int32_t n) const {
        dev_Row r = *this;
        r.given = Given::Fixed;
        r.fixedGiven = n;
        return r;
    }
};

// The head's multiplier, a hidden row of every instance table that has one.
namespace dev_detail {

constexpr bool sameKeyword(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Not constant: reaching it in a constant evaluation stops the build.
inline void badRowTable(const char*) {}

}  // namespace dev_detail

// The position of `keyword`'s given flag among the flag-owning rows.
// Rows are a C array or a std::array of dev_Row.
template <class Rows>
inline constexpr size_t dev_RowCount = sizeof(Rows) / sizeof(dev_Row);

template <class Rows>
constexpr int dev_GivenPosition(const Rows& rows, const char* keyword) {
    constexpr size_t N = dev_RowCount<Rows>;
    int pos = 0, after = 0;
    for (size_t i = 0; i < N; ++i) {
        const dev_Row& r = rows[i];
        if (dev_detail::sameKeyword(r.keyword, keyword)) {
            if (r.given == dev_Row::Given::Own) return pos;
            if (r.given == dev_Row::Given::At) return r.fixedGiven;
            if (r.given == dev_Row::Given::Alias) return dev_GivenPosition(rows, r.aliasOf);
            if (r.given == dev_Row::Given::AfterOthers) {
                int owned = 0;
                for (size_t j = 0; j < N; ++j) owned += rows[j].given == dev_Row::Given::Own;
                return owned + after;
            }
            dev_detail::badRowTable("row without a flag of its own");
            return -1;
        }
        if (r.given == dev_Row::Given::Own) ++pos;
        if (r.given == dev_Row::Given::AfterOthers) ++after;
    }
    dev_detail::badRowTable("no row of that keyword");
    return -1;
}

// The length of the record's `given` array the rows describe: one past the
// highest flag position.
template <class Rows>
constexpr int dev_GivenCount(const Rows& rows) {
    int n = 0;
    bool own = false, at = false;
    for (const dev_Row& r : rows) {
        own |= r.given == dev_Row::Given::Own || r.given == dev_Row::Given::AfterOthers;
        at |= r.given == dev_Row::Given::At;
        if (r.given == dev_Row::Given::Own || r.given == dev_Row::Given::At || r.given == dev_Row::Given::AfterOthers) {
            int pos = dev_GivenPosition(rows, r.keyword);
            if (pos + 1 > n) n = pos + 1;
        }
    }
    if (own && at) dev_detail::badRowTable("flags by order and by position in one table");
    return n;
}

// The table of `rows` for records of type Record. Built as a constant
// (constinit at the use), so a row whose flag has no place, an alias of no
// earlier owner, or more flags than the record's `given` array holds stops
// the build. Record is void for a table whose flags the circuit keeps, one
// per row: rows without a fixed number get 0.
template <class Record, class Rows>
constexpr std::array<IFparm, dev_RowCount<Rows>> dev_Table(const Rows& rows) {
    constexpr size_t N = dev_RowCount<Rows>;
    std::array<IFparm, N> out{};
    int32_t base = 0;
    if constexpr (!std::is_void_v<Record>) {
        base = static_cast<int32_t>(offsetof(Record, given));
        if (dev_GivenCount(rows) > 0 && dev_GivenCount(rows) != static_cast<int>(sizeof(Record::given)))
            dev_detail::badRowTable("flag rows and the record's given array differ in length");
    }
    for (size_t i = 0; i < N; ++i) {
        const dev_Row& r = rows[i];
        int32_t given = r.fixedGiven;
        if (r.given != dev_Row::Given::Fixed) {
            if (r.given == dev_Row::Given::Alias) {
                bool earlier = false;
                for (size_t j = 0; j < i; ++j) earlier |= dev_detail::sameKeyword(rows[j].keyword, r.aliasOf);
                if (!earlier) dev_detail::badRowTable("alias of no earlier row");
            }
            if constexpr (std::is_void_v<Record>)
                given = 0;
            else
                given = base + dev_GivenPosition(rows, r.keyword);
        }
        out[i] = IFparm{r.keyword, r.id, r.flags, r.unit, {.rValue = r.def}, given, 0.0, 0.0, r.description, nullptr};
        out[i].minValue = r.minValue;
        out[i].maxValue = r.maxValue;
    }
    return out;
}

// Rows shared by several tables followed by a table's own.
template <size_t A, size_t B>
constexpr std::array<dev_Row, A + B> dev_Rows(const std::array<dev_Row, A>& first, const std::array<dev_Row, B>& then) {
    std::array<dev_Row, A + B> out{};
    for (size_t i = 0; i < A; ++i) out[i] = first[i];
    for (size_t i = 0; i < B; ++i) out[A + i] = then[i];
    return out;
}

// --- models and instances -------------------------------------------------------

// The next record of a model or instance list: a device record begins with
// its head `gen`; a type whose records are the bare head uses GENmodel or
// GENinstance itself.
template <class Record>
Record* dev_Next(Record* r) {
    if constexpr (requires { r->gen.next; })
        return reinterpret_cast<Record*>(r->gen.next);
    else
        return reinterpret_cast<Record*>(r->next);
}

template <class Model>
GENinstance* dev_FirstInstance(Model* m) {
    if constexpr (requires { m->gen.firstInstance; })
        return m->gen.firstInstance;
    else
        return m->firstInstance;
}

template <class Record>
const char* dev_NameOf(Record* r) {
    if constexpr (requires { r->gen.name; })
        return r->gen.name;
    else
        return r->name;
}

// A type's model list, or a model's instance list, as a range:
//   for (ResModel* model : dev_Chain<ResModel>(models))
//       for (ResInstance* inst : dev_Chain<ResInstance>(model->gen.firstInstance)) ...
template <class Record>
class dev_Chain {
public:
    template <class Head>
    explicit dev_Chain(Head* first) : first_(reinterpret_cast<Record*>(first)) {}

    class iterator {
    public:
        explicit iterator(Record* r) : r_(r) {}
        Record* operator*() const { return r_; }
        iterator& operator++() {
            r_ = dev_Next(r_);
            return *this;
        }
        bool operator!=(const iterator& o) const { return r_ != o.r_; }

    private:
        Record* r_;
    };
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(nullptr); }

private:
    Record* first_;
};

// Fetching instance records ahead of a loop over them. A type's instances
// are a linked list whose records lie wherever they were allocated, so a
// loop that only follows the links waits for every record in turn; asking
// for the record two links on while the current one is worked on hides that
// wait. Always inlined: as calls of their own they read as functions without
// effect, and the compiler drops them.
[[gnu::always_inline]] inline void dev_PrefetchRecord(const void* record, size_t bytes) {
    if (!record || bytes == 0) return;
    const char* at = static_cast<const char*>(record);
    for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(at + off);
    __builtin_prefetch(at + bytes - 1);
}

// The record after `next`: `next` was fetched the same way one step
// earlier, so reading its link costs no wait.
template <class Inst>
[[gnu::always_inline]] inline void dev_PrefetchAfter(Inst* next) {
    if (next) dev_PrefetchRecord(dev_Next(next), sizeof(Inst));
}

// The circuit carves a type's records one after another in list order, so
// the distance from a record to the next is most often the distance to the
// one after that too: the record that far on down the same stride is
// fetched before the links reach it. Computed as an integer, since where
// the stride does not hold (another block, a record made by the device
// itself) the address names nothing, and a fetch of it is only lost.
inline constexpr int kDevStrideAhead = 6;
inline constexpr size_t kDevStrideBytes = 512;

template <class Inst>
[[gnu::always_inline]] inline void dev_PrefetchStride(const Inst* inst, const Inst* next) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(next);
    const uintptr_t ahead = at + uintptr_t(kDevStrideAhead) * (at - reinterpret_cast<uintptr_t>(inst));
    constexpr size_t bytes = sizeof(Inst) < kDevStrideBytes ? sizeof(Inst) : kDevStrideBytes;
    for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(reinterpret_cast<const void*>(ahead + off));
}

namespace dev_detail {

// One model's instances, each fetched ahead and named as the current one.
template <class Inst, class Model, class F>
[[gnu::always_inline]] inline int eachInstanceOf(Model* model, CKTdeviceInterface* ckt, F& perInstance) {
    Inst* first = reinterpret_cast<Inst*>(dev_FirstInstance(model));
    if (first) dev_PrefetchRecord(dev_Next(first), sizeof(Inst));
    for (Inst* inst = first; inst; inst = dev_Next(inst)) {
        Inst* next = dev_Next(inst);
        if (next) dev_PrefetchStride(inst, next);
        dev_PrefetchAfter(next);
        ckt->currentInstanceName = dev_NameOf(inst);
        if (int r = perInstance(model, inst)) return r;
    }
    return 0;
}

}  // namespace dev_detail

// What `perModel` answers to go on with the next model without visiting this
// one's instances (a model that failed its checks).
inline constexpr int dev_SkipInstances = -1;

// The one loop over a type's records: every instance of every model, in
// list order, with the record at hand named as the circuit's current one
// (fault reports name it). `perModel(model)` runs first for each model, also
// one without instances, with the model named; `perInstance(model, inst)`
// for each of its instances. Stops at and answers the first nonzero result
// of either, except dev_SkipInstances from `perModel`.
template <class Model, class Inst, class M, class F>
int dev_ForEachInstance(GENmodel* models, CKTdeviceInterface* ckt, M&& perModel, F&& perInstance) {
    for (Model* model : dev_Chain<Model>(models)) {
        ckt->currentInstanceName = dev_NameOf(model);
        if (int r = perModel(model)) {
            if (r == dev_SkipInstances) continue;
            return r;
        }
        if (int r = dev_detail::eachInstanceOf<Inst>(model, ckt, perInstance)) return r;
    }
    return 0;
}

// The same without work per model: the load loop.
template <class Model, class Inst, class F>
int dev_ForEachInstance(GENmodel* models, CKTdeviceInterface* ckt, F&& perInstance) {
    for (Model* model : dev_Chain<Model>(models)) {
        if (int r = dev_detail::eachInstanceOf<Inst>(model, ckt, perInstance)) return r;
    }
    return 0;
}

// The same for a pass that reads little of each record, such as a linear
// element's load: only the record as far on down the stride is fetched
// ahead, without the fetch of the one after the next (one more read of a
// link and a record's worth of fetches per instance, which such a pass
// cannot hide). Where the stride breaks, at the end of a block, a few
// records are met unfetched.
template <class Model, class Inst, class F>
int dev_ForEachInstanceAlongStride(GENmodel* models, CKTdeviceInterface* ckt, F&& perInstance) {
    for (Model* model : dev_Chain<Model>(models)) {
        for (Inst* inst = reinterpret_cast<Inst*>(dev_FirstInstance(model)); inst;) {
            Inst* next = dev_Next(inst);
            if (next) dev_PrefetchStride(inst, next);
            ckt->currentInstanceName = dev_NameOf(inst);
            if (int r = perInstance(model, inst)) return r;
            inst = next;
        }
    }
    return 0;
}

// A search of a type's instances, such as for a branch by name: the first
// instance `match(inst)` accepts, or null. Not a visit of each instance, so
// the circuit's current instance (that of the device asking) stays.
template <class Model, class Inst, class P>
Inst* dev_FindInstance(GENmodel* models, P&& match) {
    for (Model* model : dev_Chain<Model>(models))
        for (Inst* inst = reinterpret_cast<Inst*>(dev_FirstInstance(model)); inst; inst = dev_Next(inst))
            if (match(inst)) return inst;
    return nullptr;
}

// The circuit record behind the device-visible head.
inline CktCircuit* dev_Circuit(CKTdeviceInterface* ckt) { return static_cast<CktCircuit*>(ckt); }

// --- compact load images --------------------------------------------------------

// A linear element's transient load needs a few fields spread over several
// lines of a record of some 300 bytes; once a circuit's records outgrow the
// caches, the pass waits on memory for each one. A load image holds just
// what the pass reads, one entry per instance in the order the loop walks
// them, so the pass streams a few tens of bytes per device instead.
//
// The image is a copy, and a stale copy is a wrong answer: the device drops
// it wherever what it copies may change (set-up, temperature, any parameter
// of an instance or a model), the circuit drops it at every reset and
// before every run, and each pass checks that the lists of models and their
// first instances are those it was built from (a new model or instance
// heads its list). The next pass that wants it builds it again.
template <class Entry>
class dev_LoadImage : public CktLocalData {
public:
    void onCircuitReset() override { drop(); }
    bool checkBeforeRun(CktCircuit*, int) override {
        drop();
        return true;
    }
    void drop() { built_ = false; }

    // Built for `models` as the lists stand now.
    bool fits(GENmodel* models) const {
        if (!built_) return false;
        size_t k = 0;
        for (GENmodel* m = models; m; m = m->next, ++k)
            if (k == shape_.size() || shape_[k].model != m || shape_[k].first != m->firstInstance) return false;
        return k == shape_.size();
    }

    // One entry per instance, `entryOf(inst)` in the loop's order.
    template <class Model, class Inst, class F>
    void build(GENmodel* models, F&& entryOf) {
        entries.clear();
        shape_.clear();
        lastName = nullptr;
        // Made at the size it ends at: it is built in a running transient,
        // near the run's peak, where a grown vector's spare capacity and the
        // copy that would trim it both count.
        size_t count = 0;
        for (Model* model : dev_Chain<Model>(models))
            for (Inst* inst = reinterpret_cast<Inst*>(model->gen.firstInstance); inst; inst = dev_Next(inst)) ++count;
        if (entries.capacity() > count) std::vector<Entry>().swap(entries);
        entries.reserve(count);
        for (Model* model : dev_Chain<Model>(models)) {
            shape_.push_back({&model->gen, model->gen.firstInstance});
            for (Inst* inst : dev_Chain<Inst>(model->gen.firstInstance)) {
                entries.push_back(entryOf(inst));
                lastName = inst->gen.name;
            }
        }
        built_ = true;
        ++builds_;
    }

    // Its builds so far: what is derived from one build (an output's map
    // of its asks onto the entries) is stale once the count moves.
    uint64_t builds() const { return builds_; }

    std::vector<Entry> entries;
    // The instance the loop names last, so that a pass over the image
    // leaves the circuit's current instance where the loop would.
    const char* lastName = nullptr;

private:
    struct Shape {
        GENmodel* model;
        GENinstance* first;
    };
    std::vector<Shape> shape_;
    bool built_ = false;
    uint64_t builds_ = 0;
};

// The image of a circuit, made on first use; null for a circuit without a
// slot for it.
template <class Image>
Image* dev_LoadImageOf(CKTdeviceInterface* ckt) {
    return ckt ? ckt_GetLocalData<Image>(dev_Circuit(ckt)) : nullptr;
}

// Drops the image of the circuit `ckt`, or when a caller gives none, of the
// circuit that holds `inst`.
template <class Image>
void dev_DropLoadImage(CKTdeviceInterface* ckt, const GENinstance* inst = nullptr) {
    CktCircuit* circuit = ckt ? dev_Circuit(ckt) : (inst && inst->hostData ? inst->hostData->circuit : nullptr);
    if (!circuit) return;
    if (Image* image = ckt_FindLocalData<Image>(circuit)) image->drop();
}

// A solution entry; ground (0) and unassigned (-1) equations read 0.
inline double dev_Solution(const rhsDouble* v, int eq) { return (v && eq > 0) ? static_cast<double>(v[eq]) : 0.0; }

inline void dev_AddReal(SpElement* e, long double v) { e->real += v; }

// Ground rows are not stored in the right-hand side.
inline void dev_AddRhs(rhsDouble* rhs, int eq, double v) {
    if (rhs && eq > 0) rhs[eq] += v;
}

// A conductance g between nodes p and n, through the entries (p, p), (n, n),
// (p, n) and (n, p) of e, widened once by the caller: its negative in the
// wide form is exact, so these are the sums of adding -g. A grounded
// terminal's entries are the matrix's one ground element, which nothing
// reads: adding into it would chain every grounded device's load through
// that one slot.
[[gnu::always_inline]] inline void dev_AddConductance(SpElement* const* e, int p, int n, long double g) {
    if (p != 0) e[0]->real += g;
    if (n != 0) e[1]->real += g;
    if (p != 0 && n != 0) {
        e[2]->real -= g;
        e[3]->real -= g;
    }
}

// Suffix of an internal branch node: the type's first terminal name.
inline const char* dev_FirstTerminalName(const GENmodel* model) {
    SPICEdev* dev = nullptr;
    if (dev_TryGetDevice(model->typeIndex, &dev) && dev->DEVpublic.terminalNames)
        return dev->DEVpublic.terminalNames[0];
    return "p";
}

// --- answers of DEVask ----------------------------------------------------------

inline void dev_SetReal(IFvalue* v, double x) {
    v->kind = PV_KIND_REAL;
    v->scalar.real = x;
}

inline void dev_SetInteger(IFvalue* v, int32_t x) {
    v->kind = PV_KIND_INTEGER;
    v->scalar.real = 0.0;
    v->scalar.integer = x;
}

// A complex result: the imaginary part follows the real scalar.
inline void dev_SetComplex(IFvalue* v, double re, double im) {
    dev_SetReal(v, re);
    static_assert(sizeof(v->extraWordA) + sizeof(v->extraWordB) == sizeof(double));
    std::memcpy(&v->extraWordA, &im, sizeof im);
}

inline int dev_SetVector(IFvalue* v, const double* data, int n) {
    if (!SharedArrayRef::resizeReal(v->realArray, n)) return E_NOMEM;
    if (n > 0) std::memcpy(v->realArray->data, data, static_cast<size_t>(n) * sizeof(double));
    v->kind = PV_KIND_REALVECTOR;
    return 0;
}

// Entries of a real vector handed to DEVparam; 0 when there is none.
inline int dev_VectorLength(const IFvalue* value) {
    return (value && value->realArray && value->realArray->data) ? value->realArray->length : 0;
}

// "$multiplier" is the multiplier of the common instance head. The circuit's
// offset store serves only the device's own part of a record (the head also
// holds the engine's pointers), so the devices handle this one head field.
constexpr int32_t DEV_MULTIPLIER_ID = static_cast<int32_t>(offsetof(GENinstance, multiplier));
constexpr int32_t DEV_MULTIPLIER_GIVEN = static_cast<int32_t>(offsetof(GENinstance, multiplierGiven));

// The head's multiplier: a hidden row of the instance tables that take one.
constexpr dev_Row dev_MultiplierRow() {
    return dev_Row{"$multiplier",
                   DEV_MULTIPLIER_ID,
                   IF_REAL | PARAM_SET_ASK | PARAM_NOSENS | PARAM_HIDDEN,
                   devunit::None,
                   1.0,
                   "parallel multiplier of the instance head"}
        .givenNumber(DEV_MULTIPLIER_GIVEN);
}

inline int dev_SetInstanceReal(int id, IFvalue* value, GENinstance* inst) {
    if (id == DEV_MULTIPLIER_ID) {
        inst->multiplier = value->scalar.real;
        inst->multiplierGiven = 1;
        return 0;
    }
    return ckt_SetInstanceParamAtOffset(id, value, inst);
}

inline int dev_GetInstanceReal(int id, IFvalue* value, GENinstance* inst) {
    if (id == DEV_MULTIPLIER_ID) {
        value->kind = PV_KIND_REAL;
        value->scalar.real = inst->multiplier;
        return 0;
    }
    return ckt_GetInstanceParamAtOffset(id, value, inst);
}
