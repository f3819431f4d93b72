// Vector expressions and printed reports over the result store: the values
// the list file's printouts evaluate, the temporary vectors they define, and
// the table and group listings they write. Expressions read the last
// division of a group (the step just written).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The value of an expression: real or complex points (re, im interleaved)
// with the reference they stand against, when they have one.
struct VecValue {
    bool complex = false;
    std::vector<double> data;
    std::string scaleName;      // empty: no reference
    std::vector<double> scale;  // one real value per point
    size_t length() const { return complex ? data.size() / 2 : data.size(); }
};

// Temporary vectors ("name=expression" definitions) live in the innermost
// context and go when it is popped. Popping with none open does nothing.
void vec_PushContext();
void vec_PopContext();

// Evaluates `text` against the group named (empty: the current group).
// "name=expression" also defines a temporary of that name in the innermost
// context (an error without one). Operands: ":node" (its voltage),
// ":device#pin" (its current), Vec(':name'), the name of a vector of the
// group or of a temporary, numbers with scale factors (2.2k, 1meg, 10u) and
// [a,b,...] lists. Operators, lowest precedence first: comparisons (< <= >
// >= == != <>, 1 or 0; order by real parts), + -, * /, a leading - or +,
// powers (^ or **, right to left: -2^2 is -4). Functions: mag, abs, ph
// (degrees), db (20 log10 of the magnitude), re, real, im, imag (these give
// real values), sqrt, exp, log and ln (natural), log10, pow(x, y) and
// Interp(v, step, -1, [0,1]), which resamples v at every step from its first
// to its last reference value, linearly: the operands of v are resampled
// and v evaluated over them. All work point by point (a single value stands
// for every point), in complex arithmetic when an operand is complex or a
// real one leaves the real domain (sqrt(-4) is 2j). False with the reason in
// `error` when it cannot be evaluated.
bool vec_Evaluate(VecValue& result, const std::string& text, const std::string& group, std::string* error = nullptr);
// The value as one text: a real "%g", a complex "re+imj" ("re-imj"); a vector
// of several points gives them separated by blanks.
bool vec_EvaluateText(std::string& text, const std::string& expression, const std::string& group);

// Names of the vectors of the group's last division, in order (empty name:
// the current group); nothing when there is no such group.
std::vector<std::string> vec_GetVectorsInGroup(const std::string& group);

// The folder of the engine's temporary data: $TMPDIR, else /tmp.
std::string vec_ResolveTempDataDir();

// Destroys every group of the collection (the holders keep theirs).
void vec_DestroyAllGroups();

// A run's data collection: the name it was opened with until it is closed.
// Opening another replaces it. False for an empty name.
bool vec_OpenCollection(const std::string& name, bool flag);
void vec_CloseCollection();
std::string vec_GetCollection();

struct VecPrintOptions {
    unsigned char flags[4] = {0, 0, 0, 0};
    int digits = 13;  // significant digits of every number
};

// Tabulates the vectors named in `vectorList` (separated by blanks) under
// `labels`: a first column of the first vector's reference when it has one,
// then one column per real vector, two (label(re), label(im)) per complex
// one; each column digits + 9 characters wide. A point a shorter vector
// lacks is left blank. False (nothing written) when a name is unknown.
bool vec_OutputVectors(const std::string& vectorList, const std::vector<std::string>& labels,
                       const VecPrintOptions& options, FILE* stream, int width);

// Lists every vector of the group's last division (empty name: the current
// group) as "name = value" lines, one value per point, leaving out the
// names in `leaveOut` (case ignored). The group itself is not changed.
bool vec_DisplayVectorsGroup(const std::string& group, FILE* stream, const std::vector<std::string>& leaveOut);
