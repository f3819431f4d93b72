// Linked into a copy of the engine (same entry, same libraries) for the
// end-to-end tests: at "Init" it replaces the Run command with one that
// takes its first word as an order:
//   segv | intdiv | fpe     fault on purpose
//   stack                   recurse until the stack overflows
//   echo <words...>         print each word as "[word]"
//   exec <line>             run the line through the pending-command queue
#include "Fte/Fte.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Streams.h"
#include "platform/frandel/Qrl.h"

#include <cfenv>
#include <cstring>

namespace {

volatile int* volatile gNull = nullptr;
volatile int gZero = 0;
volatile int gSink = 0;
volatile double gHuge = 1e308;

// Each level keeps a frame of its own (no tail call, no inlining).
__attribute__((noinline, no_sanitize("undefined", "address"))) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    // Bounded only by the stack (gNull is never set).
    if (gNull && depth < 0) return 0;
    return recurse(depth + 1) + frame[0];
}

// The faults are the point here; sanitizers would report them first.
__attribute__((no_sanitize("undefined", "address"))) int probeRun(int argc, char** argv, MessageHandler&, bool) {
    // argv: "Run", "/force", order, words...
    if (argc < 3) return 1;
    const char* order = argv[2];
    if (std::strcmp(order, "segv") == 0) gSink = *gNull;
    if (std::strcmp(order, "intdiv") == 0) gSink = 7 / gZero;
    if (std::strcmp(order, "stack") == 0) gSink = recurse(0);
    if (std::strcmp(order, "fpe") == 0) {
        feenableexcept(FE_OVERFLOW);
        volatile double r = gHuge * 10.0;
        (void)r;
    }
    if (std::strcmp(order, "echo") == 0)
        for (int i = 3; i < argc; ++i) kz_printf("[%s]\n", argv[i]);
    if (std::strcmp(order, "exec") == 0 && argc > 3) {
        int failed = 0;
        fte_ExecuteCommandLine(argv[3], &failed, false);
        kz_printf("exec result %d\n", failed);
    }
    return 0;
}

void replaceRun(void*) { qrl_ReplaceCommand("Run", probeRun, 12); }

AutoFunc probeInit("Init", replaceRun);

}  // namespace
