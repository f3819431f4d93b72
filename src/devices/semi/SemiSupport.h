// What every semiconductor model file shares: physical constants, named
// parameter-row flags and the row builder, the model and instance walks, and
// the matrix-element and internal-node helpers of set-up.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktNodes.h"
#include "Ckt/ErrorCodes.h"
#include "analysis/MatrixInterface.h"
#include "Ckt/DevDefs.h"
#include "devices/DeviceSupport.h"
#include "devices/semi/SemiLimit.h"

namespace semi {

inline constexpr double kKoverQ = 8.617086918058125e-5;  // V/K, 1.3806226e-23 / 1.6021918e-19
inline constexpr double kBoltz = 1.3806226e-23;          // J/K
inline constexpr double kCharge = 1.6021918e-19;         // C
inline constexpr double kRefTemp = kDefaultTemperature;  // 300.15 K
inline constexpr double kCelsius = kCelsiusOffset;       // 273.15 K
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr int32_t kAnalysisAc = AnalysisKindAc;

// Device multiplier: the instance's own m times the multiplier the
// subcircuit expansion gave it.
template <class Instance>
inline double mfac(const Instance* inst) {
    return inst->m * inst->gen.multiplier;
}

// An instance "temp" is given in Celsius and kept in kelvin.
template <class Instance>
inline int setInstanceCelsius(Instance* inst, const IFvalue* value, int givenIndex) {
    inst->temp = value->scalar.real + kCelsius;
    inst->given[givenIndex] = 1;
    return 0;
}

// Silicon band gap at temperature t (kelvin), in eV.
inline double bandGap(double t) { return 1.16 - (7.02e-4 * t * t) / (t + 1108.0); }

// Flag words of parameter rows.
inline constexpr int32_t kIn = IF_REAL | PARAM_SET_ASK;          // 0x3004
inline constexpr int32_t kInFlag = IF_FLAG | PARAM_SET_ASK;      // 0x3001
inline constexpr int32_t kInInt = IF_INTEGER | PARAM_SET_ASK;    // 0x3002
inline constexpr int32_t kInVec = IF_REALVEC | PARAM_WRITEABLE;  // write-only vector
inline constexpr int32_t kOut = IF_REAL | PARAM_READABLE;        // 0x1004
inline constexpr int32_t kOutInt = IF_INTEGER | PARAM_READABLE;
inline constexpr int32_t kAlias = PARAM_NOSENS;          // 0x10000: left out of listings
inline constexpr int32_t kNoBias = PARAM_NOBIAS;         // 0x80000: no effect on the DC solution
inline constexpr int32_t kMultiplierRow = PARAM_HIDDEN;  // 0x200000

// An instance pass's answer that ends the walk without a fault: a convergence
// test that only counts stops at the first failure.
inline constexpr int kStopWalk = -1;

// Set-up: the element at (row, col); false when the matrix cannot give it, so
// that set-up returns E_NOMEM instead of leaving a null handle for the load.
inline bool element(CKTdeviceInterface* head, SpElement*& e, int row, int col) {
    e = num_GetMatrixElement(dev_Circuit(head), row, col);
    return e != nullptr;
}

// Set-up: the internal node instance#suffix made once; *node keeps a number
// it already has. 0, or the code of a failed creation.
inline int internalNode(CKTdeviceInterface* head, const GENinstance* inst, const char* suffix, int32_t* node) {
    if (*node != 0) return 0;
    int32_t eq = -1;
    int rc = ckt_CreateInternalNode(dev_Circuit(head), inst->name, suffix, "", 1, &eq);
    if (rc != 0 && rc != E_EXISTS) return rc;
    if (eq <= 0) return E_NOMEM;
    *node = eq;
    return 0;
}

// The "ic" vector of an instance: its one to N values in order into the fields,
// each marked given in its slot; E_BADPARM for an empty or a longer vector.
template <std::size_t N>
inline int setIcVector(const IFvalue* value, double* const (&fields)[N], uint8_t* given, const int (&slots)[N]) {
    const int n = dev_VectorLength(value);
    if (n < 1 || n > static_cast<int>(N)) return E_BADPARM;
    const double* data = SharedArrayRef::realData(value->realArray);
    for (int k = 0; k < n; ++k) {
        *fields[k] = data[k];
        given[slots[k]] = 1;
    }
    return 0;
}

inline double solution(const rhsDouble* v, int eq) { return dev_Solution(v, eq); }

inline void addReal(SpElement* e, double v) { e->real += static_cast<long double>(v); }
inline void addImag(SpElement* e, double v) { e->imag += static_cast<long double>(v); }
inline void addRhs(CKTdeviceInterface* head, int eq, double v) { dev_AddRhs(head->rhs, eq, v); }

inline double* state(CKTdeviceInterface* head, int k) { return head->states[k]; }

// The matrix elements of a FET with series drain and source resistances and
// internal drain and source nodes (JFET, MESFET), in the order set-up makes them.
enum FetElement : int {
    FET_D_DP,
    FET_G_DP,
    FET_G_SP,
    FET_S_SP,
    FET_DP_D,
    FET_DP_G,
    FET_DP_SP,
    FET_SP_G,
    FET_SP_S,
    FET_SP_DP,
    FET_D_D,
    FET_G_G,
    FET_S_S,
    FET_DP_DP,
    FET_SP_SP,
    FET_ELEMENTS
};

// The gate-source and gate-drain voltages a load of such a FET starts from:
// the stored ones in a small-signal pass or at a transient start, the initial
// conditions or a fixed start at junction initialisation, else the predicted or
// solved ones, damped against the last point (the junctions with vt and vcrit,
// then the gate about the threshold vto). s0, s1 and s2 point at the
// instance's vgs state, vgd in the slot after. Where the junctions are damped
// *check is 1 if either was limited and 0 otherwise; elsewhere it is kept.
template <class I>
inline void fetGateVoltages(CKTdeviceInterface* ckt, const I* inst, uint32_t mode, bool uicOp, double xfact, double t,
                            double vt, double vcrit, double vto, double* s0, const double* s1, const double* s2,
                            double* vgs, double* vgd, int32_t* check) {
    if (mode & CktMode::InitSmallSig) {
        *vgs = s0[0];
        *vgd = s0[1];
    } else if (mode & CktMode::InitTran) {
        *vgs = s1[0];
        *vgd = s1[1];
    } else if ((mode & CktMode::InitJunction) && uicOp) {
        const double vds = t * inst->icVDS;
        *vgs = t * inst->icVGS;
        *vgd = *vgs - vds;
    } else if ((mode & CktMode::InitJunction) && !inst->off) {
        *vgs = *vgd = -1.0;
    } else if ((mode & (CktMode::InitJunction | CktMode::InitFixed)) && inst->off) {
        *vgs = *vgd = 0.0;
    } else {
        if (mode & CktMode::InitPredict) {
            s0[0] = s1[0];
            s0[1] = s1[1];
            *vgs = (1.0 + xfact) * s1[0] - xfact * s2[0];
            *vgd = (1.0 + xfact) * s1[1] - xfact * s2[1];
        } else {
            const double vg = solution(ckt->rhsOld, inst->gate);
            *vgs = t * (vg - solution(ckt->rhsOld, inst->sourcePrime));
            *vgd = t * (vg - solution(ckt->rhsOld, inst->drainPrime));
        }
        *vgs = static_cast<double>(semi_PnjLimit(*vgs, s0[0], vt, vcrit, check));
        int32_t check2 = 0;
        *vgd = static_cast<double>(semi_PnjLimit(*vgd, s0[1], vt, vcrit, &check2));
        if (check2 == 1) *check = 1;
        uint8_t limited = 0;
        double v = static_cast<double>(semi_FetLimit(*vgs, s0[0], vto, &limited));
        if (limited) *vgs = v;
        v = static_cast<double>(semi_FetLimit(*vgd, s0[1], vto, &limited));
        if (limited) *vgd = v;
    }
}

// The load stamp of such a FET: the companion currents of the gate junctions
// and the channel (t the polarity, M the multiplier) and the conductances of
// the series resistances, junctions and channel. I has gate, drainPrime,
// sourcePrime and elements[] in FetElement order.
template <class I>
inline void fetLoadStamp(CKTdeviceInterface* ckt, const I* inst, double M, double t, double vgs, double vgd, double vds,
                         double cg, double cd, double igd, double gm, double gds, double ggs, double ggd, double gdpr,
                         double gspr) {
    const double ceqgd = t * (igd - ggd * vgd);
    const double ceqgs = t * ((cg - igd) - ggs * vgs);
    const double cdreq = t * ((cd + igd) - gds * vds - gm * vgs);
    addRhs(ckt, inst->gate, M * (-ceqgs - ceqgd));
    addRhs(ckt, inst->drainPrime, M * (ceqgd - cdreq));
    addRhs(ckt, inst->sourcePrime, M * (cdreq + ceqgs));
    SpElement* const* e = inst->elements;
    addReal(e[FET_D_DP], -M * gdpr);
    addReal(e[FET_G_DP], -M * ggd);
    addReal(e[FET_G_SP], -M * ggs);
    addReal(e[FET_S_SP], -M * gspr);
    addReal(e[FET_DP_D], -M * gdpr);
    addReal(e[FET_DP_G], M * (gm - ggd));
    addReal(e[FET_DP_SP], M * (-gds - gm));
    addReal(e[FET_SP_G], M * (-ggs - gm));
    addReal(e[FET_SP_S], -M * gspr);
    addReal(e[FET_SP_DP], -M * gds);
    addReal(e[FET_D_D], M * gdpr);
    addReal(e[FET_G_G], M * (ggd + ggs));
    addReal(e[FET_S_S], M * gspr);
    addReal(e[FET_DP_DP], M * (gdpr + gds + ggd));
    addReal(e[FET_SP_SP], M * (gspr + gds + gm + ggs));
}

}  // namespace semi
