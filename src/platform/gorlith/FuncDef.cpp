/*
 * Keeps the process-wide list of script functions and runs them by name. FuncDef objects add and
 * remove record pointers in one shared list, which lookup searches without locking. A call clears
 * the result, finds the record, checks the arguments against it and only then enters the handler,
 * which reads FuncArgs and fills FuncResult.
 */
#include "platform/gorlith/FuncDef.h"

#include "platform/brismol/MessageHandler.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

namespace {

// Construct on first use: FuncDef objects of other translation units
// register during static initialisation, in any order.
std::vector<const FuncInfo*>& registry() {
    static std::vector<const FuncInfo*> functions;
    return functions;
}

}  // namespace

// Only the address is stored, so the record is read again at each lookup and call.
FuncDef::FuncDef(const FuncInfo& info) : info_(&info) { registry().push_back(info_); }

// Removal goes by record address, not name, so an older function of the same name becomes visible
// again.
FuncDef::~FuncDef() {
    auto& r = registry();
    auto it = std::find(r.begin(), r.end(), info_);
    if (it != r.end()) r.erase(it);
}

void FuncArgs::addStrings(std::vector<std::string> texts) {
    Arg& a = args_.emplace_back();
    a.kind = FUNC_ARG_STRING;
    a.texts = std::move(texts);
    // The pointers refer to the strings held in a.texts, so they are collected after the move,
    // when texts no longer holds them.
    for (const std::string& t : a.texts) a.pointers.push_back(t.c_str());
    // The closing null is not counted by length(), and it keeps stringData() non-null for an empty
    // array.
    a.pointers.push_back(nullptr);
}

void FuncArgs::addReals(std::vector<double> values) {
    Arg& a = args_.emplace_back();
    a.kind = FUNC_ARG_REAL;
    a.reals = std::move(values);
}

// This range check also guards data(), stringData() and length(), which index args_ only after
// asking for the kind.
int FuncArgs::kind(int i) const { return i >= 0 && i < count() ? args_[size_t(i)].kind : FUNC_ARG_NONE; }

const double* FuncArgs::data(int i) const {
    if (kind(i) != FUNC_ARG_REAL) return nullptr;
    const Arg& a = args_[size_t(i)];
    // An empty real array is still a given argument.
    static const double none = 0.0;
    return a.reals.empty() ? &none : a.reals.data();
}

const char* const* FuncArgs::stringData(int i) const {
    return kind(i) == FUNC_ARG_STRING ? args_[size_t(i)].pointers.data() : nullptr;
}

int FuncArgs::length(int i) const {
    switch (kind(i)) {
    case FUNC_ARG_STRING: return int(args_[size_t(i)].texts.size());
    case FUNC_ARG_REAL: return int(args_[size_t(i)].reals.size());
    default: return 0;
    }
}

FuncResult::~FuncResult() { clear(); }

void FuncResult::clear() {
    // Slots never filled are null, which free accepts.
    for (char* s : strings_) std::free(s);
    strings_.clear();
    reals_.clear();
    kind_ = Empty;
}

// Drops any earlier result first, so slot pointers from a previous makeString or makeReal are no
// longer valid. A negative n counts as 0.
char** FuncResult::makeString(int n) {
    clear();
    kind_ = Strings;
    strings_.assign(size_t(std::max(n, 0)), nullptr);
    return strings_.data();
}

double* FuncResult::makeReal(int n, int, int) {
    clear();
    kind_ = Reals;
    reals_.assign(size_t(std::max(n, 0)), 0.0);
    return reals_.data();
}

const char* FuncResult::stringAt(int i) const {
    if (kind_ != Strings || i < 0 || i >= int(strings_.size()) || !strings_[size_t(i)]) return "";
    return strings_[size_t(i)];
}

double FuncResult::realAt(int i) const {
    return kind_ == Reals && i >= 0 && i < int(reals_.size()) ? reals_[size_t(i)] : 0.0;
}

const FuncInfo* vec_FindFunction(const char* name) {
    if (!name) return nullptr;
    const auto& r = registry();
    // The latest registration of a name wins.
    for (auto it = r.rbegin(); it != r.rend(); ++it)
        if (strcasecmp((*it)->name, name) == 0) return *it;
    return nullptr;
}

std::vector<const FuncInfo*> vec_GetFunctionList() { return registry(); }

int vec_CallFunction(const char* name, FuncArgs& args, FuncResult& result, MessageHandler& mh) {
    result.clear();
    const FuncInfo* info = vec_FindFunction(name);
    if (!info || !info->handler) {
        mh.error("Unknown function '%s'\n", name ? name : "");
        return FUNC_CALL_UNKNOWN;
    }
    const int n = args.count();
    // The limit of 8 is the length of argTypes and keeps the loop below inside it, even if a
    // record allows more. With funcArgCounts(1, 2), one or two arguments pass.
    if (n < funcMinArgs(*info) || n > funcMaxArgs(*info) || n > 8) {
        mh.error("Wrong number of arguments to function '%s'\n", info->name);
        return FUNC_CALL_BAD_ARGS;
    }
    for (int i = 0; i < n; ++i) {
        // FUNC_ARG_NONE in the record accepts either kind at that position.
        if (info->argTypes[i] != FUNC_ARG_NONE && args.kind(i) != info->argTypes[i]) {
            mh.error("Argument %d of function '%s' has the wrong type\n", i + 1, info->name);
            return FUNC_CALL_BAD_ARGS;
        }
    }
    // Keeps the caller's spelling, which may differ in case from the record's name; a name already
    // set stays.
    if (args.name().empty()) args.setName(name);
    return info->handler(args, result, nullptr, mh);
}
