// Outputs of a run that appends to an earlier group: further divisions of
// that group, no aliases made again, and the requests that ask to be left out.
#include <gtest/gtest.h>

#include <filesystem>

#include "Ri/RiBuild.h"
#include "output/AnalysisOutput.h"

namespace fs = std::filesystem;

namespace {

TEST(AppendOutput, AnAppendingOutputIsADivisionOfTheGroupAndMakesNoAliases) {
    vec_ClearCollection();
    RiBuild b = ri_BuildNetlistLines({"t", "V1 in 0 1", "R1 in out 1k", "R2 out 0 1k", ".dc V1 0 1 1"});
    ASSERT_TRUE(b.ok) << b.messages();
    const OutputRecord records[] = {{"in", 0, 2}, {"out", 0, 2}, {"V1#p", 0, 3}};
    OutputRunContext context;
    context.dataFile = VecDataFile::create("");
    ASSERT_TRUE(context.dataFile);
    auto open = [&](const char* division) {
        OutputRequest r;
        r.circuit = b.deck->circuit();
        r.owner = b.deck.get();
        r.analysisName = "DC";
        r.referenceName = "V1";
        r.records = records;
        r.outputCount = 3;
        r.divisionName = division;
        std::string error;
        AnalysisOutput* out = AnalysisOutput::open(r, context, error);
        EXPECT_TRUE(out) << error;
        return out;
    };
    AnalysisOutput* first = open("");
    ASSERT_TRUE(first);
    const std::string group = first->group().name();
    EXPECT_EQ(vec_GetCurrentGroup(), group);
    // The "n" currents are aliases of the "p" ones.
    const size_t aliases = first->group().aliases().size();
    EXPECT_EQ(aliases, 3u);
    EXPECT_EQ(first->group().aliasExpression("R1#n"), "-:R1#p");
    first->close();
    delete first;

    context.appendGroup = group;
    AnalysisOutput* second = open("R2=2000");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->appending());
    EXPECT_EQ(second->group().name(), group);
    EXPECT_EQ(second->group().divisions().size(), 2u);
    EXPECT_EQ(second->division()->name(), "R2=2000");
    EXPECT_EQ(second->group().aliases().size(), aliases);
    second->close();
    delete second;

    // A request that asks to be left out then gets no output and no error.
    OutputRequest skip;
    skip.analysisName = "DCOP";
    skip.operatingPoint = 1;
    skip.noOutputInDivision = 1;
    std::string error;
    EXPECT_EQ(AnalysisOutput::open(skip, context, error), nullptr);
    EXPECT_TRUE(error.empty()) << error;
    context.appendGroup = "nosuch";
    EXPECT_EQ(AnalysisOutput::open(skip, context, error), nullptr);
    EXPECT_TRUE(error.empty());
    skip.noOutputInDivision = 0;
    EXPECT_EQ(AnalysisOutput::open(skip, context, error), nullptr);
    EXPECT_EQ(error, "The group 'nosuch' doesn't exist.");
    vec_ClearCollection();
}

TEST(AppendOutput, RunLabelsNameDivisions) {
    for (const auto& [label, division] : std::vector<std::pair<std::string, std::string>>{
             {"R1=10k", "R1=10000"}, {"R1 2.5m", "R1=0.0025"}, {"step3", "step3"}, {"", ""}, {"T = 27", "T=27"}})
        EXPECT_EQ(simdata_LabelDivision(label), division) << label;
}

}  // namespace
