// The circuit-wide registry of what each name denotes (node, parameter,
// instance, model, user function). It records only; a name may carry
// several kinds.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "expr/HashTable.h"
#include "expr/NameArena.h"
#include "platform/brismol/JString.h"

struct CktCircuit;

enum NameKind : int {
    kNameNode = 0,
    kNameParam = 1,
    kNameInstance = 2,
    kNameModel = 3,
    kNameUserFunction = 4,
    kNameSeveral = 5,
    kNameUnknown = 6,
};

// Entries and their texts live in the name space's arena; each keeps the
// hash of its name, so a lookup compares texts only where the hashes agree
// and growth never reads a name again. There is one entry for every node
// and device name: the seven kind flags are the bits of one byte, which
// keeps an entry at 24 bytes.
class CktNameSpace {
public:
    struct Entry {
        Entry* next;
        const char* name;  // spelling of the first registration
        uint32_t hash;
        uint8_t kindBits;  // bit k: the name has kind k (0 to 6)

        bool hasKind(int kind) const { return kind >= 0 && kind < 7 && (kindBits >> kind) & 1u; }
        void addKind(int kind) {
            if (kind >= 0 && kind < 7) kindBits = static_cast<uint8_t>(kindBits | (1u << kind));
        }
    };
    static_assert(sizeof(Entry) == 24);
    struct Traits {
        static uint32_t hashOf(const Entry& e) { return e.hash; }
        static constexpr bool kArenaEntries = true;
        static constexpr bool kBucketFilter = true;
    };
    static constexpr int kBuckets = 1001;
    static constexpr int kMaxLoad = 5;

    CktNameSpace() : table(kBuckets, kMaxLoad) {}
    // Sizes the table for `names` names at once (see HashTable::reserve).
    void reserve(int32_t names) { table.reserve(names); }
    // A name is the text before its first NUL, as every reader of an
    // entry's name takes it: a key holding a NUL is the name it begins with.
    static std::string_view textOf(std::string_view name) {
        const void* nul = name.empty() ? nullptr : std::memchr(name.data(), 0, name.size());
        return nul ? name.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - name.data())) : name;
    }
    Entry* find(std::string_view name) const {
        name = textOf(name);
        return find(name, sp_HashValue(name));
    }
    Entry* find(std::string_view name, uint32_t hash) const;
    void prefetch(uint32_t hash) const { table.prefetch(hash); }
    // The entry of `name`, made (with no kind) when there is none.
    Entry* findOrAdd(std::string_view name);

    // A lookup that a later findOrAdd of the same name can build on: while no
    // name has been added in between (names are never removed), a miss
    // stays a miss and the entry is made without a second search.
    struct Probe {
        Entry* entry;
        uint32_t hash;
        int32_t entryCount;
    };
    Probe probe(std::string_view name) const;
    Entry* findOrAdd(std::string_view name, const Probe& earlier);
    // As findOrAdd, for a NUL-terminated text that outlives the name space
    // (a name interned in the circuit's symbol table): a new entry points at
    // it instead of holding a copy of its own.
    Entry* findOrAddLasting(const char* name, const Probe& earlier);

private:
    NameArena arena_;  // declared first: outlives the table's buckets

public:
    HashTable<Entry, Traits> table;
};

CktNameSpace& expr_GetNameSpace(CktCircuit* circuit);
int expr_AddNameKind(CktCircuit* circuit, std::string_view name, int kind);
// The same for a name interned in the circuit's symbol table, whose text the
// name space then shares.
int expr_AddInternedNameKind(CktCircuit* circuit, const char* internedName, int kind);
int expr_LookupName(CktCircuit* circuit, std::string_view name, int* kind);
int expr_NameKinds(CktCircuit* circuit, std::string_view name, std::list<int>& kinds);
int expr_NameHasKind(CktCircuit* circuit, std::string_view name, int kind);
