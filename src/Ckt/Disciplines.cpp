/*
 * Keeps the discipline definitions handed in per source and answers lookups by name from a table
 * merged out of them. Setting definitions only files them under their source and empties the
 * merged table; the next lookup fills it again, reporting conflicts to the circuit that asked.
 * Tolerances stay as text until they are evaluated against a circuit's options, so one
 * process-wide registry serves circuits with different options.
 */
#include "Ckt/Disciplines.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "expr/HashTable.h"

namespace {

struct DefNode {
    DisciplineDef def;
    DefNode* next = nullptr;
};

struct DisciplineSource {
    JString name;
    DefNode* head = nullptr;
    int count = 0;
    DisciplineSource* next = nullptr;
};

// Holds its own copy of the definition, so it does not point into the source lists.
struct MergedEntry {
    DisciplineDef def;
    MergedEntry* next = nullptr;
};
struct MergedTraits {
    static uint32_t hashOf(const MergedEntry& e) { return e.def.name.hashValue(); }
};

struct Registry {
    DisciplineSource* sources = nullptr;
    int sourceCount = 0;
    HashTable<MergedEntry, MergedTraits> merged{kDisciplineBuckets, 0};

    ~Registry() { clearSources(); }

    void clearSources() {
        while (DisciplineSource* source = sources) {
            sources = source->next;
            while (DefNode* node = source->head) {
                source->head = node->next;
                delete node;
            }
            delete source;
        }
        sourceCount = 0;
    }
};

// Built on first use, so a call from another file's static initialiser works whichever runs first.
Registry& registry() {
    static Registry instance;
    return instance;
}

struct InitAtStartUp {
    InitAtStartUp() { ckt_InitDisciplineRegistry(); }
} g_initAtStartUp;

const char* textOf(const char* text) { return text ? text : ""; }

// Numbers compare by value, so "1e-6" matches "0.000001". A "$" option name matches only the same
// text, since no circuit is at hand here to give it a value.
bool sameTolerance(const JString& a, const JString& b) {
    if (a == b) return true;
    if (a.startsWith("$") || b.startsWith("$")) return false;
    return std::strtod(a.c_str(), nullptr) == std::strtod(b.c_str(), nullptr);
}

bool sameDefinition(const DisciplineDef& a, const DisciplineDef& b) {
    return sameTolerance(a.flowTol, b.flowTol) && sameTolerance(a.potentialTol, b.potentialTol) &&
           a.flowNature.equalsNoCase(b.flowNature) && a.name.equalsNoCase(b.name) &&
           a.potentialNature.equalsNoCase(b.potentialNature);
}

MergedEntry* findMerged(const JString& name) {
    return registry().merged.find(name.hashValue(),
                                  [&name](const MergedEntry& e) { return e.def.name.equalsNoCase(name); });
}

// The first definition met wins; later ones that differ only raise a warning. Every lookup walks
// all sources again, so entries already merged are found and kept, and a lasting conflict warns
// each time.
void merge(CktCircuit* circuit) {
    Registry& reg = registry();
    for (DisciplineSource* source = reg.sources; source; source = source->next) {
        for (DefNode* node = source->head; node; node = node->next) {
            MergedEntry* existing = findMerged(node->def.name);
            if (!existing) {
                reg.merged.insert(new MergedEntry{node->def, nullptr});
            } else if (!sameDefinition(existing->def, node->def)) {
                ckt_AddWarning(
                    circuit,
                    "Conflict with discipline '%s': definition from %s differs from definition at %s. Using %s",
                    existing->def.name.c_str(), existing->def.source.c_str(), source->name.c_str(),
                    existing->def.source.c_str());
            }
        }
    }
}

}  // namespace

void ckt_InitDisciplineRegistry() { (void)registry(); }

// Both parts must go: merged entries are copies and would still answer lookups after the sources
// were freed.
void ckt_ClearDisciplineRegistry() {
    registry().merged.clear();
    registry().clearSources();
}

// Adds to what earlier calls filed and replaces nothing. A null array or a count of 0 adds nothing
// but still empties the merged table.
int ckt_SetDisciplineDefinitions(const DisciplineDecl* decls, int count) {
    Registry& reg = registry();
    reg.merged.clear();
    // Going backwards while inserting at the head leaves each source's new definitions in array
    // order, ahead of its older ones: a, b, c from one source are linked c, then b, then a, and
    // read a, b, c.
    for (int i = count - 1; decls && i >= 0; --i) {
        const DisciplineDecl& decl = decls[i];
        const char* sourceName = textOf(decl.source);
        DisciplineSource* source = reg.sources;
        while (source && strcasecmp(source->name.c_str(), sourceName) != 0) source = source->next;
        if (!source) {
            source = new DisciplineSource;
            source->name = sourceName;
            source->next = reg.sources;
            reg.sources = source;
            ++reg.sourceCount;
        }
        auto* node = new DefNode;
        node->def.name = textOf(decl.name);
        node->def.source = sourceName;
        node->def.potentialNature = textOf(decl.potentialNature);
        node->def.flowNature = textOf(decl.flowNature);
        node->def.potentialTol = textOf(decl.potentialTol);
        node->def.flowTol = textOf(decl.flowTol);
        node->next = source->head;
        source->head = node;
        ++source->count;
    }
    return 0;
}

// On a miss `out` is left untouched.
int ckt_FindDiscipline(CktCircuit* circuit, const JString& name, DisciplineDef& out) {
    merge(circuit);
    MergedEntry* entry = findMerged(name);
    if (!entry) return E_NOTFOUND;
    out = entry->def;
    return 0;
}

// Option names are matched with regard to case; an unknown one, or any without a circuit or its
// options, gives 0.
double ckt_EvalDisciplineTolerance(const char* text, CktCircuit* circuit) {
    if (!text) return 0.0;
    if (text[0] != '$') return std::strtod(text, nullptr);
    const CktOptions* options = circuit ? circuit->options : nullptr;
    if (!options) return 0.0;
    if (std::strcmp(text, "$abstol") == 0) return options->abstol;
    if (std::strcmp(text, "$vntol") == 0) return options->vntol;
    if (std::strcmp(text, "$chgtol") == 0) return options->chgtol;
    if (std::strcmp(text, "$fluxtol") == 0) return options->fluxtol;
    return 0.0;
}
