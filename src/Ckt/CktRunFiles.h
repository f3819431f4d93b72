// Data files that devices open by name (a source's PWL file, a table): the
// netlist layer installs an opener that finds a file embedded in the
// netlist first and records every other file it opens, so that both can
// be written back with the netlist.
#pragma once

#include <cstdio>

struct CktCircuit;

using CktRunFileOpener = FILE* (*)(CktCircuit* circuit, const char* name, const char* mode);
// Installs the opener (null restores the default); returns the old one.
CktRunFileOpener ckt_SetRunFileOpener(CktRunFileOpener opener);
// Through the opener, or by default the name with logical path names
// translated, opened in `mode`; null when it cannot be opened.
FILE* ckt_OpenRunFile(CktCircuit* circuit, const char* name, const char* mode);
