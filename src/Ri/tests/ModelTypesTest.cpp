// The model-type table: version matching, registration limits, and the
// device configuration file with its console messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Ckt/DeviceRegistry.h"
#include "Ri/RiLetters.h"
#include "Ri/RiModelTypes.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Paths.h"

namespace {

// These tests drive one process-wide model-type table through registration, row lookup, letter
// defaults and the device configuration parser. Because registrations and removals change that
// shared table, the fixture rebuilds it before each test for a known start and again afterwards,
// so that nothing leaks into later tests. Lookups report a result code and write the device type
// through a pointer, and the tests check both. Options and devices are not covered by the rebuild,
// so a test that sets an option or registers a device undoes that itself.
class ModelTypes : public ::testing::Test {
protected:
    void SetUp() override { ri_BuildModelTypeTable(); }
    void TearDown() override { ri_BuildModelTypeTable(); }
};

// Expected results: leading zeros go, a second point is dropped and trailing zeros after the point
// are trimmed, but one digit stays behind the point. So "1.2.0" ends as "1.2", "4.6.1" as "4.61"
// and "3.00" as "3.0". Without a point a zero counts, so "20" stays "20".
TEST_F(ModelTypes, VersionTextsNormaliseWithoutLosingDigits) {
    const std::pair<const char*, const char*> cases[] = {
        {"03.20", "3.2"}, {"3.00", "3.0"}, {"1.2.0", "1.2"}, {"100.5", "100.5"}, {"10.5", "10.5"},
        {"20", "20"},     {"0.5", "0.5"},  {"007", "7"},     {"4.6.1", "4.61"},  {"3.3", "3.3"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ri_NormaliseVersionText(in), out) << in;
    ModelTypeInfo row("nmos", "Mos1", 9, 10, false);
    row.versions = {"10.5"};
    // The asked version is normalised before the comparison: "10.50" becomes "10.5" and equals the
    // row's entry.
    EXPECT_TRUE(ri_ModelTypeVersionMatches(row, "10.50"));
    EXPECT_FALSE(ri_ModelTypeVersionMatches(row, "100.5"));  // a digit never vanishes
    row.versions = {"2"};
    EXPECT_FALSE(ri_ModelTypeVersionMatches(row, "20"));
}

TEST_F(ModelTypes, RegistrationRefusesVersionsLongerThanTheirSlot) {
    const size_t before = ri_ModelTypeTable().size();
    DeviceMapEntry e;
    e.typeName = "xmod";
    e.deviceName = "Resistor";
    e.level = 3;
    e.letter = 'r';
    e.terminalCount = 2;
    e.versions = {"1234567890"};  // ten characters
    // Code 4 is the refusal. The unchanged row count shows that a refused entry leaves no partial
    // row behind. Ten characters fail here and nine pass below, which pins the limit from both
    // sides.
    EXPECT_EQ(ri_RegisterModelType(e), 4);
    EXPECT_EQ(ri_ModelTypeTable().size(), before);
    e.versions = {"123456789"};
    EXPECT_EQ(ri_RegisterModelType(e), 0);
    int type = -1;
    EXPECT_EQ(ri_FindModelTypeRow("xmod", 3, "123456789", &type), 0);
    EXPECT_EQ(type, dev_FindDeviceType("Resistor"));
    // Code 1 tells a caller that the name and level exist but the version does not, unlike code 0
    // for a full match.
    EXPECT_EQ(ri_FindModelTypeRow("xmod", 3, "99", &type), 1);  // found only without the version
}

// The lookups of a type word and of a letter's default device remember
// their answers: each must follow a device registered or freed after it was
// asked for, and rows removed.
TEST_F(ModelTypes, LookupsFollowRegisteredDevicesAndRemovedRows) {
    // No level is set on this entry, and the lookups below find it under level 0.
    DeviceMapEntry e;
    e.typeName = "memotype";
    e.deviceName = "MemoDev";
    e.letter = 'r';
    e.terminalCount = 2;
    ASSERT_EQ(ri_RegisterModelType(e), 0);
    // The start value 7 is neither a result nor the failure value, so reading -1 afterwards proves
    // that a failed lookup writes its output.
    int type = 7;
    // Registering a row for an unknown device succeeds; the device name matters only at lookup,
    // which answers 3 until such a device exists.
    EXPECT_EQ(ri_FindModelTypeRow("memotype", 0, "", &type), 3);  // no such device yet
    EXPECT_EQ(type, -1);
    SPICEdev dev;
    dev.DEVpublic.name = "MemoDev";
    int index = -1;
    // The key 4711 ties this registration to the call that frees its slots below; both must use
    // the same number.
    ASSERT_EQ(dev_RegisterLibraryDevice(&dev, 4711, &index), 0);
    EXPECT_EQ(ri_FindModelTypeRow("memotype", 0, "", &type), 0);
    EXPECT_EQ(type, index);
    // The lookup just before this succeeded, so an answer remembered from it would now give a
    // stale index.
    dev_FreeLibrarySlots(4711);
    EXPECT_EQ(ri_FindModelTypeRow("memotype", 0, "", &type), 3);
    EXPECT_EQ(type, -1);

    const int r = ri_LetterToTokenId('R');
    const int resistor = dev_FindDeviceType("Resistor");
    ASSERT_GE(resistor, 0);
    EXPECT_EQ(ri_DefaultDeviceTypeForToken(r), resistor);
    EXPECT_EQ(ri_FindModelTypeRow("res", 0, "", &type), 0);
    EXPECT_EQ(type, resistor);
    // Code 3 also comes back once the rows of a device are removed, and the default of the letter
    // falls to -1 with them.
    ASSERT_TRUE(ri_RemoveDeviceModelTypes("Resistor"));
    EXPECT_EQ(ri_DefaultDeviceTypeForToken(r), -1);
    EXPECT_EQ(ri_FindModelTypeRow("res", 0, "", &type), 3);
    // The failed answers of the two lookups above must not be remembered past a rebuild, or the
    // letter would keep its -1.
    ri_BuildModelTypeTable();
    EXPECT_EQ(ri_DefaultDeviceTypeForToken(r), resistor);
}

// The word is matched without regard to case. The kind is 0 for a plain type, 1 with the suffix
// ".tol" and 2 with ".match". The token numbers 10 and 7 are fixed here, so renumbering tokens
// breaks this test.
TEST_F(ModelTypes, LookupOfTypeWords) {
    int token = -1, kind = -1;
    bool any = true;
    EXPECT_TRUE(ri_LookupModelType("NMOS", &token, &any, &kind));
    EXPECT_EQ(token, 10);
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(ri_LookupModelType("npn.tol", &token, &any, &kind));
    EXPECT_EQ(kind, 1);
    EXPECT_TRUE(ri_LookupModelType("r.match", &token, &any, &kind));
    EXPECT_EQ(kind, 2);
    EXPECT_TRUE(ri_LookupModelType("subckt", &token, &any, &kind));
    EXPECT_EQ(token, 7);
    EXPECT_FALSE(ri_LookupModelType("nosuch", &token, &any, &kind));
    EXPECT_EQ(ri_DefaultDeviceTypeForToken(ri_LetterToTokenId('R')), dev_FindDeviceType("Resistor"));
    EXPECT_EQ(ri_DefaultDeviceTypeForToken(ri_LetterToTokenId('V')), dev_FindDeviceType("Vsource"));
}

TEST_F(ModelTypes, ConfigurationLinesAndTheirMessages) {
    // The expected text is compared as a whole, so an extra message or a changed line break fails
    // the case too.
    struct Case {
        std::string line;
        std::string expected;  // "" when nothing is printed
    };
    // Error messages begin with this text and then quote the offending line in full, which is why
    // each error case repeats its line.
    const std::string head = "\nDevice config file, line '";
    // The wording depends on what the table already holds: "mapped" for the new name 'xyz',
    // "remapped" for 'res' at level 0, which is there from the start. A mapping without a letter
    // lists the letters allowed, or none when it remaps.
    const std::vector<Case> cases = {
        {"report=on", ""},
        {"modelName=xyz, level=1, device=Resistor",
         "\nModel type 'xyz', level 1 has been successfully mapped to device 'Resistor'. Instances using this mapping "
         "may use letters 'A', 'C', 'D', 'L', 'N', 'P', 'R', 'U', 'W', 'Y'\n"},
        {"modelName=res, level=0, device=Resistor",
         "\nModel type 'res', level 0 has been successfully remapped to device 'Resistor'\n"},
        {"modelName=x, level=0, device=NoSuchDevice",
         head + "modelName=x, level=0, device=NoSuchDevice'\n*** Error *** Device remap unsuccessful as device "
                "'NoSuchDevice' is unknown\n"},
        {"modelName=res, level=0, device=Resistor, letter=Q",
         head + "modelName=res, level=0, device=Resistor, letter=Q'\n*** Error *** Device remap unsuccessful as model "
                "name 'res' is already in use with a different letter. Either omit letter specification or change to "
                "an unused model name\n"},
        {"modelName=newname, level=0, device=Resistor, letter=M",
         head + "modelName=newname, level=0, device=Resistor, letter=M'\n*** Error *** Device remap unsuccessful as "
                "specifed device letter is unsuitable for device 'Resistor'. Use suitable device letter. Note that "
                "letters 'U', 'N', 'P' and 'Y' may be used with any device\n"},
        // A "letter" that is no letter is an error message, not a crash.
        {"modelName=other, level=0, device=Resistor, letter=7",
         head + "modelName=other, level=0, device=Resistor, letter=7'\n*** Error *** Device remap unsuccessful as "
                "specifed device letter is unsuitable for device 'Resistor'. Use suitable device letter. Note that "
                "letters 'U', 'N', 'P' and 'Y' may be used with any device\n"},
        {"modelName=other2, level=0, device=Resistor, letter=A",
         head + "modelName=other2, level=0, device=Resistor, letter=A'\n*** Error *** Device remap unsuccessful as "
                "letter is incompatible\n"},
        {"modelName=nmos, level=9, device=Resistor",
         head + "modelName=nmos, level=9, device=Resistor'\n*** Error *** Device remap unsuccessful. The specifed "
                "model name is unsuitable as it is in use with other devices with an incompatible terminal count\n"},
        {"modelName=q, device=Resistor",
         head + "modelName=q, device=Resistor'\n*** Error *** Line is incomplete or incorrect. Must include "
                "'ModelName', 'Device' and 'Level' parameters\n"},
        {"* a comment", ""},
        {"report=off, modelName=quiet, level=0, device=Resistor", ""},
    };
    // The table is not rebuilt between cases, so mappings made by earlier lines are still present
    // for later ones. A new case needs a model name that no earlier case has used, unless a remap
    // is wanted.
    for (const Case& c : cases) {
        std::string out;
        // Reports stay on from the first line on, for every later case.
        ri_ParseDeviceConfig({"report=on", c.line}, out);
        EXPECT_EQ(out, c.expected) << c.line;
    }
}

TEST_F(ModelTypes, ConfigurationFileResolvesBesideTheExecutableNotTheWorkingFolder) {
    // The relative value must be joined to the folder of the executable; the default further down
    // lies in the share folder instead.
    ASSERT_TRUE(sp_SetOption("DevConfigFile", "conf/Devices.kzdcf"));
    const std::string path = ri_DeviceConfigPath();
    EXPECT_EQ(path, std::string(sp_GetExePath().c_str()) + "/conf/Devices.kzdcf");
    // The reset is needed for the default path below and also keeps the option from reaching other
    // tests, since the fixture restores only the table.
    sp_ResetOption("DevConfigFile");
    const std::string def = ri_DeviceConfigPath();
    EXPECT_EQ(def, std::string(sp_GetSharePath().c_str()) + "/DeviceConfig.kzdcf");

    // A mapping reads alike on a last line with or without its end, and
    // after a blank line.
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "halvern-devconfig.kzdcf";
    // Each round needs its own name: both run on the same table, and a repeated name would no
    // longer be a new mapping with the "mapped" message.
    for (const std::string name : {"mapped", "mappedlast"}) {
        const std::string mapping = "modelName=" + name + ", level=2, device=Resistor, letter=R";
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before it is read. The first round ends its last line; the second has a blank
        // line and no final line end.
        std::ofstream(file) << (name == "mapped" ? "report=on\n" + mapping + "\n" : "report=on\n\n" + mapping);
        std::string out;
        ASSERT_TRUE(ri_ReadDeviceConfigFile(file.string(), out)) << name;
        // With an explicit letter the message names that single letter instead of listing the
        // suitable ones.
        EXPECT_EQ(out, "\nModel type '" + name +
                           "', level 2 has been successfully mapped to device 'Resistor'. Instances using this "
                           "mapping must use the letter 'R'\n");
        int type = -1;
        EXPECT_EQ(ri_FindModelTypeRow(name.c_str(), 2, "", &type), 0) << name;
        EXPECT_EQ(type, dev_FindDeviceType("Resistor"));
    }
    std::string out;
    // Removing the file cleans up and also sets up the missing-file case that follows.
    std::filesystem::remove(file);
    EXPECT_FALSE(ri_ReadDeviceConfigFile(file.string(), out));  // a missing file is silent
}

}  // namespace
