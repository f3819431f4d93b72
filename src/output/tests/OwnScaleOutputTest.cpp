// Outputs with a scale of their own: the samples a co-simulator delivers for
// its event-driven outputs, and the vectors a device writes itself. Each is
// written after the output's plots as a plot of its own, read back from the
// data file by the tests' own reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <strings.h>

#include "../../../tests/support/RawReader.h"
#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ExtSim.h"
#include "Ri/RiBuild.h"
#include "output/AnalysisOutput.h"

namespace fs = std::filesystem;

namespace {

// A co-simulator that owns the output "dq" and delivers, at each request,
// the samples the test has queued for it.
struct Queued {
    double time, value;
};
std::vector<Queued> g_queue;
std::vector<int> g_flags;  // the flag of every request

int outputNames(ExtVudHandle, CktCircuit*, ExtVudTextSink* sink) {
    sink->add(sink, "dq");
    return 1;
}

int requestOutput(ExtVudHandle, CktCircuit*, const char* name, ExtVudOutputRequest* request, unsigned char flag) {
    if (strcasecmp(name, "dq") != 0) return 0;
    g_flags.push_back(flag);
    for (const Queued& q : g_queue) request->sample(request, q.time, q.value);
    g_queue.clear();
    return 1;
}

ExtVudInterface g_coSimulator = [] {
    ExtVudInterface x{};
    x.getOutputNames = outputNames;
    x.requestOutput = requestOutput;
    return x;
}();

// A device type that declares one vector it writes itself, "dw" in volts.
void outputList(CKTcircuit*, void* list, int, int) {
    simdata_AddDeviceOutput(*static_cast<DeviceOutputList*>(list), "dw", "PT_VOLT");
}

constexpr int kLibraryKey = 7301;

class OwnScaleOutput : public ::testing::Test {
protected:
    void SetUp() override {
        vec_ClearCollection();
        ckt_ResetExtSimsForTest();
        g_queue.clear();
        g_flags.clear();
        dir = fs::path(::testing::TempDir()) / ("halvern-ownscale-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = (dir / "run.raw").string();
        context.dataFile = VecDataFile::create(path);
        ASSERT_TRUE(context.dataFile);
        context.title = "t";
        context.date = "today";
        build = ri_BuildNetlistLines({"t", "V1 in 0 DC 1", "R1 in out 1k", "R2 out 0 1k", ".tran 1u 10u"});
        ASSERT_TRUE(build.ok) << build.messages();
    }
    void TearDown() override {
        simdata_DeleteAllOutputs();
        simdata_EndRunGroups();
        ckt_ResetExtSimsForTest();
        dev_FreeLibrarySlots(kLibraryKey);
        context.dataFile.reset();
        fs::remove_all(dir);
    }

    AnalysisOutput* open(const char* analysis) {
        request = OutputRequest{};
        request.circuit = build.deck->circuit();
        request.owner = build.deck.get();
        request.analysisName = analysis;
        request.records = records;
        request.outputCount = 2;
        request.referenceName = strcmp(analysis, "TRAN") == 0 ? "Time" : nullptr;
        std::string error;
        AnalysisOutput* out = AnalysisOutput::open(request, context, error);
        EXPECT_TRUE(out) << error;
        return out;
    }
    // A transient point: v(in) = 1, v(out) = 0.5.
    bool point(AnalysisOutput* out, double time, bool last = false) {
        const double values[2] = {1.0, 0.5};
        request.circuit->mode = CktMode::Tran;
        return out->writePoint(time, values, nullptr, 2, last);
    }
    std::vector<rawtest::Plot> readBack() {
        context.dataFile->flush();
        std::vector<rawtest::Plot> plots;
        std::string error;
        EXPECT_TRUE(rawtest::readRawFile(path, plots, error)) << error;
        return plots;
    }

    OutputRecord records[2] = {{"in", 0, 2}, {"out", 0, 2}};
    RiBuild build;
    OutputRequest request;
    fs::path dir;
    std::string path;
    OutputRunContext context;
};

TEST_F(OwnScaleOutput, EventSamplesStepAtTheirOwnTimesAndAreHeldToTheLastPoint) {
    ASSERT_TRUE(ckt_RegisterExtVud(&g_coSimulator));
    AnalysisOutput* out = open("TRAN");
    ASSERT_TRUE(out);
    // Samples 0, 0, 5 at times 1, 2, 3; the repeated 0 is no change.
    g_queue = {{1.0, 0.0}};
    ASSERT_TRUE(point(out, 1.0));
    g_queue = {{2.0, 0.0}};
    ASSERT_TRUE(point(out, 2.5));
    g_queue = {{3.0, 5.0}};
    ASSERT_TRUE(point(out, 3.5));
    ASSERT_TRUE(point(out, 4.0, true));  // the last point: 5 is held to 4
    // A transient point asks for the new samples, not the present value.
    EXPECT_EQ(g_flags, (std::vector<int>{0, 0, 0, 0}));
    ASSERT_TRUE(out->close());
    delete out;

    const auto plots = readBack();
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0].index("dq"), -1);
    EXPECT_EQ(plots[0].points, 4u);
    const rawtest::Plot& events = plots[1];
    EXPECT_EQ(events.fields.at("plotname"), "Transient Analysis");
    EXPECT_EQ(events.fields.at("command"), "vector dq");
    EXPECT_EQ(events.names, (std::vector<std::string>{"time", "dq"}));
    EXPECT_EQ(events.real("time"), (std::vector<double>{1.0, 3.0, 3.0 + 1e-12, 4.0}));
    EXPECT_EQ(events.real("dq"), (std::vector<double>{0.0, 0.0, 5.0, 5.0}));
}

TEST_F(OwnScaleOutput, ANewDivisionBeginsItsEventsAfresh) {
    ASSERT_TRUE(ckt_RegisterExtVud(&g_coSimulator));
    AnalysisOutput* out = open("TRAN");
    ASSERT_TRUE(out);
    g_queue = {{0.0, 5.0}};
    ASSERT_TRUE(point(out, 0.0));
    simdata_BeginOutputDivision(out, "step2");
    // The same value again: the first sample of a division is never a repeat.
    g_queue = {{0.0, 5.0}, {1.0, 2.0}};
    ASSERT_TRUE(point(out, 1.0));
    ASSERT_TRUE(out->close());
    delete out;

    const auto plots = readBack();
    ASSERT_EQ(plots.size(), 4u);
    EXPECT_EQ(plots[2].fields.at("command"), "vector dq");
    EXPECT_EQ(plots[2].real("time"), std::vector<double>{0.0});
    EXPECT_EQ(plots[2].real("dq"), std::vector<double>{5.0});
    EXPECT_EQ(plots[3].real("time"), (std::vector<double>{0.0, 1.0, 1.0 + 1e-12}));
    EXPECT_EQ(plots[3].real("dq"), (std::vector<double>{5.0, 5.0, 2.0}));
}

TEST_F(OwnScaleOutput, AKeptOutputWritesItsEventsWhenFinishedAndAnExtensionAfterThem) {
    ASSERT_TRUE(ckt_RegisterExtVud(&g_coSimulator));
    AnalysisOutput* out = open("TRAN");
    ASSERT_TRUE(out);
    g_queue = {{0.0, 1.0}};
    ASSERT_TRUE(point(out, 0.0, true));
    ASSERT_TRUE(out->finishKeep());
    auto plots = readBack();
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[1].fields.at("command"), "vector dq");
    EXPECT_EQ(plots[1].real("dq"), std::vector<double>{1.0});
    // Extended later: the points and the samples after them go on in plots
    // of their own.
    g_queue = {{1.0, 2.0}};
    ASSERT_TRUE(point(out, 1.0, true));
    ASSERT_TRUE(out->close());
    delete out;
    plots = readBack();
    ASSERT_EQ(plots.size(), 4u);
    EXPECT_EQ(plots[0].points, 1u);
    EXPECT_EQ(plots[2].fields.at("command"), "step continued");
    EXPECT_EQ(plots[2].real("time"), std::vector<double>{1.0});
    EXPECT_EQ(plots[3].fields.at("command"), "vector dq");
    EXPECT_EQ(plots[3].real("time"), std::vector<double>{1.0});
    EXPECT_EQ(plots[3].real("dq"), std::vector<double>{2.0});
}

TEST_F(OwnScaleOutput, AnOperatingPointAsksForThePresentValueAndWritesItWithoutAScale) {
    ASSERT_TRUE(ckt_RegisterExtVud(&g_coSimulator));
    AnalysisOutput* out = open("DCOP");
    ASSERT_TRUE(out);
    g_queue = {{0.0, 3.0}};
    const double values[2] = {1.0, 0.5};
    request.circuit->mode = CktMode::DcOp;
    ASSERT_TRUE(out->writePoint(0.0, values, nullptr, 2, true));
    EXPECT_EQ(g_flags, std::vector<int>{1});
    ASSERT_TRUE(out->close());
    delete out;

    const auto plots = readBack();
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[1].fields.at("plotname"), "Operating Point");
    EXPECT_EQ(plots[1].names, std::vector<std::string>{"dq"});
    EXPECT_EQ(plots[1].real("dq"), std::vector<double>{3.0});
}

TEST_F(OwnScaleOutput, ADeviceWritesOnlyItsOwnVectorsWithTheirReferenceValues) {
    static SPICEdev device = [] {
        SPICEdev d{};
        d.DEVpublic.name = "OwnOutputTest";
        d.DEVoutputList = outputList;
        return d;
    }();
    ASSERT_EQ(dev_RegisterLibraryDevice(&device, kLibraryKey), 0);
    AnalysisOutput* out = open("TRAN");
    ASSERT_TRUE(out);
    ASSERT_TRUE(point(out, 0.0));
    const double times[3] = {0.0, 1e-6, 2e-6}, volts[3] = {0.25, 0.5, 0.75};
    // Names are matched without regard to case; calls add on.
    EXPECT_EQ(out->appendVectorData("DW", times, volts, 2), 0);
    EXPECT_EQ(out->appendVectorData("dw", times + 2, volts + 2, 1), 0);
    // Nothing from no values, an unknown name, a vector the output computes
    // itself (its column would lose its rows), or values without their scale.
    EXPECT_EQ(out->appendVectorData("dw", times, volts, 0), 0);
    EXPECT_EQ(out->appendVectorData("nosuch", times, volts, 3), 0);
    EXPECT_EQ(out->appendVectorData("out", times, volts, 3), 0);
    EXPECT_EQ(out->appendVectorData("dw", nullptr, volts, 3), 0);
    ASSERT_TRUE(point(out, 1e-6, true));
    ASSERT_TRUE(out->close());
    delete out;

    const auto plots = readBack();
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0].real("v(out)"), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(plots[1].fields.at("command"), "vector dw");
    EXPECT_EQ(plots[1].names, (std::vector<std::string>{"time", "dw"}));
    EXPECT_EQ(plots[1].types, (std::vector<std::string>{"time", "voltage"}));
    EXPECT_EQ(plots[1].real("time"), (std::vector<double>{0.0, 1e-6, 2e-6}));
    EXPECT_EQ(plots[1].real("dw"), (std::vector<double>{0.25, 0.5, 0.75}));
}

TEST_F(OwnScaleOutput, AnOutputWhoseOwnVectorsStayEmptyWritesNoPlotForThem) {
    ASSERT_TRUE(ckt_RegisterExtVud(&g_coSimulator));
    AnalysisOutput* out = open("TRAN");
    ASSERT_TRUE(out);
    ASSERT_TRUE(point(out, 0.0, true));
    ASSERT_TRUE(out->close());
    delete out;
    EXPECT_EQ(readBack().size(), 1u);
}

}  // namespace
