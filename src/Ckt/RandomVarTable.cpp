/*
 * Keeps the list of a circuit's random variables and tells which of them a revision covers.
 * Entries come from a value cache or from another table; linkRevisions then attaches the revision
 * records and rebuilds the index list that unrevisedIndex reads, so it has to run again after
 * entries change. The free functions at the end look the table up without creating it and fall
 * back to a dummy key or an empty list.
 */
#include "Ckt/RandomVarTable.h"

#include <cmath>

#include "Ckt/CktCircuit.h"
#include "expr/ExprEval.h"
#include "expr/ExprUtil.h"
#include "platform/brismol/StringList.h"

int RandomVarTable::typeIndex = CktLocalData::allocateTypeIndex();

namespace {
constexpr const char* kAllRevised = "Dummy:allRevised";
// Has static lifetime because findEntry returns a reference to it when nothing matches.
const RandomVarEntry kNoEntry;
}  // namespace

RandomVarTable* expr_GetRandomVarTable(CktCircuit* circuit) { return ckt_GetLocalData<RandomVarTable>(circuit); }

std::unique_ptr<RandomVarTable> RandomVarTable::fromCache(const RandomValueCache& cache) {
    auto table = std::make_unique<RandomVarTable>();
    for (int b = 0; b < cache.bucketCount(); ++b)
        for (const RandomDraw* d = cache.bucket(b); d; d = d->next) {
            auto e = std::make_unique<RandomVarEntry>();
            e->key = d->key;
            table->entries.push_back(std::move(e));
        }
    return table;
}

void RandomVarTable::replaceWith(const RandomVarTable& other) {
    entries.clear();
    // Entries are copied one by one, but the revision pointers in them still refer to the same
    // records, which neither table owns.
    for (const auto& e : other.entries) entries.push_back(std::make_unique<RandomVarEntry>(*e));
    unrevised = other.unrevised;
}

void RandomVarTable::linkRevisions(CktCircuit* circuit) {
    if (RevInfo* info = ckt_FindLocalData<RevInfo>(circuit))
        for (RevisionRecord* r = info->head; r; r = r->next)
            for (auto& e : entries)
                if (RevInfo::match(circuit, r->pattern.c_str(), e->key.c_str()) != -1) e->revision = r;
    // Rebuilt from scratch in ascending order: with four entries of which 0 and 2 are revised the
    // list is {1, 3}, and unrevisedIndex(1) gives 3.
    unrevised.clear();
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i]->revision) unrevised.push_back(static_cast<int>(i));
}

const RandomVarEntry& RandomVarTable::findEntry(const std::string& key) const {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (expr_EqualNoCase((*it)->key, key)) return **it;
    return kNoEntry;
}

int RandomVarTable::unrevisedIndex(int n) const {
    return n < 0 || n >= unrevisedCount() ? -1 : unrevised[static_cast<size_t>(n)];
}

void RandomVarTable::print(CktCircuit*, FILE* file) const {
    const int n = static_cast<int>(entries.size());
    if (n == 0 || !file) return;
    // Nine entries give width 2 and ten give width 3, so the largest index keeps one blank before
    // it. The early return above keeps log10 away from 0.
    const int width = 2 + static_cast<int>(std::log10(static_cast<double>(n)));
    for (int i = 0; i < n; ++i) {
        const RandomVarEntry& e = *entries[static_cast<size_t>(i)];
        std::fprintf(file, "%*d | %s | %s\n", width, i + 1, e.revision ? "Y" : "N", e.key.c_str());
    }
}

std::string expr_RandomVarKeyByIndex(CktCircuit* circuit, int i) {
    RandomVarTable* t = ckt_FindLocalData<RandomVarTable>(circuit);
    if (!t || i < 0 || i >= static_cast<int>(t->entries.size())) return kAllRevised;
    return t->entries[static_cast<size_t>(i)]->key;
}

std::string expr_RandomVarLabel(CktCircuit* circuit, int n) {
    RandomVarTable* t = ckt_FindLocalData<RandomVarTable>(circuit);
    // Without a table, or past the last unrevised entry, the index is -1, which the key lookup
    // turns into the dummy key.
    return expr_RandomVarKeyByIndex(circuit, t ? t->unrevisedIndex(n) : -1);
}

void expr_ListRandomVariables(StringList& out, CktCircuit* circuit) {
    out.clear();
    RandomVarTable* t = ckt_FindLocalData<RandomVarTable>(circuit);
    if (!t) return;
    // Built from the last entry back, so that the first entry ends at the head.
    for (auto it = t->entries.rbegin(); it != t->entries.rend(); ++it) {
        const std::string line = (*it)->key + " ; " + ((*it)->revision ? "R" : "U");
        out.prepend(line.c_str());
    }
}
