/*
 * Keeps, for each circuit, a table of names and the set of kinds each name is used as. Adding is
 * split in two: a probe records the hash and the outcome of a search, and findOrAdd uses that
 * record to avoid hashing or searching again. The functions at the end mark kinds on a name or
 * report them, and the table is made on first use.
 */
#include "expr/NameSpace.h"

#include <strings.h>

#include <cstring>

#include "expr/ExprHost.h"
#include "platform/brismol/JString.h"

// The hash must be the one probe computes for this name. The length check rejects longer entries:
// key "out" agrees with entry "out2" for three characters, but strnlen gives 4.
CktNameSpace::Entry* CktNameSpace::find(std::string_view name, uint32_t hash) const {
    name = textOf(name);
    // The hash folds case, so texts equal but for ASCII case share it.
    return table.find(hash, [&](const Entry& e) {
        // The key holds no NUL, so a match of its length leaves the entry's
        // text at least that long; strnlen reads one byte past it at most.
        return e.hash == hash && strncasecmp(e.name, name.data(), name.size()) == 0 &&
               strnlen(e.name, name.size() + 1) == name.size();
    });
}

CktNameSpace::Entry* CktNameSpace::findOrAdd(std::string_view name) { return findOrAdd(name, probe(name)); }

CktNameSpace::Probe CktNameSpace::probe(std::string_view name) const {
    name = textOf(name);
    const uint32_t hash = sp_HashValue(name);
    return {find(name, hash), hash, table.entryCount()};
}

// The probe must have been made for the same name. An unchanged entry count means nothing was
// added since, so its miss still holds; otherwise the search is repeated to avoid a duplicate
// entry.
CktNameSpace::Entry* CktNameSpace::findOrAdd(std::string_view name, const Probe& earlier) {
    if (earlier.entry) return earlier.entry;
    name = textOf(name);  // the text the probe hashed
    if (earlier.entryCount != table.entryCount())
        if (Entry* e = find(name, earlier.hash)) return e;
    // The text is copied into the arena, so the caller's string may go away afterwards.
    Entry* e = arena_.make<Entry>(nullptr, arena_.copy(name), earlier.hash, uint8_t{0});
    table.insert(e);
    return e;
}

// Stores the pointer itself instead of a copy, so name must be NUL-terminated and stay unchanged
// for as long as the table lives.
CktNameSpace::Entry* CktNameSpace::findOrAddLasting(const char* name, const Probe& earlier) {
    const std::string_view text(name);
    if (earlier.entry) return earlier.entry;
    if (earlier.entryCount != table.entryCount())
        if (Entry* e = find(text, earlier.hash)) return e;
    Entry* e = arena_.make<Entry>(nullptr, name, earlier.hash, uint8_t{0});
    table.insert(e);
    return e;
}

CktNameSpace& expr_GetNameSpace(CktCircuit* circuit) {
    ExprCircuitData& data = expr_Host()->data(circuit);
    if (!data.nameSpace) data.nameSpace = std::make_unique<CktNameSpace>();
    return *data.nameSpace;
}

// A kind outside 0 to 6 is ignored, and the answer is still 0.
int expr_AddNameKind(CktCircuit* circuit, std::string_view name, int kind) {
    if (kind < 0 || kind > 6) return 0;
    expr_GetNameSpace(circuit).findOrAdd(name)->addKind(kind);
    return 0;
}

int expr_AddInternedNameKind(CktCircuit* circuit, const char* internedName, int kind) {
    if (kind < 0 || kind > 6 || !internedName) return 0;
    CktNameSpace& names = expr_GetNameSpace(circuit);
    names.findOrAddLasting(internedName, names.probe(internedName))->addKind(kind);
    return 0;
}

int expr_LookupName(CktCircuit* circuit, std::string_view name, int* kind) {
    const CktNameSpace::Entry* e = expr_GetNameSpace(circuit).find(name);
    *kind = kNameUnknown;
    if (!e) return 0;
    int count = 0, last = kNameUnknown;
    // After the scan, last holds the lowest kind found, which matters only when it is the sole
    // one. Two or more give kNameSeveral.
    for (int k = 6; k >= 0; --k)
        if (e->hasKind(k)) ++count, last = k;
    *kind = count == 0 ? kNameUnknown : (count == 1 ? last : kNameSeveral);
    return 0;
}

// An unknown name leaves the list untouched, while a known name without kinds empties it.
int expr_NameKinds(CktCircuit* circuit, std::string_view name, std::list<int>& kinds) {
    const CktNameSpace::Entry* e = expr_GetNameSpace(circuit).find(name);
    if (!e) return 0;
    kinds.clear();
    // Scanning down and pushing at the front gives ascending order: kinds 1 and 4 come out as 1,
    // 4.
    for (int k = 6; k >= 0; --k)
        if (e->hasKind(k)) kinds.push_front(k);
    return 0;
}

// Answers 0 when the name has the kind, and 12 when the name is unknown, the kind is out of range
// or it is not set.
int expr_NameHasKind(CktCircuit* circuit, std::string_view name, int kind) {
    const CktNameSpace::Entry* e = expr_GetNameSpace(circuit).find(name);
    if (!e || kind < 0 || kind > 6 || !e->hasKind(kind)) return 12;
    return 0;
}
