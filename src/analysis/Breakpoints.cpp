/*
 * Keeps a per-circuit table of breakpoint times in ascending order. num_AddBreakpoint checks a
 * request against the accepted time and the spacing, then insertSorted merges, shifts or inserts
 * it and hands back the row's key, by which the row is later released. A time inside the step
 * being tried takes another path: num_AddBreakpointNear lowers nearBreakTime in the engine state
 * and adds no row. Lookup and clearing rely on the rows staying sorted.
 */
#include "analysis/Breakpoints.h"

#include <algorithm>
#include <cfloat>

#include "Ckt/CktCircuit.h"
#include "analysis/EngineState.h"

int BreakPointData::typeIndex = CktLocalData::allocateTypeIndex();

namespace {

BreakPointData* table(CktCircuit* ckt) { return ckt_GetLocalData<BreakPointData>(ckt); }

// The requester shares the existing row and its key, so the row must outlive this many releases.
// One unmoved request is enough to clear the moved flag for the whole row.
void mergeInto(BreakpointRow& row, bool moved, int* key) {
    ++row.useCount;
    if (!moved) row.moved = 0;
    *key = row.key;
}

void insertRow(BreakPointData* data, size_t at, double t, bool moved, int owner, int* key) {
    BreakpointRow row;
    row.time = t;
    row.moved = moved ? 1 : 0;
    row.useCount = 1;
    row.key = ++data->keyCounter;
    row.owner = owner;
    // Grows by about half, so a full table of 10 rows reserves 16.
    if (data->rows.size() == data->rows.capacity())
        data->rows.reserve(data->rows.size() + data->rows.capacity() / 2 + 1);
    data->rows.insert(data->rows.begin() + static_cast<std::ptrdiff_t>(at), row);
    *key = row.key;
}

// A row less than s after t absorbs the request, as does the last row when t lies less than s
// beyond it. If just the earlier neighbour is too close, t shifts to that neighbour plus s and the
// search repeats with merge set. With s = 0.5 and rows 1.0 and 5.0, a request for 1.2 becomes a
// row at 1.5; with rows 1.0 and 1.8 it merges into 1.8.
void insertSorted(BreakPointData* data, double t, bool moved, bool merge, double s, int owner, int* key) {
    for (;;) {
        auto& rows = data->rows;
        size_t i = 0;
        while (i < rows.size() && rows[i].time < t) ++i;
        if (i == rows.size()) {
            if (!rows.empty() && t - rows.back().time < s)
                mergeInto(rows.back(), moved, key);
            else
                insertRow(data, rows.size(), t, moved, owner, key);
            return;
        }
        if (rows[i].time - t < s) {
            mergeInto(rows[i], moved, key);
            return;
        }
        if (i == 0 || t - rows[i - 1].time >= s) {
            insertRow(data, i, t, moved, owner, key);
            return;
        }
        if (merge) {
            mergeInto(rows[i - 1], moved, key);
            return;
        }
        const double prev = rows[i - 1].time;
        t = prev + s;
        double e = t * DBL_EPSILON;
        // Rounding can leave prev + s a hair less than s away from prev, so t is nudged up by
        // doubling steps until the gap test holds. The e > 0 test ends the loop when t is zero or
        // negative.
        while (t - prev < s && e > 0) {
            const double next = t + e;
            if (next == t) {
                e *= 2;
                continue;
            }
            t = next;
            e *= 2;
        }
        moved = true;
        merge = true;
    }
}

}  // namespace

int num_AddBreakpoint(CktCircuit* ckt, double t, int* key, const BreakpointRequest* request) {
    static const BreakpointRequest none;
    const BreakpointRequest& r = request ? *request : none;
    int ignored = -1;
    if (!key) key = &ignored;
    *key = -1;
    NumericEngineState* st = num_GetEngineState(ckt);
    const double accepted = st->acceptedTime;
    // The negated comparison also drops a NaN time. Time 0 is accepted while nothing beyond 0 has
    // been accepted yet.
    if (!(t > accepted) && !(t == 0.0 && accepted == 0.0)) return 0;
    double s = num_GetMinBreak(ckt);
    if (r.spacing > 0) s = std::max(s, r.spacing);
    bool moved = r.moved != 0;
    // With 1.0 accepted and s = 0.1, a request for 1.05 moves to 1.1, or is dropped with key -1 if
    // it asked to merge with its predecessor.
    if (t < accepted + s && t != 0.0) {
        if (r.mergeWithPrevious) return 0;
        t = accepted + s;
        moved = true;
    }
    insertSorted(table(ckt), t, moved, r.mergeWithPrevious != 0, s, r.owner, key);
    return 0;
}

int num_AddBreakpointNear(CktCircuit* ckt, double t) {
    if (ckt->ptaActive) return 1;
    if (t >= ckt->time) {
        num_AddBreakpoint(ckt, t, nullptr, nullptr);
        return 1;
    }
    if (t < ckt->time - ckt->timeStep) return 0;
    const double minBreak = num_GetMinBreak(ckt);
    // Keeps the point at least minBreak after the start of the step: with time 10, step 2 and
    // minBreak 0.1, a request for 8.05 becomes 8.1.
    const double tp = std::max(t, ckt->time - ckt->timeStep + minBreak);
    const auto& rows = table(ckt)->rows;
    for (size_t i = 0; i < rows.size() && i < 2; ++i)
        if (std::abs(rows[i].time - tp) < minBreak) return 1;
    NumericEngineState* st = num_GetEngineState(ckt);
    st->nearBreakTime = std::min(st->nearBreakTime, tp);
    return 1;
}

// Gives back one use of the row, which disappears with its last use. An unknown key changes
// nothing.
int num_RemoveBreakpoints(CktCircuit* ckt, int key) {
    auto& rows = table(ckt)->rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].key != key) continue;
        if (--rows[i].useCount <= 0) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    return 0;
}

// Drops the row whatever its use count, so other requesters merged into it lose it too.
int num_RemoveBreakpoint(CktCircuit* ckt, int key) {
    auto& rows = table(ckt)->rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].key != key) continue;
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    return 0;
}

// Rows exactly at t go as well, not just earlier ones.
int num_ClearBreakpointsBefore(CktCircuit* ckt, double t) {
    auto& rows = table(ckt)->rows;
    size_t n = 0;
    while (n < rows.size() && !(rows[n].time > t)) ++n;
    if (n) rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
    return 0;
}

double num_NextBreakpoint(CktCircuit* ckt, int index, int* key, uint8_t* moved) {
    int k = 0;
    uint8_t m = 0;
    double t;
    const auto& rows = table(ckt)->rows;
    if (index < 0) {
        t = 0.0;
    } else if (static_cast<size_t>(index) >= rows.size()) {
        t = DBL_MAX;
    } else {
        t = rows[static_cast<size_t>(index)].time;
        k = rows[static_cast<size_t>(index)].key;
        m = rows[static_cast<size_t>(index)].moved;
    }
    if (key) *key = k;
    if (moved) *moved = m;
    return t;
}

// keyCounter is left running, so a key from before the clear cannot match a later row.
void num_ClearBreakpoints(CktCircuit* ckt) { table(ckt)->rows.clear(); }
