// The Run command until run control can read netlists.
#include "platform/brismol/MessageHandler.h"
#include "platform/frandel/Qrl.h"

namespace {

int runCommand(int, char**, MessageHandler& mh, bool) {
    mh.error("Run: running netlists is not available in this build yet\n");
    return 1;
}

QrlCommandDef runDef("Run", runCommand, 12, __FILE__, __LINE__);

} // namespace
