// Signal selection over small built circuits: which vectors a `.keep` set
// saves, which pin current of a pair becomes the negated alias of the other,
// and how subcircuit pin currents become alias or summed vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "Ri/RiBuild.h"
#include "output/AnalysisOutput.h"
#include "output/SignalSelection.h"
#include "platform/brismol/JString.h"

namespace {

struct Selected {
    std::vector<std::string> stored;  // sorted
    std::vector<std::pair<std::string, std::string>> aliases;
    std::vector<OutputVector> vectors;
    std::shared_ptr<OutputVectorData> data = std::make_shared<OutputVectorData>();
    std::shared_ptr<VecGroup> group;
    const OutputVector* vector(const std::string& name) const {
        for (const OutputVector& v : vectors)
            if (strcasecmp(v.name, name.c_str()) == 0) return &v;
        return nullptr;
    }
    // The k-th member of a sum.
    const OutputVector& member(const OutputVector* sum, uint32_t k) const {
        return vectors[size_t(data->members[sum->members + k])];
    }
    std::string alias(const std::string& name) const {
        for (const auto& a : aliases)
            if (strcasecmp(a.first.c_str(), name.c_str()) == 0) return a.second;
        return "<none>";
    }
};

// The source's branch equation is named after its first terminal.
const OutputRecord kDivider[] = {{"in", 0, 2}, {"out", 0, 2}, {"V1#p", 0, 3}};

Selected select(RiBuild& b, const char* analysis, int valueType, const OutputRecord* records, int count,
                bool appending = false) {
    OutputRequest r;
    r.circuit = b.deck->circuit();
    r.owner = b.deck.get();
    r.analysisName = analysis;
    r.records = records;
    r.outputCount = count;
    r.valueType = valueType;
    r.referenceName = strcmp(analysis, "TRAN") == 0 ? "Time" : strcmp(analysis, "AC") == 0 ? "Frequency" : nullptr;
    OutputRunContext context;
    Selected out;
    out.group = std::make_shared<VecGroup>("g", "t");
    LocalVudData sink(out.group);
    SignalSelection s(r, &context);
    bool complex = false;
    s.build(&sink, complex, appending);
    out.vectors.resize(size_t(s.vectorCount()));
    s.fillOutputVectors(&sink, out.vectors, *out.data, appending);
    // As the output does: the aliases are made from the names alone.
    s.releaseEntries();
    EXPECT_EQ(s.find("gnd"), nullptr);
    if (!appending) s.makeAliases(&sink);
    for (const OutputVector& v : out.vectors)
        if (!v.notStored && v.kind != OvDisabled) out.stored.push_back(v.name);
    std::sort(out.stored.begin(), out.stored.end());
    out.aliases = sink.group().aliases();
    return out;
}

RiBuild divider(const std::string& keep, bool noDefaultKeep = false) {
    std::vector<std::string> lines = {"t", "V1 in 0 DC 1", "R1 in out 1k", "R2 out 0 1k"};
    if (!keep.empty()) lines.push_back(keep);
    lines.push_back(".tran 1u 10u");
    RiBuild b = ri_BuildNetlistLines(lines);
    EXPECT_TRUE(b.ok) << b.messages();
    b.deck->noDefaultKeep = noDefaultKeep;
    return b;
}

using Names = std::vector<std::string>;

// Of a saved pair the "p" member is data (for a source, its branch current)
// and the "n" member its negated alias.
// A ladder of `sections` 1k resistors from V1's node n0 to n<sections>,
// with 1p from every node but n0 to ground when `caps`; the records of its
// nodes and of V1's branch (they point into `nodes`).
struct Ladder {
    std::vector<std::string> lines, nodes;
    std::vector<OutputRecord> records;
};

Ladder ladder(int sections, bool caps) {
    Ladder l;
    l.lines = {"ladder", "V1 n0 0 DC 1"};
    for (int k = 0; k <= sections; ++k) l.nodes.push_back("n" + std::to_string(k));
    for (int k = 1; k <= sections; ++k) {
        l.lines.push_back("R" + std::to_string(k) + " n" + std::to_string(k - 1) + " n" + std::to_string(k) + " 1k");
        if (caps) l.lines.push_back("C" + std::to_string(k) + " n" + std::to_string(k) + " 0 1p");
    }
    for (const std::string& n : l.nodes) l.records.push_back({n.c_str(), 0, 2});
    l.records.push_back({"V1#p", 0, 3});
    return l;
}

void expectPair(const Selected& s, const std::string& device) {
    const std::string p = device + "#p", n = device + "#n";
    EXPECT_EQ(std::count(s.stored.begin(), s.stored.end(), p), 1) << device;
    EXPECT_EQ(std::count(s.stored.begin(), s.stored.end(), n), 0) << device;
    EXPECT_EQ(s.alias(n), "-:" + p) << device;
}

TEST(SignalSelection, KeepStatementsChooseTheVectors) {
    struct Case {
        const char* keep;
        bool noDefaultKeep;
        Names stored;  // besides the pin currents of pairs
        Names pairs;   // devices whose pair is saved as data + negated alias
    };
    const Case cases[] = {
        {"", false, {"Time", "gnd", "in", "out"}, {"R1", "R2", "V1"}},
        {".keep /noi", false, {"Time", "gnd", "in", "out"}, {}},
        {".keep /nov", false, {"Time", "gnd"}, {"R1", "R2", "V1"}},
        {".keep out", true, {"Time", "gnd", "out"}, {}},
        {".keep r*", true, {"Time", "gnd"}, {"R1", "R2"}},
        // A pair member named in a keep is stored itself, never made an alias.
        {".keep R1#n", true, {"R1#n", "Time", "gnd"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        RiBuild b = divider(c.keep, c.noDefaultKeep);
        const Selected s = select(b, "TRAN", 4, kDivider, 3);
        Names stored = s.stored;
        for (const std::string& d : c.pairs) {
            expectPair(s, d);
            stored.erase(std::remove_if(stored.begin(), stored.end(),
                                        [&](const std::string& n) { return n == d + "#p" || n == d + "#n"; }),
                         stored.end());
        }
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(s.aliases.size(), c.pairs.size());
        // The reference vector is record 0; the ground stores zeros.
        EXPECT_STREQ(s.vectors[0].name, "Time");
        EXPECT_EQ(s.vectors[0].kind, OvReference);
        EXPECT_EQ(s.vector("gnd")->kind, OvZero);
    }
    RiBuild b = divider(".keep R1#n", true);
    const Selected s = select(b, "TRAN", 4, kDivider, 3);
    EXPECT_TRUE(s.vector("R1#n")->negate);
    EXPECT_EQ(s.vector("R1#n")->kind, OvInstance);
    EXPECT_TRUE(s.vector("R1#n")->maximumBuffer);
}

TEST(SignalSelection, ATracedCurrentIsStoredAndItsTwinMayBeItsAlias) {
    RiBuild b = divider(".trace R1#n Graphname=Main");
    const Selected s = select(b, "TRAN", 4, kDivider, 3);
    EXPECT_TRUE(s.vector("R1#n") && !s.vector("R1#n")->notStored);
    EXPECT_EQ(s.alias("R1#p"), "-:R1#n");
    EXPECT_EQ(s.group->stringValue("R1#n:Graphname"), "Main");
    expectPair(s, "R2");
    // Appending sends no trace attributes.
    const Selected appended = select(b, "TRAN", 4, kDivider, 3, true);
    EXPECT_EQ(appended.group->stringValue("R1#n:Graphname"), "");
}

TEST(SignalSelection, ANodeNamedLikeTheReferenceMovesTheReference) {
    RiBuild b = divider("");
    const OutputRecord records[] = {{"Time", 0, 2}, {"time_1", 0, 2}};
    const Selected s = select(b, "TRAN", 4, records, 2);
    EXPECT_STREQ(s.vectors[0].name, "Time_2");
    EXPECT_EQ(s.vectors[0].kind, OvReference);
    EXPECT_EQ(s.vector("Time")->kind, OvSolution);
}

TEST(SignalSelection, SmallSignalCurrents) {
    // In AC the resistor's current is available, the source's only as its
    // branch current (a node record) and that one's negated twin; the diode's
    // is saved only when the keep patterns take all AC currents.
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all);
        RiBuild b = ri_BuildNetlistLines({"t", "V1 in 0 DC 1 AC 1", "R1 in out 1k", "D1 out 0 dm", ".model dm d",
                                          all ? ".keep /allacc" : "* defaults", ".ac dec 1 1 10"});
        ASSERT_TRUE(b.ok) << b.messages();
        const Selected s = select(b, "AC", 8, kDivider, 3);
        EXPECT_TRUE(s.vector("V1#p") && !s.vector("V1#p")->notStored);
        EXPECT_EQ(s.vector("V1#p")->kind, OvComplexSolution);
        EXPECT_FALSE(s.vector("V1#n"));
        EXPECT_EQ(s.alias("V1#n"), "-:V1#p");
        expectPair(s, "R1");
        const bool diode = s.vector("D1#p") || s.vector("D1#n");
        EXPECT_EQ(diode, all);
        if (all) {
            expectPair(s, "D1");
            EXPECT_EQ((s.vector("D1#p") ? s.vector("D1#p") : s.vector("D1#n"))->kind, OvComplexInstance);
        }
    }
    // Noise has no pin currents at all.
    RiBuild b = divider("");
    const Selected s = select(b, "NOISE", 4, kDivider, 3);
    EXPECT_EQ(s.stored, (Names{"V1#p", "gnd", "in", "out"}));
    EXPECT_TRUE(s.aliases.empty());
}

TEST(SignalSelection, ControlTerminalsAreAliasesOfGround) {
    RiBuild b = ri_BuildNetlistLines({"t", "V1 in 0 1", "R1 in 0 1k", "G1 out 0 in 0 1m", "R2 out 0 1k", ".op"});
    ASSERT_TRUE(b.ok) << b.messages();
    const Selected s = select(b, "DCOP", 4, kDivider, 3);
    EXPECT_EQ(s.alias("G1#cp"), ":gnd");
    EXPECT_EQ(s.alias("G1#cn"), ":gnd");
    EXPECT_FALSE(s.vector("G1#cp"));
    expectPair(s, "G1");
}

TEST(SignalSelection, ExplicitInstanceQuantities) {
    RiBuild b = divider(".keep R1#resistance R1#nonsense nohash " + std::string(251, 'x') + "#r");
    const Selected s = select(b, "TRAN", 4, kDivider, 3);
    const OutputVector* r = s.vector("R1#resistance");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, OvInstance);
    EXPECT_FALSE(r->notStored);
    EXPECT_FALSE(s.vector("R1#nonsense"));
    EXPECT_FALSE(s.vector("nohash"));
}

RiBuild subcircuit(const std::string& keep) {
    RiBuild b = ri_BuildNetlistLines({"t", ".subckt div a b", "R1 a m 1k", "R2 m b 1k", "G1 m 0 a 0 1m", ".ends",
                                      "V1 in 0 DC 10", "X1 in 0 div", keep, ".tran 1u 10u"});
    EXPECT_TRUE(b.ok) << b.messages();
    return b;
}

TEST(SignalSelection, SubcircuitPinCurrents) {
    const OutputRecord records[] = {{"in", 0, 2}, {"X1.m", 0, 2}, {"V1#p", 0, 3}};
    {
        // Every member is saved: the pin current is an alias of their sum,
        // the zero control current still one of its terms.
        RiBuild b = subcircuit("* defaults");
        const Selected s = select(b, "TRAN", 4, records, 3);
        EXPECT_EQ(s.alias("X1#a"), ":X1.R1#p+:X1.G1#cp");
        EXPECT_FALSE(s.vector("X1#a") && !s.vector("X1#a")->notStored);
    }
    for (const char* keep : {".keep X1#a", ".keep /noi X1#a"}) {
        // Named in a keep: a computed sum, whose members are computed even
        // when they are not saved. The zero control current is left out.
        SCOPED_TRACE(keep);
        RiBuild b = subcircuit(keep);
        const Selected s = select(b, "TRAN", 4, records, 3);
        const OutputVector* pin = s.vector("X1#a");
        ASSERT_TRUE(pin);
        EXPECT_EQ(pin->kind, OvSum);
        EXPECT_FALSE(pin->notStored);
        const OutputVector* r1 = s.vector("X1.R1#p");
        ASSERT_TRUE(r1);
        ASSERT_EQ(pin->memberCount, 1u);
        EXPECT_EQ(&s.member(pin, 0), r1);
        EXPECT_EQ(r1->notStored, std::string(keep).find("/noi") != std::string::npos);
        EXPECT_EQ(s.alias("X1#a"), "<none>");
    }
    // An output appending to a group makes no aliases; nor does one without
    // pin currents from the marks an earlier output of the deck left.
    RiBuild b = subcircuit("* defaults");
    EXPECT_TRUE(select(b, "TRAN", 4, records, 3, true).aliases.empty());
    EXPECT_EQ(select(b, "TRAN", 4, records, 3).alias("X1#a"), ":X1.R1#p+:X1.G1#cp");
    EXPECT_EQ(select(b, "NOISE", 4, records, 3).alias("X1#a"), "<none>");
}

TEST(SignalSelection, ASummedPinCurrentSumsTheInnerPinCurrentsToo) {
    RiBuild b = ri_BuildNetlistLines({"t", ".subckt inner c", "R3 c 0 1k", ".ends", ".subckt outer a", "X2 a inner",
                                      "R4 a 0 1k", ".ends", "V1 in 0 1", "X1 in outer", ".keep /noi X1#a", ".op"});
    ASSERT_TRUE(b.ok) << b.messages();
    const OutputRecord records[] = {{"in", 0, 2}, {"V1#p", 0, 3}};
    const Selected s = select(b, "DCOP", 4, records, 2);
    const OutputVector* outer = s.vector("X1#a");
    const OutputVector* inner = s.vector("X1.X2#c");
    ASSERT_TRUE(outer && inner);
    EXPECT_EQ(outer->kind, OvSum);
    EXPECT_FALSE(outer->notStored);
    EXPECT_EQ(inner->kind, OvSum);
    EXPECT_TRUE(inner->notStored);  // computed for the outer sum only
    ASSERT_EQ(outer->memberCount, 2u);
    EXPECT_EQ(&s.member(outer, 0), inner);
    EXPECT_STREQ(s.member(outer, 1).name, "X1.R4#p");
    ASSERT_EQ(inner->memberCount, 1u);
    EXPECT_STREQ(s.member(inner, 0).name, "X1.X2.R3#p");
    EXPECT_EQ(s.stored, (Names{"X1#a", "gnd", "in"}));
}

// Enough entries to fill several of the set's storage chunks: every entry
// keeps its place while later ones are made, so each pair still names its
// own twin and every node keeps its own record.
TEST(SignalSelection, ALargeSetKeepsEveryEntryInPlace) {
    constexpr int kSections = 700;
    Ladder l = ladder(kSections, false);
    l.lines.push_back("Rend n" + std::to_string(kSections) + " 0 1k");
    l.lines.push_back(".tran 1u 10u");
    RiBuild b = ri_BuildNetlistLines(l.lines);
    ASSERT_TRUE(b.ok) << b.messages();
    const Selected s = select(b, "TRAN", 4, l.records.data(), int(l.records.size()));
    // Nodes, ground, the reference and one data vector per pair.
    EXPECT_EQ(s.stored.size(), size_t(kSections + 1) + 2 + size_t(kSections + 2));
    for (int k = 0; k <= kSections; ++k) {
        const OutputVector* v = s.vector("n" + std::to_string(k));
        ASSERT_TRUE(v) << k;
        EXPECT_EQ(v->kind, OvSolution) << k;
        EXPECT_EQ(v->solutionIndex, k) << k;
    }
    for (int k = 1; k <= kSections; ++k) expectPair(s, "R" + std::to_string(k));
    expectPair(s, "Rend");
    expectPair(s, "V1");
}

// The set a transient builds over a ladder with capacitors, its vectors
// not yet filled, and all that it refers to.
struct LadderSet {
    explicit LadderSet(int sections) : l(ladder(sections, true)) {
        l.lines.push_back(".tran 1u 10u");
        b = ri_BuildNetlistLines(l.lines);
        if (!b.ok) return;
        r.circuit = b.deck->circuit();
        r.owner = b.deck.get();
        r.analysisName = "TRAN";
        r.records = l.records.data();
        r.outputCount = int(l.records.size());
        r.valueType = 4;
        r.referenceName = "Time";
        s = std::make_unique<SignalSelection>(r, &context);
        bool complex = false;
        s->build(nullptr, complex, false);
    }
    Ladder l;
    RiBuild b;
    OutputRequest r;
    OutputRunContext context;
    std::unique_ptr<SignalSelection> s;
};

// The set's filter answers a missing name without its chain; every name
// the set holds must still pass it, in a set of several members a bucket.
TEST(SignalSelection, EveryMemberIsFoundAndNoOther) {
    constexpr int kSections = 1500;
    LadderSet set(kSections);
    ASSERT_TRUE(set.b.ok) << set.b.messages();
    const std::vector<OutputRecord>& records = set.l.records;
    const SignalSelection& s = *set.s;
    const std::vector<const SelectionEntry*> all = s.entries();
    // Ground, the reference, the nodes, the source's pair on its branch
    // record and a pair for each resistor and capacitor.
    EXPECT_EQ(all.size(), 2 + records.size() + 1 + 4 * size_t(kSections));
    EXPECT_GT(all.size(), size_t(4 * s.bucketCount()));
    for (const SelectionEntry* e : all) {
        std::string upper = e->name;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(s.find(e->name), e) << e->name;
        EXPECT_EQ(s.find(upper), e) << upper;
    }
    for (int k = 1; k <= kSections; ++k) {
        EXPECT_EQ(s.find("R" + std::to_string(k) + "#q"), nullptr) << k;
        EXPECT_EQ(s.find("m" + std::to_string(k)), nullptr) << k;
    }
}

// The set is walked bucket by bucket, each bucket's chain newest member
// first: the order the vectors take their places in. A set of about
// twenty members a bucket, so that many chains are longer than the walk
// notes before it visits a batch of buckets, and a bucket count (a prime)
// that leaves the last batch short. The bucket of a name is its hash
// without the last character of a pin current, as the set takes it; of a
// pair the "n" member, made after its twin, is met first.
TEST(SignalSelection, TheWalkGoesBucketByBucketNewestMemberFirst) {
    constexpr int kSections = 400;
    LadderSet set(kSections);
    ASSERT_TRUE(set.b.ok) << set.b.messages();
    const Ladder& l = set.l;
    const SignalSelection& s = *set.s;
    ASSERT_EQ(s.bucketCount(), 101);
    const std::vector<const SelectionEntry*> all = s.entries();
    ASSERT_EQ(all.size(), 2 + l.records.size() + 1 + 4 * size_t(kSections));
    const auto bucketOf = [&](std::string_view name) {
        if (name.size() > 1 && name.find('#') != std::string_view::npos) name.remove_suffix(1);
        return sp_HashValue(name) % uint32_t(s.bucketCount());
    };
    std::vector<size_t> members(size_t(s.bucketCount()), 0);
    std::unordered_map<std::string, size_t> placeOf;
    for (size_t k = 0; k < all.size(); ++k) {
        const uint32_t bucket = bucketOf(all[k]->name);
        if (k > 0) {
            ASSERT_LE(bucketOf(all[k - 1]->name), bucket) << all[k]->name;
        }
        ++members[bucket];
        EXPECT_TRUE(placeOf.emplace(all[k]->name, k).second) << all[k]->name;
    }
    EXPECT_GT(std::count_if(members.begin(), members.end(), [](size_t m) { return m > 16; }), 10);
    // Within a bucket the members come newest first. Ground was made
    // first, then the node records from the last to the first, then the pin
    // currents: so ground ends its bucket, the pin currents come before the
    // nodes, and the nodes by their record's place upwards.
    for (size_t k = 1; k < all.size(); ++k) {
        const SelectionEntry& before = *all[k - 1];
        const SelectionEntry& e = *all[k];
        if (bucketOf(before.name) != bucketOf(e.name)) continue;
        EXPECT_FALSE(before.more & SelGround) << e.name;
        const bool node = e.source == SourceNode && !(e.flags & SelReference) && !(e.more & SelGround);
        const bool nodeBefore =
            before.source == SourceNode && !(before.flags & SelReference) && !(before.more & SelGround);
        if (node && nodeBefore) {
            EXPECT_LT(before.solutionIndex, e.solutionIndex) << before.name << " " << e.name;
        }
        if (e.source == SourceInstance) {
            EXPECT_FALSE(nodeBefore) << before.name << " " << e.name;
        }
    }
    for (int k = 1; k <= kSections; ++k)
        for (const char* device : {"R", "C"}) {
            const std::string name = device + std::to_string(k);
            ASSERT_TRUE(placeOf.count(name + "#p") && placeOf.count(name + "#n")) << name;
            EXPECT_LT(placeOf[name + "#n"], placeOf[name + "#p"]) << name;
        }
}

TEST(SignalSelection, BucketCountsAndAliasTerms) {
    for (const auto& [n, buckets] : std::vector<std::pair<int, int>>{
             {0, 101}, {100, 101}, {102, 101}, {500, 499}, {2503, 499}, {2504, 2503}, {200000, 99991}})
        EXPECT_EQ(simdata_SelectionBucketCount(n), buckets) << n;
    EXPECT_EQ(simdata_AliasTerm("R1#p"), ":R1#p");
    for (const char* odd : {"a-b", "a b", "x(1)", "q'", "n@2", "v[1]", "c{2}", "p%", "e!"})
        EXPECT_EQ(simdata_AliasTerm(odd), "Vec(':" + std::string(odd) + "')") << odd;
}

}  // namespace
