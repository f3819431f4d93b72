// The table of host functions every device library receives. Each position
// is a plain function that answers with a result code: nothing a library
// calls may unwind into its frames, so every call is fenced.
#include <cstdlib>
#include <new>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktFiles.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/SourceRamp.h"
#include "Ri/DeviceLibraries.h"
#include "analysis/Breakpoints.h"
#include "analysis/CktSetup.h"
#include "analysis/ConvergenceReport.h"
#include "analysis/Integration.h"
#include "analysis/Jobs.h"
#include "analysis/MatrixInterface.h"
#include "analysis/NoiseSources.h"
#include "analysis/OutputServices.h"
#include "analysis/Transient.h"
#include "platform/brismol/MessageHandler.h"

namespace {

// Gives device libraries a table of functions through which they reach the host's circuit,
// numerics and output services. An entry typically casts the circuit pointer, handles null
// arguments and forwards the call inside a fence that turns an exception into a fixed result. The
// memory functions and the file print call the C library directly. dev_HostTable hands out the one
// shared table. Abort and pause requests go through the services held here, which
// dev_SetRunServices replaces, and do nothing while the matching service is empty.
DeviceLibraryRunServices g_runServices;

// A null pointer stays null through the cast, so an entry may cast first and test afterwards.
CktCircuit* circuitOf(CKTcircuit* ckt) { return static_cast<CktCircuit*>(ckt); }

// Runs f; an exception becomes `failed`.
template <class R, class F>
R fenced(R failed, F&& f) noexcept {
    // R is spelled out by callers whose failure value has another type than the result, as with
    // nullptr or E_PANIC; elsewhere it is deduced from failed.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return failed;
    } catch (...) {
        return failed;
    }
}
template <class F>
void fencedVoid(F&& f) noexcept {
    // The library gets no sign that the call failed.
    try {
        f();
    } catch (...) {
    }
}

// Null means either no circuit or a failed call; the library cannot tell which, and must test
// before it writes through the pointer.
SpElement* getMatrixElement(CKTcircuit* ckt, int row, int column) {
    return fenced<SpElement*>(nullptr, [&] { return ckt ? num_GetMatrixElement(circuitOf(ckt), row, column) : nullptr; });
}
void noteNonConvergence(CKTcircuit* ckt, InstanceHostData* host, const double* values) {
    fencedVoid([&] {
        if (ckt) num_NoteNonConvergence(circuitOf(ckt), host, values);
    });
}
// Blocks from here must go back through release or reallocate of this table: a library may be
// linked to another C runtime with its own heap. The contents are not initialised.
void* allocate(size_t size) { return std::malloc(size); }
// When this answers null for a non-zero size, the old block is still valid and still has to be
// released.
void* reallocate(void* block, size_t size) { return std::realloc(block, size); }
void release(void* block) { std::free(block); }
const char* internName(CKTcircuit* ckt, const char* text) {
    return fenced<const char*>(nullptr, [&] { return ckt && text ? ckt_InternName(circuitOf(ckt), text) : nullptr; });
}
// The callee uses up args; a library that needs the list again must copy it with va_copy first.
void printMessage(const char* format, va_list args) {
    fencedVoid([&] {
        if (format) sp_GetStdoutMessageHandler().vprintf(MessageHandler::Info, format, args);
    });
}
// -1 for a missing file or format falls in with vfprintf's own negative error results, so a test
// for a negative value covers both.
int printToFile(FILE* file, const char* format, va_list args) {
    return file && format ? std::vfprintf(file, format, args) : -1;
}
bool getDeviceByIndex(int typeIndex, SPICEdev** device) {
    return fenced(false, [&] { return dev_TryGetDevice(typeIndex, device); });
}
// Only the format is tested here; a null circuit is passed on as null.
void reportWarning(CKTcircuit* ckt, const char* format, va_list args) {
    fencedVoid([&] {
        if (format) ckt_AddWarningV(circuitOf(ckt), format, args);
    });
}
void reportError(CKTcircuit* ckt, const char* format, va_list args) {
    fencedVoid([&] {
        if (format) ckt_AddErrorV(circuitOf(ckt), format, args);
    });
}
// In this and the other entries that give E_PANIC, that code marks a caught exception; other codes
// come from the called function or an argument check.
int askInstanceParamAtOffset(int id, IFvalue* value, GENinstance* instance) {
    return fenced<int>(E_PANIC, [&] { return ckt_GetInstanceParamAtOffset(id, value, instance); });
}
int askModelParamAtOffset(int id, IFvalue* value, GENmodel* model) {
    return fenced<int>(E_PANIC, [&] { return ckt_GetModelParamAtOffset(id, value, model); });
}
void applyInstanceDefaults(GENinstance* instance) {
    fencedVoid([&] { ckt_ApplyInstanceDefaults(instance); });
}
int setInstanceParamAtOffset(int id, IFvalue* value, GENinstance* instance) {
    return fenced<int>(E_PANIC, [&] { return ckt_SetInstanceParamAtOffset(id, value, instance); });
}
void applyModelDefaults(GENmodel* model) {
    fencedVoid([&] { ckt_ApplyModelDefaults(model); });
}
int setModelParamAtOffset(int id, IFvalue* value, GENmodel* model) {
    return fenced<int>(E_PANIC, [&] { return ckt_SetModelParamAtOffset(id, value, model); });
}
// A null model counts as "not given", and so does a failed query.
bool isModelParamGiven(int id, GENmodel* model) {
    return fenced(false, [&] { return model && ckt_IsModelParamGiven(id, model) != 0; });
}
int isInstanceParamGiven(int id, uint8_t* flag, GENinstance* instance, int mark) {
    return fenced<int>(E_PANIC, [&] {
        // The flag is cleared as well, so a library that ignores the result code reads "not given"
        // and not a stale value.
        if (!instance) {
            if (flag) *flag = 0;
            return static_cast<int>(E_BADPARM);
        }
        return ckt_IsInstanceParamGiven(id, flag, instance, mark);
    });
}
int truncateCharges(GENmodel* models, CKTcircuit* ckt, double* step) {
    return fenced<int>(E_PANIC, [&] { return num_TruncateCharges(models, ckt, step); });
}
// A failed evaluation counts as 0.0, adding nothing to a sum of noise.
double evaluateNoiseSource(CKTcircuit* ckt, int kind, int a, int b, double value, double exponent,
                           GENinstance* instance) {
    return fenced(0.0, [&] { return ana_EvalNoiseSource(ckt, kind, a, b, value, exponent, instance); });
}
// After an exception re and im hold whatever they held or were given so far, and no result tells
// of it; callers should set both beforehand.
void evaluateNoiseGain(CKTcircuit* ckt, int a, int b, double power, double* re, double* im) {
    fencedVoid([&] { ana_EvalNoiseGain(ckt, a, b, power, re, im); });
}
int truncateFluxes(GENmodel* models, CKTcircuit* ckt, double* step) {
    return fenced<int>(E_PANIC, [&] { return num_TruncateFluxes(models, ckt, step); });
}
// 0 covers a null argument and an exception.
int findBranch(CKTcircuit* ckt, const char* name) {
    return fenced(0, [&] { return ckt && name ? ckt_FindBranch(circuitOf(ckt), name) : 0; });
}
int integrateState(CKTcircuit* ckt, int state) {
    return fenced<int>(E_PANIC, [&] { return num_IntegrateState(ckt, state); });
}
// -1 stands for a null name or an exception.
int getErrorCode(const char* name) {
    return fenced(-1, [&] { return name ? net_ErrorCodeFromName(name) : -1; });
}
int getOptionReal(CKTcircuit* ckt, const char* keyword, double* value) {
    return fenced<int>(E_PANIC, [&] { return ckt_GetOptionReal(circuitOf(ckt), keyword, value); });
}
// The table passes the request as an untyped pointer, so the compiler cannot check it: it must
// point to a BreakpointRequest or be null. A null circuit is an error here, whereas the next two
// entries answer 0 for it.
int addBreakpoint(CKTcircuit* ckt, double time, int* key, const void* request) {
    return fenced<int>(E_PANIC, [&] {
        return ckt ? num_AddBreakpoint(circuitOf(ckt), time, key, static_cast<const BreakpointRequest*>(request))
                   : static_cast<int>(E_BADPARM);
    });
}
int removeBreakpoints(CKTcircuit* ckt, int key) {
    return fenced<int>(E_PANIC, [&] { return ckt ? num_RemoveBreakpoints(circuitOf(ckt), key) : 0; });
}
int addBreakpointNear(CKTcircuit* ckt, double time) {
    return fenced<int>(E_PANIC, [&] { return ckt ? num_AddBreakpointNear(circuitOf(ckt), time) : 0; });
}
// The value is what num_GetMinBreak answers, and it is asked only while ana_CurrentTran finds
// something for the circuit; otherwise the result is 0.0.
double getTranTime(CKTcircuit* ckt) {
    return fenced(0.0, [&] {
        CktCircuit* c = circuitOf(ckt);
        return c && ana_CurrentTran(c) ? num_GetMinBreak(c) : 0.0;
    });
}
// The fallback is 1.0 and not 0.0: as a factor it leaves a source at its full value instead of
// switching it off.
double getSourceRamp(CKTcircuit* ckt) {
    return fenced(1.0, [&] { return ckt ? num_GetSourceRamp(circuitOf(ckt)) : 1.0; });
}
int truncateStates(CKTcircuit* ckt, GENinstance* instance, double* step, const int32_t* offsets, int count,
                   const double* tolerances) {
    return fenced<int>(E_PANIC, [&] {
        // The step pointer is turned into a context inside the lambda, so an exception from that
        // conversion is caught too.
        return num_TruncateStates(ckt, instance, num_TruncationContext(step), offsets, count, tolerances);
    });
}
int getOptionString(CKTcircuit* ckt, const char* keyword, const char** text) {
    return fenced(0, [&] {
        // Cleared before the lookup, so the library finds null and not an old pointer if the
        // lookup throws.
        if (text) *text = nullptr;
        return ckt_GetOptionString(circuitOf(ckt), keyword, text);
    });
}
double getTransientNoise(CKTcircuit* ckt, GENinstance* instance, int source, double value) {
    return fenced(0.0, [&] { return ana_GetTransientNoise(ckt, instance, source, value); });
}
int integrateInverse(CKTcircuit* ckt, int state) {
    return fenced<int>(E_PANIC, [&] { return num_IntegrateCurrent(ckt, state); });
}
// The library gives the block back through freeHostInstance, not through release, since the two
// sides use different host functions.
InstanceHostData* newHostInstance(CKTcircuit* ckt) {
    return fenced<InstanceHostData*>(nullptr, [&] { return ckt_NewInstanceHostData(circuitOf(ckt)); });
}
// Null is accepted and answers 0. An exception answers 0 as well, so the result does not prove
// that the data was freed.
int freeHostInstance(InstanceHostData* data) {
    return fenced(0, [&] { return data ? ckt_FreeInstanceHostData(data) : 0; });
}
// The argument is handed on unchanged, despite its name.
ModelHostData* newHostModel(void* unused) {
    return fenced<ModelHostData*>(nullptr, [&] { return ckt_NewModelHostData(unused); });
}
int freeHostModel(ModelHostData* data) {
    return fenced(0, [&] { return data ? ckt_FreeModelHostData(data) : 0; });
}
bool queryCurrentJob(CKTcircuit* ckt) {
    return fenced(false, [&] { return ckt && ana_QueryCurrentJob(circuitOf(ckt)) != 0; });
}
// With a null circuit key and moved are not written, so only the returned 0.0 means anything.
double getBreakpoint(CKTcircuit* ckt, int index, int* key, uint8_t* moved) {
    return fenced(0.0, [&] { return ckt ? num_NextBreakpoint(circuitOf(ckt), index, key, moved) : 0.0; });
}
void limitMaxStep(CKTcircuit* ckt, double step) {
    fencedVoid([&] {
        if (ckt) num_LimitMaxStep(circuitOf(ckt), step);
    });
}
// Files from here go back through closeCircuitFile, which leaves the run's list file open.
FILE* openCircuitFile(CKTcircuit* ckt, const char* name, const char* mode) {
    return fenced<FILE*>(nullptr, [&] { return ckt_OpenFile(circuitOf(ckt), name, mode); });
}
void closeCircuitFile(CKTcircuit* ckt, FILE* file) {
    fencedVoid([&] {
        CktCircuit* c = circuitOf(ckt);
        if (!c || !file) return;
        // The run's list file is only lent to the device: the run closes it.
        if (c->listFile && file == static_cast<FILE*>(c->listFile->streams[0].stream)) return;
        ckt_CloseFile(c, file);
    });
}
// Both the service and the circuit must be there; otherwise the request is dropped without notice.
void requestAbort(CKTcircuit* ckt) {
    fencedVoid([&] {
        if (g_runServices.requestAbortForCircuit && ckt) g_runServices.requestAbortForCircuit(circuitOf(ckt));
    });
}
void requestPause(CKTcircuit* ckt) {
    fencedVoid([&] {
        if (g_runServices.requestPauseForCircuit && ckt) g_runServices.requestPauseForCircuit(circuitOf(ckt));
    });
}
// -1 covers a null circuit and an exception, so test the result before using it as an offset.
int allocateStates(CKTcircuit* ckt, int count) {
    return fenced(-1, [&] { return ckt ? num_AllocStates(circuitOf(ckt), count) : -1; });
}
int findNode(CKTcircuit* ckt, const char* name, int* equation) {
    return fenced<int>(E_PANIC, [&] {
        // equation is written even when the lookup finds nothing or an argument is null, and is
        // then -1 unless the lookup set it. After an exception it is not written at all.
        int32_t eq = -1;
        const int rc = ckt && name ? ckt_FindNodeNumber(circuitOf(ckt), name, &eq) : static_cast<int>(E_NOTFOUND);
        if (equation) *equation = eq;
        return rc;
    });
}
int makeNode(CKTcircuit* ckt, const char* base, const char* suffix, const char* discipline, int kind, int* equation) {
    return fenced<int>(E_PANIC, [&] {
        int32_t eq = -1;
        // Only the circuit and the base name are required; a null suffix or discipline is passed
        // on as it is.
        const int rc = ckt && base ? ckt_CreateInternalNode(circuitOf(ckt), base, suffix, discipline, kind, &eq)
                                   : static_cast<int>(E_BADPARM);
        if (equation) *equation = eq;
        return rc;
    });
}
// 2 is the answer both for a null circuit and for an exception.
int writeDeviceOutput(CKTcircuit* ckt, const char* name, const double* values, const double* second, int count) {
    return fenced(2, [&] { return ckt ? ana_WriteDeviceOutput(circuitOf(ckt), name, values, second, count) : 2; });
}

// Entries are matched by position alone. Several have the same signature, such as reportWarning
// and reportError, truncateCharges and truncateFluxes, or integrateState and integrateInverse, so
// swapping them would still compile and call the wrong function. Compiled libraries depend on
// these positions as well: the order must match DllDeviceIfCallback, and an insertion in the
// middle would shift what follows.
DllDeviceIfCallback g_table = {
    getMatrixElement,     noteNonConvergence,  allocate,          reallocate,
    release,              internName,          printMessage,      printToFile,
    getDeviceByIndex,     reportWarning,       reportError,       askInstanceParamAtOffset,
    askModelParamAtOffset, applyInstanceDefaults, setInstanceParamAtOffset, applyModelDefaults,
    setModelParamAtOffset, isModelParamGiven,  isInstanceParamGiven, truncateCharges,
    evaluateNoiseSource,  evaluateNoiseGain,   truncateFluxes,    findBranch,
    integrateState,       getErrorCode,        getOptionReal,     addBreakpoint,
    removeBreakpoints,    addBreakpointNear,   getTranTime,       getSourceRamp,
    truncateStates,       getOptionString,     getTransientNoise, integrateInverse,
    newHostInstance,      freeHostInstance,    newHostModel,      freeHostModel,
    queryCurrentJob,      getBreakpoint,       limitMaxStep,      openCircuitFile,
    closeCircuitFile,     requestAbort,        requestPause,      allocateStates,
    findNode,             makeNode,            writeDeviceOutput,
};

}  // namespace

// The same table goes to each caller and lives as long as the program; a write through the pointer
// would change it for all libraries.
DllDeviceIfCallback* dev_HostTable() { return &g_table; }

// The set is copied and replaces the former one as a whole, so pass abort and pause together: a
// service left empty is switched off.
void dev_SetRunServices(const DeviceLibraryRunServices& services) { g_runServices = services; }
