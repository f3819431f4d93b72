// The `.PRINT` printout: block 22 byte for byte, and the three list-file
// reports over small hand-made result groups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "output/ResultsPrintout.h"
#include "platform/gorlith/VecReports.h"
#include "platform/gorlith/VecStore.h"

namespace fs = std::filesystem;

namespace {

// Puts the number together from its lowest byte up, so it works at unaligned offsets such as 17
// and on a host of either byte order. The cast to uint8_t matters: a negative char would otherwise
// be sign-extended and set all the higher bits.
int32_t read32(const char* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(p[i])) << (8 * i);
    return int32_t(u);
}

TEST(PrintBlock, SizesAndLayoutFollowTheBlockTable) {
    PrintSimulationResults r;
    r.kind = PrintTabulated;
    r.header.groupName = "tran1";
    r.header.parameterCount = 7;
    r.header.outputCode = 4;
    r.header.analysisName = "TRAN";  // does not travel
    // With the other texts empty and no items, the size is the 53 fixed bytes plus the 5
    // characters of "tran1". A size of 62 would mean that the analysis name was counted too.
    EXPECT_EQ(r.getBlockBytes(), 53u + 5);
    r.listFile = "rc.out";
    r.analysisCard = ".tran 1m";
    r.interpolate = true;
    r.step = 2e-5;
    r.items.push_back({"Interp", "TRAN", "v(out)"});
    // Fixed part, group name, list file and card, then the one item: 12 bytes for its three
    // lengths and 6 + 4 + 6 characters, 100 in all.
    const size_t bytes = 53 + 5 + 6 + 8 + 12 + 6 + 4 + 6;
    ASSERT_EQ(r.getBlockBytes(), bytes);
    // One byte more than the block needs, filled with a known value, shows a write past the end.
    std::vector<char> block(bytes + 1, '\x7f');
    char* cursor = block.data();
    r.writeBlock(cursor);
    EXPECT_EQ(size_t(cursor - block.data()), bytes);
    EXPECT_EQ(block[bytes], '\x7f');
    const char* p = block.data();
    EXPECT_EQ(read32(p), 0);
    EXPECT_EQ(read32(p + 4), 4);
    EXPECT_EQ(read32(p + 8), 5);
    EXPECT_EQ(std::string(p + 12, 5), "tran1");
    EXPECT_EQ(read32(p + 17), 7);  // header part: 4 + 9 + 4 bytes
    EXPECT_EQ(read32(p + 21), 6);
    // A text is a 4-byte length and its characters, so the three take 4 + 6, 4 + 8 and 4 + 0 bytes
    // and this part starts at byte 47. Its 25 bytes end at 72, and the item's 28 bring the block
    // to 100.
    const char* after = p + 21 + 10 + 12 + 4;  // list file, card, empty third text
    EXPECT_EQ(after[0], 1);                    // interpolate
    // The test sets none of the next three numbers, so they are what the block holds when the
    // caller leaves them alone.
    EXPECT_EQ(read32(after + 1), 50);
    EXPECT_EQ(read32(after + 5), 80);
    EXPECT_EQ(read32(after + 9), 13);
    double step;
    // Copied rather than read through a double pointer, because the step lies at byte 60, which is
    // not a multiple of 8.
    std::memcpy(&step, after + 13, 8);
    EXPECT_EQ(step, 2e-5);
    EXPECT_EQ(read32(after + 21), 1);
}

class Printout : public ::testing::Test {
protected:
    void SetUp() override {
        // The groups live outside the fixture, so they are cleared here and in TearDown to keep
        // tests from seeing each other's.
        vec_ClearCollection();
        dir = fs::path(::testing::TempDir()) / ("halvern-print-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        list = (dir / "rc.out").string();
        data = std::shared_ptr<VecDataFile>(VecDataFile::create(""));
    }
    void TearDown() override {
        vec_ClearCollection();
        fs::remove_all(dir);
    }
    // Makes a group with one division and returns the name it was given, which callers should use
    // instead of base. A row holds one value per name, or two (real, imaginary) when complex is
    // set: five names need ten numbers.
    std::string group(const char* base, const char* analysis, bool complex, std::vector<std::string> names,
                      std::vector<std::vector<double>> rows) {
        auto g = vec_MakeGroup(base, "rc");
        g->setString("Analysis", analysis);
        std::vector<VecVariable> vars;
        for (const std::string& n : names) vars.push_back({n, VecType::NoType});
        auto d = std::make_unique<VecDivision>(data, g->name(), vars, complex);
        d->begin("rc", "today", "plot", "", false);
        // No length goes along with the pointer, so a row that is too short is not noticed here.
        for (const auto& r : rows) d->append(r.data());
        d->finish();
        g->divisions().push_back(std::move(d));
        vec_SetCurrentGroup(g->name());
        return g->name();
    }
    PrintSimulationResults results(int kind, const std::string& groupName) {
        PrintSimulationResults r;
        r.kind = kind;
        r.header.groupName = groupName.c_str();
        r.listFile = list.c_str();
        // Five significant digits, which is why 1 - exp(-1) is expected as 6.3212e-01 in the
        // table.
        r.digits = 5;
        return r;
    }
    std::string text() {
        std::ifstream in(list);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
    std::string list;
    std::shared_ptr<VecDataFile> data;
};

TEST_F(Printout, TabulatedVectorsBoxTheCardAndSkipWhatCannotBeEvaluated) {
    // RC step, RC = 1: v(out) = 1 - exp(-t).
    const std::string g =
        group("tran", "TRAN", false, {"time", "v(out)"}, {{0, 0}, {1, 1 - std::exp(-1.0)}, {2, 1 - std::exp(-2.0)}});
    PrintSimulationResults r = results(PrintTabulated, g);
    r.analysisCard = ".tran 1 2";
    // The first text is the expression to evaluate and the third is the column heading. The three
    // items are a plain vector, one that does not exist, and an expression that is zero at each
    // point.
    r.items = {{":out", "TRAN", "v(out)"}, {":missing", "TRAN", "v(missing)"}, {"(:out)-(:out)", "TRAN", "zero"}};
    std::ofstream(list) << "before\n";
    r.deliver(true);
    const std::string out = text();
    // The report is added after the text already in the file and starts with a form feed on a line
    // of its own, then the box.
    EXPECT_EQ(out.rfind("before\n\f\n+", 0), 0u) << out;
    // "Analysis card: ".tran 1 2"" is 26 characters: the box stays 80 wide.
    EXPECT_NE(out.find("|" + std::string(30, ' ') + "Tabulated Vectors" + std::string(31, ' ') + "|"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Analysis card: \".tran 1 2\""), std::string::npos);
    EXPECT_NE(out.find("Cannot evaluate :missing\n"), std::string::npos);
    EXPECT_NE(out.find("time          v(out)        zero          \n"), std::string::npos) << out;
    EXPECT_NE(out.find("1.0000e+00    6.3212e-01    0.0000e+00    \n"), std::string::npos) << out;
    // The failed item is reported by its expression and gets no column, so its heading must not
    // turn up.
    EXPECT_EQ(out.find("v(missing)"), std::string::npos);

    // A card text of 100 characters (16 + 83 + 1) makes a box of 100 + 7.
    fs::remove(list);
    r.analysisCard = std::string(83, 'x').c_str();
    r.items = {{":out", "TRAN", "v(out)"}};
    r.interpolate = true;
    r.step = 0.5;
    r.deliver(true);
    const std::string wide = text();
    // The new file starts with a form feed and a line break, so the box begins at position 2, and
    // the distance from there to the next line break is its width.
    EXPECT_EQ(wide.find('\n', 2) - 2, 107u) << wide;
    // Interpolated at 0, 0.5, ... 2: the point at 0.5 lies half-way to the one at 1.
    EXPECT_NE(wide.find("5.0000e-01    3.1606e-01"), std::string::npos) << wide;
    // The last step, at the end of the data, is printed as well.
    EXPECT_NE(wide.find("2.0000e+00    8.6466e-01"), std::string::npos) << wide;
}

TEST_F(Printout, PoleZeroReportSortsNamesAsTextAndSaysWhenThereAreNone) {
    const std::string g =
        group("pz", "PZ", true, {"pole#2", "pole#10", "zero#1", "pole", "v(out)"}, {{-1, 0, -2, 3, -5, 0, 7, 7, 1, 1}});
    results(PrintPoleZero, g).deliver(true);
    const std::string out = text();
    EXPECT_NE(out.find("Pole-Zero Analysis"), std::string::npos);
    // As text, "pole#10" comes before "pole#2" because '1' sorts before '2'. The values are the
    // real and imaginary pairs of the row, and an imaginary part of zero is still written, as +0j.
    EXPECT_NE(out.find("\nPoles:\npole#10 = -2+3j\npole#2 = -1+0j\n\nZeros:\nzero#1 = -5+0j\n"), std::string::npos)
        << out;
    // A vector named just "pole", with no number sign, is not listed, though its value 7+7j is in
    // the group.
    EXPECT_EQ(out.find("pole = "), std::string::npos);

    // Reports are appended, so the first one has to go before the second is checked.
    fs::remove(list);
    results(PrintPoleZero, group("pz", "PZ", true, {"v(out)"}, {{1, 0}})).deliver(true);
    EXPECT_NE(text().find("\nNo poles nor zeros have been found\n"), std::string::npos) << text();
}

TEST_F(Printout, SensitivityReportLeavesGroundOutAndTheGroupWhole) {
    const std::string g = group("sens", "SENS", false, {"v(gnd)", "r1", "r2"}, {{0, -0.25, 0.25}});
    results(PrintSensitivity, g).deliver(true);
    const std::string out = text();
    EXPECT_NE(out.find("Sensitivity Analysis"), std::string::npos);
    EXPECT_NE(out.find("\nr1 = -0.25\nr2 = 0.25\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("gnd"), std::string::npos) << out;
    // Ground is missing from the report only; the group must still hold its three vectors in their
    // order.
    EXPECT_EQ(vec_GetVectorsInGroup(g), (std::vector<std::string>{"v(gnd)", "r1", "r2"}));
}

TEST_F(Printout, NothingToPrintAndNoFrontEndWriteAndSendNothing) {
    const std::string g = group("tran", "TRAN", false, {"time", "v(out)"}, {{0, 0}});
    PrintSimulationResults r = results(PrintNothing, g);
    r.items = {{":out", "TRAN", "v(out)"}};
    r.deliver(true);
    EXPECT_FALSE(fs::exists(list));
    // Static, so that the sender below can use it without a capture.
    static std::vector<int> sent;
    simdata_SetPrintResultsSender([](int id, const std::vector<char>& block) {
        sent.push_back(id);
        sent.push_back(int(block.size()));
        return true;
    });
    r.kind = PrintTabulated;
    r.deliver(false);
    EXPECT_FALSE(fs::exists(list));
    // Exactly one block was sent, under the expected id and as long as getBlockBytes says, and the
    // list file was not written on this path.
    EXPECT_EQ(sent, (std::vector<int>{kPrintResultsBlockId, int(r.getBlockBytes())}));
    // Taken out again both for the check that follows and so that later tests do not send into
    // this one's list.
    simdata_SetPrintResultsSender(nullptr);
    r.deliver(false);
    EXPECT_EQ(sent.size(), 2u);
}

}  // namespace
