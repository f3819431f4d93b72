// The plug-in's copy of the host's service table and the thin forwarders
// the device calls through. The plug-in reaches the engine only this way.
#pragma once

#include "Ckt/DeviceLibraryAbi.h"

namespace quennet_host {

// Copies the table and asks the host for the error codes the device returns.
void initialise(const DllDeviceIfCallback* table);

// Codes the host gave for "E_BADPARM", "E_NOMEM", "E_EXISTS", "E_PANIC".
int badParm();
int noMem();

SpElement* matrixElement(CKTdeviceInterface* ckt, int row, int column);
void warning(CKTdeviceInterface* ckt, const char* format, ...) __attribute__((format(printf, 2, 3)));
void error(CKTdeviceInterface* ckt, const char* format, ...) __attribute__((format(printf, 2, 3)));
int askInstance(int id, ParamValue* value, GENinstance* inst);
int askModel(int id, ParamValue* value, GENmodel* model);
int setInstance(int id, ParamValue* value, GENinstance* inst);
int setModel(int id, ParamValue* value, GENmodel* model);
InstanceHostData* newInstanceData(CKTdeviceInterface* ckt);
void freeInstanceData(InstanceHostData* data);
ModelHostData* newModelData(CKTdeviceInterface* ckt);
void freeModelData(ModelHostData* data);
// The equation number of the named netlist node, or 0 (ground) when the
// host gives none.
int netlistNode(CKTdeviceInterface* ckt, const char* name);

}  // namespace quennet_host
