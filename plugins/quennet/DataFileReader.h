// Reader of the N-port's network data files: an option line ("# GHz S MA
// R 50"), then one record per frequency. Y parameters are read for any
// port count, S parameters for 1 and 2 ports (converted to Y as they are
// read). Every problem becomes a message; the reader reports nothing itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "FreqTable.h"

// Reads the file the table names into the table. Messages are appended in
// the order they arise. True when the file gave no message.
bool quennet_ReadDataFile(FreqTable& table, std::vector<std::string>& messages);

// The same over text already in memory.
bool quennet_ReadDataText(FreqTable& table, std::string_view text, std::vector<std::string>& messages);
