// What the current run answers about itself: its data file, names, options
// and analysis lines, for the script functions, RunPass2 and the commands.
#include "Fte/Simulation.h"

#include <cctype>

#include "analysis/Jobs.h"

bool fte_GetRunDataFile(std::string& path, int& drive) {
    const Simulation* run = Simulation::current();
    if (!run || !run->request().dataFileWanted) return false;
    path = run->request().dataFilePath;
    // Drive numbers count from a = 1; a path without a drive letter has none.
    const bool lettered = path.size() > 1 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    drive = lettered ? std::tolower(static_cast<unsigned char>(path[0])) - 'a' + 1 : 0;
    return true;
}

void fte_GetCurrentRunNames(std::string& label, std::string& appendGroup, bool& sweepRun) {
    const Simulation* run = Simulation::current();
    const RunRequest none;
    const RunRequest& r = run ? run->request() : none;
    label = r.label;
    appendGroup = r.appendGroup;
    sweepRun = r.sweepRun;
}

std::string fte_GetCurrentJobOutputName() {
    const Simulation* run = Simulation::current();
    JOB* job = nullptr;
    JString name;
    if (!run || !run->circuit() || !ana_GetCurrentJob(run->circuit(), &job) || !job ||
        !ana_GetJobOutput(job, nullptr, &name))
        return std::string();
    return name.c_str();
}

void fte_GetAnalysisLineTexts(std::vector<std::string>& lines) {
    const Simulation* run = Simulation::current();
    if (!run || !run->reader()) return;
    for (const RiLine* l : run->reader()->analysisLines()) lines.push_back(l->text);
}

bool fte_GetRunBoolOption(const char* name) {
    const Simulation* run = Simulation::current();
    return run && run->deck() && run->deck()->getBoolOption(name);
}

bool fte_GetRunNumericOption(const char* name, double& value) {
    const Simulation* run = Simulation::current();
    return run && run->deck() && run->deck()->getNumericOption(name, &value);
}

int fte_GetRunStatusCode() {
    const Simulation* run = Simulation::current();
    return run ? run->statusCode() : RunStatusNone;
}
