// The DC operating point analysis run: its output point through run
// control's output services (a recording double here), and the boxed
// operating-point report in its own file or in the list file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "TestCircuit.h"
#include "analysis/Accept.h"
#include "analysis/OutputServices.h"
#include "Ckt/CktMode.h"
#include "analysis/DcOp.h"
#include "analysis/EngineState.h"
#include "analysis/JobRunState.h"
#include "analysis/Jobs.h"
#include "platform/brismol/Timer.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {
// What the analysis handed to the output services.
struct OutputLog {
    int opens = 0;
    int closes = 0;
    int openCode = 0;
    int writeCode = 0;
    std::string analysisName;
    // Each number starts at -1, which the checks in these tests do not expect, so a value that
    // recordOpen failed to copy shows up as a mismatch.
    int outputCount = -1, valueType = -1, kindCode = -1, operatingPoint = -1, localData = -1;
    std::vector<std::pair<std::string, int>> records;
    // reference, real and imag grow by one entry per written point, so the same index in the three
    // lists belongs to the same point.
    std::vector<double> reference;
    std::vector<std::vector<double>> real, imag;
    AnalysisOutput* closed = nullptr;
    std::vector<std::pair<int, double>> soaChecks;
    int reportHooks = 0;
};
// The recorders below are free functions with no object of their own, so they share this log.
// SetUp replaces it with a fresh one before each test.
OutputLog g_log;
// Any non-null handle stands for an open output.
AnalysisOutput* const kOutput = reinterpret_cast<AnalysisOutput*>(&g_log);

// Copies the request into the log, then answers with the scripted openCode. The scalar fields keep
// the last request, while records are appended, so a second open in one test would extend that
// list.
int recordOpen(OutputRequest* r) {
    ++g_log.opens;
    g_log.analysisName = r->analysisName ? r->analysisName : "";
    g_log.outputCount = r->outputCount;
    g_log.valueType = r->valueType;
    g_log.kindCode = r->kindCode;
    g_log.operatingPoint = r->operatingPoint;
    g_log.localData = r->localData;
    for (int i = 0; i < r->outputCount; ++i) g_log.records.emplace_back(r->records[i].name, r->records[i].kind);
    // The handle is filled in even when openCode is an error. A failed open therefore still leaves
    // the run something to close, which OutputFailuresFailTheRun counts.
    r->output = kOutput;
    r->groupName = "op1";
    return g_log.openCode;
}

// Logs the point before returning writeCode, so a write that is scripted to fail still appears in
// the lists.
int recordPoint(CktCircuit*, AnalysisOutput*, double x, const double* re, const double* im, int n, uint8_t) {
    g_log.reference.push_back(x);
    g_log.real.emplace_back(re, re + n);
    // A real point comes with a null im. It is stored as an empty vector, which keeps imag in step
    // with real and lets a test tell the two forms apart.
    g_log.imag.emplace_back(im ? std::vector<double>(im, im + n) : std::vector<double>());
    return g_log.writeCode;
}

int recordClose(AnalysisOutput* output, AnalysisLineRecord*) {
    ++g_log.closes;
    g_log.closed = output;
    return 0;
}

// Binary mode keeps line ends and form feeds as written. A file that cannot be opened gives an
// empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A framed line of the 80-wide box with the given blanks on each side.
std::string framed(int left, const std::string& text, int right) {
    // The width is not checked here: left, text and right must add up to 78. For a text of odd
    // length the spare blank goes to the right, as in "Title: test" with 33 + 11 + 34 = 78.
    return "|" + std::string(static_cast<size_t>(left), ' ') + text + std::string(static_cast<size_t>(right), ' ') +
           "|\n";
}
const std::string kEdge = "+" + std::string(78, '-') + "+\n";
const std::string kSides = framed(78, "", 0);

// Values start after 30 characters: "in" has 2 and takes 28 blanks, "mid" takes 27 and "V1#p"
// takes 26. The form feed puts the device section on a new page, and its heading comes last
// because the text of the monitor hook follows it.
const std::string kNodeSection =
    "\nNODE VOLTAGES AND BRANCH CURRENTS\n=================================\n\n"
    "in" +
    std::string(28, ' ') +
    "10\n"
    "mid" +
    std::string(27, ' ') +
    "7.5\n"
    "V1#p" +
    std::string(26, ' ') +
    "-2.5m\n"
    "\f\n"
    "DEVICE OPERATING POINT VALUES\n=============================\n\n";
}  // namespace

// Runs ana_OpRun on a small circuit with the output and monitor services replaced by recorders.
// SetUp must install these before run(), and a test picks the report's target by setting
// opInfoFile or line.listFile.
class OpAnalysis : public CircuitFixture {
protected:
    void SetUp() override {
        CircuitFixture::SetUp();
        g_log = OutputLog();
        AnalysisOutputServices out;
        out.openOutput = recordOpen;
        out.writePoint = recordPoint;
        out.closeOutput = recordClose;
        ana_SetOutputServices(out);
        AnalysisMonitorServices mon;
        mon.checkPoint = [](CktCircuit*, int mode, double x) { g_log.soaChecks.emplace_back(mode, x); };
        // Stands in for the device tables. The fixed text shows where in the report the hook is
        // called, and the counter shows whether a report was written at all.
        mon.writeOperatingPoints = [](CktCircuit*, FILE* f) {
            ++g_log.reportHooks;
            std::fputs("<device tables>\n", f);
        };
        ana_SetMonitorServices(mon);
        // The process id and the test name together keep test processes that run at the same time
        // out of each other's directories.
        dir =
            std::filesystem::temp_directory_path() / ("halvern-op-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        infoPath = (dir / "op.txt").string();
        line.analysisCard = ".op";
        // The circuit is given the address of the member, not a temporary, because the run writes
        // resultGroupName back into this record and the tests read it there.
        ana_SetAnalysisLine(ckt, &line);
    }
    // Empty services go in before the circuit is torn down, so later tests do not reach these
    // recorders. The error_code form of remove_all reports a failure without throwing.
    void TearDown() override {
        ana_SetOutputServices(AnalysisOutputServices());
        ana_SetMonitorServices(AnalysisMonitorServices());
        CircuitFixture::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Hand values: 10 V across 1k + 3k gives 2.5 mA, so mid sits at 2.5 mA * 3k = 7.5 V. The
    // elements and the job are created before setup().
    void divider() {
        vsource("V1", "in", "0", 10.0);
        resistor("R1", "in", "mid", 1000.0);
        resistor("R2", "mid", "0", 3000.0);
        JOB* job = nullptr;
        ASSERT_EQ(ana_CreateJob(ckt, "DCOP", JString("op"), &job, nullptr), 0);
        ASSERT_EQ(setup(), 0);
        ckt->analysisKind = AnalysisKindDcOp;
    }
    // Each call gets a new JobRunState, so two runs in one test share the circuit but not the run
    // state. An empty label leaves the step line out of the report.
    int run(const char* stepLabel = "") {
        JobRunState state;
        state.stepLabel = stepLabel;
        return ana_OpRun(ckt, &state);
    }

    std::filesystem::path dir;
    std::string infoPath;
    AnalysisLineRecord line;
};

TEST_F(OpAnalysis, DividerWritesOnePointAndItsOwnReportFile) {
    divider();
    ckt->options->opInfoFile = infoPath.c_str();
    ASSERT_EQ(run(), 0);

    EXPECT_EQ(g_log.opens, 1);
    EXPECT_EQ(g_log.analysisName, "DCOP");
    EXPECT_EQ(g_log.outputCount, 3);
    EXPECT_EQ(g_log.valueType, 4);
    EXPECT_EQ(g_log.kindCode, 1);
    EXPECT_EQ(g_log.operatingPoint, 1);
    const std::vector<std::pair<std::string, int>> records = {{"in", 2}, {"mid", 2}, {"V1#p", 3}};
    EXPECT_EQ(g_log.records, records);
    // One real point at x = 0: 10 V, 7.5 V and the source current -2.5 mA.
    ASSERT_EQ(g_log.real.size(), 1u);
    EXPECT_EQ(g_log.reference[0], 0.0);
    ASSERT_EQ(g_log.real[0].size(), 3u);
    // Equation numbers start at 1 and the written row starts at 0, hence the subtraction.
    EXPECT_NEAR(g_log.real[0][static_cast<size_t>(eq("in") - 1)], 10.0, 1e-12);
    EXPECT_NEAR(g_log.real[0][static_cast<size_t>(eq("mid") - 1)], 7.5, 1e-12);
    EXPECT_NEAR(g_log.real[0][static_cast<size_t>(eq("V1#p") - 1)], -2.5e-3, 1e-15);
    EXPECT_TRUE(g_log.imag[0].empty());
    // The final point goes to the safe-operating-area check with mode 1.
    ASSERT_EQ(g_log.soaChecks.size(), 1u);
    EXPECT_EQ(g_log.soaChecks[0], std::make_pair(1, 0.0));
    // Closed once, and the job no longer holds it; the run learns its group.
    EXPECT_EQ(g_log.closes, 1);
    EXPECT_EQ(g_log.closed, kOutput);
    EXPECT_EQ(ckt->currentJob->output, nullptr);
    EXPECT_EQ(line.resultGroupName, JString("op1"));

    // Own-file layout: product title, circuit title, date and card, no step line.
    const std::string expected = kEdge + kSides + framed(22, "Halvern DC OPERATING POINT RESULTS", 22) + kSides +
                                 framed(33, "Title: test", 34) + "DATE" + framed(29, "Analysis card: \".op\"", 29) +
                                 kEdge + kNodeSection + "<device tables>\n";
    // The date changes from run to run, so its whole line is swapped for the word DATE before the
    // exact comparison.
    std::string report = readFile(infoPath);
    const std::string date = "Date: " + sp_GetFormattedDate().str();
    const size_t at = report.find(date);
    ASSERT_NE(at, std::string::npos) << report;
    // The search goes back to the newline before the date and forward to the one after it, so the
    // cut covers the frame and the newline. That makes 80 characters plus 1, the 81 expected
    // below.
    const size_t lineStart = report.rfind('\n', at) + 1;
    const size_t lineEnd = report.find('\n', at) + 1;
    EXPECT_EQ(lineEnd - lineStart, 81u);  // the date line keeps the box width
    report.replace(lineStart, lineEnd - lineStart, "DATE");
    EXPECT_EQ(report, expected);
    EXPECT_THAT(report, Not(HasSubstr("Step: ")));
    EXPECT_EQ(g_log.reportHooks, 1);
}

// With no opInfoFile the report goes to the list file. There it starts with a form feed, leaves
// out the circuit title and date, and has a blank framed line after the step.
TEST_F(OpAnalysis, ListFileLayoutAndStepLine) {
    divider();
    FILE* list = std::tmpfile();
    line.listFile = list;
    ASSERT_EQ(run("R1=2k"), 0);
    const std::string expected = "\f\n" + kEdge + kSides + framed(26, "DC OPERATING POINT RESULTS", 26) + kSides +
                                 framed(29, "Analysis card: \".op\"", 29) + framed(33, "Step: R1=2k", 34) + kSides +
                                 kEdge + kNodeSection + "<device tables>\n";
    EXPECT_EQ(readStream(list), expected);
    std::fclose(list);
}

TEST_F(OpAnalysis, NoOpInfoWritesThePointButNoReport) {
    divider();
    FILE* list = std::tmpfile();
    line.listFile = list;
    ckt->options->noOpInfo = 1;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(g_log.real.size(), 1u);
    EXPECT_EQ(readStream(list), "");
    std::fclose(list);
    // The same option is now tried with a file of its own; the list file part above covers the
    // other target.
    ckt->options->opInfoFile = infoPath.c_str();
    ASSERT_EQ(run(), 0);
    EXPECT_FALSE(std::filesystem::exists(infoPath));
    EXPECT_EQ(g_log.reportHooks, 0);
}

// Both runs name the same path, and the second must replace the first report instead of adding to
// it.
TEST_F(OpAnalysis, OwnFileHoldsOnlyTheLastStep) {
    divider();
    ckt->options->opInfoFile = infoPath.c_str();
    ASSERT_EQ(run("R1=1k"), 0);
    ASSERT_EQ(run("R1=2k"), 0);
    const std::string report = readFile(infoPath);
    EXPECT_THAT(report, HasSubstr(framed(33, "Step: R1=2k", 34)));
    EXPECT_THAT(report, Not(HasSubstr("R1=1k")));
    // The first and the last match are at the same place, so the title occurs once.
    EXPECT_EQ(report.find("DC OPERATING POINT RESULTS"), report.rfind("DC OPERATING POINT RESULTS"));
}

TEST_F(OpAnalysis, UnopenableReportFileIsAnErrorButNotAFailure) {
    divider();
    // The directory "missing" is never created, so opening the file fails. The point has been
    // written by then, and the run reports one error with the path but still returns 0.
    const std::string bad = (dir / "missing" / "op.txt").string();
    ckt->options->opInfoFile = bad.c_str();
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(g_log.real.size(), 1u);
    const std::vector<std::string> err = errors();
    ASSERT_EQ(err.size(), 1u);
    EXPECT_THAT(err[0], HasSubstr(bad));
    EXPECT_EQ(g_log.reportHooks, 0);
}

TEST_F(OpAnalysis, OutputFailuresFailTheRun) {
    // A point that could not be written is not a successful analysis.
    divider();
    g_log.writeCode = E_WRITEDATAERROR;
    EXPECT_EQ(run(), E_WRITEDATAERROR);
    EXPECT_EQ(g_log.closes, 1);  // the output is still closed
    g_log.writeCode = 0;
    // In the second run the write would succeed and the open fails instead. Its code must come
    // back from the run, and the count of 2 shows that the handle was closed here too.
    g_log.openCode = ER_GENERAL;
    EXPECT_EQ(run(), ER_GENERAL);
    EXPECT_EQ(g_log.closes, 2);
}

// Two sources force different voltages on node a, so the solve fails. Output is opened after a
// successful solve, which is why neither an open nor a report file is expected.
TEST_F(OpAnalysis, FailedSolveOpensNoOutput) {
    vsource("V1", "a", "0", 1.0);
    vsource("V2", "a", "0", 2.0);
    JOB* job = nullptr;
    ASSERT_EQ(ana_CreateJob(ckt, "DCOP", JString("op"), &job, nullptr), 0);
    ASSERT_EQ(setup(), 0);
    ckt->options->opInfoFile = infoPath.c_str();
    EXPECT_EQ(run(), ER_SINGULAR);
    EXPECT_EQ(g_log.opens, 0);
    EXPECT_EQ(g_log.closes, 0);
    EXPECT_FALSE(std::filesystem::exists(infoPath));
}

TEST_F(OpAnalysis, ReportLoadKeepsTheSolutionVectors) {
    divider();
    ASSERT_EQ(run(), 0);
    const int n = 3;
    // The n + 1 entries cover index 0 and the three equations. The copies are taken before the
    // report is written, because its device load works on the same vectors and has to put them
    // back exactly.
    std::vector<long double> rhs(ckt->rhs, ckt->rhs + n + 1), old(ckt->rhsOld, ckt->rhsOld + n + 1);
    ckt->options->opInfoFile = infoPath.c_str();
    EXPECT_EQ(ana_OpWriteResultsFile(ckt, ""), 0);
    EXPECT_EQ(std::vector<long double>(ckt->rhs, ckt->rhs + n + 1), rhs);
    EXPECT_EQ(std::vector<long double>(ckt->rhsOld, ckt->rhsOld + n + 1), old);
    // The devices saw a small-signal operating-point load.
    EXPECT_EQ(ckt->mode, CktMode::DcOp | CktMode::InitSmallSig);
}

TEST_F(OpAnalysis, NoFileNoReport) {
    divider();
    ana_SetAnalysisLine(ckt, nullptr);  // the empty record between runs: no list file
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(g_log.reportHooks, 0);
    EXPECT_EQ(ana_GetAnalysisLine(ckt)->resultGroupName, JString(""));  // never written
}

TEST_F(OpAnalysis, SolutionPointSkipsSoaCheckDuringPseudoTransientAndComplexFormScales) {
    TestTwoTerminal* v1 = vsource("V1", "in", "0", 2.0);
    resistor("R1", "in", "0", 1000.0);
    // A multiplier other than 1 is needed to see the scaling below: 2e-3 * 4 = 8e-3 and 1e-3 * 4 =
    // 4e-3, while the node voltage stays at 1.5.
    v1->gen.multiplier = 4;
    ASSERT_EQ(operatingPoint(), 0);
    ckt->ptaActive = 1;
    EXPECT_EQ(ana_WriteSolutionPoint(ckt, 0.5, kOutput, 0), 0);
    // Cleared before the complex write, so the missing check there comes from the complex form and
    // not from the pseudo-transient flag.
    ckt->ptaActive = 0;
    EXPECT_TRUE(g_log.soaChecks.empty());

    const int in = eq("in"), br = eq("V1#p");
    ckt->rhs[in] = 1.5;
    ckt->irhs[in] = -0.5;
    ckt->rhs[br] = 2e-3;
    ckt->irhs[br] = 1e-3;
    EXPECT_EQ(ana_WriteComplexSolutionPoint(ckt, 1e3, kOutput), 0);
    // The real point at 0.5 is entry 0, so the complex point is entry 1.
    ASSERT_EQ(g_log.real.size(), 2u);
    EXPECT_EQ(g_log.reference[1], 1e3);
    EXPECT_DOUBLE_EQ(g_log.real[1][static_cast<size_t>(in - 1)], 1.5);
    EXPECT_DOUBLE_EQ(g_log.imag[1][static_cast<size_t>(in - 1)], -0.5);
    EXPECT_DOUBLE_EQ(g_log.real[1][static_cast<size_t>(br - 1)], 8e-3);  // branch scaled by the multiplier
    EXPECT_DOUBLE_EQ(g_log.imag[1][static_cast<size_t>(br - 1)], 4e-3);
    EXPECT_TRUE(g_log.soaChecks.empty());  // the complex form has no check
}
