// A shared library without the script plug-in exports.
extern "C" int some_other_export() { return 42; }
