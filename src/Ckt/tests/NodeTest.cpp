/*
 * Covers a circuit's nodes: numbering, lookup by name and by number, internal nodes, initial-value
 * parameters, name links, discipline warnings and table growth. Nodes are mostly made through the
 * small helper, which both creates and finds, so repeating a name checks identity. Ground is
 * created first in most tests because numbers follow creation order and many expectations rest on
 * ground being 0. The functions work on state kept with the circuit, except the engine services,
 * which one test replaces and restores.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/tests/CircuitTestDevices.h"

namespace {

using NodeTest = CktTestCircuit;

// Expects 0 whether the node is new or already there, so tests use it for both. A failed
// expectation does not stop the test, and the result may then be null.
CktNode* mk(CktCircuit* c, const char* name, const char* discipline = nullptr) {
    CktNode* n = nullptr;
    EXPECT_EQ(ckt_FindOrCreateNode(c, name, discipline, &n), 0);
    return n;
}

// Copies the texts into strings of their own, because the list they come from ends with this
// function.
std::vector<std::string> warnings(CktCircuit* c) {
    StringList list;
    ckt_GetWarnings(c, list);
    std::vector<std::string> out;
    for (const JString& s : list) out.push_back(s.str());
    return out;
}

TEST_F(NodeTest, GroundFirstThenNumbersInCreationOrder) {
    CktNode* g = mk(c, "0");
    CktNode* a = mk(c, "a");
    CktNode* b = mk(c, "b");
    EXPECT_EQ(g->number, 0);
    EXPECT_EQ(a->number, 1);
    EXPECT_EQ(b->number, 2);
    EXPECT_EQ(c->nodeList, g);
    EXPECT_EQ(g->next, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(ckt_GetNodeCount(c), 3);
    // Ground has no equation, so three nodes give two equations.
    EXPECT_EQ(ckt_GetEquationCount(c), 2);
    EXPECT_EQ(mk(c, "A"), a);  // names ignore case
    EXPECT_EQ(ckt_GetNodeCount(c), 3);

    std::vector<CktNodeNameEntry> names;
    ckt_GetNodeNames(c, names);
    // The name list leaves ground out, which is why it starts with a.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].name, "a");
    EXPECT_EQ(names[1].name, "b");
    EXPECT_EQ(names[0].kindCode, 2);

    EXPECT_STREQ(ckt_GetNodeName(c, 2), "b");
    // An unused number yields a fixed text, so the result can be printed without a null check.
    EXPECT_STREQ(ckt_GetNodeName(c, 9), "UNKNOWN NODE");
    EXPECT_EQ(ckt_FindNodeRecord(c, 1), a);
    int32_t num = -1;
    EXPECT_EQ(ckt_FindNodeNumber(c, "B", &num), 0);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(ckt_FindNodeNumber(c, "zz", &num), E_NOTFOUND);
}

// A node's name may have been interned before the node exists (an instance
// of that name): the node is still made once, takes the text interned
// first, and every spelling of the name finds it.
TEST_F(NodeTest, ANameInternedBeforeItsNodeMakesTheNodeOnceAndFindsIt) {
    mk(c, "0");
    const char* interned = ckt_InternName(c, "Out");
    const int before = ckt_GetNodeCount(c);
    // The temporary string gives the name another address and dies after the call, so the match
    // must go by characters and the node must not keep this pointer.
    CktNode* out = mk(c, std::string("OUT").c_str());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ckt_GetNodeCount(c), before + 1);
    // Both sides are char pointers, so this compares addresses: the node uses the very text
    // interned as "Out".
    EXPECT_EQ(out->name, interned);
    EXPECT_EQ(mk(c, std::string("out").c_str()), out);
    EXPECT_EQ(mk(c, interned), out);
    EXPECT_EQ(ckt_GetNodeCount(c), before + 1);
    CktNode* found = nullptr;
    EXPECT_EQ(ckt_FindNode(c, &found, "oUT"), 0);
    EXPECT_EQ(found, out);
}

TEST_F(NodeTest, FindByNumberRange) {
    mk(c, "0");
    CktNode* a = mk(c, "a");
    CktNode* out = nullptr;
    EXPECT_EQ(ckt_FindNodeByNumber(c, &out, 1), 0);
    EXPECT_EQ(out, a);
    EXPECT_EQ(ckt_FindNodeByNumber(c, &out, -1), E_NOTERM);
    // The next number has not been given out yet, so it is the first one above the valid range.
    EXPECT_EQ(ckt_FindNodeByNumber(c, &out, c->nextNodeNumber), E_NOTERM);
    EXPECT_EQ(ckt_FindNodeByNumber(c, &out, c->nextNodeNumber + 1), E_NOTERM);
    EXPECT_EQ(out, nullptr);
}

TEST_F(NodeTest, InternalNodesAreNamedBaseHashSuffix) {
    mk(c, "0");
    int32_t n1 = -1, n2 = -1, n3 = -1;
    // The fifth argument selects the kind: 0 makes a branch node, 1 an internal one, and another
    // value such as 7 an ordinary netlist node.
    EXPECT_EQ(ckt_CreateInternalNode(c, "Q1", "b", nullptr, 0, &n1), 0);
    CktNode* node = nullptr;
    ASSERT_EQ(ckt_FindNode(c, &node, "Q1#b"), 0);
    EXPECT_EQ(node->number, n1);
    EXPECT_EQ(node->kind, NODE_BRANCH);
    std::vector<CktNodeNameEntry> names;
    ckt_GetNodeNames(c, names);
    EXPECT_EQ(names.back().kindCode, 3);

    // A second call finds the same node and says so.
    EXPECT_EQ(ckt_CreateInternalNode(c, "q1", "B", nullptr, 0, &n2), E_EXISTS);
    EXPECT_EQ(n2, n1);

    // Without a suffix the node takes the base name alone, with no hash sign.
    EXPECT_EQ(ckt_CreateInternalNode(c, "M1", nullptr, nullptr, 1, &n3), 0);
    ASSERT_EQ(ckt_FindNode(c, &node, "M1"), 0);
    EXPECT_EQ(node->kind, NODE_INTERNAL);
    // Exactly one above n1, so the repeated call for q1#B used up no number.
    EXPECT_EQ(node->number, n1 + 1);

    int32_t n4 = -1;
    EXPECT_EQ(ckt_CreateInternalNode(c, "X", "y", nullptr, 7, &n4), 0);
    ASSERT_EQ(ckt_FindNode(c, &node, "X#y"), 0);
    EXPECT_EQ(node->kind, NODE_NETLIST);
}

TEST_F(NodeTest, BranchKindClearsInitialConditionsOfAnExistingNode) {
    mk(c, "0");
    CktNode* a = mk(c, "a");
    a->icGiven = 1;
    a->nodesetGiven = 1;
    CktNode* again = nullptr;
    // Asking for the branch kind resets both given flags even though the node was made earlier as
    // another kind.
    ASSERT_EQ(ckt_FindOrCreateNodeOfType(c, "a", nullptr, NODE_BRANCH, &again), 0);
    EXPECT_EQ(again, a);
    EXPECT_EQ(a->icGiven, 0);
    EXPECT_EQ(a->nodesetGiven, 0);
    EXPECT_EQ(a->kind, NODE_NETLIST);  // an existing node keeps its kind
}

int g_elementCalls = 0;
// Encodes the position in a made-up address, for example row 1, column 1 gives 0x100 + 16 + 1 =
// 0x111. The result can be compared but must not be dereferenced.
SpElement* fakeElement(CktCircuit*, int row, int col) {
    ++g_elementCalls;
    return reinterpret_cast<SpElement*>(static_cast<uintptr_t>(0x100 + row * 16 + col));
}

TEST_F(NodeTest, NodeParametersFirstGivenWinsAndDiagonalsAreBound) {
    // The services are set without naming a circuit, so the old ones are kept and put back at the
    // end; otherwise later tests would get the fake elements.
    CktEngineServices saved = ckt_GetEngineServices();
    CktEngineServices s = saved;
    s.getElement = fakeElement;
    ckt_SetEngineServices(s);

    mk(c, "0");
    CktNode* a = mk(c, "a");
    CktNode* b = mk(c, "b");
    CktNode* d = mk(c, "d");
    // Parameters are recorded by name here and reach the nodes in ckt_ApplyNodeParams. The second
    // value for a is accepted as well, but 1.0 stays in force.
    EXPECT_TRUE(ckt_SetNodeParam(c, "a", "IC", ParamValue(1.0)));
    EXPECT_TRUE(ckt_SetNodeParam(c, "a", "ic", ParamValue(2.0)));
    EXPECT_TRUE(ckt_SetNodeParam(c, "B", "nodeset", ParamValue(0.5)));
    EXPECT_TRUE(ckt_SetNodeParam(c, "d", "noconv", ParamValue(1.0)));
    // An unknown node is not an error here or when the parameters are applied; only an unknown
    // keyword, as in the next call, is refused.
    EXPECT_TRUE(ckt_SetNodeParam(c, "nowhere", "ic", ParamValue(3.0)));
    EXPECT_FALSE(ckt_SetNodeParam(c, "a", "icx", ParamValue(3.0)));

    g_elementCalls = 0;
    EXPECT_EQ(ckt_ApplyNodeParams(c), 0);
    EXPECT_EQ(a->icGiven, 1);
    EXPECT_DOUBLE_EQ(a->icValue, 1.0);
    EXPECT_EQ(b->nodesetGiven, 1);
    EXPECT_DOUBLE_EQ(b->nodesetValue, 0.5);
    EXPECT_EQ(d->noconv, 1);
    EXPECT_EQ(d->icGiven, 0);
    // Only a and b, which have an initial condition or a nodeset, need a diagonal element; noconv
    // alone does not. This check must precede the next two, since their own calls to fakeElement
    // raise the counter.
    EXPECT_EQ(g_elementCalls, 2);
    EXPECT_EQ(a->diagonal, fakeElement(c, 1, 1));
    EXPECT_EQ(b->diagonal, fakeElement(c, 2, 2));
    EXPECT_EQ(d->diagonal, nullptr);
    ckt_SetEngineServices(saved);
}

TEST_F(NodeTest, LinksResolveToTheirTargetAndRefuseRelinkingAndCycles) {
    mk(c, "0");
    CktNode* a = mk(c, "a");
    EXPECT_EQ(ckt_LinkNodeName(c, "x", "a"), 0);
    EXPECT_EQ(ckt_LinkNodeName(c, "y", "x"), 0);  // points at a
    CktNode* out = nullptr;
    EXPECT_EQ(ckt_FindNode(c, &out, "Y"), 0);
    EXPECT_EQ(out, a);
    EXPECT_EQ(ckt_FindNode(c, &out, "x"), 0);
    EXPECT_EQ(out, a);
    // A linked name cannot be pointed elsewhere, whatever the spelling or the new target.
    EXPECT_EQ(ckt_LinkNodeName(c, "X", "0"), E_EXISTS);

    // Creating a linked name finds the link's node; a node's own name wins
    // over a link of the same name.
    EXPECT_EQ(mk(c, "x"), a);
    CktNode* z = mk(c, "z");
    // The link is accepted although a node z exists, but the lookup below still returns that node.
    EXPECT_EQ(ckt_LinkNodeName(c, "z", "a"), 0);
    EXPECT_EQ(ckt_FindNode(c, &out, "Z"), 0);
    EXPECT_EQ(out, z);

    // Chains made in the other order still resolve; loops are refused.
    EXPECT_EQ(ckt_LinkNodeName(c, "p", "q"), 0);
    EXPECT_EQ(ckt_LinkNodeName(c, "q", "a"), 0);
    EXPECT_EQ(ckt_FindNode(c, &out, "p"), 0);
    EXPECT_EQ(out, a);
    EXPECT_EQ(ckt_LinkNodeName(c, "s", "s"), E_BADPARM);
    EXPECT_EQ(ckt_LinkNodeName(c, "u", "v"), 0);
    EXPECT_EQ(ckt_LinkNodeName(c, "w", "u"), 0);          // w -> v
    EXPECT_EQ(ckt_LinkNodeName(c, "v", "w"), E_BADPARM);  // v -> v
    // Refusing the loop leaves w pointing at v, for which no node was made, so the lookup ends
    // with a plain miss.
    EXPECT_EQ(ckt_FindNode(c, &out, "w"), E_NOTFOUND);
    EXPECT_EQ(ckt_FindNode(c, &out, "zz"), E_NOTFOUND);

    // A linked name used before its node exists makes the node under the
    // node's own name, which later finds it too.
    EXPECT_EQ(ckt_LinkNodeName(c, "alias", "late"), 0);
    EXPECT_EQ(ckt_LinkNodeName(c, "alias2", "alias"), 0);
    // Follows alias2 to alias to late and creates the node there, so the name checked below is
    // "late" and not the one passed in.
    CktNode* late = mk(c, "ALIAS2");
    EXPECT_STREQ(late->name, "late");
    EXPECT_EQ(mk(c, "late"), late);
    EXPECT_EQ(mk(c, "alias"), late);
}

TEST_F(NodeTest, UnknownDisciplineUsesTheOptionTolerances) {
    mk(c, "0");
    CktNode* a = mk(c, "a", "elec");
    // With an unknown discipline the kind decides the tolerance: an ordinary node takes vntol, a
    // branch node abstol.
    EXPECT_DOUBLE_EQ(a->abstol, c->options->vntol);
    EXPECT_EQ(a->discipline, nullptr);
    mk(c, "a", "elec");  // the same text warns once
    CktNode* br = nullptr;
    ASSERT_EQ(ckt_FindOrCreateNodeOfType(c, "L1#branch", "elec", NODE_BRANCH, &br), 0);
    EXPECT_DOUBLE_EQ(br->abstol, c->options->abstol);
    std::vector<std::string> w = warnings(c);
    // Three calls used the unknown discipline, but the two for node a produce the same text, which
    // is kept once.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "Unknown discipline 'elec' on node 'a'. Using default");
    EXPECT_EQ(w[1], "Unknown discipline 'elec' on node 'L1#branch'. Using default");
    // An empty discipline does not count as an unknown one: the tolerance stays 0.0 and no option
    // value is filled in.
    CktNode* plain = mk(c, "b", "");
    EXPECT_EQ(plain->abstol, 0.0);
}

TEST_F(NodeTest, ManyNodesBeyondTheRecordsInsideTheCircuit) {
    mk(c, "0");
    // The total includes ground, so the loop makes n - 1 further nodes, enough to exceed the pool
    // by several hundred.
    const int n = kCktNodePoolSize + 600;
    std::vector<CktNode*> nodes;
    for (int i = 1; i < n; ++i) nodes.push_back(mk(c, ("n" + std::to_string(i)).c_str()));
    EXPECT_EQ(ckt_GetNodeCount(c), n);
    for (int i = 1; i < n; i += 97) {
        CktNode* out = nullptr;
        ASSERT_EQ(ckt_FindNodeByNumber(c, &out, i), 0);
        // Ground is not in the vector, so node number i sits at index i - 1.
        EXPECT_EQ(out, nodes[static_cast<size_t>(i - 1)]);
        EXPECT_EQ(std::string(out->name), "n" + std::to_string(i));
    }
}

// A circuit made without a size hint starts with a handful of buckets: its
// tables grow as nodes come, and every node is still found by its name in
// any case and by its number. A hint large enough keeps its size.
TEST_F(NodeTest, TablesOfACircuitWithoutAHintGrowAndFindEveryNode) {
    mk(c, "0");
    const int n = 20000;
    std::vector<CktNode*> nodes;
    for (int i = 1; i < n; ++i) nodes.push_back(mk(c, ("Net" + std::to_string(i)).c_str()));
    const NodeTable* table = ckt_FindLocalData<NodeTable>(c);
    ASSERT_NE(table, nullptr);
    // Growth must keep the average at four entries per bucket or fewer: 20000 nodes need at least
    // 5000 buckets.
    EXPECT_GE(table->nameHash.bucketCount, n / 4);
    EXPECT_GE(table->numberHash.bucketCount, n / 4);
    EXPECT_EQ(table->nameHash.entryCount, n);
    for (int i = 1; i < n; ++i) {
        CktNode* byName = nullptr;
        // The nodes were created as "Net" plus a number, so each lookup also depends on ignoring
        // case.
        ASSERT_EQ(ckt_FindNode(c, &byName, ("NET" + std::to_string(i)).c_str()), 0) << i;
        ASSERT_EQ(byName, nodes[static_cast<size_t>(i - 1)]) << i;
        CktNode* byNumber = nullptr;
        ASSERT_EQ(ckt_FindNodeByNumber(c, &byNumber, i), 0) << i;
        ASSERT_EQ(byNumber, byName) << i;
    }
    EXPECT_EQ(mk(c, "net77"), nodes[76]);  // found, not made anew
    EXPECT_EQ(ckt_GetNodeCount(c), n);

    CktCircuit* hinted = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&hinted, "hinted", nullptr, 5000), 0);
    for (int i = 0; i < n; ++i) mk(hinted, ("n" + std::to_string(i)).c_str());
    // 20000 names in 5000 buckets are four per bucket, a load that does not yet make the table
    // grow.
    EXPECT_EQ(ckt_FindLocalData<NodeTable>(hinted)->nameHash.bucketCount, 5000);
    // This circuit was made by the test itself, not by the fixture, so the test has to delete it.
    ckt_DeleteCircuit(hinted);
}

}  // namespace
