// The road of a run: read the netlist, then for each analysis statement build
// its circuit, list the deck and run the analysis, with every message in the
// list file and on the console, the results in the data file.
#include "Fte/Simulation.h"

#include "Fte/Fte.h"
#include "Fte/JobParams.h"
#include "Fte/RunScripts.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/CktMode.h"
#include "Ri/RiControlLines.h"
#include "analysis/EventLog.h"
#include "analysis/JobRunner.h"
#include "analysis/Jobs.h"
#include "monitor/Soa.h"
#include "output/FrontEndBlocks.h"
#include "platform/brismol/BoxPrint.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/Streams.h"
#include "platform/brismol/StringList.h"
#include "platform/brismol/Timer.h"
#include "platform/gorlith/VecReports.h"
#include "status/Status.h"

namespace {

std::unique_ptr<Simulation> g_run;
bool engineEndsWithRun = false;

constexpr int kBoxWidth = 80;

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void boxed(FILE* file, const std::vector<std::string>& lines, int width) {
    sp_PrintBoxEdge(file, width);
    sp_PrintSides(file, width);
    for (const std::string& l : lines) sp_PrintLineCentred(file, l.c_str(), width);
    sp_PrintSides(file, width);
    sp_PrintBoxEdge(file, width);
}

const char* descriptionOf(CktCircuit* ckt) {
    AnalysisDescriptorInfo info{};
    if (!ckt || !ckt->currentJob || !ana_GetDescriptorInfo(ckt->currentJob, &info)) return "";
    return info.description ? info.description : (info.name ? info.name : "");
}

// What a run holds back to report running out of memory (list file lines,
// the console's copy of the messages).
constexpr size_t kReportReserve = size_t(4) << 20;

// Circuit messages moved into the run's lists (newest first, as written).
void takeCircuitMessages(CktCircuit* ckt, std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    StringList list;
    ckt_GetErrors(ckt, list);
    for (StringListNode* n = list.head; n; n = n->next) errors.insert(errors.begin(), n->text.c_str());
    StringList w;
    ckt_GetWarnings(ckt, w);
    for (StringListNode* n = w.head; n; n = n->next) warnings.insert(warnings.begin(), n->text.c_str());
    ckt_ClearErrors(ckt);
}

// The safe-operating-area sections of the analysis that just ran: the
// checks (not after a pause) and the failures recorded since the last time.
void writeSoaSections(FILE* file, CktCircuit* ckt, bool paused) {
    if (!file || !ckt) return;
    std::vector<std::string> lines;
    if (!paused && soa_WriteDefinitions(ckt, lines) && !lines.empty()) {
        std::fputs("\n\f", file);
        fte_WriteSectionTitle(file, "SOA Definitions");
        std::fputs("\n", file);
        for (const std::string& l : lines) std::fprintf(file, "%s\n", l.c_str());
    }
    lines.clear();
    soa_WriteResults(ckt, lines, true);
    if (!lines.empty()) {
        std::fputs("\n\f", file);
        fte_WriteSectionTitle(file, "SOA Results");
        std::fputs("\n", file);
        for (const std::string& l : lines) std::fprintf(file, "%s\n", l.c_str());
    }
}

// The figures of the analysis that just ran, after it in the list file.
void writeAnalysisStatistics(FILE* file, CktCircuit* ckt, double buildTime) {
    if (!file || !ckt) return;
    writeSoaSections(file, ckt, false);
    double r[kCircuitStatsCount] = {};
    ana_GetCircuitStats(ckt, r);
    std::fputs("\n\fAnalysis statistics\n===================\n\n", file);
    const struct {
        const char* text;
        double value;
    } lines[] = {
        {"Nominal temperature = %g\n", r[24] - kCelsiusOffset},
        {"Operating temperature = %g\n", r[23] - kCelsiusOffset},
        {"Total iterations = %g\n", r[5]},
        {"Transient iterations = %g\n", r[6]},
        {"Transient timepoints = %g\n", r[11]},
        {"Accepted timepoints = %g\n", r[12]},
        {"Total analysis time = %g\n", r[13]},
        {"Transient time = %g\n", r[14]},
        {"Matrix reordering time = %g\n", r[16]},
        {"L-U decomposition time = %g\n", r[17]},
        {"Matrix solve time = %g\n", r[18]},
        {"Load time = %g\n", r[15]},
        {"Transient L-U decomp time = %g\n", r[21]},
        {"Transient solve time = %g\n", r[22]},
        {"Circuit build time = %g\n", buildTime},
        {"Simulator initialise time = %g\n", r[26]},
        {"Data write time = %g\n", r[29]},
        {"JI2 Iterations = %g\n", r[7]},
        {"Diag. GMIN stepping iterations = %g\n", r[8]},
        {"Junc. GMIN stepping iterations = %g\n", r[27]},
        {"Source stepping iterations = %g\n", r[9]},
        {"PTA iterations = %g\n", r[10]},
        {"Number of matrix fill ins = %g\n", r[25]},
        {"Number of initial matrix elements = %g\n", r[30]},
        {"Circuit equations = %g\n", r[4]},
        {"State vector size = %g\n", r[19]},
        {"Number of write buffer faults = %g\n", r[31]},
    };
    for (const auto& l : lines) std::fprintf(file, l.text, l.value);
    if (r[3] != 0) {
        std::fprintf(file, "EVT outputs = %g\n", r[0]);
        std::fprintf(file, "EVT ports = %g\n", r[1]);
        std::fprintf(file, "EVT instances = %g\n", r[2]);
        std::fprintf(file, "EVT nodes = %g\n", r[3]);
    }
}

}  // namespace

void fte_SetEngineEndsWithRun(bool ends) { engineEndsWithRun = ends; }

std::string fte_RunTimeText() {
    const std::time_t now = std::time(nullptr);
    char text[64];
    std::strftime(text, sizeof text, "%H:%M:%S on %d-%b-%Y", std::localtime(&now));
    return text;
}

void fte_PrintAnalysisBanner(FILE* file, bool restart, const char* description, const char* card) {
    if (!file) return;
    const std::string start =
        std::string(restart ? "Re-starting " : "Starting ") + description + " analysis at " + fte_RunTimeText();
    const std::string cardLine = std::string("Analysis card: ") + card;
    const int width = std::max<int>({kBoxWidth, int(start.size()) + 7, int(cardLine.size()) + 7});
    std::fputs("\f\n", file);
    boxed(file, {start, cardLine}, width);
}

void fte_WriteWarningLines(FILE* file, const std::vector<std::string>& warnings) {
    if (!file || warnings.empty()) return;
    std::fputs("\n", file);
    for (const std::string& w : warnings) std::fprintf(file, "*** WARNING *** %s\n", w.c_str());
}

void fte_WriteErrorLines(FILE* file, const std::vector<std::string>& errors) {
    if (!file || errors.empty()) return;
    std::fputs("\n", file);
    for (const std::string& e : errors) std::fprintf(file, "*** ERROR *** %s\n", e.c_str());
}

bool fte_CheckRunFile(const std::string& path, std::string& message) {
    return simdata_CheckDataFileName(path, message);
}

uint32_t fte_NextRunId() {
    // The clock's seconds, but never the same id twice in the process.
    static uint32_t last = 0;
    uint32_t id = static_cast<uint32_t>(sp_GetSystemTime());
    if (id <= last) id = last + 1;
    last = id;
    return id;
}

Simulation::Simulation(const RunRequest& request) : runId(fte_NextRunId()), request_(request) {}

Simulation& Simulation::instance() {
    if (!g_run) {
        // Every flag false, as a run starts: in particular no data file is
        // wanted, so the idle engine names none.
        RunRequest idle;
        idle.dataFileWanted = false;
        idle.local = false;
        g_run.reset(new Simulation(idle));
        g_run->empty_ = true;
    }
    return *g_run;
}

int Simulation::readLineCount() const { return build_.reader ? build_.reader->readLineCount() : 0; }

bool Simulation::hasErrors() const {
    const NetlistReader* r = build_.reader.get();
    return (r && r->hasErrors()) || (build_.deck && !build_.deck->errors().empty());
}

bool Simulation::hasWarnings() const {
    return !runWarnings.empty() || (build_.deck && !build_.deck->warnings().empty()) ||
           (build_.reader && build_.reader->hasWarnings());
}

bool Simulation::printMessages(FILE* file) const {
    bool any = build_.reader && build_.reader->printMessages(file);
    if (build_.deck) any = build_.deck->printErrors(file) || any;
    fte_WriteErrorLines(file, runErrors);
    any = any || !runErrors.empty();
    if (build_.deck) build_.deck->printWarnings(file);
    fte_WriteWarningLines(file, runWarnings);
    return any;
}

int Simulation::statusCode() const {
    if (paused) return RunStatusPaused;
    if (inProgress) return RunStatusInProgress;
    if (convergenceFailed) return RunStatusConvergenceFailed;
    if (!runErrors.empty()) return RunStatusRunErrors;
    if (hasErrors()) return RunStatusCircuitErrors;
    if (hasWarnings()) return RunStatusWarnings;
    if (complete) return RunStatusComplete;
    return RunStatusNone;
}

void Simulation::reportFinish(MessageHandler& mh) const {
    const int status = statusCode();
    const char* headline = status == RunStatusRunErrors       ? "Errors found during the run. Simulation aborted"
                           : status == RunStatusCircuitErrors ? "There are errors in the circuit. Simulation aborted"
                           : status == RunStatusWarnings      ? "There are warnings. See list file for details"
                                                              : nullptr;
    if (headline) mh.info("\n%s\n", headline);
    if (status != RunStatusConvergenceFailed && status != RunStatusRunErrors && status != RunStatusCircuitErrors)
        return;
    // The messages go through the handler, in the order of the list file.
    char* text = nullptr;
    size_t size = 0;
    if (FILE* memory = open_memstream(&text, &size)) {
        printMessages(memory);
        std::fclose(memory);
        if (size) mh.info("%s", text);
    }
    std::free(text);
}

bool Simulation::reset(bool endStatus) {
    if (g_run && (g_run->analysisDepth > 0 || g_run->insideStart)) {
        // The run's analysis is on the stack: it stops at its next poll, and
        // the run is deleted once it has returned.
        g_run->abortRequested = g_run->pauseRequested = true;
        g_run->deleteWhenIdle = true;
        return false;
    }
    // The circuit goes first: its jobs close the outputs they still hold
    // (a finished transient keeps its own for a restart); what is left is
    // deleted after.
    // An empty run is no run: the status display has nothing to end.
    const bool had = g_run && !g_run->empty_;
    g_run.reset();
    simdata_DeleteAllOutputs();
    simdata_EndRunGroups();
    simdata_SetRunContext(nullptr);
    if (had && endStatus) main_StatusEndRun();
    return true;
}

Simulation* Simulation::create(const RunRequest& request) {
    if (!reset(true)) return nullptr;
    g_run.reset(new Simulation(request));
    return g_run.get();
}

CktCircuit* Simulation::circuit() const { return build_.deck ? build_.deck->circuit() : nullptr; }

bool Simulation::readNetlist(MessageHandler& mh, bool quiet) {
    const auto t0 = std::chrono::steady_clock::now();
    build_ = RiBuild();
    build_.reader = std::make_unique<NetlistReader>();
    NetlistReader& reader = *build_.reader;
    // The run's own .OPTIONS and .REVISE lines come first: the netlist's
    // lines, read after them, have the last word.
    std::vector<std::string> before;
    if (!request_.optionsLine.empty()) before.push_back(".OPTIONS " + request_.optionsLine);
    if (!request_.reviseLine.empty()) before.push_back(".REVISE " + request_.reviseLine);
    if (!before.empty()) reader.readStringList(before, "<run line>");
    if (!reader.readFile(request_.netlistPath)) {
        mh.error("%s", reader.messageText().c_str());
        return false;
    }
    netlistFullPath = sp_GetFullPath(request_.netlistPath.c_str()).c_str();
    if (!quiet) {
        main_StatusStartRun(sp_GetDoubleOption("StatusUpdatePeriod"));
        main_StatusSetNetlist(request_.netlistPath.c_str());
        main_StatusSetActivity("Reading in netlist");
        main_StatusSetStatus("Running");
    }
    if (!request_.extraLines.empty()) reader.readStringList(request_.extraLines, "<run line>");
    reader.endPass1(importStream);
    title = reader.title();
    readTime = secondsSince(t0);
    return true;
}

int Simulation::start(MessageHandler& mh, bool readOnly, bool quiet) {
    insideStart = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{insideStart};
    if (!readNetlist(mh, quiet)) return RunNoNetlist;
    if (readOnly) return RunOk;
    // A second run of the deck in the same folder would write into this
    // run's list file and replace its data file: it is refused before it
    // writes anything.
    std::string busy;
    if (!listLock_.take(request_.listFilePath, busy)) {
        mh.error("%s\n", busy.c_str());
        if (!quiet) main_StatusEndRun();
        return RunFailed;
    }
    if (!request_.appendGroup.empty() && build_.reader->countAnalysisLines() > 1) {
        mh.error(
            "Cannot define appended run with multiple analyses. Ensure there is only one analysis defined in "
            "the netlist\n");
        return RunFailed;
    }
    // A netlist's user analyses take the place of its analysis statements.
    if (fte_QueueUserAnalyses(*build_.reader, request_.local, mh)) return RunOk;
    if (!request_.analysisCard.empty()) {
        anLine_ = std::make_unique<RiLine>();
        anLine_->text = request_.analysisCard;
    }
    return runLoop(true, mh, nullptr);
}

void Simulation::openListFile(bool first, MessageHandler& mh) {
    if (request_.listFilePath.empty()) return;
    const char* mode = first ? "w" : "a";
    listFile_ = std::fopen(request_.listFilePath.c_str(), mode);
    if (!listFile_) {
        JString text;
        sp_FileOpenForensicMsg(request_.listFilePath.c_str(), mode, text);
        mh.error("%s\n", text.c_str());
    }
}

void Simulation::closeListFile() {
    if (listFile_) std::fclose(listFile_);
    listFile_ = nullptr;
    line_.listFile = nullptr;
    // A run that ended frees its files for the next run, wherever that runs;
    // a paused one keeps them until it goes on.
    if (!inProgress) listLock_.release();
}

bool Simulation::openDataFile(MessageHandler& mh) {
    if (output_.dataFile) return true;
    // A run that names no data file writes each group to a file of its own,
    // named after the group in the temporary data folder.
    if (!request_.dataFileWanted) return true;
    const std::string& path = request_.dataFilePath;
    // A run appending to a group goes on in that group's data file when it
    // names the same one: made afresh, it would lose the group's plots.
    if (!request_.appendGroup.empty())
        if (std::shared_ptr<VecGroup> group = vec_FindGroup(request_.appendGroup);
            group && !group->divisions().empty()) {
            const std::shared_ptr<VecDataFile>& file = group->divisions().back()->fileShared();
            if (file && !file->failed() && file->path() == path) {
                output_.dataFile = file;
                return true;
            }
        }
    output_.dataFile = VecDataFile::create(path);
    if (!output_.dataFile) {
        JString text;
        sp_FileOpenForensicMsg(path.c_str(), "w", text);
        mh.error("%s\n", text.c_str());
        return false;
    }
    return true;
}

void Simulation::writeListHeader(FILE* file) { fte_WriteListHeader(file, title, request_.netlistPath); }

void Simulation::writeRunStatistics(FILE* file) {
    // No list file, no statistics: there is nowhere to write them.
    if (!file) return;
    std::fputs("\nRun statistics\n==============\n\n", file);
    std::fprintf(file, "Netlist read in time = %g\n", readTime);
    // A resumed or restarted run read nothing.
    readTime = 0;
    std::fprintf(file, "Total run time = %g seconds\n", runTime);
    fte_WriteAnalysisConcluded(file);
}

bool Simulation::buildCircuit(const RiLine* card, bool first, FILE* list, MessageHandler& mh) {
    main_StatusSetActivity("Building circuit");
    const auto t0 = std::chrono::steady_clock::now();
    bool built = ri_BuildDeck(build_, card);
    if (build_.deck && build_.deck->circuit()) {
        const int errors = build_.deck->errorCount();
        build_.reader->addBridgeDevices(*build_.deck, list, importStream);
        if (build_.deck->errorCount() > errors) built = false;
    }
    if (built && build_.deck) built = ri_ReadExtraLines(pass2Lines_, *build_.reader, *build_.deck, list);
    buildTime_ = secondsSince(t0);
    // Run /noData: only what the netlist's keep statements name is saved.
    if (build_.deck && request_.noDefaultKeep) build_.deck->noDefaultKeep = true;
    CktCircuit* ckt = circuit();
    if (first && list && !(ckt && ckt->options && ckt->options->noEcho)) {
        NetlistReader::ListingOptions listing;
        listing.asFirstRead = true;
        std::fputs("\n", list);
        build_.reader->printInputDeck(list, listing);
    }
    // Each message once, however many analysis statements are built.
    std::string text = build_.reader->newMessageText(messageMarks_);
    if (build_.deck) {
        for (int i = 0; i < build_.deck->errorCount(); ++i)
            if (std::string e = build_.deck->errorListing(size_t(i)); deckMessages_.insert(e).second) text += e + "\n";
        for (int i = 0; i < build_.deck->warningCount(); ++i)
            if (std::string w = build_.deck->warningListing(size_t(i)); deckMessages_.insert(w).second)
                text += w + "\n";
    }
    if (!text.empty()) {
        if (list) std::fprintf(list, "\n%s", text.c_str());
        // A circuit with errors is not run: the finish report shows its
        // messages on the console, once.
        if (built) mh.output(MessageHandler::Warning, text.c_str());
    }
    if (built && build_.deck && first)
        for (const std::string& later : build_.deck->notApplied)
            mh.warning("Not applied yet in this version: %s\n", later.c_str());
    return built && ckt;
}

int Simulation::runAnalysis(bool newRun, FILE* list, MessageHandler& mh) {
    CktCircuit* ckt = circuit();
    // The data file is made when the first analysis runs: a netlist with
    // errors leaves the results of an earlier run in place.
    // The front end writes the data file of a run whose results are its.
    output_.remote = !request_.local;
    output_.remoteDataFile = output_.remote && request_.dataFileWanted ? request_.dataFilePath : std::string();
    if (!output_.remote && !openDataFile(mh)) return RunFailed;
    line_.listFile = list;
    output_.title = title;
    output_.date = sp_GetFormattedDate().c_str();
    output_.keepInternal = build_.deck && build_.deck->keepInternal;
    if (const NetlistDeck* deck = build_.deck.get())
        output_.keep = [deck](const OutputRecord& r, bool ac) {
            return deck->matchKeepPattern(r.name ? r.name : "", r.kind, r.internal != 0, ac);
        };
    output_.appendGroup = request_.appendGroup;
    output_.runId = runId;
    output_.sweepContinues = request_.sweepRun;
    output_.label = request_.label;
    simdata_SetRunContext(&output_);
    // Steps continue their job's group only within one analysis statement.
    if (newRun) simdata_EndRunGroups();
    main_StatusSetActivity("Simulating");
    // A pause asked for while no analysis ran (an ended run, a circuit being
    // built) pauses nothing: only one made during the analysis counts. An
    // abort stands, and stops the analysis at its first poll.
    if (!abortRequested) pauseRequested = false;
    ++analysisDepth;
    int code = ana_RunJobs(ckt, newRun, &line_);
    --analysisDepth;
    if (!abortRequested) pauseRequested = false;
    std::vector<std::string> errors, warnings;
    takeCircuitMessages(ckt, errors, warnings);
    for (const std::string& w : warnings) runWarnings.insert(runWarnings.begin(), w);

    if (abortRequested || code == E_USERABORT) {
        // What was written stays: every output has its point count in the
        // file. The outputs themselves go with the run (jobs may hold them).
        simdata_FlushAllOutputs();
        const char* reason = fte_TerminateReason();
        if (!reason) reason = "Run aborted by user";
        runErrors.insert(runErrors.begin(), reason);
        // Listed here; the finish report shows it on the console.
        fte_WriteErrorLines(list, {reason});
        return RunFailed;
    }
    // Errors make a failure of an analysis that ended or paused.
    if ((code == 0 || code == E_PAUSE) && !errors.empty()) code = ER_GENERAL;
    if (code == E_PAUSE) {
        paused = true;
        simdata_FlushAllOutputs();
        return RunPaused;
    }
    if (code == 0) {
        fte_WriteWarningLines(list, warnings);
        for (const std::string& w : warnings) mh.warning("*** WARNING *** %s\n", w.c_str());
        return RunOk;
    }
    for (const std::string& e : errors) runErrors.insert(runErrors.begin(), e);
    // The failure's own message leads the run's errors; the finish report
    // shows them all on the console.
    if (const JString message = net_ErrorCodeMessage(code); !message.empty())
        runErrors.insert(runErrors.begin(), message.c_str());
    fte_WriteErrorLines(list, runErrors);
    fte_WriteWarningLines(list, warnings);
    simdata_FlushAllOutputs();
    convergenceFailed = net_ErrorCodeFlags(code) != 0;
    return convergenceFailed ? RunNoConvergence : RunFailed;
}

int Simulation::runLoop(bool first, MessageHandler& mh, const Pass2Request* p2) {
    const auto t0 = std::chrono::steady_clock::now();
    inProgress = true;
    paused = false;
    // Memory held back for the report of a run that ran out of it: the
    // circuit that took the rest is still alive while the failure is listed
    // and shown.
    std::unique_ptr<char[]> reserve(new (std::nothrow) char[kReportReserve]);
    // A list file that cannot be opened was reported; the run goes on without it.
    openListFile(first && !(p2 && p2->section), mh);
    // The run's data collection is open for the loop, closed on every way
    // out: the engine's own, or the front end's for a run whose results are
    // the front end's.
    struct Collection {
        bool open;
        bool inProcess;
        ~Collection() {
            if (open) simdata_CloseCollection(inProcess);
        }
    } collection{!request_.collectionName.empty(), request_.local};
    if (collection.open) simdata_OpenCollection(request_.collectionName, false, request_.local);
    FILE* list = listFile_;
    // A section starts on a new page, under the header when there is one.
    if (list && p2 && p2->section) std::fputs("\f", list);
    if (list && first) writeListHeader(list);
    if (list && p2 && p2->section) fte_WriteSectionTitle(list, p2->sectionTitle);
    cards_.clear();
    if (anLine_)
        cards_.push_back(anLine_.get());
    else
        cards_ = build_.reader->analysisLines();
    if (p2 && p2->restartLast && cardIndex_ > 0)
        --cardIndex_;
    else if (first || p2)
        cardIndex_ = 0;

    int result = RunOk;
    if (first) line_.paramLogCreated = 0;
    // Memory that runs out, or any other error nothing below expected, ends
    // the run as a failed one: the outputs keep what they have, the list
    // file and the console say why, and the command fails.
    try {
        if (cards_.empty()) {
            // Nothing is run, but the circuit is built all the same: most
            // netlist errors are found only by building it, and would otherwise
            // reach neither the list file nor the console.
            const bool built = buildCircuit(nullptr, first, list, mh);
            runErrors.insert(runErrors.begin(), "No analysis has been specified");
            // Listed here; the finish report shows it on the console.
            fte_WriteErrorLines(list, {"No analysis has been specified"});
            // Nothing to run is no failure of the run: it ends normally, and the
            // finish report names the error. A circuit with errors still fails.
            result = built ? RunOk : RunFailed;
        }
        bool firstBuild = first;
        for (; result == RunOk && cardIndex_ < int(cards_.size()); ++cardIndex_) {
            // A SIGTERM that came between analyses stops the run before the next.
            if (const char* reason = fte_TerminateReason()) {
                runErrors.insert(runErrors.begin(), reason);
                fte_WriteErrorLines(list, {reason});
                result = RunFailed;
                break;
            }
            const RiLine* card = cards_[size_t(cardIndex_)];
            // The run's first parameter log replaces the file; the logs of
            // its later analyses (and of a RunPass2) append to it.
            const uint8_t paramLogCreated = line_.paramLogCreated;
            line_ = AnalysisLineRecord();
            line_.paramLogCreated = paramLogCreated;
            line_.analysisCard = card->text.c_str();
            const std::string& path = request_.dataFilePath.empty() ? request_.netlistPath : request_.dataFilePath;
            const size_t slash = path.rfind('/');
            line_.outputFolder = slash == std::string::npos ? "" : path.substr(0, slash + 1).c_str();
            std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
            if (base.rfind('.') != std::string::npos) base.erase(base.rfind('.'));
            line_.outputBaseName = base.c_str();
            // A run whose results stay in the engine runs its step scripts there too.
            line_.scriptsInEngine = request_.local ? 1 : 0;
            // Every analysis line is checked before the first is run, so that a
            // bad later line does not stop the run after the earlier ones.
            const bool checked = !firstBuild || cards_.size() < 2 || build_.reader->checkAnalysisLines();
            if (!buildCircuit(card, firstBuild, list, mh) || !checked) {
                // The messages stay with the reader and the deck: the circuit has errors.
                result = RunFailed;
                break;
            }
            firstBuild = false;
            fte_PrintAnalysisBanner(list, false, descriptionOf(circuit()), card->text.c_str());
            // Nothing builds again after the last analysis of a run the engine
            // ends with: the netlist's lines go before the analysis runs, as
            // the run's results grow. The analysis lines stay, copied.
            if (!p2 && engineEndsWithRun && cardIndex_ + 1 == int(cards_.size()) && build_.reader->releaseLines() &&
                !anLine_)
                cards_ = build_.reader->analysisLines();
            result = runAnalysis(true, list, mh);
            if (result != RunPaused) writeAnalysisStatistics(list, circuit(), buildTime_);
            if (result == RunPaused) {
                writeSoaSections(list, circuit(), true);
                break;
            }
        }
    } catch (const std::exception& e) {
        reserve.reset();
        analysisDepth = 0;
        simdata_FlushAllOutputs();
        const std::string reason = dynamic_cast<const std::bad_alloc*>(&e)
                                       ? std::string("Unexpected error: out of memory")
                                       : std::string("Unexpected error: ") + e.what();
        runErrors.insert(runErrors.begin(), reason);
        fte_WriteErrorLines(list, {reason});
        result = RunFailed;
    }
    if (result != RunPaused) {
        paused = false;
        inProgress = false;
        complete = result == RunOk;
    }
    // A new run's first segment began with reading the netlist.
    runTime += secondsSince(t0) + (first && !p2 ? readTime : 0);
    if (result != RunPaused) {
        writeRunStatistics(list);
        reportFinish(mh);
        main_StatusEndRun();
    }
    closeListFile();
    if (output_.dataFile) output_.dataFile->flush();
    // A run that wrote no plot (its first analysis failed before its first
    // point) leaves no empty data file behind; a later run makes one anew.
    if (result != RunPaused && output_.dataFile && output_.dataFile->removeIfEmpty()) output_.dataFile.reset();
    return result;
}

int Simulation::resume(MessageHandler& mh) {
    CktCircuit* ckt = circuit();
    if (!paused || !ckt) return RunFailed;
    paused = false;
    pauseRequested = false;
    main_StatusSetStatus("Running");
    const auto t0 = std::chrono::steady_clock::now();
    openListFile(false, mh);
    int result = runAnalysis(false, listFile_, mh);
    if (result == RunPaused) writeSoaSections(listFile_, ckt, true);
    // The statements after the one that paused run as usual.
    if (result == RunOk && cardIndex_ + 1 < int(cards_.size())) {
        writeAnalysisStatistics(listFile_, ckt, 0);
        ++cardIndex_;
        closeListFile();
        runTime += secondsSince(t0);
        return runLoop(false, mh, nullptr);
    }
    if (result != RunPaused) {
        inProgress = false;
        complete = result == RunOk;
        writeAnalysisStatistics(listFile_, ckt, 0);
        writeRunStatistics(listFile_);
        reportFinish(mh);
        main_StatusEndRun();
    }
    runTime += secondsSince(t0);
    closeListFile();
    return result;
}

int Simulation::restartTransient(double stopTime, MessageHandler& mh) {
    CktCircuit* ckt = circuit();
    JOB* job = ckt ? ckt->currentJob : nullptr;
    AnalysisDescriptorInfo info{};
    if (!job || !ana_GetDescriptorInfo(job, &info) || std::strcmp(info.name, "TRAN") != 0) {
        mh.error("RestartTran: the run has no transient analysis to restart\n");
        return RunFailed;
    }
    // The restart writes into the run's files again: no other run may.
    std::string busy;
    if (!listLock_.take(request_.listFilePath, busy)) {
        mh.error("RestartTran: %s\n", busy.c_str());
        return RunFailed;
    }
    if (const int code = fte_SetTransientStopTime(ckt, "STOPTIME", stopTime)) {
        mh.error("RestartTran: the stop time %g could not be set (code %d); it must lie after the time reached\n",
                 stopTime, code);
        if (!inProgress) listLock_.release();
        return RunFailed;
    }
    inProgress = paused = true;
    openListFile(false, mh);
    if (cardIndex_ > 0 && cardIndex_ >= int(cards_.size())) --cardIndex_;
    fte_PrintAnalysisBanner(listFile_, true, descriptionOf(ckt), line_.analysisCard.c_str());
    main_StatusRestartRun();
    main_StatusSetStatus("Running");
    const auto t0 = std::chrono::steady_clock::now();
    paused = false;
    int result = runAnalysis(false, listFile_, mh);
    if (result != RunPaused) {
        inProgress = false;
        complete = result == RunOk;
        writeAnalysisStatistics(listFile_, ckt, 0);
        writeRunStatistics(listFile_);
        reportFinish(mh);
        main_StatusEndRun();
    }
    runTime += secondsSince(t0);
    closeListFile();
    return result;
}

int Simulation::runPass2(const Pass2Request& p2, MessageHandler& mh) {
    if (!p2.analysisLine.empty()) {
        anLine_ = std::make_unique<RiLine>();
        anLine_->text = p2.analysisLine;
    }
    // Read into the circuits this request builds, not into the netlist:
    // a later RunPass2 starts from the netlist again.
    pass2Lines_ = p2.extraLines;
    const int result = runLoop(false, mh, &p2);
    pass2Lines_.clear();
    return result;
}

int Simulation::checkOnly(MessageHandler& mh) {
    const std::vector<const RiLine*> cards = build_.reader->analysisLines();
    bool ok = true;
    if (cards.empty()) ok = buildCircuit(nullptr, false, nullptr, mh);
    for (const RiLine* card : cards) ok = buildCircuit(card, false, nullptr, mh) && ok;
    if (ok) mh.info("The netlist '%s' has no errors\n", request_.netlistPath.c_str());
    reportFinish(mh);
    return ok ? RunOk : RunFailed;
}
