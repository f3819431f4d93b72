// Device libraries built by the tests (tests/devlib): loading, the texts of
// refusals, registration of devices and model-type rows, unloading, and the
// host table the libraries work through.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Ckt/CktFiles.h"
#include "Ri/DeviceLibraries.h"
#include "Ri/RiBinding.h"
#include "Ri/NetlistDeck.h"
#include "Ri/RiModelTypes.h"
#include "RiTestSupport.h"

namespace {

// Library tests load real shared objects by path and compare the device and model-type tables
// before, during and after. Those tables outlive a single test, so Loaded ties each load to a
// scope and takes the entries out again for the next test. A test that unloads by hand must set
// key to -1 afterwards. The host table tests build small decks and call through dev_HostTable(),
// the way a loaded device reaches the simulator.
std::string lib(const char* name) { return std::string(HALVERN_TEST_LIBS_DIR) + "/" + name + ".so"; }

// Counts the rows instead of looking for one, so a device registered twice shows as 2. Each
// comparison adds 0 or 1, and letter case does not matter.
int rowsOf(const char* device) {
    int n = 0;
    for (const ModelTypeInfo& r : ri_ModelTypeTable()) n += strcasecmp(r.deviceName.c_str(), device) == 0;
    return n;
}

// Loads a library for one test and unloads it at the end.
struct Loaded {
    // Keeps the outcome in ok and text without asserting it, because the refusal tests use the
    // same helper for loads that must fail.
    explicit Loaded(const char* name) {
        ok = dev_LoadDeviceLibrary(lib(name).c_str(), text);
        // The load call hands back no key, so the newest library is taken to be the last in the
        // list. This is done only after a successful load: after a refusal the last key would
        // belong to another library, and the destructor would unload that one.
        const auto keys = dev_LoadedLibraryKeys();
        if (ok && !keys.empty()) key = keys.back();
    }
    // Does nothing while key is -1, which is the case after a refused load and after a test has
    // unloaded the library itself.
    ~Loaded() {
        if (key >= 0) dev_UnloadDeviceLibrary(key);
    }
    bool ok = false;
    int key = -1;
    JString text;
};

TEST(DeviceLibrary, DeviceAndModelTypeRegisteredAndGoneAfterUnloading) {
    // Declared outside the block because the final check needs the index after l has unloaded the
    // library.
    int type = -1;
    {
        Loaded l("devlib_good");
        ASSERT_TRUE(l.ok) << l.text.c_str();
        EXPECT_EQ(l.text, "");
        type = dev_FindDeviceType("LibRes");
        ASSERT_GE(type, 0);
        int found = -1;
        // The row lookup returns 0 on a match and writes the type index to found, which must be
        // the index the device name gives.
        EXPECT_EQ(ri_FindModelTypeRow("libres", 0, "", &found), 0);
        EXPECT_EQ(found, type);
        EXPECT_EQ(rowsOf("LibRes"), 1);
        // A second load of the same file changes nothing.
        JString again;
        EXPECT_FALSE(dev_LoadDeviceLibrary(lib("devlib_good").c_str(), again));
        EXPECT_EQ(again, "Library already loaded");
        EXPECT_EQ(dev_FindDeviceType("LibRes"), type);
        EXPECT_EQ(rowsOf("LibRes"), 1);
    }
    // The closing brace above ran the destructor of l, so both the name and its row must be gone.
    EXPECT_EQ(dev_FindDeviceType("LibRes"), -1);
    EXPECT_EQ(rowsOf("LibRes"), 0);
    // The slot stays a valid index, now of the empty descriptor.
    EXPECT_EQ(dev_GetDevice(type)->DEVpublic.name, nullptr);
}

// A deck keeps the default model it made for each type, for that type's
// name: a type unloaded from its slot is not answered with it.
TEST(DeviceLibrary, ADecksDefaultModelGoesWithTheType) {
    Loaded l("devlib_good");
    ASSERT_TRUE(l.ok) << l.text.c_str();
    const int type = dev_FindDeviceType("LibRes");
    ASSERT_GE(type, 0);
    NetlistDeck deck("defaults", 10);
    // The first call makes the model, named "$" plus the device name. The second call below must
    // return the same pointer, which shows that the deck keeps it.
    GENmodel* made = ri_CreateCircuitModel(deck, type);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name, "$LibRes");
    EXPECT_EQ(ri_CreateCircuitModel(deck, type), made);
    ASSERT_EQ(dev_UnloadDeviceLibrary(l.key), 1);
    // The key is already used up; without this the destructor would try to unload it a second
    // time.
    l.key = -1;
    // Only the pointer values are compared, so a null result passes as well as a new model. The
    // old model is not read after the unload.
    EXPECT_NE(ri_CreateCircuitModel(deck, type), made);
}

TEST(DeviceLibrary, RefusalsAndTheirTexts) {
    struct Case {
        const char* library;
        const char* device;
        std::string text;
    };
    // Each row pairs a library with the device name it must not leave behind and the full text of
    // its refusal, including both numbers where versions or sizes differ.
    const Case cases[] = {
        {"devlib_v7", "LibResV7",
         "Library version is not compatible with the simulator\nSimulator i/f version = 8, library i/f version = 7"},
        {"devlib_badsize", "LibResBad",
         "Library version is not compatible with the simulator\nSpElement: Simulator size = 32, DLL size = 16"},
        {"devlib_fail", "LibResFail", "DLL load failed"},
        {"devlib_empty", "LibResEmpty", "No devices found in the library"},
        {"devlib_missing", "LibResMissing", "Bad device interface"},
    };
    for (const Case& c : cases) {
        // Taken anew for each library, so a slot left behind is reported against the library that
        // left it.
        const int before = dev_GetDeviceCount();
        Loaded l(c.library);
        EXPECT_FALSE(l.ok) << c.library;
        EXPECT_EQ(std::string(l.text.c_str()), c.text) << c.library;
        EXPECT_EQ(dev_FindDeviceType(c.device), -1) << c.library;
        EXPECT_EQ(dev_GetDeviceCount(), before) << c.library;
    }
}

TEST(DeviceLibrary, DuplicateDeviceNameRegistersNothing) {
    // Noted before the load, to show that the name still leads to the same device after the
    // refusal.
    const int resistor = dev_FindDeviceType("Resistor");
    const int before = dev_GetDeviceCount();
    Loaded l("devlib_duplicate");
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.text, "At least one device name in the library is already used");
    EXPECT_EQ(dev_FindDeviceType("Resistor"), resistor);
    EXPECT_EQ(dev_GetDeviceCount(), before);
    int found = -1;
    // A found row gives 0, so 3 here shows that no mapping was left for the refused device.
    EXPECT_EQ(ri_FindModelTypeRow("dupres", 0, "", &found), 3);
    // The library is not kept: it can be tried again.
    Loaded again("devlib_duplicate");
    // If the refused file were still listed as loaded, the text would be "Library already loaded"
    // instead.
    EXPECT_EQ(again.text, "At least one device name in the library is already used");
}

TEST(DeviceLibrary, SecondNameWithThreeVersionsGivesSixMappings) {
    Loaded l("devlib_versions");
    ASSERT_TRUE(l.ok) << l.text.c_str();
    // Two names times three versions gives 6 rows, all leading to one device type.
    EXPECT_EQ(rowsOf("LibResVer"), 6);
    const int type = dev_FindDeviceType("LibResVer");
    for (const char* name : {"libresa", "libresb"})
        for (const char* version : {"1.0", "2.0", "3.0"}) {
            // Reset for each pair, so an index left from the previous lookup cannot satisfy the
            // check.
            int found = -1;
            EXPECT_EQ(ri_FindModelTypeRow(name, 0, version, &found), 0) << name << " " << version;
            EXPECT_EQ(found, type);
        }
}

TEST(DeviceLibrary, NextLibraryTakesTheLowestFreeIndex) {
    int freed = -1;
    {
        Loaded first("devlib_good");
        ASSERT_TRUE(first.ok) << first.text.c_str();
        freed = dev_FindDeviceType("LibRes");
        // Takes an index above the first library's, so unloading the first leaves a gap below a
        // used slot.
        Loaded other("devlib_other");
        ASSERT_TRUE(other.ok) << other.text.c_str();
        EXPECT_GT(dev_FindDeviceType("LibResOther"), freed);
        dev_UnloadDeviceLibrary(first.key);
        first.key = -1;
        Loaded pair("devlib_pair");
        ASSERT_TRUE(pair.ok) << pair.text.c_str();
        EXPECT_EQ(dev_FindDeviceType("LibPair"), freed);
        // The pair brings two devices but there is one gap: with LibRes at n and LibResOther at
        // n+1, LibPair takes n and LibPair2 must land above n+1.
        EXPECT_GT(dev_FindDeviceType("LibPair2"), dev_FindDeviceType("LibResOther"));
        EXPECT_EQ(rowsOf("LibPair"), 1);
        EXPECT_EQ(rowsOf("LibPair2"), 1);
    }
    EXPECT_EQ(dev_FindDeviceType("LibPair"), -1);
    EXPECT_EQ(dev_FindDeviceType("LibPair2"), -1);
}

TEST(DeviceLibrary, ResultTexts) {
    EXPECT_EQ(dev_LibraryResultText(0), "");
    EXPECT_EQ(dev_LibraryResultText(9), "Library already loaded");
    EXPECT_EQ(dev_LibraryResultText(10), "Unload failed: library not loaded");
    EXPECT_EQ(dev_LibraryResultText(11), "Unexpected error");
    EXPECT_EQ(dev_LibraryResultText(13), "Unexpected error");
    EXPECT_EQ(dev_LibraryResultText(2), "Device mapping failed: model type name can't be used for one or more devices");
}

TEST(DeviceLibrary, ALibraryThatIsNotLoadedCannotBeUnloaded) {
    // Works on the library object directly, so the test has to unload it itself. The results 9 and
    // 10 are the codes whose texts ResultTexts checks.
    DllDeviceLibrary l(lib("devlib_good").c_str());
    EXPECT_EQ(l.unload(), 10);
    LibraryDeviceEntry* list = nullptr;
    int count = 0;
    ASSERT_EQ(l.load(&list, &count, ""), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(l.load(&list, &count, ""), 9);
    EXPECT_EQ(l.unload(), 0);
    EXPECT_EQ(l.unload(), 10);
}

// --- host table ---------------------------------------------------------------

TEST(DeviceHostTable, ErrorCodesByName) {
    DllDeviceIfCallback* host = dev_HostTable();
    EXPECT_EQ(host->getErrorCode("E_BADPARM"), 7);
    EXPECT_EQ(host->getErrorCode("e_nomem"), 8);
    EXPECT_EQ(host->getErrorCode("E_EXISTS"), 3);
    EXPECT_EQ(host->getErrorCode("E_PANIC"), 2);
    EXPECT_EQ(host->getErrorCode("E_NOSUCHTHING"), -1);
    EXPECT_EQ(host->getErrorCode(nullptr), -1);
}

TEST(DeviceHostTable, OffsetAccessRefusesOffsetsOutsideTheRecord) {
    Loaded l("devlib_good");
    ASSERT_TRUE(l.ok) << l.text.c_str();
    // The library must be loaded first, since the .model line names its type. As l is declared
    // before b, the circuit is also destroyed while the library is still loaded.
    RiBuild b = build({"* lib", ".model lm libres scale=2", "R1 a 0 lm r=3k", ".op", ".end"});
    ASSERT_TRUE(b.deck);
    GENinstance* inst = instanceOf(b, "R1");
    ASSERT_NE(inst, nullptr);
    GENmodel* model = inst->model;
    DllDeviceIfCallback* host = dev_HostTable();
    const SPICEdev* dev = dev_GetDevice(ckt_InstanceType(inst));
    // The parameter ids of this library serve as byte offsets into the record, so they can be
    // passed straight to the offset calls.
    const int r = dev->DEVpublic.instanceParms[0].paramId;
    const int scale = dev->DEVpublic.modelParms[0].paramId;
    ParamValue v;
    ASSERT_EQ(host->askInstanceParamAtOffset(r, &v, inst), 0);
    EXPECT_DOUBLE_EQ(v.scalar.real, 3000.0);
    ASSERT_EQ(host->askModelParamAtOffset(scale, &v, model), 0);
    EXPECT_DOUBLE_EQ(v.scalar.real, 2.0);
    uint8_t given = 0;
    EXPECT_EQ(host->isInstanceParamGiven(r, &given, inst, 0), 0);
    EXPECT_EQ(given, 1);
    EXPECT_TRUE(host->isModelParamGiven(scale, model));
    // The last whole real of each record is the limit; one byte further is not.
    for (int id : {dev->DEVinstSize - 7, dev->DEVinstSize, 9000, 10000}) {
        ParamValue w(1.0);
        // A real takes 8 bytes: in a record of 64 bytes one at offset 56 ends on the last byte,
        // 63, while offset 57 (size - 7) would reach byte 64. The result 7 is the code of
        // E_BADPARM.
        EXPECT_EQ(host->setInstanceParamAtOffset(id, &w, inst), 7) << id;
        EXPECT_EQ(host->askInstanceParamAtOffset(id, &w, inst), 7) << id;
    }
    for (int id : {dev->DEVmodSize - 7, dev->DEVmodSize, 9000, 10000}) {
        ParamValue w(1.0);
        EXPECT_EQ(host->setModelParamAtOffset(id, &w, model), 7) << id;
        EXPECT_EQ(host->askModelParamAtOffset(id, &w, model), 7) << id;
    }
    // The head of the record is the engine's.
    ParamValue w(1.0);
    // Offset 0 lies within the record's size, so this refusal needs a lower limit besides the
    // upper one.
    EXPECT_EQ(host->setInstanceParamAtOffset(0, &w, inst), 7);
    EXPECT_EQ(host->setModelParamAtOffset(0, &w, model), 7);
    EXPECT_NE(inst->name, nullptr);
}

TEST(DeviceHostTable, ListFileLentToADeviceStaysOpen) {
    RiBuild b = build({"* list", "R1 a 0 1k", ".op", ".end"});
    ASSERT_TRUE(b.deck);
    CktCircuit* c = b.deck->circuit();
    FILE* list = std::tmpfile();
    ASSERT_NE(list, nullptr);
    CktListFile lf;
    lf.streams[0].stream = list;
    CktListFile* before = c->listFile;
    // The circuit now points at a local object, so the old pointer must be put back before lf goes
    // out of scope; b outlives lf.
    c->listFile = &lf;
    DllDeviceIfCallback* host = dev_HostTable();
    // This name stands for the circuit's own list stream, so the call must return that stream and
    // open no file.
    FILE* lent = host->openCircuitFile(c, "<listfile>", "w");
    EXPECT_EQ(lent, list);
    host->closeCircuitFile(c, lent);
    // Still open: a write and a read back succeed.
    EXPECT_GT(std::fputs("after\n", list), 0);
    EXPECT_EQ(std::fflush(list), 0);
    // C requires a flush or a reposition between writing and reading on one stream; this also goes
    // back to the start of the text.
    std::rewind(list);
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, list), nullptr);
    EXPECT_STREQ(line, "after\n");
    c->listFile = before;
    lf.streams[0].stream = nullptr;
    std::fclose(list);
}

TEST(DeviceHostTable, PauseAndAbortGoToTheRunServices) {
    // Static, so the lambdas below can set them without a capture.
    static CktCircuit* paused = nullptr;
    static CktCircuit* aborted = nullptr;
    DllDeviceIfCallback* host = dev_HostTable();
    RiBuild b = build({"* run", "R1 a 0 1k", ".op", ".end"});
    ASSERT_TRUE(b.deck);
    // Without run control nothing is asked, and nothing fails.
    dev_SetRunServices({});
    host->requestPause(b.deck->circuit());
    host->requestAbort(b.deck->circuit());
    DeviceLibraryRunServices s;
    s.requestPauseForCircuit = [](CktCircuit* c) { paused = c; };
    s.requestAbortForCircuit = [](CktCircuit* c) { aborted = c; };
    dev_SetRunServices(s);
    host->requestPause(b.deck->circuit());
    EXPECT_EQ(paused, b.deck->circuit());
    // Checked between the two requests, to show that a pause does not reach the abort service too.
    EXPECT_EQ(aborted, nullptr);
    host->requestAbort(b.deck->circuit());
    EXPECT_EQ(aborted, b.deck->circuit());
    // The services stay set after the test, so they are cleared to keep later tests from calling
    // these lambdas.
    dev_SetRunServices({});
}

TEST(DeviceHostTable, TransientQueriesOutsideATransient) {
    RiBuild b = build({"* ac", "V1 a 0 ac 1", "R1 a 0 1k", ".ac dec 1 1 10", ".end"});
    ASSERT_TRUE(b.deck);
    DllDeviceIfCallback* host = dev_HostTable();
    // The deck is built but no analysis is run: time then reads 0, while the source ramp reads 1.
    EXPECT_EQ(host->getTranTime(b.deck->circuit()), 0.0);
    host->limitMaxStep(b.deck->circuit(), 1e-9);  // no job: nothing to limit, nothing fails
    EXPECT_FALSE(host->queryCurrentJob(b.deck->circuit()));
    EXPECT_EQ(host->getSourceRamp(b.deck->circuit()), 1.0);
}

TEST(DeviceLibrary, AFileWithoutTheEntryPointsIsNotKeptOpen) {
    // The module loader has one of the three entry points only.
    const std::filesystem::path copy =
        std::filesystem::path(::testing::TempDir()) / ("halvern-partial-" + std::to_string(::getpid()) + ".so");
    // The process id in the name keeps parallel runs apart and lets the search below match this
    // copy alone, not the module it was copied from.
    std::filesystem::copy_file(HALVERN_OMRIK, copy, std::filesystem::copy_options::overwrite_existing);
    JString text;
    // Starts as true so that the false expected below must have been written by the call.
    bool notALibrary = true;
    EXPECT_FALSE(dev_LoadDeviceLibrary(copy.c_str(), text, &notALibrary));
    EXPECT_EQ(text, "Bad device interface");
    EXPECT_FALSE(notALibrary);
    // Linux lists the files mapped into the process here, so a library still open would show up by
    // its file name.
    std::ifstream maps("/proc/self/maps");
    std::stringstream s;
    s << maps.rdbuf();
    EXPECT_EQ(s.str().find(copy.filename().string()), std::string::npos) << "still mapped";
    std::filesystem::remove(copy);
}

}  // namespace
