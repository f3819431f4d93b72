// Message routing, shell commands, callbacks and the main routine, run in
// process.
#include "Main/Main.h"
#include "Main/UiModule.h"
#include "Main/qtshell/QtShell.h"
#include "Main/qtshell/ShellEvents.h"
#include "status/Status.h"

#include "Fte/Fte.h"

#include "platform/brismol/ArgSwitch.h"
#include "platform/brismol/Config.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Library.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Streams.h"
#include "platform/frandel/Qrl.h"
#include "platform/gorlith/FuncDef.h"
#include "platform/os/OsFault.h"

#include "platform/brismol/tests/SocketPeer.h"

#include <gtest/gtest.h>

#include "platform/brismol/Memory.h"

#include <QCoreApplication>
#include <algorithm>
#include <QPointer>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Adds up the text of every message whatever its kind, so one comparison covers all that a command
// said, and an empty string means it said nothing.
struct CaptureHandler : MessageHandler {
    std::string all;
    void emitText(int, const char* text) override { all += text; }
};

// Google Test allows one capture of standard output at a time, so step must not call this function
// again. Text that a failed expectation prints inside step lands in the result as well.
template <typename F>
std::string captureStdout(F step) {
    ::testing::internal::CaptureStdout();
    step();
    return ::testing::internal::GetCapturedStdout();
}

// ---- Message route -------------------------------------------------------

TEST(MessageRoute, StandardOutputDropsOneTrailingFormFeed) {
    struct Case {
        int route;
        const char* text;
        const char* printed;
    };
    // Only the last character is looked at: "a\fb\f\f" loses one form feed and keeps the inner one
    // and the one before the end, giving "a\fb\f". An empty text stays empty.
    const Case cases[] = {
        {1, "line\n\f", "line\n"},     {1, "a\fb\f\f", "a\fb\f"}, {1, "", ""},
        {3, "early\n\f", "early\n"},    // before the route is set
        {2, "to the front end\n", ""},  // not connected: dropped
    };
    for (const Case& c : cases) {
        main_SetMessageRoute(c.route);
        EXPECT_EQ(captureStdout([&] { main_RouteMessageText(JString(c.text)); }), c.printed) << c.route << c.text;
    }
    // The route belongs to the whole process, so each test that changes it puts back 1, which
    // later tests count on when they capture standard output.
    main_SetMessageRoute(1);
}

TEST(MessageRoute, DefaultHandlerIgnoresKindAndLibrariesReachIt) {
    main_SetMessageRoute(1);
    MessageHandler& mh = main_GetDefaultMessageHandler();
    // The handler adds no line ends and no prefix for the kind: the newline after "careful" is the
    // one the info call sends.
    EXPECT_EQ(captureStdout([&] {
                  mh.error("broken %d\n", 3);
                  mh.warning("careful");
                  mh.info("\n");
              }),
              "broken 3\ncareful\n");
    // Both names lead to the same function, so text a library means for standard error follows the
    // route too.
    EXPECT_EQ(sp_FindDynamicFunction("outputToStdout"), reinterpret_cast<void*>(&main_RouteMessageText));
    EXPECT_EQ(sp_FindDynamicFunction("outputToStderr"), reinterpret_cast<void*>(&main_RouteMessageText));
    auto get = sp_FindDynamicFunctionAs<MessageHandler& (*)()>("getDefaultMessageHandler");
    ASSERT_NE(get, nullptr);
    // Addresses are compared, not contents: libraries must get the very same handler object.
    EXPECT_EQ(&get(), &mh);
    // kz_printf follows the route: nothing on standard output on route 2.
    main_SetMessageRoute(2);
    EXPECT_EQ(captureStdout([] { kz_printf("lost %s\n", "text"); }), "");
    main_SetMessageRoute(1);
    EXPECT_EQ(captureStdout([] { kz_printf("kept %s\n", "text"); }), "kept text\n");
}

// Stands in for the status dialog. The text is copied out during delivery because Qt deletes a
// posted event as soon as it has been handled.
class MessageRecorder : public QObject {
public:
    std::vector<QString> texts;

protected:
    void customEvent(QEvent* e) override {
        if (e->type() == StatusMessageEvent::TypeId) texts.push_back(static_cast<StatusMessageEvent*>(e)->text());
    }
};

// Points to the recorder made last and does not own it. It must not be read after
// main_DestroyStatusObject.
MessageRecorder* recorder = nullptr;
QObject* makeRecorder(bool) { return recorder = new MessageRecorder; }

// The status dialog's factory is the module's, reached as a test reaches it.
void setDialogFactory(StatusDialogFactory factory) {
    // The lookup gives an untyped address; decltype takes the type from the declaration, so the
    // cast follows a change of the signature. The helper has to return void because ASSERT_NE
    // leaves the function with a plain return.
    auto set = reinterpret_cast<decltype(&qtshell_SetStatusDialogFactory)>(
        sp_GetLibraryFunction(kUiModuleName, "qtshell_SetStatusDialogFactory"));
    ASSERT_NE(set, nullptr) << sp_GetLastLibraryError().c_str();
    set(factory);
}

// Walks route 0 through the life of the dialog: no module loaded, module but no application,
// dialog present, dialog destroyed. Only in the third state does the text go to the dialog; in the
// others it must still come out on standard output and not be lost.
TEST(MessageRoute, DialogRoutePostsToTheDialogOrFallsBackToStdout) {
    main_SetMessageRoute(0);
    EXPECT_EQ(captureStdout([] { main_RouteMessageText(JString("no dialog yet\n")); }), "no dialog yet\n");

    const MainUiModule* ui = main_LoadUiModule();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(captureStdout([] { main_RouteMessageText(JString("no application yet\n")); }), "no application yet\n");
    ui->createApplication("test", false);
    setDialogFactory(makeRecorder);
    main_CreateStatusDialog(false);
    ASSERT_TRUE(main_HasStatusDialog());
    // Nothing is printed, and nothing has arrived yet either: the text is posted and reaches the
    // recorder only when processEvents runs below. The trailing form feed is dropped on this route
    // as well.
    EXPECT_EQ(captureStdout([] { main_RouteMessageText(JString("first\n\f")); }), "");
    QCoreApplication::processEvents();
    ASSERT_EQ(recorder->texts.size(), 1u);
    EXPECT_EQ(recorder->texts[0], QStringLiteral("first\n"));

    // Destroys the dialog while the application still exists. From here on, recorder is not to be
    // used.
    main_DestroyStatusObject();
    EXPECT_FALSE(main_HasStatusDialog());
    EXPECT_EQ(captureStdout([] { main_RouteMessageText(JString("after the dialog\n")); }), "after the dialog\n");
    setDialogFactory(nullptr);
    ui->destroyApplication();
    main_SetMessageRoute(1);
}

// ---- Shell commands ------------------------------------------------------

int changeConfigRuns = 0;
// A count and not a flag, so that a hook run twice can be told from one run once.
void onChangeConfig(void*) { ++changeConfigRuns; }
int postInitRuns = 0;
void onPostInit(void*) { ++postInitRuns; }

TEST(ShellCommands, SetConfigLocationUsageErrorsAndEffect) {
    AutoFunc hook("ChangeConfigLoc", onChangeConfig);
    main_SetConfigLocation("/tmp/halvern-before");
    // Zeroed after the location is set above, so that only the command lines below can add to it.
    changeConfigRuns = 0;
    struct Case {
        const char* line;
        int result;
        const char* text;
    };
    // Both refusals answer 1, but only the line without an argument is called bad; "?" gets the
    // plain usage. The second row also shows that command names ignore case, while the usage text
    // keeps the registered spelling.
    const Case refused[] = {
        {"_SetConfigLocation ?", 1, "Usage:\n_SetConfigLocation <location>\n"},
        {"_setconfiglocation", 1, "Bad arguments to command. Correct usage:\n_SetConfigLocation <location>\n"},
    };
    for (const Case& c : refused) {
        CaptureHandler mh;
        EXPECT_EQ(qrl_ParseLine(c.line, mh), c.result) << c.line;
        EXPECT_EQ(mh.all, c.text) << c.line;
    }
    EXPECT_EQ(changeConfigRuns, 0);
    EXPECT_STREQ(cfgman_GetConfigLocation().getString().c_str(), "/tmp/halvern-before");

    CaptureHandler mh;
    // The quotes keep the space inside one argument and are not part of the stored location.
    EXPECT_EQ(qrl_ParseLine("_SetConfigLocation \"/tmp/halvern cfg\"", mh), 0);
    EXPECT_EQ(qrl_ParseLine("_SetConfigLocation \"/tmp/halvern cfg\"", mh), 0);
    EXPECT_EQ(mh.all, "");
    EXPECT_EQ(changeConfigRuns, 2);  // also when the location did not change
    EXPECT_STREQ(cfgman_GetConfigLocation().getString().c_str(), "/tmp/halvern cfg");

    // Reads the location back the way an expression would, through the registered function, which
    // gives a list of one string.
    FuncArgs none;
    FuncResult result;
    ASSERT_EQ(vec_CallFunction("GetVudConfigLoc", none, result, mh), 0);
    ASSERT_EQ(result.kind(), FuncResult::Strings);
    ASSERT_EQ(result.size(), 1);
    EXPECT_STREQ(result.stringAt(0), "/tmp/halvern cfg");
    EXPECT_EQ(vec_FindFunction("GetVudConfigLoc")->flags, 256);
}

TEST(ShellCommands, OptionsInitialisedRunsPostInitEveryTime) {
    AutoFunc hook("PostInit", onPostInit);
    postInitRuns = 0;
    CaptureHandler mh;
    EXPECT_EQ(qrl_ParseLine("_OptionsInitialised", mh), 0);
    // Extra words are neither refused nor reported, and the hook runs again although it ran for
    // the line before.
    EXPECT_EQ(qrl_ParseLine("_OptionsInitialised ignored words", mh), 0);
    EXPECT_EQ(postInitRuns, 2);
}

TEST(ShellCommands, DisplayVudTimersToFileOrConsole) {
    main_SetMessageRoute(1);
    CaptureHandler mh;
    // Gives the timers an entry under a known name; both reports below are searched for it.
    qrl_ParseLine("_OptionsInitialised", mh);

    const std::string path = ::testing::TempDir() + "halvern-timers.txt";
    // A file left by an earlier run could satisfy the search below without the command having
    // written anything.
    std::remove(path.c_str());
    std::string console = captureStdout([&] { EXPECT_EQ(qrl_ParseLine("DisplayVudTimers /file " + path, mh), 0); });
    EXPECT_EQ(console, "");
    std::ifstream in(path);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_NE(file.str().find("OptionsInitialised"), std::string::npos) << file.str();
    std::remove(path.c_str());

    // A file in a missing folder: the console instead, without a word about it.
    console = captureStdout([&] { EXPECT_EQ(qrl_ParseLine("DisplayVudTimers /file /nonexistent-dir/t.txt", mh), 0); });
    EXPECT_NE(console.find("OptionsInitialised"), std::string::npos) << console;
    // The same handler served every line so far, so this covers the successful write and the
    // fallback to the console together.
    EXPECT_EQ(mh.all, "");

    EXPECT_EQ(qrl_ParseLine("DisplayVudTimers ?", mh), 1);
    EXPECT_EQ(mh.all, "Usage:\nDisplayVudTimers [/file <filename>]\n");
    EXPECT_EQ(qrl_ParseLine("ClearVudTimers", mh), 0);
}

TEST(ShellCommands, HeapInfoCountsTheEngineBlocksAndSaysWhatIsNotKnown) {
    main_SetMessageRoute(1);
    CaptureHandler mh;
    // Seven numbers are captured in print order: 1 allocated blocks, 3 allocated bytes, 5 largest
    // allocated block, 6 largest free block, 7 total. The whole report has to match, so a changed
    // label, a changed space or an extra line fails the test.
    const std::regex line(
        "Allocated blocks:           (\\d+)\n"
        "Free blocks:                (\\d+)\n"
        "Allocated bytes:            (\\d+)\n"
        "Free bytes:                 (\\d+)\n"
        "Largest allocated block:    (\\d+)\n"
        "Largest free block:         (\\d+)\n"
        "Total bytes in global heap: (\\d+)\n"
        "Allocated blocks, allocated bytes and the largest allocated block count the engine allocator's "
        "blocks only; free blocks and free bytes are the C library's, which does not record the sizes of "
        "its free blocks, so the largest free block is not known.\n");
    // An smatch holds iterators into the string it was matched against and not copies. The caller
    // therefore passes a text that lives as long as the match, and each report has its own string,
    // t1 to t4; reusing one would spoil the earlier results.
    auto report = [&](std::smatch& m, std::string& text) {
        text = captureStdout([&] { EXPECT_EQ(qrl_ParseLine("ShowVudHeapInfo", mh), 0); });
        return std::regex_match(text, m, line);
    };
    std::smatch before, with, after, plain;
    std::string t1, t2, t3, t4;
    ASSERT_TRUE(report(before, t1)) << t1;
    // A 32 MB block of the engine allocator is one more block, its bytes
    // and the largest.
    const size_t big = size_t(32) << 20;
    // Nothing else should allocate from the engine between two reports and keep the block, since
    // the counts are compared exactly.
    void* block = tmalloc(big);
    ASSERT_TRUE(report(with, t2)) << t2;
    txfree(block);
    ASSERT_TRUE(report(after, t3)) << t3;
    EXPECT_EQ(std::stol(with[1]), std::stol(before[1]) + 1);
    EXPECT_GE(std::stol(with[3]) - std::stol(before[3]), static_cast<long>(big));
    // The block may cost some bookkeeping: the growth must be at least 33554432 bytes and less
    // than 33558528, which is 4096 more.
    EXPECT_LT(std::stol(with[3]) - std::stol(before[3]), static_cast<long>(big + 4096));
    EXPECT_GE(std::stol(with[5]), static_cast<long>(big));
    EXPECT_EQ(std::stol(after[1]), std::stol(before[1]));
    EXPECT_EQ(std::stol(after[3]), std::stol(before[3]));
    // The largest block is that of the moment, not a peak: it falls again once the big block is
    // freed.
    EXPECT_LT(std::stol(after[5]), static_cast<long>(big));
    // A block the engine allocator did not hand out is in neither its count
    // nor its bytes: both figures are of the same blocks.
    void* foreign = std::malloc(big);
    *static_cast<volatile char*>(foreign) = 1;
    // The foreign block is still held while this report is made, so it would show up if it were
    // counted.
    ASSERT_TRUE(report(plain, t4)) << t4;
    std::free(foreign);
    EXPECT_EQ(std::stol(plain[1]), std::stol(after[1]));
    EXPECT_EQ(std::stol(plain[3]), std::stol(after[3]));
    // The unknown largest free block is printed as 0, and the total is allocated plus free bytes,
    // not a separate measurement.
    EXPECT_EQ(std::stol(with[6]), 0);
    EXPECT_EQ(std::stol(with[7]), std::stol(with[3]) + std::stol(with[4]));
}

TEST(ShellCommands, CloseSimulatorWithoutApplicationAndVersion) {
    CaptureHandler mh;
    EXPECT_EQ(qrl_ParseLine("CloseSimulator", mh), 0);
    EXPECT_EQ(qrl_FindCommand("CloseSimulator")->flags, 9);
    EXPECT_STREQ(main_GetVersionString().c_str(), "3.05a");
    JString product, version;
    // The version handed out here has to agree with main_GetVersionString above; both are spelled
    // out so that a change to one alone is noticed.
    main_GetProductAndVersion(product, version);
    EXPECT_STREQ(product.c_str(), "Halvern");
    EXPECT_STREQ(version.c_str(), "3.05a");
}

TEST(ShellCommands, ProjectOpenAndCloseAnswerByResultOnly) {
    ConfigLocation::initialiseConfig(false);
    // The location that closing the project has to bring back at the end.
    main_SetConfigLocation("/tmp/halvern-before");
    // The space in the name makes the quotes in the command line necessary.
    const std::string project = ::testing::TempDir() + "halvern shell.proj";
    std::ofstream(project) << "project\n";
    struct Case {
        std::string line;
        int result;
        const char* text;
    };
    // The rows depend on their order, since they share one open project. Closing fails while
    // nothing is open, the refused and failed opens leave it so, the quoted path opens, the first
    // close after it succeeds and the second fails again. Failures answer 1 without a message;
    // only usage errors have text.
    const Case cases[] = {
        {"_VudCloseProject", 1, ""},  // nothing open
        {"_VudOpenProject ?", 1, "Usage:\n_VudOpenProject <project-file>\n"},
        {"_VudOpenProject", 1, "Bad arguments to command. Correct usage:\n_VudOpenProject <project-file>\n"},
        {"_VudOpenProject /nonexistent-dir/x.proj", 1, ""},
        {"_VudOpenProject \"" + project + "\"", 0, ""},
        {"_VudCloseProject", 0, ""},
        {"_VudCloseProject", 1, ""},
    };
    for (const Case& c : cases) {
        CaptureHandler mh;
        std::string out = captureStdout([&] { EXPECT_EQ(qrl_ParseLine(c.line, mh), c.result) << c.line; });
        EXPECT_EQ(mh.all, c.text) << c.line;
        EXPECT_EQ(out, "") << c.line;
        // True for a line that starts with the command and an opening quote, which is only the row
        // that really opens the project. While it is open, the location is "PATH;" followed by the
        // project's path.
        if (c.line.rfind("_VudOpenProject \"", 0) == 0) {
            EXPECT_STREQ(cfgman_GetConfigLocation().getString().c_str(), ("PATH;" + project).c_str());
        }
    }
    // Closing restored the location from before the open, and the failed close after it changed
    // nothing.
    EXPECT_STREQ(cfgman_GetConfigLocation().getString().c_str(), "/tmp/halvern-before");
    EXPECT_EQ(qrl_FindCommand("_VudOpenProject")->flags, 8);
    EXPECT_EQ(qrl_FindCommand("_VudCloseProject")->flags, 8);
    std::remove(project.c_str());
    // Leaves the configuration freshly initialised, so later tests do not start from this test's
    // location.
    ConfigLocation::initialiseConfig(false);
}

TEST(QrlHost, PublishedInterfaceGivesFixedAnswers) {
    QrlInterface* host = qrl_GetHostInterface();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host, main_GetQrlInterface());
    // The arguments are arbitrary: without an application the host answers 0 whatever it is asked,
    // and the calls without a result only have to return.
    EXPECT_EQ(host->hostQuery(7), 0);
    EXPECT_EQ(host->hostRequest(1, 2, 3, 4, 5), 0);
    host->hostNotify(1);
    host->processEvents();  // no application: nothing to do
    host->raiseStatusWindow();
}

// ---- Start-up ------------------------------------------------------------

TEST(Startup, ShellOptionsAreRegisteredWithTheirDefaultsAndFlags) {
    struct Case {
        const char* name;
        OptionType type;
        const char* value;
        bool flags[3];
    };
    const Case cases[] = {
        {"TempDataDir", OptionText, "%TEMPPATH%/OrvaneTempData", {false, true, false}},
        {"ScriptDir", OptionText, "%KZDOCSPATH%/Scripts", {false, true, false}},
        {"BIScriptDir", OptionText, "%SHAREPATH%/BiScript", {false, true, false}},
        {"UserScriptDir", OptionText, "", {false, true, false}},
        {"CachePathSymbols", OptionBool, "false", {false, true, false}},
    };
    const std::vector<OptionInfo> all = sp_ListOptions();
    for (const Case& c : cases) {
        // Looked up by name, so neither the order of registration nor options registered elsewhere
        // matter.
        auto it = std::find_if(all.begin(), all.end(), [&](const OptionInfo& o) { return o.name == c.name; });
        ASSERT_NE(it, all.end()) << c.name;
        EXPECT_EQ(it->type, c.type) << c.name;
        EXPECT_STREQ(it->defaultValue.c_str(), c.value) << c.name;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(it->flags[i], c.flags[i]) << c.name << " flag " << i;
    }
    // Checked apart from the table because it is a number whose first flag is set. The value is
    // read through the option itself and not from its default text, so it also shows that nothing
    // has overridden it.
    auto period =
        std::find_if(all.begin(), all.end(), [](const OptionInfo& o) { return o.name == "StatusUpdatePeriod"; });
    ASSERT_NE(period, all.end());
    EXPECT_EQ(period->type, OptionReal);
    EXPECT_TRUE(period->flags[0]);
    EXPECT_DOUBLE_EQ(sp_GetDoubleOption("StatusUpdatePeriod"), 0.2);
}

// The whole entry, in process: the location is the "config" value, else
// the start-up setting "VudConfig" in console mode and "ConfigLoc" in the
// other modes, without enclosing double quotes; "test" reports it.
TEST(Startup, ConfigurationLocationByModeFromTheStartupSettings) {
    const std::string startup = ::testing::TempDir() + "halvern-startup.ini";
    // One value is quoted and the other is not, so both forms are read. The temporary stream
    // closes at the end of the statement, and the file is complete before it is named as the
    // start-up file.
    std::ofstream(startup) << "[Startup]\nVudConfig=\"/tmp/halvern vud\"\nConfigLoc=/tmp/halvern-gui\n";
    cfgman_SetStartupFile(startup.c_str());
    // Without a status dialog, which would wait for its user, dialog mode
    // runs the line from the loop and ends.
    setDialogFactory(nullptr);
    struct Case {
        std::vector<std::string> args;
        const char* location;
        bool reported;
        int status;  // console runs of the missing x.cir fail; dialog mode only posts the line
    };
    // The value -3 after /gui still means console mode: it takes the VudConfig location and the
    // run's failure status 1. A /config value wins in console and dialog mode alike. The /test
    // value need not be a number, since "x" turns on the report just as "1" does.
    const Case cases[] = {
        {{"halvern", "/test", "1", "x.cir"}, "/tmp/halvern vud", true, 1},
        {{"halvern", "/gui", "-3", "x.cir"}, "/tmp/halvern vud", false, 1},
        {{"halvern", "/gui", "1", "/test", "1", "x.cir"}, "/tmp/halvern-gui", true, 0},
        {{"halvern", "/config", "/tmp/halvern-own", "/test", "x", "x.cir"}, "/tmp/halvern-own", true, 1},
        {{"halvern", "/config", "/tmp/halvern-own", "/gui", "1", "x.cir"}, "/tmp/halvern-own", false, 0},
    };
    for (const Case& c : cases) {
        // Start-up takes writable arguments and may clear entries it has used, so it works on a
        // copy and the table stays whole. The null at the end is not counted in the size passed
        // on.
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        for (std::string& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        int status = -1;
        const std::string out = captureStdout([&] { status = main_Start(int(storage.size()), argv.data()); });
        const std::string joined = storage[1] + " " + storage[2];
        EXPECT_EQ(status, c.status) << joined;
        EXPECT_STREQ(cfgman_GetConfigLocation().getString().c_str(), c.location) << joined;
        const std::string line = std::string("Configuration loaded from: ") + c.location + "\n";
        // rfind from position 0 finds the line only at the very start of the output, so the report
        // has to come before anything the run prints.
        EXPECT_EQ(out.rfind(line, 0) == 0, c.reported) << joined << ": " << out;
        if (!c.reported) {
            EXPECT_EQ(out.find("Configuration loaded from"), std::string::npos) << out;
        }
        // A dialog-mode row leaves another route behind, which would hide the output of the next
        // row.
        main_SetMessageRoute(1);
    }
    // The setting goes back before the file is removed, and the configuration is initialised again
    // without it.
    cfgman_SetStartupFile(nullptr);
    ConfigLocation::initialiseConfig(false);
    std::remove(startup.c_str());
}

// ---- Main routine --------------------------------------------------------

TEST(RunMode, SettingsFollowTheMode) {
    struct Case {
        int mode, kind;
        bool loopFirst;
        int route;
    };
    // Mode 9 has no settings of its own and gets those of console mode, just like -1: the line is
    // run without entering the event loop first, and messages go to route 1.
    for (const Case& c : {Case{-1, 1, false, 1}, Case{0, 0, true, 2}, Case{1, 0, false, 0}, Case{2, 2, true, 2},
                          Case{9, 1, false, 1}}) {
        RunModeSettings s = main_GetRunModeSettings(c.mode);
        EXPECT_EQ(s.statusKind, c.kind) << c.mode;
        EXPECT_EQ(s.runEventLoopFirst, c.loopFirst) << c.mode;
        EXPECT_EQ(s.messageRoute, c.route) << c.mode;
    }
}

TEST(RunCommandLine, SkipsConsumedEntriesAndQuotesSafely) {
    struct Case {
        std::vector<const char*> args;
        const char* line;
    };
    // Null entries stand for switches that were already consumed. They are skipped wherever they
    // are, and the words after them are still used: "/nolist" follows a null and is kept. A tab
    // calls for quotes just as a space does.
    const Case cases[] = {
        {{"halvern"}, "Run /force"},
        {{"halvern", nullptr, nullptr}, "Run /force"},
        {{"halvern", "x.cir", nullptr, "/nolist"}, "Run /force x.cir /nolist"},
        {{"halvern", "my netlist.cir"}, "Run /force \"my netlist.cir\""},
        {{"halvern", "tab\there"}, "Run /force \"tab\there\""},
        {{"halvern", "x.cir\" /extra \"y"}, "Run /force \"x.cir\\\" /extra \\\"y\""},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        // The entries point at string literals, so main_BuildRunCommandLine may read them but must
        // not write through argv.
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        JString line = main_BuildRunCommandLine(int(c.args.size()), argv.data());
        EXPECT_STREQ(line.c_str(), c.line);
        // Every argument reaches Run as exactly one word.
        std::vector<std::string> expected = {"Run", "/force"};
        // Starts at 1, as the program name is never part of the line. The check goes the other way
        // round: splitting the built line must give the original words back, so an argument
        // holding quotes and "/extra" cannot turn into a second switch.
        for (size_t i = 1; i < c.args.size(); ++i)
            if (c.args[i]) expected.push_back(c.args[i]);
        EXPECT_EQ(qrl_SplitWords(line.str()), expected) << c.line;
    }

    // A switch that lacks its value leaves a marker that is skipped too.
    char a0[] = "halvern", a1[] = "x.cir", a2[] = "/config";
    // Writable arrays here, because ArgSwitch changes argv, unlike the plain reading in the loop
    // above.
    char* argv[] = {a0, a1, a2, nullptr};
    ArgSwitch config(3, argv, "config", 1, true, false);
    EXPECT_STREQ(main_BuildRunCommandLine(3, argv).c_str(), "Run /force x.cir");
}

// Shared log of the hooks in the order they ran. The tests below compare it as a whole, so a
// missing, doubled or misplaced hook fails.
std::vector<std::string> hooksRun;
void recordInit(void*) { hooksRun.push_back("Init"); }
void recordInitCli(void*) { hooksRun.push_back("InitCli"); }
void recordPostInit(void*) { hooksRun.push_back("PostInit"); }
// Remote mode returns only when its event loop ends, so the quit is put off with a zero timer: it
// fires once the loop is running and not inside the hook, where there is no loop yet to end.
void recordGuiStart(void*) {
    hooksRun.push_back("GuiStart");
    // The test's stand-in for the front end closing the link.
    QTimer::singleShot(0, [] { main_QuitApplication(); });
}
void recordGuiStop(void*) { hooksRun.push_back("GuiStop"); }
void recordExitCli(void*) { hooksRun.push_back("ExitCli"); }
void recordExit(void*) { hooksRun.push_back("Exit"); }

// Has to be declared before the engine is run and to live until it returns. The members register
// the hooks first and the constructor body clears the log last, so each test starts with an empty
// one.
struct HookRecorder {
    AutoFunc init{"Init", recordInit}, initCli{"InitCli", recordInitCli}, postInit{"PostInit", recordPostInit},
        guiStart{"GuiStart", recordGuiStart}, guiStop{"GuiStop", recordGuiStop}, exitCli{"ExitCli", recordExitCli},
        exit{"Exit", recordExit};
    HookRecorder() { hooksRun.clear(); }
};

TEST(RunEngine, UsageWithoutArgumentsStartsNothing) {
    HookRecorder hooks;
    char a0[] = "halvern";
    char* argv[] = {a0, nullptr};
    int argc = 1;
    ::testing::internal::CaptureStderr();
    // Both streams are captured, as the usage must go to standard error alone.
    std::string out = captureStdout([&] { main_RunEngine(-1, false, argc, argv); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Usage: ZOR [/check] [/list listfile] [/options options] [/nolist] [/k]\n");
    EXPECT_EQ(out, "");
    // Not even Init ran, so there was nothing to shut down either.
    EXPECT_TRUE(hooksRun.empty());
}

TEST(RunEngine, ConsoleModeRunsTheLineThenShutsDownInOrder) {
    HookRecorder hooks;
    char a0[] = "halvern", a1[] = "x.cir";
    char* argv[] = {a0, a1, nullptr};
    int argc = 2;
    std::string out = captureStdout([&] { main_RunEngine(-1, false, argc, argv); });
    EXPECT_EQ(hooksRun, (std::vector<std::string>{"Init", "InitCli", "PostInit", "ExitCli", "Exit"}));
    // The Run line ran, then "Complete", then the run-end line of the console display.
    EXPECT_NE(out.find("*** ERROR *** Cannot open netlist file 'x.cir'"), std::string::npos) << out;
    // The last ten characters: "Complete" is eight, followed by two newlines. Nothing may be
    // printed after them.
    EXPECT_EQ(out.substr(out.size() - 10), "Complete\n\n");
    EXPECT_EQ(out.find("Press enter"), std::string::npos);
    EXPECT_EQ(out.find("Unknown command"), std::string::npos);
}

TEST(RunEngine, RemoteModeServesTheEventLoopUntilItIsQuit) {
    HookRecorder hooks;
    PrivateRuntimeFolder folder;  // the link's channel is this test's own
    char a0[] = "halvern", a1[] = "x.cir";
    char* argv[] = {a0, a1, nullptr};
    int argc = 2;
    // Comes back only because the GuiStart hook queued a quit. PostInit is missing from the hooks
    // here, unlike in console and dialog mode.
    std::string out = captureStdout([&] { main_RunEngine(2, false, argc, argv); });
    EXPECT_EQ(hooksRun, (std::vector<std::string>{"Init", "InitCli", "GuiStart", "GuiStop", "ExitCli", "Exit"}));
    EXPECT_EQ(out, "");  // nothing was run: the front end sends the commands
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // Mode 2 set route 2, on which later tests would capture nothing.
    main_SetMessageRoute(1);
}

// A status dialog as the dialog run mode uses it: it runs the posted line
// and ends the loop once the messages of the run have reached it. What it
// saw outlives it: shut-down deletes it.
struct DialogRecord {
    bool dialogRun = false;
    std::vector<std::string> commands;
    std::string messages;
} dialogRecord;

class CommandDialog : public QObject {
protected:
    // The command runs inside the delivery of its own event. Messages it posts to this same object
    // wait in the queue until this function returns, and an exit called directly here could end
    // the loop before they arrive.
    void customEvent(QEvent* e) override {
        if (e->type() == StatusMessageEvent::TypeId) {
            dialogRecord.messages += static_cast<StatusMessageEvent*>(e)->text().toStdString();
        } else if (e->type() == CommandEvent::TypeId) {
            auto* command = static_cast<CommandEvent*>(e);
            dialogRecord.commands.push_back(command->commandLine());
            int failed = 0;
            fte_ExecuteCommandLine(command->commandLine().c_str(), &failed, command->guiAction());
            // Queued behind the messages the run posted.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        }
    }
};

// A QPointer becomes null when its object is deleted, so the test can see the deletion without
// touching freed memory.
QPointer<CommandDialog> commandDialog;
QObject* makeCommandDialog(bool dialogRun) {
    // Clears what an earlier dialog recorded, so the record is about this one only.
    dialogRecord = {};
    dialogRecord.dialogRun = dialogRun;
    return commandDialog = new CommandDialog;
}

TEST(RunEngine, DialogModeHandsTheLineAndTheMessagesToTheDialog) {
    HookRecorder hooks;
    setDialogFactory(makeCommandDialog);
    char a0[] = "halvern", a1[] = "my x.cir";
    char* argv[] = {a0, a1, nullptr};
    int argc = 2;
    int status = -1;
    // Creates the dialog through the factory, posts the line to it and serves the loop until the
    // dialog ends it. The status is 0 although the run itself fails, because that failure is known
    // only to the dialog.
    std::string out = captureStdout([&] { status = main_RunEngine(1, false, argc, argv); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(hooksRun, (std::vector<std::string>{"Init", "InitCli", "PostInit", "ExitCli", "Exit"}));
    EXPECT_TRUE(dialogRecord.dialogRun);
    EXPECT_EQ(dialogRecord.commands, (std::vector<std::string>{"Run /force \"my x.cir\""}));
    // Every message went to the dialog, nothing to the console.
    EXPECT_NE(dialogRecord.messages.find("Cannot open netlist file 'my x.cir'"), std::string::npos)
        << dialogRecord.messages;
    EXPECT_EQ(out, "");
    // Shut-down deleted the dialog and the application.
    EXPECT_TRUE(commandDialog.isNull());
    EXPECT_FALSE(main_HasStatusDialog());
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    setDialogFactory(nullptr);
    main_SetMessageRoute(1);
}

TEST(Interrupt, FlagIsTakenOnceAndTheHandlerRearmed) {
    main_InstallInterruptHandler();
    std::raise(SIGINT);
    EXPECT_TRUE(main_TakeInterruptFlag());
    EXPECT_FALSE(main_TakeInterruptFlag());
    // A second signal shows that the first did not use up the handler: under the default action it
    // would end the test process.
    std::raise(SIGINT);
    EXPECT_TRUE(main_TakeInterruptFlag());
    // Puts back the default action, so that Ctrl-C stops the tests again.
    std::signal(SIGINT, SIG_DFL);
}

TEST(Interrupt, ATerminateSignalIsNotedOnceAndASecondOneActsAtOnce) {
    main_InstallTerminateHandlers();
    std::raise(SIGHUP);
    EXPECT_EQ(fte_TerminateSignal(), SIGHUP);
    EXPECT_STREQ(fte_TerminateReason(), "Run ended by SIGHUP");
    // The handler held for one signal: a run stuck where it never polls
    // ends at the next one.
    struct sigaction now {};
    // With a null new action, sigaction only reports the present one and changes nothing.
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    sigaction(SIGTERM, nullptr, &now);
    // Only the signal that arrived went back to its default action; the other one is still waiting
    // for its first.
    EXPECT_EQ(now.sa_handler, fte_OnTerminateSignal);
    // SIGHUP is already back at its default, so only SIGTERM needs this.
    std::signal(SIGTERM, SIG_DFL);
}

// ---- Faults inside commands ----------------------------------------------

volatile int* volatile gNull = nullptr;
volatile int gSink = 0;

// The pointer is volatile, so the compiler must load it at run time and cannot drop or rewrite the
// null read. The sanitizers are off for this function because they would report the read
// themselves before the fault could be translated.
__attribute__((no_sanitize("undefined", "address"))) int faultingCommand(int, char**, MessageHandler&, bool) {
    // An object with a destructor is alive at the fault, so the exception has something to unwind
    // in this frame.
    std::string local = "unwound";
    gSink = *gNull;
    return 0;
}

// A static object, so the command is registered before the tests start and qrl_ParseLine can find
// it by name.
QrlCommandDef faultingDef("TestNullDereference", faultingCommand, 0, __FILE__, __LINE__);

TEST(Faults, NullDereferenceInACommandBecomesOneOsException) {
    // Has to exist before the command runs and stay until the catch, as it turns the fault into
    // the exception.
    OsExceptionTranslator translator;
    CaptureHandler mh;
    try {
        qrl_ParseLine("TestNullDereference", mh);
        // Reached only if the command came back normally. FAIL returns from the test, so it is not
        // caught below.
        FAIL() << "no fault";
    } catch (const OsException& e) {
        EXPECT_EQ(e.kind, OsException::AccessViolation);
        // The addresses differ from run to run and are matched as any hex digits, but the module
        // name is fixed: the test program has to be called main_tests.
        EXPECT_TRUE(
            std::regex_match(std::string(e.what()),
                             std::regex("An access violation occurred at [0-9a-f]+ in main_tests base [0-9a-f]+")))
            << e.what();
    }
}

}  // namespace
