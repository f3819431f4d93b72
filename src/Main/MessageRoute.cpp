// The engine's default message handler and the router behind it: every
// text without a more specific handler goes to standard output, the status
// dialog or the front end, by run mode.
#include "Main/Main.h"
#include "Main/UiModule.h"
#include "status/Status.h"

#include "Fte/Fte.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/MessageHandler.h"

#include <cstdio>

namespace {

// 3 until the main routine sets one; it behaves as standard output.
int messageRoute = 3;

// Information, warnings and errors take the same route in the same form.
class VudMessageHandler : public MessageHandler {
public:
    void emitText(int, const char* text) override { main_RouteMessageText(JString(text)); }
};

void writeStdout(const JString& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

MakeDynamicFunction publishStdout(main_RouteMessageText, "outputToStdout");
// The libraries' error output takes the same route on purpose.
MakeDynamicFunction publishStderr(main_RouteMessageText, "outputToStderr");
MakeDynamicFunction publishHandler(main_GetDefaultMessageHandler, "getDefaultMessageHandler");

}  // namespace

void main_SetMessageRoute(int route) { messageRoute = route; }
int main_GetMessageRoute() { return messageRoute; }

MessageHandler& main_GetDefaultMessageHandler() {
    static VudMessageHandler handler;
    return handler;
}

void main_RouteMessageText(JString text) {
    if (messageRoute == 2) {
        fte_SendTextToFrontEnd(text);
        return;
    }
    // One trailing form feed (a page break of the listing) is dropped.
    if (!text.empty() && text[text.length() - 1] == '\f') text.str().pop_back();
    if (messageRoute == 0)
        main_PostStatusMessage(text);
    else
        writeStdout(text);
}

void main_PostStatusMessage(const JString& text) {
    const MainUiModule* ui = main_GetUiModule();
    // Dialog mode without its dialog: the text would be lost otherwise.
    if (!ui || !ui->postStatusMessage(text.c_str())) writeStdout(text);
}
