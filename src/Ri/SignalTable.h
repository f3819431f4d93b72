// The deck's signal table: records that result output reads by name, such as
// the current into a subcircuit pin (named path + "#" + pin) with the pin
// currents inside whose sum it is; and the deck's trace requests.
//
// The table walks in a fixed order (buckets in index order, each from its
// newest entry), because the signal selection's choices follow that order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SignalRecord {
    std::string name;
    std::vector<std::string> members;  // alias names, in order
    // Written only by the signal selection.
    uint8_t matched = 0;
    uint8_t compute = 0;
    uint8_t covered = 0;
    int32_t kind = 0;  // 3 for a current
    int32_t refs = 1;
};

// A counted handle to a record; the record goes with its last handle.
class SignalRef {
public:
    // A new record that holds only the name (kind 0, no members).
    explicit SignalRef(const std::string& name);
    SignalRef(const SignalRef& other);
    SignalRef(SignalRef&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
    SignalRef& operator=(const SignalRef& other);
    SignalRef& operator=(SignalRef&& other) noexcept;
    ~SignalRef() { release(); }

    void release();
    SignalRecord* get() const { return record_; }
    SignalRecord* operator->() const { return record_; }

    // Before its marks change a shared record is copied, so that the other
    // holders keep theirs.
    void makePrivate();
    void resetMarks();
    void markMatched();

private:
    SignalRecord* record_ = nullptr;
};

class SignalTable {
public:
    SignalTable();
    // The record of that name (without regard to case), or null.
    SignalRef* find(const std::string& name);
    const SignalRef* find(const std::string& name) const;
    // The record of that name, made with `kind` when there is none.
    SignalRef& findOrAdd(const std::string& name, int kind);
    // Appends a member to the record of that name (a current, made when new).
    void addMember(const std::string& name, const std::string& member);
    int size() const { return count_; }
    void clear();

    template <class F>
    void forEach(F&& f) {
        for (auto& bucket : buckets_)
            for (auto it = bucket.rbegin(); it != bucket.rend(); ++it) f(*it);
    }

private:
    size_t bucketOf(const std::string& name) const;
    void grow();
    // Each bucket holds its entries oldest first; walks run from the back.
    std::vector<std::vector<SignalRef>> buckets_;
    int count_ = 0;
};

// One `.TRACE` line: the traced signal and its attribute pairs.
struct TraceRequest {
    std::string signal;
    std::vector<std::pair<std::string, std::string>> attributes;
    int32_t pairCount = 0;
    int32_t reserved = 0;
    uint8_t flag = 0;
};

// ".TRACE <signal> [key=value ...]": false with a message when no signal is
// named or a pair has no key.
bool ri_ParseTraceLine(const std::string& text, TraceRequest& out, std::string& error);
