/*
 * Keeps an owned, singly linked chain of texts together with its count. Each change to the chain
 * updates both, and clear is the common way to release nodes, used by both assignments before they
 * take new content. The formatted helpers build the whole text first and then put it at the head,
 * so the latest message is read first.
 */
#include "platform/brismol/StringList.h"

#include <cstdarg>

StringList& StringList::operator=(const StringList& other) {
    // Without this test, clear would destroy the source before it is copied.
    if (this == &other) return *this;
    clear();
    // Points at the link to fill next, at first head itself, so the first node needs no special
    // case and the order is kept.
    StringListNode** tail = &head;
    for (StringListNode* n = other.head; n; n = n->next) {
        *tail = new StringListNode{n->text, nullptr};
        tail = &(*tail)->next;
        ++count;
    }
    return *this;
}

StringList& StringList::operator=(StringList&& other) noexcept {
    if (this == &other) return *this;
    clear();
    head = other.head;
    count = other.count;
    // The nodes now belong to this list; the source must let go of them or both destructors would
    // delete them.
    other.head = nullptr;
    other.count = 0;
    return *this;
}

StringListNode* StringList::prepend(const char* text) {
    head = new StringListNode{JString(text), head};
    ++count;
    return head;
}

StringListNode* StringList::append(const char* text) {
    StringListNode** tail = &head;
    while (*tail) tail = &(*tail)->next;
    *tail = new StringListNode{JString(text), nullptr};
    ++count;
    return *tail;
}

bool StringList::contains(const char* text, bool ignoreCase) const {
    for (StringListNode* n = head; n; n = n->next)
        if (ignoreCase ? n->text.equalsNoCase(text) : n->text == text) return true;
    return false;
}

void StringList::clear() {
    while (head) {
        // Read before the delete, since the node's link is gone afterwards.
        StringListNode* next = head->next;
        delete head;
        head = next;
    }
    count = 0;
}

namespace {
void prependFormatted(StringList& list, const char* format, va_list args) {
    JString text;
    text.vsprintf(format, args);
    list.prepend(text.c_str());
}
}  // namespace

void sp_AddError(StringList& list, const char* format, ...) {
    va_list args;
    va_start(args, format);
    prependFormatted(list, format, args);
    va_end(args);
}

void sp_WriteErrorList(StringList& list, const char* format, ...) {
    va_list args;
    va_start(args, format);
    prependFormatted(list, format, args);
    va_end(args);
}
