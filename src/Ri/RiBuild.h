// One build of a netlist: read it, build the circuit of an analysis line,
// and the expression passes that give parameters their values.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"

struct RiBuild {
    std::unique_ptr<NetlistReader> reader;
    std::unique_ptr<NetlistDeck> deck;
    bool ok = false;  // no line error, no build error

    // All messages as the run lists them: line messages with file and line,
    // the reader's own, then "*** ERROR *** %s" / "*** WARNING *** %s".
    std::string messages() const;
};

// Reads the file (or the lines, when given) and builds the circuit of the
// first analysis line, or of no analysis line when there is none.
RiBuild ri_BuildNetlistFile(const std::string& path);
RiBuild ri_BuildNetlistLines(const std::vector<std::string>& lines, const std::string& name = "test.cir");
// Moves the texts of the circuit's error list (those a device gives when a
// parameter cannot be set, naming what failed) into the deck's errors.
void ri_TakeCircuitErrors(NetlistDeck& deck);
// A circuit with fewer than two nodes (ground counted) gets the resistor
// "R1 R1#DummyNode 0 1k", so that it has an equation to solve.
void ri_AddDummyResistor(NetlistReader& reader, NetlistDeck& deck);

// Pass two of a read netlist for the card (or none), into a new deck or,
// without `newDeck`, into the deck the build holds.
bool ri_BuildDeck(RiBuild& build, const RiLine* card, bool newDeck = true);
