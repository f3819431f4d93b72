// Finding definitions in the installed model libraries: the library
// category "Models", the lookup by name and type or letter, the stream over
// one found definition, and the search of the netlist reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Mod/ModIndex.h"
#include "platform/brismol/SpiceStream.h"

// The library manager: categories of library paths kept in the
// configuration store, in the order added. Return the counts added or removed.
void libman_GetFiles(StringList& list, const char* category, bool flag);
int libman_AddFiles(const StringList& list, const char* category, bool flag);
int libman_RemoveFiles(const StringList& list, const char* category, bool flag);

// The category "Models". mod_GetModelFiles appends its paths in order (so
// the StringList then holds the last path at its head).
void mod_GetModelFiles(std::vector<std::string>& out);
int mod_AddModelFiles(const std::vector<std::string>& paths);
int mod_RemoveModelFiles(const std::vector<std::string>& paths);

// Finds a definition by name, model type or device letter ("X" for
// subcircuits, "q" for models of Q lines, "npn") and simulator name.
// `terminalCount` is -1 when nothing is found.
bool mod_FindLibraryModel(const char* name, const char* typeOrLetter, const char* simulatorName,
                          IndexLocation& location, int& terminalCount, MessageHandler& handler);

// The lines of one found definition; with a wanted name, the header line
// of a .model or .subckt is read under that name.
class LibraryStream : public NewSpiceStream {
public:
    LibraryStream(const IndexLocation& location, const char* wantedName);
    using NewSpiceStream::gets;
    bool gets(JString& line, int& lineNumber);
    bool gets(JString& line) override {
        int lineNumber = 0;
        return gets(line, lineNumber);
    }

private:
    JString wantedName_;
    bool headerSeen_;
};

// The search the netlist reader runs at the end of its first pass: its own
// library files, then the installed ones, each visited twice (the second
// pass reads names without their preferred path).
class LibrarySearch {
public:
    // `files` in the netlist's order of its .lib lines.
    LibrarySearch(const std::vector<std::string>& files, MessageHandler& handler);
    void addModelLibraryFiles();
    void rewind();
    bool nextLibrary();
    bool find(IndexLocation& location, const char* name, int kind, int typeSuffix, const char* fileName);

    bool diagnostics = false;
    bool secondPass = false;
    const std::vector<std::string>& files() const { return files_; }
    ModelIndex* current() const { return current_; }

private:
    std::vector<std::string> files_;
    long position_ = -1;  // next path to visit; -1 before rewind and after the walk
    ModelIndex* current_ = nullptr;
    MessageHandler& handler_;
};

// True while every installed index is being loaded.
extern bool mod_IndexesLoading;
extern bool mod_IndexesReloaded;
// Frees and reloads every index of the category "Models"; always false.
bool mod_LoadModelIndexes(MessageHandler& handler, bool onlyIfChanged);
