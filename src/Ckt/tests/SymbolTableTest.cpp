/*
 * Checks name interning in a circuit and the hash table template under the same roof. Interning
 * maps spellings that differ only in case to one stored text, so names can be compared by pointer;
 * that holds only while texts stay where they are, which the tests check across growth and long
 * names. The second half drives the template with small integer entries, where the traits supply
 * the hash and callers of find and removeIf pass that hash together with a predicate.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktSymbolTable.h"
#include "expr/HashTable.h"
#include "Ckt/tests/ScopedCircuit.h"

namespace {

TEST(SymbolTable, NamesEqualButForCaseShareThePointerOfTheFirstSpelling) {
    ScopedCircuit c;
    CktSymbolTable* table = ckt_GetSymbolTable(c);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(ckt_GetSymbolTable(c), table);
    EXPECT_STREQ(table->className, "CktSymbolTable");
    int before = table->entryCount();
    const char* mixed = ckt_InternName(c, "Abc");
    const char* upper = ckt_InternName(c, "ABC");
    const char* viaString = ckt_InternString(c, JString("aBC"));
    EXPECT_EQ(mixed, upper);
    EXPECT_EQ(mixed, viaString);
    EXPECT_STREQ(upper, "Abc");
    EXPECT_EQ(table->entryCount(), before + 1);
    EXPECT_NE(ckt_InternName(c, "Abcd"), mixed);
    // Whether a text was new to the table: only its first spelling is.
    bool added = true;
    // The hash passed in belongs to the same text, and it has to ignore case, or aBc would not
    // find the entry made as Abc. added starts true, so reading false shows that intern wrote it.
    EXPECT_EQ(table->intern("aBc", sp_HashValue("aBc"), &added), mixed);
    EXPECT_FALSE(added);
    const char* fresh = table->intern("Abcde", sp_HashValue("Abcde"), &added);
    EXPECT_TRUE(added);
    EXPECT_STREQ(fresh, "Abcde");
    EXPECT_EQ(table->intern("ABCDE", sp_HashValue("ABCDE"), &added), fresh);
    EXPECT_FALSE(added);
}

TEST(SymbolTable, InternedTextIsACopyAndEmptyTextIsANameLikeAnyOther) {
    ScopedCircuit c;
    char buffer[] = "node1";
    const char* p = ckt_InternName(c, buffer);
    // Changing the caller's buffer afterwards must not reach the table, which keeps its own copy.
    buffer[0] = 'X';
    EXPECT_STREQ(p, "node1");
    EXPECT_EQ(ckt_InternName(c, "NODE1"), p);
    const char* empty = ckt_InternName(c, "");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(ckt_InternString(c, JString()), empty);
    // The two entries are node1 and the empty name; NODE1 and the empty JString added none.
    EXPECT_EQ(ckt_GetSymbolTable(c)->entryCount(), 2);
}

// Each text lies behind its entry in the arena: names of every length
// around the alignment steps, and longer than a block, stay whole and
// apart after thousands more were added.
TEST(SymbolTable, TextsOfEveryLengthStayWholeBehindTheirEntries) {
    ScopedCircuit c;
    std::vector<std::string> names;
    std::vector<const char*> interned;
    for (int i = 0; i < 3000; ++i) {
        // The number at the end keeps the names distinct, and the 0 to 39 letters before it vary
        // the length from 1 to 43 characters.
        names.push_back(std::string(static_cast<size_t>(i % 40), 'x') + std::to_string(i));
        interned.push_back(ckt_InternName(c, names.back().c_str()));
    }
    names.push_back(std::string(300000, 'L'));
    interned.push_back(ckt_InternName(c, names.back().c_str()));
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(std::string(interned[i]), names[i]) << i;
        std::string upper = names[i];
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        ASSERT_EQ(ckt_InternName(c, upper.c_str()), interned[i]) << i;
    }
}

TEST(SymbolTable, InternNameOutStoresTheInternedPointer) {
    ScopedCircuit c;
    const char* out = nullptr;
    EXPECT_EQ(ckt_InternNameOut(c, &out, "R1"), 0);
    EXPECT_EQ(out, ckt_InternName(c, "r1"));
}

TEST(SymbolTable, CircuitsInternIndependently) {
    ScopedCircuit a, b;
    // Interned pointers can be compared only within one circuit: the same text gets a different
    // pointer in each of these two.
    const char* inA = ckt_InternName(a, "out");
    const char* inB = ckt_InternName(b, "out");
    EXPECT_NE(inA, inB);
    EXPECT_STREQ(inA, inB);
}

TEST(SymbolTable, GrowthFollowsThePrimeListAndKeepsEarlierPointers) {
    ScopedCircuit c;
    CktSymbolTable* table = ckt_GetSymbolTable(c);
    EXPECT_EQ(table->bucketCount(), 1001);
    std::vector<const char*> pointers;
    std::vector<std::string> names;
    auto add = [&](int i) {
        names.push_back("Net_" + std::to_string(i));
        pointers.push_back(table->intern(names.back().c_str()));
    };
    // The table grows when entries / 2, in whole numbers, exceeds the bucket count: 2003 / 2 =
    // 1001 is not above 1001, so nothing grows yet.
    for (int i = 0; i < 2003; ++i) add(i);
    EXPECT_EQ(table->entryCount(), 2003);
    EXPECT_EQ(table->bucketCount(), 1001);
    add(2003);  // 2004 / 2 = 1002 > 1001
    EXPECT_EQ(table->bucketCount(), 1597);
    for (int i = 2004; i < 3195; ++i) add(i);
    EXPECT_EQ(table->bucketCount(), 1597);
    add(3195);  // the 3196th: 1598 > 1597
    EXPECT_EQ(table->bucketCount(), 3203);
    EXPECT_EQ(table->entryCount(), 3196);
    // Growth spreads the entries over new buckets but must not move their texts, since callers
    // hold the pointers.
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_STREQ(pointers[i], names[i].c_str()) << i;
        std::string upper = names[i];
        for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        ASSERT_EQ(table->intern(upper.c_str()), pointers[i]) << i;
    }
    EXPECT_EQ(table->entryCount(), 3196);
}

// Texts of every length, many of them: each interned text stays intact and
// one pointer per name whatever block of storage it landed in.
TEST(SymbolTable, TextsOfAnyLengthStayIntactAcrossManyNames) {
    ScopedCircuit c;
    std::vector<std::string> names;
    std::vector<const char*> pointers;
    for (int i = 0; i < 20000; ++i) {
        names.push_back(std::string(static_cast<size_t>(i % 97), 'x') + std::to_string(i));
        pointers.push_back(ckt_InternName(c, names.back().c_str()));
    }
    const std::string huge(3u << 20, 'h');  // beyond the largest block
    const char* hugePointer = ckt_InternString(c, JString(huge));
    EXPECT_EQ(ckt_GetSymbolTable(c)->entryCount(), 20001);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_STREQ(pointers[i], names[i].c_str()) << i;
        std::string upper = names[i];
        for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        ASSERT_EQ(ckt_InternName(c, upper.c_str()), pointers[i]) << i;
    }
    EXPECT_EQ(std::string(hugePointer), huge);
    EXPECT_EQ(ckt_InternName(c, std::string(huge.size(), 'H').c_str()), hugePointer);
    // One letter fewer is another name, even when the texts are this long and made of one repeated
    // letter.
    EXPECT_NE(ckt_InternName(c, huge.substr(1).c_str()), hugePointer);
}

// ---------------------------------------------------------------------------

struct IntEntry {
    int key;
    IntEntry* next = nullptr;
    explicit IntEntry(int k) : key(k) {}
};
// The key is its own hash, so a test can work out the bucket as key % bucket count: 14 in 11
// buckets lands in 3.
struct IntTraits {
    static uint32_t hashOf(const IntEntry& e) { return static_cast<uint32_t>(e.key); }
};

TEST(HashTable, NextSizeWalksTheFixedPrimeList) {
    // The result is the next list size above the given one, which need not be on the list: 1001 is
    // 7 * 11 * 13, yet leads to 1597. The last size returns itself and a larger value comes back
    // down to it, so growth ends there.
    struct Case {
        uint32_t from, to;
    } cases[] = {{0, 2},
                 {1, 2},
                 {2, 5},
                 {101, 197},
                 {211, 397},
                 {1001, 1597},
                 {1597, 3203},
                 {842879579, 1685759167},
                 {1685759167, 1685759167},
                 {4000000000u, 1685759167}};
    for (const Case& c : cases) EXPECT_EQ(hash_NextSize(c.from), c.to) << c.from;
    EXPECT_EQ(kHashTableSizes.size(), 30u);
}

TEST(HashTable, MaximumLoadZeroNeverGrows) {
    // A maximum load of 0 means no limit rather than a divisor: 1000 entries stay in 101 buckets,
    // 9 or 10 to a chain.
    HashTable<IntEntry, IntTraits> table(101, 0);
    for (int i = 0; i < 1000; ++i) table.insert(new IntEntry(i));
    EXPECT_EQ(table.bucketCount(), 101);
    EXPECT_EQ(table.entryCount(), 1000);
    EXPECT_EQ(table.bucket(5).count, 10);  // 5, 106, ... 914
}

TEST(HashTable, NewEntriesGoToTheHeadAndGrowthKeepsEntries) {
    // With a maximum load of 1, two entries still fit in 2 buckets, as 2 / 1 is not above 2. Keys
    // 4 and 6 are even and share bucket 0.
    HashTable<IntEntry, IntTraits> table(2, 1);
    IntEntry* first = new IntEntry(4);
    table.insert(first);
    IntEntry* second = new IntEntry(6);
    table.insert(second);
    EXPECT_EQ(table.bucketCount(), 2);
    EXPECT_EQ(table.bucket(0).first, second);  // newest at the head
    table.insert(new IntEntry(8));             // 3 / 1 > 2: grow to 5
    EXPECT_EQ(table.bucketCount(), 5);
    EXPECT_EQ(table.find(4, [](const IntEntry& e) { return e.key == 4; }), first);
    EXPECT_EQ(table.find(6, [](const IntEntry& e) { return e.key == 6; }), second);
    // With 5 buckets the keys 4, 6 and 8 belong in 4, 1 and 3; the sum shows that none was lost or
    // counted twice.
    int total = 0;
    for (int i = 0; i < table.bucketCount(); ++i) total += table.bucket(i).count;
    EXPECT_EQ(total, 3);
}

TEST(HashTable, RemoveIfDeletesEveryMatchInTheBucket) {
    HashTable<IntEntry, IntTraits> table(11, 0);
    table.insert(new IntEntry(3));
    table.insert(new IntEntry(14));
    table.insert(new IntEntry(3));
    // insert does not turn away duplicates, so both 3s are in the chain. 14 shares their bucket
    // but fails the predicate and stays.
    EXPECT_EQ(table.removeIf(3, [](const IntEntry& e) { return e.key == 3; }), 2);
    EXPECT_EQ(table.entryCount(), 1);
    EXPECT_EQ(table.bucket(3).count, 1);
    EXPECT_EQ(table.bucket(3).first->key, 14);
}

// A table that filters its buckets finds every entry it holds, across
// growth and removal, and nothing else.
struct FilteredTraits {
    // The product wraps modulo 2^32, and as the factor is odd, two different keys never get the
    // same hash. The lookups and removals below repeat this formula by hand and have to change
    // with it.
    static uint32_t hashOf(const IntEntry& e) { return static_cast<uint32_t>(e.key) * 2654435761u; }
    // Opts in to the bucket filter; traits without this member, such as IntTraits, work as well.
    static constexpr bool kBucketFilter = true;
};

TEST(HashTable, BucketFilterNeverHidesAnEntry) {
    HashTable<IntEntry, FilteredTraits> table(11, 2);
    auto find = [&](int key) {
        return table.find(static_cast<uint32_t>(key) * 2654435761u, [key](const IntEntry& e) { return e.key == key; });
    };
    for (int k = 0; k < 5000; k += 2) table.insert(new IntEntry(k));
    EXPECT_GT(table.bucketCount(), 11);
    for (int k = 0; k < 5000; ++k) ASSERT_EQ(find(k) != nullptr, k % 2 == 0) << k;
    // Takes the multiples of 4 out of the even keys, which leaves those with k % 4 == 2. They must
    // still be found although neighbours in their buckets are gone.
    for (int k = 0; k < 5000; k += 4)
        table.removeIf(static_cast<uint32_t>(k) * 2654435761u, [k](const IntEntry& e) { return e.key == k; });
    for (int k = 0; k < 5000; ++k) ASSERT_EQ(find(k) != nullptr, k % 4 == 2) << k;
    // Key 0 was removed above, so this shows that an entry can come back after its removal and be
    // found.
    table.insert(new IntEntry(0));
    EXPECT_NE(find(0), nullptr);
}

// Reserving lands on the size that inserting as many entries one by one
// grows to, keeps the entries already in, and the table grows on from
// there as before.
TEST(HashTable, ReserveReachesTheSizeGrowthWouldAndKeepsEntries) {
    HashTable<IntEntry, FilteredTraits> grown(11, 2);
    for (int k = 0; k < 3000; ++k) grown.insert(new IntEntry(k));
    HashTable<IntEntry, FilteredTraits> reserved(11, 2);
    for (int k = 0; k < 10; ++k) reserved.insert(new IntEntry(k));
    // 3000 / 2 = 1500 is more than 1001 buckets can take, and the list goes on from there to 1597,
    // where one-by-one growth ends too.
    reserved.reserve(3000);
    EXPECT_EQ(reserved.bucketCount(), grown.bucketCount());
    for (int k = 10; k < 3000; ++k) reserved.insert(new IntEntry(k));
    EXPECT_EQ(reserved.bucketCount(), grown.bucketCount());  // no growth on the way
    auto find = [&](int key) {
        return reserved.find(static_cast<uint32_t>(key) * 2654435761u,
                             [key](const IntEntry& e) { return e.key == key; });
    };
    for (int k = 0; k < 3000; ++k) ASSERT_NE(find(k), nullptr) << k;
    EXPECT_EQ(find(3000), nullptr);
    // 7000 / 2 = 3500 is above 1597, so growth has to resume past the reserved size.
    for (int k = 3000; k < 7000; ++k) reserved.insert(new IntEntry(k));
    EXPECT_GT(reserved.bucketCount(), grown.bucketCount());
    for (int k = 0; k < 7000; ++k) ASSERT_NE(find(k), nullptr) << k;

    HashTable<IntEntry, FilteredTraits> small(1001, 2);
    small.reserve(100);  // room enough already: no change
    EXPECT_EQ(small.bucketCount(), 1001);
    HashTable<IntEntry, IntTraits> fixed(101, 0);
    fixed.reserve(100000);  // a table that never grows keeps its size
    EXPECT_EQ(fixed.bucketCount(), 101);
}

}  // namespace
