// The parameter names a netlist reads and does not define: what the end of
// pass one asks the libraries for.
#include <gtest/gtest.h>

#include "Ri/NetlistReader.h"

namespace {

// Small netlists are read from strings, and the names their expressions use without a definition
// are compared with an expected list. The cases separate real parameter reads from words that only
// look like them, such as functions, node names, subcircuit formals and swept names. A second test
// picks a single assignment out of a .param line, as text.
struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> missing;
};

// A new reader for each call keeps definitions of one case from hiding missing names in the next.
std::vector<std::string> missingOf(const std::vector<std::string>& lines) {
    NetlistReader r;
    r.readStringList(lines, "uses.cir", false, false);
    return r.missingParamNames();
}

TEST(ParamUses, NamesReadButNotDefined) {
    const Case cases[] = {
        {"braced device value", {"R1 1 0 {ra*2}"}, {"ra"}},
        {"quoted value, case folded", {"R1 1 0 'Ra+rb'"}, {"ra", "rb"}},
        {"defined at top", {".param ra=1k", "R1 1 0 {ra}"}, {}},
        {"unbraced .param value", {".param ra=rb*2", "R1 1 0 {ra}"}, {"rb"}},
        {"quoted .param value with a blank", {".param z='c d'"}, {"c", "d"}},
        {"numbers with scale suffixes", {"R1 1 0 {1meg+2k*1e-3}"}, {}},
        {"functions are no parameters", {"R1 1 0 {max(ra, 1)}"}, {"ra"}},
        {"access functions name nodes", {"B1 1 0 V={v(a,b)*g + i(V1)}"}, {"g"}},
        {"readbacks name an instance", {"B1 1 0 V={R1#p * k}"}, {"k"}},
        {"built-in names", {"B1 1 0 V={sin(time)*temp + pi + hertz}"}, {}},
        {"subcircuit formals", {".subckt s a b w=1", "R1 a b {w*l}", ".ends"}, {"l"}},
        {"function arguments", {".func f(x, y) {x*y + k}", "R1 1 0 {f(1, 2)}"}, {"k"}},
        {"swept names", {".dc param rv 1 2 1", "R1 1 0 {rv}"}, {}},
        {"each name once", {"R1 1 0 {q}", "R2 1 0 {q+Q}"}, {"q"}},
        {"comments read nothing", {"* {ra}", "R1 1 0 1k"}, {}},
        {"model parameter values", {".model d1 d(is={isx})"}, {"isx"}},
    };
    // Whole vectors are compared, so order and repeats count: reading q and then q+Q must give one
    // "q", in lower case.
    for (const Case& c : cases) EXPECT_EQ(missingOf(c.lines), c.missing) << c.what;
}

// The name is matched without regard to case, blanks around the equals sign go, and braces or
// quotes stay with their value. A name that is not on the line gives an empty string.
TEST(ParamUses, OneAssignmentOfALibraryLine) {
    EXPECT_EQ(ri_ParamAssignment(".param x=1 y={a b} z='c d'", "Y"), "y={a b}");
    EXPECT_EQ(ri_ParamAssignment(".param x=1 y={a b} z='c d'", "z"), "z='c d'");
    EXPECT_EQ(ri_ParamAssignment(".param x = 1", "x"), "x=1");
    EXPECT_EQ(ri_ParamAssignment(".param x=1", "w"), "");
}

}  // namespace
