// A tiny shared library that the loader tests open from a folder beside
// the test executable.
extern "C" __attribute__((visibility("default"))) int brismol_probe_answer() { return 42; }
