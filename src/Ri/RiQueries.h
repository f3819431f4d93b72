// Questions about model types and device types, answered from the
// model-type table, the device letter table and the device registry: what a
// device or a letter stands for, and which parameters a device lists.
// Nothing here reports a message: a flag, an index or an empty result.
#pragma once

#include <cstdint>

#include "platform/brismol/JString.h"
#include "platform/brismol/StringList.h"

struct IFdevice;

// A name list (new entries at the head) with a text and three integers,
// filled by the two device descriptions.
struct NamedStringList {
    StringList names;  // model type names
    JString text;      // the device letter in lower case, or empty
    int32_t minTerminals = -1;
    int32_t terminalCount = -1;
    int32_t level = -1;
};

// By device name ("Resistor", any case): the model type names of its rows in
// table order, the letter, the terminal counts of the letter (the count of
// the registered device in place of the letter's maximum) and the first
// row's level. False, the record untouched, when no row names the device.
bool ri_GetModelTypeInfo(const JString& deviceName, NamedStringList& info);
// By the token of a letter: the letter, the model type names of its rows
// and the letter's minimum and maximum terminals (-1 for any number); the
// level is left alone. False when no row carries the token.
bool ri_GetDeviceLetterInfo(int token, NamedStringList& info);
// The descriptor of the device that serves the letter at the level (-1 any):
// the first row of the letter that fits; none when its device is not
// registered, and for letters taking any number of terminals.
IFdevice* ri_FindDeviceDescriptorByLetterAndType(int letter, int level);

// Instance parameter keywords, upper case, added so that the list stands in
// table order: the real, non-vector, listed parameters that are read-only
// (readback) or readable and writeable (otherwise). False without a device.
bool ri_ListDeviceParamNames(const IFdevice* device, StringList& out, bool readback);
bool ri_ListParamNamesByLetter(int letter, int level, bool readback, StringList& out);
bool ri_ListDeviceTypeParamNames(int type, bool readback, StringList& out);
// Model parameters that are real, readable and writeable, each parameter id
// once under its first keyword: keywords upper case, or with `values` the
// defaults in engineering notation (15 digits); the list ends in reverse
// table order. False when the type is not registered.
bool ri_ListModelParameters(int type, StringList& out, bool values);
