// Global options: registered by name with a default at static
// initialisation, read by name anywhere. Names compare without case. The
// registry is created on first use, so registration order across
// translation units does not matter.
#pragma once

#include "platform/brismol/JString.h"

#include <vector>

enum OptionType : int { OptionText = 0, OptionBool = 1, OptionReal = 2, OptionInt = 3 };

// Static registration object. The flags are stored with the option (the
// front end's options exchange may read them); they do not change lookups.
// Registering a name that exists keeps the first registration.
class MakeOption {
public:
    MakeOption(const char* name, const char* defaultText, bool flag1 = false, bool flag2 = false, bool flag3 = false);
    MakeOption(const char* name, bool defaultValue, bool flag1 = false, bool flag2 = false);
    MakeOption(const char* name, double defaultValue, bool flag1 = false, bool flag2 = false);
    MakeOption(const char* name, int defaultValue, bool flag1 = false, bool flag2 = false);
};

// Getters answer the current value (the default until one is set). An
// unknown name answers false, 0, 0.0 or the empty text. Values convert
// between types: a text "true"/"yes"/"on"/"1" reads as true, an
// engineering number as a real ("2.5k" -> 2500), a real as text in the
// engineering form.
bool sp_GetBoolOption(const char* name);
int sp_GetIntOption(const char* name);
double sp_GetDoubleOption(const char* name);
JString sp_GetStringOption(const char* name);

// Sets the value from text. False when the option is unknown or the text is
// not a value of its type (the value is then unchanged).
bool sp_SetOption(const char* name, const char* value);
// Changes the default (and the value, while it was never set). False when
// the option is unknown or the text does not fit its type.
bool sp_ChangeOptionDefaultValue(const char* name, const char* defaultText);
// Back to the default.
bool sp_ResetOption(const char* name);

bool sp_OptionExists(const char* name);
OptionType sp_GetOptionType(const char* name);

struct OptionInfo {
    JString name;
    OptionType type;
    JString value;         // current value as text
    JString defaultValue;  // default as text
    bool flags[3];
};
// Every option in registration order.
std::vector<OptionInfo> sp_ListOptions();
