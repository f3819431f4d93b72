// A netlist run with a device that writes a vector of its own: a resistor
// type that declares the output "vr" and, at every accepted time point,
// writes its voltage there with the time as its reference value. The run's
// data file holds the vector as a plot of its own after the transient's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "../../../tests/support/RawReader.h"
#include "Ckt/CktCircuit.h"
#include "Ckt/DeviceRegistry.h"
#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "Fte/tests/FteTestShell.h"
#include "Ri/RiBuild.h"
#include "Ri/RiModelTypes.h"
#include "analysis/OutputServices.h"
#include "devices/Resistor.h"
#include "output/AnalysisOutput.h"
#include "output/tests/TempDataFolder.h"
#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

namespace {

fte_test::Capture& capture = fte_test::capture();
const FteShellServices& shell = fte_test::consoleShell();
constexpr int kLibraryKey = 7302;

void listOutputs(CKTcircuit*, void* list, int, int mode) {
    // Written in transients only (analysis kind 2).
    if (mode == 2) simdata_AddDeviceOutput(*static_cast<DeviceOutputList*>(list), "vr", "PT_VOLT");
}

int writeVoltage(CKTcircuit* ckt, GENmodel* models, unsigned char) {
    for (GENmodel* m = models; m; m = m->next)
        for (GENinstance* i = m->firstInstance; i; i = i->next) {
            const ResInstance& r = *reinterpret_cast<ResInstance*>(i);
            const double time = ckt->time;
            const double v = double(ckt->rhsOld[r.posNode] - ckt->rhsOld[r.negNode]);
            const int code = ana_WriteDeviceOutput(static_cast<CktCircuit*>(ckt), "vr", &time, &v, 1);
            if (code != 0) return code;
        }
    return 0;
}

// The resistor with the two callbacks added, under a name of its own, and a
// model type "vres" of the letter R that makes it.
void registerWritingResistor() {
    static SPICEdev device = [] {
        SPICEdev d = *res_InitTables();
        d.DEVpublic.name = "WritingResistor";
        d.DEVoutputList = listOutputs;
        d.DEVaccept = writeVoltage;
        return d;
    }();
    ASSERT_EQ(dev_RegisterLibraryDevice(&device, kLibraryKey), 0);
    static const bool mapped = [] {
        DeviceMapEntry e;
        e.typeName = "vres";
        e.deviceName = "WritingResistor";
        e.letter = 'r';
        e.terminalCount = 2;
        return ri_RegisterModelType(e) == 0;
    }();
    ASSERT_TRUE(mapped);
}

class DeviceOutputRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("halvern-devout-" + std::to_string(::getpid()));
        fs::create_directories(dir / "temp");
        fte_SetShellServices(&shell);
        capture.said.clear();
        vec_ClearCollection();
        TempDataFolder::use((dir / "temp").string());
        registerWritingResistor();
    }
    void TearDown() override {
        Simulation::reset(false);
        fte_SetShellServices(nullptr);
        vec_ClearCollection();
        dev_FreeLibrarySlots(kLibraryKey);
        tempFolder.restore();
        fs::remove_all(dir);
    }
    fs::path dir;
    TempDataFolder tempFolder;
};

TEST_F(DeviceOutputRun, AVectorTheDeviceWritesIsAPlotOfItsOwnWithItsReferenceValues) {
    // V1 ramps from 0 to 2 V over 1 ms across R1: the device writes
    // vr = 2000 V/s x time at every accepted point, 0 at time 0, 2 V at 1 ms.
    const std::string netlist = fte_test::writeFile(dir, "ramp.cir",
                                                    "Ramp\nV1 a 0 PWL(0 0 1m 2)\nR1 a 0 rv 1k\n.model rv vres\n"
                                                    ".tran 0.1m 1m\n.end\n");
    ASSERT_TRUE(fte_test::runLine("Run /nolist " + netlist)) << capture.said;
    Simulation::reset(false);
    std::vector<rawtest::Plot> plots;
    std::string error;
    ASSERT_TRUE(rawtest::readRawFile((dir / "ramp.raw").string(), plots, error)) << error;
    ASSERT_EQ(plots.size(), 2u);
    const rawtest::Plot& tran = plots[0];
    EXPECT_EQ(tran.fields.at("plotname"), "Transient Analysis");
    EXPECT_EQ(tran.index("vr"), -1);
    const rawtest::Plot& own = plots[1];
    EXPECT_EQ(own.fields.at("plotname"), "Transient Analysis");
    EXPECT_EQ(own.fields.at("command"), "vector vr");
    ASSERT_EQ(own.names, (std::vector<std::string>{"time", "vr"}));
    EXPECT_EQ(own.types, (std::vector<std::string>{"time", "voltage"}));
    const std::vector<double>& time = own.real("time");
    const std::vector<double>& vr = own.real("vr");
    ASSERT_GE(time.size(), 11u);  // at least every print step
    ASSERT_EQ(vr.size(), time.size());
    EXPECT_NEAR(time.back(), 1e-3, 1e-15);
    EXPECT_NEAR(vr.back(), 2.0, 1e-9);
    for (size_t k = 0; k < time.size(); ++k) {
        if (k > 0) {
            EXPECT_GT(time[k], time[k - 1]) << k;
        }
        EXPECT_NEAR(vr[k], 2000.0 * time[k], 1e-9) << "at " << time[k];
    }
}

TEST_F(DeviceOutputRun, AWriteWithoutAnOutputToTakeItAnswers2) {
    const double t = 0.0, v = 1.0;
    EXPECT_EQ(ana_WriteDeviceOutput(nullptr, "vr", &t, &v, 1), 2);
    // A circuit built but not run: its job has no output.
    RiBuild b = ri_BuildNetlistLines({"t", "V1 a 0 DC 1", "R1 a 0 1k", ".tran 1u 10u"});
    ASSERT_TRUE(b.ok) << b.messages();
    ASSERT_TRUE(b.deck->circuit()->currentJob);
    EXPECT_EQ(ana_WriteDeviceOutput(b.deck->circuit(), "vr", &t, &v, 1), 2);
}

}  // namespace
