// Mixed-mode bridges: the devices between analogue nodes and the event
// nodes of a co-simulator. The co-simulators of the circuit say how many
// the circuit needs; this build has no bridge device to insert, so a
// circuit that needs any cannot be built, and says so, rather than run
// with its analogue and event halves unconnected.
#include "Ckt/ExtSim.h"
#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"

void NetlistReader::addBridgeDevices(NetlistDeck& deck, FILE* listFile, FILE* importStream) {
    (void)listFile;
    (void)importStream;
    int count = 0;
    if (!ckt_ExtVudGetBridgeRequests(deck.circuit(), &deck, &count)) {
        deck.addError("A co-simulator failed to give the mixed-mode bridges the circuit needs");
        return;
    }
    if (count > 0)
        deck.addError("The circuit needs %d mixed-mode bridge device%s, which this version cannot insert", count,
                      count == 1 ? "" : "s");
}
