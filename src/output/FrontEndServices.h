// The front-end link as result output reaches it: run control, above this
// layer, installs the table at start-up. Without it nothing is connected
// and nothing is sent.
#pragma once

class CopyDataObject;

struct FrontEndServices {
    bool (*isConnected)();
    // Sends and waits until the front end has handled the block; 0.
    int (*sendCopyData)(const CopyDataObject& block, int id);
    void (*postCopyData)(const CopyDataObject& block, int id);
};
void simdata_SetFrontEndServices(const FrontEndServices* services);
bool simdata_IsFrontEndConnected();
int simdata_SendCopyData(const CopyDataObject& block, int id);
void simdata_PostCopyData(const CopyDataObject& block, int id);
