// The Monte Carlo parameter log on real circuits: resistors whose values are
// given by distribution functions, in a circuit whose sweep job asks for
// Monte Carlo runs (so that the distributions are kept). Each "run" sets the
// drawn value on the instance, as the run's evaluation would, and hands the
// step to the log; the tests read the file back.
//
// Columns at numdgt 13 (d = 11) and name width 9: name 10, nominal 13, then
// per run a value of 13 and a deviation of 17 (30), so the first value and
// the first run label start at column 23, the second at 53, the third at 83.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ParamExpression.h"
#include "analysis/Jobs.h"
#include "analysis/OutputServices.h"
#include "monitor/ParamLog.h"
#include "platform/brismol/StringList.h"
#include "platform/brismol/Timer.h"

namespace {

// Pads with blanks on the right up to the width: col("1.1k", 13) is four characters and nine
// blanks. Text already that wide comes back whole, and the size test also keeps the unsigned
// subtraction from wrapping round.
std::string col(const std::string& text, size_t width) {
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

// Removes blanks only, so a form feed at the end of a line survives. Expected rows can therefore
// leave their last column unpadded.
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Each test gets its own folder and its own run record. A test builds its circuits with circuit(),
// model() and resistor(), steps the log, then compares the file through text(), lines() or body().
// circuit() hands over the path and the address of the record, so a test that needs another path
// must set it before calling circuit().
class ParamLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X's, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/halvern_plog_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/mclog.txt";
        line.analysisCard = ".op";
    }
    void TearDown() override {
        // The circuits go first, while the record they were given by address in circuit() still
        // exists and before their log's folder is removed. The error code form of remove_all
        // reports a failure without throwing out of TearDown.
        for (CktCircuit* c : circuits) ckt_DeleteCircuit(c);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A circuit of one analysis of the run: a three-run Monte Carlo sweep
    // job, the log file, and the run's analysis-line record.
    CktCircuit* circuit() {
        CktCircuit* c = nullptr;
        // The checks here are EXPECT because an ASSERT returns without a value, which a function
        // returning a pointer cannot do. The circuit is put in the list at once, so TearDown
        // deletes it whatever happens later in the test.
        EXPECT_EQ(ckt_NewCircuit(&c, "plog test", nullptr, 0), 0);
        circuits.push_back(c);
        CktNode* ground = nullptr;
        EXPECT_EQ(ckt_FindOrCreateNode(c, "0", nullptr, &ground), 0);
        JOB* sweep = nullptr;
        EXPECT_EQ(ana_CreateJob(c, "sweep", JString("sweep"), &sweep, nullptr), 0);
        IFparm row;
        EXPECT_TRUE(ana_FindJobParam(sweep, "monte", &row));
        // The job's count stays 3 in all tests, though they hand the log one, two, three or nine
        // steps. What ends a log is the last-step flag given to plog_WriteRun, not this number.
        ParamValue runs(3.0);
        EXPECT_EQ(ana_SetJobParam(sweep, row.paramId, &runs), 0);
        c->options->mcLogFile = ckt_InternName(c, path.c_str());
        // The record is shared by address. Circuits made one after the other in a test see the
        // same paramLogCreated, which is how a later analysis knows that the file was already
        // begun.
        ana_SetAnalysisLine(c, &line);
        return c;
    }

    GENmodel* model(CktCircuit* c, const char* name) {
        GENmodel* m = nullptr;
        const int rc = ckt_FindOrCreateModel(c, dev_FindDeviceType("Resistor"), &m, name, nullptr, nullptr, 0);
        EXPECT_TRUE(rc == 0 || rc == 3) << rc;
        return m;
    }

    // Every resistor goes between "a" and "0", since only its parameters matter here. A null value
    // leaves the resistance unset, so a test can make another parameter the only logged one.
    GENinstance* resistor(CktCircuit* c, GENmodel* m, const char* name, const char* value) {
        GENinstance* inst = nullptr;
        EXPECT_EQ(ckt_CreateInstance(c, m, &inst, name, 0), 0);
        EXPECT_EQ(ckt_ConnectInstance(c, inst, {"a", "0"}), 0);
        if (value) expression(c, inst, "resistance", value);
        return inst;
    }

    // An unknown keyword fails the test and gives -1, which avoids reading through a null row.
    static int instanceParamId(GENinstance* inst, const char* keyword) {
        IFparm* p = nullptr;
        EXPECT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p)) << keyword;
        return p ? p->paramId : -1;
    }

    // The parameter given as an expression, as the netlist reader gives it.
    void expression(CktCircuit* c, GENinstance* inst, const char* keyword, const char* text, int index = -1) {
        // The kind tells the setter that the text is an expression to keep, not a plain string or
        // number. The index picks an element of a vector parameter, as in "tc" with index 1; -1
        // means none. A failed ASSERT leaves only this helper, and the calling test goes on.
        ParamValue v;
        v.kind = PV_KIND_PARAMEXPR;
        v.scalar.text = text;
        ASSERT_EQ(ckt_SetInstanceParam(c, inst, instanceParamId(inst, keyword), &v, index), 0);
    }
    // The model counterpart of expression(). The parameter is looked up through the model itself,
    // so the id comes from that model's own table.
    void modelExpression(CktCircuit* c, GENmodel* m, const char* keyword, const char* text) {
        IFparm* p = nullptr;
        ASSERT_TRUE(dev_FindModelParam(keyword, m, &p)) << keyword;
        ParamValue v;
        v.kind = PV_KIND_PARAMEXPR;
        v.scalar.text = text;
        ASSERT_EQ(ckt_SetModelParam(c, m, p->paramId, &v, 0, -1), 0);
    }

    // What the run's evaluation does: the drawn value goes to the instance.
    void draw(CktCircuit* c, GENinstance* inst, double value) {
        // Sets the resistance only. Tests that vary another parameter set its drawn value
        // themselves before calling plog_WriteRun.
        ParamValue v(value);
        ASSERT_EQ(ckt_SetInstanceParam(c, inst, instanceParamId(inst, "resistance"), &v, -1), 0);
    }

    // One analysis of a Monte Carlo run of R1 over `values`, as the job
    // runner steps it (seeds 5, 6, ...).
    void monteCarlo(CktCircuit* c, GENinstance* r1, const std::vector<double>& values) {
        // For the values {1100, 950} the steps are (false, run 1, seed 5) and (true, run 2, seed
        // 6). The draw has to come before plog_WriteRun, which logs the value the instance holds
        // at that moment. The true flag on the last step makes the log write out a block that is
        // not yet full.
        plog_Open(c);
        for (size_t i = 0; i < values.size(); ++i) {
            draw(c, r1, values[i]);
            plog_WriteRun(c, i + 1 == values.size(), int(i) + 1, 5 + int(i));
        }
        plog_Close(c);
    }

    std::string text() const {
        // Binary mode keeps line ends and form feeds as they were written. A file that cannot be
        // opened gives an empty string, so a missing log shows up as a failed comparison and not
        // as a crash.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The file's lines, trailing blanks removed.
    std::vector<std::string> lines() const {
        // The newline that ends the file adds no further element, so a "" at the end of an
        // expected list stands for a real empty line. A page break stays as a line of its own
        // holding the form feed.
        std::vector<std::string> out;
        std::istringstream in(text());
        for (std::string l; std::getline(in, l);) out.push_back(rtrim(l));
        return out;
    }
    // The lines after the header box (its edge, its blank line after it).
    std::vector<std::string> body() const {
        std::vector<std::string> all = lines();
        // Stops just past the second line that starts with "+---", the lower edge. If the file has
        // fewer than two edges the check fails and the result is empty. Only the first header is
        // skipped, so this suits files holding one analysis.
        size_t edges = 0, i = 0;
        while (i < all.size() && edges < 2)
            if (all[i++].rfind("+---", 0) == 0) ++edges;
        EXPECT_EQ(edges, 2u);
        if (i < all.size()) ++i;  // the empty line closing the header
        return {all.begin() + static_cast<long>(i), all.end()};
    }
    static std::vector<std::string> errors(CktCircuit* c) {
        StringList list;
        ckt_GetErrors(c, list);
        // The texts are copied, because the list and its nodes are gone when this function
        // returns.
        std::vector<std::string> out;
        for (StringListNode* n = list.head; n; n = n->next) out.push_back(n->text.c_str());
        return out;
    }

    std::string dir, path;
    // Stands for one run of the program: its analyses share it, and a test starts a new run by
    // assigning a fresh record.
    AnalysisLineRecord line;
    std::vector<CktCircuit*> circuits;
};

TEST_F(ParamLogTest, TheHeaderIsABoxWithTitleDateAndAnalysisCard) {
    CktCircuit* c = circuit();
    GENinstance* r1 = resistor(c, model(c, "rmod"), "R1", "1k*gauss(0.1)");
    monteCarlo(c, r1, {1100});
    const std::vector<std::string> all = lines();
    // Ends the test here if lines are missing, since the checks below index up to all[9].
    ASSERT_GE(all.size(), 10u);
    const std::string edge = "+" + std::string(78, '-') + "+";
    const std::string sides = "|" + std::string(78, ' ') + "|";
    EXPECT_EQ(all[0], edge);
    EXPECT_EQ(all[1], sides);
    // Centred in the 78 columns between the sides (an odd blank goes right).
    EXPECT_EQ(all[2], "|" + std::string(26, ' ') + "Orvane parameter log file" + std::string(27, ' ') + "|");
    EXPECT_EQ(all[3], sides);
    EXPECT_EQ(all[4], "|" + std::string(31, ' ') + "Title: plog test" + std::string(31, ' ') + "|");
    const std::string date = std::string("Date: ") + sp_GetFormattedDate().c_str();
    // The length of the date text is not fixed, so its padding is worked out by the rule the other
    // lines show in numbers: the title has 25 characters, 78 - 25 = 53, which gives 26 blanks left
    // and 27 right.
    const size_t left = (78 - date.size()) / 2;
    EXPECT_EQ(all[5], "|" + std::string(left, ' ') + date + std::string(78 - left - date.size(), ' ') + "|");
    EXPECT_EQ(all[6], "|" + std::string(29, ' ') + "Analysis card: \".op\"" + std::string(29, ' ') + "|");
    EXPECT_EQ(all[7], edge);
    EXPECT_EQ(all[8], "");
    EXPECT_EQ(all[9], "Run 1: Seed=5");
}

TEST_F(ParamLogTest, ALongCardWidensTheBox) {
    line.analysisCard = (".tran 1n 1u " + std::string(80, 'x')).c_str();
    CktCircuit* c = circuit();
    resistor(c, model(c, "rmod"), "R1", "1k*gauss(0.1)");
    // No step is written: the header has to be there without any run.
    plog_Open(c);
    plog_Close(c);
    const std::vector<std::string> all = lines();
    ASSERT_GE(all.size(), 8u);
    // The card line is 16 + 92 + 1 = 109 characters; the box is 7 wider.
    EXPECT_EQ(all[0].size(), 116u);
    EXPECT_EQ(all[6].size(), 116u);
    // The closing quote straight after the last x shows that the card was not cut to fit.
    EXPECT_NE(all[6].find(std::string(80, 'x') + "\""), std::string::npos);
}

// The deviation is relative to the nominal value: (1100 - 1000) / 1000 = 100m, (950 - 1000) / 1000
// = -50m and 0.25 / 1000 = 250u. At this width a line holds (80 - 13 - 9 - 1) / 30 = 1 run, so
// each step fills a block and writes it at once.
TEST_F(ParamLogTest, Width80WritesOneBlockPerRunWithTheDeviations) {
    CktCircuit* c = circuit();
    GENinstance* r1 = resistor(c, model(c, "rmod"), "R1", "1k*gauss(0.1)");
    monteCarlo(c, r1, {1100, 950, 1000.25});
    const std::string labels = std::string(23, ' ');
    const std::string heading = "Device    Nom.         Value        (Dev.)";
    const std::vector<std::string> expected = {
        "Run 1: Seed=5", "", labels + "Run 1", heading, "R1....... 1k           1.1k         (100m)", "",
        "Run 2: Seed=6", "", labels + "Run 2", heading, "R1....... 1k           950          (-50m)", "",
        "Run 3: Seed=7", "", labels + "Run 3", heading, "R1....... 1k           1.00025k     (250u)", "",
    };
    EXPECT_EQ(body(), expected);
    EXPECT_TRUE(errors(c).empty());
}

TEST_F(ParamLogTest, Width200HoldsTheThreeRunsInOneBlock) {
    CktCircuit* c = circuit();
    // Room for (200 - 13 - 9 - 1) / 30 = 5 runs, so three do not fill the block and the last-step
    // flag writes it. The three seed lines then stand together ahead of the single table.
    c->options->width = 200;
    GENinstance* r1 = resistor(c, model(c, "rmod"), "R1", "1k*gauss(0.1)");
    monteCarlo(c, r1, {1100, 950, 1000.25});
    const std::string run = col("Run 1", 30) + col("Run 2", 30) + "Run 3";
    const std::string heading = "Device    Nom.         " + col(col("Value", 13) + "(Dev.)", 30) +
                                col(col("Value", 13) + "(Dev.)", 30) + col("Value", 13) + "(Dev.)";
    const std::string row = "R1....... " + col("1k", 13) + col("1.1k", 13) + col("(100m)", 17) + col("950", 13) +
                            col("(-50m)", 17) + col("1.00025k", 13) + "(250u)";
    const std::vector<std::string> expected = {
        "Run 1: Seed=5", "Run 2: Seed=6", "Run 3: Seed=7", "", std::string(23, ' ') + run, heading, row, "",
    };
    EXPECT_EQ(body(), expected);
}

TEST_F(ParamLogTest, RunLabelsOfEachBlockAreItsOwnRuns) {
    // Width 120: (120 - 13 - 9 - 1) / 30 = 3 runs a line, so nine runs make
    // three blocks, the last labelled 7, 8 and 9.
    CktCircuit* c = circuit();
    c->options->width = 120;
    GENinstance* r1 = resistor(c, model(c, "rmod"), "R1", "1k*gauss(0.1)");
    monteCarlo(c, r1, {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009});
    std::vector<std::string> labelLines, rows;
    for (const std::string& l : body()) {
        // The 23 leading blanks tell a label line from a seed line such as "Run 1: Seed=5", which
        // starts at the margin. Cutting at 23 drops the blanks here, and the name and nominal
        // value in the rows below.
        if (l.rfind(std::string(23, ' ') + "Run ", 0) == 0) labelLines.push_back(l.substr(23));
        if (l.rfind("R1.", 0) == 0) rows.push_back(l.substr(23));
    }
    const std::vector<std::string> expected = {
        col("Run 1", 30) + col("Run 2", 30) + "Run 3",
        col("Run 4", 30) + col("Run 5", 30) + "Run 6",
        col("Run 7", 30) + col("Run 8", 30) + "Run 9",
    };
    EXPECT_EQ(labelLines, expected);
    ASSERT_EQ(rows.size(), 3u);
    // The third row must hold the values of its own runs as well as their labels: run 7 drew 1007,
    // a deviation of 7 / 1000 = 7m.
    EXPECT_EQ(rows[2],
              col("1.007k", 13) + col("(7m)", 17) + col("1.008k", 13) + col("(8m)", 17) + col("1.009k", 13) + "(9m)");
}

// The name column is 9 wide at least and 30 at most; the eleven characters of "Rloadfeed12" make
// it 12. A run takes 30 columns at numdgt 13 and 20 at numdgt 8, which is the divisor in each
// case.
TEST_F(ParamLogTest, NamesWidthsAndValuesPerLine) {
    const std::string longName = "R" + std::string(39, 'x');  // 40 characters
    struct Case {
        int width, numdgt;
        std::string name;
        int nameWidth, perLine;
    } cases[] = {
        {80, 13, "R1", 9, 1},        // (80 - 13 - 9 - 1) / 30 = 1
        {200, 8, "R1", 9, 9},        // (200 - 8 - 9 - 1) / 20 = 9
        {200, 13, "Rload12", 9, 5},  // (200 - 13 - 9 - 1) / 30 = 5
        {200, 13, "Rloadfeed12", 12, 5},
        {40, 13, "R1", 9, 1},  // 17 / 30 is 0: at least one
        {80, 13, longName, 30, 1},
    };
    for (const Case& k : cases) {
        CktCircuit* c = circuit();
        // Both options must be set before plog_Open, because the layout is already fixed when the
        // log is closed without a single run. The log record can still be read after plog_Close.
        c->options->width = k.width;
        c->options->numdgt = k.numdgt;
        resistor(c, model(c, "rmod"), k.name.c_str(), "1k*gauss(0.1)");
        plog_Open(c);
        plog_Close(c);
        const ParamLog* log = plog_Get(c);
        EXPECT_EQ(log->nameWidth, k.nameWidth) << k.name << " at " << k.width;
        EXPECT_EQ(log->valuesPerLine, k.perLine) << k.name << " at " << k.width;
    }
}

// The 40 characters split into 30 on a line of their own and 10 on the next, which 20 dots fill up
// to the name width. The numbers follow on that second line, in their usual columns.
TEST_F(ParamLogTest, ALongNameRunsOverSeveralLinesBeforeItsNumbers) {
    const std::string name = "R" + std::string(39, 'x');
    CktCircuit* c = circuit();
    GENinstance* r = resistor(c, model(c, "rmod"), name.c_str(), "1k*gauss(0.1)");
    monteCarlo(c, r, {1100});
    // Name width 30: nominal at column 31, values at 31 + 13 = 44.
    const std::vector<std::string> expected = {
        "Run 1: Seed=5",
        "",
        std::string(44, ' ') + "Run 1",
        col("Device", 31) + col("Nom.", 13) + col("Value", 13) + "(Dev.)",
        name.substr(0, 30),
        name.substr(30) + std::string(20, '.') + " " + col("1k", 13) + col("1.1k", 13) + "(100m)",
        "",
    };
    EXPECT_EQ(body(), expected);
}

// A resistance goes by the bare instance name, other parameters add ":" and their keyword. A model
// parameter takes the model's name when two instances use it (RMOD), the instance's name when only
// one does (Rc for RONE), and no name when none does. Ignoring case puts "rb" before "Rc" and
// "RMOD"; by plain character codes it would come last.
TEST_F(ParamLogTest, EntriesAreNamedByTheirTargetAndSortedWithoutCase) {
    CktCircuit* c = circuit();
    c->options->width = 200;
    GENmodel* two = model(c, "RMOD");
    GENinstance* rb = resistor(c, two, "rb", "2k*gauss(0.1)");
    GENinstance* ra = resistor(c, two, "RA", "1k*gauss(0.1)");
    expression(c, ra, "tc1", "1m*gauss(0.1)");
    expression(c, ra, "tc", "2m*gauss(0.1)", 1);
    modelExpression(c, two, "tc1", "3m*gauss(0.1)");
    GENmodel* one = model(c, "RONE");
    resistor(c, one, "Rc", "3k");  // a constant value is not logged
    modelExpression(c, one, "tc1", "4m*gauss(0.1)");
    GENmodel* none = model(c, "RNONE");
    modelExpression(c, none, "tc1", "5m*gauss(0.1)");
    plog_Open(c);
    draw(c, ra, 1100);
    draw(c, rb, 2200);
    IFparm* tc1 = nullptr;
    ASSERT_TRUE(dev_FindModelParam("tc1", none, &tc1));
    ParamValue drawn(5.5e-3);
    ASSERT_EQ(ckt_SetModelParam(c, none, tc1->paramId, &drawn, 0, -1), 0);
    plog_WriteRun(c, true, 1, 5);
    plog_Close(c);

    std::vector<std::string> names;
    for (const ParamLogEntry& e : plog_Get(c)->entries) names.push_back(e.name.c_str());
    const std::vector<std::string> expected = {"", "RA", "RA:tc1", "RA:tc[1]", "rb", "Rc:tc1", "RMOD:tc1"};
    EXPECT_EQ(names, expected);
    // The model without instances has no name, but its value is read.
    const std::vector<std::string> b = body();
    ASSERT_EQ(b.size(), 12u);
    EXPECT_EQ(b[4], "......... " + col("5m", 13) + col("5.5m", 13) + "(100m)");
    EXPECT_EQ(b[5], "RA....... " + col("1k", 13) + col("1.1k", 13) + "(100m)");
    EXPECT_EQ(b[8], "rb....... " + col("2k", 13) + col("2.2k", 13) + "(100m)");
}

TEST_F(ParamLogTest, ANominalValueOfZeroHasNoDeviation) {
    CktCircuit* c = circuit();
    GENinstance* r1 = resistor(c, model(c, "rmod"), "R1", nullptr);
    // The nominal value of gauss(0.1) is 1, so this expression is nominally 0 and a relative
    // deviation would divide by zero. The log prints (0) instead, even though the drawn value is
    // 2m.
    expression(c, r1, "tc1", "gauss(0.1)-1");
    plog_Open(c);
    ParamValue drawn(0.002);
    ASSERT_EQ(ckt_SetInstanceParam(c, r1, instanceParamId(r1, "tc1"), &drawn, -1), 0);
    plog_WriteRun(c, true, 1, 5);
    plog_Close(c);
    const std::vector<std::string> b = body();
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[4], "R1:tc1... " + col("0", 13) + col("2m", 13) + "(0)");
}

TEST_F(ParamLogTest, RunLabelsCountTheFullestRowNotTheFirst) {
    // A parameter record that names neither instance nor model buffers
    // nothing; its empty name sorts it first. The block still holds R1's
    // run and says so.
    CktCircuit* c = circuit();
    GENmodel* m = model(c, "rmod");
    GENinstance* r1 = resistor(c, m, "R1", "1k*gauss(0.1)");
    // The call takes the address of the list pointer and may change it, so the result is stored
    // back in the model. That has to happen before monteCarlo opens the log.
    ParamExpressionList* list = m->hostData->expressions;
    ASSERT_EQ(
        expr_AddParamExpression(&list, instanceParamId(r1, "resistance"), -1, nullptr, nullptr, "2*gauss(0.1)", 0), 0);
    m->hostData->expressions = list;
    monteCarlo(c, r1, {1100});
    const std::vector<std::string> expected = {
        "Run 1: Seed=5",
        "",
        std::string(23, ' ') + "Run 1",
        "Device    Nom.         Value        (Dev.)",
        "......... 2",
        "R1....... 1k           1.1k         (100m)",
        "",
    };
    EXPECT_EQ(body(), expected);
}

// A constant resistance makes no entry. At one run a line, a logged value would have closed a
// block after run 1; with nothing held, both seed lines come first and only the last step writes a
// table, whose heading has no Value column.
TEST_F(ParamLogTest, WithoutStatisticalParametersTheLastStepWritesAnEmptyBlock) {
    CktCircuit* c = circuit();
    GENinstance* r1 = resistor(c, model(c, "rmod"), "R1", "1k");
    monteCarlo(c, r1, {1000, 1000});
    // The labels line holds no label (trimmed, it is empty), and no row follows.
    const std::vector<std::string> expected = {"Run 1: Seed=5", "Run 2: Seed=6", "", "", "Device    Nom.", ""};
    EXPECT_EQ(body(), expected);
}

TEST_F(ParamLogTest, TheRunsLaterAnalysesAppendAfterAPageBreak) {
    CktCircuit* first = circuit();
    monteCarlo(first, resistor(first, model(first, "rmod"), "R1", "1k*gauss(0.1)"), {1100});
    EXPECT_EQ(line.paramLogCreated, 1);
    // The next analysis of the run builds its own circuit.
    line.analysisCard = ".tran 1u 1m";
    CktCircuit* second = circuit();
    // The shared record already has paramLogCreated set, so this circuit's log appends to the file
    // instead of replacing it.
    monteCarlo(second, resistor(second, model(second, "rmod"), "R1", "1k*gauss(0.1)"), {950});
    const std::string t = text();
    const size_t page = t.find("\f\n");
    ASSERT_NE(page, std::string::npos);
    EXPECT_EQ(t.find("\f"), t.rfind("\f"));
    EXPECT_NE(t.find("\".op\""), std::string::npos);
    EXPECT_LT(t.find("(100m)"), page);
    // Skips the form feed and its newline: the second header's box starts right after the page
    // break.
    EXPECT_EQ(t.compare(page + 2, 3, "+--"), 0);
    EXPECT_GT(t.find("\".tran 1u 1m\""), page);
    EXPECT_GT(t.find("(-50m)"), page);

    // A new run replaces the file.
    line = AnalysisLineRecord();
    line.analysisCard = ".op";
    CktCircuit* third = circuit();
    monteCarlo(third, resistor(third, model(third, "rmod"), "R1", "1k*gauss(0.1)"), {1200});
    const std::string replaced = text();
    EXPECT_EQ(replaced.find("\f"), std::string::npos);
    EXPECT_EQ(replaced.find("(-50m)"), std::string::npos);
    EXPECT_NE(replaced.find("(200m)"), std::string::npos);
}

TEST_F(ParamLogTest, OpeningTwiceWritesOneHeader) {
    CktCircuit* c = circuit();
    GENinstance* r1 = resistor(c, model(c, "rmod"), "R1", "1k*gauss(0.1)");
    plog_Open(c);
    plog_Open(c);
    draw(c, r1, 1100);
    plog_WriteRun(c, true, 1, 5);
    plog_Close(c);
    plog_Open(c);  // closed, but still opened: nothing
    const std::string t = text();
    EXPECT_EQ(t.find("Orvane parameter log file"), t.rfind("Orvane parameter log file"));
    // By the last plog_Open the record says that the file exists, so a log that really opened
    // again would append a page break and a second header. Neither may appear.
    EXPECT_EQ(t.find("\f"), std::string::npos);
}

TEST_F(ParamLogTest, AnUnwritableLogGivesItsErrorOnceAndTheRunGoesOn) {
    // A folder cannot be opened as a file, not even by the superuser.
    path = dir;
    CktCircuit* c = circuit();
    GENinstance* r1 = resistor(c, model(c, "rmod"), "R1", "1k*gauss(0.1)");
    monteCarlo(c, r1, {1100, 950, 1000.25});
    const std::vector<std::string> expected = {"Cannot open parameter log file '" + dir + "'"};
    // Three steps try to write, yet one message is kept.
    EXPECT_EQ(errors(c), expected);
    // The run's later analyses still try, and append.
    EXPECT_EQ(line.paramLogCreated, 1);
}

TEST_F(ParamLogTest, ValuesThatCouldNotBeWrittenAreNotShownUnderLaterRuns) {
    // The log's folder appears only after the first run.
    const std::string folder = dir + "/later";
    path = folder + "/mclog.txt";
    CktCircuit* c = circuit();
    GENinstance* r1 = resistor(c, model(c, "rmod"), "R1", "1k*gauss(0.1)");
    plog_Open(c);
    draw(c, r1, 1100);
    plog_WriteRun(c, false, 1, 5);
    // At one run a line this step was due to write its block, and the missing folder made it fail.
    // If its 1100 stayed held, it would turn up beside or in place of 950 under the label of run
    // 2.
    EXPECT_EQ(errors(c).size(), 1u);
    std::filesystem::create_directory(folder);
    draw(c, r1, 950);
    plog_WriteRun(c, true, 2, 6);
    plog_Close(c);
    const std::vector<std::string> expected = {
        "Run 2: Seed=6",
        "",
        std::string(23, ' ') + "Run 2",
        "Device    Nom.         Value        (Dev.)",
        "R1....... 1k           950          (-50m)",
        "",
    };
    // Compares the whole file with lines(): the header was lost when the log could not be opened,
    // so body() would find no edges and fail.
    EXPECT_EQ(lines(), expected);
}

// The tests above call the plog_ functions directly and would not notice a table entry that was
// left empty or pointed elsewhere. Comparing the addresses checks this without a circuit.
TEST(ParamLogServices, TheJobRunnerReachesTheLogThroughTheMonitoringTable) {
    const AnalysisMonitorServices& s = ana_GetMonitorServices();
    EXPECT_EQ(s.openParamLog, &plog_Open);
    EXPECT_EQ(s.writeParamLogRun, &plog_WriteRun);
    EXPECT_EQ(s.closeParamLog, &plog_Close);
}

}  // namespace
