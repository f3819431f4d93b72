// Where a model's parameter file ("load=" in a .MODEL header) is found.
#pragma once

#include <string>

// The lookup of an embedded file of the current run by name (the file that
// holds its contents, or empty); installed by run control.
using RiEmbeddedFileLookup = std::string (*)(const std::string& name);
void ri_SetEmbeddedFileLookup(RiEmbeddedFileLookup lookup);

// An embedded file of that name first; else the path with logical names
// translated, with "." and `extension` added when it has none and the
// extension is not empty, and taken relative to the folder of `baseFile`
// when it is relative. A base without a folder (lines given in memory)
// stands for the configuration location's folder: never the working
// folder.
std::string ri_ResolveParamFilePath(const std::string& path, const std::string& baseFile, const std::string& extension);
