// The words of the circuit record that device and analysis code test: the
// mode word and the Newton mode it is made from, the analysis kind, the
// solver-state bits, and the temperature constants. This is their one home.
//
// Device code tests the bits of the circuit's mode word in its set-up, load
// and convergence callbacks; the numerical engine rewrites the word from a
// NewtonMode before every load (num_SetCktMode).
#pragma once

#include <cstdint>

namespace CktMode {
// Analysis bits.
inline constexpr uint32_t Tran = 0x1;      // transient time point
inline constexpr uint32_t Ac = 0x2;        // small-signal AC load
inline constexpr uint32_t DcOp = 0x10;     // DC operating point (also set for a sweep point)
inline constexpr uint32_t TranOp = 0x20;   // operating point that starts a transient
inline constexpr uint32_t DcSweep = 0x40;  // DC sweep point: carries DcOp too (0x50)
// Initialisation bits.
inline constexpr uint32_t InitNormal = 0x100;    // normal iteration
inline constexpr uint32_t InitJunction = 0x200;  // junction initialisation
inline constexpr uint32_t InitFixed = 0x400;     // fixed initialisation (after junction init, stepping)
inline constexpr uint32_t InitSmallSig = 0x800;  // small-signal initialisation
inline constexpr uint32_t InitTran = 0x1000;     // first load of a transient
inline constexpr uint32_t InitPredict = 0x2000;  // predictor step
// Qualifiers.
inline constexpr uint32_t Uic = 0x10000;       // transient run uses initial conditions
inline constexpr uint32_t Snapshot = 0x20000;  // snapshot load without iteration

inline constexpr uint32_t AnalysisMask = Tran | Ac | DcOp | TranOp | DcSweep;
inline constexpr uint32_t InitMask = InitNormal | InitJunction | InitFixed | InitSmallSig | InitTran | InitPredict;
}  // namespace CktMode

// What the Newton loop is solving and in which initialisation phase; passed to
// num_NewtonSolve, num_NewtonIteration and num_LoadCircuit.
struct NewtonMode {
    enum Analysis : int32_t { DcOp = 1, Tran = 2, Ac = 3, TranOp = 4, DcSweep = 5 };
    enum Init : int32_t { Normal = 1, Junction = 2, SmallSignal = 3, TranStart = 4, Predictor = 5 };

    int32_t analysis = DcOp;
    int32_t initialisation = Normal;
    uint8_t fixed = 0;         // set when leaving junction initialisation, and by the stepping strategies
    uint8_t snapshotLoad = 0;  // a load without iteration for a snapshot sweep
};

// Analysis kinds; the job runner copies the current job's kind into the
// circuit's analysisKind word.
enum AnalysisKind : int32_t {
    AnalysisKindSweepSpec = 0,
    AnalysisKindDcOp = 1,
    AnalysisKindTran = 2,
    AnalysisKindAc = 3,
    AnalysisKindReserved = 4,  // no job has it; the event log reads it as an operating point
    AnalysisKindDcSweep = 5,
    AnalysisKindNoise = 6,
    AnalysisKindTf = 7,
    AnalysisKindPoleZero = 8,
    AnalysisKindSens = 9,
};

// Bits of the circuit's solverState word.
namespace NumericState {
inline constexpr uint32_t ReorderReal = 0x1;        // reorder at the next real factorisation
inline constexpr uint32_t VectorsMissing = 0x4;     // solution vectors not allocated yet
inline constexpr uint32_t ReorderAc = 0x10;         // reorder at the next AC factorisation
inline constexpr uint32_t PreOrdered = 0x100;       // mat_PreOrder has run on this matrix
inline constexpr uint32_t ReorderPoleZero = 0x200;  // reorder at the next pole-zero factorisation
}  // namespace NumericState

// Temperatures are kept in kelvin; netlists and reports speak Celsius.
inline constexpr double kCelsiusOffset = 273.15;
// 27 degrees Celsius: the default circuit and nominal temperature.
inline constexpr double kDefaultTemperature = 300.15;
