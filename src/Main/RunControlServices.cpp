// Hands run control the shell's message handler, status dialog, event
// processing and Ctrl-C flag; installed while static objects are built, so
// it is in place before any command runs.
#include "Fte/Fte.h"
#include "Main/Main.h"

namespace {

const FteShellServices shellServices = {
    main_GetDefaultMessageHandler,
    main_HasStatusDialog,
    main_ProcessEvents,
    main_TakeInterruptFlag,
};

struct InstallShellServices {
    InstallShellServices() { fte_SetShellServices(&shellServices); }
} installShellServices;

}  // namespace
