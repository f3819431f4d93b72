/*
 * Collects error and warning texts per circuit and answers whether the run should stop. Reports
 * are formatted, then pass through addDistinct, which drops repeats before the text reaches a
 * list. The stop test compares the number of listed errors with the goOnErrors counter, so list,
 * seen set and counter must change together. Printing through the message handler is separate and
 * touches no list.
 */
#include "Ckt/CktErrors.h"

#include <cstdio>
#include <strings.h>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/MessageHandler.h"

int CktErrorList::typeIndex = CktLocalData::allocateTypeIndex();

CktErrorList::~CktErrorList() {
    warnings.clear();
    errors.clear();
}

bool CktErrorList::addDistinct(bool warning, const char* text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The set holds the folded key while the list keeps the spelling first reported: after "Node
    // A", a later "NODE a" finds its key present and returns false.
    if (!(warning ? warningsSeen : errorsSeen).insert(std::move(folded)).second) return false;
    (warning ? warnings : errors).prepend(text);
    return true;
}

// Emptying the seen set lets the same error be listed again later. A goOnErrors left at 2 would
// make ckt_HasErrors miss the next two stopping errors, since 2 > 2 is false.
void CktErrorList::clearErrors() {
    errors.clear();
    errorsSeen.clear();
    goOnErrors = 0;
}

CktErrorList* ckt_GetErrorList(CktCircuit* circuit) { return ckt_GetLocalData<CktErrorList>(circuit); }

namespace {

CktCircuit* resolve(CktCircuit* circuit) { return circuit ? circuit : ckt_GetCurrentCircuit(); }

void addFormatted(CktCircuit* circuit, bool warning, const char* format, va_list args) {
    CktErrorList* list = ckt_GetErrorList(circuit);
    if (!list) return;
    JString text;
    text.vsprintf(format ? format : "", args);
    list->addDistinct(warning, text.c_str());
}

// A circuit without an option record counts as not silenced.
bool warningsSilenced(CktCircuit* circuit) { return circuit->options && circuit->options->nowarnings; }

// Every circuit list is the same for copying out: newest first in the
// object, so prepending leaves one call's copies oldest first.
int copyList(const StringList& from, StringList& out) {
    for (StringListNode* node = from.head; node; node = node->next) out.prepend(node->text.c_str());
    return 1;
}

}  // namespace

void ckt_AddErrorV(CktCircuit* circuit, const char* format, va_list args) {
    circuit = resolve(circuit);
    if (!circuit) return;
    addFormatted(circuit, false, format, args);
}

void ckt_AddError(CktCircuit* circuit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ckt_AddErrorV(circuit, format, args);
    va_end(args);
}

void ckt_AddErrorAndGoOn(CktCircuit* circuit, const char* format, ...) {
    circuit = resolve(circuit);
    if (!circuit) return;
    CktErrorList* list = ckt_GetErrorList(circuit);
    if (!list) return;
    va_list args;
    va_start(args, format);
    JString text;
    text.vsprintf(format ? format : "", args);
    va_end(args);
    // Only a text really added may raise the counter. With one stopping error and one go-on text
    // reported twice, the count is 2 and goOnErrors 1, so the run still stops; counting the repeat
    // would give 2 > 2 and hide the stopping error.
    if (list->addDistinct(false, text.c_str())) ++list->goOnErrors;
}

void ckt_AddWarningV(CktCircuit* circuit, const char* format, va_list args) {
    circuit = resolve(circuit);
    // Tested before formatting, so a silenced warning leaves no key in the seen set.
    if (!circuit || warningsSilenced(circuit)) return;
    addFormatted(circuit, true, format, args);
}

void ckt_AddWarning(CktCircuit* circuit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ckt_AddWarningV(circuit, format, args);
    va_end(args);
}

void ckt_AddInternalError(CktCircuit* circuit, const char* module, int line, const char* format, ...) {
    // Unlike the other reporting functions, a null circuit is not replaced by the current one
    // here; the text is dropped.
    if (!circuit) return;
    // Prefix, message and terminator share one bounded buffer; a longer
    // message is cut rather than overrunning it.
    char buffer[2000];
    int used = std::snprintf(buffer, sizeof buffer, "Internal, module %s line %d:", module ? module : "", line);
    if (used < 0) used = 0;
    // snprintf returns the length the full prefix needs, so a long module name can push `used`
    // past the buffer; without this test the remaining size would wrap round to a huge value.
    if (static_cast<size_t>(used) < sizeof buffer) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer + used, sizeof buffer - static_cast<size_t>(used), format ? format : "", args);
        va_end(args);
    }
    if (CktErrorList* list = ckt_GetErrorList(circuit)) list->addDistinct(false, buffer);
}

int ckt_ClearErrors(CktCircuit* circuit) {
    if (CktErrorList* list = ckt_GetErrorList(circuit)) list->clearErrors();
    return 1;
}

bool ckt_HasErrors(CktCircuit* circuit) {
    CktErrorList* list = ckt_GetErrorList(circuit);
    return list && list->errors.count > list->goOnErrors;
}

int ckt_ErrorCount(CktCircuit* circuit) {
    CktErrorList* list = ckt_GetErrorList(circuit);
    return list ? list->errors.count : 0;
}

int ckt_GetErrors(CktCircuit* circuit, StringList& out) {
    CktErrorList* list = ckt_GetErrorList(circuit);
    return list ? copyList(list->errors, out) : 1;
}

int ckt_GetWarnings(CktCircuit* circuit, StringList& out) {
    CktErrorList* list = ckt_GetErrorList(circuit);
    return list ? copyList(list->warnings, out) : 1;
}

void ckt_VPrintMessage(const char* format, va_list args) {
    using HandlerGetter = MessageHandler* (*)();
    MessageHandler* handler = nullptr;
    // The getter is looked up by name on every call, and its result may be null, which also leads
    // to stdout.
    if (auto getter = reinterpret_cast<HandlerGetter>(sp_FindDynamicFunction("getDefaultMessageHandler")))
        handler = getter();
    if (!handler) handler = &sp_GetStdoutMessageHandler();
    handler->vprintf(MessageHandler::Info, format ? format : "", args);
}
