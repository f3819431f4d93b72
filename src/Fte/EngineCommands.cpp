// Commands about the engine rather than a run: the front end's Connect, the
// status window, and three diagnostics of the floating-point unit.
#include <strings.h>

#include "Fte/Fte.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Streams.h"
#include "platform/brismol/Timer.h"
#include "platform/frandel/Qrl.h"
#include "status/Status.h"

namespace {

bool hasSwitch(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '/' && strcasecmp(argv[i] + 1, name) == 0) return true;
    return false;
}

// Connect /init: the options are initialised and the model index loaded
// once per process, however often the front end connects.
int connectCommand(int argc, char** argv, MessageHandler&, bool guiAction) {
    static bool connected = false;
    if (hasSwitch(argc, argv, "init") && !connected) {
        connected = true;
        int failed = 0;
        fte_ExecuteCommandLine("_OptionsInitialised", &failed, guiAction);
        fte_ExecuteCommandLine("LoadModelIndex", &failed, guiAction);
    }
    return 0;
}

int showSimulatorWindowCommand(int, char**, MessageHandler&, bool) {
    main_StatusShowWindow();
    return 0;
}

// How many bits the solution values' extended precision keeps: (1 + delta)
// - 1 equals delta down to 2^-63 with a 64-bit mantissa, and is 0 below.
int testFpCommand(int, char**, MessageHandler&, bool) {
    for (long double delta = 1.0L; delta > 1e-20L; delta /= 2) {
        volatile long double sum = 1.0L + delta;
        kz_printf("delta=%g, result=%g\n", double(delta), double(sum - 1.0L));
    }
    return 0;
}

// 1 / 0 with the floating-point exceptions as the engine runs them.
int testFpeCommand(int, char**, MessageHandler&, bool) {
    volatile double zero = 0.0;
    kz_printf("result = %g\n", 1.0 / zero);
    return 0;
}

// The same division after a second's wait, its result unused: what the
// engine's fault handling does with it is what this shows.
int simulatorFpeCommand(int, char**, MessageHandler&, bool) {
    sp_Sleep(1000);
    volatile double zero = 0.0;
    volatile double quotient = 1.0 / zero;
    (void)quotient;
    return 0;
}

QrlCommandDef testFpeDef("_TestFPE", testFpeCommand, QRL_LISTED, __FILE__, __LINE__);
QrlCommandDef testFpDef("_TestFP", testFpCommand, QRL_LISTED, __FILE__, __LINE__);
QrlCommandDef connectDef("Connect", connectCommand, QRL_LISTED, __FILE__, __LINE__);
QrlCommandDef showWindowDef("ShowSimulatorWindow", showSimulatorWindowCommand, QRL_LISTED, __FILE__, __LINE__);
QrlCommandDef simulatorFpeDef("SimulatorFpe", simulatorFpeCommand, QRL_LISTED, __FILE__, __LINE__);

}  // namespace
