// The callbacks the command language asks of the engine: keep Qt events
// flowing while it works and raise the status window.
#include "Main/Main.h"
#include "status/Status.h"

#include "platform/brismol/Hooks.h"
#include "platform/frandel/Qrl.h"

namespace {

class VudQrlInterface : public QrlInterface {
public:
    void processEvents() override { main_ProcessEvents(); }
    int hostQuery(intptr_t) override { return 0; }
    int hostRequest(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
    void hostNotify(intptr_t) override {}
    void raiseStatusWindow() override { main_StatusRaiseWindow(); }
};

MakeDynamicFunction publishQrlInterface(main_GetQrlInterface, "getQrlInterface");

}  // namespace

QrlInterface* main_GetQrlInterface() {
    // Never deleted: the library may hold it until the process ends.
    static auto* instance = new VudQrlInterface;
    return instance;
}
