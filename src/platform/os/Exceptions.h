// Engine exception types shared by every layer. Processor faults become
// OsException; failures inside device passes and analyses throw
// OrvaneException. Catch sites that treat a fault as a failed step test the
// kind (1 floating-point fault, 2 numeric failure of the step).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

class OrvaneException {
public:
    static constexpr int TextSize = 1000;

    OrvaneException() { text[0] = 0; }
    OrvaneException(int32_t k, const char* message) : kind(k) { setText(message); }
    virtual ~OrvaneException() = default;

    void setText(const char* message) { std::snprintf(text, sizeof text, "%s", message ? message : ""); }
    const char* what() const { return text; }

    // The kinds a catch site treats as a failed step rather than a fault of
    // the program; every other kind travels on.
    static constexpr int32_t FloatingPointFault = 1;
    static constexpr int32_t NumericFailure = 2;
    bool failsTheStep() const { return kind == FloatingPointFault || kind == NumericFailure; }

    int32_t kind = 0;
    char text[TextSize];
};

class OsException : public OrvaneException {
public:
    enum Kind : int32_t { AccessViolation = 0, FloatingPoint = 1, IntegerDivide = 3, Other = 4 };

    OsException() = default;
    OsException(uint32_t code, const void* pointers) : exceptionCode(code), exceptionPointers(pointers) {}

    uint32_t exceptionCode = 0;               // platform fault code (signal number on Linux, see os layer)
    const void* exceptionPointers = nullptr;  // platform fault record; null on Linux, where the
                                              // signal's record dies with the handler frame
    int32_t faultSubcode = 0;                 // si_code of the signal (Linux)
    uintptr_t faultAddress = 0;               // address of the faulting instruction
};
