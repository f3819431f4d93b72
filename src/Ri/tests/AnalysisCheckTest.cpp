// Every analysis line of a netlist is checked against the netlist's own
// circuit before the first is run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RiTestSupport.h"

namespace {

std::vector<std::string> netlistWith(std::vector<std::string> analyses) {
    std::vector<std::string> lines = {"check", "V1 1 0 1", "R1 1 out 1k", "R2 out 0 1k"};
    lines.insert(lines.end(), analyses.begin(), analyses.end());
    lines.push_back(".end");
    return lines;
}

TEST(AnalysisCheck, LinesNamingTheNetlistsNodesAndDevicesPass) {
    // Each names a node, a source or a device of the netlist: none may be
    // refused for want of a circuit.
    RiBuild b =
        build(netlistWith({".op", ".sens v(1)", ".tf v(out) V1", ".noise v(out) V1 dec 1 1 10", ".dc V1 0 1 0.5",
                           ".op sweep R2 1k 2k 1k", ".tran 1n 10n sweep device=R1 list 1k 2k"}));
    ASSERT_TRUE(b.ok) << b.messages();
    EXPECT_TRUE(b.reader->checkAnalysisLines()) << b.messages();
    EXPECT_EQ(b.messages().find("ERROR"), std::string::npos) << b.messages();
}

TEST(AnalysisCheck, ABadLaterLineIsFoundBeforeTheFirstRuns) {
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {".tran 1n 10n bogus=1",
         "test.cir(6): .tran 1n 10n bogus=1\n*** ERROR *** Unknown parameter 'bogus' in analysis statement"},
        {".op sweep depth=2 list 1 2",
         "test.cir(6): .op sweep depth=2 list 1 2\n*** ERROR *** Unknown parameter 'depth' in analysis statement"},
    };
    for (const Case& c : cases) {
        NetlistReader reader;
        reader.readStringList(netlistWith({".op", c.line}), "test.cir", true);
        reader.endPass1();
        // Reading alone does not apply the lines: only the check finds it.
        EXPECT_FALSE(reader.hasErrors()) << c.line << "\n" << reader.messageText();
        EXPECT_FALSE(reader.checkAnalysisLines()) << c.line;
        // Found once, however often the lines are checked.
        reader.checkAnalysisLines();
        std::string text = reader.messageText();
        EXPECT_NE(text.find(c.message), std::string::npos) << c.line << "\n" << text;
        EXPECT_EQ(text.find(c.message), text.rfind(c.message)) << text;
    }
}

// The check builds the netlist's devices only for lines that may read them.
// Alone after a line that reads nothing of the circuit, each of these names
// a node: found when the netlist has it, refused when not.
TEST(AnalysisCheck, ALineNamingNodesIsCheckedAgainstTheBuiltDevices) {
    struct Case {
        const char* line;
        bool ok;
    } cases[] = {
        {".sens v(out)", true},
        {".sens v(nowhere)", false},
        {".pz 1 0 out 0 vol pz", true},
        {".pz 1 0 nowhere 0 vol pz", false},
    };
    for (const Case& c : cases) {
        NetlistReader reader;
        reader.readStringList(netlistWith({".op", c.line}), "test.cir", true);
        reader.endPass1();
        EXPECT_EQ(reader.checkAnalysisLines(), c.ok) << c.line << "\n" << reader.messageText();
        const bool unknown = reader.messageText().find("Unknown node 'nowhere'") != std::string::npos;
        EXPECT_EQ(unknown, !c.ok) << c.line << "\n" << reader.messageText();
    }
}

}  // namespace
