// The Run and RunPass2 commands: a run request from the command's switches
// and words, the run, and the line that says how it ended.
#include <cstring>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Fte/Fte.h"
#include "Fte/Simulation.h"
#include "platform/brismol/ArgSwitch.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/Streams.h"
#include "platform/frandel/Qrl.h"
#include "status/Status.h"

namespace {
// Turns the words and switches of a Run command into one RunRequest, hands it to Simulation and
// reports the outcome as a command status. The steps depend on their order: the netlist path is
// made absolute, a run in progress is resumed or dropped, the folder is changed, and then the data
// and list files are resolved and checked. Simulation::create then puts a new run in the shared
// instance, and start carries it out. RunPass2 works on the netlist already read: it edits the
// stored request in place, or with /check builds a fresh run from a copy of it.
constexpr int kLowPriorityNice = 10;
}

// On Linux a thread id is accepted here, so other threads of the process keep their priority. The
// nice value is absolute, not a step: repeated calls do not add up, and normal means 0 even if the
// process was started at another value.
void fte_SetRunPriority(bool normal) {
    // The calling thread's scheduling priority: nice 10 for low. Going back
    // to normal needs the right to raise a priority; without it the thread
    // stays low.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), normal ? 0 : kLowPriorityNice);
}

namespace {

const char* const kRunUsage =
    "[/check] [/an <analysis-spec>] [/nofile] [/collection <collection-name>] [/options <options-string>] [/list] "
    "[/local] [/nolist] [/force] [/label <division-label] [/append <group-name>] [/lowPriority] [/priority "
    "low|normal] [/noData] [/noStatus] [/sweep start|continue|finish] [/cd] [/rev <revise-string>]";
const char* const kPass2Usage = "[/check] [/an <analysis-card>] [<card> ...]";

bool equalNoCase(const JString& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The folder part without its trailing slash, except for the root, which would otherwise become
// empty: "/x/amp.net" gives "/x", "/amp.net" gives "/", and a bare "amp.net" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// A dot counts as the start of an extension only after the last slash, so a dot in a folder name
// is left alone: "/x/amp.net" gives "/x/amp", but "/x.y/amp" stays whole.
std::string withoutExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

// Any result other than RunOk and RunPaused reads as aborted, a netlist that could not be opened
// included.
void endLine(MessageHandler& mh, bool progress, int result) {
    if (!progress) return;
    const char* how = result == RunOk ? "completed" : result == RunPaused ? "paused" : "aborted";
    mh.info("*** Run %s at %s ***\n", how, fte_RunTimeText().c_str());
}

// Returns 0 for a run that completed or paused and 1 for everything else, including the usage
// answer to "?" and the case where the user keeps the earlier run.
int runCommand(int argc, char** argv, MessageHandler& mh, bool) {
    ArgSwitch check(argc, argv, "check", 0), file(argc, argv, "file", 0), nofile(argc, argv, "nofile", 0);
    ArgSwitch local(argc, argv, "local", 0), nolist(argc, argv, "nolist", 0), force(argc, argv, "force", 0);
    ArgSwitch lowPriority(argc, argv, "lowPriority", 0), noData(argc, argv, "noData", 0);
    ArgSwitch noStatus(argc, argv, "noStatus", 0), pass1(argc, argv, "pass1", 0);
    ArgSwitch an(argc, argv, "an", 1), collection(argc, argv, "collection", 1), options(argc, argv, "options", 1);
    ArgSwitch list(argc, argv, "list", 1), label(argc, argv, "label", 1), append(argc, argv, "append", 1);
    ArgSwitch priority(argc, argv, "priority", 1), code(argc, argv, "code", 1), sweep(argc, argv, "sweep", 1);
    ArgSwitch cd(argc, argv, "cd", 1), rev(argc, argv, "rev", 1), extraLine(argc, argv, "extraLine", 1);
    WordArray words(argc, argv);
    // A negative count stands for switches that could not be parsed; a command with no words is
    // caught further down with its own message.
    if (words.count() < 0) {
        mh.error("Bad arguments to command. Correct usage:\n%s %s\n", argv[0], kRunUsage);
        return 1;
    }
    if (words.count() == 1 && std::strcmp(words[0].c_str(), "?") == 0) {
        mh.info("Usage:\n%s %s\n", argv[0], kRunUsage);
        return 1;
    }
    // Held by pointer so that it can be made conditionally and still last until the command
    // returns, by whichever return that is.
    std::unique_ptr<StatusDisplaySuspender> quiet;
    if (noStatus) quiet = std::make_unique<StatusDisplaySuspender>();
    SaveDirectory savedDirectory;
    RunRequest request;
    request.progressMessages = sp_GetBoolOption("DisplayVudProgressMessage") && !noStatus;
    request.code = code ? std::atoi(code.getValue().c_str()) : 0;
    request.noDefaultKeep = noData.isPresent();
    if (argc < 2 || words.count() < 1) {
        mh.error("No arguments supplied\n");
        return 1;
    }
    // Without a connected front end the run is local whether or not the switch was given.
    request.local = local.isPresent() || !fte_IsFrontEndConnected();
    const JString priorityValue = priority.getValue();
    // /lowPriority wins over /priority normal. With neither switch the priority is not touched, so
    // a low priority set by one Run still holds for the next one on this thread.
    if (lowPriority || equalNoCase(priorityValue, "low"))
        fte_SetRunPriority(false);
    else if (equalNoCase(priorityValue, "normal"))
        fte_SetRunPriority(true);

    // Resolved before the folder changes below, since a relative name refers to the folder the
    // command was given in. The default data and list file names are derived from this path too.
    const std::string netlist = sp_GetFullPath(words[0].c_str()).c_str();
    Simulation* run = &Simulation::instance();
    if (run->analysisDepth > 0 || run->insideStart) {
        // A Run arriving from inside a running analysis (the status dialog's
        // events) must not delete the run whose analysis is on the stack.
        mh.error("There is a run in progress: its analysis is still executing. Pause or abort it first\n");
        return 1;
    }
    // An empty run (no run at all) is not in progress: it is replaced unasked.
    if (run->inProgress) {
        // On yes the command ends with 1 even if the resumed run completes, because the netlist it
        // named was not run. On no the old run is dropped and the new one goes ahead.
        if (fte_AskUserYesNo("There is a run in progress\nDo you wish it to continue?", "Run in progress")) {
            // The paused run goes on; the new netlist is not read.
            const int resumed = run->resume(mh);
            // The instance is fetched again after the resume, and the flag is cleared before the
            // reset, because the reference may no longer be valid afterwards.
            if (Simulation& r = Simulation::instance(); r.abortRequested || r.deleteWhenIdle) {
                r.deleteWhenIdle = false;
                Simulation::reset(true);
            }
            endLine(mh, request.progressMessages, resumed);
            return 1;
        }
        Simulation::reset(false);
    }
    if (cd) {
        if (!sp_ChangeDir(cd.getValue().c_str())) {
            JString text;
            sp_FileOpenForensicMsg(cd.getValue().c_str(), "r", text);
            mh.error("Cannot change to the folder '%s'\n", cd.getValue().c_str());
            return 1;
        }
        // With /cd the working folder need not be the netlist's, so the full path is kept; in the
        // other branch the bare file name is enough.
        request.netlistPath = netlist;
    } else {
        // The run reads the netlist from its own folder, where relative
        // include and library names are found.
        sp_ChangeDir(folderOf(netlist).c_str());
        const size_t slash = netlist.rfind('/');
        request.netlistPath = slash == std::string::npos ? netlist : netlist.substr(slash + 1);
    }

    bool failed = false;
    // The folder has changed by now, so a relative data file name is taken from the netlist's
    // folder, or from the /cd folder. With no second word, "/x/amp.net" gives "/x/amp.raw".
    const std::string dataWord = words[1].c_str();
    request.dataFilePath =
        dataWord.empty() ? withoutExtension(netlist) + ".raw" : std::string(sp_GetFullPath(dataWord.c_str()).c_str());
    // A data file named on the command line overrides /nofile; the switch suppresses only the
    // default file.
    request.dataFileWanted = !dataWord.empty() || !nofile;
    if (request.dataFileWanted) {
        std::string message;
        if (!fte_CheckRunFile(request.dataFilePath, message)) {
            mh.error("%s\n", message.c_str());
            // Noted instead of returning at once, so that one command reports trouble with both
            // the data file and the list file.
            failed = true;
        }
    }
    if (options) request.optionsLine = options.getValue().c_str();
    if (rev) request.reviseLine = rev.getValue().c_str();
    if (an) request.analysisCard = an.getValue().c_str();
    if (collection) request.collectionName = collection.getValue().c_str();
    if (!nolist) {
        request.listFilePath =
            list ? std::string(sp_GetFullPath(list.getValue().c_str()).c_str()) : withoutExtension(netlist) + ".out";
        std::string message;
        if (!fte_CheckRunFile(request.listFilePath, message)) {
            mh.error("Cannot open list file '%s'\n", request.listFilePath.c_str());
            failed = true;
        }
    }
    // Read before the new run is created, as a continuing sweep must append to the group that was
    // current when the command was given.
    const std::string previousGroup = vec_GetCurrentGroup();
    const JString sweepValue = sweep.getValue();
    // An explicit /append wins over the sweep's own choice. For the three commands start,
    // continue, finish the group is empty, the current one, and the current one again.
    if (append)
        request.appendGroup = append.getValue().c_str();
    else if (equalNoCase(sweepValue, "continue") || equalNoCase(sweepValue, "finish"))
        request.appendGroup = previousGroup;
    if (label) request.label = label.getValue().c_str();
    // False for finish, so the last command of a sweep appends to the group but is not itself
    // marked as a sweep run.
    request.sweepRun = equalNoCase(sweepValue, "start") || equalNoCase(sweepValue, "continue");
    if (request.progressMessages) mh.info("*** Starting run at %s ***\n", fte_RunTimeText().c_str());
    if (extraLine) request.extraLines.push_back(extraLine.getValue().c_str());

    // A failed file check starts no run and is a failed command.
    int result = RunFailed;
    if (!failed) {
        run = Simulation::create(request);
        if (!run) {
            mh.error("There is a run in progress: its analysis is still executing\n");
            return 1;
        }
        // The check passes true where a plain run passes the /pass1 switch, and goes on to
        // checkOnly only if that start succeeded.
        if (check) {
            result = run->start(mh, true, true);
            if (result == RunOk) result = run->checkOnly(mh);
        } else {
            result = run->start(mh, pass1.isPresent());
        }
        // RunNoNetlist: the reader has said it cannot open the netlist.
        // The group that was current before the run is the user's: it stays.
    }
    // Fetched anew because create may have replaced the instance. A failed run is also deleted
    // when /sweep was given, and that includes a failed file check, where no run was created.
    // Without /sweep a failed run stays in place.
    run = &Simulation::instance();
    if (run->abortRequested || run->deleteWhenIdle || (result == RunFailed && sweep)) {
        run->deleteWhenIdle = false;
        Simulation::reset(true);
        result = RunFailed;
    }
    endLine(mh, request.progressMessages, result);
    return result == RunOk || result == RunPaused ? 0 : 1;
}

// Unlike Run, it takes no netlist or data file: each plain word is passed on as an extra line for
// the second pass.
int runPass2Command(int argc, char** argv, MessageHandler& mh, bool) {
    ArgSwitch check(argc, argv, "check", 0), an(argc, argv, "an", 1), section(argc, argv, "section", 1);
    ArgSwitch append(argc, argv, "append", 1), label(argc, argv, "label", 1), sweep(argc, argv, "sweep", 1);
    WordArray words(argc, argv);
    if (words.count() < 0) {
        mh.error("Bad arguments to command. Correct usage:\n%s %s\n", argv[0], kPass2Usage);
        return 1;
    }
    if (words.count() == 1 && std::strcmp(words[0].c_str(), "?") == 0) {
        mh.info("Usage:\n%s %s\n", argv[0], kPass2Usage);
        return 1;
    }
    Simulation* run = &Simulation::instance();
    // With no netlist lines read there is nothing to run a second pass on; the command fails
    // without a message.
    if (run->readLineCount() < 1) return 1;
    if (run->analysisDepth > 0 || run->insideStart) {
        mh.error("There is a run in progress: its analysis is still executing\n");
        return 1;
    }
    int result;
    if (check) {
        // Copied by value because create may replace the run that owns the request.
        const RunRequest copy = run->request();
        run = Simulation::create(copy);
        result = run->start(mh, true, true);
        if (result == RunOk) result = run->checkOnly(mh);
    } else {
        Pass2Request p2;
        p2.section = section.isPresent();
        p2.sectionTitle = section.getValue().c_str();
        p2.analysisLine = an.getValue().c_str();
        for (int i = 0; i < words.size(); ++i) p2.extraLines.push_back(words[i].c_str());
        // This is the run's own request, not a copy. Values from the previous command would carry
        // over, which is why the group, label and sweep mark are set on every path, to empty or
        // false where no switch gives them. Fields not touched here keep what Run stored.
        RunRequest& request = run->request();
        const JString sweepValue = sweep.getValue();
        // A sweep that continues or finishes goes on in the group of the
        // analysis just run.
        if (append)
            request.appendGroup = append.getValue().c_str();
        else if (equalNoCase(sweepValue, "continue") || equalNoCase(sweepValue, "finish"))
            request.appendGroup = fte_GetCurrentJobOutputName();
        else
            request.appendGroup.clear();
        request.label = label ? label.getValue().c_str() : "";
        request.sweepRun = equalNoCase(sweepValue, "start") || equalNoCase(sweepValue, "continue");
        result = run->runPass2(p2, mh);
    }
    return result == RunOk || result == RunPaused ? 0 : 1;
}

// The handlers have internal linkage and are reached through these definitions alone.
QrlCommandDef runDef("Run", runCommand, QRL_LISTED | QRL_FLAG_4, __FILE__, __LINE__);
QrlCommandDef runPass2Def("RunPass2", runPass2Command, QRL_LISTED, __FILE__, __LINE__);

}  // namespace
