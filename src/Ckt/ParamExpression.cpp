/*
 * Stores the expressions written for instance and model parameters and turns them into values for
 * the devices. The circuit database adds, walks and frees the records through hooks installed at
 * static initialisation. An evaluation pass compiles each pending text once, classifies the tree,
 * and applies those whose class lies in the range the caller asks for. The `done` mark ties the
 * steps together: it is set once a record is settled or has been reported as failing, and later
 * passes skip it.
 */
#include "Ckt/ParamExpression.h"

#include <cmath>
#include <cstdint>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktParams.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/ParamValue.h"
#include "expr/Variables.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/EngNumbers.h"

namespace {

const char* const kCircuitDependentMessage =
    "Circuit dependent variables (e.g. v(node)) are not allowed in instance or model parameters";

// Falls back to an empty text when the definition or its keyword is missing, so messages and
// random keys can use the result directly.
const char* paramKeyword(const ParamExpression& r) {
    IFparm* p = nullptr;
    return expr_FindParamDefinition(r, &p) && p && p->keyword ? p->keyword : "";
}

// "tag:value" elements joined by "/".
void appendElement(std::string& key, const char* tag, const std::string& value) {
    if (!key.empty()) key += '/';
    key += tag;
    key += ':';
    key += value;
}

// Instances and models have separate setters in the device table. A record without a model looks
// up type -1, and a failed lookup answers false.
bool hasDeviceParamSetter(const ParamExpression& r) {
    SPICEdev* dev = nullptr;
    if (!dev_TryGetDevice(r.model ? r.model->typeIndex : -1, &dev) || !dev) return false;
    return r.instance ? dev->DEVparam != nullptr : dev->DEVmodParam != nullptr;
}

// A value the device refuses is reported, not taken as written.
void noteRefusal(int code, ExprMessages& messages) {
    JString text = net_ErrorCodeMessage(code);
    expr_AddMessage(messages, std::string("The value was not accepted: ") + text.c_str() + "\n");
}

// Binding for the circuit database: parameter-set operations store and
// copy expressions through these.
bool getConstantParamValue(CktCircuit* circuit, const char* text, double* value) {
    return text && expr_GetConstantParamValue(circuit, text, value);
}

// Passes on only pending records: a constant already applied, a text already handed to its device
// or a failed expression is left out.
void forEachEntry(ParamExpressionList* list, void (*fn)(void* ctx, int32_t id, int32_t index, const char* text),
                  void* ctx) {
    if (!list) return;
    for (ParamExpression* r = list->head; r; r = r->next)
        if (!r->done) fn(ctx, r->paramId, r->vectorIndex, r->text.c_str());
}

struct HookRegistration {
    HookRegistration() {
        CktExpressionHooks hooks;
        hooks.getConstantParamValue = getConstantParamValue;
        hooks.addExpression = expr_AddParamExpression;
        hooks.freeList = expr_FreeParamExpressionList;
        hooks.forEachEntry = forEachEntry;
        ckt_SetExpressionHooks(hooks);
    }
} hookRegistration;

}  // namespace

// Compiles on first use and keeps the tree in the record, which owns it. A failed build keeps
// nothing, so the next call parses again and can add its messages again.
INPparseTree* ParamExpression::tree(CktCircuit* circuit, ExprMessages& messages) {
    if (!compiled) {
        auto made = std::make_unique<INPparseTree>();
        const char* cursor = text.c_str();
        if (made->build(circuit, &cursor, messages, mode, 0)) compiled = std::move(made);
    }
    return compiled.get();
}

// Computes the value without setting any parameter or `done`. Messages are dropped, and a text
// that does not parse or evaluate gives 0.0, which cannot be told from a true zero.
double ParamExpression::evaluate(CktCircuit* circuit) {
    ExprMessages messages;
    INPparseTree* t = tree(circuit, messages);
    if (!t) return 0.0;
    if (t->cls == kClassNone) expr_ClassifyTree(t, circuit, messages, false, false);
    RandomVarContext nominal;
    RandomVarKeys keys;
    double value = 0.0;
    // A text handed to its device depends on the solution and has no value
    // of its own here.
    return expr_EvaluateTreeValue(circuit, t, &value, &keys, &nominal) ? value : 0.0;
}

// Takes over only the target, the four fields that sameTarget compares; text, mode, compiled tree
// and `done` stay as they were.
void ParamExpression::copy(const ParamExpression& other) {
    paramId = other.paramId;
    vectorIndex = other.vectorIndex;
    instance = other.instance;
    model = other.model;
}

void ParamExpression::releaseTree() { compiled.reset(); }

bool ParamExpression::sameTarget(const ParamExpression& o) const {
    return paramId == o.paramId && vectorIndex == o.vectorIndex && instance == o.instance && model == o.model;
}

// Needs a tree compiled by an earlier call of `tree`; without one it answers false and adds no
// message.
bool ParamExpression::evaluateAndApply(CktCircuit* circuit, ExprMessages& messages, RandomVarContext* random) {
    INPparseTree* t = compiled.get();
    if (!t) return false;
    GENinstance* keyOwner = instance ? instance : (model ? model->firstInstance : nullptr);
    RandomVarKeys keys;
    // Building the keys costs several string joins, so it is done only when random values are
    // being collected or drawn, not for a nominal run. A model has no name of its own in the keys
    // and borrows its first instance; a model without instances leaves them empty.
    if (keyOwner && random && (random->collect || !random->nominal)) {
        SPICEdev* dev = nullptr;
        dev_TryGetDevice(model ? model->typeIndex : -1, &dev);
        expr_FillParamRandomKeys(*this, dev, keyOwner, instance != nullptr, keys);
    }
    ParamValue value;
    if (!expr_EvaluateTreeValue(circuit, t, &value.scalar.real, &keys, random)) {
        for (auto it = t->pool.messages.rbegin(); it != t->pool.messages.rend(); ++it) expr_AddMessage(messages, *it);
        return false;
    }
    // A device without a setter counts as success: the expression was evaluated, but nothing is
    // stored.
    if (!hasDeviceParamSetter(*this)) return true;
    // A plain value is read by the parameter's own type: an integer or a
    // flag (a stepped port count, say) takes the rounded number, not the
    // bits of a real.
    IFparm* row = nullptr;
    const bool found = instance ? dev_FindInstanceParamById(paramId, ckt_InstanceType(instance), &row)
                                : dev_FindModelParamById(paramId, model, &row);
    if (found && row && ((row->dataType & IF_TYPE_MASK) == IF_INTEGER || (row->dataType & IF_TYPE_MASK) == IF_FLAG)) {
        // 2.5 becomes 3 and -2.5 becomes -3, as lround rounds halves away from zero. Values too
        // large are clamped, so 3e9 gives INT32_MAX; a NaN fails both tests and also ends at
        // INT32_MAX.
        const double real = value.scalar.real;
        const int32_t n = std::isfinite(real) && std::fabs(real) < 2147483647.0 ? static_cast<int32_t>(std::lround(real))
                          : real < 0                                           ? INT32_MIN
                                                                               : INT32_MAX;
        value.scalar.real = 0.0;
        value.scalar.integer = n;
    }
    int r = instance ? ckt_SetInstanceParam(circuit, instance, paramId, &value, vectorIndex)
                     : ckt_SetModelParam(circuit, model, paramId, &value, 0, vectorIndex);
    if (r != 0) {
        noteRefusal(r, messages);
        return false;
    }
    return true;
}

// Creates the list on first use and copies the text, a null one becoming empty. The instance and
// model are only pointed to and must outlive the record. New records go to the head, so evaluation
// runs from the newest to the oldest.
int expr_AddParamExpression(ParamExpressionList** list, int32_t id, int32_t index, GENinstance* instance,
                            GENmodel* model, const char* text, int32_t mode) {
    if (!list) return E_BADPARM;
    if (!*list) *list = new ParamExpressionList();
    ParamExpressionList* l = *list;
    auto record = std::make_unique<ParamExpression>();
    record->paramId = id;
    record->vectorIndex = index;
    record->instance = instance;
    record->model = model;
    record->text = text ? text : "";
    record->mode = mode;
    // Replaces an earlier expression for the same target. As this happens on each add, at most one
    // match can exist and the loop may stop there. Elements 0 and 1 of one vector are different
    // targets and both stay.
    for (ParamExpression** p = &l->head; *p; p = &(*p)->next) {
        if ((*p)->sameTarget(*record)) {
            ParamExpression* old = *p;
            *p = old->next;
            old->releaseTree();
            delete old;
            --l->count;
            break;
        }
    }
    record->next = l->head;
    l->head = record.release();
    ++l->count;
    return 0;
}

// Frees the records and the list itself. The pointer comes by value, so the caller has to drop its
// own copy afterwards.
void expr_FreeParamExpressionList(ParamExpressionList* list) {
    if (!list) return;
    for (ParamExpression* r = list->head; r;) {
        ParamExpression* next = r->next;
        r->releaseTree();
        delete r;
        r = next;
    }
    delete list;
}

// A false answer can leave `*out` null, and callers here test both. An instance is looked up
// through its model's type, or type -1 when it has no model.
bool expr_FindParamDefinition(const ParamExpression& r, IFparm** out) {
    *out = nullptr;
    if (r.instance) return dev_FindInstanceParamById(r.paramId, r.model ? r.model->typeIndex : -1, out);
    return r.model && dev_FindModelParamById(r.paramId, r.model, out);
}

bool expr_ParamIsVector(const ParamExpression& r) {
    IFparm* p = nullptr;
    return expr_FindParamDefinition(r, &p) && p && (p->dataType & IF_VECTOR) != 0;
}

// A failed query reads as 0.0. For a vector, a negative index means that no element was named and
// reads the first one.
double expr_ReadParamValue(const ParamExpression& r, CktCircuit* circuit) {
    ParamValue v;
    int code = r.instance ? ckt_AskInstanceParam(circuit, r.instance, r.paramId, &v, r.vectorIndex)
                          : ckt_AskModelParam(circuit, r.model, r.paramId, &v);
    if (code != 0) return 0.0;
    if (v.kind == PV_KIND_REALVECTOR) {
        // An element the vector does not have reads as 0.
        const int32_t i = r.vectorIndex < 0 ? 0 : r.vectorIndex;
        return pv_RealElement(v, i, 0.0);
    }
    return v.scalar.real;
}

// Builds the names under which random values are told apart. Instance M1 of a device named D,
// parameter W, gets the owner key "Refdes:M1/Inst:D" and the term key
// "Refdes:M1/Inst:D/DevParam:W". With lot A the lot parameter key is "Lot:A/Inst:D/DevParam:W"; it
// holds no instance name, so instances of the same device in one lot share it.
void expr_FillParamRandomKeys(const ParamExpression& r, const SPICEdev* device, GENinstance* owner, bool isInstance,
                              RandomVarKeys& keys) {
    // Cleared before the owner test, so reused keys never carry values over from another
    // parameter.
    keys.lotParamKey.clear();
    keys.lotOwnerKey.clear();
    keys.ownerKey.clear();
    keys.termKey.clear();
    if (!owner) return;
    std::string d, p, refdes;
    appendElement(d, isInstance ? "Inst" : "Model", device && device->DEVpublic.name ? device->DEVpublic.name : "");
    appendElement(p, "DevParam", paramKeyword(r));
    if (r.vectorIndex >= 0) appendElement(p, "VectorIndex", std::to_string(r.vectorIndex));
    appendElement(refdes, "Refdes", owner->name ? owner->name : "");
    const InstanceHostData* hd = owner->hostData;

    keys.ownerKey = refdes + "/" + d;
    if (const char* lotName = ckt_InstanceLot(hd)) {
        std::string lot;
        appendElement(lot, "Lot", lotName);
        keys.lotOwnerKey = lot + "/" + d;
        keys.lotParamKey = lot + "/" + d + "/" + p;
    }
    std::string term = refdes;
    if (hd && hd->tolGiven) appendElement(term, "Tol", sp_FormatReal(ckt_InstanceTol(hd), 15).c_str());
    if (hd && hd->matchGiven) appendElement(term, "Match", sp_FormatReal(ckt_InstanceMatch(hd), 15).c_str());
    keys.termKey = term + "/" + d + "/" + p;
}

void expr_ReportParamExpressionError(CktCircuit* circuit, const ExprMessages& messages, ParamExpression& r) {
    const std::string joined = expr_JoinMessages(messages, "");
    if (r.instance)
        ckt_AddError(circuit, "Instance '%s', parameter '%s': Cannot evaluate expression '%s'\n%s",
                     r.instance->name ? r.instance->name : "", paramKeyword(r), r.text.c_str(), joined.c_str());
    else
        ckt_AddError(circuit, "Model '%s', parameter '%s': Cannot evaluate expression '%s'\n%s",
                     r.model && r.model->name ? r.model->name : "", paramKeyword(r), r.text.c_str(), joined.c_str());
    // Marking the record as done keeps later passes from trying it again and repeating the same
    // error.
    r.done = 1;
}

// Handles one list for the classes `lowest` to `highest`. Callers can work in stages: with both
// set to kClassConstant, only constants are applied and the other records wait for a later call.
// One bad expression does not stop the rest.
bool expr_EvaluateParamExpressionList(CktCircuit* circuit, ParamExpressionList* list, int lowest, int highest,
                                      RandomVarContext* random) {
    bool answer = true;
    if (!list) return answer;
    for (ParamExpression* r = list->head; r; r = r->next) {
        if (r->done) continue;
        ExprMessages messages;
        INPparseTree* t = r->tree(circuit, messages);
        // An expression that depends on circuit variables has no fixed number. Only an instance
        // parameter of type IF_REAL2 may have one: the device is given the text itself, and this
        // record is then finished.
        if (t && t->dependencyCount() > 0) {
            IFparm* p = nullptr;
            if (r->instance && expr_FindParamDefinition(*r, &p) && p && (p->dataType & IF_TYPE_MASK) == IF_REAL2) {
                ParamValue text;
                text.kind = PV_KIND_EXPRTEXT;
                text.scalar.text = r->text.c_str();
                text.parseMode = r->mode;
                const int code = ckt_SetInstanceParam(circuit, r->instance, r->paramId, &text, 0);
                if (code == 0) {
                    r->done = 1;
                    continue;
                }
                noteRefusal(code, messages);
            } else {
                expr_AddMessage(messages, kCircuitDependentMessage);
            }
        }
        // Gathers the failures from above: a text that did not parse, one the device refused, and
        // a circuit variable where none is allowed. Any message counts, even when a tree exists.
        if (!t || !messages.empty()) {
            expr_ReportParamExpressionError(circuit, messages, *r);
            answer = false;
            continue;
        }
        // The class is stored in the tree, so classification runs again only while it is still
        // kClassNone.
        if (t->cls == kClassNone && !expr_ClassifyTree(t, circuit, messages, false, false)) {
            if (!r->instance && r->model && ckt_IsModelParamGiven(r->paramId, r->model) && !expr_ParamIsVector(*r)) {
                r->done = 1;  // the number the model was given stands
            } else {
                expr_ReportParamExpressionError(circuit, messages, *r);
                answer = false;
            }
            continue;
        }
        // Outside the wanted range the record stays pending, with its compiled tree kept for a
        // later pass.
        if (t->cls < lowest || t->cls > highest) continue;
        ExprMessages applyMessages;
        if (!r->evaluateAndApply(circuit, applyMessages, random))
            expr_ReportParamExpressionError(circuit, applyMessages, *r);
        // A constant cannot change, so one pass is enough. Other classes stay pending and are
        // evaluated again on each call whose range covers them.
        if (t->cls == kClassConstant) r->done = 1;
    }
    return answer;
}

namespace {
// Calls `fn` for each model of each device type and goes on after a failure, so one call can
// report errors from several models. A null circuit or one without a model table counts as
// success.
template <class Fn>
bool forEachModel(CktCircuit* circuit, Fn fn) {
    bool answer = true;
    if (!circuit || !circuit->models) return answer;
    for (int type = 0; type < circuit->deviceTypeCount; ++type)
        for (GENmodel* m = circuit->models[type]; m; m = m->next)
            if (!fn(m)) answer = false;
    return answer;
}
}  // namespace

// Relies on `instanceExpressionsGiven`: code that gives an instance an expression must see that
// the flag is set, or the expression is never evaluated here.
bool expr_EvaluateInstanceParams(CktCircuit* circuit, int lowest, int highest, RandomVarContext* random) {
    // No instance holds an expression: a walk over every record would find none.
    if (circuit && !circuit->instanceExpressionsGiven) return true;
    return forEachModel(circuit, [&](GENmodel* m) {
        bool ok = true;
        for (GENinstance* i = m->firstInstance; i; i = i->next)
            if (ParamExpressionList* list = ckt_InstanceExpressions(i->hostData))
                if (!expr_EvaluateParamExpressionList(circuit, list, lowest, highest, random)) ok = false;
        return ok;
    });
}

// Models have no such flag, so the walk always runs; a model without host data or expressions
// counts as success.
bool expr_EvaluateModelParams(CktCircuit* circuit, int lowest, int highest, RandomVarContext* random) {
    return forEachModel(circuit, [&](GENmodel* m) {
        return !m->hostData || !m->hostData->expressions ||
               expr_EvaluateParamExpressionList(circuit, m->hostData->expressions, lowest, highest, random);
    });
}
