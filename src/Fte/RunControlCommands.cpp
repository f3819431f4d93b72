// Commands that act on the current run: pause, abort, resume and restart it,
// reset it, change folder, list the deck, save the solution, write the models
// a netlist imports.
#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Fte/Fte.h"
#include "Fte/ImportedModels.h"
#include "Fte/Simulation.h"
#include "analysis/Accept.h"
#include "analysis/SweptAnalysis.h"
#include "platform/brismol/ArgSwitch.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/Streams.h"
#include "platform/frandel/Qrl.h"

namespace {

// Lets the user steer, inspect and export the one shared Simulation instance after Run has set it
// up. Each handler parses its words, checks that the run is in a state that allows the action,
// acts, and returns 0 for success or 1 for failure. Resume and RestartTran pass their result
// through finish, which deletes a run that was aborted on the way. Commands that need a circuit or
// an idle run test for it before they touch any file. The option defined here has the name Run
// looks up to decide on its progress lines.
MakeOption progressOption("DisplayVudProgressMessage", false);

// True means the caller must stop and return 1, which holds for a plain request for the usage as
// well. With a minimum of 0 only a negative count, the sign of bad switches, is refused.
bool badArguments(const WordArray& words, char** argv, const char* usage, MessageHandler& mh, int minimum) {
    // "?" asks for the usage, also of a command that needs more words.
    if (words.count() == 1 && std::strcmp(words[0].c_str(), "?") == 0) {
        mh.info("Usage:\n%s %s\n", argv[0], usage);
        return true;
    }
    if (words.count() < minimum) {
        mh.error("Bad arguments to command. Correct usage:\n%s %s\n", argv[0], usage);
        return true;
    }
    return false;
}

// Prints unconditionally; whether the line is wanted is decided in finish.
void endLine(MessageHandler& mh, int result) {
    const char* how = result == RunOk ? "completed" : result == RunPaused ? "paused" : "aborted";
    mh.info("*** Run %s at %s ***", how, fte_RunTimeText().c_str());
}

// A run aborted during a resume or restart is deleted. The closing line is
// said when the run asked for progress messages.
int finish(int result, bool progress, MessageHandler& mh) {
    // The flag is cleared before the reset and the reference is not used after it, since the reset
    // may delete the run. That is also why the progress setting comes in as a parameter. A deleted
    // run counts as failed even if the resume itself returned RunOk.
    Simulation& run = Simulation::instance();
    if (run.abortRequested || run.deleteWhenIdle) {
        run.deleteWhenIdle = false;
        Simulation::reset(true);
        result = RunFailed;
    }
    if (progress) endLine(mh, result);
    return result == RunOk || result == RunPaused ? 0 : 1;
}

// The 0 says that the request was made, not that the run has already stopped.
int pauseCommand(int, char**, MessageHandler&, bool) {
    fte_RequestPause();
    return 0;
}

int abortCommand(int, char**, MessageHandler&, bool) {
    fte_RequestAbort();
    return 0;
}

int resumeCommand(int, char**, MessageHandler& mh, bool) {
    Simulation* run = &Simulation::instance();
    // A paused run alone is not enough: a depth above 0 means an analysis is still on the stack,
    // as when the command arrives from inside one, and resuming would start a second on top of it.
    if (!run->paused || run->analysisDepth > 0) {
        mh.error("There is no run in progress to resume\n");
        return 1;
    }
    // Read before the resume, because finish may delete the run that holds the request.
    const bool progress = run->request().progressMessages;
    if (progress) mh.info("*** Resuming run at %s ***\n", fte_RunTimeText().c_str());
    return finish(run->resume(mh), progress, mh);
}

// Needs a loaded circuit and no analysis on the stack, but does not ask for a paused run as Resume
// does.
int restartTranCommand(int argc, char** argv, MessageHandler& mh, bool) {
    WordArray words(argc, argv);
    if (badArguments(words, argv, "<stop-time>", mh, 1)) return 1;
    Simulation* run = &Simulation::instance();
    if (!run->circuit()) {
        mh.error("No circuit has been loaded.\n");
        return 1;
    }
    if (run->analysisDepth > 0) {
        mh.error("There is a run in progress: its analysis is still executing\n");
        return 1;
    }
    const double stop = sp_ConvertEngToReal(words[0].c_str());
    // Both arguments are evaluated before finish is entered, so the request is read while the run
    // still exists.
    return finish(run->restartTransient(stop, mh), run->request().progressMessages, mh);
}

// A false from reset means the deletion is put off until the analysis has ended; the command still
// counts as done and returns 0.
int resetCommand(int, char**, MessageHandler& mh, bool) {
    if (!Simulation::reset(true)) mh.warning("The run's analysis is executing: it is aborted and then deleted\n");
    return 0;
}

int vudCdCommand(int argc, char** argv, MessageHandler& mh, bool) {
    WordArray words(argc, argv);
    if (badArguments(words, argv, "[<dir>]", mh, 0)) return 1;
    // No word, or an empty one, leaves the folder as it is and is no error.
    if (words.count() < 1 || words[0].empty()) return 0;
    if (!sp_ChangeDir(words[0].c_str())) {
        JString text;
        sp_FileOpenForensicMsg(words[0].c_str(), "r", text);
        mh.error("Cannot change to the folder '%s': %s\n", words[0].c_str(), text.c_str());
        return 1;
    }
    return 0;
}

// Without a circuit there is nothing to save, and the command succeeds quietly.
int saveSnapshotCommand(int, char**, MessageHandler&, bool) {
    if (CktCircuit* circuit = Simulation::instance().circuit()) ana_SaveSnapshot(circuit);
    return 0;
}

const char* const kListingUsage = "[/error] [/filename <filename>] [/append <filename>] [/anno]";

// Writes either the deck or, with /errors, the run's messages, to a file or the console. A file
// that cannot be opened does not fail the command: the text goes to the console instead.
int listingCommand(int argc, char** argv, MessageHandler& mh, bool) {
    ArgSwitch errors(argc, argv, "errors", 0), fileName(argc, argv, "fileName", 1), append(argc, argv, "append", 1);
    ArgSwitch pspice(argc, argv, "pspice", 0), spice(argc, argv, "spice", 0), icap(argc, argv, "icap", 0);
    ArgSwitch anno(argc, argv, "anno", 0), converted(argc, argv, "converted", 0);
    WordArray words(argc, argv);
    if (badArguments(words, argv, kListingUsage, mh, 0)) return 1;
    FILE* out = stdout;
    // /append wins when both file switches are given.
    const JString target = append ? append.getValue() : fileName.getValue();
    std::string listingName;
    if (!target.empty()) {
        const char* mode = append ? "a" : "w";
        if (FILE* f = std::fopen(target.c_str(), mode)) {
            out = f;
            // Set only once the file is open, so a listing that falls back to the console also
            // falls back to the name "design" below.
            listingName = target.c_str();
        } else {
            JString text;
            sp_FileOpenForensicMsg(target.c_str(), mode, text);
            mh.error("%s: the listing goes to the console\n", text.c_str());
        }
    }
    Simulation* run = &Simulation::instance();
    // Nothing is listed until a netlist has been read.
    NetlistReader* reader = run->reader();
    if (!errors && reader) {
        NetlistReader::ListingOptions options;
        options.annotate = anno.isPresent();
        options.asFirstRead = !converted;
        options.dialect = pspice || spice || icap;
        // Puts the title and a control block ahead of the deck. The title comes first because a
        // SPICE deck's first line is its title.
        if (icap) {
            std::fprintf(out, "%s\n.CONTROL\n", run->title.c_str());
            // The first character of each analysis line is dropped, as commands in a control block
            // have no leading dot: ".tran 1n 1u" becomes "tran 1n 1u". A line of one character or
            // none gives an empty line.
            for (const RiLine* l : reader->analysisLines())
                std::fprintf(out, "%s\n", l->text.size() > 1 ? l->text.c_str() + 1 : "");
            // The data file beside the listing: its base name, "design" on the console.
            std::string base = listingName;
            // The folder goes first, so that a dot in a folder name is not taken for the
            // extension: "/x.y/amp.lst" becomes "amp.lst", then "amp", and the block says WRITE
            // amp.raw.
            if (base.rfind('/') != std::string::npos) base.erase(0, base.rfind('/') + 1);
            if (base.rfind('.') != std::string::npos) base.erase(base.rfind('.'));
            std::fprintf(out, "WRITE %s.raw\n.ENDC\n", base.empty() ? "design" : base.c_str());
            // Title and analysis lines are already written above; without these two options they
            // would appear twice.
            options.noTitle = true;
            options.omitAnalysisLines = true;
        }
        reader->printInputDeck(out, options);
    }
    // The switches are tried in this order, so /pspice together with /spice ends the listing with
    // .probe and no .end.
    if (pspice)
        std::fputs(".probe\n", out);
    else if (spice || icap)
        std::fputs(".end\n", out);
    // printMessages returns false when it had nothing to print, and the file then says so instead
    // of staying empty.
    if (errors && !run->printMessages(out)) std::fputs("There are no current simulation errors\n", out);
    // The console stream must stay open for the rest of the program; flushing makes the listing
    // appear now.
    if (out != stdout)
        std::fclose(out);
    else
        std::fflush(out);
    return 0;
}

int saveRhsCommand(int argc, char** argv, MessageHandler& mh, bool) {
    ArgSwitch nodeset(argc, argv, "nodeset", 0);
    WordArray words(argc, argv);
    if (badArguments(words, argv, "[/nodeset] <filename>", mh, 1)) return 1;
    Simulation* run = &Simulation::instance();
    // Tested before the file is opened, because opening for writing would empty an existing file
    // with nothing to put in it.
    if (!run->circuit()) {
        mh.error("No circuit has been loaded.\n");
        return 1;
    }
    FILE* f = std::fopen(words[0].c_str(), "w");
    if (!f) {
        JString text;
        sp_FileOpenForensicMsg(words[0].c_str(), "w", text);
        mh.error("%s\n", text.c_str());
        return 1;
    }
    ana_WriteNodeValues(run->circuit(), f, nodeset.isPresent());
    // Buffered text may reach the disk only at the close, so a full disk can first show here; this
    // result decides the command's status.
    const bool ok = std::fclose(f) == 0;
    return ok ? 0 : 1;
}

int writeImportedModelsCommand(int argc, char** argv, MessageHandler& mh, bool) {
    ArgSwitch include(argc, argv, "include", 0);
    WordArray words(argc, argv);
    if (badArguments(words, argv, "[/include] <netlist> <filename>", mh, 2)) return 1;
    const Simulation& run = Simulation::instance();
    // All three states are refused, so a paused run also has to be completed or reset first.
    if (run.inProgress || run.paused || run.analysisDepth > 0) {
        mh.error(
            "There is a run currently in progress.\nYou must complete it or delete it with 'Reset' "
            "command\nbefore model import can be accomplished\n");
        return 1;
    }
    FILE* out = std::fopen(words[1].c_str(), "w");
    if (!out) {
        JString text;
        sp_FileOpenForensicMsg(words[1].c_str(), "w", text);
        mh.error("%s\n", text.c_str());
        return 1;
    }
    // With /include the netlist's own text is copied ahead of whatever the import step writes,
    // which makes one file of both.
    if (include) {
        FILE* in = std::fopen(words[0].c_str(), "r");
        if (!in) {
            JString text;
            sp_FileOpenForensicMsg(words[0].c_str(), "r", text);
            mh.error("%s\n", text.c_str());
            std::fclose(out);
            return 1;
        }
        // The character is held in an int because EOF lies outside the range of byte values; in a
        // char, a byte of 0xFF could end the copy early.
        for (int c; (c = std::fgetc(in)) != EOF;) std::fputc(c, out);
        std::fclose(in);
    }
    bool ok = fte_CheckNetlistForImports(words[0].c_str(), out, mh);
    // The file is closed whether or not the import succeeded, and a failed close turns a good
    // import into a failed command.
    if (std::fclose(out) != 0) ok = false;
    return ok ? 0 : 1;
}

// Flags: 8 lists a command for the front end; 1 marks a request to a
// running simulation, 4 a command that runs the simulator.
QrlCommandDef snapshotDef("SaveSnapShot", saveSnapshotCommand, QRL_LISTED, __FILE__, __LINE__);
QrlCommandDef vudCdDef("VudCD", vudCdCommand, QRL_LISTED, __FILE__, __LINE__);
QrlCommandDef resetDef("Reset", resetCommand, QRL_LISTED, __FILE__, __LINE__);
// Flag 4 is set here and on RestartTran, the two commands in this group that carry an analysis on;
// fte_GetCommandList passes the mark to the front end.
QrlCommandDef resumeDef("Resume", resumeCommand, QRL_LISTED | QRL_FLAG_4, __FILE__, __LINE__);
QrlCommandDef pauseDef("Pause", pauseCommand, QRL_LISTED | QRL_FLAG_1, __FILE__, __LINE__);
QrlCommandDef abortDef("Abort", abortCommand, QRL_LISTED | QRL_FLAG_1, __FILE__, __LINE__);
QrlCommandDef restartDef("RestartTran", restartTranCommand, QRL_LISTED | QRL_FLAG_4, __FILE__, __LINE__);
QrlCommandDef listingDef("Listing", listingCommand, QRL_LISTED, __FILE__, __LINE__);
QrlCommandDef saveRhsDef("SaveRhs", saveRhsCommand, QRL_LISTED, __FILE__, __LINE__);
QrlCommandDef importsDef("WriteImportedModels", writeImportedModelsCommand, QRL_LISTED, __FILE__, __LINE__);

}  // namespace
