// A check-only run of a netlist that writes what the netlist imports: the
// library definitions it uses and the data files its devices open.
#pragma once

#include <cstdio>
#include <string>

class MessageHandler;

// Replaces the current run by a check-only run of the netlist; the
// definitions taken from its libraries and then its imported files go to
// the stream. True when the netlist read and built and every file was
// written; false when no circuit was built.
bool fte_CheckNetlistForImports(const std::string& netlistPath, FILE* stream, MessageHandler& mh);
