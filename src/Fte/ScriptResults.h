// Arguments and results of the engine's script functions: the texts a
// handler reads and the two ways a list of texts fills a result.
#pragma once

#include <strings.h>

#include <string>
#include <vector>

#include "platform/brismol/StringList.h"
#include "platform/gorlith/FuncDef.h"

// Text `index` of argument `arg`; empty when either is absent.
inline std::string fte_ArgText(const FuncArgs& args, int arg, int index = 0) {
    const char* const* t = args.stringData(arg);
    return t && index >= 0 && index < args.length(arg) && t[index] ? t[index] : "";
}

// An option word among all texts of the argument, letter case ignored.
inline bool fte_HasWord(const FuncArgs& args, int arg, const char* word) {
    const char* const* t = args.stringData(arg);
    for (int i = args.length(arg) - 1; t && i >= 0; --i)
        if (t[i] && strcasecmp(t[i], word) == 0) return true;
    return false;
}

// One slot per text, in order.
inline void fte_FillTexts(const std::vector<std::string>& texts, FuncResult& result) {
    char** slots = result.makeString(int(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) slots[i] = JString(texts[i].c_str()).detach();
}

// The list head into slot 0 (the list's order).
inline void fte_FillString(const StringList& list, FuncResult& result) {
    char** slots = result.makeString(list.count);
    int i = 0;
    for (StringListNode* n = list.head; n && i < list.count; n = n->next, ++i) slots[i] = n->text.detach();
}

// The list head into the last slot, backwards: slot 0 holds the text that
// was added first.
inline void fte_FillResultFromList(const StringList& list, FuncResult& result) {
    char** slots = result.makeString(list.count);
    int i = list.count - 1;
    for (StringListNode* n = list.head; n && i >= 0; n = n->next, --i) slots[i] = n->text.detach();
}
