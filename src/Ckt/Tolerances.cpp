// Tolerances written as tol, match and lot on instances, or taken by model
// parameters from tolerance models, become parameter expressions in the E
// forms of the distributions at the start of a Monte Carlo or case job, so
// that the ordinary parameter passes draw them. A model that carries
// statistical content is copied once per instance: every instance draws
// its own model values.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/DevDefs.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/ParamExpression.h"
#include "Ckt/Tolerances.h"
#include "platform/brismol/EngNumbers.h"

namespace {

int g_copyCounter = 0;  // process-wide: copy names never repeat

// Callers ask for 12 digits for base values and 6 for tolerances.
std::string eng(double v, int digits) { return sp_ConvertRealToJSEng(v, digits).c_str(); }

// Factors to append to the text of a base value, with the leading multiplication sign. The caller
// adds the argument in parentheses, and an L before it for a tolerance that belongs to a lot.
struct DistributionTexts {
    const char* tol;
    const char* match;
};

// Reads the options without a null test, so the circuit must have them.
DistributionTexts textsOf(CktCircuit* c) {
    return {c->options->mc_absolute_rect ? "*UnifE" : "*GaussE", c->options->mc_match_rect ? "*UnifE" : "*GaussE"};
}

const char* keywordOf(IFparm* p) { return p && p->keyword ? p->keyword : ""; }

// Puts the model name behind a lot the instance already has: lot "A" and model "nch" give "A/nch".
// Without a lot the model name alone becomes the lot.
void setLotFromModel(CktCircuit* c, GENinstance* inst, const char* modelName) {
    InstanceExtras* x = ckt_GetInstanceExtras(inst->hostData);
    if (!x->lot) {
        x->lot = ckt_InternName(c, modelName);
    } else {
        const std::string qualified = std::string(x->lot) + "/" + modelName;
        x->lot = ckt_InternName(c, qualified.c_str());
    }
}

void instanceChanged(CktCircuit* c, SPICEdev* dev, GENinstance* inst) {
    if (dev && dev->DEVinstanceChanged) dev->DEVinstanceChanged(c, inst);
}

// A fresh model named after the model and the instance; null (with an
// error) when the circuit refuses to make one.
GENmodel* makeCopy(CktCircuit* c, GENmodel* m, GENinstance* inst, const char* secondName) {
    // Model "nch" and instance "M1" give "nch.M1". If that name is taken, the counter is added, as
    // in "nch.M1.7".
    std::string name = std::string(m->name ? m->name : "") + "." + (inst->name ? inst->name : "");
    const std::string base = name;
    for (;;) {
        ++g_copyCounter;
        GENmodel* made = nullptr;
        const int r = ckt_FindOrCreateModel(c, m->typeIndex, &made, name.c_str(), "", secondName, 0);
        if (r == 0 && made) return made;
        // Only a name that exists already is worth another try. Any other outcome ends the loop
        // with an error, including success without a model.
        if (r != E_EXISTS) {
            ckt_AddError(c, "Model '%s': Cannot make the model copy '%s' for instance '%s' (%s)",
                         m->name ? m->name : "", name.c_str(), inst->name ? inst->name : "",
                         net_ErrorCodeMessage(r).c_str());
            return nullptr;
        }
        // Starts from base each time, so that repeated collisions replace the number instead of
        // piling up suffixes.
        name = base + "." + std::to_string(g_copyCounter);
    }
}

}  // namespace

bool expr_FindParamExpression(ParamExpressionList* list, int id, std::string& text, int& mode) {
    if (!list) return false;
    for (ParamExpression* r = list->head; r; r = r->next) {
        if (r->paramId != id) continue;
        // The parentheses keep a text such as a+b together when a distribution factor is appended
        // to it. A compiled record gives an empty text with result true, which the instance pass
        // takes as a base value it cannot extend.
        text = r->compiled ? std::string() : "(" + r->text + ")";
        mode = r->mode;
        return true;
    }
    return false;
}

// For each instance that qualifies, builds the text of its base value, appends the distribution
// factors and sets the result as a parameter expression. The base is an uncompiled expression if
// there is one, else the present number. An instance that cannot be handled is reported or
// skipped, and the loop goes on.
bool expr_ApplyInstanceTolerances(CktCircuit* c) {
    if (!c || !c->models) return true;
    const DistributionTexts t = textsOf(c);
    for (int type = 0; type < c->deviceTypeCount; ++type) {
        if (!c->models[type]) continue;
        const int v = ckt_GetValueParamId(type);
        for (GENmodel* m = c->models[type]; m; m = m->next)
            for (GENinstance* inst = m->firstInstance; inst; inst = inst->next) {
                InstanceHostData* hd = inst->hostData;
                if (!hd) continue;
                const char* lot = ckt_InstanceLot(hd);
                // A match value counts only together with a lot; on its own it leaves the instance
                // untouched.
                if (!(hd->tolGiven || (hd->matchGiven && lot))) continue;
                const char* iname = inst->name ? inst->name : "";
                // Tested per instance, so a device type without a value parameter causes an error
                // only where a tolerance was really asked for.
                if (v == -1) {
                    ckt_AddError(c, "Device '%s': Tolerance parameters cannot be applied to this device", iname);
                    continue;
                }
                std::string base;
                int mode = 0;
                // Three outcomes: no record leaves base empty and the number is read below; an
                // uncompiled record supplies its text and mode; a compiled one is refused.
                if (expr_FindParamExpression(ckt_InstanceExpressions(hd), v, base, mode) && base.empty()) {
                    ckt_AddError(c,
                                 "Device '%s': Tolerance parameters cannot be applied because the base value is an "
                                 "expression",
                                 iname);
                    continue;
                }
                if (base.empty()) {
                    uint8_t given = 0;
                    // Refuses only when the query succeeds and says the value was not given. If
                    // the query itself fails, the value is still read below.
                    if (ckt_IsInstanceParamGiven(v, &given, inst, 0) == 0 && !given) {
                        IFparm* p = nullptr;
                        dev_FindInstanceParamById(v, type, &p);
                        ckt_AddError(c,
                                     "Device '%s': Tolerance parameters cannot be applied because the base value "
                                     "(%s) has not been specified",
                                     iname, keywordOf(p));
                        continue;
                    }
                    ParamValue value;
                    // A zero value is passed over without a message: the factors multiply it, so
                    // it would stay zero.
                    if (ckt_AskInstanceParam(c, inst, v, &value, -1) != 0 || value.scalar.real == 0.0) continue;
                    base = eng(value.scalar.real, 12);
                }
                const std::string tol6 = eng(ckt_InstanceTol(hd), 6);
                if (lot) {
                    if (hd->tolGiven) {
                        // Putting the tolerance into the lot name separates instances that share a
                        // lot but have different tolerances.
                        const std::string qualified = std::string(lot) + "/tol:" + tol6;
                        ckt_GetInstanceExtras(hd)->lot = ckt_InternName(c, qualified.c_str());
                        // With lot, tol and match given and both rect options off, the text has
                        // the form value*GaussEL(tol)*GaussE(match).
                        base += std::string(t.tol) + "L(" + tol6 + ")";
                    }
                    if (hd->matchGiven) base += std::string(t.match) + "(" + eng(ckt_InstanceMatch(hd), 6) + ")";
                } else if (hd->tolGiven) {
                    // Without a lot there is a single factor in the form without L, and a match
                    // value is not used.
                    base += std::string(t.tol) + "(" + tol6 + ")";
                }
                ParamValue expr;
                expr.kind = PV_KIND_PARAMEXPR;
                // Interned because base ends with this iteration, while the parameter record is
                // handed on to the setter.
                expr.scalar.text = ckt_InternString(c, JString(base.c_str()));
                // Keeps the dialect of the expression that was extended; for a plain number it is
                // 0.
                expr.parseMode = mode;
                ckt_SetInstanceParam(c, inst, v, &expr, -1);
            }
    }
    return true;
}

// The model counterpart of the instance pass, run on one model at a time. modelName is used only
// in messages: the caller passes the name of the source model, since a copy carries a generated
// one.
void expr_ApplyModelParamTolerances(CktCircuit* c, GENmodel* model, const char* modelName, bool hasLot) {
    if (!model || !model->hostData || !model->hostData->tolerances) return;
    const DistributionTexts t = textsOf(c);
    for (ModelTolerance* rec = model->hostData->tolerances->head; rec; rec = rec->next) {
        const int p = rec->paramId;
        IFparm* parm = nullptr;
        std::string text;
        int mode = 0;
        // Any existing expression is refused here, compiled or not, whereas the instance pass
        // extends one that is not compiled yet.
        if (expr_FindParamExpression(model->hostData->expressions, p, text, mode)) {
            dev_FindModelParamById(p, model, &parm);
            ckt_AddError(c,
                         "Model '%s', parameter '%s': Tolerance parameters cannot be applied because the base value "
                         "is an expression",
                         modelName, keywordOf(parm));
            continue;
        }
        if (!ckt_IsModelParamGiven(p, model)) {
            dev_FindModelParamById(p, model, &parm);
            ckt_AddError(c,
                         "Model '%s', parameter '%s': Tolerance parameters cannot be applied because the base value "
                         "has not been specified",
                         modelName, keywordOf(parm));
            continue;
        }
        ParamValue value;
        // As for instances, zero is left alone because a factor cannot move it.
        if (ckt_AskModelParam(c, model, p, &value) != 0 || value.scalar.real == 0.0) continue;
        std::string base = eng(value.scalar.real, 12);
        // hasLot selects the L form of the tolerance and admits the match factor; without it only
        // the tolerance counts.
        if (hasLot) {
            if (rec->tolGiven) base += std::string(t.tol) + "L(" + eng(rec->tolValue, 6) + ")";
            if (rec->matchGiven) base += std::string(t.match) + "(" + eng(rec->matchValue, 6) + ")";
        } else if (rec->tolGiven) {
            base += std::string(t.tol) + "(" + eng(rec->tolValue, 6) + ")";
        }
        ParamValue expr;
        expr.kind = PV_KIND_PARAMEXPR;
        expr.scalar.text = ckt_InternString(c, JString(base.c_str()));
        ckt_SetModelParam(c, model, p, &expr, 0, -1);
    }
}

// Splits each model with tolerances or expressions so that every instance has a model to itself,
// as far as copies can be made. The original is dealt with last, after its copies have been taken
// from it. Models that need no split only lend their name as a lot.
void expr_ApplyModelTolerances(CktCircuit* c) {
    if (!c || !c->models) return;
    for (int type = 0; type < c->deviceTypeCount; ++type) {
        if (!c->models[type]) continue;
        SPICEdev* dev = dev_GetDevice(type);
        for (GENmodel* m = c->models[type]; m; m = m->next) {
            ModelHostData* mh = m->hostData;
            // Copies made below join this list; they carry no tolerances
            // of their own and hold one instance each.
            if (mh && mh->toleranceCopy) continue;
            const bool hasTolerances = mh && mh->tolerances;
            // Tolerances always call for copies. Expressions alone do so only while option
            // mcHspice is off.
            const bool needsCopies =
                hasTolerances || (mh && mh->expressions && mh->expressions->count > 0 && !c->options->mcHspice);
            const char* mname = m->name ? m->name : "";
            // Nothing to split: an instance without a lot takes the model name, and one that has a
            // lot keeps it unchanged.
            if (!needsCopies || !m->firstInstance) {
                for (GENinstance* inst = m->firstInstance; inst; inst = inst->next)
                    if (!ckt_InstanceLot(inst->hostData)) ckt_GetInstanceExtras(inst->hostData)->lot = m->name;
                continue;
            }
            // Text of the model's "load" parameter, handed on as the second name when copies are
            // made; it stays empty if the model has no such parameter or no text in it.
            std::string second;
            IFparm* load = nullptr;
            if (dev_FindModelParam("load", m, &load) && load) {
                ParamValue v;
                if (ckt_AskModelParam(c, m, load->paramId, &v) == 0 && v.scalar.text) second = v.scalar.text;
            }
            // The model's list holds its newest instance first: the instance
            // the netlist names first keeps the model, and each later one
            // gets a copy of its own.
            std::vector<GENinstance*> order;
            // The list is recorded first because the loop below overwrites the next pointers it
            // would otherwise walk along.
            for (GENinstance* i = m->firstInstance; i; i = i->next) order.push_back(i);
            std::reverse(order.begin(), order.end());
            GENinstance* first = order.front();
            // Index of the first instance not yet moved. It ends at order.size() when every copy
            // succeeded, and otherwise marks where the relinking below has to start.
            size_t copied = 1;
            for (; copied < order.size(); ++copied) {
                GENinstance* inst = order[copied];
                GENmodel* copy = makeCopy(c, m, inst, second.c_str());
                if (!copy) break;  // this one and the rest stay with the model
                // The copy must hold the parameters before tolerances are applied to it, since
                // that step reads the base values from the model it is given.
                ckt_CopyModelParams(c, copy, m);
                // The instance becomes the copy's whole list. The source model's list is out of
                // step with its instances until it is rebuilt after the loop.
                copy->firstInstance = inst;
                inst->next = nullptr;
                inst->model = copy;
                copy->hostData->toleranceCopy = 1;
                // The lot is tested before setLotFromModel runs. That call gives the instance a
                // lot in any case, so in the opposite order hasLot would no longer tell whether
                // there was one before.
                if (hasTolerances) expr_ApplyModelParamTolerances(c, copy, mname, ckt_InstanceLot(inst->hostData));
                setLotFromModel(c, inst, mname);
                // The device hears of the change only when the model pointer, parameters and lot
                // are all in place.
                instanceChanged(c, dev, inst);
            }
            // The model keeps the first instance, and after it, newest first,
            // any that could not be copied: they share its values, as before.
            m->firstInstance = first;
            // With instances A, B, C, D in netlist order and a failure at C, copied is 2 and the
            // list becomes A, D, C.
            first->next = nullptr;
            for (size_t k = copied; k < order.size(); ++k) {
                order[k]->next = first->next;
                first->next = order[k];
            }
            // Done after the copying, so that the copies were taken from the original values and
            // not from the rewritten expressions.
            if (hasTolerances) expr_ApplyModelParamTolerances(c, m, mname, ckt_InstanceLot(first->hostData));
            setLotFromModel(c, first, mname);
            instanceChanged(c, dev, first);
        }
    }
}
