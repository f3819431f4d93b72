// Named hooks and published functions. Both registries are created on first
// use so that static registration objects in any translation unit are safe.
#pragma once

#include "platform/brismol/JString.h"

// Hook form: one untyped argument (may be null), no result.
using AutoFunction = void (*)(void* argument);

// Static registration of a hook under a name. Hooks of one name run by
// ascending `order`, then in registration order. The destructor
// unregisters.
class AutoFunc {
public:
    AutoFunc(const char* name, AutoFunction function, int order = 0);
    ~AutoFunc();
    AutoFunc(const AutoFunc&) = delete;
    AutoFunc& operator=(const AutoFunc&) = delete;

private:
    AutoFunction function_;
    JString name_;
};

// Runs every hook registered under `name` (case ignored) with `argument`.
// Hooks run over a snapshot, so a hook may register or remove others.
// Returns the number of hooks run.
int executeAutoFunction(const char* name, void* argument = nullptr);
// Text argument: the hooks receive a pointer to the text's characters
// (const char*). Passing nullptr picks the untyped form.
int executeAutoFunction(const char* name, const JString& argumentText);

// Publishes a function pointer under a name for the outside libraries
// (e.g. "outputToStdout"). A later publication of a name replaces the
// earlier; the destructor withdraws it when it is still the published one.
class MakeDynamicFunction {
public:
    template <typename R, typename... A>
    MakeDynamicFunction(R (*function)(A...), const char* name)
        : MakeDynamicFunction(reinterpret_cast<void*>(function), name) {}
    MakeDynamicFunction(void* function, const char* name);
    ~MakeDynamicFunction();
    MakeDynamicFunction(const MakeDynamicFunction&) = delete;
    MakeDynamicFunction& operator=(const MakeDynamicFunction&) = delete;

private:
    void* function_;
    JString name_;
};

// The function published under `name` (case ignored), or null.
void* sp_FindDynamicFunction(const char* name);
template <typename F>
F sp_FindDynamicFunctionAs(const char* name) {
    return reinterpret_cast<F>(sp_FindDynamicFunction(name));
}
// Run-time form of MakeDynamicFunction (null withdraws).
void sp_PublishDynamicFunction(const char* name, void* function);
