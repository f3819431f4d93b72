// The shared MOSFET callbacks as templates over a level's model record M and
// its policy L. L provides:
//   static consteval int mg(const char*)      a model keyword's given-flag position
//   static bool typeGiven(const M*)           the model named its channel type
//   static int drainCurrent(CktCircuit*, const M*, MosInstance*, const MosBias&, MosDrain*)
//   static double emission(const M*)           emission coefficient of the bulk junctions
//   kGate                 the level has a gate resistance and internal gate node
//   kTranStartJunctions   junction charges integrate at a transient start too
//   kSmallSignalDoubles   the small-signal pass doubles the Meyer halves (else adds state1's)
// Only level files include this header.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "Ckt/CktMode.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "analysis/AuxSolve.h"
#include "analysis/ConvergenceReport.h"
#include "analysis/NoiseSources.h"
#include "devices/RowAsks.h"
#include "devices/semi/MosCommon.h"
#include "devices/semi/SemiCharge.h"
#include "devices/semi/SemiLimit.h"
#include "devices/semi/SemiStamp.h"
#include "devices/semi/SemiSupport.h"

namespace mos {

using namespace semi;

inline constexpr double kEpsOx = 3.45314379969e-11;

// Set-up: the matrix elements of a MOSFET's nodes and internal nodes, in
// the order of its elements array (every level with that array shares it).
template <class Inst>
int matrixElements(CKTdeviceInterface* head, Inst* inst) {
    const int d = inst->dNode, g = inst->gNode, s = inst->sNode, b = inst->bNode;
    const int dp = inst->dNodePrime, sp = inst->sNodePrime, gp = inst->gNodePrime;
    const int rc[MOS_ELEMENTS][2] = {{d, d},   {g, g},   {s, s},   {b, b},   {dp, dp}, {sp, sp}, {d, dp},
                                     {gp, b},  {gp, dp}, {gp, sp}, {s, sp},  {b, dp},  {b, sp},  {dp, sp},
                                     {dp, d},  {b, gp},  {dp, gp}, {sp, gp}, {sp, s},  {dp, b},  {sp, b},
                                     {sp, dp}, {g, gp},  {gp, g},  {gp, gp}};
    for (int e = 0; e < MOS_ELEMENTS; ++e)
        if (!element(head, inst->elements[e], rc[e][0], rc[e][1])) return E_NOMEM;
    return 0;
}

// A level's matrix elements by the shared names. Levels 1 and 2 and the
// vertical MOSFET bind them in the shared order; level 3 binds its bulk
// resistance first, so its indices differ.
struct MosElementMap {
    int at[MOS_ELEMENTS];
};
inline constexpr MosElementMap kMosElements = [] {
    MosElementMap m{};
    for (int e = 0; e < MOS_ELEMENTS; ++e) m.at[e] = e;
    return m;
}();

// The elements in the order the load adds into them.
inline constexpr int kStampOrder[MOS_ELEMENTS] = {
    MOS_D_D,   MOS_G_G,   MOS_S_S,   MOS_B_B,   MOS_GP_GP, MOS_DP_DP, MOS_SP_SP, MOS_D_DP,  MOS_DP_D,
    MOS_S_SP,  MOS_SP_S,  MOS_G_GP,  MOS_GP_G,  MOS_GP_B,  MOS_B_GP,  MOS_GP_DP, MOS_GP_SP, MOS_B_DP,
    MOS_B_SP,  MOS_DP_GP, MOS_DP_B,  MOS_DP_SP, MOS_SP_GP, MOS_SP_B,  MOS_SP_DP};

// The row and column of each shared element, as positions in {d, g, s, b, d', s', g'}.
inline constexpr int8_t kElementNodes[MOS_ELEMENTS][2] = {
    {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {0, 4}, {6, 3}, {6, 4}, {6, 5}, {2, 5}, {3, 4}, {3, 5},
    {4, 5}, {4, 0}, {3, 6}, {4, 6}, {5, 6}, {5, 2}, {4, 3}, {5, 3}, {5, 4}, {1, 6}, {6, 1}, {6, 6}};

// Set-up: the stamp plan of an instance whose nodes and elements are bound.
template <class I, const MosElementMap& E = kMosElements>
void buildStampPlan(I* inst) {
    const int nodes[7] = {inst->dNode,      inst->gNode,      inst->sNode,     inst->bNode,
                          inst->dNodePrime, inst->sNodePrime, inst->gNodePrime};
    SpElement* el[MOS_ELEMENTS];
    uint8_t index[MOS_ELEMENTS];
    bool ground[MOS_ELEMENTS];
    for (int k = 0; k < MOS_ELEMENTS; ++k) {
        const int8_t* rc = kElementNodes[kStampOrder[k]];
        index[k] = static_cast<uint8_t>(E.at[kStampOrder[k]]);
        el[k] = inst->elements[index[k]];
        ground[k] = nodes[rc[0]] == 0 || nodes[rc[1]] == 0;
    }
    inst->stampPlan = stampPlanId<MOS_ELEMENTS>(el, index, ground);
}

// The stamp plan of an instance whose nodes {d, g, s, b, d', s', g'} are
// numbered as `nodes` (0 the ground), as buildStampPlan makes it: two adds
// go to one element where their rows and their columns are the same nodes.
template <const MosElementMap& E = kMosElements>
constexpr StampPlan<MOS_ELEMENTS> stampPlanOfNodes(const std::array<int, 7>& nodes) {
    int key[MOS_ELEMENTS] = {};
    uint8_t index[MOS_ELEMENTS] = {};
    bool ground[MOS_ELEMENTS] = {};
    for (int k = 0; k < MOS_ELEMENTS; ++k) {
        const int8_t* rc = kElementNodes[kStampOrder[k]];
        index[k] = static_cast<uint8_t>(E.at[kStampOrder[k]]);
        key[k] = nodes[rc[0]] * 8 + nodes[rc[1]];
        ground[k] = nodes[rc[0]] == 0 || nodes[rc[1]] == 0;
    }
    return groupAdds<MOS_ELEMENTS>(key, index, ground);
}

// The shapes most instances have, without series resistances: the source
// and bulk grounded or tied together, or the bulk apart from the source.
template <const MosElementMap& E>
inline constexpr StampPlan<MOS_ELEMENTS> kPlanSourceBulkGround = stampPlanOfNodes<E>({1, 2, 0, 0, 1, 0, 2});
template <const MosElementMap& E>
inline constexpr StampPlan<MOS_ELEMENTS> kPlanSourceBulkTied = stampPlanOfNodes<E>({1, 2, 3, 3, 1, 3, 2});
template <const MosElementMap& E>
inline constexpr StampPlan<MOS_ELEMENTS> kPlanBulkGround = stampPlanOfNodes<E>({1, 2, 3, 0, 1, 3, 2});
template <const MosElementMap& E>
inline constexpr StampPlan<MOS_ELEMENTS> kPlanAllApart = stampPlanOfNodes<E>({1, 2, 3, 4, 1, 3, 2});

// The bias the drain-current model sees, in normal orientation.
struct MosBias {
    double vgx, vbx, vdsm;  // gate and bulk to the (swapped) source, drain-source >= 0
    double beta;            // tTransconductance x wEff / EffectiveLength
    double oxideCap;        // oxideCapFactor x EffectiveLength x wEff
    double effectiveLength;
};
struct MosDrain {
    double von = 0, vdsat = 0, cdrain = 0, gm = 0, gds = 0, gmbs = 0;
};

// I is any MOSFET instance record with the node names of MosInstance.
template <class I>
inline void terminalVoltages(const rhsDouble* v, const I* inst, double type, double* vbs, double* vgs, double* vds) {
    const double vs = solution(v, inst->sNodePrime);
    *vbs = type * (solution(v, inst->bNode) - vs);
    *vgs = type * (solution(v, inst->gNodePrime) - vs);
    *vds = type * (solution(v, inst->dNodePrime) - vs);
}

// --- parameters -----------------------------------------------------------

// The instance rows of the levels that share MosInstance (1 and 2), in the
// blocks both tables are made of. The first rows own the record's given
// flags, in the order of its given array; `m` has a unit only at level 1.
constexpr std::array<dev_Row, 15> instanceHeadRows(const char* unitOfM) {
    return {{
        {"l", DEV_FIELD(MosInstance, l), kIn, devunit::Unknown, 1e-4, "channel length"},
        {"w", DEV_FIELD(MosInstance, w), kIn, devunit::Unknown, 1e-4, "channel width"},
        {"m", DEV_FIELD(MosInstance, m), kIn, unitOfM, 1, "parallel-device multiplier"},
        {"ad", DEV_FIELD(MosInstance, ad), kIn, devunit::Unknown, 0, "drain area"},
        {"as", DEV_FIELD(MosInstance, as), kIn, devunit::Unknown, 0, "source area"},
        {"pd", DEV_FIELD(MosInstance, pd), kIn, devunit::Unknown, 0, "drain perimeter"},
        {"ps", DEV_FIELD(MosInstance, ps), kIn, devunit::Unknown, 0, "source perimeter"},
        {"nrd", DEV_FIELD(MosInstance, nrd), kIn, devunit::Unknown, 0, "drain squares"},
        {"nrs", DEV_FIELD(MosInstance, nrs), kIn, devunit::Unknown, 0, "source squares"},
        {"off", MOS_OFF, IF_FLAG | PARAM_WRITEABLE, devunit::Unknown, 0, "device initially off"},
        {"ic-vds", DEV_FIELD(MosInstance, icVDS), kIn | kAlias, devunit::Volt, 0, "initial drain-source voltage"},
        {"ic-vgs", DEV_FIELD(MosInstance, icVGS), kIn | kAlias, devunit::Volt, 0, "initial gate-source voltage"},
        {"ic-vbs", DEV_FIELD(MosInstance, icVBS), kIn | kAlias, devunit::Volt, 0, "initial bulk-source voltage"},
        {"ic", MOS_IC, kInVec, devunit::Unknown, 0, "initial voltages vds [vgs [vbs]]"},
        {"temp", MOS_TEMP, kIn, devunit::Unknown, 27, "instance temperature (Celsius)"},
    }};
}

inline constexpr std::array<dev_Row, 1> kDtempRow = {{
    {"dtemp", DEV_FIELD(MosInstance, dtemp), kIn, devunit::Unknown, 0, "rise over the model temperature"},
}};

// The outputs from the terminal currents to the small-signal conductances.
inline constexpr std::array<dev_Row, 26> kOperatingRows = {{
    dev_Row{"id", MOS_ID, kOut, devunit::Amp, 0, "drain current"}.noFlag(),
    dev_Row{"ig", MOS_IG, kOut, devunit::Amp, 0, "gate current"}.noFlag(),
    dev_Row{"is", MOS_IS, kOut, devunit::Amp, 0, "source current"}.noFlag(),
    dev_Row{"ib", MOS_IB, kOut, devunit::Amp, 0, "bulk current"}.noFlag(),
    dev_Row{"pwr", MOS_PWR, kOut, devunit::Watt, 0, "dissipated power"}.noFlag(),
    dev_Row{"dnode", MOS_DNODE, kOutInt, devunit::Unknown, 0, "equation of the drain"}.noFlag(),
    dev_Row{"gnode", MOS_GNODE, kOutInt, devunit::Unknown, 0, "equation of the gate"}.noFlag(),
    dev_Row{"snode", MOS_SNODE, kOutInt, devunit::Unknown, 0, "equation of the source"}.noFlag(),
    dev_Row{"bnode", MOS_BNODE, kOutInt, devunit::Unknown, 0, "equation of the bulk"}.noFlag(),
    dev_Row{"dnodeprime", MOS_DNODEPRIME, kOutInt, devunit::Unknown, 0, "equation of the internal drain"}.noFlag(),
    dev_Row{"snodeprime", MOS_SNODEPRIME, kOutInt, devunit::Unknown, 0, "equation of the internal source"}.noFlag(),
    dev_Row{"vbd_internal", MOS_VBD, kOut, devunit::Volt, 0, "bulk-drain voltage of the last load"}.noFlag(),
    dev_Row{"vbs_internal", MOS_VBS, kOut, devunit::Volt, 0, "bulk-source voltage of the last load"}.noFlag(),
    dev_Row{"vgs_internal", MOS_VGS, kOut, devunit::Volt, 0, "gate-source voltage of the last load"}.noFlag(),
    dev_Row{"vds_internal", MOS_VDS, kOut, devunit::Volt, 0, "drain-source voltage of the last load"}.noFlag(),
    dev_Row{"von", MOS_VON, kOut, devunit::Volt, 0, "turn-on voltage"}.noFlag(),
    dev_Row{"vdsat", MOS_VDSAT, kOut, devunit::Volt, 0, "saturation voltage"}.noFlag(),
    dev_Row{"sourcevcrit", MOS_SOURCEVCRIT, kOut, devunit::Volt, 0, "critical voltage of the bulk-source junction"}
        .noFlag(),
    dev_Row{"drainvcrit", MOS_DRAINVCRIT, kOut, devunit::Volt, 0, "critical voltage of the bulk-drain junction"}
        .noFlag(),
    dev_Row{"gsource", MOS_GSOURCE, kOut, devunit::Siemen, 0, "source series conductance"}.noFlag(),
    dev_Row{"gdrain", MOS_GDRAIN, kOut, devunit::Siemen, 0, "drain series conductance"}.noFlag(),
    dev_Row{"gmbs", MOS_GMBS, kOut, devunit::Siemen, 0, "body transconductance"}.noFlag(),
    dev_Row{"gm", MOS_GM, kOut, devunit::Siemen, 0, "transconductance"}.noFlag(),
    dev_Row{"gds", MOS_GDS, kOut, devunit::Siemen, 0, "output conductance"}.noFlag(),
    dev_Row{"gbd", MOS_GBD, kOut, devunit::Siemen, 0, "bulk-drain conductance"}.noFlag(),
    dev_Row{"gbs", MOS_GBS, kOut, devunit::Siemen, 0, "bulk-source conductance"}.noFlag(),
}};

inline constexpr std::array<dev_Row, 5> kChargeRows = {{
    dev_Row{"qgs", MOS_QGS, kOut, devunit::Coulomb, 0, "gate-source charge"}.noFlag(),
    dev_Row{"qgd", MOS_QGD, kOut, devunit::Coulomb, 0, "gate-drain charge"}.noFlag(),
    dev_Row{"qgb", MOS_QGB, kOut, devunit::Coulomb, 0, "gate-bulk charge"}.noFlag(),
    dev_Row{"qbd", MOS_QBD, kOut, devunit::Coulomb, 0, "bulk-drain charge"}.noFlag(),
    dev_Row{"qbs", MOS_QBS, kOut, devunit::Coulomb, 0, "bulk-source charge"}.noFlag(),
}};

inline constexpr std::array<dev_Row, 1> kMultiplierRows = {{dev_MultiplierRow()}};

// Level 1 lists the gate capacitances before the junction capacitances, and
// dtemp after the outputs.
inline constexpr std::array<dev_Row, 9> kLevel1CapacitanceRows = {{
    dev_Row{"capgs", MOS_CAPGS, kOut, devunit::Farad, 0, "gate-source half capacitance"}.noFlag(),
    dev_Row{"capgd", MOS_CAPGD, kOut, devunit::Farad, 0, "gate-drain half capacitance"}.noFlag(),
    dev_Row{"capgb", MOS_CAPGB, kOut, devunit::Farad, 0, "gate-bulk half capacitance"}.noFlag(),
    dev_Row{"capbd", MOS_CAPBD, kOut, devunit::Farad, 0, "bulk-drain capacitance"}.noFlag(),
    dev_Row{"capbs", MOS_CAPBS, kOut, devunit::Farad, 0, "bulk-source capacitance"}.noFlag(),
    dev_Row{"cbd0", MOS_CBD0, kOut, devunit::Farad, 0, "zero-bias bottom capacitance of the drain junction"}.noFlag(),
    dev_Row{"cbdsw0", MOS_CBDSW0, kOut, devunit::Farad, 0, "zero-bias sidewall capacitance of the drain junction"}
        .noFlag(),
    dev_Row{"cbs0", MOS_CBS0, kOut, devunit::Farad, 0, "zero-bias bottom capacitance of the source junction"}.noFlag(),
    dev_Row{"cbssw0", MOS_CBSSW0, kOut, devunit::Farad, 0, "zero-bias sidewall capacitance of the source junction"}
        .noFlag(),
}};

inline constexpr auto kInstanceRows = dev_Rows(
    dev_Rows(dev_Rows(instanceHeadRows(devunit::None), kOperatingRows), dev_Rows(kLevel1CapacitanceRows, kChargeRows)),
    dev_Rows(kDtempRow, kMultiplierRows));
static_assert(kInstanceRows.size() == 57);

inline constinit auto mosInstanceParms = dev_Table<MosInstance>(kInstanceRows);

// Given-flag positions of MosInstance by keyword, found at compile time.
consteval int ig(const char* keyword) { return dev_GivenPosition(kInstanceRows, keyword); }

// True when every flag the rows own lands where it does in level 1's table:
// another level's table over the same record.
template <class Rows>
consteval bool sameInstanceFlags(const Rows& rows) {
    for (const dev_Row& r : rows)
        if (r.given == dev_Row::Given::Own && dev_GivenPosition(rows, r.keyword) != ig(r.keyword)) return false;
    return true;
}

template <class M, class L>
void loadConstants(const M* model, MosInstance* inst);

template <class M, class L>
int instanceParam(CKTdeviceInterface*, int id, IFvalue* value, GENinstance* gen, IFvalue*) {
    MosInstance* inst = reinterpret_cast<MosInstance*>(gen);
    if (id < PARAM_ID_PRIVATE) {
        const int rc = dev_SetInstanceReal(id, value, gen);
        if (rc == 0 && gen->model) loadConstants<M, L>(reinterpret_cast<const M*>(gen->model), inst);
        return rc;
    }
    switch (id) {
    case MOS_OFF: inst->flags = static_cast<uint8_t>((inst->flags & ~1u) | (value->scalar.integer & 1)); return 0;
    case MOS_TEMP:
        setInstanceCelsius(inst, value, ig("temp"));
        if (gen->model) loadConstants<M, L>(reinterpret_cast<const M*>(gen->model), inst);
        return 0;
    case MOS_IC:
        return setIcVector(value, {&inst->icVDS, &inst->icVGS, &inst->icVBS}, inst->given,
                           {ig("ic-vds"), ig("ic-vgs"), ig("ic-vbs")});
    default: return E_BADPARM;
    }
}

// The model words the levels set and ask alike: the gate material, the
// polarity flags and the nominal temperature, given in Celsius and kept in
// kelvin. A level without a gate-material word gives it id -1.
struct ModelWordIds {
    int tpg, nmos, pmos, tnom;
};

template <class M>
int setModelWord(const ModelWordIds& ids, int tnomGiven, int id, IFvalue* value, GENmodel* gen) {
    M* model = reinterpret_cast<M*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_SetModelParamAtOffset(id, value, gen);
    if constexpr (requires { model->tpg; }) {
        if (id == ids.tpg) {
            model->tpg = value->scalar.integer;
            model->flags |= 2u;
            return 0;
        }
    }
    if (id == ids.nmos || id == ids.pmos) {
        if (value->scalar.integer) {
            model->type = id == ids.nmos ? 1 : -1;
            model->flags |= 1u;
        }
        return 0;
    }
    if (id == ids.tnom) {
        model->tnom = value->scalar.real + kCelsius;
        model->given[tnomGiven] = 1;
        return 0;
    }
    return E_BADPARM;
}

template <class M>
int askModelWord(const ModelWordIds& ids, int id, IFvalue* value, GENmodel* gen) {
    const M* model = reinterpret_cast<const M*>(gen);
    if (id < PARAM_ID_PRIVATE) return ckt_GetModelParamAtOffset(id, value, gen);
    if constexpr (requires { model->tpg; }) {
        if (id == ids.tpg) {
            dev_SetInteger(value, model->tpg);
            return 0;
        }
    }
    if (id == ids.nmos || id == ids.pmos) {
        dev_SetInteger(value, model->type == (id == ids.nmos ? 1 : -1));
        return 0;
    }
    if (id == ids.tnom) {
        dev_SetReal(value, model->tnom - kCelsius);
        return 0;
    }
    return E_BADPARM;
}

// --- set-up ---------------------------------------------------------------

template <class M, class L>
double gateConductanceOf(const M* model) {
    if constexpr (L::kGate)
        return model->gateConductance;
    else
        return 0.0;
}

template <class M, class L>
int setup(SparseMatrix*, GENmodel* models, CKTdeviceInterface* head, int* states) {
    CktCircuit* ckt = dev_Circuit(head);
    auto perModel = [](M* model) {
        if (!L::typeGiven(model)) model->type = 1;
        return 0;
    };
    return dev_ForEachInstance<M, MosInstance>(models, head, perModel, [&](M* model, MosInstance* inst) -> int {
        if (!inst->given[ig("nrd")]) {
            inst->nrd = ckt->options->defnrd;
            inst->given[ig("nrd")] = 1;
        }
        if (!inst->given[ig("nrs")]) {
            inst->nrs = ckt->options->defnrs;
            inst->given[ig("nrs")] = 1;
        }
        inst->gen.firstState = *states;
        *states += MOS_STATES;
        // An internal series node only where its resistance conducts: a
        // given rd (rs) decides over the sheet resistance, so rd = 0 with
        // rsh x nrd would make a node the temperature step never ties.
        const bool drainR = model->given[L::mg("rd")] ? model->rd != 0.0 : (model->rsh != 0.0 && inst->nrd != 0.0);
        const bool sourceR = model->given[L::mg("rs")] ? model->rs != 0.0 : (model->rsh != 0.0 && inst->nrs != 0.0);
        if (drainR) {
            if (inst->dNodePrime == inst->dNode) inst->dNodePrime = 0;
            if (int rc = internalNode(head, &inst->gen, "drain", &inst->dNodePrime)) return rc;
        } else {
            inst->dNodePrime = inst->dNode;
        }
        if (sourceR) {
            if (inst->sNodePrime == inst->sNode) inst->sNodePrime = 0;
            if (int rc = internalNode(head, &inst->gen, "source", &inst->sNodePrime)) return rc;
        } else {
            inst->sNodePrime = inst->sNode;
        }
        inst->gNodePrime = inst->gNode;
        if constexpr (L::kGate) {
            model->gateConductance = 0.0;
            if (model->rg != 0.0) {
                model->gateConductance = 1.0 / model->rg;
                inst->gNodePrime = 0;
                if (int rc = internalNode(head, &inst->gen, "gate", &inst->gNodePrime)) return rc;
            }
        }
        if (int rc = matrixElements(head, inst)) return rc;
        buildStampPlan(inst);
        return 0;
    });
}

// --- temperature: the junction part shared by the levels ------------------

// Forward-bias charge coefficient P(x) of a grading exponent.
inline double chargeP(double x, double arg) {
    return x != 1.0 ? (1.0 - arg * std::exp(-x * std::log(arg))) / (1.0 - x) : -std::log(arg);
}

template <class M, class L>
void junctionTemperature(M* model, MosInstance* inst, double tnom, double pbfact1, double fact1, double egfet1,
                         double vtnom, double pbfact, double fact2) {
    const double temp = inst->temp;
    const double vt = temp * kKoverQ;
    const double egfet = bandGap(temp);
    const double factor = std::exp(egfet1 / vtnom - egfet / vt);
    inst->tSatCur = model->is * factor;
    inst->tSatCurDens = model->js * factor;
    const double pbo = (model->pb - pbfact1) / fact1;
    const double gmaold = (model->pb - pbo) / pbo;
    const double capfact = 1.0 / (1.0 + model->mj * (4e-4 * (tnom - kRefTemp) - gmaold));
    inst->tCbd = model->cbd * capfact;
    inst->tCbs = model->cbs * capfact;
    inst->tCj = model->cj * capfact;
    inst->tCjsw = model->cjsw / (1.0 + model->mjsw * (4e-4 * (tnom - kRefTemp) - gmaold));
    inst->tBulkPot = fact2 * pbo + pbfact;
    const double gmanew = (inst->tBulkPot - pbo) / pbo;
    const double newfact = 1.0 + model->mj * (4e-4 * (temp - kRefTemp) - gmanew);
    inst->tCbd *= newfact;
    inst->tCbs *= newfact;
    inst->tCj *= newfact;
    inst->tCjsw *= 1.0 + model->mjsw * (4e-4 * (temp - kRefTemp) - gmanew);
    inst->tDepCap = model->fc * inst->tBulkPot;
    if (inst->tSatCurDens != 0.0 && inst->ad != 0.0 && inst->as != 0.0) {
        inst->drainVcrit = vt * std::log(vt / (kSqrt2 * inst->ad * inst->tSatCurDens));
        inst->sourceVcrit = vt * std::log(vt / (kSqrt2 * inst->as * inst->tSatCurDens));
        inst->noJunctionCurrent = 0;
    } else if (inst->tSatCur != 0.0) {
        inst->drainVcrit = inst->sourceVcrit = vt * std::log(vt / (kSqrt2 * inst->tSatCur));
        inst->noJunctionCurrent = 0;
    } else {
        inst->noJunctionCurrent = 1;
    }
    const double arg = 1.0 - model->fc;
    const double sarg = std::exp(-model->mj * std::log(arg));
    const double sargsw = std::exp(-model->mjsw * std::log(arg));
    const double pb = inst->tBulkPot, dep = inst->tDepCap;
    auto side = [&](bool capGiven, double tCap, double area, double perim, double* c, double* csw, double* f2,
                    double* f3, double* f4) {
        *c = capGiven ? tCap : area * inst->tCj;
        *csw = perim * inst->tCjsw;
        *f2 = *c * (1.0 - model->fc * (1.0 + model->mj)) * sarg / arg +
              *csw * (1.0 - model->fc * (1.0 + model->mjsw)) * sargsw / arg;
        *f3 = *c * model->mj * sarg / arg / pb + *csw * model->mjsw * sargsw / arg / pb;
        *f4 = *c * pb * chargeP(model->mj, arg) + *csw * pb * chargeP(model->mjsw, arg) - *f2 * dep -
              *f3 / 2.0 * dep * dep;
    };
    side(model->given[L::mg("cbd")], inst->tCbd, inst->ad, inst->pd, &inst->Cbd, &inst->Cbdsw, &inst->f2d, &inst->f3d,
         &inst->f4d);
    side(model->given[L::mg("cbs")], inst->tCbs, inst->as, inst->ps, &inst->Cbs, &inst->Cbssw, &inst->f2s, &inst->f3s,
         &inst->f4s);
    if constexpr (L::kGate)
        if (model->given[L::mg("rg")] && model->rg != 0.0) model->gateConductance = 1.0 / model->rg;
    if (model->given[L::mg("rd")])
        inst->drainConductance = model->rd != 0.0 ? 1.0 / model->rd : 0.0;
    else if (model->given[L::mg("rsh")] && model->rsh != 0.0 && inst->nrd != 0.0)
        inst->drainConductance = 1.0 / (model->rsh * inst->nrd);
    else
        inst->drainConductance = 0.0;
    if (model->given[L::mg("rs")])
        inst->sourceConductance = model->rs != 0.0 ? 1.0 / model->rs : 0.0;
    else if (model->given[L::mg("rsh")] && model->rsh != 0.0 && inst->nrs != 0.0)
        inst->sourceConductance = 1.0 / (model->rsh * inst->nrs);
    else
        inst->sourceConductance = 0.0;
    (void)pbfact;
}

// --- load -----------------------------------------------------------------

// The values the load takes from the instance's geometry, its temperature
// values and the model, by the expressions it would use: kept by each
// temperature pass and by every parameter write, so none goes stale.
template <class M, class L>
void loadConstants(const M* model, MosInstance* inst) {
    const double vt = inst->temp * kKoverQ;
    inst->loadVt = vt;
    inst->loadVtn = vt * L::emission(model);
    double drainSatCur = inst->ad * inst->tSatCurDens, sourceSatCur = inst->as * inst->tSatCurDens;
    if (inst->tSatCurDens == 0.0 || inst->ad == 0.0 || inst->as == 0.0) drainSatCur = sourceSatCur = inst->tSatCur;
    inst->loadDrainSatCur = drainSatCur;
    inst->loadSourceSatCur = sourceSatCur;
    inst->loadDrainGzero = drainSatCur / inst->loadVtn;
    inst->loadSourceGzero = sourceSatCur / inst->loadVtn;
    const double effectiveLength = inst->l - 2.0 * model->ld;
    inst->loadEffectiveLength = effectiveLength;
    inst->loadBeta = inst->tTransconductance * inst->wEff / effectiveLength;
    inst->loadOxideCap = L::oxideCapFactorOf(model) * effectiveLength * inst->wEff;
    inst->loadGsOverlap = model->cgso * inst->wEff;
    inst->loadGdOverlap = model->cgdo * inst->wEff;
    inst->loadGbOverlap = model->cgbo * effectiveLength;
    inst->loadSqrtPhi = std::sqrt(inst->tPhi);
    inst->loadBodyArg = inst->loadSqrtPhi > 0.0 ? model->gamma / (2.0 * inst->loadSqrtPhi) : 0.0;
}

// loadConstants of every instance of one model.
template <class M, class L>
void modelLoadConstants(M* model) {
    for (MosInstance* inst : dev_Chain<MosInstance>(dev_FirstInstance(model))) loadConstants<M, L>(model, inst);
}

struct MosLoadTerms {
    int32_t xrev, xnrm;
    double m;
    double gcgd, gcgb, gcgs, gcg;
    double ceqbs, ceqbd, ceqgb, cdreq, ceqgd, ceqgs;
    double gb, grds;  // bulk resistance and drain-source shunt, where the level has them
};

// The load's channel and junction conductances, as it leaves them in the record.
struct MosConductances {
    double gm, gmbs, gds, gbd, gbs;
};

// The load's stamp from the conductances c. kShunts adds the level's bulk
// resistance (t.gb, on the bulk diagonal) and drain-source shunt (t.grds);
// the outer bulk node's own entries stay with the level.
template <class I, const MosElementMap& E = kMosElements, bool kShunts = false>
[[gnu::always_inline]] inline void loadStampOf(I* inst, CKTdeviceInterface* ckt, const MosLoadTerms& t, double type,
                                               double gn, const MosConductances& c) {
    SpElement** e = inst->elements;
    const double M = t.m;
    const double gd = inst->drainConductance, gs = inst->sourceConductance, gg = t.gcg;
    const double gm = c.gm, gmbs = c.gmbs, gds = c.gds, gbd = c.gbd, gbs = c.gbs;
    const double xn = t.xnrm, xr = t.xrev;
    // The values in kStampOrder, each computed only where the instance's
    // plan adds it.
    auto value = [&](auto k) __attribute__((always_inline)) -> double {
        constexpr int K = decltype(k)::value;
        static_assert(K >= 0 && K < MOS_ELEMENTS);
        if constexpr (K == 0) return M * gd;
        else if constexpr (K == 1) return M * gg;
        else if constexpr (K == 2) return M * gs;
        else if constexpr (K == 3) {
            double bb = gbd + gbs + t.gcgb;
            if constexpr (kShunts) bb += t.gb;
            return M * bb;
        } else if constexpr (K == 4) return M * (gg + t.gcgd + t.gcgs + t.gcgb);
        else if constexpr (K == 5) {
            double dpdp = gd + gds + gbd + xr * (gm + gmbs) + t.gcgd + gn;
            if constexpr (kShunts) dpdp += t.grds;
            return M * dpdp;
        } else if constexpr (K == 6) {
            double spsp = gs + gds + gbs + xn * (gm + gmbs) + t.gcgs + gn;
            if constexpr (kShunts) spsp += t.grds;
            return M * spsp;
        } else if constexpr (K == 7 || K == 8) return -M * gd;
        else if constexpr (K == 9 || K == 10) return -M * gs;
        else if constexpr (K == 11 || K == 12) return -M * gg;
        else if constexpr (K == 13 || K == 14) return -M * t.gcgb;
        else if constexpr (K == 15) return -M * t.gcgd;
        else if constexpr (K == 16) return -M * t.gcgs;
        else if constexpr (K == 17) return -M * gbd;
        else if constexpr (K == 18) return -M * gbs;
        else if constexpr (K == 19) return M * ((xn - xr) * gm - t.gcgd);
        else if constexpr (K == 20) return M * ((xn - xr) * gmbs - gbd);
        else if constexpr (K == 21) {
            double dpsp = -gds - xn * (gm + gmbs) - gn;
            if constexpr (kShunts) dpsp -= t.grds;
            return M * dpsp;
        } else if constexpr (K == 22) return M * (-(xn - xr) * gm - t.gcgs);
        else if constexpr (K == 23) return M * (-gbs - (xn - xr) * gmbs);
        else {
            double spdp = -gds - xr * (gm + gmbs) - gn;
            if constexpr (kShunts) spdp -= t.grds;
            return M * spdp;
        }
    };
    addPlannedFixedOf<MOS_ELEMENTS, kPlanSourceBulkGround<E>, kPlanSourceBulkTied<E>, kPlanBulkGround<E>,
                      kPlanAllApart<E>>(inst->stampPlan, value, e, [e](int k) { return e[E.at[kStampOrder[k]]]; });
    addRhs(ckt, inst->gNodePrime, -M * type * (t.ceqgs + t.ceqgb + t.ceqgd));
    addRhs(ckt, inst->bNode, -M * (t.ceqbs + t.ceqbd - type * t.ceqgb));
    addRhs(ckt, inst->dNodePrime, M * (t.ceqbd - t.cdreq + type * t.ceqgd));
    addRhs(ckt, inst->sNodePrime, M * (t.cdreq + t.ceqbs + type * t.ceqgs));
}

// The stamp from the conductances the record holds.
template <class I, const MosElementMap& E = kMosElements, bool kShunts = false>
[[gnu::always_inline]] inline void loadStamp(I* inst, CKTdeviceInterface* ckt, const MosLoadTerms& t, double type,
                                             double gn) {
    loadStampOf<I, E, kShunts>(inst, ckt, t, type, gn, {inst->gm, inst->gmbs, inst->gds, inst->gbd, inst->gbs});
}

// Junction law of one bulk diode; gzero is satCur / vtn, the conductance
// over gmin where the exponential is exactly 1 (and of any reverse bias in
// the older diode form).
inline void junction(double v, double satCur, double vtn, double gzero, double gmin, bool spice3, double* g,
                     double* c) {
    if (!spice3) {
        if (satCur <= 0.0) {
            *g = gmin;
            *c = gmin * v;
        } else if (v <= -20.0 * vtn) {
            *g = gmin;
            *c = gmin * v - satCur;
        } else {
            // A bulk tied to its source has v exactly 0: with vtn above 0 the
            // quotient is a zero, whose exp is exactly 1, and satCur x 1 / vtn
            // is gzero.
            if (v == 0.0 && vtn > 0.0) {
                *g = gzero + gmin;
                *c = satCur * (1.0 - 1.0) + gmin * v;
            } else {
                const double ev = std::exp(v / vtn);
                *g = satCur * ev / vtn + gmin;
                *c = satCur * (ev - 1.0) + gmin * v;
            }
        }
    } else if (v <= 0.0 || satCur == 0.0) {
        *g = gzero + gmin;
        *c = v * satCur / vtn + gmin * v;
    } else {
        const double ev = std::exp(std::min(v / vtn, 709.0));
        *g = satCur * ev / vtn + gmin;
        *c = satCur * (ev - 1.0) + gmin * v;
    }
}

inline void junction(double v, double satCur, double vtn, double gmin, bool spice3, double* g, double* c) {
    junction(v, satCur, vtn, satCur / vtn, gmin, spice3, g, c);
}

// Junction charge and capacitance of one bulk diode; halfGrading: mj and
// mjsw both 0.5.
inline void junctionCharge(double v, double c0, double csw, double f2, double f3, double f4, double pb, double dep,
                           double mj, double mjsw, bool halfGrading, double* q, double* cap) {
    if (c0 == 0.0 && csw == 0.0) {
        *q = *cap = 0.0;
    } else if (v >= dep) {
        *q = f4 + v * (f2 + v * f3 / 2.0);
        *cap = f2 + f3 * v;
    } else if (halfGrading) {
        // The usual grading, bottom and sidewall alike: one power and one
        // charge term serve both, the same values the general form gives.
        // A bulk tied to its source gives v 0 and arg exactly 1, whose
        // power is exactly 1.
        const double arg = 1.0 - v / pb;
        const double sarg = arg == 1.0 ? 1.0 : 1.0 / std::sqrt(arg);
        const double charge = (1.0 - arg * sarg) * 2.0;
        *q = pb * (c0 * charge + csw * charge);
        *cap = c0 * sarg + csw * sarg;
    } else {
        const double arg = 1.0 - v / pb;
        auto power = [arg](double x) { return x == 0.5 ? 1.0 / std::sqrt(arg) : std::exp(-x * std::log(arg)); };
        const double sarg = power(mj);
        const double sargsw = mj == mjsw ? sarg : power(mjsw);
        // Halving is exact, so at the usual grading of 0.5 the division by
        // 1 - x is a multiplication by 2 with the same result.
        auto Q = [arg](double x, double s) {
            return x == 0.5 ? (1.0 - arg * s) * 2.0 : x != 1.0 ? (1.0 - arg * s) / (1.0 - x) : -std::log(arg);
        };
        *q = pb * (c0 * Q(mj, sarg) + csw * Q(mjsw, sargsw));
        *cap = c0 * sarg + csw * sargsw;
    }
}

// How a level's voltage step differs: the thermal voltage of its junction
// limiting, whether it has no junction current to limit, and whether a
// limited drain-source step is itself a non-converged iteration.
struct MosLimitStyle {
    double pnjVt;
    bool noJunction;
    bool countVdsLimit;
};

// The bias of one load pass: predicted at a transient step, else read from
// the solution, then limited; the initial conditions at a junction start;
// zero otherwise. Answers the junction check: 1 unless the junctions were
// judged settled.
// kMode, where not 0, is the mode of every load of the pass but for its Uic bit.
template <uint32_t kMode = 0, class I>
[[gnu::always_inline]] inline int32_t passVoltages(CKTdeviceInterface* head, const CktOptions* opt, I* inst, double T,
                                                   double xfact, const MosLimitStyle& style, double* vbsOut,
                                                   double* vgsOut, double* vdsOut) {
    const uint32_t mode = kMode ? kMode | (head->mode & CktMode::Uic) : head->mode;
    double* s0 = head->states[0];
    const double* s1 = head->states[1];
    const double* s2 = head->states[2];
    const int st = inst->gen.firstState;
    const bool off = inst->flags & 1u;
    int32_t check = 1;
    double vbs, vgs, vds;
    if ((mode & (CktMode::InitNormal | CktMode::InitSmallSig | CktMode::InitTran | CktMode::InitPredict)) ||
        ((mode & CktMode::InitFixed) && !off)) {
        if (mode & (CktMode::InitTran | CktMode::InitPredict)) {
            for (int k : {MOS_ST_VBS, MOS_ST_VGS, MOS_ST_VDS}) s0[st + k] = s1[st + k];
            vbs = (1.0 + xfact) * s1[st + MOS_ST_VBS] - xfact * s2[st + MOS_ST_VBS];
            vgs = (1.0 + xfact) * s1[st + MOS_ST_VGS] - xfact * s2[st + MOS_ST_VGS];
            vds = (1.0 + xfact) * s1[st + MOS_ST_VDS] - xfact * s2[st + MOS_ST_VDS];
            s0[st + MOS_ST_VBD] = s0[st + MOS_ST_VBS] - s0[st + MOS_ST_VDS];
        } else {
            terminalVoltages(head->rhsOld, inst, T, &vbs, &vgs, &vds);
        }
        double vbd = vbs - vds;
        double vgd = vgs - vds;
        const double vgdo = s0[st + MOS_ST_VGS] - s0[st + MOS_ST_VDS];
        const double vonT = T * inst->von;
        uint8_t limited = 0;
        if (s0[st + MOS_ST_VDS] >= 0.0) {
            const double v = static_cast<double>(semi::fetLimit(vgs, s0[st + MOS_ST_VGS], vonT, &limited));
            if (limited) vgs = v;
            vds = vgs - vgd;
            const double w = mos::limitVds(vds, s0[st + MOS_ST_VDS], &limited);
            if (limited) {
                vds = w;
                if (style.countVdsLimit) ++head->nonConvergenceCount;
            }
            vgd = vgs - vds;
        } else {
            const double v = static_cast<double>(semi::fetLimit(vgd, vgdo, vonT, &limited));
            if (limited) vgd = v;
            vds = vgs - vgd;
            if (!opt->oldlimit) {
                const double w = mos::limitVds(-vds, -s0[st + MOS_ST_VDS], &limited);
                if (limited) {
                    vds = -w;
                    if (style.countVdsLimit) ++head->nonConvergenceCount;
                }
            }
            vgs = vgd + vds;
        }
        if (style.noJunction) {
            check = 0;
        } else if (vds >= 0.0) {
            vbs = static_cast<double>(semi::pnjLimit(vbs, s0[st + MOS_ST_VBS], style.pnjVt, inst->sourceVcrit, &check));
        } else {
            vbd = static_cast<double>(semi::pnjLimit(vbd, s0[st + MOS_ST_VBD], style.pnjVt, inst->drainVcrit, &check));
            vbs = vbd + vds;
        }
    } else if ((mode & CktMode::InitJunction) && !off) {
        vds = T * inst->icVDS;
        vgs = T * inst->icVGS;
        vbs = T * inst->icVBS;
        const bool uicOnly = (mode & CktMode::Uic) && !(mode & (CktMode::Tran | CktMode::DcOp | CktMode::DcSweep));
        if (vds == 0.0 && vgs == 0.0 && vbs == 0.0 && !uicOnly) {
            vbs = -1.0;
            vgs = T * inst->tVto;
            vds = 0.0;
        }
    } else {
        vbs = vgs = vds = 0.0;
    }
    *vbsOut = vbs;
    *vgsOut = vgs;
    *vdsOut = vds;
    return check;
}

// The bulk junction charges and capacitances, with a transit time tt adding
// its diffusion charge, integrated where `integrate` (a transient step, and
// for some levels its start). Called only where charges are kept; kQbd and kQbs are the
// level's charge slots, each followed by its current's.
// The junction conductances and currents and the drain current it updates
// are the caller's: a load keeps them in registers and stores them once.
// halfGrading: mj and mjsw both 0.5, decided by the caller.
template <int kQbd = MOS_ST_QBD, int kQbs = MOS_ST_QBS, ChargeRule R = ChargeRule::PerCall, class I>
[[gnu::always_inline]] inline int bulkChargesOf(CKTdeviceInterface* head, I* inst, double mj, double mjsw,
                                                bool halfGrading, double tt, bool integrate, double vbs, double vbd,
                                                double& gbs, double& cbs, double& gbd, double& cbd, double& cd) {
    const semi_ChargeIntegrator<R> integ(head);
    double* s0 = integ.s0;
    const int st = inst->gen.firstState;
    // Charges, capacitances and currents stay in registers: the record
    // and the states take each once.
    double qs, qd, capbs, capbd;
    junctionCharge(vbs, inst->Cbs, inst->Cbssw, inst->f2s, inst->f3s, inst->f4s, inst->tBulkPot, inst->tDepCap, mj,
                   mjsw, halfGrading, &qs, &capbs);
    junctionCharge(vbd, inst->Cbd, inst->Cbdsw, inst->f2d, inst->f3d, inst->f4d, inst->tBulkPot, inst->tDepCap, mj,
                   mjsw, halfGrading, &qd, &capbd);
    if (tt > 0.0) {
        qs += tt * cbs;
        capbs += tt * gbs;
        qd += tt * cbd;
        capbd += tt * gbd;
    }
    inst->capbs = capbs;
    inst->capbd = capbd;
    s0[st + kQbs] = qs;
    s0[st + kQbd] = qd;
    if (!integrate) return 0;
    double geq = 0.0, ceq = 0.0, cq = 0.0;
    if (int rc = integ(qd, capbd, st + kQbd, &geq, &ceq, &cq)) return rc;
    gbd += geq;
    cbd += cq;
    cd -= cq;
    if (int rc = integ(qs, capbs, st + kQbs, &geq, &ceq, &cq)) return rc;
    gbs += geq;
    cbs += cq;
    return 0;
}

template <int kQbd = MOS_ST_QBD, int kQbs = MOS_ST_QBS, ChargeRule R = ChargeRule::PerCall, class I>
[[gnu::always_inline]] inline int bulkCharges(CKTdeviceInterface* head, I* inst, double mj, double mjsw, double tt,
                                              bool integrate, double vbs, double vbd) {
    return bulkChargesOf<kQbd, kQbs, R>(head, inst, mj, mjsw, mj == 0.5 && mjsw == 0.5, tt, integrate, vbs, vbd,
                                        inst->gbs, inst->cbs, inst->gbd, inst->cbd, inst->cd);
}

// The Meyer gate charges of levels 1 to 3 and their companion terms in t;
// `doubling` names the modes whose capacitance is twice the present half
// (else the present and last halves add). Called only where charges are kept;
// kMode, where not 0, is the mode of every load of the pass but for its Uic bit.
template <ChargeRule R = ChargeRule::PerCall, uint32_t kMode = 0, class I>
[[gnu::always_inline]] inline int meyerGateCharges(CKTdeviceInterface* head, I* inst, uint32_t doubling, double xfact,
                                                   double vgs, double vgd, double vgb, double von, double vdsat,
                                                   double oxideCap, double gsOverlap, double gdOverlap,
                                                   double gbOverlap, MosLoadTerms* t) {
    const uint32_t mode = kMode ? kMode | (head->mode & CktMode::Uic) : head->mode;
    const semi_ChargeIntegrator<R> integ(head);
    double* s0 = integ.s0;
    const double* s1 = integ.s1;
    const double* s2 = head->states[2];
    const double ag0 = integ.a0;
    const int st = inst->gen.firstState;
    // The halves, capacitances and charges stay in registers: the states
    // take each once.
    double halfgs, halfgd, halfgb;
    if (inst->mode > 0)
        mos::meyerCharges(vgs, vgd, vgb, von, vdsat, &halfgs, &halfgd, &halfgb, inst->tPhi, oxideCap);
    else
        mos::meyerCharges(vgd, vgs, vgb, von, vdsat, &halfgd, &halfgs, &halfgb, inst->tPhi, oxideCap);
    s0[st + MOS_ST_CAPGS] = halfgs;
    s0[st + MOS_ST_CAPGD] = halfgd;
    s0[st + MOS_ST_CAPGB] = halfgb;
    const double vgs1 = s1[st + MOS_ST_VGS];
    const double vgd1 = vgs1 - s1[st + MOS_ST_VDS];
    const double vgb1 = vgs1 - s1[st + MOS_ST_VBS];
    double capgs, capgd, capgb;
    if (mode & doubling) {
        capgs = 2.0 * halfgs + gsOverlap;
        capgd = 2.0 * halfgd + gdOverlap;
        capgb = 2.0 * halfgb + gbOverlap;
    } else {
        capgs = halfgs + s1[st + MOS_ST_CAPGS] + gsOverlap;
        capgd = halfgd + s1[st + MOS_ST_CAPGD] + gdOverlap;
        capgb = halfgb + s1[st + MOS_ST_CAPGB] + gbOverlap;
    }
    double qgs, qgd, qgb;
    if (mode & (CktMode::InitTran | CktMode::InitPredict)) {
        qgs = (1.0 + xfact) * s1[st + MOS_ST_QGS] - xfact * s2[st + MOS_ST_QGS];
        qgd = (1.0 + xfact) * s1[st + MOS_ST_QGD] - xfact * s2[st + MOS_ST_QGD];
        qgb = (1.0 + xfact) * s1[st + MOS_ST_QGB] - xfact * s2[st + MOS_ST_QGB];
    } else if (mode & CktMode::Tran) {
        qgs = (vgs - vgs1) * capgs + s1[st + MOS_ST_QGS];
        qgd = (vgd - vgd1) * capgd + s1[st + MOS_ST_QGD];
        qgb = (vgb - vgb1) * capgb + s1[st + MOS_ST_QGB];
    } else {
        qgs = capgs * vgs;
        qgd = capgd * vgd;
        qgb = capgb * vgb;
    }
    s0[st + MOS_ST_QGS] = qgs;
    s0[st + MOS_ST_QGD] = qgd;
    s0[st + MOS_ST_QGB] = qgb;
    if ((mode & CktMode::Tran) && !(mode & CktMode::InitTran)) {
        // A rule in line writes each current without reading it first.
        constexpr bool kInLine = R == ChargeRule::Trapezoidal1 || R == ChargeRule::Trapezoidal2;
        if (!kInLine) {
            if (capgs == 0.0) s0[st + MOS_ST_CQGS] = 0.0;
            if (capgd == 0.0) s0[st + MOS_ST_CQGD] = 0.0;
            if (capgb == 0.0) s0[st + MOS_ST_CQGB] = 0.0;
        }
        double ceq, cq;
        if (int rc = integ(qgs, capgs, st + MOS_ST_QGS, &t->gcgs, &ceq, &cq)) return rc;
        t->ceqgs = ceq - t->gcgs * vgs + ag0 * qgs;
        if (int rc = integ(qgd, capgd, st + MOS_ST_QGD, &t->gcgd, &ceq, &cq)) return rc;
        t->ceqgd = ceq - t->gcgd * vgd + ag0 * qgd;
        if (int rc = integ(qgb, capgb, st + MOS_ST_QGB, &t->gcgb, &ceq, &cq)) return rc;
        t->ceqgb = ceq - t->gcgb * vgb + ag0 * qgb;
    }
    return 0;
}

// The junction and drain companion currents, the orientation and the
// multiplier of the stamp.
template <class I>
[[gnu::always_inline]] inline void companionTermsOf(const I* inst, double T, double gmin, double vbs, double vbd,
                                                    double vgs, double vgd, double vds, double cdrain, double cbs,
                                                    double cbd, const MosConductances& c, MosLoadTerms* t) {
    t->ceqbs = T * (cbs - (c.gbs - gmin) * vbs);
    t->ceqbd = T * (cbd - (c.gbd - gmin) * vbd);
    if (inst->mode >= 0)
        t->cdreq = T * (cdrain - c.gds * vds - c.gm * vgs - c.gmbs * vbs);
    else
        t->cdreq = -T * (cdrain - c.gds * (-vds) - c.gm * vgd - c.gmbs * vbd);
    t->xrev = inst->mode < 0;
    t->xnrm = inst->mode >= 0;
    t->m = mfac(inst);
}

template <class I>
[[gnu::always_inline]] inline void companionTerms(const I* inst, double T, double gmin, double vbs, double vbd,
                                                  double vgs, double vgd, double vds, double cdrain, MosLoadTerms* t) {
    companionTermsOf(inst, T, gmin, vbs, vbd, vgs, vgd, vds, cdrain, inst->cbs, inst->cbd,
                     {inst->gm, inst->gmbs, inst->gds, inst->gbd, inst->gbs}, t);
}

// What a load pass leaves in the record for the convergence test, the
// outputs and the small-signal passes.
[[gnu::always_inline]] inline void storeLoadValues(MosInstance* inst, const MosDrain& dc, double gbs, double cbs,
                                                   double gbd, double cbd, double cd) {
    inst->gm = dc.gm;
    inst->gds = dc.gds;
    inst->gmbs = dc.gmbs;
    inst->gbs = gbs;
    inst->cbs = cbs;
    inst->gbd = gbd;
    inst->cbd = cbd;
    inst->cd = cd;
}

// The modes whose loads keep the charges.
inline constexpr uint32_t kChargeModes = CktMode::InitSmallSig | CktMode::TranOp | CktMode::Tran;

// kMode, where not 0, is head->mode but for its Uic bit, fixed for the pass
// so that the tests of the other bits are decided when it is compiled.
template <class M, class L, ChargeRule R, uint32_t kMode = 0>
int loadPass(GENmodel* models, CKTdeviceInterface* head) {
    // A pass of a fixed mode also knows that the solution and right-hand
    // side are there, so that no instance tests their pointers.
    if (kMode && (!head->rhs || !head->rhsOld)) return loadPass<M, L, R>(models, head);
    CktCircuit* ckt = dev_Circuit(head);
    const CktOptions* opt = ckt->options;
    const uint32_t mode = kMode ? kMode | (head->mode & CktMode::Uic) : head->mode;
    const double xfact = head->stepHistory[1] != 0.0 ? head->timeStep / head->stepHistory[1] : 0.0;
    const double gmin = opt->newGmin ? opt->oldMosGmin : head->gmin;
    const double gn = opt->newGmin ? opt->mosGmin : 0.0;
    const bool spice3Diode = opt->useSpice3MosDiode;
    double* s0 = head->states[0];
    const uint32_t doubling = L::kSmallSignalDoubles ? (CktMode::TranOp | CktMode::InitSmallSig) : CktMode::TranOp;
    // The bulk junctions' grading, decided once for each model's instances.
    const M* gradedModel = nullptr;
    bool halfGrading = false;
    // In line in the walk: with a pass for each rule the compiler would
    // otherwise call it for every instance. The pass's values are the
    // instance's own copies: through references each use would read them
    // anew after the stores into the record and the states.
    auto perInstance = [=, &gradedModel, &halfGrading](M* model, MosInstance* inst) __attribute__((always_inline)) {
        if constexpr (kMode != 0)
            if (!head->rhs || !head->rhsOld) __builtin_unreachable();
        const double T = model->type;
        const int st = inst->gen.firstState;
        const bool off = inst->flags & 1u;
        const double vt = inst->loadVt, vtn = inst->loadVtn;
        const double effectiveLength = inst->loadEffectiveLength;
        const double oxideCap = inst->loadOxideCap;

        double vbs, vgs, vds;
        const int32_t check =
            passVoltages<kMode>(head, opt, inst, T, xfact, {vt, inst->noJunctionCurrent != 0, false}, &vbs, &vgs, &vds);
        const double vbd = vbs - vds, vgd = vgs - vds, vgb = vgs - vbs;
        // The conductances and currents stay in registers until the record
        // takes them once, below: stores into the states between would make
        // every use a load again.
        double gbs, cbs, gbd, cbd;
        junction(vbs, inst->loadSourceSatCur, vtn, inst->loadSourceGzero, gmin, spice3Diode, &gbs, &cbs);
        junction(vbd, inst->loadDrainSatCur, vtn, inst->loadDrainGzero, gmin, spice3Diode, &gbd, &cbd);
        inst->gbdJunction = gbd;
        inst->gbsJunction = gbs;

        inst->mode = vds >= 0.0 ? 1 : -1;
        MosBias bias;
        bias.vgx = inst->mode > 0 ? vgs : vgd;
        bias.vbx = inst->mode > 0 ? vbs : vbd;
        bias.vdsm = inst->mode * vds;
        bias.beta = inst->loadBeta;
        bias.oxideCap = oxideCap;
        bias.effectiveLength = effectiveLength;
        MosDrain dc;
        if (int rc = L::drainCurrent(ckt, model, inst, bias, &dc)) {
            inst->gbs = gbs;
            inst->cbs = cbs;
            inst->gbd = gbd;
            inst->cbd = cbd;
            return rc;
        }
        inst->von = T * dc.von;
        inst->vdsat = T * dc.vdsat;
        double cd = inst->mode * dc.cdrain - cbd;

        const bool charges = R != ChargeRule::None && (mode & kChargeModes);
        if (charges) {
            const bool integrate = (mode & CktMode::Tran) ||
                                   (L::kTranStartJunctions && (mode & CktMode::InitTran) && !(mode & CktMode::Uic));
            if (model != gradedModel) {
                gradedModel = model;
                halfGrading = model->mj == 0.5 && model->mjsw == 0.5;
            }
            if (int rc = bulkChargesOf<MOS_ST_QBD, MOS_ST_QBS, R>(head, inst, model->mj, model->mjsw, halfGrading, 0.0,
                                                                  integrate, vbs, vbd, gbs, cbs, gbd, cbd, cd)) {
                storeLoadValues(inst, dc, gbs, cbs, gbd, cbd, cd);
                return rc;
            }
        }
        storeLoadValues(inst, dc, gbs, cbs, gbd, cbd, cd);
        const MosConductances g{dc.gm, dc.gmbs, dc.gds, gbd, gbs};

        if (check == 1 && (!off || !(mode & (CktMode::InitFixed | CktMode::InitSmallSig)))) ++head->nonConvergenceCount;
        s0[st + MOS_ST_VBS] = vbs;
        s0[st + MOS_ST_VBD] = vbd;
        s0[st + MOS_ST_VGS] = vgs;
        s0[st + MOS_ST_VDS] = vds;

        // The gate charges' terms stay 0 where they are not integrated; the
        // other terms are all set below (the shunts are another level's).
        MosLoadTerms t;
        t.gcgs = t.gcgd = t.gcgb = t.ceqgs = t.ceqgd = t.ceqgb = 0.0;
        if (charges)
            if (int rc = meyerGateCharges<R, kMode>(head, inst, doubling, xfact, vgs, vgd, vgb, dc.von, dc.vdsat, oxideCap,
                                             inst->loadGsOverlap, inst->loadGdOverlap, inst->loadGbOverlap, &t))
                return rc;
        companionTermsOf(inst, T, gmin, vbs, vbd, vgs, vgd, vds, dc.cdrain, cbs, cbd, g, &t);
        t.gcg = gateConductanceOf<M, L>(model);
        loadStampOf(inst, head, t, T, gn, g);
        return 0;
    };
    return dev_ForEachInstance<M, MosInstance>(models, head, perInstance);
}

// Whether charges are kept and how they are integrated is the same for
// every instance of a pass: one pass for each, chosen once.
template <class M, class L>
int load(GENmodel* models, CKTdeviceInterface* head) {
    if (!(head->mode & kChargeModes)) return loadPass<M, L, ChargeRule::None>(models, head);
    constexpr uint32_t kOpFixed = CktMode::TranOp | CktMode::InitFixed;
    // The operating point a transient starts from leaves its charges to
    // deferredCharges: none of its loads reads them, and they integrate
    // nothing there, so the conductances and the stamp are the same.
    if ((head->mode & (CktMode::TranOp | CktMode::Uic)) == CktMode::TranOp && !head->ptaActive &&
        dev_Circuit(head)->opChargesDeferred) {
        if (head->mode == kOpFixed) return loadPass<M, L, ChargeRule::None, kOpFixed>(models, head);
        return loadPass<M, L, ChargeRule::None>(models, head);
    }
    // Nearly all of a transient's loads have a pass of their own mode: the
    // normal iterations and the predictor step of its time points, and the
    // fixed iterations of the operating point it starts from (with the
    // first order's rule in force).
    constexpr uint32_t kNormal = CktMode::Tran | CktMode::InitNormal, kPredict = CktMode::Tran | CktMode::InitPredict;
    const uint32_t mode = head->mode & ~CktMode::Uic;
    switch (semi_ChargeRuleOf(head)) {
    case ChargeRule::Trapezoidal1:
        if (mode == kNormal) return loadPass<M, L, ChargeRule::Trapezoidal1, kNormal>(models, head);
        if (mode == kPredict) return loadPass<M, L, ChargeRule::Trapezoidal1, kPredict>(models, head);
        if (mode == kOpFixed) return loadPass<M, L, ChargeRule::Trapezoidal1, kOpFixed>(models, head);
        return loadPass<M, L, ChargeRule::Trapezoidal1>(models, head);
    case ChargeRule::Trapezoidal2:
        if (mode == kNormal) return loadPass<M, L, ChargeRule::Trapezoidal2, kNormal>(models, head);
        if (mode == kPredict) return loadPass<M, L, ChargeRule::Trapezoidal2, kPredict>(models, head);
        return loadPass<M, L, ChargeRule::Trapezoidal2>(models, head);
    default: return loadPass<M, L, ChargeRule::Engine>(models, head);
    }
}

// The charges a transient's operating-point load leaves out, from what the
// last load stored: the limited terminal voltages in the states, the
// orientation and von/vdsat in the record (von and vdsat kept times the
// type, which is +-1, so one more product gives the drain model's values
// back exactly). The same expressions on the same values as the load's
// charge part in that mode: nothing integrates, the Meyer halves double.
template <class M, class L>
int deferredCharges(GENmodel* models, CKTdeviceInterface* head) {
    const double* s0 = head->states[0];
    const M* gradedModel = nullptr;
    bool halfGrading = false;
    auto perInstance = [=, &gradedModel, &halfGrading](M* model, MosInstance* inst) {
        const double T = model->type;
        const int st = inst->gen.firstState;
        const double vbs = s0[st + MOS_ST_VBS], vbd = s0[st + MOS_ST_VBD];
        const double vgs = s0[st + MOS_ST_VGS], vds = s0[st + MOS_ST_VDS];
        const double vgd = vgs - vds, vgb = vgs - vbs;
        if (model != gradedModel) {
            gradedModel = model;
            halfGrading = model->mj == 0.5 && model->mjsw == 0.5;
        }
        // Without integration the conductances and currents stay as the load left them.
        double gbs = inst->gbs, cbs = inst->cbs, gbd = inst->gbd, cbd = inst->cbd, cd = inst->cd;
        bulkChargesOf(head, inst, model->mj, model->mjsw, halfGrading, 0.0, false, vbs, vbd, gbs, cbs, gbd, cbd, cd);
        MosLoadTerms t;
        return meyerGateCharges<ChargeRule::PerCall, CktMode::TranOp>(
            head, inst, CktMode::TranOp, 0.0, vgs, vgd, vgb, T * inst->von, T * inst->vdsat, inst->loadOxideCap,
            inst->loadGsOverlap, inst->loadGdOverlap, inst->loadGbOverlap, &t);
    };
    return dev_ForEachInstance<M, MosInstance>(models, head, perInstance);
}

// --- small-signal ---------------------------------------------------------

// The parts of the small-signal admittance a level supplies: the series
// conductances, the gate capacitances, and where kShunts the bulk resistance
// and drain-source shunt.
struct MosSmallSignal {
    double gd, gs, gg, cgs, cgd, cgb, gb, grds;
};

// The small-signal admittance at s = (sr, si) (AC is s = j omega), handed to
// sink(level element, real, imaginary) in the shared element order.
template <class I, const MosElementMap& E = kMosElements, bool kShunts = false, class Sink>
void admittanceStamp(const I* inst, const MosSmallSignal& y, double sr, double si, Sink&& sink) {
    const double M_ = mfac(inst);
    const double cbd = inst->capbd, cbs = inst->capbs;
    const double gd = y.gd, gs = y.gs, gg = y.gg, cgs = y.cgs, cgd = y.cgd, cgb = y.cgb;
    const double gm = inst->gm, gmbs = inst->gmbs, gds = inst->gds, gbd = inst->gbd, gbs = inst->gbs;
    const double xn = inst->mode >= 0, xr = inst->mode < 0;
    double bb = gbd + gbs;
    double dpdp = gd + gds + gbd + xr * (gm + gmbs);
    double spsp = gs + gds + gbs + xn * (gm + gmbs);
    double dpsp = -(gds + xn * (gm + gmbs));
    double spdp = -(gds + xr * (gm + gmbs));
    if constexpr (kShunts) {
        bb += y.gb;
        dpdp += y.grds;
        spsp += y.grds;
        dpsp -= y.grds;
        spdp -= y.grds;
    }
    auto put = [&](int e, double g, double c) { sink(E.at[e], M_ * (g + sr * c), M_ * si * c); };
    put(MOS_D_D, gd, 0);
    put(MOS_S_S, gs, 0);
    put(MOS_G_G, gg, 0);
    put(MOS_GP_GP, gg, cgs + cgd + cgb);
    put(MOS_B_B, bb, cgb + cbd + cbs);
    put(MOS_DP_DP, dpdp, cgd + cbd);
    put(MOS_SP_SP, spsp, cgs + cbs);
    put(MOS_D_DP, -gd, 0);
    put(MOS_DP_D, -gd, 0);
    put(MOS_S_SP, -gs, 0);
    put(MOS_SP_S, -gs, 0);
    put(MOS_G_GP, -gg, 0);
    put(MOS_GP_G, -gg, 0);
    put(MOS_GP_B, 0, -cgb);
    put(MOS_B_GP, 0, -cgb);
    put(MOS_GP_DP, 0, -cgd);
    put(MOS_GP_SP, 0, -cgs);
    put(MOS_B_DP, -gbd, -cbd);
    put(MOS_B_SP, -gbs, -cbs);
    put(MOS_DP_GP, (xn - xr) * gm, -cgd);
    put(MOS_DP_B, (xn - xr) * gmbs - gbd, -cbd);
    put(MOS_DP_SP, dpsp, 0);
    put(MOS_SP_GP, -(xn - xr) * gm, -cgs);
    put(MOS_SP_B, -((xn - xr) * gmbs + gbs), -cbs);
    put(MOS_SP_DP, spdp, 0);
}

// Levels 1 and 2: the Meyer halves doubled plus the overlaps.
template <class M, class L, class Sink>
void smallSignalStamp(const M* model, const MosInstance* inst, const double* s0, double sr, double si, Sink& sink) {
    const int st = inst->gen.firstState;
    const double effectiveLength = inst->l - 2.0 * model->ld;
    MosSmallSignal y{};
    y.cgs = model->cgso * inst->wEff + 2.0 * s0[st + MOS_ST_CAPGS];
    y.cgd = model->cgdo * inst->wEff + 2.0 * s0[st + MOS_ST_CAPGD];
    y.cgb = model->cgbo * effectiveLength + 2.0 * s0[st + MOS_ST_CAPGB];
    y.gd = inst->drainConductance;
    y.gs = inst->sourceConductance;
    y.gg = gateConductanceOf<M, L>(model);
    admittanceStamp(inst, y, sr, si, sink);
}

// The AC terminal phasors kept for the outputs: re and im hold the d', g'
// and b rows of the admittance times the solution; where the drain or gate
// node is internal its series conductance (gg the gate's) carries the
// current instead.
template <class I>
void keepAcCurrents(CKTdeviceInterface* ckt, I* inst, double gg, double* re, double* im) {
    const double M_ = mfac(inst);
    auto series = [&](int a, int b, double g, int k) {
        re[k] = M_ * g * (solution(ckt->rhs, a) - solution(ckt->rhs, b));
        im[k] = M_ * g * (solution(ckt->irhs, a) - solution(ckt->irhs, b));
    };
    if (inst->dNode != inst->dNodePrime) series(inst->dNode, inst->dNodePrime, inst->drainConductance, 0);
    if (inst->gNode != inst->gNodePrime) series(inst->gNode, inst->gNodePrime, gg, 1);
    inst->acId = re[0];
    inst->acIdIm = im[0];
    inst->acIg = re[1];
    inst->acIgIm = im[1];
    inst->acIb = re[2];
    inst->acIbIm = im[2];
    inst->acValid = 1;
}

struct ElementSink {
    SpElement* const* elements;
    void operator()(int e, double re, double im) {
        elements[e]->real += static_cast<long double>(re);
        elements[e]->imag += static_cast<long double>(im);
    }
};

template <class M, class L>
int acLoad(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<M, MosInstance>(models, ckt, [ckt](M* model, MosInstance* inst) {
        ElementSink sink{inst->elements};
        smallSignalStamp<M, L>(model, inst, ckt->states[0], 0.0, ckt->omega, sink);
        inst->acValid = 0;
        return 0;
    });
}

template <class M, class L>
int pzLoad(GENmodel* models, CKTdeviceInterface* ckt, SPcomplex* s) {
    return dev_ForEachInstance<M, MosInstance>(models, ckt, [ckt, s](M* model, MosInstance* inst) {
        ElementSink sink{inst->elements};
        smallSignalStamp<M, L>(model, inst, ckt->states[0], s->real, s->imag, sink);
        return 0;
    });
}

// The d', g' and b rows of an admittance bound in the shared element order,
// times the AC solution, into re and im; stamp(sink) hands the admittance to
// sink(element, real, imaginary).
template <class I, class Stamp>
void acRowSums(CKTdeviceInterface* ckt, const I* inst, Stamp&& stamp, double* re, double* im) {
    // Rows of the elements: which terminal row (0 d', 1 g', 2 b) each belongs to.
    static const int8_t rowOf[MOS_ELEMENTS] = {-1, -1, -1, 2, 0,  -1, -1, 1,  1,  1,  -1, 2, 2,
                                               0,  0,  2,  0, -1, -1, 0,  -1, -1, -1, 1,  1};
    static const int8_t colOf[MOS_ELEMENTS] = {0, 1, 2, 3, 4, 5, 4, 3, 4, 5, 5, 4, 5,
                                               5, 0, 6, 6, 6, 2, 3, 3, 4, 6, 1, 6};
    const int nodes[7] = {inst->dNode,      inst->gNode,      inst->sNode,     inst->bNode,
                          inst->dNodePrime, inst->sNodePrime, inst->gNodePrime};
    auto sink = [&](int e, double yr, double yi) {
        const int r = rowOf[e];
        if (r < 0) return;
        const int col = nodes[colOf[e]];
        const double vr = solution(ckt->rhs, col), vi = solution(ckt->irhs, col);
        re[r] += yr * vr - yi * vi;
        im[r] += yr * vi + yi * vr;
    };
    stamp(sink);
}

// The complex current into the device at d, g and b, once per AC point.
template <class M, class L>
void acCurrents(CKTdeviceInterface* ckt, const M* model, MosInstance* inst) {
    if (inst->acValid) return;
    double re[3] = {0, 0, 0}, im[3] = {0, 0, 0};
    acRowSums(
        ckt, inst, [&](auto& sink) { smallSignalStamp<M, L>(model, inst, ckt->states[0], 0.0, ckt->omega, sink); }, re,
        im);
    keepAcCurrents(ckt, inst, gateConductanceOf<M, L>(model), re, im);
}

// --- noise ----------------------------------------------------------------

template <class M, class L>
int noise(int, int, GENmodel* models, CKTdeviceInterface* ckt, Ndata* data, double* total) {
    int form = 0;
    double coxEff = 0.0;
    auto perModel = [&](M* model) {
        const int nlev = static_cast<int>(model->nlev);
        form = nlev == 1 ? 1 : (nlev == 2 || nlev == 3) ? 2 : 0;
        // Level 1 substitutes 1e-7 for an unusable tox; the others take it as given.
        const double toxEff = (L::kGate && L::oxideCapFactorOf(model) == 0.0) ? 1e-7 : model->tox;
        coxEff = kEpsOx / toxEff;
        return 0;
    };
    return dev_ForEachInstance<M, MosInstance>(models, ckt, perModel, [&](M* model, MosInstance* inst) -> int {
        const double M_ = mfac(inst), t = inst->temp;
        const double leff = inst->l - 2.0 * model->ld, weff = inst->wEff;
        GENinstance* g = &inst->gen;
        const double rg = L::kGate ? ana_NoiseThermalSource(ckt, inst->gNodePrime, inst->gNode, t,
                                                            M_ * gateConductanceOf<M, L>(model), g)
                                   : 0.0;
        const double rd = ana_NoiseThermalSource(ckt, inst->dNodePrime, inst->dNode, t, M_ * inst->drainConductance, g);
        const double rs =
            ana_NoiseThermalSource(ckt, inst->sNodePrime, inst->sNode, t, M_ * inst->sourceConductance, g);
        const double id = ana_NoiseThermalSource(ckt, inst->dNodePrime, inst->sNodePrime, t,
                                                 M_ * (2.0 / 3.0) * std::fabs(inst->gm), g);
        double coeff, exponent = -1.0;
        const double cdPow = std::pow(std::max(std::fabs(inst->cd), 1e-38), model->af);
        if (form == 0) {
            coeff = M_ * model->kf * cdPow / (leff * leff * coxEff);
        } else if (form == 1) {
            coeff = M_ * model->kf * cdPow / (weff * leff * coxEff);
        } else {
            coeff = M_ * model->kf * inst->gm * inst->gm / (weff * leff * coxEff);
            exponent = -model->af;
        }
        const double flicker = ana_NoisePowerLawSource(ckt, inst->dNodePrime, inst->sNodePrime, coeff, exponent, g);
        const double sum = rd + rs + id + flicker + rg;
        if (total) *total += sum;
        const double out[6] = {rd, rs, id, flicker, sum, rg};
        const int outputs = L::kGate ? 6 : 5;
        const bool powers = !L::kGate && *ckt->oldMosNoiseRef;
        for (int k = 0; k < outputs; ++k)
            if (!ana_NoiseSetValue(data, g->noiseOutputIndex + k, powers ? out[k] : std::sqrt(out[k]))) return E_NOMEM;
        return 0;
    });
}

// --- convergence and initial conditions -----------------------------------

// Levels 1 to 3 and the vertical MOSFET share these; I is the level's instance
// record, whose first four states are vbd, vbs, vgs and vds as in MosInstance.
template <class M, class I = MosInstance>
int convTest(GENmodel* models, CKTdeviceInterface* head, int reportAll) {
    CktCircuit* ckt = dev_Circuit(head);
    const double* s0 = head->states[0];
    const double reltol = *head->reltolRef, abstol = *head->abstolRef;
    const bool capCond = ckt->options->useACcapCond;
    // True where the instance has not converged.
    auto fails = [&](M* model, I* inst) __attribute__((always_inline)) {
        if ((head->mode & CktMode::InitFixed) && (inst->flags & 1u)) return false;
        const int st = inst->gen.firstState;
        double vbs, vgs, vds;
        terminalVoltages(head->rhs, inst, model->type, &vbs, &vgs, &vds);
        const double delvbs = vbs - s0[st + MOS_ST_VBS];
        const double delvgs = vgs - s0[st + MOS_ST_VGS];
        const double delvds = vds - s0[st + MOS_ST_VDS];
        const double delvbd = (vbs - vds) - s0[st + MOS_ST_VBD];
        const double delvgd = (vgs - vds) - (s0[st + MOS_ST_VGS] - s0[st + MOS_ST_VDS]);
        const double gbd = capCond ? inst->gbd : inst->gbdJunction;
        const double gbs = capCond ? inst->gbs : inst->gbsJunction;
        const double cdhat =
            inst->mode >= 0 ? inst->cd - gbd * delvbd + inst->gmbs * delvbs + inst->gm * delvgs + inst->gds * delvds
                            : inst->cd - (gbd - inst->gmbs) * delvbd - inst->gm * delvgd + inst->gds * delvds;
        const double cb = inst->cbs + inst->cbd;
        const double cbhat = cb + gbd * delvbd + gbs * delvbs;
        return std::fabs(cdhat - inst->cd) >= reltol * std::max(std::fabs(cdhat), std::fabs(inst->cd)) + abstol ||
               std::fabs(cbhat - cb) > reltol * std::max(std::fabs(cbhat), std::fabs(cb)) + abstol;
    };
    // The test reads a few lines of each record, and the records lie in
    // walk order: the walk goes without fetching whole records ahead.
    for (M* model : dev_Chain<M>(models))
        for (I* inst : dev_Chain<I>(dev_FirstInstance(model))) {
            head->currentInstanceName = dev_NameOf(inst);
            if (!fails(model, inst)) continue;
            ++head->nonConvergenceCount;
            if (!reportAll) return 0;
            num_NoteNonConvergence(ckt, inst->gen.hostData, nullptr);
        }
    return 0;
}

// Initial conditions not given are taken from the operating point; the
// given-slot numbers are the level's own.
template <class M, class I = MosInstance, int kGivenVbs = ig("ic-vbs"), int kGivenVds = ig("ic-vds"),
          int kGivenVgs = ig("ic-vgs")>
int getic(GENmodel* models, CKTdeviceInterface* ckt) {
    return dev_ForEachInstance<M, I>(models, ckt, [ckt](M*, I* inst) {
        const double vs = solution(ckt->rhs, inst->sNode);
        if (!inst->given[kGivenVbs]) inst->icVBS = solution(ckt->rhs, inst->bNode) - vs;
        if (!inst->given[kGivenVds]) inst->icVDS = solution(ckt->rhs, inst->dNode) - vs;
        if (!inst->given[kGivenVgs]) inst->icVGS = solution(ckt->rhs, inst->gNode) - vs;
        return 0;
    });
}

// --- outputs --------------------------------------------------------------

// The outputs every level answers alike, by the shared ids (a level with
// ids of its own translates first). The terminal currents and the power are
// the level's: they answer E_BADPARM here. kQgs to kQbs are the level's
// charge slots; a record that keeps its gate capacitances (capgs, capgd,
// capgb) answers those, else the Meyer halves in the states do.
template <class I, int kQgs = MOS_ST_QGS, int kQgd = MOS_ST_QGD, int kQgb = MOS_ST_QGB, int kQbd = MOS_ST_QBD,
          int kQbs = MOS_ST_QBS>
int askShared(CKTdeviceInterface* ckt, const I* inst, double type, int which, IFvalue* value) {
    const double M_ = mfac(inst);
    const double* s0 = ckt->states[0];
    auto state = [&](int k) { return s0 ? s0[inst->gen.firstState + k] : 0.0; };
    constexpr bool kOwnGateCaps = requires(const I* r) { r->capgs + r->capgd + r->capgb; };
    auto gateCap = [&](int k) {
        if constexpr (kOwnGateCaps)
            return k == MOS_CAPGS ? inst->capgs : k == MOS_CAPGD ? inst->capgd : inst->capgb;
        else
            return state(k == MOS_CAPGS ? MOS_ST_CAPGS : k == MOS_CAPGD ? MOS_ST_CAPGD : MOS_ST_CAPGB);
    };
    switch (which) {
    case MOS_OFF: dev_SetInteger(value, inst->flags & 1); return 0;
    case MOS_TEMP: dev_SetReal(value, inst->temp - kCelsius); return 0;
    case MOS_DNODE: dev_SetInteger(value, inst->dNode); return 0;
    case MOS_GNODE: dev_SetInteger(value, inst->gNode); return 0;
    case MOS_SNODE: dev_SetInteger(value, inst->sNode); return 0;
    case MOS_BNODE: dev_SetInteger(value, inst->bNode); return 0;
    case MOS_DNODEPRIME: dev_SetInteger(value, inst->dNodePrime); return 0;
    case MOS_SNODEPRIME: dev_SetInteger(value, inst->sNodePrime); return 0;
    case MOS_VBD: dev_SetReal(value, type * state(MOS_ST_VBD)); return 0;
    case MOS_VBS: dev_SetReal(value, type * state(MOS_ST_VBS)); return 0;
    case MOS_VGS: dev_SetReal(value, type * state(MOS_ST_VGS)); return 0;
    case MOS_VDS: dev_SetReal(value, type * state(MOS_ST_VDS)); return 0;
    case MOS_VON: dev_SetReal(value, inst->von); return 0;
    case MOS_VDSAT: dev_SetReal(value, inst->vdsat); return 0;
    case MOS_SOURCEVCRIT: dev_SetReal(value, inst->sourceVcrit); return 0;
    case MOS_DRAINVCRIT: dev_SetReal(value, inst->drainVcrit); return 0;
    case MOS_GSOURCE: dev_SetReal(value, M_ * inst->sourceConductance); return 0;
    case MOS_GDRAIN: dev_SetReal(value, M_ * inst->drainConductance); return 0;
    case MOS_GMBS: dev_SetReal(value, M_ * inst->gmbs); return 0;
    case MOS_GM: dev_SetReal(value, M_ * inst->gm); return 0;
    case MOS_GDS: dev_SetReal(value, M_ * inst->gds); return 0;
    case MOS_GBD: dev_SetReal(value, M_ * inst->gbd); return 0;
    case MOS_GBS: dev_SetReal(value, M_ * inst->gbs); return 0;
    case MOS_CAPGS:
    case MOS_CAPGD:
    case MOS_CAPGB: dev_SetReal(value, M_ * gateCap(which)); return 0;
    case MOS_CAPBD: dev_SetReal(value, M_ * inst->capbd); return 0;
    case MOS_CAPBS: dev_SetReal(value, M_ * inst->capbs); return 0;
    case MOS_CBD0: dev_SetReal(value, M_ * inst->Cbd); return 0;
    case MOS_CBDSW0: dev_SetReal(value, M_ * inst->Cbdsw); return 0;
    case MOS_CBS0: dev_SetReal(value, M_ * inst->Cbs); return 0;
    case MOS_CBSSW0: dev_SetReal(value, M_ * inst->Cbssw); return 0;
    case MOS_QGS: dev_SetReal(value, M_ * state(kQgs)); return 0;
    case MOS_QGD: dev_SetReal(value, M_ * state(kQgd)); return 0;
    case MOS_QGB: dev_SetReal(value, M_ * state(kQgb)); return 0;
    case MOS_QBD: dev_SetReal(value, M_ * state(kQbd)); return 0;
    case MOS_QBS: dev_SetReal(value, M_ * state(kQbs)); return 0;
    default: return E_BADPARM;
    }
}

// A level's own output id as the shared one: `ids` lists, in the level's id
// order from `first`, the shared id of each; -1 where there is none.
inline int sharedAskId(int id, int first, const int32_t* ids, int count) {
    const int k = id - first;
    return k >= 0 && k < count ? ids[k] : -1;
}

// The terminal-current answer: the AC phasor of terminal k (0 d, 1 g, 2 s,
// 3 b; the source's is what the others leave) or the real current dc[k].
template <class I>
void terminalAnswer(const I* inst, bool ac, int k, const double* dc, IFvalue* value) {
    if (ac) {
        const double r[4] = {inst->acId, inst->acIg, -(inst->acId + inst->acIg + inst->acIb), inst->acIb};
        const double i[4] = {inst->acIdIm, inst->acIgIm, -(inst->acIdIm + inst->acIgIm + inst->acIbIm), inst->acIbIm};
        dev_SetComplex(value, r[k], i[k]);
    } else {
        dev_SetReal(value, dc[k]);
    }
}

// The power into the four terminals at the last solution, of currents c.
template <class I>
double terminalPower(CKTdeviceInterface* ckt, const I* inst, const double* c) {
    const int nodes[4] = {inst->dNode, inst->gNode, inst->sNode, inst->bNode};
    double p = 0.0;
    for (int k = 0; k < 4; ++k) p += c[k] * solution(ckt->rhsOld, nodes[k]);
    return p;
}

// The terminal-current and power answers: ac() brings the kept AC phasors up
// to date, dc(c) fills the real currents d, g, s and b; a dc that also takes
// a terminal k fills c[k] alone for a current (-1 for all four). Answers -1
// for an id that is neither.
template <class I, class Ac, class Dc>
int askTerminals(CKTdeviceInterface* ckt, const I* inst, int which, Ac&& ac, Dc&& dc, IFvalue* value) {
    const bool isAc = ckt->analysisKind == kAnalysisAc;
    switch (which) {
    case MOS_ID:
    case MOS_IG:
    case MOS_IS:
    case MOS_IB: {
        double c[4] = {0, 0, 0, 0};
        if (isAc)
            ac();
        else if constexpr (std::is_invocable_v<Dc&, double*, int>)
            dc(c, which - MOS_ID);
        else
            dc(c);
        terminalAnswer(inst, isAc, which - MOS_ID, c, value);
        return 0;
    }
    case MOS_PWR: {
        if (isAc) return E_ASKPOWER;
        double c[4];
        if constexpr (std::is_invocable_v<Dc&, double*, int>)
            dc(c, -1);
        else
            dc(c);
        dev_SetReal(value, terminalPower(ckt, inst, c));
        return 0;
    }
    default: return -1;
    }
}

// Terminal current k (0 d, 1 g, 2 s, 3 b) of the present (non-AC) solution.
template <class M>
[[gnu::always_inline]] inline double dcTerminalCurrent(const CKTdeviceInterface* ckt, const M* model,
                                                       const MosInstance* inst, int k) {
    const double Tm = model->type * mfac(inst);
    const double* s0 = ckt->states[0];
    auto state = [&](int j) { return s0 ? s0[inst->gen.firstState + j] : 0.0; };
    if (ckt->analysisKind == AnalysisKindTran) {
        switch (k) {
        case 0: return Tm * (inst->cd - state(MOS_ST_CQGD));
        case 1: return Tm * (state(MOS_ST_CQGD) + state(MOS_ST_CQGB) + state(MOS_ST_CQGS));
        case 2: return Tm * (-inst->cd - inst->cbs - inst->cbd - state(MOS_ST_CQGS));
        default: return Tm * (inst->cbs + inst->cbd - state(MOS_ST_CQGB));
        }
    }
    switch (k) {
    case 0: return Tm * inst->cd;
    case 1: return 0.0;
    case 2: return Tm * (-inst->cd - inst->cbs - inst->cbd);
    default: return Tm * (inst->cbs + inst->cbd);
    }
}

template <class M, class L>
int ask(CKTdeviceInterface* ckt, GENinstance* gen, int id, IFvalue* value, IFvalue*) {
    MosInstance* inst = reinterpret_cast<MosInstance*>(gen);
    const M* model = reinterpret_cast<const M*>(gen->model);
    if (id < PARAM_ID_PRIVATE) return dev_GetInstanceReal(id, value, gen);
    // A current asks for its own terminal only; the power (k = -1) for all four.
    auto dcCurrents = [&](double* c, int k) {
        if (k >= 0)
            c[k] = dcTerminalCurrent(ckt, model, inst, k);
        else
            for (int j = 0; j < 4; ++j) c[j] = dcTerminalCurrent(ckt, model, inst, j);
    };
    const int rc = askTerminals(
        ckt, inst, id, [&] { acCurrents<M, L>(ckt, model, inst); }, dcCurrents, value);
    return rc >= 0 ? rc : askShared(ckt, inst, model->type, id, value);
}

// The saved terminal currents of a point, in one pass over their records:
// each the real value its ask answers, by the same expression. An AC
// analysis has complex currents: there each is asked as such and its real
// part taken, as an output of real values takes it. Each record is fetched
// a few asks ahead.
inline bool rowAnswers(int32_t id) { return id >= MOS_ID && id <= MOS_IB; }

template <class M, DEVaskFn kAsk>
void rowAsks(const CKTdeviceInterface* ckt, const RowAsk* asks, size_t n, uint64_t, double* row) {
    constexpr size_t kAhead = 8;
    if (ckt->analysisKind == kAnalysisAc) {
        for (size_t k = 0; k < n; ++k) {
            const RowAsk& a = asks[k];
            IFvalue value;
            value.kind = PV_KIND_REAL;
            value.scalar.real = 0.0;
            kAsk(const_cast<CKTdeviceInterface*>(ckt), a.instance, a.paramId, &value, nullptr);
            const double re = value.scalar.real;
            row[a.at] = a.negate ? -re : re;
        }
        return;
    }
    // The asks come sorted by record: the run of one instance's asks takes
    // its four terminal currents computed once, each by its ask's expression.
    for (size_t k = 0; k < n;) {
        if (k + kAhead < n) {
            const char* ahead = reinterpret_cast<const char*>(asks[k + kAhead].instance);
            __builtin_prefetch(ahead + offsetof(MosInstance, gen.firstState));
            __builtin_prefetch(ahead + offsetof(MosInstance, cd));
        }
        const GENinstance* gen = asks[k].instance;
        const MosInstance* inst = reinterpret_cast<const MosInstance*>(gen);
        const M* model = reinterpret_cast<const M*>(gen->model);
        double c[4];
        for (int j = 0; j < 4; ++j) c[j] = dcTerminalCurrent(ckt, model, inst, j);
        do {
            const RowAsk& a = asks[k];
            const double re = c[a.paramId - MOS_ID];
            row[a.at] = a.negate ? -re : re;
        } while (++k < n && asks[k].instance == gen);
    }
}

inline const char* mosTerminals[] = {"d", "g", "s", "b"};
inline const char* mosNoiseSources[] = {"rd", "rs", "id", "1overf", "", "rg"};
inline IFcurrentInfo mosCurrents[] = {
    {"d", 0, 0, MOS_ID, 0, 1, 1},
    {"g", 0, 0, MOS_IG, 0, 1, 1},
    {"s", 0, 0, MOS_IS, 0, 1, 1},
    {"b", 0, 0, MOS_IB, 0, 1, 1},
};
inline int32_t mosChargeStates[] = {MOS_ST_QGB, MOS_ST_QGD, MOS_ST_QGS};

// Fills the descriptor slots every level shares.
template <class M, class L>
void fillDescriptor(SPICEdev* dev) {
    dev->DEVpublic.numTerminals = 4;
    dev->DEVpublic.terminalNames = mosTerminals;
    dev->DEVpublic.numInstanceParms = static_cast<int32_t>(mosInstanceParms.size());
    dev->DEVpublic.instanceParms = mosInstanceParms.data();
    dev->DEVparam = instanceParam<M, L>;
    dev->DEVask = ask<M, L>;
    dev->DEVsetup = setup<M, L>;
    dev->DEVpzSetup = setup<M, L>;
    dev->DEVload = load<M, L>;
    dev_SetDeferredChargesPass(load<M, L>, deferredCharges<M, L>);
    dev->DEVacLoad = acLoad<M, L>;
    dev->DEVnoise = noise<M, L>;
    dev->DEVpzLoad = pzLoad<M, L>;
    dev->DEVtrunc = num_TruncateCharges;
    dev->DEVconvTest = convTest<M>;
    dev->DEVgetic = getic<M>;
    dev->DEVinstSize = static_cast<int32_t>(sizeof(MosInstance));
    dev->DEVmodSize = static_cast<int32_t>(sizeof(M));
    dev->numCurrents = 4;
    dev->currents = mosCurrents;
    dev->numStates = 3;
    dev->stateOffsets = mosChargeStates;
    dev->numNoiseSources = L::kGate ? 6 : 5;
    dev->noiseSourceNames = mosNoiseSources;
}

}  // namespace mos
