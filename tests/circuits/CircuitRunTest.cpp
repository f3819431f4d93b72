// `halvern deck.cir` as a user runs it: the exit status, the console, the list
// file beside the netlist and the raw file, checked against hand-worked values.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../support/RawReader.h"
#include "../support/ScratchFolders.h"

namespace fs = std::filesystem;

// An address-space limit cannot be set under the address sanitizer, whose
// shadow memory reserves terabytes.
#if defined(__SANITIZE_ADDRESS__)
#define HALVERN_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVERN_TESTS_UNDER_ASAN 1
#endif
#endif

namespace {

const std::string kEngine = std::string(HALVERN_BIN_DIR) + "/halvern";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct DeckRun {
    fs::path dir;
    int status = -1;
    std::string out, err;
    std::string list() const { return readFile(dir / (stem + ".out")); }
    fs::path raw() const { return dir / (stem + ".raw"); }
    std::string stem;
};

// Copies the netlist into a scratch folder and starts the engine on it there,
// standard input from `input`, its address space limited to `addressSpace`
// bytes when given; the caller waits. A `text` given is written under the
// netlist's name in place of its file.
pid_t start(const std::string& netlist, DeckRun& r, const std::string& input = "", const std::string& text = "",
            rlim_t addressSpace = 0) {
    static int counter = 0;
    r.dir = fs::path(::testing::TempDir()) /
            ("halvern-circuit-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    // A folder left by an earlier process of the same id is not this run's.
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    scratch::removeAfterPassingRun(r.dir);
    if (text.empty())
        fs::copy_file(fs::path(HALVERN_CIRCUITS_DIR) / netlist, r.dir / netlist);
    else
        std::ofstream(r.dir / netlist) << text;
    r.stem = fs::path(netlist).stem().string();
    std::ofstream(r.dir / "stdin") << input;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(r.dir.c_str()) != 0) ::_exit(127);
        const int in = ::open("stdin", O_RDONLY), out = ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644),
                  err = ::open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (addressSpace) {
            const rlimit limit{addressSpace, addressSpace};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        ::execl(kEngine.c_str(), kEngine.c_str(), netlist.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void finish(pid_t pid, DeckRun& r) {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readFile(r.dir / "stdout");
    r.err = readFile(r.dir / "stderr");
}

DeckRun runDeck(const std::string& netlist) {
    DeckRun r;
    finish(start(netlist, r), r);
    return r;
}

const rawtest::Plot* plotNamed(const std::vector<rawtest::Plot>& plots, const std::string& name) {
    for (const auto& p : plots)
        if (p.fields.at("plotname") == name) return &p;
    return nullptr;
}

// Reads the plots of a run's raw file; a file that does not read fails with
// the reader's error.
::testing::AssertionResult readPlots(const DeckRun& r, std::vector<rawtest::Plot>& plots) {
    std::string error;
    if (rawtest::readRawFile(r.raw().string(), plots, error)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error;
}

constexpr double kRC = 1e3 * 1.591549e-6;
constexpr double kCorner = 1.0 / (2 * M_PI * kRC);

TEST(CircuitRun, RcLowPassWritesTheListFileAndRawFileWithAnalyticResults) {
    DeckRun r = runDeck("rc_lowpass.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string list = r.list();
    EXPECT_TRUE(contains(list, "TITLE:   RC low-pass: operating point, DC sweep, AC and step response")) << list;
    EXPECT_TRUE(contains(list, "NETLIST: ")) << list;
    EXPECT_TRUE(contains(list, "R1 in out 1k")) << list;  // the input-deck listing
    EXPECT_TRUE(contains(list, "Tabulated Vectors")) << list;
    EXPECT_TRUE(contains(list, "Run statistics")) << list;

    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    // The AC analysis writes its operating point as a plot of its own.
    ASSERT_EQ(plots.size(), 5u);

    const rawtest::Plot* op = plotNamed(plots, "Operating Point");
    ASSERT_TRUE(op);
    ASSERT_EQ(op->points, 1u);
    EXPECT_NEAR(op->real("v(out)")[0], 1.0, 1e-9);
    EXPECT_NEAR(op->real("i(v1)")[0], 0.0, 1e-12);

    const rawtest::Plot* dc = plotNamed(plots, "DC transfer characteristic");
    ASSERT_TRUE(dc);
    ASSERT_EQ(dc->points, 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(dc->re[0][i], 0.5 * double(i), 1e-12);
        EXPECT_NEAR(dc->real("v(out)")[i], 0.5 * double(i), 1e-9);
    }

    const rawtest::Plot* ac = plotNamed(plots, "AC Analysis");
    ASSERT_TRUE(ac);
    ASSERT_TRUE(ac->complex);
    ASSERT_EQ(ac->points, 41u);  // 10 points a decade over 4 decades
    bool sawCorner = false;
    for (size_t i = 0; i < ac->points; ++i) {
        const double f = ac->real("frequency")[i];
        const double mag = std::hypot(ac->real("v(out)")[i], ac->imag("v(out)")[i]);
        EXPECT_NEAR(mag, 1 / std::sqrt(1 + (f / kCorner) * (f / kCorner)), 1e-6) << f;
        if (std::fabs(f - 100.0) < 1e-6) {
            sawCorner = true;
            EXPECT_NEAR(20 * std::log10(mag), -3.0103, 1e-3);
            EXPECT_NEAR(std::atan2(ac->imag("v(out)")[i], ac->real("v(out)")[i]) * 180 / M_PI, -45.0, 0.01);
            // At the corner v(out) = 1 / (1 + j): the loop current (1 - v(out)) / R
            // = (0.5 + 0.5j) mA runs through R1 and C1 and out of the source.
            for (const char* current : {"i(R1#p)", "i(C1#p)"}) {
                ASSERT_EQ(ac->real(current).size(), ac->points) << current;
                EXPECT_NEAR(ac->real(current)[i], 0.5e-3, 1e-8) << current;
                EXPECT_NEAR(ac->imag(current)[i], 0.5e-3, 1e-8) << current;
            }
            EXPECT_NEAR(ac->real("i(V1)")[i], -0.5e-3, 1e-8);
            EXPECT_NEAR(ac->imag("i(V1)")[i], -0.5e-3, 1e-8);
        }
    }
    EXPECT_TRUE(sawCorner);

    const rawtest::Plot* tran = plotNamed(plots, "Transient Analysis");
    ASSERT_TRUE(tran);
    ASSERT_GT(tran->points, 20u);
    const auto& t = tran->real("time");
    const auto& v = tran->real("v(out)");
    EXPECT_NEAR(t.back(), 10e-3, 1e-12);
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] < 0.1e-3) continue;
        const double expected = 1 - std::exp(-t[i] / kRC);
        EXPECT_NEAR(v[i], expected, 1e-3 * expected) << "t=" << t[i];
    }
}

// A lossy line has two branch unknowns, one per port: each is written under
// its own name, with the currents into its other pins beside them. The
// matched line carries 1 V / 100 ohm = 10 mA in at p1 and, once the front
// has crossed (5 ns), out of p2 into the load.
TEST(CircuitRun, ALossyLineWritesEachPortCurrentUnderItsOwnName) {
    DeckRun r = runDeck("lossy_lc_line_step_arrives_after_its_delay.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    const rawtest::Plot* tran = plotNamed(plots, "Transient Analysis");
    ASSERT_TRUE(tran);
    std::map<std::string, int> seen;
    for (const std::string& name : tran->names) ++seen[rawtest::lower(name)];
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(seen.count("i(o1)"), 0u);
    const auto& t = tran->real("time");
    const auto &p1 = tran->real("i(O1#p1)"), &n1 = tran->real("i(O1#n1)");
    const auto &p2 = tran->real("i(O1#p2)"), &n2 = tran->real("i(O1#n2)");
    ASSERT_EQ(p1.size(), t.size());
    ASSERT_EQ(n1.size(), t.size());
    ASSERT_EQ(p2.size(), t.size());
    ASSERT_EQ(n2.size(), t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] < 0.2e-9) continue;
        EXPECT_NEAR(p1[i], 0.01, 1e-6) << "t=" << t[i];
        EXPECT_EQ(n1[i], -p1[i]);
        EXPECT_EQ(n2[i], -p2[i]);
        if (t[i] < 4.9e-9) {
            EXPECT_NEAR(p2[i], 0.0, 1e-9) << "t=" << t[i];
        } else if (t[i] > 5.2e-9) {
            EXPECT_NEAR(p2[i], -0.01, 1e-6) << "t=" << t[i];
        }
    }
}

// The "Analysis statistics" block the list file holds for the transient,
// label to value.
std::map<std::string, double> transientStatistics(const std::string& list) {
    std::map<std::string, double> stats;
    const size_t tran = list.find("Starting Transient");
    const size_t block = list.find("Analysis statistics", tran == std::string::npos ? 0 : tran);
    if (tran == std::string::npos || block == std::string::npos) return stats;
    std::istringstream in(list.substr(block));
    std::string line;
    std::getline(in, line);  // the heading
    std::getline(in, line);  // its underline
    std::getline(in, line);  // a blank line
    while (std::getline(in, line) && !line.empty()) {
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos) stats[line.substr(0, eq)] = std::stod(line.substr(eq + 3));
    }
    return stats;
}

// Option acct times the Newton iteration's load, reordering, factorisation
// and solve, the transient loop and its output; the spans of the whole run
// and of its set-up are timed without it. Timing must not change what runs.
TEST(CircuitRun, AcctFillsTheTimesOfTheStatisticsAndLeavesTheCountsAlone) {
    const DeckRun plain = runDeck("rc_lowpass.cir");
    const DeckRun timed = runDeck("rc_timing_statistics.cir");
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    ASSERT_EQ(timed.status, 0) << timed.out << timed.err;
    std::map<std::string, double> p = transientStatistics(plain.list());
    std::map<std::string, double> t = transientStatistics(timed.list());
    ASSERT_TRUE(p.count("Total analysis time")) << plain.list();
    ASSERT_TRUE(t.count("Total analysis time")) << timed.list();

    for (const char* count : {"Total iterations", "Transient iterations", "Transient timepoints", "Accepted timepoints",
                              "JI2 Iterations", "Circuit equations"}) {
        ASSERT_TRUE(t.count(count)) << count;
        EXPECT_EQ(t[count], p[count]) << count;
    }
    EXPECT_GT(t["Transient iterations"], 0);

    for (auto* s : {&p, &t}) {
        EXPECT_GT((*s)["Total analysis time"], 0);
        EXPECT_GT((*s)["Simulator initialise time"], 0);
        EXPECT_LT((*s)["Simulator initialise time"], (*s)["Total analysis time"]);
    }
    for (const char* timedOnly :
         {"Transient time", "Matrix reordering time", "L-U decomposition time", "Matrix solve time", "Load time",
          "Transient L-U decomp time", "Transient solve time", "Data write time"}) {
        EXPECT_EQ(p[timedOnly], 0) << timedOnly << " without acct";
        EXPECT_GT(t[timedOnly], 0) << timedOnly << " with acct";
    }
    // The transient's shares lie within the totals they are part of.
    EXPECT_LE(t["Transient time"], t["Total analysis time"]);
    EXPECT_LE(t["Transient L-U decomp time"], t["L-U decomposition time"]);
    EXPECT_LE(t["Transient solve time"], t["Matrix solve time"]);
    EXPECT_LE(t["Data write time"], t["Transient time"]);
    EXPECT_LE(t["Load time"] + t["L-U decomposition time"] + t["Matrix solve time"], t["Total analysis time"]);
    // The run's total counts the reading of the netlist as well as the analysis.
    const std::string list = timed.list();
    const auto figure = [&](const std::string& name) {
        const size_t at = list.find("\n" + name + " = ");
        return at == std::string::npos ? -1.0 : std::stod(list.substr(at + name.size() + 4));
    };
    const double read = figure("Netlist read in time"), total = figure("Total run time");
    EXPECT_GT(read, 0) << list;
    EXPECT_GE(total, read + t["Total analysis time"]) << list;
}

TEST(CircuitRun, PrintTranTabulatesVOutAtThePrintStep) {
    DeckRun r = runDeck("rc_lowpass.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string list = r.list();
    const size_t table = list.find("Tabulated Vectors");
    ASSERT_NE(table, std::string::npos) << list;
    const size_t header = list.find("time", table);
    ASSERT_NE(header, std::string::npos);
    EXPECT_TRUE(contains(list.substr(header, 80), "v(out)")) << list.substr(header, 200);
    // Rows at 0, 0.1 ms, ... 10 ms: 101 of them; t = 1 ms reads 1 - exp(-1/1.591549).
    std::istringstream rows(list.substr(list.find('\n', header) + 1));
    std::string line;
    int count = 0;
    bool sawOneMs = false;
    while (std::getline(rows, line)) {
        std::istringstream cells(line);
        double time = 0, value = 0;
        if (!(cells >> time >> value)) break;
        ++count;
        if (std::fabs(time - 1e-3) < 1e-9) {
            sawOneMs = true;
            EXPECT_NEAR(value, 1 - std::exp(-1e-3 / kRC), 1e-3);
        }
    }
    EXPECT_EQ(count, 101);
    EXPECT_TRUE(sawOneMs);
}

TEST(CircuitRun, SteppedTransientPrintsEachStepOnce) {
    // The stepped parameter with and without a .param line of its own.
    for (const char* deck : {"rc_stepped_transient_print.cir", "rc_stepped_transient_print_param_line.cir"}) {
        SCOPED_TRACE(deck);
        DeckRun r = runDeck(deck);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string list = r.list();
        // One table per step, in step order: R = 1k, then 3k, with C = 1u.
        const double taus[] = {1e3 * 1e-6, 3e3 * 1e-6};
        std::vector<std::vector<std::pair<double, double>>> blocks;
        for (size_t at = list.find("Tabulated Vectors"); at != std::string::npos;
             at = list.find("Tabulated Vectors", at + 1)) {
            const size_t header = list.find("time", at);
            ASSERT_NE(header, std::string::npos);
            std::istringstream rows(list.substr(list.find('\n', header) + 1));
            std::string line;
            auto& block = blocks.emplace_back();
            while (std::getline(rows, line)) {
                std::istringstream cells(line);
                double time = 0, value = 0;
                if (!(cells >> time >> value)) break;
                block.emplace_back(time, value);
            }
        }
        ASSERT_EQ(blocks.size(), 2u) << list;
        for (size_t k = 0; k < 2; ++k) {
            // Rows at 0, 0.5 ms, ... 3 ms.
            ASSERT_EQ(blocks[k].size(), 7u) << "step " << k;
            for (size_t i = 0; i < blocks[k].size(); ++i) {
                const auto [time, value] = blocks[k][i];
                EXPECT_NEAR(time, 0.5e-3 * double(i), 1e-12);
                EXPECT_NEAR(value, 1 - std::exp(-time / taus[k]), 1e-3) << "step " << k << " at " << time;
            }
        }
    }
}

TEST(CircuitRun, NetlistErrorIsListedAndShownAndFailsTheRun) {
    DeckRun r = runDeck("netlist_error.cir");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, -1) << "the engine crashed";
    const std::string list = r.list();
    EXPECT_TRUE(contains(list, "R1 in")) << list;
    EXPECT_TRUE(contains(list, "ERROR")) << list;
    EXPECT_TRUE(contains(r.out + r.err, "ERROR")) << r.out << r.err;
    // No analysis ran: no raw file is made (one of an earlier run would stay).
    EXPECT_FALSE(fs::exists(r.raw()));
}

TEST(CircuitRun, AnAnalysisThatFailsToConvergeReportsItsMessageOnceAndInOrder) {
    DeckRun r = runDeck("dc_no_convergence.cir");
    EXPECT_EQ(r.status, 1);
    const std::string failure =
        "*** ERROR *** Cannot find DC operating point - No convergence in pseudo transient analysis\n";
    const std::string warning = "*** Warning *** Unrecognised option 'nosuchopt'\n";
    // The list file: the netlist's warning at the build, then the banner,
    // then the failure, then the analysis statistics.
    const std::string list = r.list();
    const size_t listed = list.find(warning), banner = list.find("Starting DC Operating point analysis"),
                 failed = list.find("\n" + failure), stats = list.find("Analysis statistics");
    ASSERT_NE(failed, std::string::npos) << list;
    EXPECT_LT(listed, banner);
    EXPECT_LT(banner, failed);
    EXPECT_LT(failed, stats);
    EXPECT_EQ(list.find(failure, failed + 2), std::string::npos) << "listed twice";
    // The console: the finish report repeats the netlist's messages, then the
    // failure, with no headline for a convergence failure and no code number.
    const std::string console = r.out + r.err;
    const size_t shown = console.find(failure);
    ASSERT_NE(shown, std::string::npos) << console;
    EXPECT_EQ(console.find(failure, shown + 1), std::string::npos) << console;
    EXPECT_LT(console.rfind(warning), shown) << console;
    EXPECT_FALSE(contains(console, "Simulation aborted")) << console;
    EXPECT_FALSE(contains(console, "(code")) << console;
    EXPECT_FALSE(contains(console, "There are warnings")) << console;
}

TEST(CircuitRun, ADeckWithoutAnalysisShowsItsErrorsOnceAfterTheHeadline) {
    const struct {
        const char* deck;
        int status;
        const char* netlistError;  // null: none
    } cases[] = {
        {"no_analysis_ends_normally.cir", 0, nullptr},
        {"no_analysis_netlist_error.cir", 1, "*** ERROR *** Missing value or model\n"},
    };
    const std::string missing = "*** ERROR *** No analysis has been specified\n";
    const std::string headline = "\nErrors found during the run. Simulation aborted\n";
    for (const auto& c : cases) {
        DeckRun r = runDeck(c.deck);
        EXPECT_EQ(r.status, c.status) << c.deck;
        const std::string console = r.out + r.err, list = r.list();
        const size_t head = console.find(headline), said = console.find(missing);
        ASSERT_NE(said, std::string::npos) << console;
        EXPECT_LT(head, said) << console;
        // Once, and only in its own form.
        EXPECT_EQ(console.find("No analysis has been specified"), said + 14) << console;
        EXPECT_EQ(console.find("No analysis has been specified", said + 15), std::string::npos) << console;
        EXPECT_TRUE(contains(list, missing)) << list;
        if (c.netlistError) {
            const size_t err = console.find(c.netlistError);
            EXPECT_LT(head, err) << console;
            EXPECT_LT(err, said) << console;
            EXPECT_EQ(console.find(c.netlistError, err + 1), std::string::npos) << console;
            EXPECT_LT(list.find(c.netlistError), list.find(missing)) << list;
        }
        EXPECT_FALSE(fs::exists(r.raw())) << c.deck;
    }
}

TEST(CircuitRun, RunningOutOfMemoryFailsTheRunAndSaysWhy) {
#if defined(HALVERN_TESTS_UNDER_ASAN)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
    DeckRun r;
    finish(start("hierarchy_exhausting_memory.cir", r, "", "", rlim_t(1) << 30), r);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Unexpected error: out of memory")) << r.out;
    const std::string list = r.list();
    const size_t reason = list.find("*** ERROR *** Unexpected error: out of memory");
    ASSERT_NE(reason, std::string::npos) << list;
    // The list file was ended as any failed run's is.
    EXPECT_LT(reason, list.find("Run statistics")) << list;
    // The circuit was never built, so no analysis wrote anything.
    if (fs::exists(r.raw())) {
        std::vector<rawtest::Plot> plots;
        EXPECT_TRUE(readPlots(r, plots));
    }
}

TEST(CircuitRun, AFailedAnalysisLeavesTheRawFileOfItsPointsOrNone) {
    // Nothing written: no file at all, never an empty one.
    for (const char* deck :
         {"operating_point_fails_writes_no_raw_file.cir", "first_of_two_analyses_fails_writes_no_raw_file.cir"}) {
        DeckRun r = runDeck(deck);
        EXPECT_EQ(r.status, 1) << deck << "\n" << r.out;
        EXPECT_FALSE(fs::exists(r.raw())) << deck;
    }
    // A failed transient and a failed sweep keep the points they reached.
    struct Case {
        const char* deck;
        const char* plot;
        const char* scale;
    };
    for (const Case& c : {Case{"transient_fails_midway_keeps_its_points.cir", "Transient Analysis", "time"},
                          Case{"dc_sweep_fails_midway_keeps_its_points.cir", "DC transfer characteristic", "V1"}}) {
        DeckRun r = runDeck(c.deck);
        EXPECT_EQ(r.status, 1) << c.deck << "\n" << r.out;
        std::vector<rawtest::Plot> plots;
        ASSERT_TRUE(readPlots(r, plots)) << c.deck;
        ASSERT_EQ(plots.size(), 1u) << c.deck;
        const rawtest::Plot& p = plots[0];
        EXPECT_EQ(p.fields.at("plotname"), c.plot);
        const auto& scale = p.real(c.scale);
        const auto& vin = p.real("v(in)");
        ASSERT_GT(p.points, 20u) << c.deck;
        ASSERT_EQ(scale.size(), p.points);
        ASSERT_EQ(vin.size(), p.points);
        const bool tran = std::string(c.plot) == "Transient Analysis";
        // Stopped short of the end: 30us, or 5 V (51 points).
        EXPECT_LT(scale.back(), tran ? 20e-6 : 4.95) << c.deck;
        EXPECT_GT(scale.back(), tran ? 12e-6 : 1.0) << c.deck;
        for (size_t i = 0; i < p.points; ++i) {
            const double t = scale[i];
            const double expected = tran ? (t <= 10e-6 ? 0.0 : 5.0 * (t - 10e-6) / 10e-6) : 0.1 * double(i);
            ASSERT_NEAR(vin[i], expected, 1e-9) << c.deck << " at point " << i;
            if (tran && i > 0) {
                ASSERT_GE(t, scale[i - 1]) << i;
            }
        }
        if (!tran) {
            // At 0.4 V: is * (exp(0.4 / vt) - 1), vt = 25.8646 mV.
            EXPECT_NEAR(p.real("i(D1#p)")[4], 1e-14 * std::expm1(0.4 / 0.0258646), 1e-3 * 5.2064e-8);
        }
    }
}

// Starts the engine in `dir` on `netlist` with its address space limited to
// 2 GB and an alarm after 20 s, so that a source read without end fails
// fast; the caller waits.
pid_t startBounded(const fs::path& dir, const std::string& netlist, DeckRun& r) {
    r.dir = dir;
    r.stem = fs::path(netlist).stem().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int out = ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644),
                  err = ::open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
#if !defined(HALVERN_TESTS_UNDER_ASAN)
        const rlimit limit{rlim_t(2) << 30, rlim_t(2) << 30};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
#endif
        ::alarm(20);
        ::execl(kEngine.c_str(), kEngine.c_str(), netlist.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

DeckRun runBounded(const fs::path& dir, const std::string& netlist) {
    DeckRun r;
    finish(startBounded(dir, netlist, r), r);
    return r;
}

TEST(CircuitRun, SourcesThatAreNoRegularFileAreRefusedAtOnce) {
    const std::string deck = "include_of_devices_fifo_and_folder.cir";
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-special-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    scratch::removeAfterPassingRun(dir);
    fs::copy_file(fs::path(HALVERN_CIRCUITS_DIR) / deck, dir / deck);
    ASSERT_EQ(::mkfifo((dir / "pipe.inc").c_str(), 0600), 0);

    DeckRun r = runBounded(dir, deck);
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    const std::string list = r.list();
    for (const char* line : {"(8): .include /dev/zero\n*** ERROR *** '/dev/zero' is not a regular file",
                             "(9): .include /dev/urandom\n*** ERROR *** '/dev/urandom' is not a regular file",
                             "(10): .include pipe.inc\n*** ERROR *** 'pipe.inc' is not a regular file",
                             "(11): .include .\n*** ERROR *** '.' is not a regular file",
                             "(12): .lib /dev/zero tt\n*** ERROR *** '/dev/zero' is not a regular file",
                             "(13): .lib /dev/zero\n*** ERROR *** '/dev/zero' is not a regular file"}) {
        EXPECT_TRUE(contains(list, line)) << line << "\n" << list;
        EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
    }
    EXPECT_FALSE(contains(list, "not found")) << list;
    EXPECT_FALSE(fs::exists(r.raw()));

    // The netlist itself: refused the same way, and nothing written.
    for (const std::string netlist : {"pipe.inc", ".", "/dev/zero"}) {
        DeckRun top = runBounded(dir, netlist);
        EXPECT_EQ(top.status, 1) << netlist << "\n" << top.out << top.err;
        EXPECT_TRUE(contains(top.out + top.err, "is not a regular file")) << netlist << "\n" << top.out << top.err;
    }
    EXPECT_FALSE(fs::exists("/dev/zero.out"));
}

// A disk that fills while the run writes: another file takes the space
// left, so that the disk refuses the engine's next write. The engine says
// the disk is full and fails; the raw file holds whole points only and says
// how many, every one of them right.
TEST(CircuitRun, ADiskThatFillsStopsTheRunAndTheRawFileReadsToItsLastPoint) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("halvern-full-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs on " << dir << " (" << std::strerror(errno)
                     << "): run as root to check a full disk";
    struct Unmount {
        fs::path dir;
        ~Unmount() {
            ::umount2(dir.c_str(), MNT_DETACH);
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } unmount{dir};
    fs::copy_file(fs::path(HALVERN_CIRCUITS_DIR) / "rc_long_transient.cir", dir / "rc_long_transient.cir");
    DeckRun r;
    const pid_t pid = startBounded(dir, "rc_long_transient.cir", r);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && (!fs::exists(r.raw()) || fs::file_size(r.raw()) < 300000))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        // Everything that is left, in one go.
        const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<char> block(1 << 16, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    finish(pid, r);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Disk space is too low to continue simulation.")) << r.out;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    const rawtest::Plot* tran = plotNamed(plots, "Transient Analysis");
    ASSERT_TRUE(tran);
    // Nothing past the last counted point: the disk took whole points only.
    const size_t header = readFile(r.raw()).find("Binary:\n") + 8;
    EXPECT_EQ(fs::file_size(r.raw()), header + tran->points * tran->names.size() * 8);
    ASSERT_GT(tran->points, 1000u);
    const auto& t = tran->real("time");
    const auto& out = tran->real("v(out)");
    EXPECT_LT(t.back(), 10.0);
    for (size_t i = 1; i < t.size(); ++i) ASSERT_GT(t[i], t[i - 1]) << i;
    // The first pulse charges the 1 ms RC: v(out) = 1 - exp(-t / 1 ms), 0.2212 V at 0.25 ms.
    size_t at = 0;
    while (at < t.size() && t[at] < 0.25e-3) ++at;
    ASSERT_LT(at, t.size());
    EXPECT_NEAR(out[at], 1 - std::exp(-(t[at] - 1e-9) / 1e-3), 1e-4);
}

TEST(CircuitRun, InterruptDuringALongTransientLeavesTheRawFileReadable) {
    DeckRun r;
    const pid_t pid = start("rc_long_transient.cir", r, "yes\n");
    // Wait for points to reach the file, then press Ctrl-C.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && (!fs::exists(r.raw()) || fs::file_size(r.raw()) < 200000))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(r.raw()));
    ::kill(pid, SIGINT);
    finish(pid, r);
    EXPECT_NE(r.status, -1) << "the engine did not end by itself";
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    const rawtest::Plot* tran = plotNamed(plots, "Transient Analysis");
    ASSERT_TRUE(tran);
    ASSERT_GT(tran->points, 100u);
    const auto& t = tran->real("time");
    EXPECT_LT(t.back(), 10.0);  // stopped early
    for (size_t i = 1; i < t.size(); ++i) ASSERT_GT(t[i], t[i - 1]) << i;
    EXPECT_TRUE(contains(r.list(), "aborted")) << r.list();
}

// The level-2 device of the deck one ulp above threshold and swept through
// it. Off below 0.9 V only the junction leakage flows (5 V over gmin and is);
// above it the drain current matches an independent reference run of the
// same model (six digits printed) and grows with the gate at every point.
TEST(CircuitRun, Level2WithVelocitySaturationIsContinuousThroughThreshold) {
    DeckRun r = runDeck("mos2_vmax_at_threshold.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    const rawtest::Plot* op = plotNamed(plots, "Operating Point");
    const rawtest::Plot* dc = plotNamed(plots, "DC transfer characteristic");
    ASSERT_TRUE(op && dc);
    EXPECT_LT(std::fabs(op->real("i(vd)").at(0)), 1e-10);
    ASSERT_EQ(dc->points, 101u);
    const auto& vg = dc->real("vg");
    const auto& id = dc->real("i(vd)");
    for (size_t k = 0; k < 18; ++k) EXPECT_LT(std::fabs(id[k]), 1e-10) << vg[k];
    const struct {
        size_t index;
        double current;
    } reference[] = {{19, -5.46602e-07}, {20, -2.18743e-06}, {40, -2.58454e-04}, {100, -2.73959e-03}};
    for (const auto& ref : reference)
        EXPECT_NEAR(id[ref.index], ref.current, 2e-5 * std::fabs(ref.current)) << vg[ref.index];
    for (size_t k = 1; k < id.size(); ++k) EXPECT_LE(id[k], id[k - 1] + 1e-15) << vg[k];
}

// Half a million DC points: what the run holds per point must not grow with
// them (the raw file takes the points). Before, every point kept an event of
// about 90 bytes: some 45 MB here, where the whole run needs under 10 MB.
TEST(CircuitRun, ADcSweepOfHalfAMillionPointsRunsInBoundedMemory) {
    DeckRun r;
    const pid_t pid = start("dc_sweep_memory_stays_flat.cir", r);
    int raw = 0;
    struct rusage usage {};
    ASSERT_EQ(::wait4(pid, &raw, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readFile(r.dir / "stdout");
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].points, 500001u);
    const double swept = plots[0].re[0].back();  // 1 V, less the rounding of 500000 steps added up
    EXPECT_NEAR(swept, 1.0, 1e-9);
    EXPECT_NEAR(plots[0].real("v(out)").back(), swept / 2, 1e-12);  // the divider's half
#ifndef HALVERN_TESTS_UNDER_ASAN
    // Under the address sanitizer freed memory waits in its quarantine, so
    // the peak says nothing of what the run keeps.
    EXPECT_LT(usage.ru_maxrss, 30 * 1024) << "peak resident kilobytes";
#endif
}

TEST(CircuitRun, AStepLimitOfTenBillionPointsWarnsFirstAndStaysAbortable) {
    DeckRun r;
    const pid_t pid = start("tran_max_step_implies_many_points.cir", r, "yes\n");
    const std::string warning =
        "*** WARNING *** Maximum time step 1e-13 implies at least 1e+10 time points to the stop time 0.001";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !contains(readFile(r.dir / "stdout"), "Running Transient"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGINT);
    const auto pressed = std::chrono::steady_clock::now();
    finish(pid, r);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(10));
    EXPECT_NE(r.status, -1) << "the engine did not end by itself";
    const size_t warned = r.out.find(warning), running = r.out.find("Running DC Operating Point");
    ASSERT_NE(warned, std::string::npos) << r.out;
    EXPECT_LT(warned, running) << r.out;
}

}  // namespace

namespace {

TEST(CircuitRun, PrintOfDcAndAcFollowsTheNetlistsColumnsAndForms) {
    DeckRun r = runDeck("print_dc_ac.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string list = r.list();
    // Columns in the order of the .PRINT lines.
    const size_t dc = list.find("V1                    v(out)                i(v1)");
    ASSERT_NE(dc, std::string::npos) << list;
    const size_t ac = list.find("frequency             vdb(out)              vp(out)");
    ASSERT_NE(ac, std::string::npos) << list;
    std::istringstream rows(list.substr(list.find('\n', ac) + 1));
    std::string line;
    bool sawCorner = false;
    while (std::getline(rows, line)) {
        std::istringstream cells(line);
        double f = 0, db = 0, phase = 0;
        if (!(cells >> f >> db >> phase)) break;
        if (std::fabs(f - 100.0) < 1e-6) {
            sawCorner = true;
            EXPECT_NEAR(db, -3.0103, 1e-3);
            EXPECT_NEAR(phase, -45.0, 0.01);
        }
    }
    EXPECT_TRUE(sawCorner) << list.substr(ac, 400);
}

TEST(CircuitRun, SubcircuitPinCurrentIsTheSumOfTheCurrentsInside) {
    DeckRun r = runDeck("subcircuit_pin_current.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));

    // Every plot holds the pin current as data, beside the source's current.
    const rawtest::Plot* op = plotNamed(plots, "Operating Point");
    ASSERT_TRUE(op);
    ASSERT_EQ(op->real("i(X1#a)").size(), 1u) << r.out;
    EXPECT_NEAR(op->real("i(X1#a)")[0], 2.5e-3, 1e-12);
    EXPECT_NEAR(op->real("i(V1)")[0], -2.5e-3, 1e-12);

    const rawtest::Plot* dc = plotNamed(plots, "DC transfer characteristic");
    ASSERT_TRUE(dc);
    ASSERT_EQ(dc->real("i(X1#a)").size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(dc->real("i(X1#a)")[i], 1.25e-3 * double(i), 1e-12) << i;
        EXPECT_NEAR(dc->real("i(X1#a)")[i], -dc->real("i(V1)")[i], 1e-12) << i;
    }

    const rawtest::Plot* ac = plotNamed(plots, "AC Analysis");
    ASSERT_TRUE(ac);
    ASSERT_EQ(ac->real("i(X1#a)").size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(ac->real("i(X1#a)")[i], 0.25e-3, 1e-12);
        EXPECT_NEAR(ac->imag("i(X1#a)")[i], 0.0, 1e-15);
        // The source's branch current is saved in AC as in every analysis.
        EXPECT_NEAR(ac->real("i(V1)")[i], -0.25e-3, 1e-12);
    }

    const rawtest::Plot* tran = plotNamed(plots, "Transient Analysis");
    ASSERT_TRUE(tran);
    ASSERT_GT(tran->real("i(X1#a)").size(), 2u);
    for (double v : tran->real("i(X1#a)")) EXPECT_NEAR(v, 2.5e-3, 1e-12);
    // The device currents inside are saved too (the defaults keep currents),
    // each pair as its "p" current; the "n" one is its negated alias.
    ASSERT_EQ(tran->real("i(X1.R1#p)").size(), tran->points);
    EXPECT_NEAR(tran->real("i(X1.R1#p)")[0], 2.5e-3, 1e-12);
    EXPECT_NEAR(tran->real("i(X1.R2#p)")[0], 2.5e-3, 1e-12);
    EXPECT_TRUE(tran->real("i(X1.R1#n)").empty());
}

TEST(CircuitRun, NestedPinCurrentsAreSummedWithoutBeingSaved) {
    DeckRun r = runDeck("nested_pin_current.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    const rawtest::Plot* op = plotNamed(plots, "Operating Point");
    ASSERT_TRUE(op);
    EXPECT_EQ(op->names, (std::vector<std::string>{"v(s)", "v(in)", "i(X1#a)"}));
    ASSERT_EQ(op->real("i(X1#a)").size(), 1u);
    EXPECT_NEAR(op->real("i(X1#a)")[0], 5e-3, 1e-12);
    EXPECT_NEAR(op->real("v(in)")[0], 5.0, 1e-9);
}

TEST(CircuitRun, AQuantityWithoutASmallSignalValueWarnsOnceAndSavesZeros) {
    DeckRun r = runDeck("ac_power_kept_by_name.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string list = r.list();
    const std::string warning = "Unknown quantity 'R1#pwr'.";
    const size_t first = list.find(warning);
    ASSERT_NE(first, std::string::npos) << list;
    EXPECT_EQ(list.find(warning, first + 1), std::string::npos) << list;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    const rawtest::Plot* ac = plotNamed(plots, "AC Analysis");
    ASSERT_TRUE(ac);
    ASSERT_EQ(ac->points, 3u);
    // Hand-worked: V1 sees R1 || (R2 + R3) = 1k || 2k; every value is real.
    struct Column {
        const char* name;
        double re;
    } columns[] = {{"v(in)", 1.0},      {"v(out)", 0.5},     {"i(R1#p)", 1e-3},
                   {"i(R2#p)", 0.5e-3}, {"i(R3#p)", 0.5e-3}, {"R1#pwr", 0.0}};
    for (const Column& c : columns) {
        const std::vector<double>& re = ac->real(c.name);
        const std::vector<double>& im = ac->imag(c.name);
        ASSERT_EQ(re.size(), 3u) << c.name;
        ASSERT_EQ(im.size(), 3u) << c.name;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(re[i], c.re, 1e-12) << c.name << " at point " << i;
            EXPECT_NEAR(im[i], 0.0, 1e-12) << c.name << " at point " << i;
        }
    }
}

TEST(CircuitRun, ANestedPinCurrentIsSummedAnewAtEveryPoint) {
    DeckRun r = runDeck("nested_pin_current_sweep.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    const rawtest::Plot* dc = plotNamed(plots, "DC transfer characteristic");
    ASSERT_TRUE(dc);
    EXPECT_TRUE(dc->real("i(X1.X2#c)").empty());
    const std::vector<double> pin = dc->real("i(X1#a)");
    ASSERT_EQ(pin.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(pin[i], 2.5e-3 * double(i), 1e-12) << i;
}

TEST(CircuitRun, PrintOfDeviceAndSubcircuitPinCurrents) {
    DeckRun r = runDeck("print_device_currents.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string list = r.list();
    const size_t head = list.find("V1                    i(R1)                 i(R1#n)               i(V1)");
    ASSERT_NE(head, std::string::npos) << list;
    EXPECT_FALSE(contains(list, "Cannot evaluate")) << list;
    std::istringstream rows(list.substr(list.find('\n', head) + 1));
    std::vector<std::vector<double>> table;
    for (std::string line; std::getline(rows, line);) {
        std::istringstream cells(line);
        std::vector<double> row(5);
        if (!(cells >> row[0] >> row[1] >> row[2] >> row[3] >> row[4])) break;
        table.push_back(row);
    }
    ASSERT_EQ(table.size(), 2u) << list.substr(head, 400);
    // At 8 V: R1's current, its negated twin (an alias), the source's own
    // current, and the pin current (an alias of the current inside).
    const std::vector<double> expected = {8.0, 2e-3, -2e-3, -2e-3, 2e-3};
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(table[1][k], expected[k], 1e-12) << k;
        EXPECT_NEAR(table[0][k], 0.0, 1e-15) << k;
    }
}

TEST(CircuitRun, CoupledInductorsGiveTheirTurnsRatioInEitherKLineForm) {
    DeckRun r = runDeck("coupled_inductors_positional_and_named.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    const rawtest::Plot* ac = plotNamed(plots, "AC Analysis");
    ASSERT_TRUE(ac);
    ASSERT_EQ(ac->points, 3u);  // 100 Hz, 1 kHz, 10 kHz
    // Hand-worked in the deck: secondary over primary is k sqrt(L2 / L1); the
    // primary is 10 ohms in series with 1 mH: jwL1 / (10 + jwL1).
    struct Pair {
        const char* primary;
        const char* secondary;
        double ratio;
    } pairs[] = {{"v(p1)", "v(s1)", 1.96}, {"v(p2)", "v(s2)", 1.5}, {"v(p3)", "v(s3)", 0.4}};
    for (const Pair& p : pairs) {
        ASSERT_EQ(ac->real(p.primary).size(), 3u) << p.primary;
        ASSERT_EQ(ac->real(p.secondary).size(), 3u) << p.secondary;
        for (size_t i = 0; i < 3; ++i) {
            const double w = 2 * M_PI * ac->re[0][i];
            const std::complex<double> expected = std::complex<double>(0, w * 1e-3) / std::complex<double>(10, w * 1e-3);
            const std::complex<double> vp(ac->real(p.primary)[i], ac->imag(p.primary)[i]);
            const std::complex<double> vs(ac->real(p.secondary)[i], ac->imag(p.secondary)[i]);
            // The 1G loads make errors below 1e-6.
            EXPECT_NEAR(std::abs(vp - expected), 0.0, 1e-6) << p.primary << " at point " << i;
            const std::complex<double> ratio = vs / vp;
            EXPECT_NEAR(ratio.real(), p.ratio, 1e-5) << p.secondary << " at point " << i;
            EXPECT_NEAR(ratio.imag(), 0.0, 1e-5) << p.secondary << " at point " << i;
        }
    }
}

// Each .noise line is a plot of its own, a point at every frequency of its
// sweep, with the frequency as its scale.
TEST(CircuitRun, NoiseSweepsWriteAPointAtEveryFrequency) {
    DeckRun r = runDeck("noise_rc_lowpass_sweeps_every_frequency.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    std::vector<const rawtest::Plot*> noise;
    for (const auto& p : plots)
        if (p.fields.at("plotname") == "Noise Spectral Density Curves") noise.push_back(&p);
    ASSERT_EQ(noise.size(), 3u);

    const double fourKTR = 4 * 1.3806226e-23 * 300.15 * 1e3, rc = 1e-3;
    struct Sweep {
        size_t points;
        double first, ratio, step;  // f_k = first * ratio^k + k * step
    };
    const Sweep sweeps[] = {
        {61, 10.0, std::pow(10.0, 0.1), 0.0}, {9, 10.0, std::sqrt(2.0), 0.0}, {5, 100.0, 1.0, 100.0}};
    for (size_t s = 0; s < 3; ++s) {
        const rawtest::Plot& p = *noise[s];
        ASSERT_EQ(p.names[0], "frequency") << s;
        ASSERT_EQ(p.points, sweeps[s].points) << s;
        ASSERT_EQ(p.real("onoise").size(), p.points) << s;
        ASSERT_EQ(p.real("inoise").size(), p.points) << s;
        for (size_t k = 0; k < p.points; ++k) {
            const double f = sweeps[s].first * std::pow(sweeps[s].ratio, double(k)) + double(k) * sweeps[s].step;
            ASSERT_NEAR(p.re[0][k], f, 1e-9 * f) << s << " point " << k;
            const double wrc = 2 * M_PI * f * rc;
            const double onoise = std::sqrt(fourKTR / (1 + wrc * wrc));
            EXPECT_NEAR(p.real("onoise")[k], onoise, 1e-4 * onoise) << "f=" << f;
            EXPECT_NEAR(p.real("R1#therm")[k], onoise, 1e-4 * onoise) << "f=" << f;
            EXPECT_NEAR(p.real("inoise")[k], std::sqrt(fourKTR), 1e-4 * std::sqrt(fourKTR)) << "f=" << f;
        }
    }
    // Point 12 of the decade sweep is 158.49 Hz, next to the corner: there
    // onoise is nearly sqrt(4kTR / 2) = 2.87886e-9.
    EXPECT_NEAR(noise[0]->real("onoise")[12], 2.8849e-9, 1e-12);
}

// The step response at every Gear order, each against 1 - exp(-t/RC) at every
// point with a bound of the order's accuracy; orders 5 and 6 must be the most
// accurate, not the ones that run away.
TEST(CircuitRun, RcStepByGearAtEveryOrderFollowsTheExponential) {
    const std::string deck = "rc_step_gear_every_order.cir";
    const std::string text = readFile(fs::path(HALVERN_CIRCUITS_DIR) / deck);
    const size_t at = text.find("maxord=6");
    ASSERT_NE(at, std::string::npos);
    const double tolerance[] = {5e-2, 1e-2, 2e-3, 5e-4, 5e-5, 5e-6};
    for (int order = 1; order <= 6; ++order) {
        std::string edited = text;
        edited.replace(at, 8, "maxord=" + std::to_string(order));
        DeckRun r;
        finish(start(deck, r, "", edited), r);
        ASSERT_EQ(r.status, 0) << "order " << order << "\n" << r.out << r.err;
        std::vector<rawtest::Plot> plots;
        ASSERT_TRUE(readPlots(r, plots));
        const rawtest::Plot* tran = plotNamed(plots, "Transient Analysis");
        ASSERT_TRUE(tran) << "order " << order;
        const auto& t = tran->real("time");
        const auto& v = tran->real("v(out)");
        ASSERT_GT(t.size(), 20u) << "order " << order;
        ASSERT_EQ(v.size(), t.size()) << "order " << order;
        EXPECT_NEAR(t.back(), 10e-3, 1e-12) << "order " << order;
        double worst = 0.0, worstAt = 0.0;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] < 1e-9) continue;  // the rise
            const double e = std::fabs(v[i] - (1 - std::exp(-(t[i] - 0.5e-9) / 1e-3)));
            if (e > worst) {
                worst = e;
                worstAt = t[i];
            }
        }
        EXPECT_LT(worst, tolerance[order - 1]) << "order " << order << " at t = " << worstAt;
        EXPECT_NEAR(v.back(), 0.9999546, tolerance[order - 1]) << "order " << order;
    }
}

// A resistor's or capacitor's value changed between runs (a parameter step,
// a temperature step, a sensitivity's perturbations) must be the value the
// transient's steps load: each run's transient plot is its own RC step
// response, 0.5 (1 - exp(-(t - 0.5 ns) / tau)), with the taus worked out in
// the netlists' headers; the AC analysis after the transient is 0.5 / |1 + j
// w tau|.
TEST(CircuitRun, TransientsSteppedOverValuesAndTemperaturesFollowEachStep) {
    struct Case {
        const char* deck;
        std::vector<double> taus;  // one per transient plot
    } cases[] = {{"rc_divider_transient_stepped_over_its_values.cir", {1e-6, 9e-6}},
                 {"rc_divider_transient_stepped_over_temperature.cir", {1e-6, 3e-6}},
                 {"rc_divider_transient_between_sensitivity_and_ac.cir", {1e-6}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.deck);
        DeckRun r = runDeck(k.deck);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<rawtest::Plot> plots;
        ASSERT_TRUE(readPlots(r, plots));
        size_t run = 0;
        for (const rawtest::Plot& p : plots) {
            if (p.fields.at("plotname") == "AC Analysis") {
                const auto& f = p.real("frequency");
                ASSERT_EQ(f.size(), 2u);
                for (size_t i = 0; i < f.size(); ++i) {
                    const double wt = 2 * M_PI * f[i] * k.taus[0];
                    EXPECT_NEAR(std::hypot(p.real("v(out)")[i], p.imag("v(out)")[i]), 0.5 / std::hypot(1.0, wt), 1e-9)
                        << "f = " << f[i];
                }
            }
            if (p.fields.at("plotname") != "Transient Analysis") continue;
            ASSERT_LT(run, k.taus.size());
            const double tau = k.taus[run++];
            const auto& t = p.real("time");
            const auto& v = p.real("v(out)");
            ASSERT_GT(t.size(), 20u);
            double worst = 0.0, worstAt = 0.0;
            for (size_t i = 0; i < t.size(); ++i) {
                if (t[i] < 1e-9) continue;  // the edge
                const double e = std::fabs(v[i] - 0.5 * (1 - std::exp(-(t[i] - 0.5e-9) / tau)));
                if (e > worst) {
                    worst = e;
                    worstAt = t[i];
                }
            }
            EXPECT_LT(worst, 2e-3) << "run " << run << " at t = " << worstAt;
            // Well past its rise, each run has settled on the halved step.
            EXPECT_NEAR(v.back(), 0.5 * (1 - std::exp(-(t.back() - 0.5e-9) / tau)), 2e-3) << "run " << run;
        }
        EXPECT_EQ(run, k.taus.size());
    }
}

// The saved currents of each run of a stepped transient are that run's: at
// its operating point a divider's 0.5 V / (R1 + R2) and no charging current;
// past the edge 1 V / (R1 + R2) and (0.5 V / R3) exp(-(t - 0.5 ns) / tau),
// with the values worked out in the netlists' headers. The resistor and
// capacitor answer them from the copy of their records their transient load
// keeps, which no run may read before it is made again.
TEST(CircuitRun, SavedCurrentsOfSteppedTransientsFollowEachStep) {
    struct Step {
        double divider, charge, tau;  // past the edge
    };
    struct Case {
        const char* deck;
        std::vector<Step> steps;  // one per transient plot
    } cases[] = {{"rc_currents_stepped_over_a_resistance.cir", {{0.5e-3, 0.5e-3, 1e-6}, {0.25e-3, 0.5e-3 / 3, 3e-6}}},
                 {"rc_currents_stepped_over_temperature.cir", {{0.5e-3, 0.5e-3, 1e-6}, {0.4e-3, 0.5e-3 / 1.5, 3e-6}}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.deck);
        DeckRun r = runDeck(k.deck);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<rawtest::Plot> plots;
        ASSERT_TRUE(readPlots(r, plots));
        size_t run = 0;
        for (const rawtest::Plot& p : plots) {
            if (p.fields.at("plotname") != "Transient Analysis") continue;
            ASSERT_LT(run, k.steps.size());
            const Step& s = k.steps[run++];
            const auto& t = p.real("time");
            ASSERT_GT(t.size(), 20u);
            ASSERT_EQ(t[0], 0.0);
            size_t checked = 0;
            for (size_t i = 0; i < t.size(); ++i) {
                if (i > 0 && t[i] < 2e-9) continue;  // the edge
                ++checked;
                const double divider = i == 0 ? s.divider / 2 : s.divider;
                const double charge = i == 0 ? 0.0 : s.charge * std::exp(-(t[i] - 0.5e-9) / s.tau);
                for (const char* v : {"i(R1#p)", "i(R2#p)"})
                    EXPECT_NEAR(p.real(v)[i], divider, 1e-9 * divider) << v << " run " << run << " t = " << t[i];
                for (const char* v : {"i(R3#p)", "i(C1#p)"})
                    EXPECT_NEAR(p.real(v)[i], charge, 2e-3 * s.charge) << v << " run " << run << " t = " << t[i];
            }
            EXPECT_GT(checked, 20u);
        }
        EXPECT_EQ(run, k.steps.size());
    }
}

// The rows of the list file's first table under a header line holding `header`.
std::vector<std::vector<double>> printedTable(const std::string& list, const std::string& header) {
    std::vector<std::vector<double>> table;
    const size_t at = list.find(header, list.find("Tabulated Vectors"));
    if (at == std::string::npos) return table;
    std::istringstream rows(list.substr(list.find('\n', at) + 1));
    for (std::string line; std::getline(rows, line);) {
        std::istringstream cells(line);
        std::vector<double> row;
        for (double v; cells >> v;) row.push_back(v);
        if (row.empty()) break;
        table.push_back(row);
    }
    return table;
}

TEST(CircuitRun, PrintOfAProductOfAVoltageAndACurrentIsTheProductOfTheirColumns) {
    DeckRun r = runDeck("print_tran_expression_of_columns.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string list = r.list();
    EXPECT_FALSE(contains(list, "Cannot evaluate")) << list;
    const auto table = printedTable(list, "time                  v(a)                  i(R1)                 "
                                          "v(a)*i(R1)            1k*i(R1)+v(a)");
    ASSERT_EQ(table.size(), 51u) << list;  // 0, 0.1 ms, ... 5 ms
    for (size_t k = 0; k < table.size(); ++k) {
        const std::vector<double>& row = table[k];
        ASSERT_EQ(row.size(), 5u) << k;
        const double t = row[0];
        EXPECT_NEAR(t, 0.1e-3 * double(k), 1e-12);
        const double product = row[1] * row[2];
        EXPECT_NEAR(row[3], product, 1e-9 * std::fabs(product) + 1e-300) << "at " << t;
        EXPECT_NEAR(row[4], k == 0 ? 0.0 : 1.0, 1e-9) << "at " << t;
        // The analytic power into C1, within the integration's error (largest on
        // the first coarse steps, 4e-7 at 0.2 ms) and far inside a wrong factor.
        const double x = std::exp(-t / 1e-3);
        EXPECT_NEAR(row[3], (1 - x) * x / 1e3, 1e-6) << "at " << t;
    }
    EXPECT_NEAR(table[7][3], 0.249991e-3, 1e-8);
    EXPECT_NEAR(table[10][3], 0.232544e-3, 1e-8);
}

TEST(CircuitRun, PrintOfAcExpressionsGivesTheTransferInDecibelsPhaseAndParts) {
    DeckRun r = runDeck("print_ac_expressions_of_the_transfer.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string list = r.list();
    EXPECT_FALSE(contains(list, "Cannot evaluate")) << list;
    const auto table = printedTable(list, "frequency             db(v(out)/v(in))      ph(v(out))            "
                                          "mag(v(out))/2         v(out)/v(in)(re)      v(out)/v(in)(im)");
    ASSERT_EQ(table.size(), 3u) << list;
    for (const std::vector<double>& row : table) {
        ASSERT_EQ(row.size(), 6u);
        const double f = row[0], x = f / kCorner;
        SCOPED_TRACE(f);
        EXPECT_NEAR(row[1], -10 * std::log10(1 + x * x), 1e-5);
        EXPECT_NEAR(row[2], -std::atan(x) * 180 / M_PI, 1e-4);
        EXPECT_NEAR(row[3], 1 / std::sqrt(1 + x * x), 1e-6);
        EXPECT_NEAR(row[4], 1 / (1 + x * x), 1e-6);
        EXPECT_NEAR(row[5], -x / (1 + x * x), 1e-6);
    }
    EXPECT_NEAR(table[1][0], 100.0, 1e-9);
    EXPECT_NEAR(table[1][1], -3.0103, 1e-4);
    EXPECT_NEAR(table[1][2], -45.0, 1e-4);
}

}  // namespace

namespace {

// A run of the deck by a copy of the engine that has the test co-simulator
// as the co-simulator library it loads at start-up.
DeckRun runWithEventCoSimulator(const std::string& netlist) {
    DeckRun r;
    r.dir = fs::path(::testing::TempDir()) / ("halvern-cosim-" + std::to_string(::getpid()));
    fs::remove_all(r.dir);
    fs::create_directories(r.dir / "bin" / "devices");
    scratch::removeAfterPassingRun(r.dir);
    const fs::path engine = r.dir / "bin" / "halvern";
    std::error_code linked;
    fs::create_hard_link(kEngine, engine, linked);
    if (linked) fs::copy_file(kEngine, engine);
    fs::copy_file(fs::path(HALVERN_DEVICES_DIR) / "halvern_event_cosim_test.so",
                  r.dir / "bin" / "devices" / "XSpice.so");
    fs::copy_file(fs::path(HALVERN_CIRCUITS_DIR) / netlist, r.dir / netlist);
    r.stem = fs::path(netlist).stem().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(r.dir.c_str()) != 0) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY), out = ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644),
                  err = ::open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execl(engine.c_str(), engine.c_str(), netlist.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    finish(pid, r);
    return r;
}

}  // namespace

TEST(CircuitRun, EventOutputOfACoSimulatorIsAPlotOfItsOwnAfterEachStep) {
    DeckRun r = runWithEventCoSimulator("event_output_plot_of_its_own.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.err << r.list();
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    // The operating point, then each step's transient, each followed by its
    // event plot.
    ASSERT_EQ(plots.size(), 6u);
    const std::vector<std::string> names = {"Operating Point",    "Operating Point",    "Transient Analysis",
                                            "Transient Analysis", "Transient Analysis", "Transient Analysis"};
    for (size_t k = 0; k < plots.size(); ++k) {
        EXPECT_EQ(plots[k].fields.at("plotname"), names[k]) << k;
        EXPECT_EQ(plots[k].fields.count("command") && plots[k].fields.at("command") == "vector dclk", k % 2 == 1)
            << k;
    }

    const rawtest::Plot& op = plots[0];
    EXPECT_EQ(op.index("dclk"), -1);
    EXPECT_NEAR(op.real("v(out)").at(0), 1.0, 1e-9);
    // The operating point has no scale: its plot holds the value alone.
    ASSERT_EQ(plots[1].names, std::vector<std::string>{"dclk"});
    EXPECT_EQ(plots[1].real("dclk"), std::vector<double>{0.0});

    const double ps = 1e-12;
    const double expectedOut[2] = {1.0, 1.5};
    for (size_t step = 0; step < 2; ++step) {
        const rawtest::Plot& tran = plots[2 + 2 * step];
        const rawtest::Plot& events = plots[3 + 2 * step];
        EXPECT_EQ(tran.index("dclk"), -1);  // not a column of the transient's plot
        const std::vector<double>& time = tran.real("time");
        ASSERT_FALSE(time.empty());
        EXPECT_NEAR(time.back(), 0.5e-3, 1e-15);
        for (double v : tran.real("v(out)")) EXPECT_NEAR(v, expectedOut[step], 1e-9) << step;
        ASSERT_EQ(events.names, (std::vector<std::string>{"time", "dclk"}));
        EXPECT_EQ(events.types[0], "time");
        EXPECT_EQ(events.real("time"),
                  (std::vector<double>{0.0, 1e-4, 1e-4 + ps, 3e-4, 3e-4 + ps, 4e-4, 4e-4 + ps, time.back()}))
            << step;
        EXPECT_EQ(events.real("dclk"), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1})) << step;
    }
}

// --- the lossless transmission line ---------------------------------------------

namespace {
const rawtest::Plot* runAndReadPlot(const std::string& deck, const std::string& plot,
                                    std::vector<rawtest::Plot>& plots) {
    DeckRun r = runDeck(deck);
    EXPECT_EQ(r.status, 0) << r.out << r.err << r.list();
    EXPECT_TRUE(readPlots(r, plots));
    return plotNamed(plots, plot);
}
}  // namespace

// The step's edge has corners at 0.5 and 0.51 ns; td = 1 ns. The far end
// gets points where the corners arrive, and the near end where the open
// end's reflection of them comes back.
TEST(CircuitRun, LosslessLineHasAPointOneDelayAfterEachCornerOfAWave) {
    std::vector<rawtest::Plot> plots;
    const rawtest::Plot* tran = runAndReadPlot("tline_open_end_doubles_and_reflects.cir", "Transient Analysis", plots);
    ASSERT_NE(tran, nullptr);
    const std::vector<double>& time = tran->real("time");
    for (double corner : {1.5e-9, 1.51e-9, 2.5e-9, 2.51e-9}) {
        const bool hit =
            std::any_of(time.begin(), time.end(), [&](double t) { return std::fabs(t - corner) < 1e-15; });
        EXPECT_TRUE(hit) << "no point at " << corner;
    }
}

// v(p2) = 0.5 sin(w (t - 1 ns)) at 10 MHz; the line's slope test sees the
// wave change except within 2.5 ns of the sine's zeros. Where |sin(w t)| >
// 0.5 (over 8 ns from a zero) every step is below td = 1 ns, while near the
// zeros the run still takes longer steps: the limit is the line's.
TEST(CircuitRun, LosslessLineHoldsItsStepBelowTheDelayWhileAWaveChanges) {
    std::vector<rawtest::Plot> plots;
    const rawtest::Plot* tran = runAndReadPlot("tline_sine_step_held_below_the_delay.cir", "Transient Analysis", plots);
    ASSERT_NE(tran, nullptr);
    const std::vector<double>& time = tran->real("time");
    ASSERT_GT(time.size(), 100u);
    const double td = 1e-9, w = 2 * M_PI * 1e7;
    double longest = 0.0;
    for (size_t k = 1; k + 1 < time.size(); ++k) {
        const double step = time[k + 1] - time[k];
        longest = std::max(longest, step);
        if (time[k] > td && std::fabs(std::sin(w * time[k])) > 0.5) {
            EXPECT_LT(step, td) << "from t = " << time[k];
        }
    }
    EXPECT_GT(longest, td);
}

// In AC the line is the exact delay e^(-j w td), td = 1 ns. T1, driven at
// v(a) = 1 with its far end open, stands at v(b) = 1 / cos(w td), real;
// T2, matched at both ends, passes v(d) = 0.5 e^(-j w td): -45 degrees at
// 125 MHz, -60 at 166.667 MHz.
TEST(CircuitRun, LosslessLineInAcIsTheExactDelay) {
    std::vector<rawtest::Plot> plots;
    const rawtest::Plot* ac = runAndReadPlot("tline_ac_open_end_and_matched_phase.cir", "AC Analysis", plots);
    ASSERT_NE(ac, nullptr);
    ASSERT_TRUE(ac->complex);
    const std::vector<double>& f = ac->real("frequency");
    ASSERT_EQ(f.size(), 3u);
    const double td = 1e-9;
    for (size_t k = 0; k < f.size(); ++k) {
        const double phi = -2 * M_PI * f[k] * td;
        const std::complex<double> b(ac->real("v(b)")[k], ac->imag("v(b)")[k]);
        const std::complex<double> d(ac->real("v(d)")[k], ac->imag("v(d)")[k]);
        EXPECT_NEAR(b.real(), 1.0 / std::cos(phi), 1e-9) << f[k];
        EXPECT_NEAR(b.imag(), 0.0, 1e-9) << f[k];
        EXPECT_NEAR(d.real(), 0.5 * std::cos(phi), 1e-9) << f[k];
        EXPECT_NEAR(d.imag(), 0.5 * std::sin(phi), 1e-9) << f[k];
    }
    EXPECT_NEAR(std::arg(std::complex<double>(ac->real("v(d)")[0], ac->imag("v(d)")[0])) * 180 / M_PI, -45.0, 1e-6);
}

// A line has a branch per port: the data file names each by its pin, once.
// T1 carries (3 - 2) V / 100 ohms = 10 mA in at p1 and out at p2; T2
// (1 - 0.5) V / 100 ohms = 5 mA. The n pins carry the opposite currents.
TEST(CircuitRun, LosslessLinePortCurrentsAreNamedByTheirPins) {
    std::vector<rawtest::Plot> plots;
    const rawtest::Plot* op = runAndReadPlot("tline_dc_couples_the_ports.cir", "Operating Point", plots);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(std::count(op->names.begin(), op->names.end(), "i(T1)"), 0);
    struct Case {
        const char* vector;
        double amps;
    };
    for (const Case& c : {Case{"i(T1#p1)", 10e-3}, Case{"i(T1#p2)", -10e-3}, Case{"i(T1#n1)", -10e-3},
                          Case{"i(T1#n2)", 10e-3}, Case{"i(T2#p1)", 5e-3}, Case{"i(T2#p2)", -5e-3}}) {
        EXPECT_EQ(std::count(op->names.begin(), op->names.end(), c.vector), 1) << c.vector;
        ASSERT_EQ(op->real(c.vector).size(), 1u) << c.vector;
        EXPECT_NEAR(op->real(c.vector)[0], c.amps, 1e-12) << c.vector;
    }
}

// The AC sensitivity at each frequency of a decade is the derivative there:
// the central difference of two AC analyses with R1 (C1) a part in 1e4
// either side of its value agrees within 1e-4 at every point.
TEST(CircuitRun, AcSensitivityOverADecadeIsTheFiniteDifferenceOfTwoAcAnalyses) {
    const DeckRun r = runDeck("sens_rc_lowpass_decade_against_ac.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.list();
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    const rawtest::Plot* sens = plotNamed(plots, "Sensitivity Analysis");
    ASSERT_NE(sens, nullptr);
    EXPECT_TRUE(sens->complex);
    std::vector<const rawtest::Plot*> ac;
    for (const rawtest::Plot& p : plots)
        if (p.fields.at("plotname") == "AC Analysis") ac.push_back(&p);
    ASSERT_EQ(ac.size(), 2u);
    const std::vector<double>& f = sens->real("frequency");
    ASSERT_EQ(f.size(), 11u);
    const struct {
        const char* parameter;
        const rawtest::Plot* plot;
        double step;  // between the two AC analyses
    } cases[] = {{"R1", ac[0], 0.2}, {"C1", ac[1], 0.0002e-6}};
    for (const auto& c : cases) {
        const std::vector<double>& scale = c.plot->real("frequency");
        const std::vector<double>& re = c.plot->real("v(out)");
        const std::vector<double>& im = c.plot->imag("v(out)");
        ASSERT_EQ(scale.size(), 22u) << c.parameter;
        for (size_t k = 0; k < f.size(); ++k) {
            EXPECT_NEAR(scale[k], f[k], 1e-9 * f[k]) << c.parameter << " point " << k;
            const std::complex<double> fd =
                (std::complex<double>(re[k + 11], im[k + 11]) - std::complex<double>(re[k], im[k])) / c.step;
            const std::complex<double> s(sens->real(c.parameter)[k], sens->imag(c.parameter)[k]);
            EXPECT_LT(std::abs(s - fd), 1e-4 * std::abs(fd))
                << c.parameter << " at " << f[k] << " Hz: " << s << " " << fd;
        }
    }
}

// Option sensFile: the report goes to that file (started afresh) with its
// own heading, not into the list file; a FIFO named there is refused at
// once instead of holding the run, and the derivatives are written anyway.
TEST(CircuitRun, SensitivityReportGoesToTheFileOfOptionSensFileAndNeverToAFifo) {
    const std::string divider = "Divider\nV1 in 0 10\nR1 in out 1k\nR2 out 0 3k\n";
    DeckRun r;
    finish(start("sens_report.cir", r, "", divider + ".options sensFile=report.txt\n.sens v(out)\n.end\n"), r);
    ASSERT_EQ(r.status, 0) << r.out << r.list();
    const std::string report = readFile(r.dir / "report.txt");
    EXPECT_EQ(
        report.rfind("Halvern SENSITIVITY RESULTS\n===================================\n\nTitle:\tDivider\nDate:\t", 0),
        0u)
        << report;
    EXPECT_TRUE(contains(report,
                         "\n\nParameter name                          Param value         Param sensitivity   "
                         "Param normalised sensitivity\n\n"))
        << report;
    EXPECT_TRUE(contains(report, "\nR1                                      1k    -1.87499")) << report;
    EXPECT_FALSE(contains(r.list(), "Param normalised sensitivity"));

    const fs::path fifo = fs::path(::testing::TempDir()) / ("halvern-sens-fifo-" + std::to_string(::getpid()));
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    DeckRun f;
    finish(start("sens_fifo.cir", f, "", divider + ".options sensFile=" + fifo.string() + "\n.sens v(out)\n.end\n"), f);
    fs::remove(fifo);
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(contains(f.list(), "'" + fifo.string() + "' is not a regular file")) << f.list();
    std::vector<rawtest::Plot> plots;
    std::string error;
    ASSERT_TRUE(rawtest::readRawFile(f.raw().string(), plots, error)) << error;
    const rawtest::Plot* sens = plotNamed(plots, "Sensitivity Analysis");
    ASSERT_NE(sens, nullptr);
    ASSERT_EQ(sens->real("R1").size(), 1u);
    EXPECT_NEAR(sens->real("R1")[0], -1.875e-3, 2e-8);
}

// --- Monte Carlo and case runs ------------------------------------------------------

namespace {

// The deck's raw plots, which must all carry the vector.
std::vector<double> valuesOverTheRuns(const DeckRun& r, const std::string& vector) {
    std::vector<rawtest::Plot> plots;
    EXPECT_TRUE(readPlots(r, plots));
    std::vector<double> out;
    for (const auto& p : plots) {
        EXPECT_EQ(p.real(vector).size(), 1u) << p.fields.at("plotname");
        if (!p.real(vector).empty()) out.push_back(p.real(vector)[0]);
    }
    return out;
}

void meanAndDeviation(const std::vector<double>& v, double& mean, double& deviation) {
    double sum = 0, sum2 = 0;
    for (double x : v) sum += x;
    mean = sum / static_cast<double>(v.size());
    for (double x : v) sum2 += (x - mean) * (x - mean);
    deviation = std::sqrt(sum2 / static_cast<double>(v.size() - 1));
}

size_t countOf(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace

TEST(CircuitRun, MonteCarloRunsOfAUniformAndAGaussianResistorHaveTheirSpread) {
    const DeckRun uniform = runDeck("monte_carlo_op_uniform_resistor.cir");
    ASSERT_EQ(uniform.status, 0) << uniform.out;
    const std::vector<double> u = valuesOverTheRuns(uniform, "v(1)");
    ASSERT_EQ(u.size(), 1000u);
    for (double v : u) {
        EXPECT_GE(v, 0.9 - 1e-12);
        EXPECT_LT(v, 1.1);
    }
    double mean = 0, deviation = 0;
    meanAndDeviation(u, mean, deviation);
    EXPECT_NEAR(mean, 1.0, 0.01);
    EXPECT_NEAR(deviation, 0.1 / std::sqrt(3.0), 0.1 * 0.1 / std::sqrt(3.0));
    EXPECT_NEAR(u[0], 1.0 + 0.1 * (7.0 * 48271.0 / 1073741824.0 - 1.0), 1e-9);  // the first run has seed 7
    EXPECT_EQ(valuesOverTheRuns(runDeck("monte_carlo_op_uniform_resistor.cir"), "v(1)"), u);

    const DeckRun gaussian = runDeck("monte_carlo_op_gaussian_resistor.cir");
    ASSERT_EQ(gaussian.status, 0) << gaussian.out;
    const std::vector<double> g = valuesOverTheRuns(gaussian, "v(1)");
    ASSERT_EQ(g.size(), 1000u);
    meanAndDeviation(g, mean, deviation);
    EXPECT_NEAR(mean, 1.0, 0.01);
    EXPECT_NEAR(deviation, 0.1, 0.01);
}

TEST(CircuitRun, ACaseRunStepsEachRandomVariableUnderItsKey) {
    const DeckRun r = runDeck("case_run_moves_one_random_variable_per_step.cir");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> out = valuesOverTheRuns(r, "v(out)");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0], 1000.0 / 2100.0, 1e-9);
    EXPECT_NEAR(out[1], 1200.0 / 2200.0, 1e-9);
    const std::string list = r.list();
    const size_t first = list.find("Step: PDF:gauss/Refdes:R1/Inst:Resistor/DevParam:resistance");
    const size_t second = list.find("Step: PDF:gauss/Refdes:R2/Inst:Resistor/DevParam:resistance");
    ASSERT_NE(first, std::string::npos) << list;
    ASSERT_NE(second, std::string::npos) << list;
    EXPECT_LT(first, second);
    EXPECT_TRUE(contains(list, "Random Variable Table:  index  |  revised?  |  name")) << list;
    EXPECT_TRUE(contains(list, " 2 | N | PDF:gauss/Refdes:R2/Inst:Resistor/DevParam:resistance\n")) << list;
}

TEST(CircuitRun, AMonteCarloRunOutlivesAFailedRunButNotAFailedFirstRun) {
    const DeckRun r = runDeck("monte_carlo_goes_on_after_a_failed_run.cir");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    EXPECT_EQ(plots.size(), 9u);  // runs 1, 2 and 4 to 10
    for (const auto& p : plots) EXPECT_NEAR(p.real("time").back(), 100e-6, 1e-15);
    const std::string list = r.list();
    EXPECT_EQ(countOf(list,
                      "Failure at step 'Run 3' in Monte Carlo run:\nNo convergence in DC analysis\nRun is "
                      "continuing"),
              1u)
        << list;
    EXPECT_EQ(countOf(list, "Failure at step"), 1u);
    EXPECT_TRUE(contains(list, "Convergence info")) << list;
}

TEST(CircuitRun, ADistributionInABehaviouralSourceIsDrawnOncePerRun) {
    const DeckRun r = runDeck("monte_carlo_behavioural_source_draws_once_per_run.cir");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    ASSERT_EQ(plots.size(), 3u);
    std::vector<double> perRun;
    for (const auto& p : plots) {
        const std::vector<double>& out = p.real("v(out)");
        ASSERT_FALSE(out.empty());
        for (double v : out) EXPECT_DOUBLE_EQ(v, out[0]);
        EXPECT_GT(std::fabs(out[0] - 2.0), 1e-6);
        EXPECT_NEAR(out[0], 2.0, 2.0 * 0.3 * 2);  // within two tolerances
        perRun.push_back(out[0]);
    }
    EXPECT_NE(perRun[0], perRun[1]);
    EXPECT_NE(perRun[1], perRun[2]);
}

// --- the Monte Carlo parameter log --------------------------------------------------

namespace {

// A number as the log writes it: engineering letters after the digits.
double engineering(const std::string& text) {
    size_t used = 0;
    const double v = std::stod(text, &used);
    static const std::map<char, double> scale = {{'f', 1e-15}, {'p', 1e-12}, {'n', 1e-9}, {'u', 1e-6},
                                                 {'m', 1e-3},  {'k', 1e3},   {'g', 1e9},  {'t', 1e12}};
    const auto s = used < text.size() ? scale.find(text[used]) : scale.end();
    return s == scale.end() ? v : v * s->second;
}

// Each "R1......." row's (value, deviation) pairs, in file order.
std::vector<std::pair<double, double>> loggedValues(const std::string& log) {
    std::vector<std::pair<double, double>> values;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("R1....... ", 0) != 0) continue;
        std::istringstream words(line.substr(10));
        std::string nominal, value, deviation;
        words >> nominal;
        EXPECT_EQ(engineering(nominal), 1000.0) << line;
        while (words >> value >> deviation)
            values.emplace_back(engineering(value), engineering(deviation.substr(1, deviation.size() - 2)));
    }
    return values;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(CircuitRun, MonteCarloParameterLogHoldsEveryRunsValueAndDeviation) {
    const DeckRun r = runDeck("monte_carlo_parameter_log.cir");
    ASSERT_EQ(r.status, 0) << r.out << r.list();
    const std::string log = readFile(r.dir / "mclog.txt");
    ASSERT_EQ(log.rfind("+-", 0), 0u) << log;
    EXPECT_EQ(occurrences(log, "Orvane parameter log file"), 2u) << log;
    EXPECT_EQ(occurrences(log, "\f\n+-"), 1u) << "the second analysis starts a new page";
    EXPECT_NE(log.find("Run 1: Seed=5\n"), std::string::npos) << log;
    // Width 80: one block per run, 3 then 2.
    EXPECT_EQ(occurrences(log, "\nDevice    Nom."), 5u) << log;
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    ASSERT_EQ(plots.size(), 5u);
    const std::vector<std::pair<double, double>> logged = loggedValues(log);
    ASSERT_EQ(logged.size(), 5u) << log;
    for (size_t k = 0; k < logged.size(); ++k) {
        const double r1 = plots[k].real("v(out)")[0] / 1e-3;
        EXPECT_NEAR(logged[k].first, r1, 1e-7 * r1) << "run " << k + 1;
        EXPECT_NEAR(logged[k].second, (r1 - 1000.0) / 1000.0, 1e-8) << "run " << k + 1;
    }
    EXPECT_NE(logged[0].first, logged[1].first);
}

TEST(CircuitRun, MonteCarloParameterLogOfAWideLineHoldsAllRunsInOneBlock) {
    DeckRun r;
    finish(start("wide_log.cir", r, "",
                 "Wide log\nI1 0 out 1m\nR1 out 0 {1k*gauss(0.1)}\n.options seed=5 width=200\n"
                 ".op sweep monte=3\n.end\n"),
           r);
    ASSERT_EQ(r.status, 0) << r.out << r.list();
    const std::string log = readFile(r.dir / "mclog.txt");
    EXPECT_EQ(occurrences(log, "\nDevice    Nom."), 1u) << log;
    const size_t labels = log.find("Run 1 ");
    ASSERT_NE(labels, std::string::npos) << log;
    const std::string line = log.substr(labels, log.find('\n', labels) - labels);
    EXPECT_NE(line.find("Run 2 "), std::string::npos) << line;
    EXPECT_NE(line.find("Run 3 "), std::string::npos) << line;
    EXPECT_EQ(loggedValues(log).size(), 3u) << log;
}

// A log that cannot be written (its folder does not exist) is one error;
// every Monte Carlo run still runs and is written, and the run's status says
// it failed.
TEST(CircuitRun, AnUnwritableParameterLogIsOneErrorAndTheRunsGoOn) {
    DeckRun r;
    finish(start("unwritable_log.cir", r, "",
                 "Unwritable log\nI1 0 out 1m\nR1 out 0 {1k*gauss(0.1)}\n"
                 ".options seed=5 mcLogFile=missing/mclog.txt\n.op sweep monte=3\n.end\n"),
           r);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(occurrences(r.list(), "Cannot open parameter log file 'missing/mclog.txt'"), 1u) << r.list();
    std::vector<rawtest::Plot> plots;
    ASSERT_TRUE(readPlots(r, plots));
    EXPECT_EQ(plots.size(), 3u);
}
