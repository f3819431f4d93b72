/*
 * Reads and writes a circuit's simulator options through table rows. A row's id leads either to a
 * byte position in the option record or, below 10000, to a few values handled by name, and its
 * kind picks which scalar member is copied. Setting, asking, filling in defaults and finding
 * changed options all go through the same store and read helpers, so these agree on where a value
 * lives. The rest swaps the tolerance block for its pseudo-transient twin and back, with the
 * originals kept in the circuit's OptionsData, and expands a numbered pseudo-transient
 * configuration into two option values.
 */
#include "Ckt/CktOptions.h"
#include "Ckt/CktMode.h"

#include <strings.h>

#include <cstring>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktDeviceAbi.h"
#include "Ckt/ErrorCodes.h"
#include "platform/brismol/EngNumbers.h"

static_assert(std::is_standard_layout_v<CktOptions>, "option ids are byte positions in the record");

int OptionsData::typeIndex = CktLocalData::allocateTypeIndex();

OptionsData::~OptionsData() { delete[] saved; }

// The save buffer is made on first request and starts as zeros; savedFlag, not the pointer, tells
// whether it holds real tolerances.
OptionsData* ckt_GetOptionsData(CktCircuit* circuit) {
    OptionsData* data = ckt_GetLocalData<OptionsData>(circuit);
    if (data && !data->saved) data->saved = new double[OptionsData::kToleranceCount]();
    return data;
}

namespace {

// The tolerance block runs from reltol to vntolMax, its pseudo-transient
// twin from ptareltol to ptavntolMax, twelve adjacent reals each.
constexpr size_t kTolBegin = offsetof(CktOptions, reltol);
constexpr size_t kTwinBegin = offsetof(CktOptions, ptareltol);
constexpr size_t kTolBytes = OptionsData::kToleranceCount * sizeof(double);
static_assert(offsetof(CktOptions, vntolMax) == kTolBegin + kTolBytes - sizeof(double));
static_assert(offsetof(CktOptions, ptavntolMax) == kTwinBegin + kTolBytes - sizeof(double));
// The blocks are adjacent and do not overlap, which the memcpy from twin to tolerances relies on.
// Adding or moving a field inside either block breaks these asserts.
static_assert(kTwinBegin == kTolBegin + kTolBytes);

char* bytesOf(CktOptions& record) { return reinterpret_cast<char*>(&record); }

}  // namespace

// An id is 10000 plus the field's byte offset, so 10016 gives byte 16 of the record. The fields
// from tnom on cannot be reached this way and yield null, as does an id below 10000.
void* ckt_OptionSlot(CktOptions& record, int id) {
    if (id < 10000) return nullptr;
    size_t offset = static_cast<size_t>(id - 10000);
    if (offset >= offsetof(CktOptions, tnom)) return nullptr;
    return bytesOf(record) + offset;
}

namespace {

// Stores into the record only; the circuit's own gmin copy is the caller's.
int storeInRecord(CktOptions& record, const OptionDef& row, OptionScalar value) {
    switch (row.paramId) {
    // Comes in as degrees Celsius and is kept with the offset added; askStaticRow subtracts it
    // again.
    case kOptionIdTnom: record.tnom = value.rValue + kCelsiusOffset; return 0;
    case kOptionIdGmin: record.gmin = value.rValue; return 0;
    default: break;
    }
    void* slot = ckt_OptionSlot(record, row.paramId);
    // Any other id below 10000 ends here, so such a row can be asked for but not set.
    if (!slot) return 1;
    switch (row.kind()) {
    case kOptReal: std::memcpy(slot, &value.rValue, sizeof(double)); return 0;
    case kOptFlag:
    case kOptInteger: std::memcpy(slot, &value.iValue, sizeof(int32_t)); return 0;
    // Only the pointer is stored, so the text must outlive the record's use of it.
    case kOptString: std::memcpy(slot, &value.sValue, sizeof(const char*)); return 0;
    default: return 1;
    }
}

// Counterpart of storeInRecord for ids with a byte slot only; tnom and gmin have to be asked
// through askStaticRow. On false, `out` is left as it was.
bool readFromRecord(CktOptions& record, const OptionDef& row, OptionScalar& out) {
    void* slot = ckt_OptionSlot(record, row.paramId);
    if (!slot) return false;
    switch (row.kind()) {
    case kOptReal: std::memcpy(&out.rValue, slot, sizeof(double)); return true;
    case kOptFlag:
    case kOptInteger: std::memcpy(&out.iValue, slot, sizeof(int32_t)); return true;
    case kOptString: std::memcpy(&out.sValue, slot, sizeof(const char*)); return true;
    default: return false;
    }
}

// The value a row's default stands for, as the set rules store it.
OptionScalar defaultToStore(const OptionDef& row) {
    OptionScalar v = row.defaultValue;
    // Flags are stored as 0 or 1, so a default of 5 would be stored as 1.
    if (row.kind() == kOptFlag) v.iValue = row.defaultValue.iValue != 0 ? 1 : 0;
    return v;
}

void setDefault(const OptionDef& row, void* context) {
    auto* record = static_cast<CktOptions*>(context);
    // A string option without a default keeps whatever pointer the record already has.
    if (row.kind() == kOptString && !row.defaultValue.sValue) return;
    storeInRecord(*record, row, defaultToStore(row));
}

// The four rows without a keyword slot answer what the circuit query for
// static option ids answers: tnom in degrees Celsius, the circuit's gmin and
// the iteration statistics.
bool askStaticRow(CktCircuit* circuit, int id, OptionScalar& out) {
    switch (id) {
    case kOptionIdTnom: out.rValue = circuit->options->tnom - kCelsiusOffset; return true;
    case kOptionIdGmin: out.rValue = circuit->gmin; return true;
    case kOptionIdDiagGmin: out.rValue = circuit->statistics ? circuit->statistics->diagGmin : 0.0; return true;
    case kOptionIdIteration: out.iValue = circuit->statistics ? circuit->statistics->iteration : 0; return true;
    default: return false;
    }
}

}  // namespace

// Returns 0 when stored and 1 when not. gmin is held both in the record and in the circuit, and
// asking reads the circuit's copy, so both must change together.
int ckt_SetOptionScalar(CktCircuit* circuit, const OptionDef& row, OptionScalar value) {
    if (!circuit || !circuit->options) return 1;
    int rc = storeInRecord(*circuit->options, row, value);
    if (rc == 0 && row.paramId == kOptionIdGmin) circuit->gmin = value.rValue;
    return rc;
}

int ckt_SetOption(CktCircuit* circuit, const OptionDef& row, const ParamValue& value) {
    OptionScalar v{};
    switch (row.kind()) {
    case kOptReal: v.rValue = value.scalar.real; break;
    case kOptString: v.sValue = value.scalar.text; break;
    default: v.iValue = value.scalar.integer; break;
    }
    return ckt_SetOptionScalar(circuit, row, v);
}

// Returns 1 when answered and 0 when not, the reverse of the setters' convention.
int ckt_AskOptionScalar(CktCircuit* circuit, const OptionDef& row, OptionScalar& out) {
    if (!circuit || !circuit->options) return 0;
    if (row.paramId < 10000) return askStaticRow(circuit, row.paramId, out) ? 1 : 0;
    return readFromRecord(*circuit->options, row, out) ? 1 : 0;
}

int ckt_AskOption(CktCircuit* circuit, const OptionDef& row, ParamValue& out) {
    if (!circuit || !circuit->options) return 0;
    OptionScalar v{};
    if (!ckt_AskOptionScalar(circuit, row, v)) return 0;
    switch (row.kind()) {
    case kOptReal: out.scalar.real = v.rValue; break;
    case kOptString: out.scalar.text = v.sValue; break;
    default: out.scalar.integer = v.iValue; break;
    }
    return 1;
}

// Integers and flags are widened to a real. An unknown keyword, a string option or an unanswered
// one gives E_BADPARM and 0.0.
int ckt_GetOptionReal(CktCircuit* circuit, const char* keyword, double* out) {
    double result = 0.0;
    int rc = E_BADPARM;
    OptionDef row;
    OptionScalar v{};
    if (ckt_FindOptionDef(keyword, row) && ckt_AskOptionScalar(circuit, row, v)) {
        switch (row.kind()) {
        case kOptReal:
            result = v.rValue;
            rc = 0;
            break;
        case kOptFlag:
        case kOptInteger:
            result = v.iValue;
            rc = 0;
            break;
        default: break;
        }
    }
    if (out) *out = result;
    return rc;
}

int ckt_GetOptionString(CktCircuit* circuit, const char* keyword, const char** out) {
    OptionDef row;
    if (!ckt_FindOptionDef(keyword, row)) return 0;
    OptionScalar v{};
    bool asked = ckt_AskOptionScalar(circuit, row, v) != 0;
    if (row.kind() == kOptString && asked) {
        // This is the record's own pointer, not a copy, and may be null.
        if (out) *out = v.sValue;
        return 1;
    }
    if (out) *out = nullptr;
    return 0;
}

void ckt_SetDefaultOptionRecord(CktOptions& record) {
    ckt_VisitHashedOptions(setDefault, &record);
    // Set after the visit so that it replaces anything a table row stored; no offset is added
    // here, so the constant is already on the record's scale.
    record.tnom = kDefaultTemperature;
}

void ckt_SetDefaultOptions(CktCircuit* circuit) {
    if (!circuit || !circuit->options) return;
    ckt_SetDefaultOptionRecord(*circuit->options);
    // Storing defaults touches the record only, so the circuit's copy is brought into line here.
    circuit->gmin = circuit->options->gmin;
}

// True only when the value was changed. With bounds 0 and 1, 1.5 becomes 1 and gives true, while 1
// itself gives false. A NaN fails both comparisons and stays.
bool ckt_ClampOptionValue(const OptionDef& row, double& value) {
    if (!row.isBounded()) return false;
    if (value < row.minValue) {
        value = row.minValue;
        return true;
    }
    if (value > row.maxValue) {
        value = row.maxValue;
        return true;
    }
    return false;
}

namespace {

// Mode 1 lists keywords, 2 type names, and any other value the defaults as text.
struct ListContext {
    int mode;
    StringList* out;
};

void listRow(const OptionDef& row, void* context) {
    auto* ctx = static_cast<ListContext*>(context);
    JString text;
    if (ctx->mode == 1) {
        text = row.keyword;
    } else if (ctx->mode == 2) {
        switch (row.kind()) {
        case kOptReal: text = "real"; break;
        case kOptInteger: text = "integer"; break;
        case kOptFlag: text = "boolean"; break;
        default: text = "string"; break;
        }
    } else {
        switch (row.kind()) {
        case kOptReal: text = sp_ConvertRealToJSEng(row.defaultValue.rValue, 6, false); break;
        case kOptInteger: text = JString(row.defaultValue.iValue); break;
        case kOptFlag: text = row.defaultValue.iValue ? "true" : "false"; break;
        default: text = row.defaultValue.sValue ? row.defaultValue.sValue : ""; break;
        }
    }
    ctx->out->prepend(text.c_str());
}

struct ChangedContext {
    CktOptions* record;
    StringList* out;
};

void compareRow(const OptionDef& row, void* context) {
    auto* ctx = static_cast<ChangedContext*>(context);
    // Options with static ids have no slot to compare and are not reported.
    if (row.paramId < 10000) return;
    OptionScalar v{};
    if (!readFromRecord(*ctx->record, row, v)) return;
    bool changed = false;
    switch (row.kind()) {
    case kOptReal: changed = v.rValue != row.defaultValue.rValue; break;
    case kOptInteger: changed = v.iValue != row.defaultValue.iValue; break;
    // Flags compare by truth, so 2 against a default of 1 is no change.
    case kOptFlag: changed = (v.iValue != 0) != (row.defaultValue.iValue != 0); break;
    default: {
        const char* now = v.sValue;
        const char* def = row.defaultValue.sValue;
        // Equal pointers, both null included, count as unchanged, as do texts differing only in
        // case; null against a text is a change.
        changed = !(now == def || (now && def && strcasecmp(now, def) == 0));
        break;
    }
    }
    if (changed) ctx->out->prepend(row.keyword);
}

}  // namespace

void ckt_ListOptions(int mode, StringList& out) {
    ListContext ctx{mode, &out};
    ckt_VisitHashedOptions(listRow, &ctx);
}

void ckt_GetChangedOptions(CktCircuit* circuit, StringList& out) {
    if (!circuit || !circuit->options) return;
    ChangedContext ctx{circuit->options, &out};
    ckt_VisitHashedOptions(compareRow, &ctx);
}

void ckt_UsePseudoTransientTolerances(CktCircuit* circuit) {
    OptionsData* data = ckt_GetOptionsData(circuit);
    if (!data || !circuit->options) return;
    char* record = bytesOf(*circuit->options);
    // Saves only once: a second call in a row would otherwise save the twin's values over the real
    // tolerances.
    if (!data->savedFlag) {
        std::memcpy(data->saved, record + kTolBegin, kTolBytes);
        data->savedFlag = true;
    }
    std::memcpy(record + kTolBegin, record + kTwinBegin, kTolBytes);
}

void ckt_RestoreTolerances(CktCircuit* circuit) {
    OptionsData* data = ckt_GetOptionsData(circuit);
    // Without an earlier save the buffer is all zeros, and copying it would wipe the tolerances.
    if (!data || !circuit->options || !data->savedFlag) return;
    std::memcpy(bytesOf(*circuit->options) + kTolBegin, data->saved, kTolBytes);
}

void ckt_ApplyPtaConfig(CktCircuit* circuit) {
    if (!circuit || !circuit->options) return;
    static constexpr double kRampTimes[3] = {0.1, 1.0, 10.0};
    static constexpr double kNodeValues[5] = {0.0, 1e-11, 1e-10, 1e-9, 1e-8};
    int c = circuit->options->ptaConfig;
    // Outside 1 to 15 the ramp time and node value stay as they are.
    if (c < 1 || c > 15) return;
    // The configurations form a grid of five node values by three ramp times, with the ramp time
    // changing fastest. For 8, 7 % 3 = 1 picks 1.0 and 7 / 3 = 2 picks 1e-10.
    circuit->options->ptaRampTime = kRampTimes[(c - 1) % 3];
    circuit->options->ptaNodeVal = kNodeValues[(c - 1) / 3];
}
