/*
 * Gives each circuit an array of object pointers indexed by type index. One process-wide counter
 * hands out the indices, and its value at allocation time fixes the array's length, which is
 * recorded in the circuit. Later walks and slot accesses are bounded by that recorded count, not
 * by the counter, so an index handed out afterwards has no slot in an older circuit.
 */
#include "Ckt/CktLocalData.h"

#include <cstdlib>

#include "Ckt/CktCircuit.h"

namespace {
// Zero-initialised before any dynamic initialiser runs, so subclasses may
// allocate their indices from static initialisers in any translation unit.
int g_typeIndexCounter = 0;
}  // namespace

int CktLocalData::allocateTypeIndex() { return g_typeIndexCounter++; }

int CktLocalData::typeIndexCount() { return g_typeIndexCounter; }

void ckt_AllocLocalDataSlots(CktCircuit* circuit) {
    if (!circuit || circuit->localData || g_typeIndexCounter <= 0) return;
    // The trailing parentheses null every pointer; a null slot is what marks an object as not
    // created yet.
    circuit->localData = new CktLocalData*[static_cast<size_t>(g_typeIndexCounter)]();
    circuit->localDataCount = g_typeIndexCounter;
}

void ckt_NotifyLocalDataReset(CktCircuit* circuit) {
    if (!circuit || !circuit->localData) return;
    for (int i = circuit->localDataCount - 1; i >= 0; --i)
        if (CktLocalData* obj = circuit->localData[i]) obj->onCircuitReset();
}

bool ckt_CheckLocalDataBeforeRun(CktCircuit* circuit, int repeat) {
    if (!circuit || !circuit->localData || g_typeIndexCounter == 0) return true;
    for (int i = circuit->localDataCount - 1; i >= 0; --i) {
        CktLocalData* obj = circuit->localData[i];
        // The first refusal ends the walk, so objects at lower indices are not asked.
        if (obj && !obj->checkBeforeRun(circuit, repeat)) return false;
    }
    return true;
}

void ckt_DeleteLocalData(CktCircuit* circuit) {
    if (!circuit || !circuit->localData) return;
    for (int i = circuit->localDataCount - 1; i >= 0; --i) {
        CktLocalData* obj = circuit->localData[i];
        // Cleared before the delete: a destructor that asks for another object of
        // the circuit must not see a dangling slot.
        circuit->localData[i] = nullptr;
        delete obj;
    }
    delete[] circuit->localData;
    circuit->localData = nullptr;
    circuit->localDataCount = 0;
}

CktLocalData* ckt_GetLocalDataSlot(CktCircuit* circuit, int typeIndex) {
    if (!circuit || !circuit->localData || typeIndex < 0 || typeIndex >= circuit->localDataCount) return nullptr;
    return circuit->localData[typeIndex];
}

bool ckt_SetLocalDataSlot(CktCircuit* circuit, int typeIndex, CktLocalData* object) {
    if (!circuit || !circuit->localData || typeIndex < 0 || typeIndex >= circuit->localDataCount) return false;
    // A taken slot is refused rather than replaced: overwriting the pointer would lose the object
    // there without deleting it.
    if (circuit->localData[typeIndex]) return false;
    circuit->localData[typeIndex] = object;
    return true;
}
