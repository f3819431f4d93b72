#pragma once
// Per-circuit interned names. Texts equal without regard to letter case get
// one pointer (the text first interned wins its case), so circuit code
// compares interned names by pointer. Pointers stay valid until the circuit
// is deleted, also across growth of the table.

#include <cstdint>

#include "Ckt/CktLocalData.h"
#include "expr/HashTable.h"
#include "platform/brismol/JString.h"

struct CktCircuit;

class CktSymbolTable : public CktLocalData {
public:
    static constexpr const char* kClassName = "CktSymbolTable";
    static constexpr int32_t kInitialBuckets = 1001;
    static constexpr int32_t kMaxLoad = 2;
    static int typeIndex;

    struct Entry {
        JString text;
        Entry* next = nullptr;
    };
    struct Traits {
        static uint32_t hashOf(const Entry& e);
    };

    CktSymbolTable();
    ~CktSymbolTable() override;

    const char* intern(const char* text);
    const char* intern(JString key);

    int32_t bucketCount() const { return table_.bucketCount(); }
    int32_t entryCount() const { return table_.entryCount(); }

private:
    const char* lookup(const JString& key) const;
    HashTable<Entry, Traits> table_;
};

CktSymbolTable* ckt_GetSymbolTable(CktCircuit* circuit);
// Also the device-library host function `internName`.
const char* ckt_InternName(CktCircuit* circuit, const char* name);
const char* ckt_InternString(CktCircuit* circuit, JString name);
// Stores the interned pointer through `out`; always answers 0.
int ckt_InternNameOut(CktCircuit* circuit, const char** out, const char* name);
