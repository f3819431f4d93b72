#pragma once
// Nodes of a circuit: netlist nodes, internal voltage nodes and
// branch-current equations.  Node records live in the circuit's own storage
// and are never freed one by one; the circuit's NodeTable finds them by name
// (links included) and by equation number.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/CktLocalData.h"
#include "expr/NameArena.h"

struct CktCircuit;
struct SpElement;

// Kinds of node.
enum CktNodeKind : int32_t {
    NODE_NETLIST = 0,   // a netlist node (a voltage)
    NODE_INTERNAL = 1,  // an internal voltage node added by a device
    NODE_BRANCH = 2,    // a branch-current equation
    NODE_FREE = 3       // an unused record
};

// Owned by a node; the numerical engine keeps an array of its own behind it.
struct CktNodeHolder {
    void* array = nullptr;  // malloc'd by its user, freed with the node record
    ~CktNodeHolder();
};

struct CktNode {
    CktNode* next = nullptr;  // creation order
    int32_t number = 0;       // equation number; ground is 0
    SpElement* diagonal = nullptr;
    uint8_t icGiven = 0;
    uint8_t nodesetGiven = 0;
    uint8_t noconv = 0;
    double icValue = 0.0;
    double nodesetValue = 0.0;
    double abstol = 0.0;  // from the node's discipline; 0 when none
    int32_t engineNodeWordA = 0;
    const char* name = nullptr;  // interned
    int32_t engineNodeWordB = 0;
    const char* discipline = nullptr;  // interned, null when none
    int32_t kind = NODE_FREE;
    CktNodeHolder* holder = nullptr;  // owned; null until the engine keeps an array for the node
    uint8_t skipConvergence = 0;

    CktNode() = default;
    ~CktNode();
    CktNode(const CktNode&) = delete;
    CktNode& operator=(const CktNode&) = delete;

    // Applies a discipline text to the node (warnings through ckt_AddWarning).
    void setDiscipline(CktCircuit* circuit, const char* disciplineText);
};

// Number of node records held inside the circuit record.
inline constexpr int kCktNodePoolSize = 1510;

// Node parameter ids (the node parameter table).
enum : int32_t { NODEPARAM_NODESET = 1, NODEPARAM_IC = 2, NODEPARAM_NOCONV = 5 };

class NodeTable : public CktLocalData {
public:
    static constexpr const char* kClassName = "NodeTable";
    static int typeIndex;

    NodeTable() = default;
    ~NodeTable() override;

    struct Entry {
        CktNode* node;
        Entry* next;
    };
    // Not packed: a head at a 4-byte boundary is a misaligned pointer.
    struct Bucket {
        Entry* head = nullptr;
        int32_t count = 0;
    };
    // Chained table sized by the circuit's hint; past four entries a bucket
    // on average (`growthThreshold`) it grows, so that a circuit made with
    // a small hint or none is not searched along long chains.
    struct Hash {
        Bucket* buckets = nullptr;
        int32_t bucketCount = 0;
        int32_t entryCount = 0;
        int32_t growthThreshold = 0;
        // The bucket of a key (a name's sp_HashValue or a node number); the
        // table must exist.
        Bucket& of(uint32_t key) const { return buckets[key % static_cast<uint32_t>(bucketCount)]; }
    };
    struct ParamRecord {
        std::string nodeName;
        int32_t id;
        ParamValue value;
        ParamRecord* next;
    };
    struct LinkRecord {
        std::string targetName;
        std::string linkedName;
        LinkRecord* next;
    };

    Hash nameHash;
    Hash numberHash;
    struct {
        ParamRecord* head = nullptr;
        int32_t count = 0;
    } params;
    struct {
        LinkRecord* head = nullptr;
        int32_t count = 0;
    } links;
    CktNode* lastNode = nullptr;

    // Creates both hash tables on first use (max(sizeHint, 10) buckets).
    void ensureTables(CktCircuit* circuit);
    CktNode* find(const char* name) const;
    // The name a linked name finally stands for; any other name itself.
    const char* linkTarget(const char* name) const;
    CktNode* findByNumber(int32_t number) const;
    // Starts loading the name bucket of a name with that sp_HashValue.
    void prefetch(uint32_t hash) const {
        if (nameHash.buckets) __builtin_prefetch(&nameHash.of(hash));
    }
    // `created` (when given) tells whether the node is new.
    int findOrCreate(CktCircuit* circuit, const char* name, const char* discipline, int32_t kind, CktNode** out,
                     bool* created = nullptr);
    CktNode* createNode(CktCircuit* circuit, const char* internedName, int32_t kind);

private:
    CktNode* findDirect(const char* name) const;
    // `hash` is the name's sp_HashValue.
    CktNode* findDirect(const char* name, uint32_t hash) const;
    // The node whose name is `interned` (this circuit's interned text of it).
    CktNode* findInterned(const char* interned, uint32_t hash) const;
    void insert(CktNode* node);
    void insert(CktNode* node, uint32_t hash);
    void grow(Hash& h, bool byName);
    NameArena entries_;  // both hashes' entries: never freed one by one
};

NodeTable* ckt_GetNodeTable(CktCircuit* circuit);

int ckt_FindOrCreateNode(CktCircuit* circuit, const char* name, const char* discipline, CktNode** out);
int ckt_FindOrCreateNodeOfType(CktCircuit* circuit, const char* name, const char* discipline, int32_t kind,
                               CktNode** out);
// Host callback 49.  kindFlag 0 gives a branch-current equation, 1 an
// internal voltage node, any other value a netlist node.  `number` is -1
// when no node resulted.
int ckt_CreateInternalNode(CktCircuit* circuit, const char* baseName, const char* suffix, const char* discipline,
                           int kindFlag, int32_t* number);
int ckt_FindNode(CktCircuit* circuit, CktNode** out, const char* name);
// Starts loading what interning, finding and registering these names as an
// instance's or nodes' names will read first: in a large circuit the tables'
// buckets are misses, which so overlap instead of following one another.
// Changes nothing.
void ckt_PrefetchNames(CktCircuit* circuit, const std::string_view* names, int count);
// Host callback 48.
int ckt_FindNodeNumber(CktCircuit* circuit, const char* name, int32_t* number);
int ckt_FindNodeByNumber(CktCircuit* circuit, CktNode** out, int32_t number);
const char* ckt_GetNodeName(CktCircuit* circuit, int32_t number);
CktNode* ckt_FindNodeRecord(CktCircuit* circuit, int32_t number);
int ckt_GetNodeCount(CktCircuit* circuit);
int ckt_GetEquationCount(CktCircuit* circuit);

struct CktNodeNameEntry {
    std::string name;
    uint8_t internal = 0;  // internal voltage node
    int32_t kindCode = 2;  // 3 branch current, 2 voltage
};
int ckt_GetNodeNames(CktCircuit* circuit, std::vector<CktNodeNameEntry>& out);
// What ckt_GetNodeNames tells of one node record.
inline uint8_t ckt_NodeIsInternal(const CktNode* n) { return n->kind == NODE_INTERNAL ? 1 : 0; }
inline int32_t ckt_NodeKindCode(const CktNode* n) { return n->kind == NODE_BRANCH ? 3 : 2; }

// Stores a node parameter ("nodeset", "ic", "noconv") by node name; false
// when the keyword is not a node parameter.
bool ckt_SetNodeParam(CktCircuit* circuit, const char* nodeName, const char* keyword, const ParamValue& value);
// Applies the stored node parameters (the first given wins) and binds the
// diagonal of every node with an ic or nodeset.
int ckt_ApplyNodeParams(CktCircuit* circuit);
// False once the last ckt_ApplyNodeParams found no node with an ic or a
// nodeset (only it gives them); true before any.
bool ckt_MayHaveNodeConditions(CktCircuit* circuit);
// Links a second name to a node: 0, or E_EXISTS when `linkedName` is
// already linked.
int ckt_LinkNodeName(CktCircuit* circuit, const char* linkedName, const char* targetName);
