// Processor faults of the engine's thread (SIGSEGV, SIGBUS, SIGFPE, SIGILL)
// become OsException, thrown where the fault happened.
//
// Throwing out of a signal handler only unwinds cleanly through frames that
// were compiled with -fnon-call-exceptions (the faulting instruction must be
// covered by its function's call-site table). The engine folders that may
// fault are built with that flag; code built without it still unwinds when
// the faulting function has nothing to clean up.
#pragma once

#include "platform/os/Exceptions.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

// Name of a floating-point fault sub-code (si_code of SIGFPE), or nullptr
// when the code names no specific floating-point fault.
const char* os_FloatExceptionName(int siCode);

// Kind code of a fault: OsException::AccessViolation, FloatingPoint,
// IntegerDivide or Other.
int32_t os_FaultKind(int signo, int siCode);

// Module (shared object or executable) holding the address: its file path and
// load base. Empty path and base 0 when no module contains it.
struct OsModuleInfo {
    std::string path;
    uintptr_t base = 0;
};
OsModuleInfo os_GetModuleOfAddress(const void* address);

// The one-line text of a fault, e.g.
// "An access violation occurred at 55d0c1a2b3c4 in halvern base 55d0c1a00000".
// modulePath empty means no module holds the address ("unknown", base 0).
std::string os_FormatFaultText(int signo, int siCode, uintptr_t faultAddress, const std::string& modulePath,
                               uintptr_t moduleBase);

// Builds the exception for a fault at the given code address: kind, text,
// signal number and sub-code. Resets the floating-point environment after a
// floating-point fault so that the unit is usable again.
OsException os_MakeFaultException(int signo, int siCode, uintptr_t faultAddress);

// Scope object: installs the fault handlers on construction and restores
// the previous ones on destruction. The handlers run on an alternate signal
// stack of the thread, so that a stack overflow still becomes the fault's
// exception instead of a silent end of the process.
class OsExceptionTranslator {
public:
    OsExceptionTranslator();
    ~OsExceptionTranslator();
    OsExceptionTranslator(const OsExceptionTranslator&) = delete;
    OsExceptionTranslator& operator=(const OsExceptionTranslator&) = delete;

    static constexpr int SignalCount = 4;

private:
    struct sigaction previous_[SignalCount];
    stack_t previousStack_{};
    void* stack_ = nullptr;  // ours, when the thread had none
};
