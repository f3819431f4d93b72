// The run-status poll: where requests from outside reach a running
// analysis. With the status dialog the pending events are processed (its
// buttons and the front end's commands act there); on the console the
// Escape key or Ctrl-C asks whether to abort.
#include "Fte/Fte.h"
#include "Fte/FrontEndLink.h"

#include "Ckt/ErrorCodes.h"
#include "Fte/Simulation.h"
#include "analysis/OutputServices.h"
#include "output/Probing.h"
#include "status/Status.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kEscape = 27;
constexpr size_t kMaxAnswer = 99;

// One key if one is waiting, without waiting and without echo; -1 when none
// or when standard input is not a terminal (a pipe holds no key presses).
int terminalPollKey() {
    if (!::isatty(STDIN_FILENO)) return -1;
    termios saved;
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return -1;
    termios raw = saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return -1;
    unsigned char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return n == 1 ? c : -1;
}

// The first word of the next line, at most kMaxAnswer characters of it.
bool terminalReadAnswer(JString& word) {
    word.clear();
    bool any = false;
    bool inWord = false, wordDone = false;
    for (int c; (c = std::getchar()) != EOF;) {
        any = true;
        if (c == '\n') return true;
        const bool blank = c == ' ' || c == '\t' || c == '\r';
        if (wordDone) continue;
        if (blank) {
            if (inWord) wordDone = true;
            continue;
        }
        inWord = true;
        if (word.length() < kMaxAnswer) word += char(c);
    }
    return any;
}

const FteConsoleInput terminalInput = {terminalPollKey, terminalReadAnswer};
const FteConsoleInput* consoleInput = &terminalInput;
bool (*userAsker)(const char* text, const char* title) = nullptr;

bool isYes(const JString& answer) {
    return strcasecmp(answer.c_str(), "y") == 0 || strcasecmp(answer.c_str(), "yes") == 0;
}

volatile sig_atomic_t terminateSignal = 0;

}  // namespace

extern "C" void fte_OnTerminateSignal(int signo) { terminateSignal = signo; }

int fte_TerminateSignal() { return terminateSignal; }

const char* fte_TerminateReason() {
    switch (terminateSignal) {
    case 0: return nullptr;
    case SIGHUP: return "Run ended by SIGHUP";
    case SIGTERM: return "Run ended by SIGTERM";
    default: return "Run ended by a signal";
    }
}

void fte_SetConsoleInput(const FteConsoleInput* input) { consoleInput = input ? input : &terminalInput; }

void fte_SetUserAsker(bool (*ask)(const char* text, const char* title)) { userAsker = ask; }

bool fte_AskUserYesNo(const char* text, const char* title) {
    if (userAsker) return userAsker(text, title);
    // Without an asker there is only the console: not behind the status
    // dialog, and not from a pipe, which holds no one's answer.
    if (fte_GetShellServices().hasStatusDialog()) return false;
    if (consoleInput == &terminalInput && !::isatty(STDIN_FILENO)) return false;
    std::printf("\n%s\n[yes/no] :", text);
    std::fflush(stdout);
    JString answer;
    return consoleInput->readAnswer(answer) && isYes(answer);
}

bool fte_PollRunStatus() {
    const FteShellServices& shell = fte_GetShellServices();
    // What the front end sent meanwhile (an Abort, say) is handled here when
    // no event loop runs to hand it over.
    fte_ServeFrontEndLink();
    if (shell.hasStatusDialog()) {
        shell.processEvents();
        return false;
    }
    // A waiting key is taken whatever it is; only Escape counts. The Ctrl-C
    // flag is taken only when there was no Escape, so that it is not lost.
    bool ask = consoleInput->pollKey() == kEscape;
    if (!ask) ask = shell.takeInterruptFlag();
    if (!ask) return false;

    std::fputs("\n\nDo you wish to abort?\n[yes/no] :", stdout);
    std::fflush(stdout);
    // With nobody to answer (input from a pipe or a file, or at its end) a
    // Ctrl-C could never stop the run: it stops it as a yes would.
    JString answer;
    const bool noTerminal = consoleInput == &terminalInput && !::isatty(STDIN_FILENO);
    if (noTerminal || !consoleInput->readAnswer(answer)) {
        std::fputs("\nNo answer can be read: the run is aborted\n", stdout);
        std::fflush(stdout);
    } else if (!isYes(answer)) {
        return false;
    }
    fte_RequestPause();
    return true;
}

namespace {

// The analyses poll through this. A pause request (the Pause command through
// the dialog's events) pauses an analysis that can go on from this point
// later; one that cannot asks whether to abort instead. An abort request,
// and the console's "yes" to its abort question, always stop it.
int pollForAnalyses(AnalysisOutput* output, bool resumable) {
    Simulation* run = &Simulation::instance();
    // SIGTERM or SIGHUP: the run ends here as an abort does, so that its
    // files are closed whole.
    if (terminateSignal) {
        run->abortRequested = true;
        run->pauseRequested = false;
        return E_USERABORT;
    }
    // Analyses may poll at every point: the console and the events are
    // looked at ten times a second at most, a request already made at once.
    using Clock = std::chrono::steady_clock;
    static Clock::time_point lastLook;
    const Clock::time_point now = Clock::now();
    bool asked = false;
    if (now - lastLook >= std::chrono::milliseconds(100)) {
        lastLook = now;
        asked = fte_PollRunStatus();
        // A front end showing this output live gets its update when due.
        simdata_UpdateProbes(output, false);
    }
    if (!run->pauseRequested) return 0;
    // The console's question is "Do you wish to abort?": there a yes stops
    // the run (its points so far stay in the data file).
    if (asked && !fte_GetShellServices().hasStatusDialog()) run->abortRequested = true;
    run->pauseRequested = false;
    if (!run->abortRequested && resumable) {
        main_StatusSetStatus("Paused");
        return E_PAUSE;
    }
    // A pause where the analysis cannot go on later is an abort, which the
    // user must agree to: a Pause alone never loses the run.
    if (!run->abortRequested &&
        !fte_AskUserYesNo(
            "The simulation can only be aborted at this point\nYou will not be able to resume. Do you wish to abort?",
            "Simulation Abort")) {
        main_StatusSetStatus("Running");
        return 0;
    }
    run->abortRequested = true;
    main_StatusSetStatus("Abort requested");
    return E_USERABORT;
}

struct InstallRunPoll {
    InstallRunPoll() {
        AnalysisRunServices services;
        services.pollRunCode = pollForAnalyses;
        ana_SetRunServices(services);
        // The analyses' results go to the current run's data file.
        fte_InstallOutputServices();
    }
} installRunPoll;

}  // namespace
