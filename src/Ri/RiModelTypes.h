// The model-type table: which device type serves a .MODEL type name at a
// level and version, the letters its instances use, and the device
// configuration file that remaps or adds rows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline constexpr int kModelVersionSlots = 10;
inline constexpr int kModelVersionChars = 9;  // a slot holds at most 9 characters

struct ModelTypeInfo {
    std::string typeName;
    std::string deviceName;
    int32_t level = 0;
    int32_t token = 0;
    bool letterDefault = false;
    bool secondary = false;
    bool anyLetter = false;
    std::vector<std::string> versions;  // empty: every version
    std::vector<std::pair<std::string, double>> implied;

    ModelTypeInfo(std::string type, std::string device, int level, int token, bool letterDefault);
};

// The request to add or remap a row (a loaded device library, a line of the
// device configuration file).
struct DeviceMapEntry {
    const char* typeName = nullptr;
    const char* deviceName = nullptr;
    int32_t level = 0;
    int32_t terminalCount = -1;  // -1 skips the terminal test
    int letter = -1;             // a..z, 0 for the code-model letter, -1 none
    bool secondary = false;
    std::vector<const char*> versions;
    const char* impliedText = nullptr;  // "name=value" or null

    void setVersionList(const char* const* texts, int maxCount);
};

// The table, built on first use with its built-in rows. It changes only
// through the functions below, which the lookups' remembered answers follow.
const std::vector<ModelTypeInfo>& ri_ModelTypeTable();
// Back to the built-in rows (tests; the device configuration of a run).
void ri_BuildModelTypeTable();

// 0 added; 1 letter conflicts with the rows of that type name; 2 terminal
// count below the minimum of its letter; 3 below the minimum of the letter
// the type name already uses; 4 a version text longer than its slot, or more
// than ten versions (nothing added).
int ri_RegisterModelType(const DeviceMapEntry& entry);

// Version texts compare after normalising: leading zeros of the whole
// number go ("03.20" -> "3.2"), dots after the first go ("1.2.0" -> "1.2"),
// trailing zeros of the fraction go but one digit stays ("3.00" -> "3.0").
// No other digit is ever removed, so "100.5" and "10.5" stay apart.
std::string ri_NormaliseVersionText(const std::string& text);
bool ri_ModelTypeVersionMatches(const ModelTypeInfo& row, const std::string& version);

int ri_FindModelTypeRowExact(const std::string& typeName, int level, const std::string& version);
// 0 exact, 1 without the version, 2 any level without version, 3 none.
int ri_FindModelTypeRowFallback(const std::string& typeName, int level, const std::string& version, int* row);
// The fallback status and the device type index of the row; 3 and -1 when no
// row fits or its device is not registered.
int ri_FindModelTypeRow(const std::string& typeName, int level, const std::string& version, int* deviceType);
int ri_GetImpliedModelParams(const std::string& typeName, int level, const std::string& version,
                             std::vector<std::pair<std::string, double>>& out);

// Looks a .MODEL type word up: kind 1 for ".tol", 2 for ".match" (the name
// is cut there), "subckt" gives token 7; then the first row of that type
// name; then a registered device name (token CodeModelTokenId). False when
// none fits.
bool ri_LookupModelType(const std::string& name, int* token, bool* anyLetter, int* kind);
// Device type of the letter-default row of a token whose device is
// registered, or -1.
int ri_DefaultDeviceTypeForToken(int token);
// Name of a registered device type ("" when none).
const char* ri_DeviceTypeName(int type);
// The first row of the token (and level, unless -1) whose device is
// registered; -1 for letters taking any number of terminals.
int ri_FindDeviceByLetterAndType(int letter, int level);
// Removes every row of the device (any case); true when any was removed.
bool ri_RemoveDeviceModelTypes(const std::string& deviceName);

// Device configuration file.
bool ri_LetterSuitsDevice(int token, int deviceType);
std::string ri_ListLettersForDevice(const std::string& deviceName);
const char* ri_InternConfigName(const std::string& text);
// 0 remapped, 1 mapped, 2 letter incompatible, 3 terminal count, 4 unknown
// device, 5 letter unsuitable, 6 name in use with another letter.
int ri_RemapModelType(DeviceMapEntry& entry);
// Applies the lines of a configuration text; the console messages go to out.
void ri_ParseDeviceConfig(const std::vector<std::string>& lines, std::string& out);
// The path of option DevConfigFile with its macros expanded; a relative path
// is taken against the executable's folder, never the working directory.
std::string ri_DeviceConfigPath();
// Reads the file of option DevConfigFile (a missing file is silent) and
// prints the messages on the console. False when no file was read.
bool ri_ReadDeviceConfigFile();
bool ri_ReadDeviceConfigFile(const std::string& path, std::string& out);
