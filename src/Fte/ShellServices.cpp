// The shell's services as run control reaches them: installed by the shell,
// else answers for a process without one.
#include "Fte/Fte.h"

#include "platform/brismol/MessageHandler.h"

#include <cstdio>

namespace {

// The text as it stands on standard output, as the shell's console route
// writes it.
class PlainStdoutHandler : public MessageHandler {
public:
    void emitText(int, const char* text) override {
        std::fputs(text ? text : "", stdout);
        std::fflush(stdout);
    }
};

MessageHandler& plainStdout() {
    static PlainStdoutHandler handler;
    return handler;
}

const FteShellServices noShell = {
    plainStdout,
    [] { return false; },
    [] { return 0; },
    [] { return false; },
};

const FteShellServices* shell = &noShell;

}  // namespace

void fte_SetShellServices(const FteShellServices* services) { shell = services ? services : &noShell; }

const FteShellServices& fte_GetShellServices() { return *shell; }
