// Runs of the engine whose devices come from libraries and compiled
// modules that the tests place: beside an engine copy, in the working
// folder (never loaded), and by the netlist's .LOAD.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Every test works in a scratch tree with an engine copy in one folder and a work folder beside
// it, places a device library or compiled module in one of them, then calls run(). That copies a
// netlist in, starts the engine as a child process and gathers its exit status, console text and
// list file. nodeValue() takes the node's value from the list text, and refused runs are
// recognised by status 1. Later runs in a test reuse the same folders, so whatever earlier steps
// placed still counts.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened gives an empty string, so a run without a list file shows up
    // later as a NaN node value.
    s << in.rdbuf();
    return s.str();
}

struct EngineRun {
    // Stays -1 unless the child exited by itself; an engine killed by a signal therefore matches
    // neither 0 nor 1.
    int status = -1;
    std::string console;  // standard output and errors
    std::string list;
};

// Runs `engine` on the netlist copied into `folder`, from that folder.
EngineRun run(const fs::path& engine, const fs::path& folder, const std::string& netlist) {
    fs::copy_file(fs::path(HALVERN_CIRCUITS_DIR) / netlist, folder / netlist, fs::copy_options::overwrite_existing);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves through _exit so that it never returns into the test program; 127 keeps
        // a failed start apart from the engine's expected 0 and 1. A relative engine path would be
        // looked up from the new folder.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        const int out = ::open("console", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(engine.c_str(), engine.c_str(), netlist.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    EngineRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.console = readFile(folder / "console");
    r.list = readFile(folder / (fs::path(netlist).stem().string() + ".out"));
    return r;
}

// The operating-point value of a node in the list file; NaN when absent.
double nodeValue(const std::string& list, const std::string& node) {
    std::istringstream s(list);
    for (std::string line; std::getline(s, line);) {
        std::istringstream l(line);
        std::string name;
        double value = 0;
        // Both a name and a number must be read: "out 7.5" matches, "out = 7.5" does not. The
        // first match wins, and the NaN returned otherwise fails EXPECT_NEAR.
        if (l >> name >> value && name == node) return value;
    }
    return std::nan("");
}

bool compileModule(const fs::path& out) {
    // The single quotes carry the double quotes through the shell, so LIB_DEVICE expands to a
    // string literal in the compiled source.
    const std::string command = std::string("g++ -std=c++20 -shared -fPIC -fvisibility=hidden -I'") +
                                HALVERN_SOURCE_DIR + "/src' '-DLIB_DEVICE=\"VaRes\"' '-DLIB_TYPE=\"vares\"' -o '" +
                                out.string() + "' '" + HALVERN_SOURCE_DIR +
                                "/src/Ri/tests/devlib/TestDeviceLibrary.cpp'";
    return std::system(command.c_str()) == 0;
}

class DeviceLibraryRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("halvern-devrun-" + std::to_string(::getpid()));
        // Tests in one process share this name, so leftovers of the previous one must go first;
        // copy_file below fails on an existing target.
        fs::remove_all(dir);
        fs::create_directories(dir / "engine" / "devices");
        fs::create_directories(dir / "work");
        // An engine of our own: its folder decides what it loads.
        fs::copy_file(fs::path(HALVERN_BIN_DIR) / "halvern", dir / "engine" / "halvern");
        fs::copy_file(fs::path(HALVERN_BIN_DIR) / "Omrik.so", dir / "engine" / "Omrik.so");
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir);
    }
    fs::path engine() const { return dir / "engine" / "halvern"; }
    fs::path dir;
};

TEST_F(DeviceLibraryRun, ModuleOfTheDevicesFolderLoadsAtStartUpThroughTheLoader) {
    ASSERT_TRUE(compileModule(dir / "engine" / "devices" / "x.kzdev"));
    const EngineRun r = run(engine(), dir / "work", "module_loaded_at_start_up.cir");
    EXPECT_EQ(r.status, 0) << r.console << r.list;
    EXPECT_NEAR(nodeValue(r.list, "out"), 7.5, 1e-9) << r.list;
}

TEST_F(DeviceLibraryRun, DevicesOfTheWorkingFolderAreNotLoaded) {
    fs::create_directories(dir / "work" / "devices");
    fs::copy_file(fs::path(HALVERN_TEST_LIBS_DIR) / "devlib_good.so", dir / "work" / "devices" / "LibRes.so");
    const EngineRun r = run(engine(), dir / "work", "devices_of_the_working_folder_are_not_loaded.cir");
    EXPECT_EQ(r.status, 1) << r.console << r.list;
    EXPECT_EQ(r.list.find("7.5"), std::string::npos) << r.list;
    // The same library beside the engine is loaded.
    fs::copy_file(fs::path(HALVERN_TEST_LIBS_DIR) / "devlib_good.so", dir / "engine" / "devices" / "LibRes.so");
    // Netlist and work folder are as before; the added library beside the engine is the one
    // difference, so it accounts for the new result.
    const EngineRun beside = run(engine(), dir / "work", "devices_of_the_working_folder_are_not_loaded.cir");
    EXPECT_EQ(beside.status, 0) << beside.console << beside.list;
    EXPECT_NEAR(nodeValue(beside.list, "out"), 7.5, 1e-9) << beside.list;
}

TEST_F(DeviceLibraryRun, LoadControlLoadsAModuleForTheRun) {
    ASSERT_TRUE(compileModule(dir / "work" / "vares.kzdev"));
    const EngineRun r = run(engine(), dir / "work", "module_loaded_for_the_run.cir");
    EXPECT_EQ(r.status, 0) << r.console << r.list;
    EXPECT_NEAR(nodeValue(r.list, "out"), 7.5, 1e-9) << r.list;
    EXPECT_EQ(r.list.find("not applied"), std::string::npos) << r.list;

    // Without the module loader the control fails with its line.
    fs::remove(dir / "engine" / "Omrik.so");
    const EngineRun without = run(engine(), dir / "work", "module_loaded_for_the_run.cir");
    EXPECT_EQ(without.status, 1) << without.console << without.list;
    // The module file is still in the work folder here, so this error comes from the missing
    // loader. The text joins netlist name, line number and control with the module's full path.
    EXPECT_NE(without.list.find("module_loaded_for_the_run.cir(8): .load vares.kzdev suffix=_m\n*** ERROR *** Cannot "
                                "load compiled module '" +
                                (dir / "work" / "vares.kzdev").string() + "': Bad device interface"),
              std::string::npos)
        << without.list;
}

}  // namespace
