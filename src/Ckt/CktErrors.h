#pragma once
// Per-circuit error and warning lists. Every text is stored once: a text
// already present (compared without regard to case) is not added again.
//
// Texts are printf formats: never pass user input (names, expressions,
// patterns) as the format itself, pass it as the argument of "%s".

#include <cstdarg>
#include <string>
#include <unordered_set>

#include "Ckt/CktLocalData.h"
#include "platform/brismol/StringList.h"

struct CktCircuit;

#if defined(__GNUC__)
#define HALVERN_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define HALVERN_PRINTF(fmtIndex, firstArg)
#endif

class CktErrorList : public CktLocalData {
public:
    static constexpr const char* kClassName = "CktErrorList";
    static int typeIndex;

    CktErrorList() = default;
    ~CktErrorList() override;
    CktErrorList(const CktErrorList&) = delete;
    CktErrorList& operator=(const CktErrorList&) = delete;

    // Put `text` at the head of the error (or warning) list unless an equal
    // text (ASCII case folding) is already there. Answers true when it was
    // added.
    bool addDistinct(bool warning, const char* text);
    void clearErrors();

    StringList errors;    // newest first
    StringList warnings;  // newest first
    // How many of the errors were reported with the run going on: they fail
    // the run's status but stop no pass (ckt_HasErrors leaves them out).
    int goOnErrors = 0;

private:
    // The folded texts of each list: a deck whose every instance fails
    // adds tens of thousands of texts, and a walk of the list per text
    // made that quadratic.
    std::unordered_set<std::string> errorsSeen, warningsSeen;
};

// The circuit's list object, created empty on first use (circuit not null).
CktErrorList* ckt_GetErrorList(CktCircuit* circuit);

// A null circuit means the most recently created live circuit
// (ckt_GetCurrentCircuit); with none alive the text is dropped.
void ckt_AddError(CktCircuit* circuit, const char* format, ...) HALVERN_PRINTF(2, 3);
void ckt_AddErrorV(CktCircuit* circuit, const char* format, va_list args) HALVERN_PRINTF(2, 0);
// An error the run outlives (a side file that cannot be written): listed
// like any other and failing the run's status at its end, but not counted by
// ckt_HasErrors, which the passes read as "stop now".
void ckt_AddErrorAndGoOn(CktCircuit* circuit, const char* format, ...) HALVERN_PRINTF(2, 3);
// Dropped when the circuit's option `nowarnings` is set.
void ckt_AddWarning(CktCircuit* circuit, const char* format, ...) HALVERN_PRINTF(2, 3);
void ckt_AddWarningV(CktCircuit* circuit, const char* format, va_list args) HALVERN_PRINTF(2, 0);
// Adds "Internal, module <module> line <line>:" directly followed by the
// formatted message. The whole text is limited to 1999 characters.
void ckt_AddInternalError(CktCircuit* circuit, const char* module, int line, const char* format, ...)
    HALVERN_PRINTF(4, 5);

// Deletes every error text (warnings stay); answers 1.
int ckt_ClearErrors(CktCircuit* circuit);
// True when an error that stops the run is listed (see ckt_AddErrorAndGoOn).
bool ckt_HasErrors(CktCircuit* circuit);
// The number of listed errors, those the run outlives included.
int ckt_ErrorCount(CktCircuit* circuit);
// Prepend copies of every text to the caller's list (not emptied first), so
// one call leaves the copied texts oldest first ahead of what was there.
int ckt_GetErrors(CktCircuit* circuit, StringList& out);
int ckt_GetWarnings(CktCircuit* circuit, StringList& out);

// Prints through the engine's default message handler (the function
// published as "getDefaultMessageHandler"); to stdout when none is published.
void ckt_VPrintMessage(const char* format, va_list args) HALVERN_PRINTF(1, 0);
