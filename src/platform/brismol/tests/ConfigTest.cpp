/*
 * Exercises the settings store through its public functions: writing and reading keys, escaping of
 * values, location forms, project levels and the separate startup file. The current location is
 * shared state outside the test objects, so the fixture resets it around each test and points it
 * at a temporary directory. Several tests also read the settings file as raw text, because a round
 * trip alone would not show how a value is stored.
 */
#include "platform/brismol/Config.h"
#include "platform/brismol/Paths.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Tests that write without choosing a location of their own land in config.ini inside dir.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the location is set, so that each test starts from the same state
        // and then gets its own directory.
        ConfigLocation::initialiseConfig(true);
        cfgman_SetConfigLocation(ConfigLocation(dir.path().c_str()));
    }
    void TearDown() override { ConfigLocation::initialiseConfig(true); }
    TempDir dir;
};

}  // namespace

TEST_F(ConfigTest, RoundTripInAFolderCreatedOnWrite) {
    const std::string folder = dir.file("nested/cfg");
    cfgman_SetConfigLocation(ConfigLocation(("PATH;" + folder).c_str()));
    // The "stale" start value shows that a failed lookup empties the output instead of leaving it
    // alone.
    JString value("stale");
    EXPECT_EQ(cfgman_GetConfigSetting("VudStatus", "ScreenPos", value, false), 0);  // no file yet
    EXPECT_EQ(value, "");

    ASSERT_TRUE(cfgman_WriteConfigSetting("VudStatus", "ScreenPos", "10,20"));
    ASSERT_TRUE(cfgman_WriteConfigSetting("VudStatus", "Close", "1"));
    ASSERT_TRUE(cfgman_WriteConfigSetting("Startup", "ConfigLoc", "/opt/x"));
    EXPECT_TRUE(sp_ExistFile((folder + "/config.ini").c_str()));

    EXPECT_NE(cfgman_GetConfigSetting("vudstatus", "SCREENPOS", value), 0);  // case ignored
    EXPECT_EQ(value, "10,20");
    EXPECT_NE(cfgman_GetConfigSetting("VudStatus", "Close", value), 0);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(cfgman_GetConfigSetting("VudStatus", "Missing", value), 0);
    EXPECT_EQ(cfgman_GetConfigSetting("Other", "Close", value), 0);

    // Overwrite keeps one entry; a null value removes the key.
    ASSERT_TRUE(cfgman_WriteConfigSetting("VudStatus", "ScreenPos", "5,5"));
    EXPECT_NE(cfgman_GetConfigSetting("VudStatus", "ScreenPos", value), 0);
    EXPECT_EQ(value, "5,5");
    ASSERT_TRUE(cfgman_WriteConfigSetting("VudStatus", "ScreenPos", nullptr));
    EXPECT_EQ(cfgman_GetConfigSetting("VudStatus", "ScreenPos", value), 0);
    EXPECT_NE(cfgman_GetConfigSetting("VudStatus", "Close", value), 0);
    const std::string text = readWholeFile(folder + "/config.ini");
    EXPECT_EQ(text.find("ScreenPos"), std::string::npos);
    // The first and last occurrence being the same position means the header appears once,
    // although the section was written several times.
    EXPECT_EQ(text.find("[VudStatus]"), text.rfind("[VudStatus]"));  // one section header
}

TEST_F(ConfigTest, ValuesCannotInjectKeysAndBadNamesAreRefused) {
    // Stored raw, the line breaks in this value would start a new key line and a new section
    // header. The lookups below prove that neither comes into being while the value still reads
    // back unchanged.
    ASSERT_TRUE(cfgman_WriteConfigSetting("S", "path", "C:\\dir\nInjected=1\r\n[Evil]"));
    JString value;
    ASSERT_NE(cfgman_GetConfigSetting("S", "path", value), 0);
    EXPECT_EQ(value, "C:\\dir\nInjected=1\r\n[Evil]");
    EXPECT_EQ(cfgman_GetConfigSetting("S", "Injected", value), 0);
    EXPECT_EQ(cfgman_GetConfigSetting("Evil", "x", value), 0);

    // Each refused name would break the line format: "=" ends a key early, a line break splits the
    // entry, "]" closes the header early, and an empty section has no name to look up.
    EXPECT_FALSE(cfgman_WriteConfigSetting("S", "a=b", "1"));
    EXPECT_FALSE(cfgman_WriteConfigSetting("S", "a\nb", "1"));
    EXPECT_FALSE(cfgman_WriteConfigSetting("S]x", "a", "1"));
    EXPECT_FALSE(cfgman_WriteConfigSetting("", "a", "1"));
}

TEST_F(ConfigTest, ReadsHandWrittenFilesAndKeepsComments) {
    writeWholeFile(dir.file("config.ini"),
                   "; user notes\r\n[Startup]\r\n  VudConfig = /data/cfg  \r\n\r\n[Other]\nk=v\n");
    JString value;
    ASSERT_NE(cfgman_GetConfigSetting("Startup", "VudConfig", value), 0);
    EXPECT_EQ(value, "/data/cfg");
    ASSERT_TRUE(cfgman_WriteConfigSetting("Startup", "New", "1"));
    const std::string text = readWholeFile(dir.file("config.ini"));
    EXPECT_NE(text.find("; user notes"), std::string::npos);
    // A key appended at the end of the file would belong to [Other]. A missing key fails here too,
    // since npos is larger than any position.
    EXPECT_LT(text.find("New=1"), text.find("[Other]"));  // added inside its own section
    ASSERT_NE(cfgman_GetConfigSetting("Other", "k", value), 0);
    EXPECT_EQ(value, "v");
}

// Values come back exactly as written, blanks and tabs at either end and
// escape-like text included; the file stays one "key=value" line each.
TEST_F(ConfigTest, ValuesRoundTripExactly) {
    // The list mixes real blanks and tabs with texts that already look like escapes, such as a
    // backslash followed by "t". The two must stay distinct in the file, or one would come back as
    // the other.
    const char* const values[] = {"\t",        " ",    "  lead", "trail  ", " both\t", "\tmid dle\t",     "a\\sb",
                                  "\\t",       "x\\",  "\\",     "",        "=",       "; not a comment", "[x]",
                                  "tab\there", " \\s "};
    int i = 0;
    for (const char* v : values) {
        const std::string key = "k" + std::to_string(i++);
        ASSERT_TRUE(cfgman_WriteConfigSetting("Values", key.c_str(), v)) << v;
        // The stale text makes the empty value a real check: it must be reported as present and
        // also overwrite what was there.
        JString back("stale");
        ASSERT_NE(cfgman_GetConfigSetting("Values", key.c_str(), back), 0) << v;
        EXPECT_EQ(back.str(), v);
    }
    const std::string text = readWholeFile(dir.file("config.ini"));
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_NE(text.find("k0=\\t\n"), std::string::npos) << text;
    // Of the two leading blanks in "  lead" the first is written as "\s" and the second stays a
    // plain blank, which is enough to protect both from trimming.
    EXPECT_NE(text.find("k2=\\s lead\n"), std::string::npos) << text;
}

// An empty key names no setting, whatever blank or comment lines the
// section holds.
TEST_F(ConfigTest, AnEmptyKeyIsAbsent) {
    // The comment, the blank line and "=orphan" are the lines that could pass for an entry with an
    // empty key.
    writeWholeFile(dir.file("config.ini"), "[S]\n; a comment\nk=v\n=orphan\n\n");
    JString value("stale");
    for (const char* key : {"", " ", "\t"}) {
        EXPECT_EQ(cfgman_GetConfigSetting("S", key, value), 0) << "'" << key << "'";
        EXPECT_EQ(value, "");
    }
    EXPECT_EQ(cfgman_GetConfigSetting("S", nullptr, value), 0);
    ASSERT_NE(cfgman_GetConfigSetting("S", "k", value), 0);
    EXPECT_EQ(value, "v");
}

TEST_F(ConfigTest, LocationForms) {
    struct Case {
        std::string text;
        std::string file;
    };
    // The project file exists before the locations are resolved, and its contents are compared
    // again after a write through that location.
    writeWholeFile(dir.file("amp.kzproj"), "project contents");
    const Case cases[] = {
        {dir.path(), dir.file("config.ini")},
        {"PATH;" + dir.path(), dir.file("config.ini")},
        {dir.file("my.ini"), dir.file("my.ini")},
        {"PATH;" + dir.file("amp.kzproj"), dir.file("amp.kzproj.ini")},  // a project file is never rewritten
        {"", sp_GetAppDataPath().str() + "/config.ini"},
    };
    for (const Case& c : cases) EXPECT_EQ(ConfigLocation(c.text.c_str()).settingsFile(), c.file.c_str()) << c.text;

    cfgman_SetConfigLocation(ConfigLocation(("PATH;" + dir.file("amp.kzproj")).c_str()));
    ASSERT_TRUE(cfgman_WriteConfigSetting("P", "k", "v"));
    EXPECT_EQ(readWholeFile(dir.file("amp.kzproj")), "project contents");
    // Eight bytes hold seven characters and the terminator, so "PATH;/abcdef" is cut after "/a".
    char buffer[8];
    ConfigLocation("PATH;/abcdef").getString(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "PATH;/a");  // truncated, terminated
}

TEST_F(ConfigTest, ProjectLevelRestoresTheLocation) {
    const ConfigLocation user(dir.path().c_str());
    EXPECT_EQ(cfgman_GetConfigLevel(), 0);
    EXPECT_EQ(cfgman_IncConfigLevel(), 1);
    // The new location applies to the raised level; lowering the level brings back the user
    // location, and the key written to p.ini is then out of sight.
    cfgman_SetConfigLocation(ConfigLocation(("PATH;" + dir.file("p.ini")).c_str()));
    ASSERT_TRUE(cfgman_WriteConfigSetting("S", "k", "project"));
    EXPECT_EQ(cfgman_DecConfigLevel(), 0);
    EXPECT_EQ(cfgman_GetConfigLocation().getString(), user.getString());
    JString value;
    EXPECT_EQ(cfgman_GetConfigSetting("S", "k", value), 0);
    EXPECT_EQ(cfgman_DecConfigLevel(), 0);  // never below 0
}

TEST_F(ConfigTest, StartupSettingsFile) {
    writeWholeFile(dir.file("startup.ini"), "[Startup]\nVudConfig=\"/cfg/a b\"\n");
    cfgman_SetStartupFile(dir.file("startup.ini").c_str());
    JString value;
    EXPECT_NE(cfgman_GetStartupSetting("Startup", "VudConfig", value), 0);
    // The quotes in the file are part of the value and are not stripped on reading.
    EXPECT_EQ(value, "\"/cfg/a b\"");
    EXPECT_EQ(cfgman_GetStartupSetting("Startup", "ConfigLoc", value), 0);
    EXPECT_EQ(value, "");
    // The startup file is set outside the fixture's own members, so it is cleared here to keep its
    // path from reaching later tests.
    cfgman_SetStartupFile(nullptr);
}
