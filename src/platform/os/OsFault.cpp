#include "platform/os/OsFault.h"

#include <cfenv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <ucontext.h>

namespace {

const int kFaultSignals[OsExceptionTranslator::SignalCount] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Room for the handler (module lookup, the fault text) and the start of the
// exception's unwinding.
constexpr size_t kAltStackSize = 256 * 1024;

// Searched from the last row to the first. Linux has no sub-code for the
// denormal-operand and stack faults of other platforms.
struct FloatName {
    int code;
    const char* name;
};
const FloatName kFloatNames[] = {
    {FPE_FLTDIV, "divide by zero"},
    {FPE_FLTINV, "invalid operation"},
    {FPE_FLTOVF, "overflow"},
    {FPE_FLTUND, "underflow"},
};

bool isFloatCode(int siCode) {
    switch (siCode) {
    case FPE_FLTDIV:
    case FPE_FLTINV:
    case FPE_FLTOVF:
    case FPE_FLTUND:
    case FPE_FLTRES:
    case FPE_FLTSUB: return true;
    default: return false;
    }
}

uintptr_t faultingInstruction(const siginfo_t* info, void* context) {
    // The data address of an access violation says little about where the
    // engine went wrong; report the instruction, like the fault's module.
#if defined(__x86_64__)
    if (context) return uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (context) return uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
#endif
    return reinterpret_cast<uintptr_t>(info->si_addr);
}

void faultHandler(int signo, siginfo_t* info, void* context) {
    // The fault is synchronous, so the thread is in a known place: building
    // the text here and throwing is what -fnon-call-exceptions code expects.
    throw os_MakeFaultException(signo, info->si_code, faultingInstruction(info, context));
}

}  // namespace

const char* os_FloatExceptionName(int siCode) {
    for (size_t i = sizeof kFloatNames / sizeof kFloatNames[0]; i-- > 0;)
        if (kFloatNames[i].code == siCode) return kFloatNames[i].name;
    return nullptr;
}

int32_t os_FaultKind(int signo, int siCode) {
    if (signo == SIGSEGV) return OsException::AccessViolation;
    if (signo == SIGFPE) {
        if (siCode == FPE_INTDIV) return OsException::IntegerDivide;
        if (isFloatCode(siCode)) return OsException::FloatingPoint;
    }
    return OsException::Other;
}

OsModuleInfo os_GetModuleOfAddress(const void* address) {
    OsModuleInfo module;
    Dl_info info;
    if (dladdr(address, &info) != 0 && info.dli_fname && info.dli_fname[0]) {
        module.path = info.dli_fname;
        module.base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
    return module;
}

std::string os_FormatFaultText(int signo, int siCode, uintptr_t faultAddress, const std::string& modulePath,
                               uintptr_t moduleBase) {
    std::string module = "unknown";
    if (!modulePath.empty()) {
        size_t slash = modulePath.find_last_of('/');
        module = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
    } else {
        moduleBase = 0;
    }

    std::string description;
    switch (os_FaultKind(signo, siCode)) {
    case OsException::AccessViolation: description = "An access violation"; break;
    case OsException::FloatingPoint:
        if (const char* name = os_FloatExceptionName(siCode))
            description = std::string("A floating point exception (") + name + ")";
        else
            description = "A floating point exception";
        break;
    case OsException::IntegerDivide: description = "An integer divide by zero exception"; break;
    default: description = "An unexpected exception"; break;
    }

    char tail[128];
    std::snprintf(tail, sizeof tail, " occurred at %" PRIxPTR " in ", faultAddress);
    char base[40];
    std::snprintf(base, sizeof base, " base %" PRIxPTR, moduleBase);
    return description + tail + module + base;
}

OsException os_MakeFaultException(int signo, int siCode, uintptr_t faultAddress) {
    OsException e(uint32_t(signo), nullptr);
    e.kind = os_FaultKind(signo, siCode);
    e.faultSubcode = siCode;
    e.faultAddress = faultAddress;
    OsModuleInfo module = os_GetModuleOfAddress(reinterpret_cast<const void*>(faultAddress));
    e.setText(os_FormatFaultText(signo, siCode, faultAddress, module.path, module.base).c_str());
    if (e.kind == OsException::FloatingPoint) {
        // Traps enabled by the faulting code stay enabled otherwise, and the
        // next harmless overflow would fault again.
        std::feclearexcept(FE_ALL_EXCEPT);
        std::fesetenv(FE_DFL_ENV);
    }
    return e;
}

OsExceptionTranslator::OsExceptionTranslator() {
    // A stack overflow faults with no stack left to run a handler on: give
    // the thread one of its own (unless it has one already, as sanitizers
    // install). The handler builds a text and starts the unwinding there.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        const size_t size = kAltStackSize;
        stack_ = std::malloc(size);
        if (stack_) {
            stack_t ours{};
            ours.ss_sp = stack_;
            ours.ss_size = size;
            if (sigaltstack(&ours, &previousStack_) != 0) {
                std::free(stack_);
                stack_ = nullptr;
            }
        }
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = faultHandler;
    // SA_NODEFER: the handler never returns, so the signal must not stay
    // blocked after the exception has left it.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < SignalCount; ++i) sigaction(kFaultSignals[i], &action, &previous_[i]);
}

OsExceptionTranslator::~OsExceptionTranslator() {
    for (int i = 0; i < SignalCount; ++i) sigaction(kFaultSignals[i], &previous_[i], nullptr);
    if (stack_) {
        sigaltstack(&previousStack_, nullptr);
        std::free(stack_);
    }
}
