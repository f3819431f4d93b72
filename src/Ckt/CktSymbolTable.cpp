#include "Ckt/CktSymbolTable.h"

#include <strings.h>

#include <cstring>
#include <new>

int CktSymbolTable::typeIndex = CktLocalData::allocateTypeIndex();

CktSymbolTable::CktSymbolTable() : table_(kInitialBuckets, kMaxLoad) {}

CktSymbolTable::~CktSymbolTable() = default;

const char* CktSymbolTable::lookup(std::string_view text, uint32_t hash) const {
    // Texts equal but for ASCII case have one length; the hash folds case too.
    Entry* found = table_.find(hash, [&](const Entry& e) {
        return e.hash == hash && e.length == text.size() && strncasecmp(e.text(), text.data(), text.size()) == 0;
    });
    return found ? found->text() : nullptr;
}

const char* CktSymbolTable::intern(std::string_view text, uint32_t hash, bool* added) {
    if (added) *added = false;
    if (const char* existing = lookup(text, hash)) return existing;
    if (added) *added = true;
    // Growth relinks entries and never moves the text, so the pointer handed
    // out now stays valid. No other entry equals the text, so the new entry
    // is what a second search would find.
    auto* entry = new (arena_.allocate(sizeof(Entry) + text.size() + 1)) Entry{nullptr, hash, static_cast<uint32_t>(text.size())};
    char* copy = reinterpret_cast<char*>(entry + 1);
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    table_.insert(entry);
    return entry->text();
}

CktSymbolTable* ckt_GetSymbolTable(CktCircuit* circuit) { return ckt_GetLocalData<CktSymbolTable>(circuit); }

const char* ckt_InternName(CktCircuit* circuit, const char* name) {
    CktSymbolTable* table = ckt_GetSymbolTable(circuit);
    return table ? table->intern(name) : nullptr;
}

const char* ckt_InternString(CktCircuit* circuit, JString name) {
    CktSymbolTable* table = ckt_GetSymbolTable(circuit);
    return table ? table->intern(name) : nullptr;
}

int ckt_InternNameOut(CktCircuit* circuit, const char** out, const char* name) {
    if (out) *out = ckt_InternName(circuit, name);
    return 0;
}
