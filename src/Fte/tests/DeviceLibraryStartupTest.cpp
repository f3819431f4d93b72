// The start-up step of the device libraries: the libraries of a folder in
// the order listed, the failing ones named, and the device configuration
// file applied after them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Ckt/DeviceRegistry.h"
#include "Fte/Fte.h"
#include "Ri/DeviceLibraries.h"
#include "Ri/RiModelTypes.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Paths.h"

namespace fs = std::filesystem;

namespace {

struct UnloadAll {
    ~UnloadAll() {
        for (int key : dev_LoadedLibraryKeys()) dev_UnloadDeviceLibrary(key);
    }
};

fs::path scratch(const char* name) {
    const fs::path dir = fs::path(::testing::TempDir()) / (std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(DeviceLibraryStartup, LibrariesInListOrderThenTheConfigurationSeesTheirDevices) {
    UnloadAll unload;
    const fs::path dir = scratch("halvern-devices");
    const fs::path libs = HALVERN_TEST_LIBS_DIR;
    // Listed by name: a before b before c.
    fs::copy_file(libs / "devlib_other.so", dir / "a_other.so");
    fs::copy_file(libs / "devlib_good.so", dir / "b_good.so");
    // A second copy of a library already loaded under another name: its
    // device name is taken.
    fs::copy_file(libs / "devlib_good.so", dir / "c_good_again.so");
    // A co-simulator shares the folder and is no device library.
    const fs::path cosim = fs::path(sp_GetExePath().c_str()) / "devices" / "halvern_extsim_test.so";
    ASSERT_TRUE(fs::exists(cosim)) << cosim;
    fs::copy_file(cosim, dir / "d_cosim.so");
    std::string out;
    fte_LoadDeviceLibraries(dir.c_str(), out);
    const int other = dev_FindDeviceType("LibResOther");
    const int good = dev_FindDeviceType("LibRes");
    ASSERT_GE(other, 0);
    ASSERT_GE(good, 0);
    EXPECT_LT(other, good);
    EXPECT_EQ(out, "Device library '" + (dir / "c_good_again.so").string() +
                       "' was not loaded: At least one device name in the library is already used\n");

    const fs::path config = dir / "devices.kzdcf";
    std::ofstream(config) << "report=on\nmodelName=firstmapped, level=0, device=LibResOther, letter=R\n"
                             "modelName=secondmapped, level=0, device=LibRes, letter=R\n";
    std::string said;
    ASSERT_TRUE(ri_ReadDeviceConfigFile(config.string(), said));
    int found = -1;
    EXPECT_EQ(ri_FindModelTypeRow("firstmapped", 0, "", &found), 0) << said;
    EXPECT_EQ(found, other);
    EXPECT_EQ(ri_FindModelTypeRow("secondmapped", 0, "", &found), 0) << said;
    EXPECT_EQ(found, good);
}

TEST(DeviceLibraryStartup, HookAppliesTheConfigurationWithoutDeviceLibraries) {
    UnloadAll unload;
    const fs::path dir = scratch("halvern-devconfig");
    const fs::path config = dir / "devices.kzdcf";
    std::ofstream(config) << "modelName=hookmapped, level=0, device=Resistor, letter=R\n";
    ASSERT_TRUE(sp_SetOption("DevConfigFile", config.c_str()));
    // The devices folder beside the tests holds co-simulators only.
    fte_LoadDeviceLibrariesHook(nullptr);
    sp_ResetOption("DevConfigFile");
    int found = -1;
    EXPECT_EQ(ri_FindModelTypeRow("hookmapped", 0, "", &found), 0);
    EXPECT_EQ(found, dev_FindDeviceType("Resistor"));
    ri_BuildModelTypeTable();
}

}  // namespace
