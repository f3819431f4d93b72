// The piecewise-linear source language: a definition text parsed into a
// tree of data blocks (points, sequences, repeated groups, generated sine and
// pulse blocks) that yields its points one at a time, forward in time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/brismol/JString.h"

// Evaluates the expressions written in braces.
class Evaluator {
public:
    virtual ~Evaluator() = default;
    // 0 with the number; 1 or 2 for a failure (the text is the message).
    virtual int evaluate(const JString& text, double* number) = 0;
    virtual int substitute(const JString& in, JString* out) = 0;
};

// The sources' evaluator: every expression reads as 0.
class DummyEvaluator : public Evaluator {
public:
    int evaluate(const JString&, double* number) override {
        *number = 0.0;
        return 0;
    }
    int substitute(const JString& in, JString* out) override {
        *out = in;
        return 0;
    }
};

struct PwlPoint {
    double time = 0.0;
    double value = 0.0;
    uint8_t relativeTime = 0;
    uint8_t relativeValue = 0;
};

class PwlDataBlock {
public:
    virtual ~PwlDataBlock() = default;
    // The next point into `p` (whose time is the previous point's on entry),
    // with x the time of the newest stream point; false when there is none.
    virtual bool nextPoint(PwlPoint& p, double x) = 0;
    virtual bool isFinished() = 0;
    virtual void reset() = 0;
    // 0 with an exact value; 5 or 6 when the caller interpolates; 1 not started.
    virtual int valueAt(double x, double& value) = 0;
};

// A generated block: its parameters, parsed from the block text, and its
// point generator.
class PwlUserSpec {
public:
    explicit PwlUserSpec(const char* name) : name_(name) {}
    virtual ~PwlUserSpec() = default;
    virtual PwlUserSpec* clone() const = 0;
    // 0, or 1 / 3 with the message in `error`.
    virtual int parse(const JString& text, JString* error) = 0;
    // 0 for a point, 4 at the end.
    virtual int nextPoint(double* time, double* value) = 0;
    // 0 with an exact value, 6 when the block has none.
    virtual int valueAt(double time, double* value) = 0;
    virtual void start(double time) = 0;
    const char* name() const { return name_; }

private:
    const char* name_;
};

class PwlSetDataBlock : public PwlDataBlock {
public:
    bool nextPoint(PwlPoint& p, double x) override;
    bool isFinished() override { return cursor_ >= children_.size(); }
    void reset() override;
    int valueAt(double x, double& value) override;
    void append(PwlDataBlock* block) {
        children_.push_back(block);
        cursor_ = 0;
    }
    bool empty() const { return children_.empty(); }

private:
    std::vector<PwlDataBlock*> children_;  // owned by the definition
    size_t cursor_ = 0;
    PwlDataBlock* current_ = nullptr;
};

struct CktCircuit;

class PwlsDefinition {
public:
    PwlsDefinition(const JString& text, Evaluator* evaluator, const std::vector<const PwlUserSpec*>* registry);
    // The circuit whose run-file opener finds the files of "file" items
    // (an embedded file of the netlist first); none: plain files.
    void setCircuit(CktCircuit* circuit) { circuit_ = circuit; }
    ~PwlsDefinition();
    PwlsDefinition(const PwlsDefinition&) = delete;
    PwlsDefinition& operator=(const PwlsDefinition&) = delete;

    // 0, or the code of the first failure (1, 2 or 3) with its text in `error`.
    int parse(JString* error);
    void reset();
    // The next point of the stream, scaled; (1e100, last value) after the end.
    int nextPoint(double* time, double* value);
    // The value at a scaled time inside the window: 0, or 5 when the time lies
    // outside it (the value of the nearest window point is given then).
    int valueAt(double x, double* value);
    // Time of the newest stream point, scaled.
    double newestTime() const { return window_[0] * timeScale_; }
    const JString& text() const { return text_; }

private:
    int readToken(const JString& text, size_t& pos, JString& token);
    int parseItem(const JString& text, size_t& pos, JString token, PwlDataBlock** block);
    int parseRepeat(const JString& text, size_t& pos, PwlDataBlock** block, int count, bool forever);
    int parseUserBlock(const JString& text, size_t& pos, const PwlUserSpec* prototype, PwlDataBlock** block);
    int readFile(const JString& name, PwlDataBlock** block);
    int fail(int code, const JString& message);
    template <class T, class... A>
    T* own(A&&... args);

    JString text_;
    CktCircuit* circuit_ = nullptr;
    Evaluator* evaluator_;
    const std::vector<const PwlUserSpec*>* registry_;
    std::unique_ptr<PwlSetDataBlock> root_;
    std::vector<std::unique_ptr<PwlDataBlock>> owned_;
    std::vector<std::unique_ptr<PwlUserSpec>> userBlocks_;
    double timeScale_ = 1.0;
    double valueScale_ = 1.0;
    double window_[3] = {-1e100, 0.0, 0.0};
    double values_[3] = {0.0, 0.0, 0.0};
    JString* error_ = nullptr;
};

// The generated-block prototypes ("sin", "pulse") and the sources' evaluator.
const std::vector<const PwlUserSpec*>* pwls_Registry();
Evaluator* pwls_DummyEvaluator();
// Number tests of the language: a digit first, or "-" (and "." when dots
// are allowed) followed by a digit.
bool pwls_IsNumber(const char* token, bool allowDot);
bool pwls_IsUserNumber(const char* token);
