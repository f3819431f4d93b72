// The parameter tables of the semiconductor devices (the bipolar
// transistor, the diodes, the JFETs, the MESFET, the MOSFET levels 1 to 3 and
// the vertical MOSFET), row for row, as the circuit, the model binding and
// the library interface see them: keyword, id, type and access flags, unit,
// default, given-flag number and bounds, and the sizes of the records. Ids
// below 10000 and given numbers are byte offsets into the records, so a table
// rebuilt another way must give the same figures or stored flags and library
// records no longer line up. The expected text was taken from the tables
// before they were rebuilt.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"

namespace {

std::string dumpTable(const char* what, const IFparm* rows, int count) {
    std::string out;
    char line[320];
    for (int i = 0; i < count; ++i) {
        const IFparm& p = rows[i];
        std::snprintf(line, sizeof line, "%s %s %d 0x%x %s %.17g %d", what, p.keyword, p.paramId, p.dataType,
                      p.unitName ? p.unitName : "-", p.defaultValue.rValue, p.givenIndex);
        out += line;
        if (p.minValue != 0.0 || p.maxValue != 0.0) {
            std::snprintf(line, sizeof line, " [%.17g, %.17g]", p.minValue, p.maxValue);
            out += line;
        }
        out += "\n";
    }
    return out;
}

std::string dumpType(const char* name) {
    int index = dev_FindDeviceType(name);
    if (index < 0) return std::string("missing ") + name + "\n";
    const SPICEdev* dev = dev_GetDevice(index);
    const IFdevice& d = dev->DEVpublic;
    return std::string("type ") + name + " instance " + std::to_string(dev->DEVinstSize) + " model " +
           std::to_string(dev->DEVmodSize) + "\n" + dumpTable("i", d.instanceParms, d.numInstanceParms) +
           dumpTable("m", d.modelParms, d.numModelParms);
}

namespace junction {
#include "JunctionDeviceTables.inc"
}  // namespace junction

namespace mosfet {
#include "MosDeviceTables.inc"
}  // namespace mosfet

TEST(JunctionDeviceTables, RowsKeepTheirIdsFlagsGivenOffsetsAndBounds) {
    for (const auto& t : junction::kExpectedTables) EXPECT_EQ(dumpType(t.name), t.rows) << t.name;
}

TEST(MosDeviceTables, RowsKeepTheirIdsFlagsGivenOffsetsAndBounds) {
    for (const auto& t : mosfet::kExpectedTables) EXPECT_EQ(dumpType(t.name), t.rows) << t.name;
}

}  // namespace
