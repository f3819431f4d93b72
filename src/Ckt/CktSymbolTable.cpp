#include "Ckt/CktSymbolTable.h"

#include <strings.h>

int CktSymbolTable::typeIndex = CktLocalData::allocateTypeIndex();

uint32_t CktSymbolTable::Traits::hashOf(const Entry& e) { return e.text.hashValue(); }

CktSymbolTable::CktSymbolTable() : table_(kInitialBuckets, kMaxLoad) {}

CktSymbolTable::~CktSymbolTable() = default;

const char* CktSymbolTable::lookup(const JString& key) const {
    const char* text = key.c_str();
    Entry* found =
        table_.find(key.hashValue(), [text](const Entry& e) { return strcasecmp(e.text.c_str(), text) == 0; });
    return found ? found->text.c_str() : nullptr;
}

const char* CktSymbolTable::intern(const char* text) { return intern(JString(text)); }

const char* CktSymbolTable::intern(JString key) {
    if (const char* existing = lookup(key)) return existing;
    // The entry keeps its own text; growth relinks entries and never moves
    // the text, so the pointer handed out now stays valid. No other entry
    // equals the key, so the new entry is what a second search would find.
    Entry* entry = new Entry{std::move(key), nullptr};
    table_.insert(entry);
    return entry->text.c_str();
}

CktSymbolTable* ckt_GetSymbolTable(CktCircuit* circuit) { return ckt_GetLocalData<CktSymbolTable>(circuit); }

const char* ckt_InternName(CktCircuit* circuit, const char* name) {
    CktSymbolTable* table = ckt_GetSymbolTable(circuit);
    return table ? table->intern(name) : nullptr;
}

const char* ckt_InternString(CktCircuit* circuit, JString name) {
    CktSymbolTable* table = ckt_GetSymbolTable(circuit);
    return table ? table->intern(std::move(name)) : nullptr;
}

int ckt_InternNameOut(CktCircuit* circuit, const char** out, const char* name) {
    if (out) *out = ckt_InternName(circuit, name);
    return 0;
}
