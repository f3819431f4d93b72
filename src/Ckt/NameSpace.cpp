/*
 * Keeps for each circuit a table from names to kind flags, numbered 0 to 6. One name may hold
 * several kinds at once, and nothing here clears a flag. The other functions reach the table
 * through expr_GetNameSpace, which creates it on first use, so a lookup in a fresh circuit simply
 * finds no name.
 */
#include "Ckt/NameSpace.h"

#include "Ckt/ExprHost.h"

CktNameSpace& expr_GetNameSpace(CktCircuit* circuit) {
    ExprCircuitData& data = expr_Host()->data(circuit);
    if (!data.nameSpace) {
        data.nameSpace = std::make_unique<CktNameSpace>();
        data.nameSpace->table.reserve(1001);
    }
    return *data.nameSpace;
}

int expr_AddNameKind(CktCircuit* circuit, const std::string& name, int kind) {
    if (kind < 0 || kind > 6) return 0;
    auto& table = expr_GetNameSpace(circuit).table;
    auto it = table.find(name);
    if (it == table.end()) it = table.emplace(name, CktNameSpace::Entry{name, {}}).first;
    it->second.kinds[kind] = 1;
    return 0;
}

int expr_LookupName(CktCircuit* circuit, const std::string& name, int* kind) {
    auto& table = expr_GetNameSpace(circuit).table;
    auto it = table.find(name);
    *kind = kNameUnknown;
    if (it == table.end()) return 0;
    int count = 0, last = kNameUnknown;
    // `last` counts only when a single flag is set: kinds 2 and 5 give a count of 2 and so
    // kNameSeveral.
    for (int k = 6; k >= 0; --k)
        if (it->second.kinds[k]) ++count, last = k;
    *kind = count == 0 ? kNameUnknown : (count == 1 ? last : kNameSeveral);
    return 0;
}

int expr_NameKinds(CktCircuit* circuit, const std::string& name, std::list<int>& kinds) {
    auto& table = expr_GetNameSpace(circuit).table;
    auto it = table.find(name);
    if (it == table.end()) return 0;
    kinds.clear();
    // Walking down while pushing to the front leaves the kinds in ascending order; an unknown name
    // has already returned with `kinds` unchanged.
    for (int k = 6; k >= 0; --k)
        if (it->second.kinds[k]) kinds.push_front(k);
    return 0;
}

// Answers 0 for yes and 12 for no; the range test has to come before the flag is indexed.
int expr_NameHasKind(CktCircuit* circuit, const std::string& name, int kind) {
    auto& table = expr_GetNameSpace(circuit).table;
    auto it = table.find(name);
    if (it == table.end() || kind < 0 || kind > 6 || !it->second.kinds[kind]) return 12;
    return 0;
}
