// Charge integration for the junction charges of the semiconductor models:
// the engine's integration routines under the names the models use.
#pragma once

#include "Ckt/CktCircuit.h"
#include "analysis/Integration.h"

// How the charges of one load pass are integrated, fixed for the pass: the
// trapezoidal rule of order 1 or 2 in line, any other method or order by
// the engine's routine (which reports a bad one), or PerCall, looked up at
// each charge. None: a pass that keeps no charges.
enum class ChargeRule { PerCall, Engine, Trapezoidal1, Trapezoidal2, None };

inline ChargeRule semi_ChargeRuleOf(const CKTdeviceInterface* head) {
    const CktCircuit* ckt = static_cast<const CktCircuit*>(head);
    if (ckt->integMethod == IntegTrapezoidal && ckt->integOrder == 1) return ChargeRule::Trapezoidal1;
    if (ckt->integMethod == IntegTrapezoidal && ckt->integOrder == 2) return ChargeRule::Trapezoidal2;
    return ChargeRule::Engine;
}

// num_IntegrateCharge in line: a MOSFET load integrates up to five charges,
// and the call with its method check costs more than the arithmetic. The
// same expressions in the same order, so the same values. A load that fixes
// the rule for its pass (R) leaves out the check at every charge.
template <ChargeRule R = ChargeRule::PerCall>
[[gnu::always_inline]] inline int semi_IntegrateCharge(CKTdeviceInterface* head, double* geq, double* ceq, double cap,
                                                       int slot) {
    if constexpr (R == ChargeRule::PerCall) {
        switch (semi_ChargeRuleOf(head)) {
        case ChargeRule::Trapezoidal1:
            return semi_IntegrateCharge<ChargeRule::Trapezoidal1>(head, geq, ceq, cap, slot);
        case ChargeRule::Trapezoidal2:
            return semi_IntegrateCharge<ChargeRule::Trapezoidal2>(head, geq, ceq, cap, slot);
        default: return num_IntegrateCharge(head, geq, ceq, cap, slot);
        }
    } else if constexpr (R == ChargeRule::Engine || R == ChargeRule::None) {
        return num_IntegrateCharge(head, geq, ceq, cap, slot);
    } else {
        const double* a = head->integCoeffs;
        double* const* st = head->states;
        if constexpr (R == ChargeRule::Trapezoidal1)
            st[0][slot + 1] = a[0] * st[0][slot] + a[1] * st[1][slot];
        else
            st[0][slot + 1] = a[0] * (st[0][slot] - st[1][slot]) - a[1] * st[1][slot + 1];
        const double ag0 = a[0];
        *geq = ag0 * cap;
        *ceq = st[0][slot + 1] - ag0 * st[0][slot];
        return 0;
    }
}

// semi_IntegrateCharge of a charge the caller holds in a register, q =
// state0[slot], with the coefficients and state vectors read once, before
// the caller's stores into the states: the same expressions in the same
// order. Besides geq and ceq it hands back the current it leaves in
// state0[slot + 1], so that the caller need not read it again.
template <ChargeRule R>
struct semi_ChargeIntegrator {
    CKTdeviceInterface* head;
    double a0, a1;
    double* s0;
    const double* s1;

    explicit semi_ChargeIntegrator(CKTdeviceInterface* h)
        : head(h), a0(h->integCoeffs[0]), a1(h->integCoeffs[1]), s0(h->states[0]), s1(h->states[1]) {}

    [[gnu::always_inline]] int operator()(double q, double cap, int slot, double* geq, double* ceq,
                                          double* cq) const {
        if constexpr (R == ChargeRule::Trapezoidal1 || R == ChargeRule::Trapezoidal2) {
            const double c = R == ChargeRule::Trapezoidal1 ? a0 * q + a1 * s1[slot]
                                                           : a0 * (q - s1[slot]) - a1 * s1[slot + 1];
            s0[slot + 1] = c;
            *geq = a0 * cap;
            *ceq = c - a0 * q;
            *cq = c;
            return 0;
        } else {
            if (int rc = semi_IntegrateCharge<R>(head, geq, ceq, cap, slot)) return rc;
            *cq = s0[slot + 1];
            return 0;
        }
    }
};

inline int semi_StateDerivative(CKTdeviceInterface* ckt, int slot) { return num_StateDerivative(ckt, slot); }

// A FET's two gate charges integrated, qgs in slot qgs and qgd in slot qgd,
// each with its current in the slot after it. The companion conductances join
// ggs and ggd; the currents join the gate current, and qgd's also the drain and
// gate-drain currents. A transient start copies charges and currents to the
// previous step. 0, or the code of a failed integration.
inline int semi_IntegrateGateCharges(CKTdeviceInterface* ckt, double* s0, double* s1, int qgs, int qgd, bool initTran,
                                     double capgs, double capgd, double& ggs, double& ggd, double& cg, double& cd,
                                     double& igd) {
    if (initTran) {
        s1[qgs] = s0[qgs];
        s1[qgd] = s0[qgd];
    }
    double geq, ceq;
    if (int rc = semi_IntegrateCharge(ckt, &geq, &ceq, capgs, qgs)) return rc;
    ggs += geq;
    cg += s0[qgs + 1];
    if (int rc = semi_IntegrateCharge(ckt, &geq, &ceq, capgd, qgd)) return rc;
    ggd += geq;
    cg += s0[qgd + 1];
    cd -= s0[qgd + 1];
    igd += s0[qgd + 1];
    if (initTran) {
        s1[qgs + 1] = s0[qgs + 1];
        s1[qgd + 1] = s0[qgd + 1];
    }
    return 0;
}
