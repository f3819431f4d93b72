// Hands run control the shell's message handler, status dialog, event
// processing and Ctrl-C flag; installed while static objects are built, so
// it is in place before any command runs.
#include "Fte/Fte.h"
#include "Fte/FrontEndLink.h"
#include "Main/Main.h"

namespace {

const FteShellServices shellServices = {
    main_GetDefaultMessageHandler,
    main_HasStatusDialog,
    main_ProcessEvents,
    main_TakeInterruptFlag,
};

struct InstallShellServices {
    InstallShellServices() {
        fte_SetShellServices(&shellServices);
        // The front end ending the link ends the event loop.
        fte_SetLinkQuitHandler(main_QuitApplication);
    }
} installShellServices;

}  // namespace
