// Built with -fnon-call-exceptions, like the engine code it stands for.
#include "platform/os/OsFault.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <dlfcn.h>
#include <string>

namespace {

// One row of the table: a signal and its si_code go in, the expected kind and the opening words of
// the text come out. The address and module part is the same for all rows, so the test adds it
// itself.
struct TextCase {
    int signo;
    int siCode;
    int kind;
    const char* description;
};

class FaultText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FaultText, KindAndDescriptionFollowSignalAndCode) {
    const TextCase& c = GetParam();
    EXPECT_EQ(os_FaultKind(c.signo, c.siCode), c.kind);
    // The formatter prints both numbers in hex without a prefix and keeps only what follows the
    // last slash of the path, so 0x4a2f0 reads 4a2f0 and the module reads libdev.so.
    std::string text = os_FormatFaultText(c.signo, c.siCode, 0x4a2f0, "/opt/halvern/bin/libdev.so", 0x40000);
    EXPECT_EQ(text, std::string(c.description) + " occurred at 4a2f0 in libdev.so base 40000");
}

// The less obvious rows are the fall-through ones. FPE_FLTRES counts as floating point but has no
// row in the name table, so the parentheses disappear. FPE_INTOVF arrives with SIGFPE yet is
// neither a divide nor a floating-point code, and SIGBUS is not grouped with SIGSEGV, so both end
// as Other.
INSTANTIATE_TEST_SUITE_P(
    AllSignals, FaultText,
    ::testing::Values(
        TextCase{SIGSEGV, SEGV_MAPERR, OsException::AccessViolation, "An access violation"},
        TextCase{SIGSEGV, SEGV_ACCERR, OsException::AccessViolation, "An access violation"},
        TextCase{SIGFPE, FPE_FLTDIV, OsException::FloatingPoint, "A floating point exception (divide by zero)"},
        TextCase{SIGFPE, FPE_FLTINV, OsException::FloatingPoint, "A floating point exception (invalid operation)"},
        TextCase{SIGFPE, FPE_FLTOVF, OsException::FloatingPoint, "A floating point exception (overflow)"},
        TextCase{SIGFPE, FPE_FLTUND, OsException::FloatingPoint, "A floating point exception (underflow)"},
        TextCase{SIGFPE, FPE_FLTRES, OsException::FloatingPoint, "A floating point exception"},
        TextCase{SIGFPE, FPE_INTDIV, OsException::IntegerDivide, "An integer divide by zero exception"},
        TextCase{SIGFPE, FPE_INTOVF, OsException::Other, "An unexpected exception"},
        TextCase{SIGBUS, BUS_ADRERR, OsException::Other, "An unexpected exception"},
        TextCase{SIGILL, ILL_ILLOPC, OsException::Other, "An unexpected exception"}));

TEST(FaultText, FullWidthAddressesAndUnknownModule) {
    // Addresses above 4 GiB must not be cut to 32 bits.
    EXPECT_EQ(os_FormatFaultText(SIGSEGV, SEGV_MAPERR, 0x7ffdeadbeef0ULL, "/lib/x86_64-linux-gnu/libc.so.6",
                                 0x7ffd00000000ULL),
              "An access violation occurred at 7ffdeadbeef0 in libc.so.6 base 7ffd00000000");
    // No module: "unknown" and base 0, whatever base was passed.
    EXPECT_EQ(os_FormatFaultText(SIGSEGV, SEGV_MAPERR, 0x10, "", 0x1234),
              "An access violation occurred at 10 in unknown base 0");
}

// No module covers address 0x10, so the lookup leaves the path empty and the base 0, and the built
// exception must carry that through to its text.
TEST(FaultText, AddressOutsideEveryModule) {
    EXPECT_TRUE(os_GetModuleOfAddress(reinterpret_cast<const void*>(0x10)).path.empty());
    OsException e = os_MakeFaultException(SIGILL, ILL_ILLOPC, 0x10);
    EXPECT_EQ(e.kind, OsException::Other);
    EXPECT_STREQ(e.what(), "An unexpected exception occurred at 10 in unknown base 0");
    EXPECT_EQ(e.exceptionCode, uint32_t(SIGILL));
}

// A null name does not mean the code is no floating-point fault: os_FaultKind still classes
// FPE_FLTRES as one, and the formatter then drops the name.
TEST(FaultText, FloatNameTableHasOnlyLinuxCodes) {
    EXPECT_STREQ(os_FloatExceptionName(FPE_FLTOVF), "overflow");
    EXPECT_EQ(os_FloatExceptionName(FPE_FLTRES), nullptr);
    EXPECT_EQ(os_FloatExceptionName(FPE_INTDIV), nullptr);
}

// Opaque inputs so the compiler cannot see the fault coming and replace it
// with a trap instruction. The sanitizers are kept out of the faulting
// functions: the point is the hardware fault, not the diagnosis.
volatile int* volatile gNull = nullptr;
volatile int gSink = 0;
volatile int gZero = 0;
// Ten times this value is 1e309, beyond the largest double of about 1.8e308, so the product in
// overflow() has to overflow.
volatile double gHuge = 1e308;

__attribute__((no_sanitize("undefined", "address"))) void readThroughNull() { gSink = *gNull; }
// Relies on a processor that traps integer division by zero, as x86 does with SIGFPE and
// FPE_INTDIV.
__attribute__((no_sanitize("undefined", "address"))) void divideByZero() { gSink = 7 / gZero; }

// Finds the module through the address of a function defined here and cuts the path after its last
// slash, as the formatter does, so the two names can be compared. A path without a slash is kept
// whole, because npos + 1 wraps to 0.
std::string thisModuleName() {
    Dl_info info;
    dladdr(reinterpret_cast<void*>(&readThroughNull), &info);
    std::string path = info.dli_fname;
    return path.substr(path.find_last_of('/') + 1);
}

TEST(FaultTranslation, NullDereferenceBecomesAccessViolation) {
    OsExceptionTranslator translator;
    try {
        // Gives this frame a destructor to run, so the exception has to unwind through real
        // cleanup on its way from the fault to the catch.
        std::string local = "cleaned up on unwind";
        readThroughNull();
        FAIL() << "no fault";
    } catch (const OsException& e) {
        EXPECT_EQ(e.kind, OsException::AccessViolation);
        EXPECT_EQ(e.exceptionCode, uint32_t(SIGSEGV));
        std::string text = e.what();
        EXPECT_EQ(text.rfind("An access violation occurred at ", 0), 0u) << text;
        // The faulting instruction lies in this test program.
        EXPECT_NE(text.find(" in " + thisModuleName() + " base "), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    // A second fault is translated too: the signal is not left blocked.
    EXPECT_THROW(readThroughNull(), OsException);
}

TEST(FaultTranslation, IntegerDivisionByZero) {
    OsExceptionTranslator translator;
    try {
        divideByZero();
        FAIL() << "no fault";
    } catch (const OsException& e) {
        EXPECT_EQ(e.kind, OsException::IntegerDivide);
        EXPECT_EQ(std::string(e.what()).rfind("An integer divide by zero exception occurred at ", 0), 0u) << e.what();
    }
}

__attribute__((no_sanitize("undefined", "address"))) void overflow() {
    volatile double r = gHuge * 10.0;
    (void)r;
}

TEST(FaultTranslation, FloatingPointOverflowTrapLeavesUsableUnit) {
    OsExceptionTranslator translator;
    // Overflow is masked by default and would quietly give infinity; unmasking it turns the
    // multiplication into a SIGFPE.
    feenableexcept(FE_OVERFLOW);
    try {
        overflow();
        // Reached only when no fault came. The traps are masked again before FAIL returns, so they
        // cannot disturb later tests.
        fedisableexcept(FE_ALL_EXCEPT);
        FAIL() << "no fault";
    } catch (const OsException& e) {
        EXPECT_EQ(e.kind, OsException::FloatingPoint);
        EXPECT_EQ(std::string(e.what()).rfind("A floating point exception (overflow) occurred at ", 0), 0u) << e.what();
    }
    // The handler is left by a throw, not by a return, so the interrupted state with its trap
    // enabled is not restored. What remains is the default environment set by
    // os_MakeFaultException, with no trap enabled.
    EXPECT_EQ(fegetexcept(), 0);
    // The same product that faulted above must now give infinity without a signal; the flag it
    // raises is cleared afterwards.
    volatile double again = gHuge * 10.0;
    EXPECT_TRUE(std::isinf(again));
    std::feclearexcept(FE_ALL_EXCEPT);
}

bool gPreviousRan = false;
void previousHandler(int) { gPreviousRan = true; }

TEST(FaultTranslation, DestructorRestoresPreviousHandler) {
    struct sigaction mine {
    }, old{};
    mine.sa_handler = previousHandler;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGFPE, &mine, &old);
    {
        // The inner block ends the translator's life before the handler is queried below, so its
        // destructor has already put previousHandler back.
        OsExceptionTranslator translator;
        EXPECT_THROW(divideByZero(), OsException);
    }
    struct sigaction now {};
    sigaction(SIGFPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &previousHandler);
    // raise returns only after the handler has run in this thread, so the flag can be read at
    // once. The handler may simply return here, since no faulting instruction waits to be executed
    // again.
    raise(SIGFPE);
    EXPECT_TRUE(gPreviousRan);
    // Puts back the action found at the start, so later tests do not inherit previousHandler.
    sigaction(SIGFPE, &old, nullptr);
}

}  // namespace
