// Definitions taken from ".lib file" libraries at the end of pass one, and
// their lines written to the import stream: only what the netlist uses,
// nested definitions whole, a model's base with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "RiTestSupport.h"

namespace {

TEST(Imports, UsedLibraryDefinitionsAreWrittenWholeAndOnce) {
    char folder[] = "/tmp/ri-imports-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string lib = std::string(folder) + "/parts.lib";
    std::ofstream(lib) << "* parts\n"
                          ".model base sw ron=3\n"
                          ".model kid ako:base sw roff=1meg\n"
                          ".model other sw\n"
                          ".subckt outer a\n"
                          ".subckt inner x\n"
                          "S1 x 0 x 0 kid\n"
                          ".ends inner\n"
                          "X1 a inner\n"
                          "X2 a inner\n"
                          ".ends outer\n";
    NetlistReader reader;
    reader.readStringList({"t", ".lib " + lib, "V1 a 0 1", "X1 a outer", "X2 a outer", ".model other sw"}, "n.cir",
                          true);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    reader.endPass1(out);
    std::fclose(out);
    EXPECT_EQ(std::string(text, size),
              ".model base sw ron=3\n"
              ".model kid ako:base sw roff=1meg\n"
              ".subckt outer a\n"
              ".subckt inner x\n"
              "S1 x 0 x 0 kid\n"
              ".ends inner\n"
              "X1 a inner\n"
              "X2 a inner\n"
              ".ends outer\n");
    std::free(text);
    EXPECT_NE(reader.findSubckt(nullptr, "outer"), nullptr);
    std::remove(lib.c_str());
    ::rmdir(folder);
}

}  // namespace
