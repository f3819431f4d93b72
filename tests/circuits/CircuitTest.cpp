// Runs the engine on every netlist of this folder and checks what its
// header comment expects:
//   * expect: <node> = <value>      a node voltage of the operating point
//   * expect exit: <status>         the exit status (0 when not given)
//   * expect text: <text>           a text the output must hold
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
    int exitStatus = 0;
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
        } else if (line.rfind("* expect text: ", 0) == 0) {
            e.texts.push_back(line.substr(15));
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
        const double scale = suffix == "m" ? 1e-3 : suffix == "u" ? 1e-6 : suffix == "n" ? 1e-9 : suffix == "k" ? 1e3 : 1.0;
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
        const fs::path out = fs::temp_directory_path() / ("halvern-circuit-" + std::to_string(getpid()) + ".out");
        // The netlist by its absolute path: a run switch also begins with "/".
        const std::string command = "cd " + fs::temp_directory_path().string() + " && timeout 60 " HALVERN_BIN_DIR
                                    "/halvern '" + fs::absolute(entry.path()).string() + "' > '" + out.string() + "' 2>&1";
        const int raw = std::system(command.c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream f(out);
        std::stringstream text;
        text << f.rdbuf();
        fs::remove(out);
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(status, e.exitStatus) << name << "\n" << text.str();
        for (const auto& [node, expected] : e.voltages) {
            double v = 0.0;
            ASSERT_TRUE(reportedVoltage(text.str(), node, &v)) << name << ": no " << node << "\n" << text.str();
            // The report prints six significant digits.
            EXPECT_NEAR(v, expected, 1e-5 * std::max(1.0, std::fabs(expected))) << name << ": " << node;
        }
        for (const std::string& t : e.texts) EXPECT_NE(text.str().find(t), std::string::npos) << name << ": " << t;
    }
    EXPECT_GE(count, 4);
}

}  // namespace
