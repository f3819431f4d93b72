// Runs the engine on every netlist of this folder and checks what its
// header comment expects:
//   * expect: <node> = <value>      a node voltage of the operating point
//   * expect exit: <status>         the exit status (0 when not given)
//   * expect text: <text>           a text the console or the list file must hold
//   * expect no text: <text>        a text neither of them may hold
//   * expect skip: <reason>         run by a test of its own instead
//   * expect raw: <plot> <vector> at <scale> = <value> within <tolerance>
//                                   a vector of the raw file at a scale value
//                                   (see RawPointExpectation)
//   * expect phase: <plot> <vector> at <scale> = <degrees> within <tolerance>
//                                   the phase of a complex vector at a scale value
//                                   (see checkRawPhase)
//   * expect point: <plot> <vector> <index> = <value> [<imaginary>] within <tolerance>
//                                   one point of a vector of the raw file (see PlotPointExpectation)
//   * expect once: <text>           a text the console and the list file each hold exactly once
//                                   ("\n" in it stands for a line break)
//   * expect beside: <file>         a file of this folder the run needs beside the netlist
//   * expect engine: <folder>       run by the engine copied into that folder of the
//                                   binaries (see engineFor)
//   * expect installed: <file>      a library file of this folder installed in the
//                                   model libraries of a scratch data folder (see installLibraries)
//   * expect root: <vector> = <re> <im> within <tolerance>
//   * expect roots: <vector> ...    a pole-zero result (see RootExpectation)
//   * expect file: <file>: <text>    a file of the run's folder holds the text
//                                   after the run (see readFileExpectation)
// Each netlist runs from a scratch copy, so that the list and raw files the
// run writes beside it stay out of the source tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "../support/RawReader.h"

namespace {

namespace fs = std::filesystem;

// "* expect raw: Transient v(out) at 1e-3 = 0.632 within 1e-3": in the first
// plot whose Plotname begins with the word (case ignored), the vector at that
// scale value, interpolated linearly between the points around it (for a
// complex plot its magnitude), lies within the tolerance of the value.
struct RawPointExpectation {
    std::string plot, vector, line;
    double at = 0.0, value = 0.0, tolerance = 0.0;
};

bool parseRawPointExpectation(const std::string& text, RawPointExpectation& e) {
    std::istringstream s(text);
    std::string at, eq, within;
    e.line = text;
    return bool(s >> e.plot >> e.vector >> at >> e.at >> eq >> e.value >> within >> e.tolerance) && at == "at" &&
           eq == "=" && within == "within";
}

void checkRawPoint(const std::vector<rawtest::Plot>& plots, const RawPointExpectation& e, const std::string& deck) {
    const rawtest::Plot* plot = nullptr;
    for (const rawtest::Plot& p : plots) {
        const auto name = p.fields.find("plotname");
        if (name != p.fields.end() && rawtest::lower(name->second).rfind(rawtest::lower(e.plot), 0) == 0) {
            plot = &p;
            break;
        }
    }
    ASSERT_NE(plot, nullptr) << deck << ": no plot " << e.plot;
    const int index = plot->index(e.vector);
    ASSERT_GE(index, 1) << deck << ": no vector " << e.vector << " in " << e.plot;
    const std::vector<double>& scale = plot->re[0];
    auto valueAt = [&](size_t k) {
        const double re = plot->re[size_t(index)][k];
        return plot->complex ? std::hypot(re, plot->im[size_t(index)][k]) : re;
    };
    for (size_t k = 0; k < scale.size(); ++k) {
        if (scale[k] == e.at || (k > 0 && (scale[k - 1] - e.at) * (scale[k] - e.at) < 0)) {
            double v = valueAt(k);
            if (scale[k] != e.at) {
                const double w = (e.at - scale[k - 1]) / (scale[k] - scale[k - 1]);
                v = valueAt(k - 1) + w * (v - valueAt(k - 1));
            }
            EXPECT_NEAR(v, e.value, e.tolerance) << deck << ": " << e.line;
            return;
        }
    }
    ADD_FAILURE() << deck << ": the scale of " << e.plot << " does not reach " << e.at;
}

// "* expect phase: AC v(out) at 1e6 = -1.8237 within 1e-3": the phase in
// degrees of a complex vector at a point of the scale itself (an AC list
// frequency), in the first plot whose Plotname begins with the word.
void checkRawPhase(const std::vector<rawtest::Plot>& plots, const RawPointExpectation& e, const std::string& deck) {
    for (const rawtest::Plot& p : plots) {
        const auto name = p.fields.find("plotname");
        if (name == p.fields.end() || rawtest::lower(name->second).rfind(rawtest::lower(e.plot), 0) != 0) continue;
        const int index = p.index(e.vector);
        ASSERT_GE(index, 1) << deck << ": no vector " << e.vector << " in " << e.plot;
        ASSERT_TRUE(p.complex) << deck << ": " << e.plot << " is not complex";
        for (size_t k = 0; k < p.re[0].size(); ++k) {
            if (std::fabs(p.re[0][k] - e.at) > 1e-9 * std::fabs(e.at)) continue;
            const double degrees =
                std::atan2(p.im[size_t(index)][k], p.re[size_t(index)][k]) * 180.0 / 3.14159265358979323846;
            EXPECT_NEAR(degrees, e.value, e.tolerance) << deck << ": " << e.line;
            return;
        }
        ADD_FAILURE() << deck << ": the scale of " << e.plot << " has no point " << e.at;
        return;
    }
    ADD_FAILURE() << deck << ": no plot " << e.plot;
}

// "* expect point: Sensitivity R1 0 = -1.875e-3 within 2e-8": in the first
// plot whose Plotname begins with the word (case ignored), the vector's point
// of that index (from 0; "last" for the last point): its real part and, when
// a second value is given, its imaginary part, each within the tolerance.
// For a plot without a scale (a DC sensitivity) or values a scale cannot
// single out.
struct PlotPointExpectation {
    std::string plot, vector, index, line;
    double re = 0.0, im = 0.0, tolerance = 0.0;
    bool hasImaginary = false;
};

bool parsePlotPointExpectation(const std::string& text, PlotPointExpectation& e) {
    std::istringstream s(text);
    std::vector<std::string> w;
    for (std::string word; s >> word;) w.push_back(word);
    e.line = text;
    const bool imaginary = w.size() == 8;
    if ((w.size() != 7 && !imaginary) || w[3] != "=" || w[w.size() - 2] != "within") return false;
    e.plot = w[0];
    e.vector = w[1];
    e.index = w[2];
    e.hasImaginary = imaginary;
    e.re = std::strtod(w[4].c_str(), nullptr);
    e.im = imaginary ? std::strtod(w[5].c_str(), nullptr) : 0.0;
    e.tolerance = std::strtod(w.back().c_str(), nullptr);
    return true;
}

void checkPlotPoint(const std::vector<rawtest::Plot>& plots, const PlotPointExpectation& e, const std::string& deck) {
    const rawtest::Plot* plot = nullptr;
    for (const rawtest::Plot& p : plots) {
        const auto name = p.fields.find("plotname");
        if (name != p.fields.end() && rawtest::lower(name->second).rfind(rawtest::lower(e.plot), 0) == 0) {
            plot = &p;
            break;
        }
    }
    ASSERT_NE(plot, nullptr) << deck << ": no plot " << e.plot;
    const int index = plot->index(e.vector);
    ASSERT_GE(index, 0) << deck << ": no vector " << e.vector << " in " << e.plot;
    const std::vector<double>& re = plot->re[size_t(index)];
    ASSERT_FALSE(re.empty()) << deck << ": " << e.line;
    const size_t k = e.index == "last" ? re.size() - 1 : size_t(std::strtoul(e.index.c_str(), nullptr, 10));
    ASSERT_LT(k, re.size()) << deck << ": " << e.line;
    EXPECT_NEAR(re[k], e.re, e.tolerance) << deck << ": " << e.line;
    if (e.hasImaginary) {
        ASSERT_TRUE(plot->complex) << deck << ": " << e.line;
        EXPECT_NEAR(plot->im[size_t(index)][k], e.im, e.tolerance) << deck << ": " << e.line;
    }
}

// "* expect root: pole#1 = -5000 8660.254 within 1e-6": in every plot whose
// Plotname begins with "Pole-Zero" (one per step of a stepped run), the
// complex value of the vector lies within the tolerance, relative to the
// value's magnitude (absolute for 0). "* expect roots: pole#1 zero#1": the
// vectors named pole#... and zero#... of each such plot are these, in order.
struct RootExpectation {
    std::string vector, line;
    double re = 0.0, im = 0.0, tolerance = 0.0;
};

bool parseRootExpectation(const std::string& text, RootExpectation& e) {
    std::istringstream s(text);
    std::string eq, within;
    e.line = text;
    return bool(s >> e.vector >> eq >> e.re >> e.im >> within >> e.tolerance) && eq == "=" && within == "within";
}

std::vector<const rawtest::Plot*> poleZeroPlots(const std::vector<rawtest::Plot>& plots) {
    std::vector<const rawtest::Plot*> found;
    for (const rawtest::Plot& p : plots) {
        const auto name = p.fields.find("plotname");
        if (name != p.fields.end() && rawtest::lower(name->second).rfind("pole-zero", 0) == 0) found.push_back(&p);
    }
    return found;
}

void checkRoots(const std::vector<rawtest::Plot>& plots, const std::vector<RootExpectation>& roots,
                const std::vector<std::string>& order, const std::string& deck) {
    const std::vector<const rawtest::Plot*> found = poleZeroPlots(plots);
    ASSERT_FALSE(found.empty()) << deck << ": no pole-zero plot";
    for (const rawtest::Plot* plot : found) {
        for (const RootExpectation& e : roots) {
            const int index = plot->index(e.vector);
            ASSERT_GE(index, 0) << deck << ": no vector " << e.vector;
            ASSERT_TRUE(plot->complex && plot->points == 1) << deck << ": " << e.line;
            const double dre = plot->re[size_t(index)][0] - e.re, dim = plot->im[size_t(index)][0] - e.im;
            const double magnitude = std::hypot(e.re, e.im);
            EXPECT_LE(std::hypot(dre, dim), e.tolerance * (magnitude > 0 ? magnitude : 1.0))
                << deck << ": " << e.line << ", got " << plot->re[size_t(index)][0] << " "
                << plot->im[size_t(index)][0];
        }
        if (order.empty()) continue;
        std::vector<std::string> named;
        for (const std::string& n : plot->names)
            if (rawtest::lower(n).rfind("pole#", 0) == 0 || rawtest::lower(n).rfind("zero#", 0) == 0)
                named.push_back(n);
        EXPECT_EQ(named, order) << deck;
    }
}

struct Expectations {
    std::vector<RawPointExpectation> phasePoints;
    std::vector<RawPointExpectation> rawPoints;
    std::vector<PlotPointExpectation> plotPoints;
    std::vector<RootExpectation> roots;
    std::vector<std::string> rootOrder;
    std::vector<std::pair<std::string, double>> voltages;
    std::vector<std::string> texts;
    std::vector<std::string> onceTexts;
    std::vector<std::string> besideFiles;
    std::vector<std::string> absentTexts;
    std::vector<std::string> installedFiles;
    std::vector<std::pair<std::string, std::string>> fileTexts;
    std::string engineFolder;
    int exitStatus = 0;
    bool skip = false;
};

// "* expect file: F.lib: .model QN npn": what a command of the run wrote
// into a file beside the netlist (a library it rewrote, a log).
bool readFileExpectation(const std::string& line, Expectations& e) {
    if (line.rfind("* expect file: ", 0) != 0) return false;
    const std::string rest = line.substr(15);
    const size_t colon = rest.find(": ");
    if (colon == std::string::npos) return false;
    e.fileTexts.emplace_back(rest.substr(0, colon), rest.substr(colon + 2));
    return true;
}

void checkFileTexts(const fs::path& dir, const Expectations& e, const std::string& name) {
    for (const auto& [file, text] : e.fileTexts) {
        std::stringstream s;
        s << std::ifstream(dir / file).rdbuf();
        EXPECT_NE(s.str().find(text), std::string::npos) << name << ": " << file << " lacks " << text << "\n"
                                                         << s.str();
    }
}

Expectations readExpectations(const fs::path& file) {
    Expectations e;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (readFileExpectation(line, e)) continue;
        if (line.rfind("* expect: ", 0) == 0) {
            std::istringstream s(line.substr(10));
            std::string node, eq;
            double value = 0.0;
            s >> node >> eq >> value;
            e.voltages.emplace_back(node, value);
        } else if (line.rfind("* expect exit: ", 0) == 0) {
            e.exitStatus = std::atoi(line.c_str() + 15);
        } else if (line.rfind("* expect skip: ", 0) == 0) {
            e.skip = true;
        } else if (line.rfind("* expect text: ", 0) == 0) {
            e.texts.push_back(line.substr(15));
        } else if (line.rfind("* expect raw: ", 0) == 0) {
            RawPointExpectation r;
            if (parseRawPointExpectation(line.substr(14), r))
                e.rawPoints.push_back(r);
            else
                ADD_FAILURE() << file << ": malformed " << line;
        } else if (line.rfind("* expect phase: ", 0) == 0) {
            RawPointExpectation r;
            if (parseRawPointExpectation(line.substr(16), r))
                e.phasePoints.push_back(r);
            else
                ADD_FAILURE() << file << ": malformed " << line;
        } else if (line.rfind("* expect point: ", 0) == 0) {
            PlotPointExpectation p;
            if (parsePlotPointExpectation(line.substr(16), p))
                e.plotPoints.push_back(p);
            else
                ADD_FAILURE() << file << ": malformed " << line;
        } else if (line.rfind("* expect once: ", 0) == 0) {
            std::string t = line.substr(15);
            for (size_t at = t.find("\\n"); at != std::string::npos; at = t.find("\\n", at + 1)) t.replace(at, 2, "\n");
            e.onceTexts.push_back(t);
        } else if (line.rfind("* expect beside: ", 0) == 0) {
            e.besideFiles.push_back(line.substr(17));
        } else if (line.rfind("* expect no text: ", 0) == 0) {
            e.absentTexts.push_back(line.substr(18));
        } else if (line.rfind("* expect installed: ", 0) == 0) {
            e.installedFiles.push_back(line.substr(20));
        } else if (line.rfind("* expect engine: ", 0) == 0) {
            e.engineFolder = line.substr(17);
        } else if (line.rfind("* expect root: ", 0) == 0) {
            RootExpectation r;
            if (parseRootExpectation(line.substr(15), r))
                e.roots.push_back(r);
            else
                ADD_FAILURE() << file << ": malformed " << line;
        } else if (line.rfind("* expect roots: ", 0) == 0) {
            std::istringstream s(line.substr(16));
            for (std::string n; s >> n;) e.rootOrder.push_back(n);
        }
    }
    return e;
}

// "* expect engine: with-test-cosimulator": the engine of that folder of the
// binaries, which loads the tests' co-simulator at start-up, runs the
// netlist; without it, the engine itself.
std::string engineFor(const Expectations& e) {
    if (e.engineFolder.empty()) return HALVERN_BIN_DIR "/halvern";
    return std::string(HALVERN_BIN_DIR) + "/" + e.engineFolder + "/halvern";
}

// "* expect installed: models.lib": the run gets a data folder of its own
// (XDG_DATA_HOME) whose configuration lists the file, copied beside the
// netlist, among the installed model libraries. Answers the environment
// prefix of the run's command ("" when nothing is installed).
std::string installLibraries(const Expectations& e, const fs::path& source, const fs::path& dir) {
    if (e.installedFiles.empty()) return "";
    const fs::path data = dir / "data";
    fs::create_directories(data / "halvern");
    std::ofstream ini(data / "halvern" / "config.ini");
    ini << "[Libraries:Models]\nCount=" << e.installedFiles.size() << "\n";
    for (size_t i = 0; i < e.installedFiles.size(); ++i) {
        fs::copy_file(source / e.installedFiles[i], dir / e.installedFiles[i], fs::copy_options::overwrite_existing);
        ini << "Path" << i + 1 << "=" << (dir / e.installedFiles[i]).string() << "\n";
    }
    return "XDG_DATA_HOME='" + data.string() + "' ";
}

// Value of a node in the operating-point report ("name   value").
bool reportedVoltage(const std::string& out, const std::string& node, double* value) {
    std::istringstream s(out);
    for (std::string line; std::getline(s, line);) {
        std::istringstream l(line);
        std::string name, text;
        if (!(l >> name >> text) || name != node) continue;
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        const std::string suffix = end ? end : "";
        const double scale = suffix == "m"   ? 1e-3
                             : suffix == "u" ? 1e-6
                             : suffix == "n" ? 1e-9
                             : suffix == "k" ? 1e3
                                             : 1.0;
        *value = v * scale;
        return true;
    }
    return false;
}

// Occurrences of a text, counted without overlap.
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A message repeated, or lost from one of the two, is a fault of its own:
// the console and the list file are counted apart.
void checkOnce(const std::string& name, const Expectations& e, const std::string& console, const std::string& list) {
    for (const std::string& t : e.onceTexts) {
        EXPECT_EQ(countOf(console, t), 1u) << name << " console: " << t << "\n" << console;
        EXPECT_EQ(countOf(list, t), 1u) << name << " list file: " << t << "\n" << list;
    }
}

TEST(Circuits, EveryNetlistGivesWhatItsHeaderExpects) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(HALVERN_CIRCUITS_DIR)) {
        if (entry.path().extension() != ".cir") continue;
        ++count;
        const Expectations e = readExpectations(entry.path());
        if (e.skip) continue;
        const fs::path dir = fs::temp_directory_path() / ("halvern-circuit-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const fs::path copy = dir / entry.path().filename();
        fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing);
        for (const std::string& f : e.besideFiles)
            fs::copy_file(entry.path().parent_path() / f, dir / f, fs::copy_options::overwrite_existing);
        const fs::path out = dir / "console.txt";
        // The netlist by its absolute path: a run switch also begins with "/".
        const std::string env = installLibraries(e, entry.path().parent_path(), dir);
        const std::string command = "cd " + dir.string() + " && " + env + "timeout 60 " + engineFor(e) + " '" + copy.string() +
                                    "' > '" + out.string() + "' 2>&1";
        const int raw = std::system(command.c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::stringstream text, console, listed;
        console << std::ifstream(out).rdbuf();
        text << console.str();
        // The operating-point report is in the list file.
        fs::path list = copy;
        list.replace_extension(".out");
        if (fs::exists(list)) listed << std::ifstream(list).rdbuf();
        text << listed.str();
        std::vector<rawtest::Plot> plots;
        std::string rawError;
        if (!e.rawPoints.empty() || !e.phasePoints.empty() || !e.plotPoints.empty() || !e.roots.empty() ||
            !e.rootOrder.empty()) {
            EXPECT_TRUE(rawtest::readRawFile(fs::path(copy).replace_extension(".raw").string(), plots, rawError))
                << entry.path().filename() << ": " << rawError;
        }
        const std::string name = entry.path().filename().string();
        checkFileTexts(dir, e, name);
        fs::remove_all(dir);
        checkOnce(name, e, console.str(), listed.str());
        EXPECT_EQ(status, e.exitStatus) << name << "\n" << text.str();
        for (const auto& [node, expected] : e.voltages) {
            double v = 0.0;
            ASSERT_TRUE(reportedVoltage(text.str(), node, &v)) << name << ": no " << node << "\n" << text.str();
            // The report prints six significant digits.
            EXPECT_NEAR(v, expected, 1e-5 * std::max(1.0, std::fabs(expected))) << name << ": " << node;
        }
        for (const std::string& t : e.texts) EXPECT_NE(text.str().find(t), std::string::npos) << name << ": " << t;
        for (const RawPointExpectation& r : e.rawPoints) checkRawPoint(plots, r, name);
        for (const RawPointExpectation& r : e.phasePoints) checkRawPhase(plots, r, name);
        for (const PlotPointExpectation& p : e.plotPoints) checkPlotPoint(plots, p, name);
        if (!e.roots.empty() || !e.rootOrder.empty()) checkRoots(plots, e.roots, e.rootOrder, name);
        for (const std::string& t : e.absentTexts)
            EXPECT_EQ(text.str().find(t), std::string::npos) << name << ": " << t << "\n" << text.str();
    }
    EXPECT_GE(count, 4);
}

}  // namespace
