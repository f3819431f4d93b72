// Netlist lines given from outside a netlist: analysis and .OPTIONS lines
// applied to a deck (the front end's analysis settings, a run's options),
// and extra netlist lines read into a circuit already built.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class NetlistDeck;
class NetlistReader;

// Applies each line, an analysis statement (creating its jobs) or an
// .OPTIONS line (setting the deck's options), in order. Every line is
// tried; false when one is neither or carries an error. Messages, with
// the line, go to `messages` when given.
bool ri_ApplyControlLines(const std::vector<std::string>& lines, NetlistDeck& deck, std::string* messages = nullptr);

// Reads the lines as netlist lines and builds them into the deck's circuit:
// devices, subcircuit calls, .PARAM, .OPTIONS, .IC and the rest of pass two,
// with the models and subcircuits of `reader` (the netlist the circuit was
// built from) visible to them. Their messages go to the list file when one
// is open and, for errors, to the deck's errors. False on any error.
bool ri_ReadExtraLines(const std::vector<std::string>& lines, const NetlistReader& reader, NetlistDeck& deck,
                       FILE* listFile = nullptr);
