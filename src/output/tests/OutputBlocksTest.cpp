// Analysis outputs writing through their value buffers and ring: many
// points across many blocks read back exactly from the data file, the ring's
// size and removal, and the live display driven by a sink that probes and a
// clock the test sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "../../../tests/support/RawReader.h"
#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"
#include "output/AnalysisOutput.h"
#include "platform/brismol/Options.h"

namespace fs = std::filesystem;

namespace {

double g_now = 0.0;
double fakeClock() { return g_now; }

// The in-process sink, but one whose front end shows vectors live; it
// records the notices and which vector each handed-over block was for.
class ProbingSink : public LocalVudData {
public:
    using LocalVudData::LocalVudData;
    int getProbedVectors(std::vector<std::string>& names, int& count) override {
        names = probed;
        count = probes;
        return 0;
    }
    int beginProbing() override {
        ++begun;
        return 0;
    }
    int updateProbes(const ProbeUpdateInfo& info) override {
        ++updates;
        last = info;
        return 0;
    }
    int endAnalysis(const ProbeUpdateInfo& info) override {
        ++ended;
        last = info;
        return 0;
    }
    int addSharedBlock(int index, int64_t block, int64_t bytes) override {
        handed.push_back(index);
        return LocalVudData::addSharedBlock(index, block, bytes);
    }
    std::vector<std::string> probed;
    int probes = 1;
    int begun = 0, updates = 0, ended = 0;
    ProbeUpdateInfo last;
    std::vector<int> handed;
};

// Node-voltage records of `count` nodes named prefix0, prefix1, ...; the
// records point into the names.
struct NodeColumns {
    NodeColumns(int count, const char* prefix) : names(size_t(count)), records(size_t(count)) {
        for (size_t k = 0; k < names.size(); ++k) {
            names[k] = prefix + std::to_string(k);
            records[k] = {names[k].c_str(), 0, 2};
        }
    }
    std::vector<std::string> names;
    std::vector<OutputRecord> records;
};

class OutputBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        vec_ClearCollection();
        rings = sp_SharedBlockRingCount();
        dir = fs::path(::testing::TempDir()) / ("halvern-blocks-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = (dir / "run.raw").string();
        context.dataFile = VecDataFile::create(path);
        ASSERT_TRUE(context.dataFile);
        context.title = "blocks";
        context.date = "today";
    }
    void TearDown() override {
        simdata_DeleteAllOutputs();
        simdata_EndRunGroups();
        simdata_SetVudDataMaker(nullptr);
        simdata_SetProbeClock(nullptr);
        sp_ResetOption("ProbeFlushOnUpdate");
        context.dataFile.reset();
        fs::remove_all(dir);
        EXPECT_EQ(sp_SharedBlockRingCount(), rings);
    }

    OutputRequest request(const char* analysis, int valueType, int count = 4) {
        OutputRequest r;
        r.analysisName = analysis;
        r.records = records;
        r.outputCount = count;
        r.valueType = valueType;
        r.referenceName = "v1";
        return r;
    }
    AnalysisOutput* open(OutputRequest& r) {
        std::string error;
        AnalysisOutput* out = AnalysisOutput::open(r, context, error);
        EXPECT_TRUE(out) << error;
        return out;
    }
    // Every output made from now on gets a probing sink; the last one made is `sink`.
    void probeWith(std::vector<std::string> names, int probes) {
        simdata_SetVudDataMaker([this, names, probes](std::shared_ptr<VecGroup> group) {
            auto s = std::make_shared<ProbingSink>(std::move(group));
            s->probed = names;
            s->probes = probes;
            sink = s;
            return s;
        });
        simdata_SetProbeClock(fakeClock);
    }
    std::vector<rawtest::Plot> readBack() {
        context.dataFile->flush();
        std::vector<rawtest::Plot> plots;
        std::string error;
        EXPECT_TRUE(rawtest::readRawFile(path, plots, error)) << error;
        return plots;
    }

    // Two nodes, an internal node that is not saved, a source branch, and
    // further nodes for wider outputs.
    OutputRecord records[10] = {{"in", 0, 2}, {"out", 0, 2}, {"q1#base", 1, 2}, {"v1#branch", 0, 3}, {"a", 0, 2},
                                {"b", 0, 2},  {"c", 0, 2},   {"d", 0, 2},       {"e", 0, 2},         {"f", 0, 2}};
    int rings = 0;
    fs::path dir;
    std::string path;
    OutputRunContext context;
    std::shared_ptr<ProbingSink> sink;
};

// Fills a block of the ring with `doubles` values of vector k (the next ones
// `value(k, j)` gives, j counted in next[k]) and hands it to the sink; its id.
template <class Value>
int64_t handBlock(SharedBlockToken& ring, LocalVudData& sink, int k, int doubles, Value value, int* next) {
    uint8_t* block = nullptr;
    int64_t id = -1;
    EXPECT_EQ(ring.get()->alloc(&block, &id), 0);
    for (int j = 0; j < doubles; ++j) {
        const double x = value(k, next[k]++);
        std::memcpy(block + 8 * j, &x, 8);
    }
    ring.get()->release(id);
    EXPECT_EQ(sink.addSharedBlock(k, id, 8 * doubles), SinkOk);
    return id;
}

}  // namespace

TEST_F(OutputBlocks, ManyRealPointsCrossBlocksAndReadBackExactly) {
    OutputRequest r = request("TRAN", 4);
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    // 1024 reals to a block: 3000 points fill two blocks of every vector and part of a third.
    constexpr int kPoints = 3000;
    for (int p = 0; p < kPoints; ++p) {
        const double v[4] = {std::sin(p), 1.0 / (p + 1), 7.0, -1e-3 * p};
        ASSERT_TRUE(out->writePoint(1e-9 * p, v, nullptr, 4)) << p;
    }
    ASSERT_TRUE(out->ring().get());
    // The sink is in this process: the ring is process memory, no shared
    // object that a killed run would leave in /dev/shm.
    EXPECT_EQ(out->ring().get()->name(), "");
    EXPECT_EQ(out->ring().get()->blockCount(), 8);  // two per saved vector
    EXPECT_EQ(out->ring().get()->getBlockSize(), 8192);
    ASSERT_TRUE(out->close());
    EXPECT_EQ(out->writeBufferFaults(), 0);
    delete out;

    const auto plots = readBack();
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].points, size_t(kPoints));
    for (int p = 0; p < kPoints; p += 7) {
        EXPECT_EQ(plots[0].real("time")[size_t(p)], 1e-9 * p);
        EXPECT_EQ(plots[0].real("v(in)")[size_t(p)], std::sin(p));
        EXPECT_EQ(plots[0].real("v(out)")[size_t(p)], 1.0 / (p + 1));
        EXPECT_EQ(plots[0].real("i(v1)")[size_t(p)], -1e-3 * p);
    }
    EXPECT_EQ(plots[0].real("i(v1)").back(), -1e-3 * (kPoints - 1));
}

TEST_F(OutputBlocks, AWideOutputAtTheSmallestBlocksKeepsEveryColumnInItsRowAcrossADivision) {
    // 40,000 nodes: the ring's blocks are at their floor, four reals or two
    // complex values, so every few points each vector hands a block over;
    // the division begins inside a block, and the last points fill a part
    // of one.
    constexpr int kNodes = 40000, kPoints = 23, kSplit = 9;
    NodeColumns wide(kNodes, "n");
    const auto value = [](int p, int k) { return double(p) * 100000.0 + k; };
    for (const int valueType : {4, 8}) {
        SCOPED_TRACE(valueType);
        vec_ClearCollection();
        context.dataFile = VecDataFile::create(path);
        OutputRequest r = request(valueType == 8 ? "AC" : "TRAN", valueType, kNodes);
        r.records = wide.records.data();
        AnalysisOutput* out = open(r);
        ASSERT_TRUE(out);
        std::vector<double> re(kNodes), im(kNodes);
        for (int p = 0; p < kPoints; ++p) {
            if (p == kSplit) simdata_BeginOutputDivision(out, "2");
            for (int k = 0; k < kNodes; ++k) {
                re[size_t(k)] = value(p, k);
                im[size_t(k)] = -value(p, k);
            }
            ASSERT_TRUE(out->writePoint(p + 1.0, re.data(), valueType == 8 ? im.data() : nullptr, kNodes)) << p;
        }
        EXPECT_EQ(out->ring().get()->getBlockSize(), 32);
        ASSERT_TRUE(out->close());
        delete out;
        const auto plots = readBack();
        ASSERT_EQ(plots.size(), 2u);
        for (size_t d = 0; d < 2; ++d) {
            const rawtest::Plot& plot = plots[d];
            ASSERT_EQ(plot.names.size(), size_t(kNodes) + 1);
            ASSERT_EQ(plot.points, size_t(d == 0 ? kSplit : kPoints - kSplit));
            for (size_t j = 0; j < plot.points; ++j) {
                const int p = int(j) + (d == 0 ? 0 : kSplit);
                ASSERT_EQ(plot.re[0][j], p + 1.0);
                // The column of node k is variable k + 1 (the scale first).
                for (int k = 0; k < kNodes; k += (k < 64 || k > kNodes - 64 ? 1 : 997)) {
                    ASSERT_EQ(plot.re[size_t(k) + 1][j], value(p, k)) << d << " " << p << " " << k;
                    if (valueType == 8) {
                        ASSERT_EQ(plot.im[size_t(k) + 1][j], -value(p, k)) << p << " " << k;
                    }
                }
            }
        }
    }
}

TEST_F(OutputBlocks, ManyComplexPointsCrossBlocksAndReadBackExactly) {
    OutputRequest r = request("AC", 8);
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    // 512 complex values to a block.
    constexpr int kPoints = 1300;
    for (int p = 0; p < kPoints; ++p) {
        const double re[4] = {1.0, std::cos(0.01 * p), 0, 0}, im[4] = {0.0, -std::sin(0.01 * p), 0, 1e-6 * p};
        ASSERT_TRUE(out->writePoint(10.0 * (p + 1), re, im, 4));
    }
    ASSERT_TRUE(out->close());
    delete out;
    const auto plots = readBack();
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_TRUE(plots[0].complex);
    ASSERT_EQ(plots[0].points, size_t(kPoints));
    for (int p = 0; p < kPoints; p += 11) {
        EXPECT_EQ(plots[0].real("frequency")[size_t(p)], 10.0 * (p + 1));
        EXPECT_EQ(plots[0].imag("frequency")[size_t(p)], 0.0);
        EXPECT_EQ(plots[0].real("v(out)")[size_t(p)], std::cos(0.01 * p));
        EXPECT_EQ(plots[0].imag("v(out)")[size_t(p)], -std::sin(0.01 * p));
        EXPECT_EQ(plots[0].imag("i(v1)")[size_t(p)], 1e-6 * p);
    }
}

TEST_F(OutputBlocks, TheRingHasTwoBlocksPerSavedVectorAndComesAtTheFirstPoint) {
    // Time and nine signals (the internal node is left out): ten vectors.
    OutputRequest r = request("TRAN", 4, 10);
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->ring().get());
    const double v[10] = {};
    ASSERT_TRUE(out->writePoint(0, v, nullptr, 10));
    ASSERT_TRUE(out->ring().get());
    EXPECT_EQ(out->ring().get()->blockCount(), 20);
    EXPECT_EQ(out->ring().get()->getBlockSize(), sp_ChooseVecBufferSize(20));
    EXPECT_EQ(out->buffers().size(), 10u);
    out->close();
    EXPECT_FALSE(out->ring().get());
    delete out;
}

TEST_F(OutputBlocks, ThePauseFlushPutsEveryPointInTheFile) {
    OutputRequest r = request("TRAN", 4);
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    const double v[4] = {1, 2, 3, 4};
    for (int p = 0; p < 10; ++p) out->writePoint(p, v, nullptr, 4);
    simdata_FlushAllOutputs();
    auto plots = readBack();
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_EQ(plots[0].points, 10u);
    EXPECT_EQ(plots[0].real("time")[9], 9.0);
    // Writing goes on after the pause.
    out->writePoint(10, v, nullptr, 4);
    out->close();
    delete out;
    EXPECT_EQ(readBack()[0].points, 11u);
}

TEST_F(OutputBlocks, RowsGoStraightToTheFileUntilTheGroupIsDeletedThenTheBlocksRefuseThePoints) {
    // The engine's own sink takes whole rows: every point is in its
    // division at once, with no block handed over. Once the group's
    // deletion drops its vectors the points go to the blocks, and the first
    // full block is refused, as a sink that never took rows refuses it.
    OutputRequest r = request("TRAN", 4);
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    const double v[4] = {1, 2, 3, 4};
    for (int p = 0; p < 10; ++p) ASSERT_TRUE(out->writePoint(p, v, nullptr, 4)) << p;
    ASSERT_TRUE(out->division());
    EXPECT_EQ(out->division()->points(), 10);
    EXPECT_EQ(out->buffers().currentBlock(0), -1);
    ASSERT_TRUE(vec_DestroyGroup(out->group().name()));
    // 8 KiB blocks of one vector: 1024 reals, so the 1025th point after the
    // deletion needs a new block, which the sink refuses.
    int refusedAt = -1;
    for (int p = 10; p < 3000 && refusedAt < 0; ++p)
        if (!out->writePoint(p, v, nullptr, 4)) refusedAt = p;
    EXPECT_EQ(refusedAt, 10 + 1024);
    out->close();
    delete out;
}

TEST_F(OutputBlocks, TheInProcessSinkNeverProbes) {
    OutputRequest r = request("TRAN", 4);
    AnalysisOutput* plain = open(r);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->probeCount(), 0);
    plain->close();
    delete plain;

    // A sink that reports no probes gets no update, forced or not, until the
    // final notice at close.
    probeWith({"v(out)"}, 0);
    g_now = 50;
    OutputRequest t = request("TRAN", 4);
    AnalysisOutput* out = open(t);
    ASSERT_TRUE(out);
    const double v[4] = {1, 2, 3, 4};
    for (int p = 0; p < 5; ++p) {
        g_now += 2;
        out->writePoint(p, v, nullptr, 4);
    }
    simdata_UpdateProbes(out, true);
    EXPECT_EQ(sink->updates, 0);
    out->close();
    EXPECT_EQ(sink->updates, 0);
    EXPECT_EQ(sink->ended, 1);
    delete out;
}

TEST_F(OutputBlocks, UpdatesWaitForTheStartDelayAndThePeriod) {
    probeWith({"V(OUT)"}, 1);
    g_now = 100.0;
    OutputRequest r = request("TRAN", 4);
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(sink->begun, 1);
    EXPECT_EQ(out->probeCount(), 1);
    // The reference vector always, and the vector the display names (case ignored).
    EXPECT_EQ(out->probedVectors(), (std::vector<int>{0, 2}));

    int point = 0;
    auto writeAt = [&](double t) {
        g_now = t;
        const double v[4] = {double(point), 2.0 * point, 3.0 * point, 4.0 * point};
        ASSERT_TRUE(out->writePoint(point, v, nullptr, 4));
        ++point;
    };
    writeAt(100.9);  // within the one-second start delay
    EXPECT_EQ(sink->updates, 0);
    EXPECT_TRUE(sink->handed.empty());
    writeAt(101.0);
    EXPECT_EQ(sink->updates, 1);
    // The first update gives the display something of every vector.
    EXPECT_EQ(sink->handed, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(sink->last.baseName, "tran");
    EXPECT_EQ(sink->last.referenceName, "v1");
    EXPECT_FALSE(sink->last.complex);
    sink->handed.clear();
    writeAt(101.4);  // within the half-second period
    EXPECT_EQ(sink->updates, 1);
    writeAt(101.5);
    EXPECT_EQ(sink->updates, 2);
    // Later updates hand over the probed vectors only, the last listed first.
    EXPECT_EQ(sink->handed, (std::vector<int>{2, 0}));
    sink->handed.clear();

    // A forced update ignores the timer and restarts its period.
    writeAt(101.6);
    EXPECT_EQ(sink->updates, 2);
    simdata_UpdateProbes(out, true);
    EXPECT_EQ(sink->updates, 3);
    EXPECT_EQ(sink->handed, (std::vector<int>{2, 0}));
    writeAt(102.05);
    EXPECT_EQ(sink->updates, 3);
    writeAt(102.1);
    EXPECT_EQ(sink->updates, 4);

    out->close();
    EXPECT_EQ(sink->ended, 1);
    EXPECT_EQ(sink->updates, 4);
    delete out;
    // Blocks handed over out of step still make whole, ordered points.
    const auto plots = readBack();
    ASSERT_EQ(plots[0].points, size_t(point));
    for (int p = 0; p < point; ++p) {
        EXPECT_EQ(plots[0].real("time")[size_t(p)], p);
        EXPECT_EQ(plots[0].real("v(out)")[size_t(p)], 2.0 * p);
        EXPECT_EQ(plots[0].real("i(v1)")[size_t(p)], 4.0 * p);
    }
}

TEST_F(OutputBlocks, AForcedUpdateAtOnceIsTheFirstOne) {
    probeWith({}, 1);
    g_now = 10.0;
    OutputRequest r = request("TRAN", 4);
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->probedVectors(), std::vector<int>{0});
    const double v[4] = {1, 2, 3, 4};
    out->writePoint(0, v, nullptr, 4);
    g_now = 10.1;
    simdata_UpdateProbes(out, true);
    EXPECT_EQ(sink->updates, 1);
    EXPECT_EQ(sink->handed, (std::vector<int>{0, 1, 2, 3}));
    sink->handed.clear();
    // Not forced, one second after the start and half a second after the
    // forced one: only the reference vector is handed over.
    g_now = 11.0;
    out->writePoint(1, v, nullptr, 4);
    EXPECT_EQ(sink->updates, 2);
    EXPECT_EQ(sink->handed, std::vector<int>{0});
    out->close();
    delete out;
}

TEST_F(OutputBlocks, FlushOnUpdateHandsOverEveryVectorEachTime) {
    ASSERT_TRUE(sp_SetOption("ProbeFlushOnUpdate", "true"));
    probeWith({"v(out)"}, 1);
    g_now = 0.0;
    OutputRequest r = request("TRAN", 4);
    AnalysisOutput* out = open(r);
    ASSERT_TRUE(out);
    const double v[4] = {1, 2, 3, 4};
    for (int k = 0; k < 3; ++k) {
        g_now = 1.0 + k;
        sink->handed.clear();
        out->writePoint(k, v, nullptr, 4);
        EXPECT_EQ(sink->handed, (std::vector<int>{0, 1, 2, 3})) << k;
    }
    EXPECT_EQ(sink->updates, 3);
    out->close();
    delete out;
    EXPECT_EQ(readBack()[0].points, 3u);
}

TEST_F(OutputBlocks, OutputsWithoutAReferenceVectorTakeNoPart) {
    probeWith({"v(out)"}, 1);
    g_now = 0.0;
    OutputRequest op = request("DCOP", 4);
    op.operatingPoint = 1;
    AnalysisOutput* out = open(op);
    ASSERT_TRUE(out);
    EXPECT_EQ(sink->begun, 0);
    const double v[4] = {1, 2, 3, 4};
    g_now = 10;
    out->writePoint(0, v, nullptr, 4);
    simdata_UpdateProbes(out, true);
    out->close();
    EXPECT_EQ(sink->updates, 0);
    EXPECT_EQ(sink->ended, 0);
    delete out;

    // A sweep whose request names no reference vector is left out too.
    OutputRequest dc = request("DC", 4);
    dc.referenceName = nullptr;
    out = open(dc);
    ASSERT_TRUE(out);
    g_now = 20;
    out->writePoint(0, v, nullptr, 4);
    simdata_UpdateProbes(out, true);
    out->close();
    EXPECT_EQ(sink->begun + sink->updates + sink->ended, 0);
    delete out;
}

TEST_F(OutputBlocks, TheRingDepthComesFromTheCircuitsOptionWithinItsBounds) {
    CktCircuit* circuit = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&circuit, "depth", nullptr, 0), 0);
    OptionDef row;
    ASSERT_TRUE(ckt_FindOptionDef("WriteDataBufferDepth", row));
    // Time and two nodes: three vectors. Depths at or beyond the bounds give 2.
    struct Case {
        double depth;
        int blocks;
    } cases[] = {{2, 6}, {1.5, 4}, {3, 9}, {1, 6}, {100, 6}, {99.5, 298}};
    for (const Case& c : cases) {
        OptionScalar value{};
        value.rValue = c.depth;
        ASSERT_EQ(ckt_SetOptionScalar(circuit, row, value), 0) << c.depth;
        OutputRequest r = request("TRAN", 4, 2);
        r.circuit = circuit;
        AnalysisOutput* out = open(r);
        ASSERT_TRUE(out);
        const double v[2] = {1, 2};
        out->writePoint(0, v, nullptr, 2);
        ASSERT_TRUE(out->ring().get());
        EXPECT_EQ(out->ring().get()->blockCount(), c.blocks) << c.depth;
        out->close();
        delete out;
    }
    ckt_DeleteCircuit(circuit);
}

TEST_F(OutputBlocks, TheInProcessSinkAnswersItsCodesAndGivesEveryBlockBack) {
    LocalVudData sink(vec_MakeGroup("tran", "t"));
    // No vectors yet: every index is out of range.
    EXPECT_EQ(sink.dataWritten(0, 8), SinkBadIndex);
    ASSERT_TRUE(sink.addDivision(context.dataFile, "",
                                 vec_VariableList({{"time", VecType::Time}, {"v(a)", VecType::Voltage}}), false, "t",
                                 "d", "Transient Analysis"));
    EXPECT_EQ(sink.dataWritten(1, 8), SinkOk);
    EXPECT_EQ(sink.finishVector(2), SinkBadIndex);
    EXPECT_EQ(sink.addSharedBlock(0, 0, 8), SinkNoRingSet);
    EXPECT_EQ(sink.setSharedBlock(-1), SinkOk);
    EXPECT_EQ(sink.setSharedBlock(987654), SinkNoRing);

    SharedBlockToken ring(64, 2);
    ASSERT_EQ(sink.setSharedBlock(ring.id()), SinkOk);
    uint8_t* block = nullptr;
    int64_t id = -1;
    ASSERT_EQ(ring.get()->alloc(&block, &id), 0);
    ring.get()->release(id);
    EXPECT_EQ(sink.addSharedBlock(2, id, 8), SinkBadIndex);
    EXPECT_EQ(ring.get()->blockState(id), 0);
    ASSERT_EQ(ring.get()->alloc(&block, &id), 0);
    ring.get()->release(id);
    EXPECT_EQ(sink.addSharedBlock(0, id, 1 << 20), SinkWriteFailed);
    EXPECT_EQ(ring.get()->blockState(id), 0);

    std::vector<std::string> names;
    int probes = -1;
    EXPECT_EQ(sink.getProbedVectors(names, probes), SinkOk);
    EXPECT_EQ(probes, 0);
    EXPECT_TRUE(names.empty());
    sink.setSharedBlock(-1);
}

TEST_F(OutputBlocks, TheInProcessSinkWritesRowsOnlyOnceEveryVectorHasThemHoweverTheBlocksArrive) {
    // Blocks of 8 reals. A vector may run blocks ahead of the others (the
    // scale handed over whole blocks, a flush handing over part of one):
    // its values wait, the store grows for it, and every row reaches the
    // file in order, whole, and only once all three vectors have it.
    LocalVudData sink(vec_MakeGroup("tran", "t"));
    ASSERT_TRUE(sink.addDivision(
        context.dataFile, "",
        vec_VariableList({{"time", VecType::Time}, {"v(a)", VecType::Voltage}, {"v(b)", VecType::Voltage}}), false, "t",
        "d", "Transient Analysis"));
    SharedBlockToken ring(64, 12);
    ASSERT_EQ(sink.setSharedBlock(ring.id()), SinkOk);
    // Vector k's value of point p.
    auto value = [](int k, int p) { return k == 0 ? 1e-9 * p : k == 1 ? std::sqrt(p + 1.0) : -0.5 * p; };
    int next[3] = {0, 0, 0};
    auto hand = [&](int k, int values) {
        const int64_t id = handBlock(ring, sink, k, values, value, next);
        // Every block goes back to the ring at once, however far ahead its vector is.
        EXPECT_EQ(ring.get()->blockState(id), 0);
    };
    struct Step {
        int vector, values;
        int64_t points;  // rows in the file afterwards
    } steps[] = {
        {0, 8, 0},  {0, 8, 0},  {0, 3, 0},               // the scale runs 19 points ahead
        {1, 8, 0},  {2, 5, 5},                           // every vector has 5: those are written
        {2, 8, 8},                                       // v(b) at 13, v(a) at 8
        {1, 8, 13}, {1, 8, 13},                          // v(a) at 24 now runs ahead
        {2, 8, 19}, {0, 8, 21},                          // the scale at 27, v(b) at 21
        {2, 6, 24}, {0, 8, 24}, {0, 8, 24}, {0, 8, 24},  // the scale runs far ahead again,
        {0, 8, 24},                                      // so far that its values move to a larger store
        {1, 8, 27}, {2, 8, 32}, {1, 8, 35}, {2, 8, 40},
    };
    for (const Step& s : steps) {
        hand(s.vector, s.values);
        EXPECT_EQ(sink.division()->points(), s.points) << "after a block of vector " << s.vector;
    }
    ASSERT_TRUE(sink.division()->finish());
    sink.setSharedBlock(-1);

    const auto plots = readBack();
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].points, 40u);
    for (int p = 0; p < 40; ++p) {
        EXPECT_EQ(plots[0].real("time")[size_t(p)], value(0, p)) << p;
        EXPECT_EQ(plots[0].real("v(a)")[size_t(p)], value(1, p)) << p;
        EXPECT_EQ(plots[0].real("v(b)")[size_t(p)], value(2, p)) << p;
    }
}

TEST_F(OutputBlocks, ComplexRowsOfTheInProcessSinkStayWholeWhenABlockEndsInsideAValue) {
    // Two complex vectors, blocks of up to 8 doubles (4 values). A writer of
    // its own may end a block between the two parts of a value: the point
    // is complete only once its imaginary part has come, and the rows reach
    // the file as (re, im) pairs in vector order.
    LocalVudData sink(vec_MakeGroup("ac", "t"));
    ASSERT_TRUE(sink.addDivision(context.dataFile, "",
                                 vec_VariableList({{"frequency", VecType::Frequency}, {"v(a)", VecType::Voltage}}),
                                 true, "t", "d", "AC Analysis"));
    SharedBlockToken ring(64, 4);
    ASSERT_EQ(sink.setSharedBlock(ring.id()), SinkOk);
    // Double j of vector k: point j / 2, real part when j is even.
    auto value = [](int k, int j) { return (j % 2 ? -1.0 : 1.0) * (100.0 * k + 0.25 * (j / 2) + 1.0); };
    int next[2] = {0, 0};
    auto hand = [&](int k, int doubles) { handBlock(ring, sink, k, doubles, value, next); };
    const struct {
        int vector, doubles;
        int64_t points;
    } steps[] = {
        {0, 3, 0},  // 1.5 points of the scale
        {1, 8, 1},  // v(a) has 4: only point 0 is whole in both
        {0, 8, 4},  // the scale at 5.5 points
        {1, 5, 5},  // v(a) at 6.5
        {0, 1, 6},  // the scale at 6: point 5 complete
        {1, 1, 6},  // v(a) at 7
        {0, 2, 7},
    };
    for (const auto& s : steps) {
        hand(s.vector, s.doubles);
        EXPECT_EQ(sink.division()->points(), s.points) << "after " << s.doubles << " doubles of vector " << s.vector;
    }
    ASSERT_TRUE(sink.division()->finish());
    sink.setSharedBlock(-1);
    const auto plots = readBack();
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_TRUE(plots[0].complex);
    ASSERT_EQ(plots[0].points, 7u);
    for (int p = 0; p < 7; ++p) {
        EXPECT_EQ(plots[0].real("frequency")[size_t(p)], value(0, 2 * p)) << p;
        EXPECT_EQ(plots[0].imag("frequency")[size_t(p)], value(0, 2 * p + 1)) << p;
        EXPECT_EQ(plots[0].real("v(a)")[size_t(p)], value(1, 2 * p)) << p;
        EXPECT_EQ(plots[0].imag("v(a)")[size_t(p)], value(1, 2 * p + 1)) << p;
    }
}

TEST_F(OutputBlocks, ARingOfFewerBlocksThanTwoPerVectorStillCarriesEveryPoint) {
    // Depth 1.1: 3000 vectors share 3300 blocks. The in-process sink gives
    // each block back as it takes it, so the writer never waits; every
    // column keeps its values in their rows, real and complex.
    CktCircuit* circuit = nullptr;
    ASSERT_EQ(ckt_NewCircuit(&circuit, "small ring", nullptr, 0), 0);
    OptionDef row;
    ASSERT_TRUE(ckt_FindOptionDef("WriteDataBufferDepth", row));
    OptionScalar depth{};
    depth.rValue = 1.1;
    ASSERT_EQ(ckt_SetOptionScalar(circuit, row, depth), 0);
    constexpr int kNodes = 2999, kPoints = 41;
    NodeColumns wide(kNodes, "m");
    const auto value = [](int p, int k) { return double(p) * 10000.0 + k; };
    for (const int valueType : {4, 8}) {
        SCOPED_TRACE(valueType);
        vec_ClearCollection();
        context.dataFile = VecDataFile::create(path);
        OutputRequest r = request(valueType == 8 ? "AC" : "TRAN", valueType, kNodes);
        r.records = wide.records.data();
        r.circuit = circuit;
        AnalysisOutput* out = open(r);
        ASSERT_TRUE(out);
        std::vector<double> re(kNodes), im(kNodes);
        for (int p = 0; p < kPoints; ++p) {
            for (int k = 0; k < kNodes; ++k) {
                re[size_t(k)] = value(p, k);
                im[size_t(k)] = 0.5 - value(p, k);
            }
            ASSERT_TRUE(out->writePoint(p + 1.0, re.data(), valueType == 8 ? im.data() : nullptr, kNodes)) << p;
        }
        EXPECT_EQ(out->ring().get()->blockCount(), 3300);
        ASSERT_TRUE(out->close());
        EXPECT_EQ(out->writeBufferFaults(), 0);
        delete out;
        const auto plots = readBack();
        ASSERT_EQ(plots.size(), 1u);
        ASSERT_EQ(plots[0].points, size_t(kPoints));
        for (size_t j = 0; j < size_t(kPoints); ++j) {
            ASSERT_EQ(plots[0].re[0][j], double(j) + 1.0);
            for (int k = 0; k < kNodes; k += 37) {
                ASSERT_EQ(plots[0].re[size_t(k) + 1][j], value(int(j), k)) << j << " " << k;
                if (valueType == 8) {
                    ASSERT_EQ(plots[0].im[size_t(k) + 1][j], 0.5 - value(int(j), k)) << j << " " << k;
                }
            }
        }
    }
    ckt_DeleteCircuit(circuit);
}
