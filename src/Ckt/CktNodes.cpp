#include "Ckt/CktNodes.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/Disciplines.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/ExtSim.h"
#include "expr/HashTable.h"
#include "expr/NameSpace.h"
#include "platform/brismol/JString.h"

int NodeTable::typeIndex = CktLocalData::allocateTypeIndex();

namespace {

// Whether the last application of the node parameters left some node with
// an ic or a nodeset: the operating point's iterations then walk the nodes
// for them, and otherwise need not (on a large circuit, a walk is a miss a
// node).
struct NodeConditions : CktLocalData {
    static constexpr const char* kClassName = "NodeConditions";
    static int typeIndex;
    bool any = true;
};
int NodeConditions::typeIndex = CktLocalData::allocateTypeIndex();

struct NodeParamRow {
    const char* keyword;
    int32_t id;
};
// Writeable reals (flags 0x2004, unit "PT_UNKNOWN").
constexpr NodeParamRow kNodeParams[] = {
    {"nodeset", NODEPARAM_NODESET}, {"ic", NODEPARAM_IC}, {"noconv", NODEPARAM_NOCONV}};

// Callers mostly pass the interned text itself, which the pointer settles.
bool sameName(const char* a, const char* b) { return a && b && (a == b || strcasecmp(a, b) == 0); }

// The name is interned: the name space shares its text.
void registerNodeName(CktCircuit* circuit, const char* name) { expr_AddInternedNameKind(circuit, name, kNameNode); }

}  // namespace

CktNodeHolder::~CktNodeHolder() { free(array); }

CktNode::~CktNode() { delete holder; }

// ---------------------------------------------------------------------------
// NodeTable

NodeTable::~NodeTable() {
    for (Hash* h : {&nameHash, &numberHash}) {
        delete[] h->buckets;  // the entries go with their arena
        h->buckets = nullptr;
    }
    for (LinkRecord* l = links.head; l;) {
        LinkRecord* next = l->next;
        delete l;
        l = next;
    }
    for (ParamRecord* p = params.head; p;) {
        ParamRecord* next = p->next;
        delete p;  // releases the value's arrays
        p = next;
    }
}

void NodeTable::ensureTables(CktCircuit* circuit) {
    if (nameHash.buckets) return;
    const int32_t n = circuit->sizeHint > 10 ? circuit->sizeHint : 10;
    for (Hash* h : {&nameHash, &numberHash}) {
        h->buckets = new Bucket[static_cast<size_t>(n)];
        h->bucketCount = n;
        h->entryCount = 0;
        h->growthThreshold = 4 * n;
    }
}

void NodeTable::insert(CktNode* node) { insert(node, sp_HashValue(node->name)); }

void NodeTable::insert(CktNode* node, uint32_t hash) {
    auto add = [this, node](Hash& h, uint32_t key, bool byName) {
        Bucket& b = h.of(key);
        b.head = entries_.make<Entry>(node, b.head);
        ++b.count;
        ++h.entryCount;
        if (h.entryCount > h.growthThreshold) grow(h, byName);
    };
    add(nameHash, hash, true);
    add(numberHash, static_cast<uint32_t>(node->number), false);
}

void NodeTable::grow(Hash& h, bool byName) {
    // Names and numbers are unique in their table: where an entry stands in
    // its chain changes no answer.
    const uint32_t count = hash_NextSize(2 * static_cast<uint32_t>(h.bucketCount));
    if (count <= static_cast<uint32_t>(h.bucketCount) || count > static_cast<uint32_t>(INT32_MAX / 4)) {
        h.growthThreshold = INT32_MAX;
        return;
    }
    auto* fresh = new Bucket[count];
    for (int32_t i = 0; i < h.bucketCount; ++i)
        for (Entry* e = h.buckets[i].head; e;) {
            Entry* next = e->next;
            const uint32_t key = byName ? sp_HashValue(e->node->name) : static_cast<uint32_t>(e->node->number);
            Bucket& b = fresh[key % count];
            e->next = b.head;
            b.head = e;
            ++b.count;
            e = next;
        }
    delete[] h.buckets;
    h.buckets = fresh;
    h.bucketCount = static_cast<int32_t>(count);
    h.growthThreshold = 4 * h.bucketCount;
}

CktNode* NodeTable::findDirect(const char* name) const { return name ? findDirect(name, sp_HashValue(name)) : nullptr; }

CktNode* NodeTable::findDirect(const char* name, uint32_t hash) const {
    if (!nameHash.buckets || !name) return nullptr;
    const Bucket& b = nameHash.of(hash);
    for (Entry* e = b.head; e; e = e->next)
        if (sameName(e->node->name, name)) return e->node;
    return nullptr;
}

CktNode* NodeTable::findInterned(const char* interned, uint32_t hash) const {
    if (!nameHash.buckets) return nullptr;
    const Bucket& b = nameHash.of(hash);
    for (Entry* e = b.head; e; e = e->next)
        if (e->node->name == interned) return e->node;
    return nullptr;
}

namespace {

// The target of the link that names `name`, or null when none does.
const char* linkedTarget(const NodeTable::LinkRecord* head, const char* name) {
    for (const NodeTable::LinkRecord* l = head; l; l = l->next)
        if (sameName(l->linkedName.c_str(), name)) return l->targetName.c_str();
    return nullptr;
}

}  // namespace

CktNode* NodeTable::find(const char* name) const {
    if (CktNode* n = findDirect(name)) return n;
    // Follow links; at most one step per link so that no chain can loop.
    const char* want = name;
    for (int32_t steps = 0; want && steps < links.count; ++steps) {
        want = linkedTarget(links.head, want);
        if (!want) return nullptr;
        if (CktNode* n = findDirect(want)) return n;
    }
    return nullptr;
}

const char* NodeTable::linkTarget(const char* name) const {
    const char* want = name;
    for (int32_t steps = 0; want && steps < links.count; ++steps) {
        const char* next = linkedTarget(links.head, want);
        if (!next) break;
        want = next;
    }
    return want;
}

CktNode* NodeTable::findByNumber(int32_t number) const {
    if (!numberHash.buckets || number < 0) return nullptr;
    const Bucket& b = numberHash.of(static_cast<uint32_t>(number));
    for (Entry* e = b.head; e; e = e->next)
        if (e->node->number == number) return e->node;
    return nullptr;
}

CktNode* NodeTable::createNode(CktCircuit* circuit, const char* internedName, int32_t kind) {
    CktNode* node = circuit->takeNodeRecord();
    ++circuit->nodeRevision;
    node->name = internedName;
    node->kind = kind;
    // The holder is made by the numerical engine when it first keeps an
    // array for the node; most nodes never need one.
    delete node->holder;
    node->holder = nullptr;
    node->abstol = 0.0;
    node->discipline = nullptr;
    node->next = nullptr;
    if (!circuit->nodeList) {
        // The first node of a circuit is ground; the run control creates "0" first.
        circuit->nodeList = node;
        node->number = 0;
    } else {
        if (lastNode) lastNode->next = node;
        node->number = circuit->nextNodeNumber++;
    }
    lastNode = node;
    registerNodeName(circuit, internedName);
    return node;
}

int NodeTable::findOrCreate(CktCircuit* circuit, const char* name, const char* discipline, int32_t kind, CktNode** out,
                            bool* created) {
    if (out) *out = nullptr;
    if (created) *created = false;
    if (!name) return E_BADPARM;
    CktNode* node = nullptr;
    if (links.count == 0) {
        // Without links the name is the node's own: its one hash serves the
        // lookup, the interning and the table entry.
        const uint32_t hash = sp_HashValue(name);
        CktSymbolTable* symbols = ckt_GetSymbolTable(circuit);
        bool fresh = false;
        const char* interned = symbols ? symbols->intern(name, hash, &fresh) : nullptr;
        if (!interned) return E_NOMEM;
        // Every node's name is interned, so the node of this name, if any,
        // has exactly this pointer: the chain is searched without reading a
        // text. A name the node does not have yet was interned now, as its
        // creation would have done; a name new to the circuit names no node,
        // and its chain is not walked at all.
        node = fresh ? nullptr : findInterned(interned, hash);
        if (!node) {
            node = createNode(circuit, interned, kind);
            insert(node, hash);
            if (created) *created = true;
        }
    } else {
        node = find(name);
        if (!node) {
            // A linked name met before its node makes that node, so that the
            // node's own name, used later, finds the same node.
            const char* interned = ckt_InternName(circuit, linkTarget(name));
            if (!interned) return E_NOMEM;
            node = createNode(circuit, interned, kind);
            insert(node);
            if (created) *created = true;
        }
    }
    if (kind == NODE_BRANCH) {
        node->icGiven = 0;
        node->nodesetGiven = 0;
    }
    node->setDiscipline(circuit, discipline);
    if (out) *out = node;
    return 0;
}

// ---------------------------------------------------------------------------
// Disciplines

void CktNode::setDiscipline(CktCircuit* circuit, const char* d) {
    if (!d || !*d) return;
    if (circuit) ++circuit->nodeRevision;
    const bool potential = kind != NODE_BRANCH;
    DisciplineDef def;
    const bool known = ckt_FindDiscipline(circuit, JString(d), def) == 0;
    if (known) {
        const char* interned = ckt_InternName(circuit, d);
        const double tol =
            ckt_EvalDisciplineTolerance(potential ? def.potentialTol.c_str() : def.flowTol.c_str(), circuit);
        if (!discipline) {
            discipline = interned;
            abstol = tol;
            return;
        }
        if (interned == discipline) return;
        DisciplineDef present;
        if (ckt_FindDiscipline(circuit, JString(discipline), present) != 0) return;
        const JString& natureNow = potential ? present.potentialNature : present.flowNature;
        const JString& natureNew = potential ? def.potentialNature : def.flowNature;
        if (!natureNow.equalsNoCase(natureNew.c_str())) {
            ckt_AddWarning(circuit,
                           "Discipline conflict on node '%s'. Attempt to connect incompatible disciplines "
                           "'%s' and '%s'. Using '%s'",
                           name, discipline, d, discipline);
            return;
        }
        if (tol > abstol) {
            discipline = interned;
            abstol = tol;
        }
        return;
    }
    if (discipline) {
        ckt_AddWarning(circuit,
                       "Discipline conflict on node '%s'. Attempt to connect unknown discipline '%s'. "
                       "Using existing discipline '%s'",
                       name, d, discipline);
        return;
    }
    ckt_AddWarning(circuit, "Unknown discipline '%s' on node '%s'. Using default", d, name);
    if (circuit->options) abstol = potential ? circuit->options->vntol : circuit->options->abstol;
}

// ---------------------------------------------------------------------------
// Circuit operations

NodeTable* ckt_GetNodeTable(CktCircuit* circuit) { return ckt_GetLocalData<NodeTable>(circuit); }

int ckt_FindOrCreateNodeOfType(CktCircuit* circuit, const char* name, const char* discipline, int32_t kind,
                               CktNode** out) {
    if (out) *out = nullptr;
    NodeTable* table = circuit ? ckt_GetNodeTable(circuit) : nullptr;
    if (!table) return E_BADPARM;
    table->ensureTables(circuit);
    return table->findOrCreate(circuit, name, discipline, kind, out);
}

int ckt_FindOrCreateNode(CktCircuit* circuit, const char* name, const char* discipline, CktNode** out) {
    if (circuit && name) ckt_ExtVudNotifyNode(circuit, name);
    return ckt_FindOrCreateNodeOfType(circuit, name, discipline, NODE_NETLIST, out);
}

int ckt_CreateInternalNode(CktCircuit* circuit, const char* baseName, const char* suffix, const char* discipline,
                           int kindFlag, int32_t* number) {
    if (number) *number = -1;
    if (!circuit || !baseName) return E_BADPARM;
    JString name(baseName);
    if (suffix) {
        name += "#";
        name += suffix;
    }
    const int32_t kind = kindFlag == 0 ? NODE_BRANCH : (kindFlag == 1 ? NODE_INTERNAL : NODE_NETLIST);
    NodeTable* table = ckt_GetNodeTable(circuit);
    table->ensureTables(circuit);
    CktNode* node = nullptr;
    bool created = false;
    int err = table->findOrCreate(circuit, name.c_str(), discipline, kind, &node, &created);
    const bool existed = !created;
    if (node && number) *number = node->number;
    if (err) return err;
    // Device set-up tells a second call apart by E_EXISTS; the number is valid.
    return existed ? E_EXISTS : 0;
}

int ckt_FindNode(CktCircuit* circuit, CktNode** out, const char* name) {
    if (out) *out = nullptr;
    NodeTable* table = circuit ? ckt_FindLocalData<NodeTable>(circuit) : nullptr;
    CktNode* node = table ? table->find(name) : nullptr;
    if (!node) return E_NOTFOUND;
    if (out) *out = node;
    return 0;
}

void ckt_PrefetchNames(CktCircuit* circuit, const std::string_view* names, int count) {
    if (!circuit || count <= 0) return;
    CktSymbolTable* symbols = ckt_FindLocalData<CktSymbolTable>(circuit);
    const NodeTable* nodes = ckt_FindLocalData<NodeTable>(circuit);
    const CktNameSpace& space = expr_GetNameSpace(circuit);
    for (int k = 0; k < count; ++k) {
        // A name holding a NUL (looked up by the text before it) only
        // loads a bucket that is not needed.
        const uint32_t hash = sp_HashValue(names[k]);
        if (symbols) symbols->prefetch(hash);
        if (nodes) nodes->prefetch(hash);
        space.prefetch(hash);
    }
}

int ckt_FindNodeNumber(CktCircuit* circuit, const char* name, int32_t* number) {
    CktNode* node = nullptr;
    int err = ckt_FindNode(circuit, &node, name);
    if (err) return err;
    if (number) *number = node->number;
    return 0;
}

int ckt_FindNodeByNumber(CktCircuit* circuit, CktNode** out, int32_t number) {
    if (out) *out = nullptr;
    if (!circuit || number < 0 || number > circuit->nextNodeNumber) return E_NOTERM;
    NodeTable* table = ckt_FindLocalData<NodeTable>(circuit);
    CktNode* node = table ? table->findByNumber(number) : nullptr;
    if (!node) return E_NOTERM;
    if (out) *out = node;
    return 0;
}

CktNode* ckt_FindNodeRecord(CktCircuit* circuit, int32_t number) {
    if (!circuit) return nullptr;
    for (CktNode* n = circuit->nodeList; n; n = n->next)
        if (n->number == number) return n;
    return nullptr;
}

const char* ckt_GetNodeName(CktCircuit* circuit, int32_t number) {
    CktNode* n = ckt_FindNodeRecord(circuit, number);
    return (n && n->name) ? n->name : "UNKNOWN NODE";
}

int ckt_GetNodeCount(CktCircuit* circuit) { return circuit ? circuit->nextNodeNumber : 0; }

int ckt_GetEquationCount(CktCircuit* circuit) { return circuit ? circuit->nextNodeNumber - 1 : 0; }

int ckt_GetNodeNames(CktCircuit* circuit, std::vector<CktNodeNameEntry>& out) {
    if (!circuit || !circuit->nodeList) return 0;
    // The list lives as long as the analysis output: exactly one entry per node.
    size_t count = 0;
    for (CktNode* n = circuit->nodeList->next; n; n = n->next) ++count;
    out.reserve(out.size() + count);
    for (CktNode* n = circuit->nodeList->next; n; n = n->next) {
        CktNodeNameEntry e;
        e.name = n->name ? n->name : "";
        e.internal = ckt_NodeIsInternal(n);
        e.kindCode = ckt_NodeKindCode(n);
        out.push_back(std::move(e));
    }
    return 0;
}

bool ckt_SetNodeParam(CktCircuit* circuit, const char* nodeName, const char* keyword, const ParamValue& value) {
    if (!circuit || !keyword) return false;
    const NodeParamRow* row = nullptr;
    for (const NodeParamRow& r : kNodeParams)
        if (strcasecmp(r.keyword, keyword) == 0) row = &r;
    if (!row) return false;
    NodeTable* table = ckt_GetNodeTable(circuit);
    table->params.head = new NodeTable::ParamRecord{nodeName ? nodeName : "", row->id, value, table->params.head};
    ++table->params.count;
    return true;
}

int ckt_ApplyNodeParams(CktCircuit* circuit) {
    if (!circuit) return 0;
    NodeTable* table = ckt_FindLocalData<NodeTable>(circuit);
    if (table) {
        // Newest first, so the value given first is applied last and wins.
        for (NodeTable::ParamRecord* p = table->params.head; p; p = p->next) {
            CktNode* node = table->find(p->nodeName.c_str());
            if (!node) continue;
            const double v = p->value.scalar.real;
            switch (p->id) {
            case NODEPARAM_NODESET:
                node->nodesetValue = v;
                node->nodesetGiven = 1;
                break;
            case NODEPARAM_IC:
                node->icValue = v;
                node->icGiven = 1;
                break;
            case NODEPARAM_NOCONV:
                node->noconv = v != 0.0 ? 1 : 0;
                ++circuit->nodeRevision;
                break;
            default: break;
            }
        }
    }
    const CktEngineServices& eng = ckt_GetEngineServices();
    bool any = false;
    for (CktNode* n = circuit->nodeList; n; n = n->next) {
        if (!n->nodesetGiven && !n->icGiven) continue;
        any = true;
        if (eng.getElement) n->diagonal = eng.getElement(circuit, n->number, n->number);
    }
    ckt_GetLocalData<NodeConditions>(circuit)->any = any;
    return 0;
}

bool ckt_MayHaveNodeConditions(CktCircuit* circuit) {
    const NodeConditions* conditions = circuit ? ckt_FindLocalData<NodeConditions>(circuit) : nullptr;
    return !conditions || conditions->any;
}

int ckt_LinkNodeName(CktCircuit* circuit, const char* linkedName, const char* targetName) {
    if (!circuit || !linkedName || !targetName) return E_BADPARM;
    NodeTable* table = ckt_GetNodeTable(circuit);
    const NodeTable::LinkRecord* targetLink = nullptr;
    for (const NodeTable::LinkRecord* l = table->links.head; l; l = l->next) {
        if (sameName(l->linkedName.c_str(), linkedName)) return E_EXISTS;
        if (!targetLink && sameName(l->linkedName.c_str(), targetName)) targetLink = l;
    }
    const std::string target = targetLink ? targetLink->targetName : std::string(targetName);
    // Refuse a link that would lead back to itself (a->a, or a chain a->b->a):
    // such a name could never resolve.
    const char* walk = target.c_str();
    for (int32_t steps = 0; steps <= table->links.count; ++steps) {
        if (sameName(walk, linkedName)) return E_BADPARM;
        const NodeTable::LinkRecord* next = nullptr;
        for (const NodeTable::LinkRecord* l = table->links.head; l; l = l->next)
            if (sameName(l->linkedName.c_str(), walk)) {
                next = l;
                break;
            }
        if (!next) break;
        walk = next->targetName.c_str();
    }
    table->links.head = new NodeTable::LinkRecord{target, linkedName, table->links.head};
    ++table->links.count;
    return 0;
}
