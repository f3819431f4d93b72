// Code-model lines (letter A) of pass two.
#pragma once

#include <string>

#include "Ri/RiBinding.h"

// Builds the instance of one A line; errors are reported on the line.
// True when the line got no error.
bool ri_CreateCodeModelInstance(DeviceLineContext& line);
// Fills the instance's connection and port records from the connection
// text (its last word is the model name); stops at the first error, which
// it reports. nodeText gets what the connections add to the listing.
void ri_ParseCodeModelConnections(DeviceLineContext& line, const std::string& fullName, const std::string& text,
                                  GENinstance* instance, std::string& nodeText);
