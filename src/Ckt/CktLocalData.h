#pragma once
// Per-circuit extension objects.
//
// Any feature that needs state per circuit derives from CktLocalData instead
// of adding fields to CktCircuit.  Each subclass gets a dense type index once
// at start-up and each circuit has one slot per index; the getter creates the
// object in its slot on first use.  A subclass looks like this:
//
//   class MyState : public CktLocalData {
//    public:
//     static constexpr const char* kClassName = "MyState";
//     static int typeIndex;              // = CktLocalData::allocateTypeIndex()
//   };
//   int MyState::typeIndex = CktLocalData::allocateTypeIndex();
//   MyState* my = ckt_GetLocalData<MyState>(circuit);
//
// The circuit owns every object in its slots; reset notification, the
// pre-run check and deletion visit the slots from the highest index down.

struct CktCircuit;

class CktLocalData {
public:
    CktLocalData() = default;
    virtual ~CktLocalData() = default;
    CktLocalData(const CktLocalData&) = delete;
    CktLocalData& operator=(const CktLocalData&) = delete;

    // Called after every reset of the circuit's solution state.
    virtual void onCircuitReset() {}
    // Asked before each run of a job (repeat 0 for the first run, 1 after);
    // false stops the run.
    virtual bool checkBeforeRun(CktCircuit* circuit, int repeat) {
        (void)circuit;
        (void)repeat;
        return true;
    }

    // Hands out the next type index.  Call exactly once per subclass, from the
    // initialiser of its static index, so that every index exists before the
    // first circuit is made.
    static int allocateTypeIndex();
    static void allocateTypeIndex(int& index) { index = allocateTypeIndex(); }
    // Number of indices handed out so far.
    static int typeIndexCount();

    const char* className = nullptr;  // static text naming the subclass
};

// Slot array of a circuit.
void ckt_AllocLocalDataSlots(CktCircuit* circuit);
void ckt_NotifyLocalDataReset(CktCircuit* circuit);
bool ckt_CheckLocalDataBeforeRun(CktCircuit* circuit, int repeat);
void ckt_DeleteLocalData(CktCircuit* circuit);

// Raw slot access (null when the slot is empty or out of range).
CktLocalData* ckt_GetLocalDataSlot(CktCircuit* circuit, int typeIndex);
// Stores `object` into an empty slot; false (object untouched) when the slot
// is taken or out of range.
bool ckt_SetLocalDataSlot(CktCircuit* circuit, int typeIndex, CktLocalData* object);

// Get-or-create.  T needs a default constructor, `static int typeIndex` and
// `static constexpr const char* kClassName`.  Null only for a circuit
// without a slot for T's index (a circuit made before T was registered).
template <class T>
T* ckt_GetLocalData(CktCircuit* circuit) {
    CktLocalData* obj = ckt_GetLocalDataSlot(circuit, T::typeIndex);
    if (!obj) {
        T* made = new T();
        if (!ckt_SetLocalDataSlot(circuit, T::typeIndex, made)) {
            delete made;
            return nullptr;
        }
        made->className = T::kClassName;
        return made;
    }
    return static_cast<T*>(obj);
}

// The object if it exists, without creating it.
template <class T>
T* ckt_FindLocalData(CktCircuit* circuit) {
    return static_cast<T*>(ckt_GetLocalDataSlot(circuit, T::typeIndex));
}
