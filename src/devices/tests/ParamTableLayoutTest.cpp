// The parameter tables of the basic elements, row for row, as the circuit
// and the library interface see them: keyword, id, type and access flags,
// unit, default and given-flag number. Ids below 10000 and given numbers are
// byte offsets into the records, so a table rebuilt another way must give
// the same figures or stored flags and library records no longer line up.
// The expected text was taken from the tables before they were rebuilt.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"

namespace {

std::string dumpTable(const char* what, const IFparm* rows, int count) {
    std::string out;
    char line[256];
    for (int i = 0; i < count; ++i) {
        const IFparm& p = rows[i];
        std::snprintf(line, sizeof line, "%s %s %d 0x%x %s %.17g %d\n", what, p.keyword, p.paramId, p.dataType,
                      p.unitName ? p.unitName : "-", p.defaultValue.rValue, p.givenIndex);
        out += line;
    }
    return out;
}

std::string dumpType(const char* name) {
    int index = dev_FindDeviceType(name);
    if (index < 0) return std::string("missing ") + name + "\n";
    const IFdevice& d = dev_GetDevice(index)->DEVpublic;
    return std::string("type ") + name + "\n" + dumpTable("i", d.instanceParms, d.numInstanceParms) +
           dumpTable("m", d.modelParms, d.numModelParms);
}

#include "ParamTableLayout.inc"

TEST(ParamTableLayout, RowsOfEveryBasicElementKeepTheirIdsFlagsAndGivenOffsets) {
    for (const auto& t : kExpectedTables) EXPECT_EQ(dumpType(t.name), t.rows) << t.name;
}

}  // namespace
