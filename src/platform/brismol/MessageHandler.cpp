/*
 * Formats printf-style messages into a text and hands it to the virtual emitText, so an override
 * of that one method redirects every call made through the handler; internal_error goes to
 * kz_printf instead.
 */
#include "platform/brismol/MessageHandler.h"

#include <cstdio>
#include <cstring>

#include "platform/brismol/JString.h"
#include "platform/brismol/Streams.h"

void MessageHandler::emitText(int kind, const char* text) {
    const char* prefix = kind == Warning ? "Warning: " : kind == Error ? "Error: " : "";
    const char* t = text ? text : "";
    const size_t n = std::strlen(t);
    std::fputs(prefix, stdout);
    std::fputs(t, stdout);
    // The length test comes first, so an empty or null text never indexes t[-1] and still prints a
    // line end.
    if (n == 0 || t[n - 1] != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}

void MessageHandler::vprintf(int kind, const char* format, va_list args) {
    JString text;
    text.vsprintf(format, args);
    emitText(kind, text.c_str());
}

void MessageHandler::printf(int kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(kind, format, args);
    va_end(args);
}

// A variadic function cannot pass its `...` on, so each forwarder hands vprintf a va_list.
#define HALVERN_MESSAGE_FORWARD(method, kind)              \
    void MessageHandler::method(const char* format, ...) { \
        va_list args;                                      \
        va_start(args, format);                            \
        vprintf(kind, format, args);                       \
        va_end(args);                                      \
    }
HALVERN_MESSAGE_FORWARD(info, Info)
HALVERN_MESSAGE_FORWARD(message, Info)
HALVERN_MESSAGE_FORWARD(warning, Warning)
HALVERN_MESSAGE_FORWARD(error, Error)
#undef HALVERN_MESSAGE_FORWARD

MessageHandler& sp_GetStdoutMessageHandler() {
    static DefaultMessageHandler handler;
    return handler;
}

void internal_error(const char* format, ...) {
    JString text;
    va_list args;
    va_start(args, format);
    text.vsprintf(format, args);
    va_end(args);
    if (!text.endsWith("\n")) text += "\n";
    // Passed as an argument, so a '%' in the finished text is not read as a format again.
    kz_printf("%s", text.c_str());
}
