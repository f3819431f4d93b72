// Runs the engine on every netlist of this folder and checks what its
// header comment expects:
//   * expect: <node> = <value>      a node voltage of the operating point
//   * expect exit: <status>         the exit status (0 when not given)
//   * expect text: <text>           a text the console or the list file must hold
//   * expect no text: <text>        a text neither of them may hold
//   * expect skip: <reason>         run by a test of its own instead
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

namespace {

namespace fs = std::filesystem;

struct Expectations {
    std::vector<std::pair<std::string, double>> voltages;
    std::vector<std::string> texts;
    std::vector<std::string> absentTexts;
    int exitStatus = 0;
    bool skip = false;
};

Expectations readExpectations(const fs::path& file) {
    Expectations e;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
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
        } else if (line.rfind("* expect no text: ", 0) == 0) {
            e.absentTexts.push_back(line.substr(18));
        }
    }
    return e;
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
        const fs::path out = dir / "console.txt";
        // The netlist by its absolute path: a run switch also begins with "/".
        const std::string command = "cd " + dir.string() + " && timeout 60 " HALVERN_BIN_DIR "/halvern '" +
                                    copy.string() + "' > '" + out.string() + "' 2>&1";
        const int raw = std::system(command.c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::stringstream text;
        text << std::ifstream(out).rdbuf();
        // The operating-point report is in the list file.
        fs::path list = copy;
        list.replace_extension(".out");
        if (fs::exists(list)) text << std::ifstream(list).rdbuf();
        fs::remove_all(dir);
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(status, e.exitStatus) << name << "\n" << text.str();
        for (const auto& [node, expected] : e.voltages) {
            double v = 0.0;
            ASSERT_TRUE(reportedVoltage(text.str(), node, &v)) << name << ": no " << node << "\n" << text.str();
            // The report prints six significant digits.
            EXPECT_NEAR(v, expected, 1e-5 * std::max(1.0, std::fabs(expected))) << name << ": " << node;
        }
        for (const std::string& t : e.texts) EXPECT_NE(text.str().find(t), std::string::npos) << name << ": " << t;
        for (const std::string& t : e.absentTexts)
            EXPECT_EQ(text.str().find(t), std::string::npos) << name << ": " << t << "\n" << text.str();
    }
    EXPECT_GE(count, 4);
}

}  // namespace
