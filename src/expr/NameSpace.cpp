#include "expr/NameSpace.h"

#include "expr/ExprHost.h"
#include "platform/brismol/JString.h"

uint32_t CktNameSpace::Traits::hashOf(const Entry& e) { return sp_HashValue(std::string_view(e.name)); }

CktNameSpace::Entry* CktNameSpace::find(const std::string& name) const {
    return table.find(sp_HashValue(std::string_view(name)),
                      [&](const Entry& e) { return hash_SameText(e.name.c_str(), name.c_str()); });
}

CktNameSpace& expr_GetNameSpace(CktCircuit* circuit) {
    ExprCircuitData& data = expr_Host()->data(circuit);
    if (!data.nameSpace) data.nameSpace = std::make_unique<CktNameSpace>();
    return *data.nameSpace;
}

int expr_AddNameKind(CktCircuit* circuit, const std::string& name, int kind) {
    if (kind < 0 || kind > 6) return 0;
    CktNameSpace& ns = expr_GetNameSpace(circuit);
    CktNameSpace::Entry* e = ns.find(name);
    if (!e) {
        e = new CktNameSpace::Entry();
        e->name = name;
        ns.table.insert(e);
    }
    e->kinds[kind] = 1;
    return 0;
}

int expr_LookupName(CktCircuit* circuit, const std::string& name, int* kind) {
    const CktNameSpace::Entry* e = expr_GetNameSpace(circuit).find(name);
    *kind = kNameUnknown;
    if (!e) return 0;
    int count = 0, last = kNameUnknown;
    for (int k = 6; k >= 0; --k)
        if (e->kinds[k]) ++count, last = k;
    *kind = count == 0 ? kNameUnknown : (count == 1 ? last : kNameSeveral);
    return 0;
}

int expr_NameKinds(CktCircuit* circuit, const std::string& name, std::list<int>& kinds) {
    const CktNameSpace::Entry* e = expr_GetNameSpace(circuit).find(name);
    if (!e) return 0;
    kinds.clear();
    for (int k = 6; k >= 0; --k)
        if (e->kinds[k]) kinds.push_front(k);
    return 0;
}

int expr_NameHasKind(CktCircuit* circuit, const std::string& name, int kind) {
    const CktNameSpace::Entry* e = expr_GetNameSpace(circuit).find(name);
    if (!e || kind < 0 || kind > 6 || !e->kinds[kind]) return 12;
    return 0;
}
