// Linked into every test executable: the variables the tests read, set
// before main when the caller did not set them. CTest's per-test
// environment of discovered tests keeps only the first variable of a list,
// so a test run through ctest would otherwise miss the others.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("HALVERN_SOURCE_DIR", HALVERN_TEST_SOURCE_DIR, 0);
    }
} g_testEnvironment;
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The font library keeps its configuration for the life of the process (Qt
// tests load it to lay out widgets): not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
