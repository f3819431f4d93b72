// The front-end link as run control installed it for result output.
#include "output/FrontEndServices.h"

namespace {

const FrontEndServices* services = nullptr;

}  // namespace

void simdata_SetFrontEndServices(const FrontEndServices* s) { services = s; }

bool simdata_IsFrontEndConnected() { return services && services->isConnected(); }

int simdata_SendCopyData(const CopyDataObject& block, int id) {
    if (services) services->sendCopyData(block, id);
    return 0;
}

void simdata_PostCopyData(const CopyDataObject& block, int id) {
    if (services) services->postCopyData(block, id);
}
