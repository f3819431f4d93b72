/*
 * Answers questions about the host through compile-time checks and uname, and puts the
 * floating-point environment back to its default.
 */
#include "platform/brismol/System.h"

#include <cfenv>
#include <limits>
#include <sys/utsname.h>

bool global_GetOemInfo(OemInfo& info) {
    for (JString& t : info.text) t.clear();
    return false;
}

bool sp_IsSupportedPlatform(bool) {
#if defined(__linux__) && defined(__x86_64__)
    // The x87 extended format has a 64-bit significand; a long double of plain double size has 53
    // and fails the test.
    return std::numeric_limits<long double>::digits == 64;
#else
    return false;
#endif
}

JString sp_GetOsName() {
    utsname u;
    if (::uname(&u) != 0) return JString("Unknown");
    return JString::format("%s %s", u.sysname, u.release);
}

JString sp_GetBinaryArchitecture() {
#if defined(__x86_64__)
    return JString("x64");
#else
    utsname u;
    return ::uname(&u) == 0 ? JString(u.machine) : JString("unknown");
#endif
}

void sp_ResetFpu() {
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetenv(FE_DFL_ENV);
}
