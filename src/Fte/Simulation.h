// The current run: what the Run command asked for, the netlist as read, the
// circuit of the analysis statement in progress, its list file and data file,
// and the state the run-control commands act on. One run at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Ri/RiBuild.h"
#include "analysis/AnalysisOutput.h"
#include "output/AnalysisOutput.h"

class MessageHandler;

struct RunRequest {
    std::string dataFilePath;  // full path; the data file is written only when dataFileWanted
    std::string listFilePath;  // empty: no list file
    bool dataFileWanted = true;
    bool noDefaultKeep = false;
    bool progressMessages = false;
    bool local = true;
    bool sweepRun = false;
    int code = 0;
    std::string netlistPath;
    std::string collectionName;
    std::string optionsLine;
    std::string reviseLine;
    std::string analysisCard;  // /an: run this analysis statement in place of the netlist's
    std::string appendGroup;
    std::string label;
    std::vector<std::string> extraLines;
};

struct Pass2Request {
    bool section = false;
    bool restartLast = false;
    std::string sectionTitle;
    std::string analysisLine;
    std::vector<std::string> extraLines;
};

// Results of a run.
enum RunResult { RunOk = 0, RunFailed = 1, RunPaused = 2, RunNoConvergence = 3, RunNoNetlist = 4 };

class Simulation {
public:
    // The current run, or null.
    static Simulation* current();
    // Deletes the current run, unless an analysis of it is executing: then
    // it is aborted and deleted when its analysis has returned. False then.
    static bool reset(bool endStatus);
    // A new current run (the old one deleted first; false when it could not
    // be, see reset).
    static Simulation* create(const RunRequest& request);

    // Reads the netlist and runs every analysis statement.
    int start(MessageHandler& mh, bool readOnly = false);
    // Builds the circuit of every analysis statement and reports, running nothing.
    int checkOnly(MessageHandler& mh);
    // Continues a paused run.
    int resume(MessageHandler& mh);
    // A paused or finished transient run continued to a new stop time.
    int restartTransient(double stopTime, MessageHandler& mh);
    // Builds and runs again from pass two (RunPass2).
    int runPass2(const Pass2Request& p2, MessageHandler& mh);

    CktCircuit* circuit() const;
    NetlistReader* reader() const { return build_.reader.get(); }
    NetlistDeck* deck() const { return build_.deck.get(); }
    const RunRequest& request() const { return request_; }
    RunRequest& request() { return request_; }

    bool paused = false, inProgress = false, complete = false, convergenceFailed = false;
    bool abortRequested = false, pauseRequested = false, insideStart = false;
    // An analysis of this run is on the stack: deleting the run must wait.
    int analysisDepth = 0;
    bool deleteWhenIdle = false;

    std::vector<std::string> runErrors, runWarnings;
    double runTime = 0, readTime = 0;
    std::string title;

private:
    explicit Simulation(const RunRequest& request) : request_(request) {}
    bool readNetlist(MessageHandler& mh);
    int runLoop(bool first, MessageHandler& mh, const Pass2Request* p2);
    bool buildCircuit(const RiLine* card, bool first, FILE* list, MessageHandler& mh);
    int runAnalysis(bool newRun, FILE* list, MessageHandler& mh);
    bool openListFile(bool first, MessageHandler& mh);
    void closeListFile();
    bool openDataFile(MessageHandler& mh);
    void writeListHeader(FILE* file);
    void writeRunStatistics(FILE* file);

    RunRequest request_;
    RiBuild build_;
    std::vector<const RiLine*> cards_;
    int cardIndex_ = 0;
    std::unique_ptr<RiLine> anLine_;  // the /an or RunPass2 analysis statement
    // RunPass2's extra lines: read into each circuit that run builds.
    std::vector<std::string> pass2Lines_;
    FILE* listFile_ = nullptr;
    double buildTime_ = 0;
    NetlistReader::MessageMarks messageMarks_;
    std::unordered_set<std::string> deckMessages_;
    OutputRunContext output_;
    AnalysisLineRecord line_;
};

// Date and time as the run lines show them.
std::string fte_RunTimeText();
// The analysis banner of the list file.
void fte_PrintAnalysisBanner(FILE* file, bool restart, const char* description, const char* card);
// Warnings and errors, newest first, after a blank line.
void fte_WriteWarningLines(FILE* file, const std::vector<std::string>& warnings);
void fte_WriteErrorLines(FILE* file, const std::vector<std::string>& errors);
// The run's data and list file checks (no file is opened).
bool fte_CheckRunFile(const std::string& path, std::string& message);

// The output services of the analyses, as run control fills them.
void fte_InstallOutputServices();
// The `.PRINT` table of a closed output into the list file.
void fte_PrintResults(AnalysisOutput* output, FILE* listFile, const char* analysisCard);
