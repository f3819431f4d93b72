// The `.OPTIONS` keyword table: four static rows and the keyword rows of
// HALVERN_OPTION_ROWS, with the case-insensitive keyword hash.

#include <strings.h>

#include <cstring>

#include "Ckt/CktOptions.h"
#include "expr/HashTable.h"

namespace {

struct OptionHashTraits {
    static uint32_t hashOf(const OptionDef& row) { return sp_HashValue(row.keyword); }
};

// The row macros paste the kind word after `kKind`, so a kind used in HALVERN_OPTION_ROWS needs a
// constant of that exact spelling here.
constexpr int kKindBOOL = kOptFlag;
constexpr int kKindINT = kOptInteger;
constexpr int kKindSTR = kOptString;
constexpr int kKindREAL = kOptReal;

// Fills the one member that fits the kind. Kinds other than text and real go to the integer
// member, where the cast drops a fraction (2.7 becomes 2).
OptionScalar defaultOf(int kind, double number, const char* text) {
    OptionScalar v{};
    if (kind == kOptString)
        v.sValue = text;
    else if (kind == kOptReal)
        v.rValue = number;
    else
        v.iValue = static_cast<int32_t>(number);
    return v;
}

// Lets one macro argument be a number or a text: the unused one reads 0.
struct DefaultArg {
    double number = 0.0;
    const char* text = nullptr;
    constexpr DefaultArg(double n) : number(n) {}
    constexpr DefaultArg(int n) : number(n) {}
    constexpr DefaultArg(const char* t) : text(t) {}
    constexpr DefaultArg(std::nullptr_t) {}
};

// The linked keyword rows belong to the table and are freed by its destructor. The hash gets
// separate heap copies, so a change to a linked row after construction would not show in lookups.
struct OptionTable {
    OptionDef* rows = nullptr;  // newest first
    int rowCount = 0;
    OptionDef staticRows[kOptionStaticRows];
    HashTable<OptionDef, OptionHashTraits> hash{kOptionHashBuckets, 0};

    OptionTable() {
        auto makeStatic = [](const char* keyword, int id, int type, double def) {
            OptionDef row;
            row.keyword = keyword;
            row.paramId = id;
            row.dataType = type;
            row.unitName = "PT_UNKNOWN";
            row.defaultValue = defaultOf(type & kOptTypeMask, def, nullptr);
            row.helpText = "";
            return row;
        };
        // These four rows join neither the linked list nor `rowCount`; lookups and visits reach
        // them through their copies in the hash.
        staticRows[0] = makeStatic("tnom", kOptionIdTnom, 0x3004, 0.0);
        staticRows[1] = makeStatic("gmin", kOptionIdGmin, 0x3004, 1e-12);
        staticRows[2] = makeStatic("diaggmin", kOptionIdDiagGmin, 0x1004, 0.0);
        staticRows[3] = makeStatic("iteration", kOptionIdIteration, 0x1002, 0.0);

        auto add = [this](const char* keyword, int id, int kind, DefaultArg def, double lo, double hi) {
            auto* row = new OptionDef;
            row->keyword = keyword;
            row->paramId = id;
            row->dataType = kOptSettable | kind;
            row->unitName = "PT_UNKNOWN";
            row->defaultValue = defaultOf(kind, def.number, def.text);
            row->minValue = lo;
            row->maxValue = hi;
            row->helpText = kind == kOptString ? nullptr : "";
            row->next = rows;
            rows = row;
            ++rowCount;
        };
// The macro name becomes the keyword text. An alias row keeps its own keyword but takes the id of
// `slot`, so several keywords can lead to one option id.
#define HALVERN_ADD_ROW(kind, name, def) add(#name, HALVERN_OPTION_ID(name), kKind##kind, def, 0.0, 0.0);
#define HALVERN_ADD_BOUNDED(kind, name, def, lo, hi) add(#name, HALVERN_OPTION_ID(name), kKind##kind, def, lo, hi);
#define HALVERN_ADD_ALIAS(kind, name, slot, def) add(#name, HALVERN_OPTION_ID(slot), kKind##kind, def, 0.0, 0.0);
        HALVERN_OPTION_ROWS(HALVERN_ADD_ROW, HALVERN_ADD_BOUNDED, HALVERN_ADD_ALIAS)
#undef HALVERN_ADD_ROW
#undef HALVERN_ADD_BOUNDED
#undef HALVERN_ADD_ALIAS

        // The hash holds copies: static rows first, then the row list from its
        // head, each at the head of its bucket.
        for (const OptionDef& row : staticRows) hash.insert(new OptionDef(row));
        for (const OptionDef* row = rows; row; row = row->next) hash.insert(new OptionDef(*row));
    }

    ~OptionTable() {
        while (OptionDef* row = rows) {
            rows = row->next;
            delete row;
        }
    }
};

// The table is built on the first call, so a lookup made from another file's static initialiser
// still finds it complete, whatever the start-up order.
OptionTable& table() {
    static OptionTable instance;
    return instance;
}

struct BuildAtStartUp {
    BuildAtStartUp() { ckt_BuildOptionTable(); }
} g_buildAtStartUp;

}  // namespace

void ckt_BuildOptionTable() { (void)table(); }

const OptionDef* ckt_OptionRowList() { return table().rows; }

int ckt_OptionRowCount() { return table().rowCount; }

int ckt_HashedOptionCount() { return table().hash.entryCount(); }

void ckt_VisitHashedOptions(void (*visit)(const OptionDef& row, void* context), void* context) {
    table().hash.forEach([&](const OptionDef& row) { visit(row, context); });
}

// `out` is written only on a match. It receives a copy with its link cut, so the caller cannot
// walk from it into the table's rows.
bool ckt_FindOptionDef(const char* keyword, OptionDef& out) {
    if (!keyword) return false;
    // The hash picks the bucket and the comparison confirms the row. Both must ignore case: if
    // "GMIN" and "gmin" hashed differently, the comparison would never get to see the row.
    const OptionDef* row = table().hash.find(
        sp_HashValue(keyword), [keyword](const OptionDef& r) { return strcasecmp(r.keyword, keyword) == 0; });
    if (!row) return false;
    out = *row;
    out.next = nullptr;
    return true;
}

bool ckt_FindOptionDef(const JString& keyword, OptionDef& out) { return ckt_FindOptionDef(keyword.c_str(), out); }

// Scans the whole hash, since it is keyed by keyword and not by id. Where aliases share an id, the
// first row visited wins, which need not be the main keyword. The pointer leads to the table's own
// row, so the caller must not free it.
const OptionDef* ckt_FindOptionDefById(int id) {
    const OptionDef* found = nullptr;
    table().hash.forEach([&](const OptionDef& row) {
        if (!found && row.paramId == id) found = &row;
    });
    return found;
}
