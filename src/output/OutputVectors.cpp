// The vectors of an analysis output: chosen by the signal selection, laid
// out as data-file columns, and computed at every point by their kind.
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Ckt/CktErrors.h"
#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "output/AnalysisOutput.h"

int LocalVudData::makeStringOrAlias(std::string_view name, std::string_view expression, int) {
    group_->setAlias(name, expression);
    return 0;
}

int LocalVudData::setGroupAttributes(const TraceRequest& trace) {
    for (const auto& [key, value] : trace.attributes) group_->setString(trace.signal + ":" + key, value);
    return 0;
}

namespace {

VecType typeOf(int physType) {
    return physType == 3 ? VecType::Current : physType == 2 ? VecType::Voltage : VecType::NoType;
}

using DeviceNames = std::unordered_set<std::string_view>;

std::string_view deviceOfBranch(const OutputRecord& record) {
    const std::string_view name = record.name ? record.name : "";
    return name.substr(0, name.find('#'));
}

// The devices with more than one branch equation (a transmission line has
// one per port).
DeviceNames devicesOfSeveralBranches(const OutputRequest& request) {
    std::unordered_map<std::string_view, int> branches;
    DeviceNames several;
    for (int i = 0; request.records && i < request.outputCount; ++i) {
        const OutputRecord& r = request.records[i];
        if (r.kind == 3 && r.name && std::strchr(r.name, '#') && ++branches[deviceOfBranch(r)] == 2)
            several.insert(deviceOfBranch(r));
    }
    return several;
}

// Whether a vector is named by its node record: a solution vector of one
// of the request's records, unless it is a branch's negated twin.
bool namedByRecord(const OutputVector& v, const OutputRequest& request) {
    return (v.kind == OvSolution || v.kind == OvComplexSolution) && request.records && v.solutionIndex >= 0 &&
           v.solutionIndex < request.outputCount && !v.negate;
}

// The data-file name of a vector: node records as the file has always named
// them ("v(out)", "i(V1)"), other currents as "i(" + name + ")". A branch of
// a device with several is named by its own name ("i(T1#p1)", "i(T1#p2)"),
// as "i(T1)" would name them all. `record` is the vector's node record when
// namedByRecord, else unread. Appended to `out`: each name is asked twice,
// for the list's size (into a count of its length) and for the list (into
// a string the caller keeps for every vector).
template <class Out>
void fileNameOf(Out& out, const OutputVector& v, const OutputRecord& record, bool byRecord,
                const DeviceNames& several) {
    // The twin of a branch current reads the same equation negated: it is
    // named by its own name, never as the branch.
    const char* current = nullptr;
    if (byRecord) {
        const OutputRecord& r = record;
        if (!(r.kind == 3 && r.name && several.count(deviceOfBranch(r)))) {
            // Made in `out`, without a string of its own for each vector.
            simdata_AppendSignalNameTo(out, r);
            return;
        }
        current = r.name;
    } else if (v.physType == 3) {
        current = v.name;
    }
    if (!current) {
        out += std::string_view(v.name);
        return;
    }
    out += std::string_view("i(");
    out += std::string_view(current);
    out += ')';
}

// The length of a text appended to it, the text itself not made.
struct TextLength {
    size_t size = 0;
    TextLength& operator+=(std::string_view text) {
        size += text.size();
        return *this;
    }
    TextLength& operator+=(char) {
        ++size;
        return *this;
    }
};

// Orders the node vectors by their solution index, those of one index in
// the order given (a stable sort). Their indices are the request's record
// places, so a count of each place orders them in one pass over the list
// and one over the places instead of a merge sort's n log n; any index
// outside the places leaves it to the merge sort.
void sortBySolutionIndex(std::vector<int>& nodes, const std::vector<OutputVector>& vectors, int places) {
    const auto key = [&](int i) { return vectors[size_t(i)].solutionIndex; };
    const bool counted = places > 0 && std::all_of(nodes.begin(), nodes.end(), [&](int i) {
        return key(i) >= 0 && key(i) < places;
    });
    if (!counted) {
        std::stable_sort(nodes.begin(), nodes.end(), [&](int a, int b) { return key(a) < key(b); });
        return;
    }
    std::vector<int> start(size_t(places) + 1, 0);
    for (const int i : nodes) ++start[size_t(key(i)) + 1];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<int> sorted(nodes.size());
    for (const int i : nodes) sorted[size_t(start[size_t(key(i))]++)] = i;
    nodes.swap(sorted);
}

// Orders the list by an unsigned key of its members, those of one key in
// the order given: what a stable sort by the key leaves, by a radix sort of
// each key's offset from the lowest, eight bits a pass. The keys are as
// good as random in the list's order, so a sort that compares them
// mispredicts about every other comparison; this one does not compare. The
// passes begin at the lowest bit in which the offsets differ, and a pass
// whose byte is the same throughout is skipped. Its scratch list is the
// list's size: made at the first point, when the set-up's scratch is long
// gone, it stays below the run's peak.
template <class T, class Key>
void radixSortBy(std::vector<T>& list, Key key) {
    const size_t n = list.size();
    if (n < 2) return;
    uintptr_t lowest = UINTPTR_MAX, highest = 0;
    for (const T& t : list) {
        lowest = std::min(lowest, key(t));
        highest = std::max(highest, key(t));
    }
    uintptr_t differ = 0;
    for (const T& t : list) differ |= key(t) - lowest;
    if (differ == 0) return;
    const uintptr_t range = highest - lowest;
    std::vector<T> sorted;
    for (unsigned shift = unsigned(std::countr_zero(differ)); shift < 8 * sizeof(uintptr_t) && (range >> shift) != 0;
         shift += 8) {
        size_t start[257] = {};
        for (const T& t : list) ++start[((key(t) - lowest) >> shift & 0xff) + 1];
        if (std::find(start + 1, start + 257, n) != start + 257) continue;
        for (size_t k = 1; k < 257; ++k) start[k] += start[k - 1];
        sorted.resize(n);
        for (const T& t : list) sorted[start[(key(t) - lowest) >> shift & 0xff]++] = t;
        list.swap(sorted);
    }
}

// By their instance records' addresses: records are aligned, and a
// device's lie a record apart, so the low bits are skipped.
template <class T>
void sortByInstance(std::vector<T>& list) {
    radixSortBy(list, [](const T& t) { return reinterpret_cast<uintptr_t>(t.instance); });
}

// Outputs of at least this many vectors give the selection's free pages back.
constexpr size_t kTrimAfterSelection = 4096;

}  // namespace

void simdata_SelectSignals(AnalysisOutput& out, const OutputRequest& request, const OutputRunContext& context,
                           VecVariables& variables) {
    {
        // The selection's entries go once the vectors are filled, before the
        // group's aliases, the columns, the variables and the sink's vectors
        // are made: on a large circuit they are the largest part of the
        // set-up, and the aliases need only the names, which stay till the
        // selection goes.
        SignalSelection selection(request, &context);
        bool complex = false;
        selection.build(out.sink_.get(), complex, out.appending_);
        out.vectors_.assign(size_t(selection.vectorCount()), OutputVector{});
        const size_t aliases = out.appending_ ? 0 : size_t(selection.aliasCount());
        selection.fillOutputVectors(out.sink_.get(), out.vectors_, out.vectorData_, out.appending_);
        selection.releaseEntries();
        if (!out.appending_) {
            if (out.group_) out.group_->reserveAliases(aliases);
            selection.makeAliases(out.sink_.get());
        }
    }
    // A large selection's entries lay in hundreds of heap blocks, of which
    // the group's aliases took up only part; the sink's vectors and their
    // specs, made next, are large blocks with pages of their own, so the
    // rest would stay with the process on top of them.
    if (out.vectors_.size() >= kTrimAfterSelection) ::malloc_trim(0);

    // Columns: the node records in the analysis's order, then the currents
    // and quantities of the selection in its order. Ground (always zero), the
    // reference (the scale) and vectors with a time axis of their own have none.
    //
    // The list is reserved at its size, names and all: grown by doubling,
    // a large circuit's text would hold half as much again as it needs for
    // as long as the set-up lasts. The size is counted here, in the vectors'
    // order, from each vector's own copy of its name (a node vector's is its
    // record's text, its physical type its record's kind): in the columns'
    // order the vectors, and in this one the records, lie as good as at
    // random.
    const DeviceNames several = devicesOfSeveralBranches(request);
    size_t text = 0;
    for (size_t i = 0; i < variables.size(); ++i) text += variables.nameView(i).size();
    // A circuit has few device types: the table stays a handful of entries.
    // Past the most a vector's place can name, a device is asked through
    // the circuit.
    constexpr size_t kMostAsks = 255;
    out.askTable_.assign(1, nullptr);
    // The vectors lie in the selection's order, their instances as good as
    // at random on a large circuit: each is fetched some vectors ahead.
    constexpr size_t kAhead = 16;
    std::vector<int> nodes, others;
    for (size_t i = 0; i < out.vectors_.size(); ++i) {
        if (i + kAhead < out.vectors_.size()) {
            const OutputVector& later = out.vectors_[i + kAhead];
            if ((later.kind == OvInstance || later.kind == OvComplexInstance) && later.instance)
                __builtin_prefetch(later.instance);
        }
        OutputVector& v = out.vectors_[i];
        v.ask = 0;
        if ((v.kind == OvInstance || v.kind == OvComplexInstance) && v.instance) {
            const SPICEdev* dev = dev_GetDevice(ckt_InstanceType(v.instance));
            if (dev && dev->DEVask) {
                const auto at = std::find(out.askTable_.begin() + 1, out.askTable_.end(), dev->DEVask);
                const size_t place = size_t(at - out.askTable_.begin());
                if (place <= kMostAsks) {
                    v.ask = uint8_t(place);
                    if (at == out.askTable_.end()) out.askTable_.push_back(dev->DEVask);
                }
            }
        }
        if (v.notStored) continue;
        switch (v.kind) {
        case OvSolution:
        case OvComplexSolution: nodes.push_back(int(i)); break;
        case OvSum:
        case OvComplexSum:
        case OvInstance:
        case OvComplexInstance: others.push_back(int(i)); break;
        default: continue;
        }
        OutputRecord own;
        own.name = v.name;
        own.kind = v.physType;
        TextLength length;
        fileNameOf(length, v, own, namedByRecord(v, request), several);
        text += length.size;
    }
    sortBySolutionIndex(nodes, out.vectors_, request.outputCount);
    out.columns_ = nodes;
    out.columns_.insert(out.columns_.end(), others.begin(), others.end());
    // The columns visit the node vectors out of their order: each is fetched
    // some columns ahead, and the text it is named by half as far ahead,
    // once the vector has arrived.
    const auto fetchAhead = [&](size_t k) {
        if (k + kAhead < out.columns_.size()) __builtin_prefetch(&out.vectors_[size_t(out.columns_[k + kAhead])]);
        if (k + kAhead / 2 >= out.columns_.size()) return;
        const OutputVector& v = out.vectors_[size_t(out.columns_[k + kAhead / 2])];
        const char* text = namedByRecord(v, request) ? request.records[v.solutionIndex].name : v.name;
        if (text) __builtin_prefetch(text);
    };
    variables.reserve(variables.size() + out.columns_.size(), text);
    std::string name;
    for (size_t k = 0; k < out.columns_.size(); ++k) {
        fetchAhead(k);
        OutputVector& v = out.vectors_[size_t(out.columns_[k])];
        v.dataIndex = int(variables.size());
        name.clear();
        const bool byRecord = namedByRecord(v, request);
        fileNameOf(name, v, byRecord ? request.records[v.solutionIndex] : OutputRecord(), byRecord, several);
        variables.add(name, typeOf(v.physType));
    }
}

void AnalysisOutput::computeVector(OutputVector& v, double reference, const double* real, const double* imag,
                                   int count) {
    double re = 0.0, im = 0.0;
    switch (v.kind) {
    case OvSolution:
    case OvComplexSolution: {
        const bool present = real && v.solutionIndex >= 0 && v.solutionIndex < count;
        re = present ? real[v.solutionIndex] : 0.0;
        im = present && imag ? imag[v.solutionIndex] : 0.0;
        break;
    }
    case OvReference:
    case OvComplexReference: re = reference; break;
    case OvSum:
    case OvComplexSum:
        // Members are computed once per point, stored or not; a disabled
        // member disables the sum for the rest of the output.
        for (uint32_t k = 0; k < v.memberCount; ++k) {
            OutputVector& member = vectors_[size_t(vectorData_.members[v.members + k])];
            if (member.kind == OvDisabled) {
                v.kind = OvDisabled;
                continue;
            }
            if (member.writtenAt != stamp_) computeVector(member, reference, real, imag, count);
            if (member.writtenAt == stamp_) {
                const double* value = valueOf(indexOf(member));
                re += value[0];
                im += value[1];
            }
        }
        if (v.kind == OvDisabled) return;
        break;
    case OvZero: break;
    case OvInstance:
    case OvComplexInstance:
        if (!takeAskAnswer(v, size_t(&v - vectors_.data()))) askInstance(v);
        return;
    default: return;  // disabled, or written by its source with a time axis of its own
    }
    setValue(v, re, im);
}

void AnalysisOutput::askInstance(OutputVector& v) {
    if (tryAskInstance(v)) return;
    if (circuit_) ckt_AddWarning(circuit_, "Unknown quantity '%s'.", v.name);
    v.kind = OvDisabled;
}

bool AnalysisOutput::tryAskInstance(OutputVector& v) {
    double re = 0.0, im = 0.0;
    if (!askValue(v.instance, v.paramId, v.ask, v.kind == OvComplexInstance, re, im)) return false;
    setValue(v, re, im);
    return true;
}

bool AnalysisOutput::askValue(GENinstance* instance, int32_t paramId, uint8_t ask, bool complex, double& re,
                              double& im) {
    // Asked at every point of every device current: straight from the
    // device, into one reused value record; the generic parameters (and
    // anything the device does not answer) through the circuit.
    ParamValue& value = askValue_;
    if (value.realArray || value.secondArray || value.textArray) value.reset();
    value.kind = PV_KIND_REAL;
    value.scalar.real = 0.0;
    value.extraWordA = value.extraWordB = 0;
    int code = E_BADPARM;
    if (circuit_ && instance) {
        const DEVaskFn fn = ask ? askTable_[ask] : nullptr;
        if (fn) code = fn(circuit_, instance, paramId, &value, nullptr);
        if (code == E_BADPARM) code = ckt_AskInstanceParam(circuit_, instance, paramId, &value, -1);
    }
    if (code != 0) return false;
    re = value.kind == PV_KIND_INTEGER ? double(value.scalar.integer) : value.scalar.real;
    im = 0.0;
    if (complex) std::memcpy(&im, &value.extraWordA, sizeof im);
    return true;
}

void AnalysisOutput::planPoint() {
    planMade_ = true;
    const size_t width = complex_ ? 2 : 1;
    const int first = hasScale_ ? 1 : 0;
    // A sum reads its members' records: they are computed through them.
    std::vector<uint8_t> member(vectors_.size(), 0);
    for (const OutputVector& v : vectors_)
        if (v.kind == OvSum || v.kind == OvComplexSum)
            for (uint32_t k = 0; k < v.memberCount; ++k) member[size_t(vectorData_.members[v.members + k])] = 1;
    // Where each vector's value comes from: copied from the solution into
    // its column, asked of its device (into its column when direct), or the
    // column pass.
    // A direct real quantity whose device answers it in a pass of its own
    // goes to that device's pass (place in rowPasses_ by ask place).
    constexpr uint8_t kNoPass = UINT8_MAX;
    std::vector<uint8_t> passOf(askTable_.size(), kNoPass);
    rowPasses_ = std::vector<RowPass>();
    std::vector<const RowAskDevice*> passDevices;
    for (size_t place = 1; place < askTable_.size() && width == 1 && circuit_; ++place) {
        const RowAskDevice* d = dev_FindRowAsk(askTable_[place]);
        if (!d) continue;
        passOf[place] = uint8_t(passDevices.size());
        passDevices.push_back(d);
    }
    rowPasses_.resize(passDevices.size());
    for (size_t p = 0; p < passDevices.size(); ++p) rowPasses_[p].pass = passDevices[p]->pass;
    enum class Route : uint8_t { None, Copy, Ask, AskDirect, Pass, Slow };
    auto routeOf = [&](size_t i) {
        const OutputVector& v = vectors_[i];
        if (v.notStored) return Route::None;
        const bool direct = v.dataIndex >= first && !member[i];
        if (direct && (v.kind == OvSolution || v.kind == OvComplexSolution)) return Route::Copy;
        if ((v.kind == OvInstance || v.kind == OvComplexInstance) && v.ask && v.instance) {
            if (direct && v.kind == OvInstance && passOf[v.ask] != kNoPass &&
                passDevices[passOf[v.ask]]->answers(v.paramId))
                return Route::Pass;
            return direct ? Route::AskDirect : Route::Ask;
        }
        return Route::Slow;
    };
    // Each list is reserved at its size: a large circuit's output has an
    // entry per saved signal, and grown by doubling the lists would hold up
    // to twice that for the rest of the output.
    // The routes are taken once: a pass's answer test is a call per vector.
    size_t copies = 0, asks = 0, slow = 0;
    std::vector<size_t> passed(rowPasses_.size(), 0);
    std::vector<Route> routes(vectors_.size());
    for (size_t i = 0; i < vectors_.size(); ++i) {
        const Route r = routes[i] = routeOf(i);
        copies += r == Route::Copy;
        asks += r == Route::Ask || r == Route::AskDirect;
        slow += r == Route::Ask || r == Route::Slow;
        if (r == Route::Pass) ++passed[passOf[vectors_[i].ask]];
    }
    askOrder_ = std::vector<AskSlot>();
    askOrder_.reserve(asks);
    for (size_t p = 0; p < rowPasses_.size(); ++p) rowPasses_[p].asks.reserve(passed[p]);
    solutionCopies_ = std::vector<SolutionCopy>();
    solutionCopies_.reserve(copies);
    slowVectors_ = std::vector<uint32_t>();
    slowVectors_.reserve(slow);
    uint32_t answers = 0;
    bool anyComplex = false;
    for (size_t i = 0; i < vectors_.size(); ++i) {
        const Route r = routes[i];
        if (r == Route::None) continue;
        const OutputVector& v = vectors_[i];
        const bool direct = r == Route::Copy || r == Route::AskDirect || r == Route::Pass;
        const uint32_t at = direct ? uint32_t(size_t(v.dataIndex - first) * width) : 0;
        if (r == Route::Copy) {
            solutionCopies_.push_back(SolutionCopy{v.solutionIndex, at, 1, v.negate});
            continue;
        }
        if (r == Route::Pass) {
            rowPasses_[passOf[v.ask]].asks.push_back(RowAsk{v.instance, v.paramId, at, v.negate});
            continue;
        }
        if (r == Route::Ask || r == Route::AskDirect) {
            AskSlot slot{v.instance, v.paramId, uint32_t(i), direct ? at : answers, v.ask, false, false, false, false};
            slot.complex = v.kind == OvComplexInstance;
            slot.direct = direct;
            slot.negate = v.negate;
            askOrder_.push_back(slot);
            if (direct) continue;
            anyComplex = anyComplex || slot.complex;
            ++answers;
        }
        slowVectors_.push_back(uint32_t(i));
    }
    // The copies go to distinct columns, so their order changes no value:
    // in the columns' order, the nodes that follow in the solution as in
    // the columns become runs, and the list is let go for the runs'.
    radixSortBy(solutionCopies_, [](const SolutionCopy& c) { return uintptr_t(c.at); });
    size_t runs = 0;
    for (const SolutionCopy& c : solutionCopies_) {
        if (runs && solutionCopies_[runs - 1].extendedBy(c.solutionIndex, c.at, c.negate, width))
            ++solutionCopies_[runs - 1].count;
        else
            solutionCopies_[runs++] = c;
    }
    solutionCopies_.resize(runs);
    solutionCopies_.shrink_to_fit();
    // The answers that are kept keep the vectors' order, which the column
    // pass reads them in; the asks are sorted by record, ties in the
    // selection's order.
    askSlotOf_.assign(answers ? vectors_.size() : 0, kNoAskSlot);
    for (const AskSlot& slot : askOrder_)
        if (!slot.direct) askSlotOf_[slot.vector] = slot.answer;
    sortByInstance(askOrder_);
    for (RowPass& p : rowPasses_) {
        sortByInstance(p.asks);
        p.plan = dev_NewRowAskPlan();
    }
    askRe_.assign(answers, 0.0);
    // Imaginary parts are kept only where some quantity has one.
    askIm_.assign(anyComplex ? answers : 0, 0.0);
    askOk_.assign(answers, 0);
}

void AnalysisOutput::askInstancesInRecordOrder(double* row, size_t width) {
    // Each value depends on the point alone, so the order they are taken in
    // changes none. The slots hold what an ask needs, so this pass streams
    // through them and the device records and only writes the answers. A
    // quantity that fails is asked again by the column pass, which reports
    // it in the selection's order.
    const size_t n = askOrder_.size();
    if (askFailed_) {
        // A quantity the column pass found unanswerable is disabled for the
        // rest of the output: it is not asked again.
        for (AskSlot& slot : askOrder_)
            if (!slot.direct && !askOk_[slot.answer] && !slot.disabled && vectors_[slot.vector].kind == OvDisabled)
                slot.disabled = true;
    }
    askFailed_ = 0;
    directFailed_.clear();
    for (size_t k = 0; k < n; ++k) {
        if (k + kAskAhead < n) prefetchRecord(askOrder_[k + kAskAhead].instance);
        const AskSlot& slot = askOrder_[k];
        const uint32_t j = slot.answer;
        double re = 0.0, im = 0.0;
        if (slot.direct) {
            double* at = row + j;
            if (slot.disabled) {
                // A disabled vector's column holds 0.
                at[0] = 0.0;
                if (width == 2) at[1] = 0.0;
                continue;
            }
            if (!askValue(slot.instance, slot.paramId, slot.ask, slot.complex, re, im)) {
                directFailed_.push_back(uint32_t(k));
                continue;
            }
            // The imaginary part of a real quantity is 0, as its ask leaves it.
            at[0] = slot.negate ? -re : re;
            if (width == 2) at[1] = slot.negate ? -im : im;
            continue;
        }
        if (slot.disabled) {
            // Never taken: the column pass computes no disabled vector.
            askOk_[j] = 0;
            continue;
        }
        const bool ok = askValue(slot.instance, slot.paramId, slot.ask, slot.complex, re, im);
        askRe_[j] = re;
        if (slot.complex) askIm_[j] = im;
        askOk_[j] = ok;
        askFailed_ += !ok;
    }
    // Their devices answer these without fail: none is ever reported.
    for (const RowPass& p : rowPasses_)
        if (!p.asks.empty()) p.pass(circuit_, p.asks.data(), p.asks.size(), p.plan, row);
    if (directFailed_.size() > 1)
        std::sort(directFailed_.begin(), directFailed_.end(),
                  [&](uint32_t a, uint32_t b) { return askOrder_[a].vector < askOrder_[b].vector; });
}

bool AnalysisOutput::takeAskAnswer(OutputVector& v, size_t vector) {
    const uint32_t k = vector < askSlotOf_.size() ? askSlotOf_[vector] : kNoAskSlot;
    if (k == kNoAskSlot || (askFailed_ && !askOk_[k])) return false;
    // The imaginary part of a real quantity is 0, as its ask leaves it.
    const double re = askRe_[k], im = v.kind == OvComplexInstance ? askIm_[k] : 0.0;
    setValue(v, re, im);
    return true;
}
