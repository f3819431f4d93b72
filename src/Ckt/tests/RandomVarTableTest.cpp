// The random-variable table: revisions attached by pattern (the later
// record wins), the unrevised list behind case steps and their labels, the
// listings and the printed index width.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Ckt/CktOptions.h"
#include "Ckt/RandomVarTable.h"
#include "Ckt/tests/ScopedCircuit.h"
#include "expr/ExprEval.h"
#include "platform/brismol/StringList.h"

namespace {

// Puts entries straight into the circuit's table in the given order, so a key's index is its place
// in the list. Tests that need revisions attached call linkRevisions afterwards.
void addEntries(CktCircuit* c, std::initializer_list<const char*> keys) {
    RandomVarTable* t = expr_GetRandomVarTable(c);
    for (const char* k : keys) {
        auto e = std::make_unique<RandomVarEntry>();
        e->key = k;
        t->entries.push_back(std::move(e));
    }
}

std::string printed(CktCircuit* c) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    expr_GetRandomVarTable(c)->print(c, f);
    // The stream settles text and size when it is closed, so closing comes before the copy; the
    // buffer then belongs to the caller and has to be freed.
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

TEST(RandomVarTable, ARevisedVariableIsListedAndPrintedAsSuchAndStepsNoCase) {
    ScopedCircuit c;
    addEntries(c, {"A", "B"});
    RevInfo* info = expr_GetRevInfo(c);
    ASSERT_TRUE(expr_AddRevision(info, c, "B", "1", "rel"));
    RandomVarTable* t = expr_GetRandomVarTable(c);
    // Runs once the entries and the revision are in. Only A stays unrevised, so step 0 maps to
    // entry 0, while 1 and -1 have no variable and give -1.
    t->linkRevisions(c);
    EXPECT_EQ(t->unrevisedCount(), 1);
    EXPECT_EQ(t->unrevisedIndex(0), 0);
    EXPECT_EQ(t->unrevisedIndex(1), -1);
    EXPECT_EQ(t->unrevisedIndex(-1), -1);
    StringList lines;
    expr_ListRandomVariables(lines, c);
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"A ; U", "B ; R"}));
    EXPECT_EQ(printed(c), " 1 | N | A\n 2 | Y | B\n");
    EXPECT_EQ(expr_RandomVarLabel(c, 0), "A");
    EXPECT_EQ(expr_RandomVarLabel(c, 1), "Dummy:allRevised");
}

TEST(RandomVarTable, TheLaterOfTwoMatchingRecordsWins) {
    ScopedCircuit c;
    addEntries(c, {"PDF:gauss/Refdes:R1"});
    RevInfo* info = expr_GetRevInfo(c);
    ASSERT_TRUE(expr_AddRevision(info, c, "*R1", "1", "rel"));
    ASSERT_TRUE(expr_AddRevision(info, c, "*gauss*", "2", "abs"));
    ASSERT_TRUE(expr_AddRevision(info, c, "*R2", "3", "rel"));  // matches nothing, stays
    RandomVarTable* t = expr_GetRandomVarTable(c);
    t->linkRevisions(c);
    ASSERT_NE(t->entries[0]->revision, nullptr);
    // Both *R1 and *gauss* match the key; the second was added later, so its text 2 wins over 1.
    EXPECT_EQ(t->entries[0]->revision->text, "2");
    EXPECT_EQ(info->count, 3);
}

TEST(RandomVarTable, PatternsAreGlobsUnlessTheRegexpOptionIsSet) {
    ScopedCircuit c;
    const char* key = "PDF:gauss/Refdes:R1/Inst:Resistor/DevParam:resistance";
    // match returns 0 for a match and -1 for none. As a glob, .*DevParam.* needs a key that starts
    // with a dot, so it fails until the option makes it a regular expression.
    EXPECT_EQ(RevInfo::match(c, "*DevParam*", key), 0);
    EXPECT_EQ(RevInfo::match(c, ".*DevParam.*", key), -1);
    c.c->options->reviseRegexp = 1;
    EXPECT_EQ(RevInfo::match(c, ".*DevParam.*", key), 0);
    EXPECT_EQ(RevInfo::match(c, "*DevParam*", key), -1);  // not a valid regular expression
}

TEST(RandomVarTable, IndexWidthGrowsWithTheCountAndAnEmptyTablePrintsNothing) {
    ScopedCircuit c;
    EXPECT_EQ(printed(c), "");
    EXPECT_EQ(expr_RandomVarLabel(c, 0), "Dummy:allRevised");
    StringList lines;
    expr_ListRandomVariables(lines, c);
    EXPECT_EQ(lines.count, 0);
    addEntries(c, {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"});
    std::string nine = printed(c);
    // The width is one more than the digits of the count: 9 entries give width 2, 10 entries give
    // width 3, so 1 then gets two leading spaces and 10 gets one.
    EXPECT_EQ(nine.substr(0, 11), " 1 | N | k1");
    EXPECT_NE(nine.find("\n 9 | N | k9\n"), std::string::npos);
    addEntries(c, {"k10"});
    std::string ten = printed(c);
    EXPECT_EQ(ten.substr(0, 12), "  1 | N | k1");
    EXPECT_NE(ten.find("\n 10 | N | k10\n"), std::string::npos);
}

TEST(RandomVarTable, FindsTheLastEntryOfAKeyWithoutRegardToCase) {
    ScopedCircuit c;
    addEntries(c, {"PDF:gauss/X", "PDF:GAUSS/x"});
    RandomVarTable* t = expr_GetRandomVarTable(c);
    EXPECT_EQ(&t->findEntry("pdf:gauss/X"), t->entries[1].get());
    // findEntry returns a reference, so a miss yields an entry with an empty key and no revision
    // instead of a null.
    EXPECT_EQ(t->findEntry("PDF:gauss/Y").key, "");
    EXPECT_EQ(t->findEntry("PDF:gauss/Y").revision, nullptr);
}

TEST(RandomVarTable, FromTheCacheInBucketOrderNewestFirst) {
    // With a single bucket the three draws share one chain, which makes the order predictable:
    // third, second, first.
    RandomValueCache cache(1);
    for (const char* k : {"first", "second", "third"}) {
        RandomDraw d;
        d.key = k;
        cache.add(d);
    }
    auto t = RandomVarTable::fromCache(cache);
    ASSERT_EQ(t->entries.size(), 3u);
    EXPECT_EQ(t->entries[0]->key, "third");
    EXPECT_EQ(t->entries[2]->key, "first");
    EXPECT_TRUE(t->unrevised.empty());
}

}  // namespace
