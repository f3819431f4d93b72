/*
 * Checks the services that depend on the running system: platform names, floating-point state,
 * timers, clocks and loading of shared libraries. Timers are looked up by name, so separate
 * objects with one name see the same count and total. The library test needs a folder
 * brismol_probe with probe.so beside the test executable. Its error checks must directly follow
 * the failed call, because they read the last error.
 */
#include "platform/brismol/Library.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/Streams.h"
#include "platform/brismol/System.h"
#include "platform/brismol/Timer.h"

#include <cfenv>
#include <cmath>
#include <gtest/gtest.h>

TEST(SystemTest, PlatformAndOem) {
    EXPECT_TRUE(sp_IsSupportedPlatform(false));
    EXPECT_EQ(sp_GetOsName().substr(0, 5), "Linux");
    EXPECT_EQ(sp_GetBinaryArchitecture(), "x64");
    OemInfo info;
    // The old text must not survive as the name although the call below returns false.
    info.text[0] = "stale";
    EXPECT_FALSE(global_GetOemInfo(info));
    EXPECT_EQ(info.name(), "");
}

TEST(SystemTest, ResetFpuClearsFlagsAndRounding) {
    // Volatile makes the division happen at run time; a compiler could otherwise work it out in
    // advance and no divide-by-zero flag would be raised.
    volatile double zero = 0.0;
    volatile double r = 1.0 / zero;
    (void)r;
    std::fesetround(FE_UPWARD);
    // Proves that there is a flag to clear, without which the check after the reset would mean
    // nothing.
    ASSERT_TRUE(std::fetestexcept(FE_DIVBYZERO));
    sp_ResetFpu();
    EXPECT_FALSE(std::fetestexcept(FE_ALL_EXCEPT));
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(TimerTest, NamedTimersShareAndAccumulate) {
    // Timer state outlives the objects, so laps from earlier use are dropped before counting.
    KzTimer::clearKzTimers();
    KzTimer a("BrismolTimer");
    a.stop();  // not running: no change
    EXPECT_EQ(a.count(), 0);
    a.start();
    sp_Sleep(20);
    a.stop();
    KzTimer same("brismoltimer");
    EXPECT_EQ(same.count(), 1);
    // The lower limit is a little under the 20 ms sleep to allow for clock steps, and the upper
    // one is wide for a busy machine.
    EXPECT_GE(same.total(), 0.015);
    EXPECT_LT(same.total(), 5.0);
    {
        // The scope starts the timer and stops it at the closing brace. It runs through one object
        // and is seen through the other, and the lap brings the shared count to 2.
        KzTimerScope scope(same);
        EXPECT_TRUE(a.isRunning());
    }
    EXPECT_EQ(a.count(), 2);
    EXPECT_GE(a.total(), a.lastLap());

    kzstrstream out;
    KzTimer::print(out);
    EXPECT_NE(out.str().find("BrismolTimer"), -1);
    KzTimer::clearKzTimers();
    // Clearing sets the shared values to zero while the existing object stays usable.
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.total(), 0.0);
}

TEST(TimerTest, Clocks) {
    const double t0 = sp_GetPerfTime();
    sp_Sleep(5);
    EXPECT_GT(sp_GetPerfTime() - t0, 0.004);
    EXPECT_NEAR(seconds(), static_cast<double>(sp_GetSystemTime()), 2.0);
    EXPECT_EQ(sp_GetFormattedTime().length(), 8u);   // "hh:mm:ss"
    EXPECT_EQ(sp_GetFormattedDate().length(), 11u);  // "dd-Mon-yyyy"
}

TEST(LibraryTest, LoadsFromAFolderBesideTheExecutable) {
    using Answer = int (*)();
    auto f =
        reinterpret_cast<Answer>(sp_GetLibraryFunction("probe.so", "brismol_probe_answer", false, "brismol_probe"));
    // An ASSERT, because the pointer is called next.
    ASSERT_NE(f, nullptr) << sp_GetLastLibraryError().c_str();
    EXPECT_EQ(f(), 42);
    // Without the suffix, and from another working directory.
    {
        SaveDirectory keep;
        // The folder is found from the executable, not from the working directory, so the lookup
        // must still work from "/".
        sp_ChangeDir("/");
        EXPECT_NE(sp_GetLibraryFunction("probe", "brismol_probe_answer", false, "brismol_probe"), nullptr);
    }
    EXPECT_EQ(sp_GetLibraryFunction("probe.so", "no_such_function", false, "brismol_probe"), nullptr);
    EXPECT_NE(sp_GetLastLibraryError().find("no_such_function"), -1) << sp_GetLastLibraryError().c_str();
    EXPECT_EQ(sp_GetLibraryFunction("missing.so", "f", false, "brismol_probe"), nullptr);
    EXPECT_NE(sp_GetLastLibraryError().find("missing.so"), -1);
    EXPECT_EQ(sp_GetLibraryFunction("probe.so", nullptr, false, "brismol_probe"), nullptr);  // unloads

    std::vector<JString> list;
    EXPECT_EQ(sp_SearchDLLs(list, "brismol_probe", nullptr), 1);
    EXPECT_EQ(list[0], (sp_GetExePath() + "/brismol_probe/probe.so").c_str());
    SharedLibrary lib(list.empty() ? "" : list[0].c_str());
    ASSERT_TRUE(lib.isOpen()) << lib.error().c_str();
    EXPECT_NE(lib.symbol("brismol_probe_answer"), nullptr);
    // A failed symbol lookup gives null and leaves a text in error(), while the library was opened
    // without trouble.
    EXPECT_EQ(lib.symbol("nope"), nullptr);
    EXPECT_FALSE(lib.error().empty());
    // The given pattern decides what is listed: probe.so does not fit "*.kzdev", so nothing is
    // found.
    EXPECT_EQ(sp_SearchDLLs(list, "brismol_probe", "*.kzdev"), 0);
}
