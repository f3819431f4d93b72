#include "output/SignalSelection.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <unordered_set>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktQueries.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ri/NetlistDeck.h"
#include "monitor/Readbacks.h"
#include "output/AnalysisOutput.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/JString.h"

namespace {

constexpr const char* kExpressionCharacters = "\"&+-*/^<>' @{}[]%!()";
// The same characters as a table: every pin current's alias asks of each
// character of its twin's name.
constexpr auto kIsExpressionCharacter = [] {
    std::array<bool, 256> t{};
    for (const char* c = kExpressionCharacters; *c; ++c) t[static_cast<unsigned char>(*c)] = true;
    return t;
}();

// simdata_AliasTerm of `name`, appended to `out`.
void appendAliasTerm(std::string& out, std::string_view name) {
    bool quoted = false;
    for (const char c : name) quoted = quoted || kIsExpressionCharacter[static_cast<unsigned char>(c)];
    if (quoted) {
        out += "Vec(':";
        out += name;
        out += "')";
    } else {
        out += ':';
        out += name;
    }
}
constexpr size_t kMaxNamePart = 250;
// The twin noted for a zero current's alias, told apart by its address.
constexpr const char kZeroCurrent[] = "";

bool same(const char* a, std::string_view b) { return strncasecmp(a, b.data(), b.size()) == 0 && a[b.size()] == '\0'; }

// The set's hash: the names' case-insensitive hash, leaving out the last
// character of a name that holds "#". The two currents of a pair ("R1#p",
// "R1#n") then share a bucket, where the "n" member, inserted after its twin, is met
// first: it becomes the negated alias and the "p" member (for a source, its
// branch current) is the one stored.
uint32_t selectionHash(std::string_view key) {
    if (key.size() > 1 && key.find('#') != std::string_view::npos) key.remove_suffix(1);
    return sp_HashValue(key);
}

}  // namespace

bool simdata_AddDeviceOutput(DeviceOutputList& list, const char* name, const char* unit) {
    if (list.count >= list.capacity) {
        const int32_t capacity = list.count / 2 + list.count + 1;
        void* grown = std::realloc(list.items, sizeof(DeviceOutputName) * size_t(capacity));
        if (!grown) return false;
        list.items = static_cast<DeviceOutputName*>(grown);
        if (list.zeroFill)
            std::memset(list.items + list.capacity, 0, sizeof(DeviceOutputName) * size_t(capacity - list.capacity));
        list.capacity = capacity;
    }
    list.items[list.count++] = {name, unit};
    return true;
}

int simdata_SelectionBucketCount(int n) {
    for (int size : {99991, 49999, 10007, 2503, 499, 101})
        if (size < n) return size;
    return 101;
}

std::string simdata_AliasTerm(const std::string& name) {
    std::string term;
    appendAliasTerm(term, name);
    return term;
}

bool simdata_SplitInstanceQuantity(const std::string& name, std::string& instance, std::string& quantity) {
    const size_t hash = name.find('#');
    if (hash == std::string::npos) return false;
    instance = name.substr(0, hash);
    quantity = name.substr(hash + 1);
    return instance.size() <= kMaxNamePart && quantity.size() <= kMaxNamePart;
}

int simdata_PinCurrentMode(const char* analysisName, bool operatingPoint) {
    if (operatingPoint) return 0;
    const std::string base = simdata_BaseName(analysisName);
    if (base == "op" || base == "tran" || base == "dc") return 0;
    if (base == "ac") return 1;
    return 2;
}

SignalSelection::SignalSelection(const OutputRequest& request, const OutputRunContext* context)
    : request_(request), context_(context), deck_(static_cast<NetlistDeck*>(request.owner)) {
    heads_.assign(size_t(simdata_SelectionBucketCount(request.outputCount)), kNoEntry);
    // Sixteen bits a bucket: a set holds up to about five members a bucket
    // (a node and two pairs of pin currents), so a name not in it passes
    // the filter about one time in eight.
    size_t bits = 64;
    while (bits < heads_.size() * 16) bits *= 2;
    filterShift_ = unsigned(__builtin_ctzll(bits));
    filter_.assign(bits / 64, 0);
    pinMode_ = request.circuit ? simdata_PinCurrentMode(request.analysisName, request.operatingPoint) : 2;
    const std::string base = request.operatingPoint ? "op" : simdata_BaseName(request.analysisName);
    ownOutputs_ = request.circuit && (base == "op" || base == "dc" || base == "tran");
}

SignalSelection::~SignalSelection() { releaseEntries(); }

void SignalSelection::releaseEntries() {
    // Every chunk but the last is full.
    for (size_t c = 0; c < chunks_.size(); ++c) {
        const size_t used = std::min(kChunk, entryCount_ - c * kChunk);
        for (size_t i = 0; i < used; ++i) chunks_[c][i].~SelectionEntry();
        ::operator delete(chunks_[c]);
    }
    std::vector<SelectionEntry*>().swap(chunks_);
    entryCount_ = 0;
    std::vector<uint32_t>().swap(heads_);
    std::vector<SelectionSlot>().swap(links_);
    std::vector<uint64_t>().swap(filter_);
}

SelectionEntry* SignalSelection::lookup(std::string_view name) const {
    if (heads_.empty()) return nullptr;
    const uint32_t at = lookupPlace(name, selectionHash(name));
    return at == kNoEntry ? nullptr : entryAt(at);
}

uint32_t SignalSelection::lookupPlace(std::string_view name, uint32_t hash) const {
    if (heads_.empty() || !inFilter(hash)) return kNoEntry;
    for (uint32_t at = heads_[hash % heads_.size()]; at != kNoEntry; at = links_[at].entry)
        if (links_[at].hash == hash && same(entryAt(at)->name, name)) return at;
    return kNoEntry;
}

const SelectionEntry* SignalSelection::find(std::string_view name) const { return lookup(name); }

namespace {

// A zero current reads the ground; a paired one its twin negated. Made in
// `expression`, which the caller keeps for every alias.
void aliasExpression(std::string& expression, bool zeroCurrent, const char* twin) {
    expression.clear();
    if (zeroCurrent) {
        expression = ":gnd";
    } else if (twin) {
        expression = '-';
        appendAliasTerm(expression, twin);
    }
}

}  // namespace

SelectionEntry* SignalSelection::newEntry(const SelectionEntry& from) {
    if (entryCount_ == chunks_.size() * kChunk)
        chunks_.push_back(static_cast<SelectionEntry*>(::operator new(sizeof(SelectionEntry) * kChunk)));
    return new (chunks_.back() + (entryCount_++ & (kChunk - 1))) SelectionEntry(from);
}

uint32_t SignalSelection::placeOf(const SelectionEntry* e) const {
    // An entry is inserted soon after it is made: its chunk is nearly
    // always the newest.
    for (size_t c = chunks_.size(); c-- > 0;)
        if (std::less_equal<const SelectionEntry*>()(chunks_[c], e) &&
            std::less<const SelectionEntry*>()(e, chunks_[c] + kChunk))
            return uint32_t(c * kChunk + size_t(e - chunks_[c]));
    std::abort();  // not one of this selection's entries
}

SelectionEntry* SignalSelection::insert(SelectionEntry* e) {
    insertAt(placeOf(e), selectionHash(e->name));
    return e;
}

void SignalSelection::insertAt(uint32_t place, uint32_t hash) {
    // Entries are inserted in the order they are made, nearly always.
    if (links_.size() == place) {
        links_.push_back(SelectionSlot{0, kNoEntry});
    } else {
        linkedInOrder_ = false;
        if (links_.size() < place) links_.resize(size_t(place) + 1, SelectionSlot{0, kNoEntry});
    }
    uint32_t& head = heads_[hash % heads_.size()];
    links_[place] = {hash, head};
    const size_t bit = filterBit(hash);
    filter_[bit >> 6] |= uint64_t(1) << (bit & 63);
    head = place;
}

template <class F>
void SignalSelection::forEach(F&& f) const {
    if (heads_.empty()) return;  // released
    if (linkedInOrder_) {
        forEachByBuckets(f);
        return;
    }
    forEachByChains(f);
}

template <class F>
void SignalSelection::forEachByBuckets(F&& f) const {
    // Every member was linked in the order it was made: a chain holds its
    // bucket's members from the newest place down. So the walk's order is
    // the places ordered by bucket, each bucket's from the highest: a count
    // of each bucket over the links as they lie and one pass from the last
    // place down, without stepping along a chain, a miss a step. The
    // bucket of a hash is taken by a multiply instead of a division
    // (exact for 32-bit hashes and bucket counts).
    const size_t n = heads_.size();
    const size_t count = links_.size();
    const uint64_t inverse = UINT64_MAX / uint64_t(n) + 1;
    const auto bucketOf = [&](uint32_t hash) {
        return size_t((static_cast<unsigned __int128>(inverse * hash) * n) >> 64);
    };
    std::vector<uint32_t> start(n + 1, 0);
    for (size_t p = 0; p < count; ++p) ++start[bucketOf(links_[p].hash) + 1];
    for (size_t b = 1; b <= n; ++b) start[b] += start[b - 1];
    std::vector<uint32_t> order(count);
    for (size_t p = count; p-- > 0;) order[start[bucketOf(links_[p].hash)]++] = uint32_t(p);
    std::vector<uint32_t>().swap(start);
    // The entries lie in the order they were made and are visited out of
    // it: each is fetched some entries ahead, its name half as far ahead.
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < count; ++k) {
        if (k + kAhead < count) {
            const SelectionEntry* later = entryAt(order[k + kAhead]);
            __builtin_prefetch(later);
            __builtin_prefetch(reinterpret_cast<const char*>(later) + sizeof(SelectionEntry) - 1);
        }
        if (k + kAhead / 2 < count) __builtin_prefetch(entryAt(order[k + kAhead / 2])->name);
        f(*entryAt(order[k]));
    }
}

template <class F>
void SignalSelection::forEachByChains(F&& f) const {
    // The entries lie in insertion order and are visited in bucket order,
    // each a miss of its own on a large circuit, and a bucket's chain is a
    // miss a step. So the chains of a batch of buckets are walked side by
    // side, a step of each in turn, their first few members noted and
    // their entries fetched, many fetches in flight at once; then the
    // noted entries' names are fetched, and the batch is visited bucket by
    // bucket, a chain longer than what was noted going on from where the
    // walk stopped. The order is the chains' own: no visit changes a chain.
    constexpr size_t kBatch = 32;  // buckets walked side by side
    constexpr size_t kNoted = 16;  // members of a chain noted in the walk
    const size_t n = heads_.size();
    const uint32_t* heads = heads_.data();
    const SelectionSlot* links = links_.data();
    uint32_t noted[kBatch][kNoted];
    size_t count[kBatch];
    uint32_t rest[kBatch];
    for (size_t first = 0; first < n; first += kBatch) {
        const size_t m = std::min(kBatch, n - first);
        for (size_t b = first + kBatch; b < std::min(first + 2 * kBatch, n); ++b)
            if (heads[b] != kNoEntry) __builtin_prefetch(&links[heads[b]]);
        for (size_t i = 0; i < m; ++i) {
            rest[i] = heads[first + i];
            count[i] = 0;
        }
        for (bool walking = true; walking;) {
            walking = false;
            for (size_t i = 0; i < m; ++i) {
                const uint32_t at = rest[i];
                if (at == kNoEntry || count[i] == kNoted) continue;
                const SelectionEntry* e = entryAt(at);
                __builtin_prefetch(e);
                __builtin_prefetch(reinterpret_cast<const char*>(e) + sizeof(SelectionEntry) - 1);
                noted[i][count[i]++] = at;
                rest[i] = links[at].entry;
                walking = true;
            }
        }
        for (size_t i = 0; i < m; ++i)
            for (size_t k = 0; k < count[i]; ++k) __builtin_prefetch(entryAt(noted[i][k])->name);
        for (size_t i = 0; i < m; ++i) {
            for (size_t k = 0; k < count[i]; ++k) f(*entryAt(noted[i][k]));
            for (uint32_t at = rest[i]; at != kNoEntry; at = links[at].entry) f(*entryAt(at));
        }
    }
}

template <class F>
void SignalSelection::forEachStored(F&& f) const {
    // Every chunk but the last is full.
    for (size_t c = 0; c < chunks_.size(); ++c) {
        const size_t used = std::min(kChunk, entryCount_ - c * kChunk);
        for (size_t i = 0; i < used; ++i) f(chunks_[c][i]);
    }
}

template <class F>
void SignalSelection::forEachStoredBackwards(F&& f) const {
    for (size_t c = chunks_.size(); c-- > 0;) {
        const size_t used = std::min(kChunk, entryCount_ - c * kChunk);
        for (size_t i = used; i-- > 0;) f(chunks_[c][i]);
    }
}

std::vector<const SelectionEntry*> SignalSelection::entries() const {
    std::vector<const SelectionEntry*> out;
    forEach([&](SelectionEntry& e) { out.push_back(&e); });
    return out;
}

bool SignalSelection::keepMatch(const SelectionEntry& e) const {
    const bool internal = (e.flags & SelInternal) != 0;
    const bool acOnly = (e.more & SelAcOnly) != 0;
    if (deck_) return deck_->matchKeepPattern(e.name, e.physType, internal, acOnly);
    // A request without a deck (an output written outside a netlist run)
    // saves its node records by the run's rule, or all but internal ones.
    if (e.source != SourceNode) return false;
    if (context_ && context_->keep) {
        OutputRecord r;
        r.name = e.name;
        r.internal = internal;
        r.kind = e.physType;
        return context_->keep(r, acOnly);
    }
    return !internal || (context_ && context_->keepInternal);
}

void SignalSelection::build(NewVudData* sink, bool& complex, bool appending) {
    addBaseSignals(complex);
    if (pinMode_ == 0 || pinMode_ == 1) {
        addPinCurrents(complex);
        addSubcktCurrents(complex);
    }
    if (ownOutputs_) {
        // Event-driven outputs of co-simulators.
        StringList names;
        if (ckt_GetEventOutputNames(request_.circuit, names)) {
            std::vector<std::string> inOrder;
            for (const JString& n : names) inOrder.insert(inOrder.begin(), n.c_str());
            for (const std::string& n : inOrder) {
                if (lookup(n)) continue;
                SelectionEntry* e = newEntry();
                e->name = names_.add(n);
                e->source = SourceEvent;
                e->physType = 23;
                insert(e);
            }
        }
        addDeviceOutputs();
    }
    markSaved();
    if (!appending) sendTraceAttributes(sink);
    addExplicitKeeps();
    makeNegatedTwins();
    countEntries();
    // The set is complete: its links lose the slack of their growth while
    // the vectors are filled from it.
    links_.shrink_to_fit();
}

void SignalSelection::addBaseSignals(bool& complex) {
    complex = false;
    SelectionEntry* ground = newEntry();
    ground->name = "gnd";
    ground->flags = SelSaved;
    ground->more = SelGround;
    insert(ground);
    for (int i = request_.outputCount - 1; i >= 0 && request_.records; --i) {
        const OutputRecord& r = request_.records[i];
        SelectionEntry* e = newEntry();
        // The record's own text: the request outlives the selection.
        e->name = r.name ? r.name : "";
        e->physType = int16_t(r.kind);
        if (r.internal) e->flags |= SelInternal;
        e->solutionIndex = i;
        if (request_.valueType == 8) {
            e->flags |= SelComplex;
            complex = true;
        }
        insert(e);
    }
    // An operating point has no x-axis, whatever its request names.
    const bool op = request_.operatingPoint || simdata_BaseName(request_.analysisName) == "op";
    if (request_.referenceName && !op) {
        SelectionEntry* e = newEntry();
        const std::string given = request_.referenceName;
        std::string name = given;
        for (int n = 1; lookup(name); ++n) name = given + "_" + std::to_string(n);
        e->name = names_.add(name);
        e->physType = int16_t(request_.referencePhysType);
        e->flags = SelReference | SelSaved;
        if (request_.referenceValueType == 8) e->flags |= SelComplex;
        insert(e);
    }
}

void SignalSelection::addPinCurrents(bool complex) {
    GENinstance* instance = nullptr;
    GENinstance* next = nullptr;
    const char* name = nullptr;
    while (ckt_NextInstanceInfo(request_.circuit, instance, &next, nullptr, &name) == 0 && next) {
        addInstancePinCurrents(next, name, complex);
        instance = next;
    }
}

void SignalSelection::addInstancePinCurrents(GENinstance* instance, const char* name, bool complex) {
    int count = 0;
    if (ckt_GetDeviceCurrents(request_.circuit, instance, &count, nullptr) != 0 || count <= 0) return;
    std::vector<IFcurrentInfo>& records = currents_;
    records.assign(static_cast<size_t>(count), IFcurrentInfo{});
    if (ckt_GetDeviceCurrents(request_.circuit, instance, &count, records.data()) != 0) return;
    if (count > int(records.size())) count = int(records.size());
    // "instance#terminal", with "p" for the first of a pair ("n" its twin).
    std::string& own = pinName_;
    own.assign(name ? name : "");
    own += '#';
    const size_t base = own.size();
    // The instance's part of every pin's name is hashed once.
    const uint32_t baseHash = sp_HashValue(own);
    for (int k = 0; k < count; ++k) {
        const IFcurrentInfo& info = records[size_t(k)];
        const bool pair = (info.currentFlags & 1) != 0;
        const bool zero = (info.currentFlags & 2) != 0;
        const bool availableInAc = info.currentSaved != 0;
        const bool acOnly = info.currentTermFlag != 0;
        own.resize(base);
        if (info.currentName) own += info.currentName;
        // A pair's names differ in their last character only, which the
        // set's hash leaves out: both members share one hash.
        uint32_t hash;
        if (pair) {
            hash = sp_HashValueFrom(baseHash, std::string_view(own).substr(base));
            own += 'p';
        } else {
            hash = selectionHash(own);
        }
        uint32_t place = info.currentIsElement ? lookupPlace(own, hash) : kNoEntry;
        SelectionEntry* e = place == kNoEntry ? nullptr : entryAt(place);
        if (!e) {
            if (pinMode_ == 1 && !availableInAc) continue;
            SelectionEntry* made = newEntry();
            place = uint32_t(entryCount_ - 1);
            made->name = names_.add(own);
            made->source = SourceInstance;
            made->physType = 3;
            if (complex) made->flags |= SelComplex;
            made->paramId = info.currentParamId;
            made->instance = instance;
            if (acOnly && pinMode_ == 1) made->more |= SelAcOnly;
            if (zero) {
                made->source = SourceAlias;
                made->more |= SelZeroCurrent;
            }
            insertAt(place, hash);
            e = made;
        }
        if (!pair) continue;
        SelectionEntry* twin = newEntry(*e);
        const uint32_t twinPlace = uint32_t(entryCount_ - 1);
        own.back() = 'n';
        twin->name = names_.add(own);
        twin->flags |= SelNegated;
        twin->vectorIndex = -1;
        e->flags |= SelPaired;
        twin->flags |= SelPaired;
        if (e->more & SelZeroCurrent) {
            e->flags &= uint8_t(~SelPaired);
            twin->source = SourceAlias;
            twin->more |= SelZeroCurrent;
            twin->flags &= uint8_t(~SelPaired);
        } else {
            e->twin = twinPlace;
            twin->twin = place;
        }
        insertAt(twinPlace, hash);
    }
}

void SignalSelection::markSubcktCurrentRecords() {
    marked_ = true;
    SignalTable& table = deck_->signals;
    table.forEach([](SignalRef& r) {
        if (r->kind == 3) r.resetMarks();
    });
    table.forEach([&](SignalRef& r) {
        if (r->kind != 3) return;
        if (deck_->matchKeepPattern(r->name, 3, false, false)) r.markMatched();
        r.makePrivate();
        if (deck_->isKept(r->name)) {
            r->compute = 1;
            return;
        }
        bool all = true;
        for (const std::string& m : r->members) {
            const SelectionEntry* e = lookup(m);
            const bool acOnly = e && (e->more & SelAcOnly);
            if (!deck_->matchKeepPattern(m, 3, false, acOnly)) {
                all = false;
                break;
            }
        }
        if (all)
            r->covered = 1;
        else
            r->compute = 1;
    });
    // Every pin current inside a computed sum is computed too. Member lists
    // follow the nesting of instances; each record is still expanded once.
    std::vector<std::string> stack;
    table.forEach([&](SignalRef& r) {
        if (r->compute) stack.push_back(r->name);
    });
    std::unordered_set<const SignalRecord*> expanded;
    while (!stack.empty()) {
        SignalRef* r = table.find(stack.back());
        stack.pop_back();
        if (!r) continue;
        r->makePrivate();
        if (!expanded.insert(r->get()).second) continue;
        (*r)->compute = 1;
        for (const std::string& m : (*r)->members)
            if (table.find(m)) stack.push_back(m);
    }
}

void SignalSelection::addSubcktCurrents(bool complex) {
    if (!deck_) return;
    markSubcktCurrentRecords();
    deck_->signals.forEach([&](SignalRef& r) {
        if (!r->compute) return;
        for (const std::string& m : r->members) {
            SelectionEntry* e = lookup(m);
            if (e && e->source != SourceSubcktSum) {
                e->more |= SelNeeded;
                e->flags &= uint8_t(~SelPaired);
            }
        }
        SelectionEntry* e = lookup(r->name);
        if (!e) {
            SelectionEntry* made = newEntry();
            made->name = names_.add(r->name);
            e = insert(made);
        }
        e->source = SourceSubcktSum;
        e->physType = 3;
        if (complex) e->flags |= SelComplex;
        e->flags &= uint8_t(~SelPaired);
        e->more |= SelNeeded;
    });
}

void SignalSelection::addDeviceOutputs() {
    static const int kListKinds[] = {0, 1, 5, 3, 2, 6, 8, 9, 7};
    const std::string base = request_.operatingPoint ? "op" : simdata_BaseName(request_.analysisName);
    const int code = base == "op" ? 1 : base == "dc" ? 2 : base == "tran" ? 4 : 0;
    for (int type = 0; type < dev_GetDeviceCount(); ++type) {
        const SPICEdev* dev = dev_GetDevice(type);
        if (!dev || !dev->DEVoutputList) continue;
        DeviceOutputList list;
        dev->DEVoutputList(static_cast<CKTcircuit*>(request_.circuit), &list, type, kListKinds[code]);
        for (int i = 0; i < list.count && list.items; ++i) {
            const DeviceOutputName& item = list.items[i];
            if (!item.name || lookup(item.name)) continue;
            SelectionEntry* e = newEntry();
            e->name = names_.add(item.name);
            e->source = SourceDeviceWritten;
            e->physType = int16_t(sp_GetPhysTypeFromString(item.unit));
            insert(e);
        }
        std::free(list.items);
    }
}

void SignalSelection::markSaved() {
    // Each entry is judged on its own: the order of the walk does not matter.
    forEachStored([&](SelectionEntry& e) {
        if (keepMatch(e)) e.flags |= SelSaved;
    });
}

void SignalSelection::sendTraceAttributes(NewVudData* sink) {
    if (!deck_) return;
    for (const TraceRequest& t : deck_->traces) {
        if (sink) sink->setGroupAttributes(t);
        if (SelectionEntry* e = lookup(t.signal)) e->flags &= uint8_t(~SelPaired);
    }
}

void SignalSelection::addExplicitKeeps() {
    if (!deck_) return;
    StringList kept;
    deck_->collectKeptSignals(kept);
    for (const JString& text : kept) {
        const std::string name = text.c_str();
        if (SelectionEntry* e = lookup(name)) {
            e->flags |= SelExplicit;
            continue;
        }
        std::string instanceName, quantity;
        if (!request_.circuit || !simdata_SplitInstanceQuantity(name, instanceName, quantity)) continue;
        GENinstance* instance = nullptr;
        IFparm parm{};
        bool negate = false;
        if (!rb_LookupInstanceQuantity(request_.circuit, instanceName.c_str(), quantity.c_str(), &instance, &parm,
                                       &negate, false))
            continue;
        SelectionEntry* e = newEntry();
        e->name = names_.add(name);
        const int type = parm.dataType & 0x3ff;
        if ((type == 12 && request_.valueType == 8) || type == 8) e->flags |= SelComplex;
        e->physType = int16_t(sp_GetPhysTypeFromString(parm.unitName));
        e->source = SourceInstance;
        e->paramId = parm.paramId;
        e->instance = instance;
        e->flags |= SelSaved;
        if (negate) e->flags |= SelNegated;
        insert(e);
    }
}

void SignalSelection::makeNegatedTwins() {
    // Which member of a pair becomes the alias depends only on the order
    // the pair's bucket meets them, newest first; a pair shares a bucket and
    // every entry is inserted as it is made, so walking the storage from its
    // end meets each bucket's members in that order, without a miss per entry.
    forEachStoredBackwards([&](SelectionEntry& e) {
        if (!(e.flags & SelSaved) || !(e.flags & SelPaired)) return;
        if (deck_ && deck_->isKept(e.name)) return;
        if (e.twin == SelectionEntry::kNoTwin) return;
        SelectionEntry* twin = entryAt(e.twin);
        twin->flags |= SelSaved;
        twin->flags &= uint8_t(~SelPaired);
        // Its expression is now its twin negated.
        e.source = SourceAlias;
    });
}

void SignalSelection::countEntries() {
    vectorCount_ = aliasCount_ = 0;
    forEachStored([&](SelectionEntry& e) {
        const bool saved = (e.flags & SelSaved) != 0;
        if (e.source == SourceAlias)
            aliasCount_ += saved;
        else
            vectorCount_ += saved || (e.more & SelNeeded);
    });
}

void SignalSelection::fillOutputVectors(NewVudData* sink, std::vector<OutputVector>& vectors, OutputVectorData& data,
                                        bool appending) {
    const int n = int(vectors.size());
    int j = 1;
    bool zeroTaken = false;
    // Noted at their count: a large circuit has an alias per device current
    // twin, and grown by doubling the list held up to twice that while the
    // entries were still alive.
    if (!appending && sink) aliases_.reserve(aliases_.size() + size_t(aliasCount_));
    // The sums in walk order, for their members once every vector has its
    // place: most circuits have few, and a second walk of a large set would
    // meet every entry again to find them.
    std::vector<SelectionEntry*> sums;
    const auto fill = [&](SelectionEntry& e) {
        const bool saved = (e.flags & SelSaved) != 0;
        if (!saved && !(e.more & SelNeeded)) return;
        if (e.source == SourceAlias) {
            if (!appending && saved && sink)
                aliases_.push_back({e.name, (e.more & SelZeroCurrent) ? kZeroCurrent
                                            : e.twin != SelectionEntry::kNoTwin ? entryAt(e.twin)->name
                                                                                : nullptr});
            return;
        }
        if (j >= n && zeroTaken) return;
        int index;
        if ((e.flags & SelReference) || (j >= n && !zeroTaken)) {
            index = 0;
            zeroTaken = true;
        } else {
            index = j++;
        }
        if (index >= n) return;
        e.vectorIndex = index;
        OutputVector& v = vectors[size_t(index)];
        const bool complex = (e.flags & SelComplex) != 0;
        v.name = data.names.add(e.name);
        v.valueType = complex ? 8 : 4;
        v.physType = int16_t(e.physType);
        v.negate = (e.flags & SelNegated) != 0;
        v.maximumBuffer = (e.flags & SelExplicit) != 0;
        v.notStored = !saved;
        switch (e.source) {
        case SourceNode:
            v.solutionIndex = e.solutionIndex;
            if (e.flags & SelReference)
                v.kind = complex ? OvComplexReference : OvReference;
            else if (e.more & SelGround)
                v.kind = OvZero;
            else
                v.kind = complex ? OvComplexSolution : OvSolution;
            break;
        case SourceInstance:
            v.instance = e.instance;
            v.paramId = e.paramId;
            v.kind = complex ? OvComplexInstance : OvInstance;
            break;
        case SourceEvent: v.kind = OvEvent; break;
        case SourceSubcktSum: v.kind = complex ? OvComplexSum : OvSum; break;
        case SourceDeviceWritten: v.kind = OvDeviceWritten; break;
        default: v.kind = OvDisabled; break;
        }
    };
    forEach([&](SelectionEntry& e) {
        fill(e);
        if (((e.flags & SelSaved) || (e.more & SelNeeded)) && e.source == SourceSubcktSum && e.vectorIndex >= 0)
            sums.push_back(&e);
    });
    fillSubcktMembers(sums, vectors, data);
}

void SignalSelection::fillSubcktMembers(const std::vector<SelectionEntry*>& sums, std::vector<OutputVector>& vectors,
                                        OutputVectorData& data) {
    for (SelectionEntry* sum : sums) {
        const SelectionEntry& e = *sum;
        OutputVector& v = vectors[size_t(e.vectorIndex)];
        const SignalRef* r = deck_ ? deck_->signals.find(e.name) : nullptr;
        if (!r) {
            v.kind = OvDisabled;
            continue;
        }
        if ((*r)->matched && (*r)->covered) v.notStored = true;
        v.members = uint32_t(data.members.size());
        v.memberCount = 0;
        for (const std::string& m : (*r)->members) {
            const SelectionEntry* member = lookup(m);
            if (!member || (!(member->more & SelZeroCurrent) && member->vectorIndex < 0)) {
                v.kind = OvDisabled;
                continue;
            }
            if (member->more & SelZeroCurrent) continue;
            data.members.push_back(member->vectorIndex);
            ++v.memberCount;
        }
    }
}

void SignalSelection::makeAliases(NewVudData* sink) {
    if (sink) {
        // The names lie where their entries' records put them, each a miss
        // of its own on a large circuit: they are fetched a few aliases
        // ahead.
        constexpr size_t kAhead = 8;
        std::string expression;
        const size_t n = aliases_.size();
        for (size_t k = 0; k < n; ++k) {
            if (k + kAhead < n) {
                const PendingAlias& next = aliases_[k + kAhead];
                __builtin_prefetch(next.name);
                if (next.twin) __builtin_prefetch(next.twin);
            }
            const PendingAlias& a = aliases_[k];
            aliasExpression(expression, a.twin == kZeroCurrent, a.twin);
            sink->makeStringOrAlias(a.name, expression, 3);
        }
    }
    std::vector<PendingAlias>().swap(aliases_);
    makeSubcktCurrentAliases(sink);
}

void SignalSelection::makeSubcktCurrentAliases(NewVudData* sink) {
    // An output that did not mark the records (no pin currents) makes none:
    // the marks of an earlier output do not describe this one.
    if (!deck_ || !sink || !marked_) return;
    deck_->signals.forEach([&](SignalRef& r) {
        if (!r->matched || !r->covered) return;
        std::string expression;
        for (const std::string& m : r->members) {
            if (!expression.empty()) expression += "+";
            appendAliasTerm(expression, m);
        }
        sink->makeStringOrAlias(r->name, expression, r->kind);
    });
}
