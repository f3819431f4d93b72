// Forwarders over the host's service table. A position the host leaves
// empty is a service it lacks: the forwarder does nothing and answers as
// the host would for an unknown request.
#include "HostServices.h"

#include <cstring>

namespace quennet_host {
namespace {
// Empty until initialise runs, so a forwarder called earlier finds null pointers and gives its
// fallback answer.
DllDeviceIfCallback g_table{};
// Until the host answers, the engine's own numbers of these names.
int g_badParm = 7, g_noMem = 8, g_exists = 3, g_panic = 2;

int code(const char* name, int fallback) { return g_table.getErrorCode ? g_table.getErrorCode(name) : fallback; }
}  // namespace

void initialise(const DllDeviceIfCallback* table) {
    // Copies the full size of this struct, so the host's table must be at least that large. The
    // forwarders read the copy, not the host's table.
    if (table)
        std::memcpy(&g_table, table, sizeof g_table);
    else
        g_table = DllDeviceIfCallback{};
    // Asked only after the copy, since code() looks in g_table. Without a getErrorCode the current
    // numbers stay, because each is passed as its own fallback.
    g_badParm = code("E_BADPARM", g_badParm);
    g_noMem = code("E_NOMEM", g_noMem);
    g_exists = code("E_EXISTS", g_exists);
    g_panic = code("E_PANIC", g_panic);
}

int badParm() { return g_badParm; }
int noMem() { return g_noMem; }

SpElement* matrixElement(CKTdeviceInterface* ckt, int row, int column) {
    return g_table.getMatrixElement ? g_table.getMatrixElement(ckt, row, column) : nullptr;
}

void warning(CKTdeviceInterface* ckt, const char* format, ...) {
    // Tested before va_start, so no argument list is left open on the early return.
    if (!g_table.reportWarning) return;
    va_list args;
    va_start(args, format);
    g_table.reportWarning(ckt, format, args);
    va_end(args);
}

void error(CKTdeviceInterface* ckt, const char* format, ...) {
    if (!g_table.reportError) return;
    va_list args;
    va_start(args, format);
    g_table.reportError(ckt, format, args);
    va_end(args);
}

int askInstance(int id, ParamValue* v, GENinstance* i) {
    // Without the service the caller gets the bad-parameter code, and *v is left untouched.
    return g_table.askInstanceParamAtOffset ? g_table.askInstanceParamAtOffset(id, v, i) : g_badParm;
}
int askModel(int id, ParamValue* v, GENmodel* m) {
    return g_table.askModelParamAtOffset ? g_table.askModelParamAtOffset(id, v, m) : g_badParm;
}
int setInstance(int id, ParamValue* v, GENinstance* i) {
    return g_table.setInstanceParamAtOffset ? g_table.setInstanceParamAtOffset(id, v, i) : g_badParm;
}
int setModel(int id, ParamValue* v, GENmodel* m) {
    return g_table.setModelParamAtOffset ? g_table.setModelParamAtOffset(id, v, m) : g_badParm;
}

InstanceHostData* newInstanceData(CKTdeviceInterface* ckt) {
    return g_table.newHostInstance ? g_table.newHostInstance(ckt) : nullptr;
}
void freeInstanceData(InstanceHostData* d) {
    // Null is let through as nothing to free, which is what newInstanceData gives when the host
    // lacks that service.
    if (d && g_table.freeHostInstance) g_table.freeHostInstance(d);
}
ModelHostData* newModelData(CKTdeviceInterface* ckt) { return g_table.newHostModel ? g_table.newHostModel(ckt) : nullptr; }
void freeModelData(ModelHostData* d) {
    if (d && g_table.freeHostModel) g_table.freeHostModel(d);
}

int netlistNode(CKTdeviceInterface* ckt, const char* name) {
    // Stays -1 when there is no makeNode or it writes no number; that and every other value below
    // 1 come back as 0.
    int number = -1;
    if (g_table.makeNode) g_table.makeNode(ckt, name, nullptr, "", 2, &number);
    return number > 0 ? number : 0;
}

}  // namespace quennet_host
