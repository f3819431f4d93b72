// Configuration store: INI files at the configuration location.
//
// A location text is a folder or a file, optionally written "PATH;<path>":
//   - empty: the default folder "%KZAPPDATAPATH%" (store "config.ini" there);
//   - a path ending in ".ini": that file is the store;
//   - a path naming an existing regular file (a project file, say): the
//     store is "<path>.ini" beside it, so the file itself is never rewritten;
//   - anything else: a folder holding "config.ini" (created on write).
// Macros such as "%TEMPPATH%" in the path are expanded.
//
// Start-up settings live in "startup.ini" in the executable's folder.
#pragma once

#include <cstddef>

#include "platform/brismol/JString.h"

class ConfigLocation {
public:
    ConfigLocation() = default;
    explicit ConfigLocation(const char* text) { set(text); }

    void set(const char* text);
    // The text as set (with its "PATH;" prefix when it had one).
    JString getString() const { return text_; }
    // Copies the text into a buffer of `size` bytes (truncated, terminated).
    void getString(char* buffer, size_t size) const;
    bool isEmpty() const { return text_.empty(); }
    // The INI file this location names (absolute, macros expanded).
    JString settingsFile() const;

    // Resets the store: location back to the default, level 0. With
    // `readStartup` the start-up file is (re)read on next use.
    static void initialiseConfig(bool readStartup);

private:
    JString text_;
};

void cfgman_SetConfigLocation(const ConfigLocation& location);
ConfigLocation cfgman_GetConfigLocation();

// Non-zero when the key is present; `value` is set to it (left empty when
// absent). `flag` is accepted for call compatibility.
int cfgman_GetConfigSetting(const char* section, const char* key, JString& value, bool flag = false);
// Writes a setting, creating the folder and file as needed; a null value
// removes the key. False when the file cannot be written.
bool cfgman_WriteConfigSetting(const char* section, const char* key, const char* value);

// Settings of the start-up file; non-zero when present, value empty when absent.
int cfgman_GetStartupSetting(const char* section, const char* key, JString& value);
// Another start-up file (tests; a null path restores the default).
void cfgman_SetStartupFile(const char* path);

// Project level: raised when a project opens, lowered when it closes.
// Raising remembers the location; lowering back restores it.
int cfgman_IncConfigLevel();
int cfgman_DecConfigLevel();
int cfgman_GetConfigLevel();
