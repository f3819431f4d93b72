// Safe-operating-area definitions: the per-circuit store, the copy that the
// reader and model binding hand over, and the reader of a limit range.
#include <cctype>

#include "Ckt/CktCircuit.h"
#include "monitor/Soa.h"
#include "platform/brismol/Tokens.h"

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for a negative value,
// which a plain char above 127 holds where char is signed.
std::string lower(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// index_ maps the lower-case key to a position in pairs_, so the position is taken before the pair
// is appended. Setting "Vmax" and then "VMAX" keeps one pair, in its first place and first
// spelling, with the second value.
void SoaNameSet::set(const std::string& key, const std::string& value) {
    const auto [it, added] = index_.emplace(lower(key), pairs_.size());
    if (added)
        pairs_.emplace_back(key, value);
    else
        pairs_[it->second].second = value;
}

const std::string* SoaNameSet::find(const std::string& key) const {
    const auto it = index_.find(lower(key));
    return it == index_.end() ? nullptr : &pairs_[it->second].second;
}

int SoaContext::typeIndex = CktLocalData::allocateTypeIndex();

SoaContext::SoaContext() { results.reserve(100); }

SoaContext::~SoaContext() = default;

SoaContext* soa_GetContext(CktCircuit* circuit) { return circuit ? ckt_GetLocalData<SoaContext>(circuit) : nullptr; }

// New definitions go to the front, so the list runs from the latest to the first. The return is 0
// even for a null circuit, for which nothing is stored.
int soa_AddDefinition(CktCircuit* circuit, const SoaDefinition& definition) {
    if (SoaContext* context = soa_GetContext(circuit)) context->definitions.push_front(definition);
    return 0;
}

// state names the field that comes next: 1 the minimum, 2 the maximum, 3 the x-window. "(*, 5,
// 1m)" sets minimum to kSoaNoMinimum and leaves "5" and "1m" as text in maximumText and
// xWindowText. Text that runs out before a ')' gives false.
bool soa_ReadToken(SoaLimit& limit, const char*& cursor) {
    ScanSpec spec;
    spec.separators = " \t=,";
    spec.singleChars = "()";
    spec.openQuotes = "\"{'";
    spec.closeQuotes = "\"}'";
    int state = 0;
    while (true) {
        char delimiter = 0;
        int kind = TokenEnd;
        const JString token = sp_GetToken(cursor, spec, &delimiter, &kind);
        if (kind == TokenEnd) return state == 5;
        if (kind == TokenSingle && delimiter == '(') {
            state = 1;
            continue;
        }
        // A bracket closed early still succeeds: "(1)" fills minimumText alone, and the other
        // fields keep what the caller put there.
        if (kind == TokenSingle && delimiter == ')') return true;
        const std::string text = token.c_str();
        switch (state) {
        case 1:
            if (text == "*")
                limit.minimum = kSoaNoMinimum;
            else
                limit.minimumText = text;
            state = 2;
            break;
        case 2:
            if (text == "*")
                limit.maximum = kSoaNoMaximum;
            else
                limit.maximumText = text;
            state = 3;
            break;
        case 3:
            if (text == "*")
                limit.xWindow = 0.0;
            else
                limit.xWindowText = text;
            state = 4;
            break;
        default: break;  // before the bracket, or past the x-window
        }
    }
}

std::string soa_Number(double value) { return JString(value).c_str(); }
