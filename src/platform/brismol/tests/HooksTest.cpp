/*
 * Checks hooks run by name, functions published by name, and message handlers. AutoFunc objects
 * register callbacks that executeAutoFunction runs; these append to one shared list, which
 * outlives each test and so is cleared before use. While a MakeDynamicFunction publishes
 * "outputToStdout", the kz print calls reach routeStdout, which gathers their text in a shared
 * string; once it is destroyed they write to stdout again.
 */
#include "platform/brismol/Hooks.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Streams.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}

void hookA(void*) { calls().push_back("A"); }
void hookB(void*) { calls().push_back("B"); }
void hookEarly(void*) { calls().push_back("early"); }
// The argument must be a terminated text: a null would be undefined behaviour in the string
// concatenation.
void hookText(void* arg) { calls().push_back(std::string("text:") + static_cast<const char*>(arg)); }

// Registered at static initialisation, like the engine's hooks.
AutoFunc gHookA("BrismolTestHook", hookA);
// Objects in one source file are initialised in the order they are declared, so A is registered
// before B.
AutoFunc gHookB("BrismolTestHook", hookB);
AutoFunc gHookEarly("brismoltesthook", hookEarly, -1);  // same name, earlier order

std::string& routed() {
    static std::string r;
    return r;
}
void routeStdout(JString text) { routed() += text.str(); }

int twice(int x) { return 2 * x; }
MakeDynamicFunction gTwice(twice, "BrismolTwice");

}  // namespace

TEST(HooksTest, RunByOrderThenRegistration) {
    calls().clear();
    // The result is the number of hooks run, here 3, and the name matches whatever its case.
    EXPECT_EQ(executeAutoFunction("BRISMOLTESTHOOK"), 3);
    EXPECT_EQ(calls(), (std::vector<std::string>{"early", "A", "B"}));
    EXPECT_EQ(executeAutoFunction("NoSuchHook"), 0);
}

TEST(HooksTest, UnregisterOnDestructionAndTextArgument) {
    calls().clear();
    {
        AutoFunc scoped("BrismolScoped", hookText);
        executeAutoFunction("BrismolScoped", JString("/tmp/project"));
        executeAutoFunction("BrismolScoped", JString(""));
    }
    EXPECT_EQ(executeAutoFunction("BrismolScoped"), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"text:/tmp/project", "text:"}));
}

TEST(HooksTest, PublishedFunctionsByName) {
    auto f = sp_FindDynamicFunctionAs<int (*)(int)>("brismoltwice");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f(21), 42);
    EXPECT_EQ(sp_FindDynamicFunction("NotPublished"), nullptr);
}

TEST(HooksTest, KzPrintfGoesToThePublishedOutputFunction) {
    routed().clear();
    {
        // The block ends the route's life before the plain stdout check below; still published, it
        // would take that text and leave the capture empty.
        MakeDynamicFunction route(routeStdout, "outputToStdout");
        kz_printf("value %d%s", 7, "\n");
        kz_fprintf(stdout, "%s", "via fprintf\n");
        kzstdstream console;
        console.printf("console %s\n", "line");
        sp_GetStdoutMessageHandler().emitText(MessageHandler::Info, "not routed");  // the base writes stdout itself
    }
    EXPECT_EQ(routed(), "value 7\nvia fprintf\nconsole line\n");
    EXPECT_EQ(sp_FindDynamicFunction("outputToStdout"), nullptr);  // withdrawn with its object

    testing::internal::CaptureStdout();
    kz_printf("plain %s", "stdout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain stdout");
}

namespace {
class Collector : public MessageHandler {
public:
    void emitText(int kind, const char* text) override { seen.push_back(std::to_string(kind) + ":" + text); }
    std::vector<std::string> seen;
};
}  // namespace

TEST(MessageHandlerTest, EveryFormEndsInEmitText) {
    Collector c;
    c.info("i %d", 1);
    c.message("m");
    c.warning("w %s", "x");
    c.error("e %.1f", 2.5);
    c.output(MessageHandler::Error, "raw %d");  // not a format
    // Info and message share kind 0. The last text keeps its "%d" because output passes it on
    // unformatted.
    EXPECT_EQ(c.seen, (std::vector<std::string>{"0:i 1", "0:m", "1:w x", "2:e 2.5", "2:raw %d"}));

    testing::internal::CaptureStdout();
    DefaultMessageHandler d;
    d.error("bad %s", "thing");
    d.info("done\n");
    NullMessageHandler().error("dropped");
    // An error gains the prefix and a missing newline, while the newline already in "done\n" is
    // not doubled.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: bad thing\ndone\n");
}
