#pragma once
// Per-circuit interned names. Texts equal without regard to letter case get
// one pointer (the text first interned wins its case), so circuit code
// compares interned names by pointer. Pointers stay valid until the circuit
// is deleted, also across growth of the table. Entries and texts live in
// the table's arena and keep their hash, so a lookup compares texts only
// where the hashes agree.

#include <cstdint>
#include <string_view>

#include "Ckt/CktLocalData.h"
#include "expr/HashTable.h"
#include "expr/NameArena.h"
#include "platform/brismol/JString.h"

struct CktCircuit;

class CktSymbolTable : public CktLocalData {
public:
    static constexpr const char* kClassName = "CktSymbolTable";
    static constexpr int32_t kInitialBuckets = 1001;
    static constexpr int32_t kMaxLoad = 2;
    static int typeIndex;

    // The text follows its entry in the arena: a circuit interns a name for
    // every node and device, so a pointer to a separate copy is 8 bytes a
    // name of nothing.
    struct Entry {
        Entry* next;
        uint32_t hash;
        uint32_t length;
        const char* text() const { return reinterpret_cast<const char*>(this + 1); }
    };
    static_assert(sizeof(Entry) == 16);
    struct Traits {
        static uint32_t hashOf(const Entry& e) { return e.hash; }
        static constexpr bool kArenaEntries = true;
        static constexpr bool kBucketFilter = true;
    };

    CktSymbolTable();
    ~CktSymbolTable() override;

    const char* intern(const char* text) { return intern(std::string_view(text ? text : "")); }
    const char* intern(const JString& key) { return intern(std::string_view(key.c_str())); }
    const char* intern(std::string_view text) { return intern(text, sp_HashValue(text)); }
    // The same where the caller has the text's sp_HashValue at hand;
    // `added` (when given) tells whether the text was new to the table.
    const char* intern(std::string_view text, uint32_t hash, bool* added = nullptr);

    // Sizes the table for `names` names at once (see HashTable::reserve).
    void reserve(int32_t names) { table_.reserve(names); }
    int32_t bucketCount() const { return table_.bucketCount(); }
    void prefetch(uint32_t hash) const { table_.prefetch(hash); }
    int32_t entryCount() const { return table_.entryCount(); }

private:
    const char* lookup(std::string_view text, uint32_t hash) const;
    NameArena arena_;  // declared first: outlives the table's buckets
    HashTable<Entry, Traits> table_;
};

CktSymbolTable* ckt_GetSymbolTable(CktCircuit* circuit);
// Also the device-library host function `internName`.
const char* ckt_InternName(CktCircuit* circuit, const char* name);
const char* ckt_InternString(CktCircuit* circuit, JString name);
// Stores the interned pointer through `out`; always answers 0.
int ckt_InternNameOut(CktCircuit* circuit, const char** out, const char* name);
