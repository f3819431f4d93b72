// Singly linked list of texts, newest first: the message and name lists the
// netlist reader and the expression code pass around.
#pragma once

#include "platform/brismol/JString.h"

struct StringListNode {
    JString text;
    StringListNode* next = nullptr;
};

struct StringList {
    StringListNode* head = nullptr;
    int count = 0;

    StringList() = default;
    StringList(const StringList& other) { *this = other; }
    StringList(StringList&& other) noexcept : head(other.head), count(other.count) {
        other.head = nullptr;
        other.count = 0;
    }
    StringList& operator=(const StringList& other);  // deep copy, order kept
    StringList& operator=(StringList&& other) noexcept;
    ~StringList() { clear(); }

    // New entries go to the head.
    StringListNode* prepend(const char* text);
    StringListNode* add(const char* text) { return prepend(text); }
    // Appends at the tail (walks the list).
    StringListNode* append(const char* text);
    bool contains(const char* text, bool ignoreCase = false) const;
    // Removes every entry.
    void clear();
    bool empty() const { return head == nullptr; }

    struct iterator {
        StringListNode* node;
        JString& operator*() const { return node->text; }
        JString* operator->() const { return &node->text; }
        iterator& operator++() {
            node = node->next;
            return *this;
        }
        bool operator!=(const iterator& o) const { return node != o.node; }
        bool operator==(const iterator& o) const { return node == o.node; }
    };
    iterator begin() const { return {head}; }
    iterator end() const { return {nullptr}; }
};

// printf-style prepend of one text to a list.
void sp_AddError(StringList& list, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same, written for lists of reports.
void sp_WriteErrorList(StringList& list, const char* format, ...) __attribute__((format(printf, 2, 3)));
