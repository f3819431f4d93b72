// The circuit-wide registry of what each name denotes (node, parameter,
// instance, model, user function). It records only; a name may carry
// several kinds.
#pragma once

#include <array>
#include <list>
#include <string>

#include "expr/HashTable.h"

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

class CktNameSpace {
public:
    struct Entry {
        std::string name;  // spelling of the first registration
        std::array<unsigned char, 7> kinds{};
        Entry* next = nullptr;
    };
    struct Traits {
        static uint32_t hashOf(const Entry& e);
    };
    static constexpr int kBuckets = 1001;
    static constexpr int kMaxLoad = 5;

    CktNameSpace() : table(kBuckets, kMaxLoad) {}
    Entry* find(const std::string& name) const;
    HashTable<Entry, Traits> table;
};

CktNameSpace& expr_GetNameSpace(CktCircuit* circuit);
int expr_AddNameKind(CktCircuit* circuit, const std::string& name, int kind);
int expr_LookupName(CktCircuit* circuit, const std::string& name, int* kind);
int expr_NameKinds(CktCircuit* circuit, const std::string& name, std::list<int>& kinds);
int expr_NameHasKind(CktCircuit* circuit, const std::string& name, int kind);
