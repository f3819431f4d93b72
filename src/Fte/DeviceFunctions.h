// Parameter values of the current circuit as text, for the script functions.
#pragma once

#include "platform/brismol/JString.h"

struct CktCircuit;
struct GENinstance;
struct GENmodel;

// Reals in engineering form with 6 digits, integers and flags in decimal,
// strings as they are, other types as an empty text; false when the name is
// no parameter of the type or the ask fails.
bool fte_AskInstanceParamText(CktCircuit* circuit, const char* name, int type, GENinstance* instance, JString& out);
bool fte_AskModelParamText(CktCircuit* circuit, const char* name, int type, GENmodel* model, JString& out);
// Sets a parameter from text by its type (reals in engineering form,
// integers and flags by atoi, strings interned); false when the name is no
// parameter of the type, the type has no text form, a real's text is no
// number, or the device refuses the value.
bool fte_SetInstanceParamText(CktCircuit* circuit, const char* name, int type, GENinstance* instance,
                              const char* text, int index);
bool fte_SetModelParamText(CktCircuit* circuit, const char* name, int type, GENmodel* model, const char* text,
                           int index);
