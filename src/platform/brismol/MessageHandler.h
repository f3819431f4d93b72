// Message sink of commands and engine passes. Every convenience call
// formats its printf form and ends in the one virtual sink emitText.
#pragma once

#include <cstdarg>

class MessageHandler {
public:
    enum Kind : int { Info = 0, Warning = 1, Error = 2 };

    virtual ~MessageHandler() = default;

    // The sink. The base writes the text to standard output (warnings and
    // errors with "Warning: " / "Error: " in front) and ends it with a line
    // end when it has none.
    virtual void emitText(int kind, const char* text);

    void output(int kind, const char* text) { emitText(kind, text); }
    void vprintf(int kind, const char* format, va_list args);
    void printf(int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void message(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Writes to standard output: the base behaviour under its own name.
class DefaultMessageHandler : public MessageHandler {};

// Discards everything.
class NullMessageHandler : public MessageHandler {
public:
    void emitText(int, const char*) override {}
};

// A process-wide standard-output handler for code that has no other.
MessageHandler& sp_GetStdoutMessageHandler();

// Internal-failure report through kz_printf, e.g.
// internal_error("Error found in module %s, line %d", __FILE__, __LINE__).
void internal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
