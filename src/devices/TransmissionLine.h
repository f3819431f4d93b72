// The lossless transmission line ("Tranline", device letter T): an ideal
// two-port delay line. Each port is the characteristic impedance in series
// with a source whose value is the wave that left the other port one delay
// earlier; the device keeps a history of both waves for that.
//
// Parameters with an id below 10000 are the byte offsets of their fields in
// the instance record; the given flags are bytes inside it.
#pragma once

#include <cstdint>

#include "Ckt/DevDefs.h"

struct SpElement;

// Instance parameter ids that are not byte offsets: the terminal currents.
enum TranlineParamId : int32_t {
    TRA_IP1 = 20000,
    TRA_IN1 = 20001,
    TRA_IP2 = 20002,
    TRA_IN2 = 20003,
};

// One point of the delay history: the waves that left the ports at `time`.
// wave1 = v(p2) - v(n2) + z0 i(br2) arrives at port 1, wave2 = v(p1) - v(n1)
// + z0 i(br1) at port 2.
struct TraHistoryEntry {
    double time;
    double wave1;
    double wave2;
};

// The matrix elements, (row, column), in the order set-up fetches them.
enum TraElement : int32_t {
    TRA_BR1_BR2,
    TRA_BR1_INT1,
    TRA_BR1_N1,
    TRA_BR1_N2,
    TRA_BR1_P2,
    TRA_BR2_BR1,
    TRA_BR2_INT2,
    TRA_BR2_N1,
    TRA_BR2_N2,
    TRA_BR2_P1,
    TRA_INT1_BR1,
    TRA_INT1_INT1,
    TRA_INT1_P1,
    TRA_INT2_BR2,
    TRA_INT2_INT2,
    TRA_INT2_P2,
    TRA_N1_BR1,
    TRA_N2_BR2,
    TRA_P1_INT1,
    TRA_P1_P1,
    TRA_P2_INT2,
    TRA_P2_P2,
    TRA_ELEMENT_COUNT
};

struct TraInstance {
    GENinstance gen;
    int32_t posNode1;
    int32_t negNode1;
    int32_t posNode2;
    int32_t negNode2;
    int32_t intNode1;  // between the port resistor and the source of port 1
    int32_t intNode2;
    double z0;  // ohms
    double td;  // seconds
    double f;   // hertz; with nl gives td when td is not given
    double nl;  // line length in wavelengths at f
    double v1;  // initial port voltages and currents (uic)
    double v2;
    double i1;
    double i2;
    double rel;      // relative and absolute slope-change tolerances
    double abs;      // of the breakpoint and step control (V/s)
    double voltTol;  // volts; the option vntol when not given
    double m;
    uint8_t given[14];   // one per flag-owning row of the instance table
    double conductance;  // 1 / z0
    double input1;       // the two delayed sources, held through a point's iterations
    double input2;
    TraHistoryEntry* history;  // capacity + 1 entries, last index `lastIndex`
    int32_t lastIndex;
    int32_t capacity;
    int32_t branch1;  // branch current of port 1's source (enters p1)
    int32_t branch2;
    SpElement* elements[TRA_ELEMENT_COUNT];
};

static_assert(std::is_standard_layout_v<TraInstance>);
static_assert(offsetof(TraInstance, posNode1) == sizeof(GENinstance),
              "terminal equation numbers follow the instance head");

// The descriptor; built on first call.
SPICEdev* tra_InitTables();
