// Script functions: the records that describe them, their static
// registration, the argument and result objects handed to handlers, and a
// call by name for the command language and tests.
//
//   static int myHandler(const FuncArgs& args, FuncResult& result, void*, MessageHandler& mh);
//   static FuncInfo myInfo = {"MyFunction", {FUNC_ARG_STRING}, funcArgCounts(1, 1), myHandler, 256, {}};
//   static FuncDef myDef(myInfo);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MessageHandler;
class FuncArgs;
class FuncResult;

// Argument kinds of FuncInfo::argTypes.
enum : int32_t {
    FUNC_ARG_NONE = 0,
    FUNC_ARG_STRING = 1,  // array of texts
    FUNC_ARG_REAL = 4,    // array of reals
};

// Handler: status 0 for success. The third argument is not used by the
// engine's handlers.
typedef int (*FuncHandler)(const FuncArgs& args, FuncResult& result, void* unused, MessageHandler& mh);

// The record handed to the registry. Same fields and order as the 32-bit
// layout (name 52, eight kinds, counts, handler, flags, 40 spare bytes);
// the handler is pointer-sized here.
struct FuncInfo {
    char name[52];
    int32_t argTypes[8];
    int32_t argCounts;  // minimum in bits 0-15, maximum in bits 16-31
    FuncHandler handler;
    int32_t flags;  // 256 for the engine's functions
    char reserved[40];
};

constexpr int32_t funcArgCounts(int minimum, int maximum) {
    return int32_t((uint32_t(maximum) << 16) | (uint32_t(minimum) & 0xffffu));
}
inline int funcMinArgs(const FuncInfo& info) { return int(uint32_t(info.argCounts) & 0xffffu); }
inline int funcMaxArgs(const FuncInfo& info) { return int(uint32_t(info.argCounts) >> 16); }

// Static registration; the record must outlive the object. Registering a
// second function of the same name (case ignored) replaces the first while
// the newer object lives.
class FuncDef {
public:
    explicit FuncDef(const FuncInfo& info);
    ~FuncDef();
    FuncDef(const FuncDef&) = delete;
    FuncDef& operator=(const FuncDef&) = delete;
    const FuncInfo& info() const { return *info_; }

private:
    const FuncInfo* info_;
};

// Arguments of one call: each is an array of texts or of reals.
class FuncArgs {
public:
    FuncArgs() = default;
    explicit FuncArgs(std::string calledName) : name_(std::move(calledName)) {}

    void addStrings(std::vector<std::string> texts);
    void addReals(std::vector<double> values);

    int count() const { return int(args_.size()); }
    int kind(int i) const;  // FUNC_ARG_STRING, FUNC_ARG_REAL or FUNC_ARG_NONE when absent
    // Reals of argument i, or null when it is absent or not real.
    const double* data(int i) const;
    // Texts of argument i, or null when it is absent or not text.
    const char* const* stringData(int i) const;
    // Number of elements of argument i (0 when absent).
    int length(int i) const;

    // The name under which the function was called.
    const std::string& name() const { return name_; }
    void setName(std::string calledName) { name_ = std::move(calledName); }

private:
    struct Arg {
        int32_t kind = FUNC_ARG_NONE;
        std::vector<double> reals;
        std::vector<std::string> texts;
        std::vector<const char*> pointers;
    };
    std::string name_;
    std::vector<Arg> args_;
};

enum ResultAllocType : int32_t { RESULT_ALLOC_DEFAULT = 0 };

// Result of one call: nothing, an array of texts or an array of reals.
// Text slots take texts allocated with malloc (strdup); the result frees them.
class FuncResult {
public:
    enum Kind { Empty, Strings, Reals };

    FuncResult() = default;
    ~FuncResult();
    FuncResult(const FuncResult&) = delete;
    FuncResult& operator=(const FuncResult&) = delete;

    char** makeString(int n);
    double* makeReal(int n, int allocType = RESULT_ALLOC_DEFAULT, int unused = -1);
    void clear();

    Kind kind() const { return kind_; }
    int size() const { return kind_ == Strings ? int(strings_.size()) : kind_ == Reals ? int(reals_.size()) : 0; }
    const char* stringAt(int i) const;  // "" for an unfilled slot
    double realAt(int i) const;

private:
    Kind kind_ = Empty;
    std::vector<char*> strings_;
    std::vector<double> reals_;
};

// Registry access.
const FuncInfo* vec_FindFunction(const char* name);
// Every registered function, in registration order.
std::vector<const FuncInfo*> vec_GetFunctionList();

// Status codes of vec_CallFunction besides the handler's own status.
enum : int {
    FUNC_CALL_UNKNOWN = -1,   // no function of that name
    FUNC_CALL_BAD_ARGS = -2,  // argument count or kinds do not match the record
};

// Calls a function by name: checks the argument count and kinds against the
// record, reports a mismatch or an unknown name through the handler and
// answers a negative status; otherwise answers the handler's status.
int vec_CallFunction(const char* name, FuncArgs& args, FuncResult& result, MessageHandler& mh);
