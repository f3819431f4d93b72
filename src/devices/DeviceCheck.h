// The device consistency check behind the command CheckDevices: every
// registered type is created in a scratch circuit, and each parameter its
// tables mark writeable or readable is written and read through the
// type's own callbacks.
#pragma once

#include <string>

struct CktCircuit;
struct GENmodel;
struct GENinstance;

// Prints the findings with kz_printf; the result of deleting the scratch
// circuit (no information).
int dev_CheckDevices(bool listUnchecked);
// The same check, its findings appended to `out`; true when an error was found.
bool dev_CheckDevicesInto(bool listUnchecked, std::string& out);
bool dev_CheckModelParams(CktCircuit* circuit, bool listUnchecked, GENmodel* model, std::string& out);
bool dev_CheckInstanceParams(CktCircuit* circuit, bool listUnchecked, GENinstance* instance, std::string& out);
