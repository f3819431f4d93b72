#pragma once
// The random variables of a circuit and the tolerance revisions that move
// them. The table is filled by the collecting pass of a case job (or of a
// Monte Carlo job with overrideMCbug704); .REVISE items add revision
// records, which the table attaches to the variables their patterns match.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Ckt/CktLocalData.h"

struct CktCircuit;
class INPparseTree;
class RandomValueCache;
class RevInfo;
struct StringList;

// Item modes of a revision.
enum RevisionMode : int { RevRel = 0, RevAbs = 1, RevShift = 2, RevOther = 3 };

struct RevisionRecord {
    RevisionRecord();
    ~RevisionRecord();
    RevisionRecord(const RevisionRecord&) = delete;
    RevisionRecord& operator=(const RevisionRecord&) = delete;

    int mode = RevRel;
    std::unique_ptr<INPparseTree> tree;  // none when the expression did not compile
    std::string text;                    // the expression as written
    double value = 0.0;                  // result of the last evaluation
    RevInfo* owner = nullptr;
    std::string pattern;
    RevisionRecord* next = nullptr;

    // Compiles text into tree; false (and no tree) with the reason in why.
    bool compile(CktCircuit* circuit, std::string& why);
    // Evaluates the tree into value (without a pass context); true on 0.
    bool evaluate(CktCircuit* circuit);
    // The variable's value from value and the call's tolerance.
    double convert(CktCircuit* circuit, double tolerance);
};

class RevInfo : public CktLocalData {
public:
    static constexpr const char* kClassName = "RevInfo";
    static int typeIndex;

    ~RevInfo() override;

    // -1 when the key does not match the pattern (glob, or a regular
    // expression with option reviseRegexp).
    static int match(CktCircuit* circuit, const char* pattern, const char* key);

    RevisionRecord* head = nullptr;
    RevisionRecord* tail = nullptr;
    int count = 0;
    std::string location;  // "<file>,<line>" of the latest .REVISE line
};

RevInfo* expr_GetRevInfo(CktCircuit* circuit);
// Appends a record for one item. An expression that does not compile is
// reported with the location (the record stays, without a tree). False
// only when no record can be made.
bool expr_AddRevision(RevInfo* info, CktCircuit* circuit, const char* pattern, const char* expression,
                      const char* modeWord);

struct RandomVarEntry {
    std::string key;
    RevisionRecord* revision = nullptr;
};

class RandomVarTable : public CktLocalData {
public:
    static constexpr const char* kClassName = "RandomVarTable";
    static int typeIndex;

    // The cache's variables in bucket order, newest first in each bucket.
    static std::unique_ptr<RandomVarTable> fromCache(const RandomValueCache& cache);
    // Entries and unrevised indexes replaced by copies of other's.
    void replaceWith(const RandomVarTable& other);
    // Attaches the revisions (the last matching record wins) and lists the
    // unrevised entries.
    void linkRevisions(CktCircuit* circuit);
    // The last entry whose key equals key (letter case ignored), else an
    // empty entry.
    const RandomVarEntry& findEntry(const std::string& key) const;
    // The n-th unrevised entry's index, -1 when there is none.
    int unrevisedIndex(int n) const;
    int unrevisedCount() const { return static_cast<int>(unrevised.size()); }
    // One line "<index> | Y|N | <key>" per entry, index width 2 + log10(n).
    void print(CktCircuit* circuit, FILE* file) const;

    std::vector<std::unique_ptr<RandomVarEntry>> entries;
    std::vector<int> unrevised;
};

RandomVarTable* expr_GetRandomVarTable(CktCircuit* circuit);
// Key of entry i, "Dummy:allRevised" when there is no entry i.
std::string expr_RandomVarKeyByIndex(CktCircuit* circuit, int i);
// Key of the n-th unrevised variable, "Dummy:allRevised" when none.
std::string expr_RandomVarLabel(CktCircuit* circuit, int n);
// "<key> ; R|U" per entry, the first entry's line at the head.
void expr_ListRandomVariables(StringList& out, CktCircuit* circuit);

// The value of a random variable in the pass of ctx: the cached value, a
// revision, the case stepping or the drawn value (registered in the cache).
struct EvalContext;
double expr_DrawRandomVariable(const char* keyName, const std::string& key, EvalContext* ctx, double drawn);
