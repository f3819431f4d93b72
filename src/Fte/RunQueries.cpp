// What the current run answers about itself: its data file, names, options
// and analysis lines, for the script functions, RunPass2 and the commands.
#include "Fte/Simulation.h"

#include <cctype>

#include "analysis/Jobs.h"

bool fte_GetRunDataFile(std::string& path, int& drive) {
    const RunRequest& request = Simulation::instance().request();
    if (!request.dataFileWanted) return false;
    path = request.dataFilePath;
    // Drive numbers count from a = 1; a path without a drive letter has none.
    const bool lettered = path.size() > 1 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    drive = lettered ? std::tolower(static_cast<unsigned char>(path[0])) - 'a' + 1 : 0;
    return true;
}

void fte_GetCurrentRunNames(std::string& label, std::string& appendGroup, bool& sweepRun) {
    const RunRequest& r = Simulation::instance().request();
    label = r.label;
    appendGroup = r.appendGroup;
    sweepRun = r.sweepRun;
}

std::string fte_GetCurrentJobOutputName() {
    CktCircuit* circuit = Simulation::instance().circuit();
    JOB* job = nullptr;
    JString name;
    if (!circuit || !ana_GetCurrentJob(circuit, &job) || !job || !ana_GetJobOutput(job, nullptr, &name))
        return std::string();
    return name.c_str();
}

void fte_GetAnalysisLineTexts(std::vector<std::string>& lines) {
    const NetlistReader* reader = Simulation::instance().reader();
    if (!reader) return;
    for (const RiLine* l : reader->analysisLines()) lines.push_back(l->text);
}

bool fte_GetRunBoolOption(const char* name) {
    const NetlistDeck* deck = Simulation::instance().deck();
    return deck && deck->getBoolOption(name);
}

bool fte_GetRunNumericOption(const char* name, double& value) {
    const NetlistDeck* deck = Simulation::instance().deck();
    return deck && deck->getNumericOption(name, &value);
}

int fte_GetRunStatusCode() { return Simulation::instance().statusCode(); }
