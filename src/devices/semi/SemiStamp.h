// Matrix adds grouped by element. Where device nodes coincide (a grounded
// source and bulk, a drain without series resistance) a load adds into the
// same element several times, and each add through memory is a long double
// load and store that the next add waits for. A plan lists an instance's
// adds element by element, keeping the load's order within an element, so
// that each element is read and written once with its running sum in a
// register: the same long double additions in the same order, so the same
// sums. Adds into the ground row or column go to a scratch element that
// nothing reads, and are left out. Plans are shared: an instance keeps a
// one-byte id into a fixed table that set-up fills.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "devices/semi/SemiSupport.h"

namespace semi {

template <int N>
struct StampPlan {
    uint8_t count;       // adds kept
    uint8_t order[N];    // positions of the adds, element by element
    uint8_t element[N];  // the instance's element of each
    uint8_t last[N];     // nonzero on the last add into its element
};

template <int N>
struct StampPlanTable {
    static constexpr int kCapacity = 256;
    StampPlan<N> plans[kCapacity] = {};
    int used = 1;  // plan 0: no plan, every add on its own
    std::mutex lock;
};

template <int N>
constinit inline StampPlanTable<N> stampPlans;

// The plan of N adds, add k into the element keyed key[k] (adds with equal
// keys go to one element), which is the instance's element index[k], and
// ground[k] when that is the ground row or column.
template <int N, class Key>
constexpr StampPlan<N> groupAdds(const Key* key, const uint8_t* index, const bool* ground) {
    StampPlan<N> plan{};
    bool placed[N] = {};
    int n = 0;
    for (int k = 0; k < N; ++k) {
        if (placed[k] || ground[k]) continue;
        for (int j = k; j < N; ++j) {
            if (placed[j] || ground[j] || key[j] != key[k]) continue;
            placed[j] = true;
            plan.order[n] = static_cast<uint8_t>(j);
            plan.element[n] = index[j];
            plan.last[n++] = 0;
        }
        plan.last[n - 1] = 1;
    }
    plan.count = static_cast<uint8_t>(n);
    return plan;
}

// The id of a plan in the table, entered if new; 0 once the table is full.
template <int N>
uint8_t stampPlanIdOf(const StampPlan<N>& plan) {
    StampPlanTable<N>& table = stampPlans<N>;
    std::lock_guard<std::mutex> hold(table.lock);
    for (int id = 1; id < table.used; ++id)
        if (std::memcmp(&table.plans[id], &plan, sizeof plan) == 0) return static_cast<uint8_t>(id);
    if (table.used == StampPlanTable<N>::kCapacity) return 0;
    table.plans[table.used] = plan;
    return static_cast<uint8_t>(table.used++);
}

// Set-up: the plan of N adds, add k into el[k], which is the instance's
// element index[k], and ground[k] when that is the ground row or column. 0
// once the table is full: the load then adds one by one.
template <int N>
uint8_t stampPlanId(SpElement* const* el, const uint8_t* index, const bool* ground) {
    return stampPlanIdOf<N>(groupAdds<N>(el, index, ground));
}

// The load: v[k] added into elementOf(k), the instance's elements[index[k]],
// by plan `id`.
template <int N, class ElementOf>
[[gnu::always_inline]] inline void addPlanned(uint8_t id, const double* v, SpElement* const* elements,
                                              ElementOf&& elementOf) {
    if (id == 0) {
        for (int k = 0; k < N; ++k) addReal(elementOf(k), v[k]);
        return;
    }
    const StampPlan<N>& plan = stampPlans<N>.plans[id];
    for (int k = 0; k < plan.count;) {
        SpElement* el = elements[plan.element[k]];
        long double sum = el->real;
        do
            sum += static_cast<long double>(v[plan.order[k]]);
        while (!plan.last[k++]);
        el->real = sum;
    }
}

// The adds of plan P, known when the code is compiled, written out: the
// same additions in the same order as addPlanned's loop, without its reads
// of the plan and its branches. K is the first add of an element. The
// values come from valueOf(std::integral_constant<int, k>), so that a load
// computes only the values the plan keeps, in registers: the adds into the
// ground go without their products.
template <int N, StampPlan<N> P, int K = 0, class ValueOf>
[[gnu::always_inline]] inline void addFixed(ValueOf& valueOf, SpElement* const* elements) {
    if constexpr (K < P.count) {
        constexpr int kEnd = [] {
            int k = K;
            while (!P.last[k]) ++k;
            return k + 1;
        }();
        SpElement* el = elements[P.element[K]];
        long double sum = el->real;
        [&]<int... J>(std::integer_sequence<int, J...>) __attribute__((always_inline)) {
            ((sum += static_cast<long double>(valueOf(std::integral_constant<int, P.order[K + J]>{}))), ...);
        }(std::make_integer_sequence<int, kEnd - K>{});
        el->real = sum;
        addFixed<N, P, kEnd>(valueOf, elements);
    }
}

// The ids the table gives the plans Fixed, entered at start-up; 0 for one
// that found the table full.
template <int N, StampPlan<N>... Fixed>
inline const uint8_t fixedStampPlanIds[sizeof...(Fixed)] = {stampPlanIdOf<N>(Fixed)...};

// addPlanned of the values valueOf(std::integral_constant<int, k>), with
// the plans Fixed (the shapes most instances have) taken by addFixed. A
// plan's id stands for its contents, so an instance whose id is a fixed
// plan's has exactly that plan. Any other plan has every value computed
// first, in the order of k.
template <int N, StampPlan<N>... Fixed, class ValueOf, class ElementOf>
[[gnu::always_inline]] inline void addPlannedFixedOf(uint8_t id, ValueOf&& valueOf, SpElement* const* elements,
                                                     ElementOf&& elementOf) {
    const uint8_t* ids = fixedStampPlanIds<N, Fixed...>;
    const bool fixed = id != 0 && [&]<size_t... F>(std::index_sequence<F...>) __attribute__((always_inline)) {
        return ((id == ids[F] && (addFixed<N, Fixed>(valueOf, elements), true)) || ...);
    }(std::index_sequence_for<decltype(Fixed)...>{});
    if (!fixed) {
        double v[N];
        [&]<int... K>(std::integer_sequence<int, K...>) __attribute__((always_inline)) {
            ((v[K] = valueOf(std::integral_constant<int, K>{})), ...);
        }(std::make_integer_sequence<int, N>{});
        addPlanned<N>(id, v, elements, elementOf);
    }
}

}  // namespace semi
