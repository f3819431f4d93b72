// Files of the current run that devices and scripts ask for by name.
#pragma once

#include <cstdio>
#include <string>

// The file that holds the embedded file (a .FILE block) of that name of the
// current run: asked of its deck when one is built, else of its reader;
// empty when there is none.
std::string fte_GetEmbeddedFileName(const std::string& name);
// A data file by name for the current run: an embedded file first, else
// the path opened (and recorded in the deck when one is built).
FILE* fte_OpenRunFile(const char* name, const char* mode);
