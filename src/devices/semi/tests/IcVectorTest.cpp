// The "ic" vector of every semiconductor instance that takes one: its values
// land in order in the named initial-condition parameters, a shorter vector
// sets only the leading ones, and a longer one is refused.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Ckt/ErrorCodes.h"
#include "devices/semi/tests/SemiTestCircuit.h"

namespace {

struct IcCase {
    const char* type;
    std::vector<const char*> nodes;
    std::vector<const char*> fields;  // the parameters the vector's values set, in order
};

const IcCase kIcCases[] = {
    {"BJT", {"c", "b", "e"}, {"Ic-vbe", "Ic-vce"}},
    {"JFET", {"d", "g", "s"}, {"ic-vds", "ic-vgs"}},
    {"JFET2", {"d", "g", "s"}, {"icvgs", "icvds"}},
    {"MES", {"d", "g", "s"}, {"ic-vds", "ic-vgs"}},
    {"MOS1", {"d", "g", "s", "b"}, {"ic-vds", "ic-vgs", "ic-vbs"}},
    {"MOS2", {"d", "g", "s", "b"}, {"ic-vds", "ic-vgs", "ic-vbs"}},
    {"MOS3", {"d", "g", "s", "b"}, {"ic-vds", "ic-vgs", "ic-vbs"}},
    {"VMOS", {"d", "g", "s", "b"}, {"ic-vds", "ic-vgs", "ic-vbs"}},
};

class IcVectorTest : public SemiTestCircuit {};

TEST_F(IcVectorTest, ValuesLandInOrderAndALongerVectorIsRefused) {
    std::deque<std::string> names;  // instance names outlive the circuit's use of them
    auto named = [&](const IcCase& c, const char* role) {
        return names.emplace_back(std::string(c.type) + role).c_str();
    };
    for (const IcCase& c : kIcCases) {
        SCOPED_TRACE(c.type);
        GENmodel* m = model(c.type, c.type);
        GENinstance* full = instance(m, named(c, "full"), c.nodes);
        GENinstance* one = instance(m, named(c, "one"), c.nodes);
        GENinstance* over = instance(m, named(c, "over"), c.nodes);
        ASSERT_TRUE(full && one && over);
        std::vector<double> values;
        for (size_t k = 0; k < c.fields.size(); ++k) values.push_back(0.25 * static_cast<double>(k + 1));
        ASSERT_EQ(setVector(full, "ic", values), 0);
        for (size_t k = 0; k < c.fields.size(); ++k) EXPECT_EQ(askReal(full, c.fields[k]), values[k]) << c.fields[k];
        ASSERT_EQ(setVector(one, "ic", {-1.5}), 0);
        EXPECT_EQ(askReal(one, c.fields[0]), -1.5);
        for (size_t k = 1; k < c.fields.size(); ++k) EXPECT_EQ(askReal(one, c.fields[k]), 0.0) << c.fields[k];
        values.push_back(9.0);
        EXPECT_EQ(setVector(over, "ic", values), E_BADPARM);
        for (const char* f : c.fields) EXPECT_EQ(askReal(over, f), 0.0) << f;
    }
}

}  // namespace
