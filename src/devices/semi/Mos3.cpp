/*
 * Evaluates a level-3 MOS transistor and plugs it into the simulator's device interface. Constant
 * keyword tables describe the parameters; set-up turns them into nodes, matrix elements and a
 * stamp plan, and the temperature pass derives the constants of each instance. The load pass reads
 * the terminal voltages, gets the channel current and its derivatives from one function without
 * side effects, adds junction and gate charges, and stamps the matrix. AC, pole-zero, noise and
 * output queries reuse the conductances and capacitances that the last load left in the instance
 * and in the state vector, so they need a load to have run after set-up and temperature.
 */
#include "devices/semi/Mos3.h"

#include <cmath>
#include <iterator>

#include "Ckt/CktModels.h"
#include "devices/semi/MosImpl.h"

// Works in n-channel terms with lvds not negative; mos3_Load swaps drain and source and applies
// the polarity. Threshold comes first, then mobility, saturation voltage, triode current, velocity
// factor, channel shortening and weak inversion. Each step carries the derivatives by gate, drain
// and bulk voltage along by the chain rule, because they end up in the Newton matrix: a change to
// a current formula needs the matching change in its three derivatives.
void mos3_DrainCurrent(const Mos3Model* model, const Mos3Instance* inst, double lvbs, double lvgs, double lvds,
                       double vt, double L, double beta, double oxideCap, Mos3Drain* out) {
    const double tPhi = inst->tPhi, wEff = inst->wEff, nf = model->narrowFactor;
    const double oneoverxl = 1.0 / L;
    // Static feedback: the threshold falls linearly with lvds by this factor. It goes with 1/L
    // cubed, so halving the channel length makes it eight times larger.
    const double eta_s = model->eta * 8.15e-22 / (model->oxideCapFactor * L * L * L);
    const double dvtdvd = -eta_s;
    double phibs, sqphbs, dsqdvb, dphidvb;
    // Reverse bias uses the plain square root. Forward bias would drive tPhi - lvbs to zero and
    // below, so the other branch uses a form that stays positive: with tPhi 0.6 and lvbs 0.6,
    // sqphbs is 0.775 / 1.5 = 0.516 and phibs 0.267. At lvbs = 0 both branches give the same value
    // and the same slope, -0.5 / sqrt(tPhi), so Newton sees no kink.
    if (lvbs <= 0.0) {
        phibs = tPhi - lvbs;
        sqphbs = std::sqrt(phibs);
        dsqdvb = -0.5 / sqphbs;
        dphidvb = -1.0;
    } else {
        sqphbs = std::sqrt(tPhi) / (1.0 + lvbs / (2.0 * tPhi));
        phibs = sqphbs * sqphbs;
        dsqdvb = -phibs / (2.0 * tPhi * std::sqrt(tPhi));
        dphidvb = 2.0 * sqphbs * dsqdvb;
    }
    double fshort = 1.0, dfsdvb = 0.0;
    // Short-channel correction of the body charge. It divides by xj and by xd, so with either of
    // them zero fshort stays 1 and its derivative 0.
    if (model->xj != 0.0 && model->xd != 0.0) {
        const double oneoverxj = 1.0 / model->xj;
        const double wponxj = model->xd * sqphbs * oneoverxj;
        const double arga = 0.0631353 + 0.8013292 * wponxj - 0.01110777 * wponxj * wponxj + model->ld * oneoverxj;
        const double argc = wponxj / (1.0 + wponxj);
        const double argb = std::sqrt(1.0 + 2.0 * wponxj) / (1.0 + wponxj);
        fshort = 1.0 - model->xj * oneoverxl * (arga * argb - model->ld * oneoverxj);
        const double dadvb = (0.8013292 - 2.0 * 0.01110777 * wponxj) * model->xd * dsqdvb * oneoverxj;
        const double dbdvb = -argc * argc * model->xd * dsqdvb / (std::sqrt(1.0 + 2.0 * wponxj) * sqphbs * model->xd);
        dfsdvb = -model->xj * oneoverxl * (dadvb * argb + arga * dbdvb);
    }
    const double gammas = model->gamma * fshort;
    // Linearised bulk charge: fbody is how much the body effect and the narrow width add to the
    // slope of the channel charge along the channel. It comes back as 1 + fbody in the current and
    // as onfbdy in the saturation voltage.
    const double fbodys = 0.5 * gammas / (2.0 * sqphbs);
    const double fbody = fbodys + nf / wEff;
    const double onfbdy = 1.0 / (1.0 + fbody);
    const double dfbdvb = -fbodys * dsqdvb / sqphbs + fbodys * dfsdvb / fshort;
    const double qbonco = gammas * sqphbs + nf * phibs / wEff;
    const double dqbdvb = gammas * dsqdvb + model->gamma * dfsdvb * sqphbs + nf * dphidvb / wEff;
    // tVbi carries the polarity sign, so multiplying by type brings it into the n-channel frame;
    // qbonco then adds the body charge that mos3_Temperature took out of vt0.
    const double vth = model->type * inst->tVbi - eta_s * lvds + qbonco;
    const double dvtdvb = dqbdvb;
    double von = vth, xn = 1.0, dxndvb = 0.0, dvodvd = 0.0, dvodvb = 0.0;
    // With nfs set, weak inversion is modelled: von lies vt * xn above vth, and below it the
    // current decays exponentially at the end of this function. The factor 1e4 turns the density
    // from per cm^2 into per m^2. Without nfs, von equals vth and a gate at or below it ends here
    // with zero current.
    if (model->nfs != 0.0) {
        xn = 1.0 + qbonco / (2.0 * phibs) + model->nfs * 1.6021918e-19 * 1e4 * L * wEff / oxideCap;
        von = vth + vt * xn;
        dxndvb = dqbdvb / (2.0 * phibs) - qbonco * dsqdvb / (phibs * sqphbs);
        dvodvd = dvtdvd;
        dvodvb = dqbdvb + vt * dxndvb;
    } else if (lvgs <= vth) {
        *out = Mos3Drain{0.0, 0.0, 0.0, 0.0, vth, 0.0};
        return;
    }
    // Below von the strong-inversion formulas are evaluated at von itself; the exponential factor
    // near the end then scales that result down. The current is therefore continuous at von.
    const double vgsx = lvgs > von ? lvgs : von;
    const double onfg = 1.0 + model->theta * (vgsx - vth);
    const double fgate = 1.0 / onfg;
    // u0 is in cm^2/Vs, hence the 1e-4 to reach m^2/Vs. The gate field lowers the mobility through
    // fgate: theta 0.1 and an overdrive of 2.5 V give onfg 1.25 and fgate 0.8.
    const double us = inst->tSurfMob * 1e-4 * fgate;
    const double dfgdvg = -model->theta * fgate * fgate;
    const double dfgdvd = -dfgdvg * dvtdvd;
    const double dfgdvb = -dfgdvg * dvtdvb;
    double vdsat, onvdsc = 0.0, dvsdvg, dvsdvd, dvsdvb;
    // The saturation voltage blends the pinch-off value arga with the velocity limit vdsc and
    // stays below both: arga 3 and vdsc 4 give 3 + 4 - 5 = 2. As vmax grows, vdsc grows too and
    // the result tends to arga, which is the formula of the other branch. vdsc depends on the
    // mobility, so the derivatives of fgate enter here as well.
    if (model->vmax > 0.0) {
        const double vdsc = L * model->vmax / us;
        onvdsc = 1.0 / vdsc;
        const double arga = (vgsx - vth) * onfbdy;
        const double argb = std::sqrt(arga * arga + vdsc * vdsc);
        vdsat = arga + vdsc - argb;
        const double dvsdga = (1.0 - arga / argb) * onfbdy;
        dvsdvg = dvsdga - (1.0 - vdsc / argb) * vdsc * dfgdvg * onfg;
        dvsdvd = onfbdy * dvtdvd * (arga / argb - 1.0) - (1.0 - vdsc / argb) * vdsc * onfg * dfgdvd;
        dvsdvb = -dvsdga * (dvtdvb + arga * dfbdvb) - (1.0 - vdsc / argb) * vdsc * onfg * dfgdvb;
    } else {
        vdsat = (vgsx - vth) * onfbdy;
        dvsdvg = onfbdy;
        dvsdvd = -onfbdy * dvtdvd;
        dvsdvb = -onfbdy * dvtdvb - dfbdvb * vdsat * onfbdy;
    }
    double vdsx, dxdvd, dxdvb, dxdvg;
    // vdsx is the drain voltage the channel really sees. In saturation it is pinned at vdsat and
    // its derivatives are those of vdsat; below saturation it follows lvds alone.
    if (vdsat <= lvds) {
        vdsx = vdsat;
        dxdvd = dvsdvd;
        dxdvb = dvsdvb;
        dxdvg = dvsdvg;
    } else {
        vdsx = lvds;
        dxdvd = 1.0;
        dxdvb = 0.0;
        dxdvg = 0.0;
    }
    // With no voltage along the channel the current is zero, but the conductance is not: beta
    // 1e-4, fgate 1 and 2 V of overdrive give 2e-4 S. Returning here also keeps the
    // channel-shortening step from dividing by a zero cdrain.
    if (vdsx == 0.0) {
        double gds = beta * fgate * (vgsx - vth);
        if (model->nfs != 0.0 && lvgs < von) gds *= std::exp((lvgs - von) / (vt * xn));
        *out = Mos3Drain{0.0, 0.0, gds, 0.0, von, vdsat};
        return;
    }
    const double cdo = vgsx - vth - 0.5 * (1.0 + fbody) * vdsx;
    // Slope of cdo * vdsx with respect to vdsx. Without a velocity limit it is zero at vdsx =
    // vdsat, so the current joins saturation with a flat tangent.
    const double dcdv = vgsx - vth - (1.0 + fbody) * vdsx;
    const double cd1 = beta * cdo * vdsx;
    const double betaf = beta * fgate;
    double cdrain = betaf * cdo * vdsx;
    double gm = dfgdvg * cd1 + betaf * (vdsx + dxdvg * dcdv);
    // Besides the direct effect of vdsx, gds has a share from static feedback: dvtdvd is negative,
    // so a higher drain voltage lowers the threshold and raises the current.
    double gds = dfgdvd * cd1 + betaf * (dxdvd * dcdv - dvtdvd * vdsx);
    double gmbs = dfgdvb * cd1 + betaf * (dxdvb * dcdv - (dvtdvb + 0.5 * dfbdvb * vdsx) * vdsx);
    double fdrain = 0.0, dfddvg = 0.0, dfddvd = 0.0, dfddvb = 0.0;
    // Velocity saturation divides the current by 1 + vdsx / vdsc; vdsx equal to vdsc halves it.
    // The conductances are updated before cdrain, because the product rule needs the current from
    // before the reduction.
    if (model->vmax != 0.0) {
        fdrain = 1.0 / (1.0 + vdsx * onvdsc);
        const double fd2 = fdrain * fdrain;
        const double argv = fd2 * vdsx * onvdsc * onfg;
        dfddvg = -dfgdvg * argv - dxdvg * fd2 * onvdsc;
        dfddvd = -dfgdvd * argv - dxdvd * fd2 * onvdsc;
        dfddvb = -dfgdvb * argv - dxdvb * fd2 * onvdsc;
        gm = fdrain * gm + dfddvg * cdrain;
        gds = fdrain * gds + dfddvd * cdrain;
        gmbs = fdrain * gmbs + dfddvb * cdrain;
        cdrain = fdrain * cdrain;
    }
    double delxl = 0.0, ddldvd = 0.0, xlfact = 0.0;
    // Beyond vdsat the pinched-off region eats delxl of the channel. With alpha zero the step is
    // skipped, the length stays L and the current stays flat in lvds, apart from static feedback.
    if (lvds > vdsat && model->alpha != 0.0) {
        double ddldvg, ddldvb;
        if (model->vmax > 0.0) {
            double gdsat = cdrain * (1.0 - fdrain) * onvdsc;
            double dgdvg = 0.0, dgdvd = 0.0, dgdvb = 0.0;
            // The floor keeps emax finite when the saturation conductance vanishes. The floor is a
            // constant, so its derivatives stay zero.
            if (gdsat <= 1e-12) {
                gdsat = 1e-12;
            } else {
                const double gdoncd = gdsat / cdrain, gdonfd = gdsat / (1.0 - fdrain), gdonfg = gdsat * onfg;
                dgdvg = gdoncd * gm - gdonfd * dfddvg + gdonfg * dfgdvg;
                dgdvd = gdoncd * gds - gdonfd * dfddvd + gdonfg * dfgdvd;
                dgdvb = gdoncd * gmbs - gdonfd * dfddvb + gdonfg * dfgdvb;
            }
            // Field at the pinch-off point, scaled by kappa. It offsets the square root below:
            // arga 3 and argc * (lvds - vdsat) = 16 give delxl = 5 - 3 = 2, and at lvds = vdsat
            // delxl is 0.
            const double emax = model->kappa * cdrain * oneoverxl / gdsat;
            const double emoncd = emax / cdrain, emongd = emax / gdsat;
            const double demdvg = emoncd * gm - emongd * dgdvg;
            const double demdvd = emoncd * gds - emongd * dgdvd;
            const double demdvb = emoncd * gmbs - emongd * dgdvb;
            const double arga = 0.5 * emax * model->alpha;
            const double argc = model->kappa * model->alpha;
            const double argb = std::sqrt(arga * arga + argc * (lvds - vdsat));
            delxl = argb - arga;
            double dldvd, dldem;
            // With kappa zero both arga and argb are zero and the quotients would be 0/0. The
            // values set here yield zero derivatives, because emax and with it the dem terms are
            // zero too.
            if (model->kappa == 0.0) {
                dldvd = 0.0;
                dldem = -0.5 * model->alpha;
            } else {
                dldvd = argc / argb;
                dldem = 0.5 * model->alpha * (arga / argb - 1.0);
            }
            ddldvg = dldem * demdvg - 0.5 * dldvd * dvsdvg;
            ddldvd = dldem * demdvd + 0.5 * dldvd * (1.0 - dvsdvd);
            ddldvb = dldem * demdvb - 0.5 * dldvd * dvsdvb;
        } else {
            delxl = std::sqrt(model->kappa * (lvds - vdsat) * model->alpha);
            // The division is defined because this block is entered with lvds strictly above
            // vdsat.
            const double dldvd = 0.5 * delxl / (lvds - vdsat);
            ddldvg = -dvsdvg * dldvd;
            ddldvd = (1.0 - dvsdvd) * dldvd;
            ddldvb = -dvsdvb * dldvd;
        }
        // Past half the channel the shortening is bent so that it approaches L without reaching
        // it. For L = 2, a raw delxl of 1 stays 1, a raw 2 becomes 2 - 4/8 = 1.5. f is the slope
        // of this bend written in terms of the new delxl, so it has to be computed after delxl is
        // replaced.
        if (delxl > 0.5 * L) {
            delxl = L - L * L / (4.0 * delxl);
            const double f = 4.0 * (L - delxl) * (L - delxl) / (L * L);
            ddldvg *= f;
            ddldvd *= f;
            ddldvb *= f;
        }
        // The bend above keeps delxl below L, so the denominator stays positive; delxl = L/2
        // doubles the current. cdrain is scaled first on purpose: the second term of each
        // conductance needs the current with xlfact already in it.
        xlfact = 1.0 / (1.0 - delxl * oneoverxl);
        cdrain *= xlfact;
        gm = xlfact * (gm + ddldvg * cdrain * oneoverxl);
        gds = xlfact * (gds + ddldvd * cdrain * oneoverxl);
        gmbs = xlfact * (gmbs + ddldvb * cdrain * oneoverxl);
    }
    // Reached with lvgs below von when nfs is set, since the cutoff return took the other case.
    // The current computed at von is multiplied by wfact: a gate voltage one vt * xn below von
    // gives exp(-1), about 0.37 of it.
    if (lvgs < von) {
        const double onxn = 1.0 / xn, ondvt = onxn / vt;
        const double wfact = std::exp((lvgs - von) * ondvt);
        const double gds0 = xlfact * gds + ddldvd * cdrain / (L - delxl);
        const double gms = gm * wfact;
        cdrain *= wfact;
        // vgsx is held at von here, so the gate acts on the current through the exponential, whose
        // slope is the current divided by vt * xn. gms keeps the scaled strong-inversion slope,
        // needed for the way von itself moves with drain and bulk voltage.
        const double gmw = cdrain * ondvt;
        gm = gmw;
        if (lvds > vdsat) gm = gmw + gds0 * dvsdvg * wfact;
        gds = gds * wfact + (gms - gmw) * dvodvd;
        gmbs = gmbs * wfact + (gms - gmw) * dvodvb - gmw * (lvgs - von) * onxn * dxndvb;
    }
    *out = Mos3Drain{cdrain, gm, gds, gmbs, von, vdsat};
}

namespace {

using namespace semi;
using mos::chargeP;
using mos::junction;
using mos::junctionCharge;

constexpr double kEpsSil = 1.0359431399069999e-10;

constexpr int32_t kCapRow = kIn | kNoBias;
constexpr int32_t kNoiseRow = kIn | kAlias | kNoBias;

// Settable rows name a field directly or an id that mos3_Param handles; rows marked noFlag are
// outputs and own no given flag. The code finds flag positions by keyword through ig(), so
// renaming a keyword means renaming it in those calls too.
constexpr dev_Row kInstanceRows[] = {
    {"l", DEV_FIELD(Mos3Instance, l), kIn, devunit::Unknown, 1e-4, "channel length"},
    {"w", DEV_FIELD(Mos3Instance, w), kIn, devunit::Unknown, 1e-4, "channel width"},
    {"m", DEV_FIELD(Mos3Instance, m), kIn, devunit::Unknown, 1, "parallel-device multiplier"},
    {"ad", DEV_FIELD(Mos3Instance, ad), kIn, devunit::Unknown, 0, "drain area"},
    {"as", DEV_FIELD(Mos3Instance, as), kIn, devunit::Unknown, 0, "source area"},
    {"pd", DEV_FIELD(Mos3Instance, pd), kIn, devunit::Unknown, 0, "drain perimeter"},
    {"ps", DEV_FIELD(Mos3Instance, ps), kIn, devunit::Unknown, 0, "source perimeter"},
    {"nrd", DEV_FIELD(Mos3Instance, nrd), kIn, devunit::Unknown, 0, "drain squares"},
    {"nrs", DEV_FIELD(Mos3Instance, nrs), kIn, devunit::Unknown, 0, "source squares"},
    {"nrg", DEV_FIELD(Mos3Instance, nrg), kIn, devunit::Unknown, 0, "gate squares"},
    {"nrb", DEV_FIELD(Mos3Instance, nrb), kIn, devunit::Unknown, 0, "bulk squares"},
    {"off", MOS3_OFF, IF_FLAG | PARAM_WRITEABLE, devunit::Unknown, 0, "device initially off"},
    {"ic-vds", DEV_FIELD(Mos3Instance, icVDS), kIn | kAlias, devunit::Volt, 0, "initial drain-source voltage"},
    {"ic-vgs", DEV_FIELD(Mos3Instance, icVGS), kIn | kAlias, devunit::Volt, 0, "initial gate-source voltage"},
    {"ic-vbs", DEV_FIELD(Mos3Instance, icVBS), kIn | kAlias, devunit::Volt, 0, "initial bulk-source voltage"},
    {"temp", MOS3_TEMP, kIn, devunit::Unknown, 27, "instance temperature (Celsius)"},
    {"ic", MOS3_IC, IF_REALVEC | PARAM_SET_ASK, devunit::Volt, 0, "initial voltages vds [vgs [vbs]]"},
    {"dtemp", DEV_FIELD(Mos3Instance, dtemp), kIn, devunit::Unknown, 0, "rise over the model temperature"},
    dev_Row{"id", MOS3_ID, kOut, devunit::Amp, 0, "drain current"}.noFlag(),
    dev_Row{"ig", MOS3_IG, kOut, devunit::Amp, 0, "gate current"}.noFlag(),
    dev_Row{"is", MOS3_IS, kOut, devunit::Amp, 0, "source current"}.noFlag(),
    dev_Row{"ib", MOS3_IB, kOut, devunit::Amp, 0, "bulk current"}.noFlag(),
    dev_Row{"pwr", MOS3_PWR, kOut, devunit::Watt, 0, "dissipated power"}.noFlag(),
    dev_Row{"dnode", MOS3_DNODE, kOutInt, devunit::Unknown, 0, "equation of the drain"}.noFlag(),
    dev_Row{"gnode", MOS3_GNODE, kOutInt, devunit::Unknown, 0, "equation of the gate"}.noFlag(),
    dev_Row{"snode", MOS3_SNODE, kOutInt, devunit::Unknown, 0, "equation of the source"}.noFlag(),
    dev_Row{"bnode", MOS3_BNODE, kOutInt, devunit::Unknown, 0, "equation of the bulk (the internal one if any)"}
        .noFlag(),
    dev_Row{"dnodeprime", MOS3_DNODEPRIME, kOutInt, devunit::Unknown, 0, "equation of the internal drain"}.noFlag(),
    dev_Row{"snodeprime", MOS3_SNODEPRIME, kOutInt, devunit::Unknown, 0, "equation of the internal source"}.noFlag(),
    dev_Row{"vbd_internal", MOS3_VBD, kOut, devunit::Volt, 0, "bulk-drain voltage of the last load"}.noFlag(),
    dev_Row{"vbs_internal", MOS3_VBS, kOut, devunit::Volt, 0, "bulk-source voltage of the last load"}.noFlag(),
    dev_Row{"vgs_internal", MOS3_VGS, kOut, devunit::Volt, 0, "gate-source voltage of the last load"}.noFlag(),
    dev_Row{"vds_internal", MOS3_VDS, kOut, devunit::Volt, 0, "drain-source voltage of the last load"}.noFlag(),
    dev_Row{"von", MOS3_VON, kOut, devunit::Volt, 0, "turn-on voltage"}.noFlag(),
    dev_Row{"vdsat", MOS3_VDSAT, kOut, devunit::Volt, 0, "saturation voltage"}.noFlag(),
    dev_Row{"sourcevcrit", MOS3_SOURCEVCRIT, kOut, devunit::Volt, 0, "critical voltage of the bulk-source junction"}
        .noFlag(),
    dev_Row{"drainvcrit", MOS3_DRAINVCRIT, kOut, devunit::Volt, 0, "critical voltage of the bulk-drain junction"}
        .noFlag(),
    dev_Row{"gsource", MOS3_GSOURCE, kOut, devunit::Siemen, 0, "source series conductance"}.noFlag(),
    dev_Row{"gdrain", MOS3_GDRAIN, kOut, devunit::Siemen, 0, "drain series conductance"}.noFlag(),
    dev_Row{"gmbs", MOS3_GMBS, kOut, devunit::Siemen, 0, "body transconductance"}.noFlag(),
    dev_Row{"gm", MOS3_GM, kOut, devunit::Siemen, 0, "transconductance"}.noFlag(),
    dev_Row{"gbd", MOS3_GBD, kOut, devunit::Siemen, 0, "bulk-drain conductance"}.noFlag(),
    dev_Row{"gbs", MOS3_GBS, kOut, devunit::Siemen, 0, "bulk-source conductance"}.noFlag(),
    dev_Row{"capbd", MOS3_CAPBD, kOut, devunit::Farad, 0, "bulk-drain capacitance"}.noFlag(),
    dev_Row{"capbs", MOS3_CAPBS, kOut, devunit::Farad, 0, "bulk-source capacitance"}.noFlag(),
    dev_Row{"capgs", MOS3_CAPGS, kOut, devunit::Farad, 0, "gate-source half capacitance"}.noFlag(),
    dev_Row{"capgd", MOS3_CAPGD, kOut, devunit::Farad, 0, "gate-drain half capacitance"}.noFlag(),
    dev_Row{"capgb", MOS3_CAPGB, kOut, devunit::Farad, 0, "gate-bulk half capacitance"}.noFlag(),
    dev_Row{"cbd0", MOS3_CBD0, kOut, devunit::Farad, 0, "zero-bias bottom capacitance of the drain junction"}.noFlag(),
    dev_Row{"cbdsw0", MOS3_CBDSW0, kOut, devunit::Farad, 0, "zero-bias sidewall capacitance of the drain junction"}
        .noFlag(),
    dev_Row{"cbs0", MOS3_CBS0, kOut, devunit::Farad, 0, "zero-bias bottom capacitance of the source junction"}.noFlag(),
    dev_Row{"cbssw0", MOS3_CBSSW0, kOut, devunit::Farad, 0, "zero-bias sidewall capacitance of the source junction"}
        .noFlag(),
    dev_Row{"qgs", MOS3_QGS, kOut, devunit::Coulomb, 0, "gate-source charge"}.noFlag(),
    dev_Row{"qgd", MOS3_QGD, kOut, devunit::Coulomb, 0, "gate-drain charge"}.noFlag(),
    dev_Row{"qgb", MOS3_QGB, kOut, devunit::Coulomb, 0, "gate-bulk charge"}.noFlag(),
    dev_Row{"qbd", MOS3_QBD, kOut, devunit::Coulomb, 0, "bulk-drain charge"}.noFlag(),
    dev_Row{"qbs", MOS3_QBS, kOut, devunit::Coulomb, 0, "bulk-source charge"}.noFlag(),
    dev_Row{"gds", MOS3_GDS, kOut, devunit::Siemen, 0, "output conductance"}.noFlag(),
    dev_MultiplierRow(),
};

// The record keeps the flag of T_MEASURED after all the others.
constexpr dev_Row kModelRows[] = {
    {"nmos", MOS3_MOD_NMOS, kInFlag, devunit::Unknown, 0, "n-channel (type +1)"},
    {"pmos", MOS3_MOD_PMOS, kInFlag, devunit::Unknown, 0, "p-channel (type -1)"},
    {"tpg", MOS3_MOD_TPG, kInInt, devunit::Unknown, 0, "gate type"},
    {"tnom", MOS3_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27, "nominal temperature (Celsius)"},
    {"w", DEV_FIELD(Mos3Model, w), kIn, devunit::Unknown, 0, "width of instances that give none"},
    {"l", DEV_FIELD(Mos3Model, l), kIn, devunit::Unknown, 0, "length of instances that give none"},
    {"vt0", DEV_FIELD(Mos3Model, vt0), kIn, devunit::Unknown, 0, "zero-bias threshold voltage"},
    dev_Row{"vto", DEV_FIELD(Mos3Model, vt0), kIn | kAlias, devunit::Unknown, 0, "threshold voltage, other keyword"}
        .sameFlagAs("vt0"),
    {"kp", DEV_FIELD(Mos3Model, kp), kIn, devunit::Unknown, 2.07189e-5, "transconductance parameter (A/V^2)"},
    {"gamma", DEV_FIELD(Mos3Model, gamma), kIn, devunit::Unknown, 0, "body-effect coefficient"},
    {"phi", DEV_FIELD(Mos3Model, phi), kIn, devunit::Unknown, 0.6, "surface potential"},
    {"rd", DEV_FIELD(Mos3Model, rd), kIn, devunit::Unknown, 0, "drain resistance (ohm)"},
    {"rs", DEV_FIELD(Mos3Model, rs), kIn, devunit::Unknown, 0, "source resistance"},
    {"rg", DEV_FIELD(Mos3Model, rg), kIn, devunit::Unknown, 0, "gate resistance"},
    {"cbd", DEV_FIELD(Mos3Model, cbd), kCapRow, devunit::Unknown, 0, "zero-bias bulk-drain capacitance"},
    {"cbs", DEV_FIELD(Mos3Model, cbs), kCapRow, devunit::Unknown, 0, "zero-bias bulk-source capacitance"},
    {"is", DEV_FIELD(Mos3Model, is), kIn, devunit::Unknown, 1e-14, "junction saturation current"},
    {"n", DEV_FIELD(Mos3Model, n), kIn, devunit::Unknown, 1, "junction emission coefficient"},
    {"pb", DEV_FIELD(Mos3Model, pb), kCapRow, devunit::Unknown, 0.8, "junction potential"},
    {"cgso", DEV_FIELD(Mos3Model, cgso), kCapRow, devunit::Unknown, 0, "gate-source overlap capacitance per width"},
    {"cgdo", DEV_FIELD(Mos3Model, cgdo), kCapRow, devunit::Unknown, 0, "gate-drain overlap capacitance per width"},
    {"cgbo", DEV_FIELD(Mos3Model, cgbo), kCapRow, devunit::Unknown, 0, "gate-bulk overlap capacitance per length"},
    {"rsh", DEV_FIELD(Mos3Model, rsh), kIn, devunit::Unknown, 0, "sheet resistance"},
    {"cj", DEV_FIELD(Mos3Model, cj), kCapRow, devunit::Unknown, 0, "bottom junction capacitance per area"},
    {"mj", DEV_FIELD(Mos3Model, mj), kCapRow, devunit::Unknown, 0.5, "bottom grading coefficient"},
    {"cjsw", DEV_FIELD(Mos3Model, cjsw), kCapRow, devunit::Unknown, 0, "sidewall capacitance per perimeter"},
    {"mjsw", DEV_FIELD(Mos3Model, mjsw), kCapRow, devunit::Unknown, 0.33, "sidewall grading coefficient"},
    {"js", DEV_FIELD(Mos3Model, js), kIn, devunit::Unknown, 0, "saturation current density (per area)"},
    {"tox", DEV_FIELD(Mos3Model, tox), kIn, devunit::Unknown, 1e-7, "oxide thickness (m)"},
    {"ld", DEV_FIELD(Mos3Model, ld), kIn, devunit::Unknown, 0, "lateral diffusion"},
    {"wd", DEV_FIELD(Mos3Model, wd), kIn, devunit::Unknown, 0, "width reduction per side"},
    {"u0", DEV_FIELD(Mos3Model, u0), kIn, devunit::Unknown, 600, "surface mobility (cm^2/Vs)"},
    dev_Row{"uo", DEV_FIELD(Mos3Model, u0), kIn | kAlias, devunit::Unknown, 600, "surface mobility, other keyword"}
        .sameFlagAs("u0"),
    {"fc", DEV_FIELD(Mos3Model, fc), kCapRow, devunit::Unknown, 0.5, "forward-bias depletion capacitance coefficient"},
    {"nsub", DEV_FIELD(Mos3Model, nsub), kIn, devunit::Unknown, 0, "substrate doping (cm^-3)"},
    {"nss", DEV_FIELD(Mos3Model, nss), kIn, devunit::Unknown, 0, "surface state density (cm^-2)"},
    {"delta", DEV_FIELD(Mos3Model, delta), kIn, devunit::Unknown, 0, "width effect on threshold"},
    dev_Row{"input_delta", DEV_FIELD(Mos3Model, delta), kIn, devunit::Unknown, 0,
            "width effect on threshold, other keyword"}
        .sameFlagAs("delta"),
    {"vmax", DEV_FIELD(Mos3Model, vmax), kIn, devunit::Unknown, 0, "maximum drift velocity (m/s)"},
    {"xj", DEV_FIELD(Mos3Model, xj), kIn, devunit::Unknown, 0, "metallurgical junction depth"},
    {"nfs", DEV_FIELD(Mos3Model, nfs), kIn, devunit::Unknown, 0, "fast surface state density (cm^-2)"},
    {"eta", DEV_FIELD(Mos3Model, eta), kIn, devunit::Unknown, 0, "static feedback"},
    {"xd", DEV_FIELD(Mos3Model, xd), kIn, devunit::Unknown, 0, "depletion-layer width coefficient"},
    {"theta", DEV_FIELD(Mos3Model, theta), kIn, devunit::Unknown, 0, "mobility modulation"},
    {"alpha", DEV_FIELD(Mos3Model, alpha), kIn, devunit::Unknown, 0, "channel-length modulation coefficient"},
    {"kappa", DEV_FIELD(Mos3Model, kappa), kIn, devunit::Unknown, 0.2, "saturation field factor"},
    {"kf", DEV_FIELD(Mos3Model, kf), kNoiseRow, devunit::Unknown, 0, "flicker-noise coefficient"},
    {"af", DEV_FIELD(Mos3Model, af), kNoiseRow, devunit::Unknown, 1, "flicker-noise exponent"},
    {"nlev", DEV_FIELD(Mos3Model, nlev), kIn, devunit::Unknown, 2, "flicker-noise form"},
    dev_Row{"T_MEASURED", MOS3_MOD_TNOM, kIn | kAlias, devunit::Unknown, 27, "nominal temperature, other keyword"}
        .flagAfterOthers(),
    {"t_abs", DEV_FIELD(Mos3Model, tAbs), kIn | kAlias, devunit::Unknown, 0, "absolute model temperature (Celsius)"},
    {"t_rel_global", DEV_FIELD(Mos3Model, tRelGlobal), kIn | kAlias, devunit::Unknown, 0,
     "rise over the circuit temperature"},
    {"jssw", DEV_FIELD(Mos3Model, jssw), kIn, devunit::Unknown, 0, "sidewall saturation current density"},
    {"rb", DEV_FIELD(Mos3Model, rb), kIn, devunit::Unknown, 0, "bulk resistance"},
    {"rds", DEV_FIELD(Mos3Model, rds), kIn, devunit::Unknown, 0, "drain-source shunt resistance"},
    {"tt", DEV_FIELD(Mos3Model, tt), kIn, devunit::Unknown, 0, "transit time of the bulk junctions"},
};

// Both tables are built at compile time, so they are ready before the device registers itself at
// program start.
constinit auto mos3InstanceParms = dev_Table<Mos3Instance>(kInstanceRows);
constinit auto mos3ModelParms = dev_Table<Mos3Model>(kModelRows);

// Given-flag positions by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }
consteval int mg(const char* keyword) { return dev_GivenPosition(kModelRows, keyword); }

const char* mos3Terminals[] = {"d", "g", "s", "b"};
// The order is that of n[] in mos3_Noise; the fifth slot there holds the sum of the others. The
// two have to change together.
const char* mos3NoiseSources[] = {"rd", "rs", "id", "1overf", "", "rg", "rb", "rds"};
// One entry for each terminal in the order of mos3Terminals, with the id that mos3_Ask answers.
IFcurrentInfo mos3Currents[] = {
    {"d", 0, 0, MOS3_ID, 0, 1, 1},
    {"g", 0, 0, MOS3_IG, 0, 1, 1},
    {"s", 0, 0, MOS3_IS, 0, 1, 1},
    {"b", 0, 0, MOS3_IB, 0, 1, 1},
};
// The charges handed to the truncation-error routine for step control; the constructor's numStates
// has to equal the length of this list.
int32_t mos3ChargeStates[] = {MOS_ST_QGB, MOS_ST_QGD, MOS_ST_QGS};

// Ids below PARAM_ID_PRIVATE stand for plain fields and go to the shared setter. The private ones
// need a conversion or touch several fields; an id that is neither gets E_BADPARM.
int mos3_Param(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    Mos3Instance* inst = reinterpret_cast<Mos3Instance*>(gen);
    if (id < PARAM_ID_PRIVATE) return dev_SetInstanceReal(id, value, gen);
    switch (id) {
    // Replaces bit 0 and leaves the other flag bits alone; an integer of 2 therefore counts as off
    // = 0.
    case MOS3_OFF: inst->flags = static_cast<uint8_t>((inst->flags & ~1u) | (value->scalar.integer & 1)); return 0;
    case MOS3_TEMP: return setInstanceCelsius(inst, value, ig("temp"));
    case MOS3_IC:
        // The vector is read as vds, vgs, vbs. The list of flag positions has to stay in the same
        // order as the list of fields.
        return setIcVector(value, {&inst->icVDS, &inst->icVGS, &inst->icVBS}, inst->given,
                           {ig("ic-vds"), ig("ic-vgs"), ig("ic-vbs")});
    default: return E_BADPARM;
    }
}

constexpr mos::ModelWordIds kModelWords{MOS3_MOD_TPG, MOS3_MOD_NMOS, MOS3_MOD_PMOS, MOS3_MOD_TNOM};

// The keywords that are not plain numbers, namely type, gate type and nominal temperature, go
// through the helper shared by the MOS levels. It gets the position of the tnom flag because that
// differs from table to table.
int mos3_ModParam(CKTdeviceInterface*, int id, IFvalue* value, GENmodel* gen, int) {
    return mos::setModelWord<Mos3Model>(kModelWords, mg("tnom"), id, value, gen);
}

int mos3_ModAsk(CKTdeviceInterface*, GENmodel* gen, int id, IFvalue* value, int) {
    return mos::askModelWord<Mos3Model>(kModelWords, id, value, gen);
}

// Level 3 binds its bulk resistance first; the rest by the shared names.
constexpr mos::MosElementMap kMos3Elements = {
    {MOS3_D_D,   MOS3_G_G,  MOS3_S_S,  MOS3_B_B,   MOS3_DP_DP, MOS3_SP_SP, MOS3_D_DP, MOS3_GP_B,  MOS3_GP_DP,
     MOS3_GP_SP, MOS3_S_SP, MOS3_B_DP, MOS3_B_SP,  MOS3_DP_SP, MOS3_DP_D,  MOS3_B_GP, MOS3_DP_GP, MOS3_SP_GP,
     MOS3_SP_S,  MOS3_DP_B, MOS3_SP_B, MOS3_SP_DP, MOS3_G_GP,  MOS3_GP_G,  MOS3_GP_GP}};
// The map is positional, so a reordered shared enum would silently send values to wrong matrix
// entries. These spot checks in the middle and at the end catch a shift of the list.
static_assert(kMos3Elements.at[MOS_SP_DP] == MOS3_SP_DP && kMos3Elements.at[MOS_GP_GP] == MOS3_GP_GP &&
              kMos3Elements.at[MOS_B_GP] == MOS3_B_GP);

// Reserves the state slots, creates the internal nodes and matrix elements of each instance and
// builds the stamp plan. It also serves as the pole-zero set-up, so it has to tolerate being run
// again on the same instances.
int mos3_Setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    CktCircuit* ckt = dev_Circuit(head);
    auto perModel = [&](Mos3Model* model) {
        // Bit 0 of flags says that nmos or pmos was stated; without it the model is n-channel.
        if (!(model->flags & 1u)) model->type = 1;
        return 0;
    };
    return dev_ForEachInstance<Mos3Model, Mos3Instance>(
        models, head, perModel, [&](Mos3Model* model, Mos3Instance* inst) -> int {
            inst->gen.firstState = *states;
            *states += MOS_STATES;
            // The default is marked as given, so a repeated set-up keeps it and later passes treat
            // it like a user value.
            if (!inst->given[ig("nrd")]) {
                inst->nrd = ckt->options->defnrd;
                inst->given[ig("nrd")] = 1;
            }
            if (!inst->given[ig("nrs")]) {
                inst->nrs = ckt->options->defnrs;
                inst->given[ig("nrs")] = 1;
            }
            // As the other levels: a given resistance decides over the sheet
            // resistance, so no node is made that nothing would tie.
            auto needed = [&](int given, double r, double squares) {
                // rd given as 0 makes no node even with rsh 50 and nrd 1; rd not given with the
                // same rsh and nrd makes one. mos3_Temperature chooses the conductances by the
                // same precedence, and the two have to agree: a node without a conductance would
                // float.
                return model->given[given] ? r != 0.0 : (model->rsh != 0.0 && squares != 0.0);
            };
            // One row for each series resistance that sits between a terminal and an internal node
            // of its own; the bulk is handled apart below.
            struct Node {
                bool need;
                int32_t terminal;
                int32_t* internal;
                const char* suffix;
            } nodes[3] = {{needed(mg("rd"), model->rd, inst->nrd), inst->dNode, &inst->dNodePrime, "drain"},
                          {needed(mg("rs"), model->rs, inst->nrs), inst->sNode, &inst->sNodePrime, "source"},
                          {needed(mg("rg"), model->rg, inst->nrg), inst->gNode, &inst->gNodePrime, "gate"}};
            for (Node& n : nodes) {
                // Without a resistance the internal node is the terminal itself, so the later code
                // can use the primed nodes without asking whether they are separate.
                if (!n.need) {
                    *n.internal = n.terminal;
                    continue;
                }
                // Equal numbers are left over from a set-up in which the resistance was absent.
                // Clearing the field keeps the terminal from passing for an internal node that
                // already exists.
                if (*n.internal == n.terminal) *n.internal = 0;
                if (int rc = internalNode(head, &inst->gen, n.suffix, n.internal)) return rc;
            }
            // The bulk works the other way round from the three above: bNode becomes the inner
            // node and bNodeExt keeps the terminal. The shared MOS code addresses the bulk as
            // bNode and so reaches the inner node without knowing about the resistance.
            if (needed(mg("rb"), model->rb, inst->nrb)) {
                // The terminal moves to bNodeExt once; a repeated set-up keeps it.
                if (inst->bNodeExt == 0 || inst->bNodeExt == inst->bNode) {
                    // The terminal number has to be saved before bNode is overwritten, as no other
                    // field holds it.
                    inst->bNodeExt = inst->bNode;
                    int32_t internal = 0;
                    if (int rc = internalNode(head, &inst->gen, "bulk", &internal)) return rc;
                    inst->bNode = internal;
                }
            } else {
                inst->bNodeExt = inst->bNode;
            }
            const int d = inst->dNode, g = inst->gNode, s = inst->sNode, b = inst->bNode, bx = inst->bNodeExt;
            const int dp = inst->dNodePrime, sp = inst->sNodePrime, gp = inst->gNodePrime;
            // Row and column node of each matrix element, in the order of the MOS3 element ids,
            // with the three entries of the outer bulk first. rowOf and colOf in mos3_AcCurrents
            // follow the same order. Where nodes coincide, several ids name the same matrix
            // position and their values add up.
            const int rc[MOS3_ELEMENTS][2] = {{bx, bx}, {bx, b},  {b, bx},  {d, d},   {g, g},   {s, s},   {b, b},
                                              {dp, dp}, {sp, sp}, {d, dp},  {gp, b},  {gp, dp}, {gp, sp}, {s, sp},
                                              {b, dp},  {b, sp},  {dp, sp}, {dp, d},  {b, gp},  {dp, gp}, {sp, gp},
                                              {sp, s},  {dp, b},  {sp, b},  {sp, dp}, {g, gp},  {gp, g},  {gp, gp}};
            for (int e = 0; e < MOS3_ELEMENTS; ++e)
                if (!element(head, inst->elements[e], rc[e][0], rc[e][1])) return E_NOMEM;
            // Runs after the loop above because the plan is built from the elements the loop has
            // filled in.
            mos::buildStampPlan<Mos3Instance, kMos3Elements>(inst);
            return 0;
        });
}

// Has to run after set-up and again after each change of temperature or parameters. The model part
// brings the parameters to their nominal-temperature values and leaves them in the locals below;
// the instance part scales them to the temperature of the device. At temp = tnom the scaling
// changes nothing: ratio, egfact and capfact are 1 and pbfact is 0.
int mos3_Temperature(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    const CktOptions* opt = ckt->options;
    // The model's values at its nominal temperature, for its instances.
    double modelTemp = 0.0, tnom = 0.0, egfet1 = 0.0, vtnom = 0.0, pbo = 0.0, gmaold = 0.0;
    auto perModel = [&](Mos3Model* model) {
        ckt_ApplyModelDefaults(&model->gen);
        const uint8_t* g = model->given;
        if (!g[mg("tnom")]) model->tnom = head->tnomRef ? *head->tnomRef : kRefTemp;
        // Three sources, the last assignment winning. With the circuit at 300.15 K, a t_rel_global
        // of 10 gives 310.15 K, while a t_abs of 50 gives 323.15 K whatever the other two say.
        modelTemp = head->temperature;
        if (g[mg("t_rel_global")]) modelTemp += model->tRelGlobal;
        if (g[mg("t_abs")]) modelTemp = model->tAbs + kCelsius;
        tnom = model->tnom;
        const double T = model->type;
        egfet1 = bandGap(tnom);
        vtnom = tnom * kKoverQ;
        // The oxide capacitance divides by tox, so a zero ends the work on this model and its
        // instances.
        if (model->tox == 0.0) {
            ckt_AddError(ckt, "Model '%s': TOX must not be zero", model->gen.name);
            return dev_SkipInstances;
        }
        model->oxideCapFactor = mos::kEpsOx / model->tox;
        // Junction potential taken back from tnom to the reference temperature. gmaold is its
        // relative change between the two and feeds the capacitance scaling of the instances.
        pbo = kRefTemp * model->pb / tnom + 1.1150877422185135 - 0.07759255915365439 * std::log(kRefTemp / tnom) -
              egfet1 * kRefTemp / tnom;
        gmaold = (model->pb - pbo) / pbo;
        // The 1e-4 converts cm^2 to m^2. The table defaults u0 600 and tox 1e-7 give about
        // 2.07e-5, the value the table lists for kp.
        if (!g[mg("kp")]) model->kp = model->u0 * model->oxideCapFactor * 1e-4;
        if (g[mg("nsub")]) {
            // Doping has to exceed the intrinsic density, both taken per m^3, or the logarithm for
            // phi would be zero or negative.
            if (model->nsub * 1e6 <= 1.45e16) {
                model->nsub = 0.0;
                ckt_AddError(ckt, "Model '%s': NSUB parameter < NI", model->gen.name);
                return dev_SkipInstances;
            }
            // phi, gamma and vt0 are derived in this order because each uses the one before, and a
            // value the user gave is kept. A doping of 1e15 per cm^3 at 27 Celsius gives phi of
            // about 0.576 V; the floor of 0.1 V guards dopings just above the limit.
            if (!g[mg("phi")]) model->phi = std::max(2.0 * vtnom * std::log(model->nsub * 1e6 / 1.45e16), 0.1);
            if (!(model->flags & 2u)) model->tpg = 1;
            // Work function of the gate by its type. For n-channel, tpg 1 cancels the band-gap
            // terms and leaves 3.25, tpg -1 gives 3.25 + egfet1, and tpg 0 takes the fixed 3.2.
            const double wkfng = model->tpg != 0 ? 3.25 + 0.5 * egfet1 - T * model->tpg * 0.5 * egfet1 : 3.2;
            if (!g[mg("gamma")])
                model->gamma = std::sqrt(3.3195592080504964e-29 * model->nsub * 1e6) / model->oxideCapFactor;
            if (!g[mg("vt0")])
                model->vt0 = T * (model->gamma * std::sqrt(model->phi) + model->phi) +
                             (wkfng - 3.25 - 0.5 * egfet1 - T * 0.5 * model->phi) -
                             model->nss * 1e4 * kCharge / model->oxideCapFactor;
            // Depletion constants from the doping; they replace whatever the alpha and xd rows
            // held. A doping of 1e15 per cm^3 gives alpha of about 1.29e-12 and xd of about
            // 1.14e-6.
            model->alpha = 2.0718862798139998e-10 / (kCharge * model->nsub * 1e6);
            model->xd = std::sqrt(model->alpha);
        }
        // Without cj the bottom capacitance follows from the doping: 1e15 per cm^3 and pb 0.8 give
        // about 1.02e-4 F/m^2, and a doping of zero gives none.
        if (!g[mg("cj")]) model->cj = std::sqrt(1.6597796040252482e-29 * model->nsub * 1e6 / (2.0 * model->pb));
        model->narrowFactor = model->delta * 0.5 * 3.141592653589793 * kEpsSil / model->oxideCapFactor;
        return 0;
    };
    return dev_ForEachInstance<Mos3Model, Mos3Instance>(
        models, head, perModel, [&](Mos3Model* model, Mos3Instance* inst) -> int {
            const uint8_t* g = model->given;
            const double T = model->type;
            ckt_ApplyInstanceDefaults(&inst->gen);
            inst->mode = 1;
            // A temperature given on the instance wins outright; dtemp counts when there is none,
            // on top of the model's temperature.
            if (!inst->given[ig("temp")]) inst->temp = modelTemp + inst->dtemp;
            if (!inst->given[ig("ad")]) inst->ad = opt->defad;
            if (!inst->given[ig("as")]) inst->as = opt->defas;
            if (!inst->given[ig("pd")]) inst->pd = opt->defpd;
            if (!inst->given[ig("ps")]) inst->ps = opt->defps;
            // The instance's own size comes first, then the model's, then the circuit option. The
            // effective width has to wait for this choice.
            if (!inst->given[ig("l")]) inst->l = g[mg("l")] ? model->l : opt->defl;
            if (!inst->given[ig("w")]) inst->w = g[mg("w")] ? model->w : opt->defw;
            inst->wEff = inst->w - 2.0 * model->wd;
            // A given resistance decides, even a zero one, which yields conductance 0 because
            // set-up has then merged the two nodes. Otherwise sheet resistance times squares
            // applies: rsh 50 and 2 squares give 0.01 S.
            auto conductance = [&](int given, double r, double squares) {
                if (g[given]) return r != 0.0 ? 1.0 / r : 0.0;
                return (g[mg("rsh")] && model->rsh != 0.0 && squares != 0.0) ? 1.0 / (model->rsh * squares) : 0.0;
            };
            inst->drainConductance = conductance(mg("rd"), model->rd, inst->nrd);
            inst->sourceConductance = conductance(mg("rs"), model->rs, inst->nrs);
            inst->gateConductance = conductance(mg("rg"), model->rg, inst->nrg);
            inst->bulkConductance = conductance(mg("rb"), model->rb, inst->nrb);
            inst->rdsConductance = model->rds != 0.0 ? 1.0 / model->rds : 0.0;
            // The load divides by this length. The error is recorded and the function leaves this
            // instance here, with its temperature-dependent values not computed.
            if (inst->l - 2.0 * model->ld <= 0.0) {
                ckt_AddError(ckt, "Model '%s': Effective channel length less than zero", model->gen.name);
                return 0;
            }
            if (inst->wEff <= 0.0) {
                // The bulk charge divides by the effective width.
                ckt_AddError(ckt, "Model '%s': Effective channel width less than zero", model->gen.name);
                return 0;
            }
            const double temp = inst->temp, vt = temp * kKoverQ, ratio = temp / tnom;
            const double egfet = bandGap(temp);
            // Growth of the saturation currents with temperature. Both band gaps are needed
            // because the gap itself shrinks as the device warms.
            const double egfact = std::exp(-egfet / vt + egfet1 / vtnom);
            const double pbfact = -3.0 * vt * std::log(ratio) + egfet - egfet1 * temp / tnom;
            // Mobility falls with temperature to the power 1.5, and kp with it: a ratio of 1.1
            // divides both by about 1.154.
            inst->tTransconductance = model->kp / (ratio * std::sqrt(ratio));
            inst->tSurfMob = model->u0 / (ratio * std::sqrt(ratio));
            inst->tBulkPot = model->pb * ratio + pbfact;
            inst->tPhi = model->phi * ratio + pbfact;
            // Threshold without the body term, which mos3_DrainCurrent adds back for the actual
            // bulk voltage. tVto restores it at zero bias, so at the nominal temperature tVto
            // equals vt0.
            inst->tVbi = model->vt0 - T * model->gamma * std::sqrt(model->phi) + 0.5 * (egfet1 - egfet) +
                         T * 0.5 * (inst->tPhi - model->phi);
            inst->tVto = inst->tVbi + T * model->gamma * std::sqrt(inst->tPhi);
            inst->tSatCur = model->is * egfact;
            inst->tSatCurDens = model->js * egfact;
            inst->tSatCurDensSw = model->jssw * egfact;
            // Relative change of the junction capacitance from the reference temperature to temp
            // and to tnom. Their quotient carries a value stated at tnom to temp without assuming
            // that tnom is the reference.
            const double gmanew = 4e-4 * (temp - kRefTemp) - (inst->tBulkPot - pbo) / pbo;
            const double gmold = 4e-4 * (tnom - kRefTemp) - gmaold;
            const double capfact = (1.0 + model->mj * gmanew) / (1.0 + model->mj * gmold);
            const double tCj = model->cj * capfact;
            const double tCjsw = model->cjsw * (1.0 + model->mjsw * gmanew) / (1.0 + model->mjsw * gmold);
            inst->tDepCap = model->fc * inst->tBulkPot;
            // The critical voltage is where the exponential of the junction gets too steep for
            // Newton steps. The density is used when js and both areas are non-zero, otherwise the
            // plain current: is 1e-14 at 27 Celsius gives about 0.73 V. With no current at all the
            // logarithm has no value, so a flag for the load is set instead.
            if (model->js != 0.0 && inst->ad != 0.0 && inst->as != 0.0) {
                inst->drainVcrit = vt * std::log(vt / (kSqrt2 * model->js * inst->ad));
                inst->sourceVcrit = vt * std::log(vt / (kSqrt2 * model->js * inst->as));
            } else if (model->is != 0.0) {
                inst->drainVcrit = inst->sourceVcrit = vt * std::log(vt / (kSqrt2 * model->is));
            } else {
                model->noJunctionCurrent = 1;
            }
            // fc has to be below 1, because the logarithm of this value is taken next.
            const double arg = 1.0 - model->fc;
            const double sarg = std::exp(-model->mj * std::log(arg)), sargsw = std::exp(-model->mjsw * std::log(arg));
            const double pb = inst->tBulkPot, dep = inst->tDepCap;
            // Capacitances of one junction and the polynomial that continues them above dep = fc *
            // pb. A given cbd or cbs replaces the bottom capacitance made from the area. f2 + f3 *
            // v meets the depletion capacitance at dep: with fc and mj 0.5 and no sidewall, f2 is
            // 0.707 c and f3 * dep another 0.707 c, together the 1.414 c of the depletion formula.
            // f4 is set so that the charge is continuous there too.
            auto side = [&](bool given, double c0, double area, double perim, double* c, double* csw, double* f2,
                            double* f3, double* f4) {
                *c = given ? c0 * capfact : tCj * area;
                *csw = tCjsw * perim;
                *f2 = *c * (1.0 - model->fc * (1.0 + model->mj)) * sarg / arg +
                      *csw * (1.0 - model->fc * (1.0 + model->mjsw)) * sargsw / arg;
                *f3 = *c * model->mj * sarg / arg / pb + *csw * model->mjsw * sargsw / arg / pb;
                *f4 = *c * pb * chargeP(model->mj, arg) + *csw * pb * chargeP(model->mjsw, arg) - *f2 * dep -
                      0.5 * *f3 * dep * dep;
            };
            side(g[mg("cbd")], model->cbd, inst->ad, inst->pd, &inst->Cbd, &inst->Cbdsw, &inst->f2d, &inst->f3d,
                 &inst->f4d);
            side(g[mg("cbs")], model->cbs, inst->as, inst->ps, &inst->Cbs, &inst->Cbssw, &inst->f2s, &inst->f3s,
                 &inst->f4s);
            return 0;
        });
}

// One Newton iteration: voltages, junction currents, channel current, charges, then the stamp. The
// instance fields and state slots written here are what the output, AC and noise functions read
// later.
int mos3_Load(GENmodel* models, CKTdeviceInterface* head) {
    CktCircuit* ckt = dev_Circuit(head);
    const CktOptions* opt = ckt->options;
    const uint32_t mode = head->mode;
    // Ratio of the present time step to the previous one, for extrapolating from earlier points:
    // steps of 2 ns after 4 ns give 0.5. It is 0 while there is no previous step.
    const double xfact = head->stepHistory[1] != 0.0 ? head->timeStep / head->stepHistory[1] : 0.0;
    // With newGmin the junctions take the separate oldMosGmin and mosGmin goes to the stamp as gn;
    // otherwise the general gmin serves the junctions and gn is 0.
    const double gmin = opt->newGmin ? opt->oldMosGmin : head->gmin;
    const double gn = opt->newGmin ? opt->mosGmin : 0.0;
    const bool spice3Diode = opt->useSpice3MosDiode;
    double* s0 = head->states[0];
    return dev_ForEachInstance<Mos3Model, Mos3Instance>(models, head, [&](Mos3Model* model, Mos3Instance* inst) {
        const double T = model->type;
        const int st = inst->gen.firstState;
        const bool off = inst->flags & 1u;
        // The emission coefficient belongs to the bulk junctions, so they get nvt, while the
        // channel equations below take the plain thermal voltage.
        const double vt = inst->temp * kKoverQ, nvt = model->n * vt;
        // The sidewall saturation current joins the area's where both areas are given.
        double drainSatCur, sourceSatCur;
        if (inst->tSatCurDens == 0.0 || inst->ad == 0.0 || inst->as == 0.0) {
            // A single zero area is enough to send both junctions to the plain current, the same
            // choice by which mos3_Temperature computes the critical voltages.
            drainSatCur = sourceSatCur = inst->tSatCur;
        } else {
            drainSatCur = inst->tSatCurDens * inst->ad + inst->tSatCurDensSw * inst->pd;
            sourceSatCur = inst->tSatCurDens * inst->as + inst->tSatCurDensSw * inst->ps;
        }
        const double L = inst->l - 2.0 * model->ld;
        const double beta = inst->tTransconductance * inst->wEff / L;
        const double oxideCap = model->oxideCapFactor * L * inst->wEff;

        double vbs, vgs, vds;
        // The voltages come back in the n-channel frame through the last three pointers. check is
        // held until the charges are done and then decides whether this pass counts as not
        // converged.
        const int32_t check =
            mos::passVoltages(head, opt, inst, T, xfact, {nvt, model->noJunctionCurrent != 0, false}, &vbs, &vgs, &vds);
        const double vbd = vbs - vds, vgd = vgs - vds, vgb = vgs - vbs;
        junction(vbs, sourceSatCur, nvt, gmin, spice3Diode, &inst->gbs, &inst->cbs);
        junction(vbd, drainSatCur, nvt, gmin, spice3Diode, &inst->gbd, &inst->cbd);
        // Keeps the conductances of the bare junctions before the charge code gets to work on the
        // instance.
        inst->gbdJunction = inst->gbd;
        inst->gbsJunction = inst->gbs;

        // For negative vds the source acts as the drain. vds -2, vgs 1 and vbs 0 then enter the
        // channel equations as gate voltage 3, bulk voltage 2 and drain voltage 2, which keeps
        // lvds from being negative.
        inst->mode = vds >= 0.0 ? 1 : -1;
        Mos3Drain dc;
        mos3_DrainCurrent(model, inst, inst->mode > 0 ? vbs : vbd, inst->mode > 0 ? vgs : vgd, inst->mode * vds, vt, L,
                          beta, oxideCap, &dc);
        inst->gm = dc.gm;
        inst->gds = dc.gds;
        inst->gmbs = dc.gmbs;
        // von and vdsat are stored with the polarity sign for output, while the gate charges below
        // take the unsigned values from dc.
        inst->von = T * dc.von;
        inst->vdsat = T * dc.vdsat;
        // The mode gives the channel current its direction back, and the bulk-drain junction
        // current is taken off because it flows into the same node from the bulk.
        inst->cd = inst->mode * dc.cdrain - inst->cbd;

        // Charges matter in a transient, its operating point and the small-signal initialisation;
        // other passes skip them and leave the capacitance slots as they are.
        const bool charges = mode & (CktMode::InitSmallSig | CktMode::TranOp | CktMode::Tran);
        if (charges)
            if (int rc =
                    mos::bulkCharges(head, inst, model->mj, model->mjsw, model->tt, mode & CktMode::Tran, vbs, vbd))
                return rc;
        // A device set to off is exempt in the two initialisation modes named here, since its
        // voltages are imposed and not solved for.
        if (check == 1 && (!off || !(mode & (CktMode::InitFixed | CktMode::InitSmallSig)))) ++head->nonConvergenceCount;
        s0[st + MOS_ST_VBS] = vbs;
        s0[st + MOS_ST_VBD] = vbd;
        s0[st + MOS_ST_VGS] = vgs;
        s0[st + MOS_ST_VDS] = vds;

        // Starts from zero, so a pass without charges stamps no gate-capacitance terms. The
        // overlap capacitances are per length and take the effective width or length here.
        mos::MosLoadTerms t{};
        if (charges)
            if (int rc =
                    mos::meyerGateCharges(head, inst, CktMode::TranOp, xfact, vgs, vgd, vgb, dc.von, dc.vdsat, oxideCap,
                                          model->cgso * inst->wEff, model->cgdo * inst->wEff, model->cgbo * L, &t))
                return rc;
        mos::companionTerms(inst, T, gmin, vbs, vbd, vgs, vgd, vds, dc.cdrain, &t);
        t.gcg = inst->gateConductance;
        t.gb = inst->bulkConductance;
        t.grds = inst->rdsConductance;
        mos::loadStamp<Mos3Instance, kMos3Elements, true>(inst, head, t, T, gn);
        // The bulk resistance between the outer and the inner bulk node.
        const double gb = t.m * inst->bulkConductance;
        // Three of the four entries of this resistor; the fourth, on the inner bulk diagonal, goes
        // in with t.gb. Without a bulk resistance gb is 0 and the three add nothing.
        addReal(inst->elements[MOS3_BX_BX], gb);
        addReal(inst->elements[MOS3_BX_B], -gb);
        addReal(inst->elements[MOS3_B_BX], -gb);
        return 0;
    });
}

// The shared admittance with the bulk resistance and drain-source shunt, and
// the bulk resistance's own entries at the outer bulk node.
template <class Sink>
void smallSignal(const Mos3Model* model, const Mos3Instance* inst, const double* s0, double sr, double si,
                 Sink&& sink) {
    const int st = inst->gen.firstState;
    const double M = mfac(inst), L = inst->l - 2.0 * model->ld;
    mos::MosSmallSignal y{};
    // The state vector holds half capacitances, so they are doubled here; the overlap part is
    // whole and is not.
    y.cgs = model->cgso * inst->wEff + 2.0 * s0[st + MOS_ST_CAPGS];
    y.cgd = model->cgdo * inst->wEff + 2.0 * s0[st + MOS_ST_CAPGD];
    y.cgb = model->cgbo * L + 2.0 * s0[st + MOS_ST_CAPGB];
    y.gd = inst->drainConductance;
    y.gs = inst->sourceConductance;
    y.gg = inst->gateConductance;
    y.gb = inst->bulkConductance;
    y.grds = inst->rdsConductance;
    mos::admittanceStamp<Mos3Instance, kMos3Elements, true>(inst, y, sr, si, sink);
    const double gb = y.gb;
    // Scales by the multiplier like the shared stamp. The resistor has no capacitance, hence the
    // zeros multiplied by both parts of the frequency.
    auto put = [&](int e, double g) { sink(e, M * (g + sr * 0.0), M * si * 0.0); };
    put(MOS3_BX_BX, gb);
    put(MOS3_BX_B, -gb);
    put(MOS3_B_BX, -gb);
}

// Stamps the admittance at s = j * omega from the operating point in states[0].
int mos3_AcLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<Mos3Model, Mos3Instance>(models, ckt, [&](Mos3Model* model, Mos3Instance* inst) {
        smallSignal(model, inst, ckt->states[0], 0.0, ckt->omega, [&](int e, double re, double im) {
            addReal(inst->elements[e], re);
            addImag(inst->elements[e], im);
        });
        // A new matrix means a new solution, so the terminal currents kept from the last frequency
        // no longer apply.
        inst->acValid = 0;
        return 0;
    });
}

// The same admittance at a general complex frequency; the real part of s turns the capacitances
// into real entries as well.
int mos3_PzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<Mos3Model, Mos3Instance>(models, ckt, [&](Mos3Model* model, Mos3Instance* inst) {
        smallSignal(model, inst, ckt->states[0], s->real, s->imag, [&](int e, double re, double im) {
            addReal(inst->elements[e], re);
            addImag(inst->elements[e], im);
        });
        return 0;
    });
}

// Complex currents into the device at d, g and b: the d', g' and internal
// bulk rows of the admittance (the series conductance when the node is
// internal); the bulk row leaves out the bulk resistance.
void mos3_AcCurrents(CKTdeviceInterface* ckt, const Mos3Model* model, Mos3Instance* inst) {
    // Several currents may be asked for one solution; they are computed together on the first
    // request. Rebuilding the admittance requires omega and states[0] to be those the solution was
    // made with.
    if (inst->acValid) return;
    // Rows: 0 d', 1 g', 2 b (without the bulk resistance); columns name the nodes.
    static const int8_t rowOf[MOS3_ELEMENTS] = {-1, -1, -1, -1, -1, -1, 2,  0,  -1, -1, 1,  1,  1, -1,
                                                2,  2,  0,  0,  2,  0,  -1, -1, 0,  -1, -1, -1, 1, 1};
    // 0 d, 1 g, 2 s, 3 b, 4 d', 5 s', 6 g', 7 bx
    static const int8_t colOf[MOS3_ELEMENTS] = {7, 3, 7, 0, 1, 2, 3, 4, 5, 4, 3, 4, 5, 5,
                                                4, 5, 5, 0, 6, 6, 6, 2, 3, 3, 4, 6, 1, 6};
    // Indexed by colOf, so the order has to match the legend above it. Element 17, for instance,
    // is row d' and column d: rowOf gives 0 and colOf 0, the outer drain.
    const int nodes[8] = {inst->dNode,      inst->gNode,      inst->sNode,      inst->bNode,
                          inst->dNodePrime, inst->sNodePrime, inst->gNodePrime, inst->bNodeExt};
    const double gb = inst->bulkConductance, M = mfac(inst);
    double re[3] = {0, 0, 0}, im[3] = {0, 0, 0};
    smallSignal(model, inst, ckt->states[0], 0.0, ckt->omega, [&](int e, double yr, double yi) {
        const int r = rowOf[e];
        // Entries in the rows of the outer terminals and of the internal source are skipped; those
        // kept are summed as the complex product of admittance and node voltage.
        if (r < 0) return;
        if (e == MOS3_B_B) yr -= M * gb;  // the bulk resistance is not the device's current
        const double vr = solution(ckt->rhs, nodes[colOf[e]]), vi = solution(ckt->irhs, nodes[colOf[e]]);
        re[r] += yr * vr - yi * vi;
        im[r] += yr * vi + yi * vr;
    });
    mos::keepAcCurrents(ckt, inst, inst->gateConductance, re, im);
}

// The shared output id of each level-3 id, in level-3 order from MOS3_OFF.
constexpr int32_t kMos3AskIds[] = {
    MOS_OFF,    MOS_TEMP,  MOS_IC,          MOS_ID,         MOS_IG,         MOS_IS,     MOS_IB,   MOS_PWR,    MOS_DNODE,
    MOS_GNODE,  MOS_SNODE, MOS_BNODE,       MOS_DNODEPRIME, MOS_SNODEPRIME, MOS_VBD,    MOS_VBS,  MOS_VGS,    MOS_VDS,
    MOS_VON,    MOS_VDSAT, MOS_SOURCEVCRIT, MOS_DRAINVCRIT, MOS_GSOURCE,    MOS_GDRAIN, MOS_GMBS, MOS_GM,     MOS_GBD,
    MOS_GBS,    MOS_CAPBD, MOS_CAPBS,       MOS_CAPGS,      MOS_CAPGD,      MOS_CAPGB,  MOS_CBD0, MOS_CBDSW0, MOS_CBS0,
    MOS_CBSSW0, MOS_QGS,   MOS_QGD,         MOS_QGB,        MOS_QBD,        MOS_QBS,    MOS_GDS};
// Proves the length of the list, not its order, which has to be kept by hand when an id is added.
static_assert(std::size(kMos3AskIds) == MOS3_GDS - MOS3_OFF + 1);

// Plain fields are read by the shared getter. The private ids are translated to the numbering the
// MOS levels share, which leaves terminal currents and power to be formed here and the rest to the
// shared code.
int mos3_Ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    Mos3Instance* inst = reinterpret_cast<Mos3Instance*>(gen);
    const Mos3Model* model = reinterpret_cast<const Mos3Model*>(gen->model);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    const int which = mos::sharedAskId(id, MOS3_OFF, kMos3AskIds, static_cast<int>(std::size(kMos3AskIds)));
    const double M = mfac(inst), Tm = model->type * M;
    const double* s0 = ckt->states[0];
    // Without a state vector the stored quantities read as zero, so a query before the first
    // analysis gets an answer.
    auto state = [&](int k) { return s0 ? s0[inst->gen.firstState + k] : 0.0; };
    const bool ac = ckt->analysisKind == kAnalysisAc, tran = ckt->analysisKind == AnalysisKindTran;
    // Currents d, g, s, b before the type and multiplier.
    auto currents = [&](double* c) {
        // In a transient the charging currents of the gate join in. In both branches the four
        // currents add up to zero, and a change has to preserve that. Outside a transient the gate
        // current is zero.
        if (tran) {
            c[0] = inst->cd - state(MOS_ST_CQGD);
            c[1] = state(MOS_ST_CQGB) + state(MOS_ST_CQGD) + state(MOS_ST_CQGS);
            c[2] = -inst->cd - inst->cbs - inst->cbd - state(MOS_ST_CQGS);
            c[3] = inst->cbs + inst->cbd - state(MOS_ST_CQGB);
        } else {
            c[0] = inst->cd;
            c[1] = 0.0;
            c[2] = -inst->cd - inst->cbs - inst->cbd;
            c[3] = inst->cbs + inst->cbd;
        }
    };
    switch (which) {
    case MOS_ID:
    case MOS_IG:
    case MOS_IS:
    case MOS_IB: {
        double x[4] = {0, 0, 0, 0};
        if (ac) {
            mos3_AcCurrents(ckt, model, inst);
        } else {
            // The drain-source shunt's current joins the drain's and leaves the source's.
            const double ishunt = M * inst->rdsConductance *
                                  (solution(ckt->rhs, inst->dNodePrime) - solution(ckt->rhs, inst->sNodePrime));
            double c[4];
            currents(c);
            // The currents in c take the polarity and the multiplier: cd 1 mA, type -1 and m 2
            // give -2 mA at the drain. ishunt comes from real node voltages and already has its
            // sign, so it carries the multiplier alone.
            for (int k = 0; k < 4; ++k) x[k] = Tm * c[k];
            x[0] += ishunt;
            x[2] -= ishunt;
        }
        // The difference is used as the index d, g, s, b, which relies on the four shared ids
        // being consecutive in that order.
        mos::terminalAnswer(inst, ac, which - MOS_ID, x, value);
        return 0;
    }
    case MOS_PWR: {
        if (ac) return E_ASKPOWER;
        double c[4];
        currents(c);
        dev_SetReal(value, Tm * mos::terminalPower(ckt, inst, c));
        return 0;
    }
    default: return mos::askShared(ckt, inst, model->type, which, value);
    }
}

// Noise densities of the device at the present frequency, from the conductances and the drain
// current of the last load. Each source sits between the two nodes its resistance or channel
// connects.
int mos3_Noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    return dev_ForEachInstance<Mos3Model, Mos3Instance>(models, ckt, [&](Mos3Model* model, Mos3Instance* inst) -> int {
        const int nlev = static_cast<int>(model->nlev);
        // nlev 1 selects form 1, 2 and 3 select form 2, and other values fall back to form 0.
        const int form = nlev == 1 ? 1 : (nlev == 2 || nlev == 3) ? 2 : 0;
        const double cox = mos::kEpsOx / model->tox;
        const double M = mfac(inst), t = inst->temp, L = inst->l - 2.0 * model->ld, W = inst->wEff;
        GENinstance* g = &inst->gen;
        double n[8];
        n[0] = ana_NoiseThermalSource(ckt, inst->dNodePrime, inst->dNode, t, M * inst->drainConductance, g);
        n[1] = ana_NoiseThermalSource(ckt, inst->sNodePrime, inst->sNode, t, M * inst->sourceConductance, g);
        n[2] = ana_NoiseThermalSource(ckt, inst->dNodePrime, inst->sNodePrime, t, M * (2.0 / 3.0) * std::fabs(inst->gm),
                                      g);
        // The floor keeps the power defined at zero drain current whatever af is.
        const double cdPow = std::pow(std::max(std::fabs(inst->cd), 1e-38), model->af);
        // Forms 0 and 1 differ in the area: L * L against W * L, so with W = 10 L form 1 gives a
        // tenth. Both fall as 1/f. Form 2 uses gm squared in place of the current, and af becomes
        // the frequency exponent.
        double coeff, exponent = -1.0;
        if (form == 0) {
            coeff = M * model->kf * cdPow / (L * L * cox);
        } else if (form == 1) {
            coeff = M * model->kf * cdPow / (W * L * cox);
        } else {
            coeff = M * model->kf * inst->gm * inst->gm / (W * L * cox);
            exponent = -model->af;
        }
        n[3] = ana_NoisePowerLawSource(ckt, inst->dNodePrime, inst->sNodePrime, coeff, exponent, g);
        n[5] = ana_NoiseThermalSource(ckt, inst->gNodePrime, inst->gNode, t, M * inst->gateConductance, g);
        n[6] = ana_NoiseThermalSource(ckt, inst->bNode, inst->bNodeExt, t, M * inst->bulkConductance, g);
        n[7] = ana_NoiseThermalSource(ckt, inst->dNodePrime, inst->sNodePrime, t, M * inst->rdsConductance, g);
        // Computed last, from the other seven; this slot is the device total.
        n[4] = n[0] + n[1] + n[2] + n[3] + n[5] + n[6] + n[7];
        if (total) *total += n[4];
        // The densities are powers, and the stored values are their square roots: 4e-18 is written
        // as 2e-9. The eight results take consecutive places from noiseOutputIndex on.
        for (int k = 0; k < 8; ++k)
            if (!ana_NoiseSetValue(data, g->noiseOutputIndex + k, std::sqrt(n[k]))) return E_NOMEM;
        return 0;
    });
}

// Descriptor through which the simulator reaches this device. The constructor fills the entry
// points and the tables; the literal counts for currents, states and noise sources have to match
// the lengths of the arrays they go with.
struct MOS3_dev : SPICEdev {
    MOS3_dev() {
        DEVpublic.name = "MOS3";
        DEVpublic.description = "MOS level 3";
        DEVpublic.category = "Semi;MOS;oldlat";
        DEVpublic.numTerminals = 4;
        DEVpublic.terminalNames = mos3Terminals;
        DEVpublic.numInstanceParms = static_cast<int32_t>(std::size(mos3InstanceParms));
        DEVpublic.instanceParms = mos3InstanceParms.data();
        DEVpublic.numModelParms = static_cast<int32_t>(std::size(mos3ModelParms));
        DEVpublic.modelParms = mos3ModelParms.data();
        DEVparam = mos3_Param;
        DEVmodParam = mos3_ModParam;
        DEVask = mos3_Ask;
        DEVmodAsk = mos3_ModAsk;
        DEVsetup = mos3_Setup;
        DEVpzSetup = mos3_Setup;
        DEVtemperature = mos3_Temperature;
        DEVload = mos3_Load;
        DEVacLoad = mos3_AcLoad;
        DEVnoise = mos3_Noise;
        DEVpzLoad = mos3_PzLoad;
        DEVtrunc = num_TruncateCharges;
        DEVconvTest = mos::convTest<Mos3Model, Mos3Instance>;
        // The flag positions are template arguments in the order vbs, vds, vgs, unlike the vds,
        // vgs, vbs of the ic vector.
        DEVgetic = mos::getic<Mos3Model, Mos3Instance, ig("ic-vbs"), ig("ic-vds"), ig("ic-vgs")>;
        DEVinstSize = static_cast<int32_t>(sizeof(Mos3Instance));
        DEVmodSize = static_cast<int32_t>(sizeof(Mos3Model));
        numCurrents = 4;
        currents = mos3Currents;
        numStates = 3;
        stateOffsets = mos3ChargeStates;
        numNoiseSources = 8;
        noiseSourceNames = mos3NoiseSources;
    }
};

}  // namespace

// The descriptor is built on the first call and lives until the program ends; each call returns
// the same object, which the caller must not delete.
SPICEdev* mos3_InitTables() {
    static MOS3_dev device;
    return &device;
}

namespace {
// Runs during static initialisation and hands over the function, not the descriptor. Elements with
// letter M whose model is nmos or pmos at level 3 are tied to this device.
DeviceRegistration registerMos3(mos3_InitTables, {.letter = 'M',
                                                  .types = {{.word = "nmos", .level = 3}, {.word = "pmos", .level = 3}},
                                                  .rules = std::nullopt});
}
