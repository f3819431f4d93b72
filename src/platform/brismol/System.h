// Platform information and the floating-point unit.
#pragma once

#include "platform/brismol/JString.h"

// The maker's OEM record: 28 texts, the first the OEM name. This build has
// no OEM record, so every text is empty.
struct OemInfo {
    static constexpr int TextCount = 28;
    JString text[TextCount];
    const JString& name() const { return text[0]; }
};
// Fills the record; false when there is no OEM record (always here).
bool global_GetOemInfo(OemInfo& info);

// True on x86-64 Linux with an 80-bit long double (the engine keeps
// extended-precision vectors). `flag` is accepted for call compatibility.
bool sp_IsSupportedPlatform(bool flag = false);
// uname: system name and release, e.g. "Linux 6.1.0".
JString sp_GetOsName();
// "x64" on x86-64, else the machine name of uname.
JString sp_GetBinaryArchitecture();
// Clears the floating-point exception flags and restores the default
// environment (round to nearest, traps masked).
void sp_ResetFpu();
