// Line records and the messages attached to them.
#include "netlist/NetlistLine.h"

#include <cstdarg>

#include "platform/brismol/Paths.h"

JString NetlistLine::locationText() const {
    JString text = sp_GetFileName(fileName);
    text.appendf(",%d", lineNumber);
    return text;
}

// The first record whose definition accepts the key wins. Unlike hasLocalModel, this does not look
// at ref.found, so it can also return a candidate that is still unresolved.
bool NetlistLine::findLocalModel(const char* name, std::shared_ptr<LineModelDef>* out, int kind) const {
    ModelDefKey key;
    key.name = name;
    key.tokenId = tokenId;
    key.kind = kind;
    key.anyLetter = false;
    for (const LineModelRef& ref : localModels) {
        if (ref.def && ref.def->sameModel(key)) {
            if (out) *out = ref.def;
            return true;
        }
    }
    return false;
}

bool NetlistLine::hasLocalModel(const char* name) const {
    // kind and anyLetter stay at their defaults, 0 and false, so the key asks for the plain model.
    ModelDefKey key;
    key.name = name;
    key.tokenId = tokenId;
    for (const LineModelRef& ref : localModels)
        if (ref.found && ref.def && ref.def->sameModel(key)) return true;
    return false;
}

namespace {

// Appends rather than replaces, so earlier messages survive: an error "a" followed by a warning
// "b" leaves "*** ERROR *** a\n*** Warning *** b". The callers start args before the call, end it
// afterwards and set the flag themselves.
void appendMessage(NetlistLine& line, const char* prefix, const char* format, va_list args) {
    if (!line.message.empty()) line.message += "\n";
    line.message += prefix;
    JString text;
    text.vsprintf(format, args);
    line.message += text;
}

}  // namespace

void net_ReportLineError(NetlistLine& line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendMessage(line, "*** ERROR *** ", format, args);
    va_end(args);
    line.flags |= NetlistLine::HasError;
}

void net_ReportLineWarning(NetlistLine& line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendMessage(line, "*** Warning *** ", format, args);
    va_end(args);
    line.flags |= NetlistLine::HasWarning;
}

// With both flags set the error form wins, and several joined messages shrink to one. Run it after
// the last report on the line, because a later report appends its text as it stands.
void net_MaskHiddenMessage(NetlistLine& line) {
    if (!line.hidden() || line.message.empty()) return;
    line.message =
        line.hasError() ? "*** ERROR *** Error in protected text" : "*** Warning *** Warning in protected text";
}

JString net_FormatLineMessage(const NetlistLine& line) {
    JString out;
    if (line.message.empty()) return out;
    // Hidden text is never shown, not even beside its message.
    const char* shown = line.hidden() ? "<hidden>" : line.firstReadText.c_str();
    out.sprintf("%s(%d): %s\n", sp_GetFileName(line.fileName).c_str(), line.lineNumber, shown);
    out += line.message;
    out += "\n";
    return out;
}
