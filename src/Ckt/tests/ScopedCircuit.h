#pragma once
// A circuit that lives as long as one test, and the circuit's message lists
// as plain strings for comparisons.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"

struct ScopedCircuit {
    CktCircuit* c = nullptr;
    explicit ScopedCircuit(const char* title = "test") { EXPECT_EQ(ckt_NewCircuit(&c, title, nullptr, 0), 0); }
    ~ScopedCircuit() { release(); }
    ScopedCircuit(const ScopedCircuit&) = delete;
    ScopedCircuit& operator=(const ScopedCircuit&) = delete;
    // Deletes the circuit before the end of the scope.
    void release() {
        if (c) ckt_DeleteCircuit(c);
        c = nullptr;
    }
    operator CktCircuit*() const { return c; }
};

inline std::vector<std::string> texts(const StringList& list) {
    std::vector<std::string> out;
    for (StringListNode* n = list.head; n; n = n->next) out.emplace_back(n->text.c_str());
    return out;
}

inline std::vector<std::string> errorsOf(CktCircuit* c) {
    StringList out;
    ckt_GetErrors(c, out);
    return texts(out);
}

inline std::vector<std::string> warningsOf(CktCircuit* c) {
    StringList out;
    ckt_GetWarnings(c, out);
    return texts(out);
}
