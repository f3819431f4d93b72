// The two script functions of the plug-in and the declaration list through
// which the host learns them. No Qt: the editor's Qt side is a module of
// its own (QtModule.h).
#pragma once

#include "platform/frandel/Udf.h"

#include <string>
#include <vector>

// Head of the declaration list: MenuModifierStringSplit, MenuModifier, null.
UdfFunctionDecl* menu_DeclarationHead();
// The plug-in's copy of the host's callback table (all null until assigned).
void menu_AssignCallbacks(const UdfHostCallbacks* callbacks);

// Argument `index` as strings: null and 0 when it was not passed or is not
// an array of strings.
const char* const* menu_GetStringArrayArg(UdfCallFrame* frame, int index, int32_t* count);
// n result slots through the frame's allocator; null when it gives none.
UdfValue* menu_AllocStringArrayResult(UdfCallFrame* frame, int32_t n);
// Calls the host's help service with ("context", topic, 0); 0 without one.
int32_t menu_ShowHelpContext(int32_t topic);

// The non-empty parts of text split at every separator (an empty separator
// parts every character).
std::vector<std::string> menu_SplitString(const std::string& text, const std::string& separator);

int32_t menu_MenuModifierFunction(UdfCallFrame* frame);
int32_t menu_MenuModifierStringSplitFunction(UdfCallFrame* frame);
