// The command CheckDevices [/listUnchecked]: the device consistency check.
#include <strings.h>

#include "devices/DeviceCheck.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/frandel/Qrl.h"

namespace {

int checkDevicesCommand(int argc, char** argv, MessageHandler&, bool) {
    bool listUnchecked = false;
    for (int i = 1; i < argc; ++i) {
        // One leading slash is skipped, so /listUnchecked and listUnchecked both match, in either
        // letter case; other words are passed over without a message.
        const char* a = argv[i][0] == '/' ? argv[i] + 1 : argv[i];
        if (strcasecmp(a, "listUnchecked") == 0) listUnchecked = true;
    }
    dev_CheckDevices(listUnchecked);
    // The status is 0 whatever the check finds.
    return 0;
}

QrlCommandDef checkDevicesDef("CheckDevices", checkDevicesCommand, 8, __FILE__, __LINE__);

}  // namespace
