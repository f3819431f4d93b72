// The current run: what the Run command asked for, the netlist as read, the
// circuit of the analysis statement in progress, its list file and data file,
// and the state the run-control commands act on. One run at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Fte/RunLock.h"
#include "Ri/RiBuild.h"
#include "analysis/OutputServices.h"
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

// What a run's state says, the first that holds, in this order.
enum RunStatus {
    RunStatusPaused = 0,
    RunStatusInProgress = 1,
    RunStatusConvergenceFailed = 2,
    RunStatusRunErrors = 3,
    RunStatusCircuitErrors = 4,
    RunStatusWarnings = 5,
    RunStatusComplete = 6,
    RunStatusNone = 7
};

// Results of a run.
enum RunResult { RunOk = 0, RunFailed = 1, RunPaused = 2, RunNoConvergence = 3, RunNoNetlist = 4 };

class Simulation {
public:
    // The current run. With none, an empty one is made: nothing read, no
    // deck, not in progress, every flag false, a request that names no file.
    // It answers as the idle engine does, and the next run replaces it.
    static Simulation& instance();
    // Deletes the current run, unless an analysis of it is executing: then
    // it is aborted and deleted when its analysis has returned. False then.
    // The next instance() makes an empty run.
    static bool reset(bool endStatus);
    // A new current run (the old one deleted first; false when it could not
    // be, see reset).
    static Simulation* create(const RunRequest& request);

    // Reads the netlist and runs every analysis statement; with readOnly it
    // only reads. A quiet read (a check) leaves the status display alone.
    int start(MessageHandler& mh, bool readOnly = false, bool quiet = false);
    // Builds the circuit of every analysis statement and reports, running nothing.
    int checkOnly(MessageHandler& mh);
    // Continues a paused run.
    int resume(MessageHandler& mh);
    // A paused or finished transient run continued to a new stop time.
    int restartTransient(double stopTime, MessageHandler& mh);
    // Builds and runs again from pass two (RunPass2).
    int runPass2(const Pass2Request& p2, MessageHandler& mh);

    CktCircuit* circuit() const;
    int statusCode() const;
    // The reader or the deck holds an error; a warning anywhere in the run.
    bool hasErrors() const;
    bool hasWarnings() const;
    // The closing headline of a run that ended (or a check): errors in the
    // run or in the circuit, or warnings to look up in the list file.
    void reportFinish(MessageHandler& mh) const;
    // The reader's messages, the deck's errors, the run's errors, the deck's
    // warnings and the run's warnings; true when an error was written.
    bool printMessages(FILE* file) const;
    // Null until a netlist is read into the run.
    NetlistReader* reader() const { return build_.reader.get(); }
    // Lines of the netlist read; 0 until one is.
    int readLineCount() const;
    NetlistDeck* deck() const { return build_.deck.get(); }
    const RunRequest& request() const { return request_; }
    RunRequest& request() { return request_; }

    bool paused = false, inProgress = false, complete = false, convergenceFailed = false;
    bool abortRequested = false, pauseRequested = false, insideStart = false;
    // Where reading writes the definitions taken from the libraries (a
    // check for imports), or null.
    FILE* importStream = nullptr;
    // An analysis of this run is on the stack: deleting the run must wait.
    int analysisDepth = 0;
    bool deleteWhenIdle = false;

    // The netlist's full path, once it has been read (the request keeps its
    // name within the folder the run works in).
    std::string netlistFullPath;
    std::vector<std::string> runErrors, runWarnings;
    double runTime = 0, readTime = 0;
    std::string title;
    // Strictly increasing within the process, even for two runs in one second.
    const uint32_t runId;

private:
    explicit Simulation(const RunRequest& request);
    bool readNetlist(MessageHandler& mh, bool quiet);
    int runLoop(bool first, MessageHandler& mh, const Pass2Request* p2);
    bool buildCircuit(const RiLine* card, bool first, FILE* list, MessageHandler& mh);
    int runAnalysis(bool newRun, FILE* list, MessageHandler& mh);
    void openListFile(bool first, MessageHandler& mh);
    void closeListFile();
    bool openDataFile(MessageHandler& mh);
    void writeListHeader(FILE* file);
    void writeRunStatistics(FILE* file);

    RunRequest request_;
    // Made by instance(): stands for no run at all.
    bool empty_ = false;
    RiBuild build_;
    std::vector<const RiLine*> cards_;
    int cardIndex_ = 0;
    std::unique_ptr<RiLine> anLine_;  // the /an or RunPass2 analysis statement
    // RunPass2's extra lines: read into each circuit that run builds.
    std::vector<std::string> pass2Lines_;
    FILE* listFile_ = nullptr;
    // Held from the start of the run until it ends (or is deleted).
    RunLock listLock_;
    double buildTime_ = 0;
    NetlistReader::MessageMarks messageMarks_;
    std::unordered_set<std::string> deckMessages_;
    OutputRunContext output_;
    AnalysisLineRecord line_;
};

// The current run's data file (false when it writes none) and the drive
// number of a lettered path (a = 1; 0 without a drive letter).
bool fte_GetRunDataFile(std::string& path, int& drive);
// Its label, the group it appends to and whether it belongs to a sweep.
void fte_GetCurrentRunNames(std::string& label, std::string& appendGroup, bool& sweepRun);
// The output name of the circuit's current job; empty without one.
std::string fte_GetCurrentJobOutputName();
// Appends the text of every analysis line the netlist holds.
void fte_GetAnalysisLineTexts(std::vector<std::string>& lines);
// A circuit option of the current deck (false, value untouched, without one).
bool fte_GetRunBoolOption(const char* name);
bool fte_GetRunNumericOption(const char* name, double& value);
// statusCode of the current run; RunStatusNone for an empty one.
int fte_GetRunStatusCode();

// The list file's header box: product, version and build, date and time,
// platform, processor; the netlist's title and path. At least 80 wide, and
// 7 wider than the title or netlist line.
void fte_WriteListHeader(FILE* file, const std::string& title, const std::string& netlistPath);
// A section of RunPass2: its title boxed 80 wide.
void fte_WriteSectionTitle(FILE* file, const std::string& title);
// "Analysis concluded <date> <time>"; nothing without a file.
void fte_WriteAnalysisConcluded(FILE* file);
// Run ids: the clock's seconds, one more than the last id when that is not later.
uint32_t fte_NextRunId();
// Run /priority: the thread that runs the analyses at normal or low priority.
void fte_SetRunPriority(bool normal);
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
// A new division of an output's group (a further step written into the same
// output), its buffers committed.
void fte_BeginOutputDivision(CktCircuit* ckt, AnalysisOutput* output, const char* divisionName);
// The `.PRINT` results of a finished output: printed into the list file by
// name (the open handle is flushed first and writes on after them), or sent
// to the front end when the run's data do not stay in process.
void fte_PrintResults(AnalysisOutput* output, FILE* listFile, const char* analysisCard);
// The printout record of an analysis: its kind by the header's output code
// (pole-zero report; nothing for a sensitivity; a table of the `.PRINT`
// entries otherwise, nothing without entries), page width and digits from
// the circuit's options, and for a transient the print grid: its print step
// (tstop / 50 for a step of 0), interpolated unless the option Noraw is set.
struct PrintHeader;
class PrintSimulationResults;
PrintSimulationResults fte_FillPrintResults(const PrintHeader& header, const std::string& listFilePath,
                                            const char* analysisCard);
