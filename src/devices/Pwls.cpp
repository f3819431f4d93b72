/*
 * Turns a text description of a piecewise-linear waveform into a tree of point blocks and plays it
 * back breakpoint by breakpoint. parse() reads tokens and appends single points, repeated groups,
 * file contents and generated sine or pulse blocks to a root set. nextPoint() pulls a later point
 * out of that tree and shifts it into a window of three points; valueAt() works inside that
 * window, so its reach depends on how far nextPoint() has gone. Call parse() before either;
 * reset() rewinds without parsing again. Blocks are linked by raw pointers, and the definition
 * owns the objects behind them.
 */
#include "devices/Pwls.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <strings.h>
#include <string>

#include "Ckt/CktRunFiles.h"
#include "platform/brismol/EngNumbers.h"

namespace {

// The text ran out before a token or item was complete. parse() and readFile() take it as a normal
// stop, while parseRepeat() reports an error if it meets the end where ENDREPEAT should be.
constexpr int kEnd = 4;
constexpr int kSyntax = 3;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegree = 0.017453292519943295;

// Characters outside this set separate tokens, so "(0,1)" reads as 0 and 1, and "freq=5" as freq
// and 5. The minus sign belongs to the word, which keeps "1e-3" in one piece.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; }

JString lower(const JString& s) {
    std::string t(s.c_str());
    // The cast matters: tolower() is undefined for a negative char, which bytes above 127 are
    // where char is signed.
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return JString(t.c_str());
}

double number(const JString& s) { return sp_ConvertEngToReal(s.c_str()); }

std::vector<std::string> splitBlanks(const JString& text) {
    std::vector<std::string> out;
    std::string cur;
    // The closing zero counts as a separator too, so the last word is stored before the loop ends.
    // Splitting on blanks alone is enough because parseUserBlock() joins its tokens with single
    // blanks.
    for (const char* p = text.c_str();; ++p) {
        if (*p == ' ' || *p == 0) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            if (*p == 0) break;
        } else {
            cur += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        }
    }
    return out;
}

// --- point blocks ----------------------------------------------------------------

class PwlSingleDataBlock : public PwlDataBlock {
public:
    PwlSingleDataBlock(double t, double v, bool relTime, bool relValue)
        : time_(t), value_(v), relTime_(relTime), relValue_(relValue) {}
    bool nextPoint(PwlPoint& p, double x) override {
        // x is the time of the previous point on the caller's scale, so a relative point of 2
        // after a point at 3 lands at 5.
        p.time = relTime_ ? x + time_ : time_;
        p.value = value_;
        p.relativeTime = relTime_;
        p.relativeValue = relValue_;
        return true;
    }
    // A single point is used up by one call. The set moves on because of this answer; without it
    // the same point would come back on each call.
    bool isFinished() override { return true; }
    void reset() override {}
    // Code 6 makes PwlsDefinition::valueAt() interpolate between its stored points instead.
    int valueAt(double, double&) override { return 6; }

private:
    double time_, value_;
    uint8_t relTime_, relValue_;
};

// A repeated group: each pass starts where the previous pass's last point
// lies. A pass that does not move the time line forward ends the group, so
// that an endless group always advances or ends.
class PwlRepeatDataBlock : public PwlDataBlock {
public:
    explicit PwlRepeatDataBlock(int count) : count_(count) {}
    PwlSetDataBlock& inner() { return inner_; }
    bool nextPoint(PwlPoint& p, double x) override {
        // -1 marks a group not yet entered. The incoming p.time then becomes the start of the
        // first pass, and the inner blocks see times counted from that start.
        if (passStart_ == -1) {
            passStart_ = p.time;
            p.time = 0;
        } else if (p.time != 0) {
            // On later calls p.time arrives on the outer scale and is moved to the scale of the
            // current pass, since an inner generated block takes it as its own start time.
            p.time -= passStart_;
        }
        for (;;) {
            if (!forever() && passes_ >= count_) return false;
            if (stalled_) return false;
            if (inner_.nextPoint(p, x - passStart_)) {
                p.time += passStart_;
                // One point beyond the start of the pass is enough to let another pass follow.
                if (p.time > passStart_) advanced_ = true;
                latest_ = p.time;
                return true;
            }
            // The inner set has run dry, so it is rewound whether or not another pass follows; the
            // count is tested at the top of the loop.
            inner_.reset();
            if (!advanced_) {
                // An empty pass, or one whose points all lie at its start.
                stalled_ = true;
                // Puts the time back on the outer scale, so that a block following in the same set
                // starts where this group stopped.
                p.time = passStart_;
                return false;
            }
            advanced_ = false;
            // Two passes over points at 1 and 2, entered at time 3, give 4 and 5, then start again
            // from 5 and give 6 and 7.
            passStart_ = latest_;
            ++passes_;
            p.time = 0;
        }
    }
    // passes_ goes up only when the inner set runs dry, so right after the last point this still
    // answers false. The next call of nextPoint() finds the end.
    bool isFinished() override { return stalled_ || (!forever() && passes_ >= count_); }
    void reset() override {
        passStart_ = -1;
        passes_ = 0;
        advanced_ = false;
        stalled_ = false;
        if (forever()) latest_ = 0;
        inner_.reset();
    }
    // Uses the same shift as nextPoint(), so inner blocks are asked on the scale of the pass in
    // progress.
    int valueAt(double x, double& value) override { return inner_.valueAt(x - passStart_, value); }

private:
    bool forever() const { return count_ < 0; }
    int count_;  // -1: forever
    int passes_ = 0;
    PwlSetDataBlock inner_;
    double passStart_ = -1;
    double latest_ = 0;
    bool advanced_ = false;
    bool stalled_ = false;
};

class PwlUserDefinedDataBlock : public PwlDataBlock {
public:
    explicit PwlUserDefinedDataBlock(PwlUserSpec* spec) : spec_(spec) {}
    bool nextPoint(PwlPoint& p, double) override {
        // The start is delayed until the first request because only then is the time known at
        // which the preceding blocks ended.
        if (notStarted_) {
            spec_->start(p.time);
            notStarted_ = false;
        }
        p.relativeTime = p.relativeValue = 0;
        double t = 0, v = 0;
        const int r = spec_->nextPoint(&t, &v);
        // Codes 4 and 5 both mean that the generator has no further point; p.time and p.value stay
        // as the caller passed them.
        if (r == 4 || r == 5) {
            finished_ = true;
            return false;
        }
        p.time = t;
        p.value = v;
        return true;
    }
    bool isFinished() override { return finished_; }
    void reset() override {
        finished_ = false;
        notStarted_ = true;
    }
    int valueAt(double x, double& value) override {
        // Code 1 before the start and code 5 after the end both send PwlsDefinition::valueAt()
        // back to interpolation.
        if (notStarted_) return 1;
        if (finished_ && x > 0) return 5;
        return spec_->valueAt(x, &value);
    }

private:
    PwlUserSpec* spec_;  // owned by the definition
    bool finished_ = false;
    bool notStarted_ = true;
};

// --- generated blocks ---------------------------------------------------------------

// Reads "keyword value" pairs: `apply` answers false for an unknown keyword.
template <class Apply>
int parseKeywords(const JString& text, JString* error, Apply apply) {
    const std::vector<std::string> tokens = splitBlanks(text);
    // Pairs are read left to right. A word that is not a keyword is skipped alone, so reading
    // resumes at the very next word, and a last word with no value after it is ignored.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string& key = tokens[i];
        const std::string& value = tokens[i + 1];
        bool known = false;
        // The probe call stores nothing. Both callers answer true and report an unknown word
        // through `known`, which the next test picks up.
        if (!apply(key, 0.0, true, &known)) continue;  // probe: is it a keyword?
        if (!known) continue;
        if (!pwls_IsUserNumber(value.c_str())) {
            if (error) *error = JString::format("Unexpected value after '%s': %s", key.c_str(), value.c_str());
            return kSyntax;
        }
        apply(key, sp_ConvertEngToReal(value.c_str()), false, &known);
        // Steps over the value, so that it is not taken for a keyword itself.
        ++i;
    }
    return 0;
}

// Samples a sine whose frequency may change linearly with time. Times are counted from the end of
// the delay, so a negative b lies inside the delay, where the output rests at the value given by
// the phase alone.
class SinePwlUserSpec : public PwlUserSpec {
public:
    SinePwlUserSpec() : PwlUserSpec("sin") {}
    PwlUserSpec* clone() const override { return new SinePwlUserSpec; }
    int parse(const JString& text, JString* error) override {
        bool freqGiven = false;
        const int code = parseKeywords(text, error, [&](const std::string& k, double v, bool probe, bool* known) {
            double* field = k == "peak"        ? &peak_
                            : k == "offset"    ? &offset_
                            : k == "freq"      ? &freq_
                            : k == "delay"     ? &delay_
                            : k == "phase"     ? &phase_
                            : k == "cycles"    ? &cycles_
                            : k == "minpoints" ? &minpoints_
                            : k == "ramp"      ? &ramp_
                                               : nullptr;
            *known = field != nullptr;
            if (!probe && field) {
                *field = v;
                // Records that freq was given at all, since its default of 0 cannot be told from a
                // 0 that was written out.
                if (field == &freq_) freqGiven = true;
            }
            return true;
        });
        if (code) return code;
        if (!freqGiven) {
            if (error) *error = "Required parameter in 'SINE' not set: 'freq'";
            return 1;
        }
        if (minpoints_ <= 0) {
            if (error) *error = "Invalid parameter in 'SINE': 'minpoints' must be greater than 0";
            return 1;
        }
        // One point per period would give a step that is not finite or negative.
        if (minpoints_ <= 1) {
            if (error) *error = "Invalid parameter in 'SINE': 'minpoints' must be greater than 1";
            return 1;
        }
        // minpoints_ counts both ends of a period, hence the minus one: the default 13 gives 12
        // steps per period.
        step_ = (1.0 / freq_) / (minpoints_ - 1);
        return 0;
    }
    void start(double t0) override {
        start_ = t0;
        index_ = 0;
        finished_ = false;
    }
    int nextPoint(double* time, double* value) override {
        if (finished_) return 4;
        double b;
        // With a delay, index 0 is the start of the block and index 1 the end of the delay;
        // sampling proper runs from there. Without one, index 0 is already the first sample.
        if (delay_ > 0)
            b = index_ != 0 ? (index_ - 1) * step_ : -delay_;
        else
            b = index_ * step_;
        // -1 means no limit. Otherwise `end` is the time at which the wanted cycles are complete;
        // with a ramp it is the positive root of ramp*t*t + freq*t = cycles.
        if (cycles_ != -1) {
            const double end =
                ramp_ > 0 ? 2 * cycles_ / (freq_ + std::sqrt(freq_ * freq_ + 4 * cycles_ * ramp_)) : cycles_ / freq_;
            // A sample at the end, past it or within a tenth of a step before it is moved onto it,
            // which avoids a tiny last segment. With freq 1, 13 points and 1 cycle, index 12 lands
            // on 1 and is the last point; the next call returns 4.
            if (b > end - 0.1 * step_) {
                finished_ = true;
                b = end;
            }
        }
        double angle;
        if (delay_ <= 0 || b >= 0) {
            const double f = freq_ + ramp_ * b;
            // Follows the ramp, so higher frequencies get shorter steps. The sample at b = 0
            // brings the step back to its freq_ value, which is why start() need not restore it.
            step_ = 1.0 / f / (minpoints_ - 1);
            angle = kTwoPi * b * f + phase_ * kDegree;
        } else {
            angle = phase_ * kDegree;
        }
        *value = peak_ * std::sin(angle) + offset_;
        *time = start_ + delay_ + b;
        index_ += 1;
        return 0;
    }
    // Gives the sine itself rather than a straight line between samples, with the same angle
    // formula as nextPoint().
    int valueAt(double t, double* value) override {
        const double b = t - start_ - delay_;
        const double angle =
            (delay_ <= 0 || b >= 0) ? kTwoPi * b * (freq_ + ramp_ * b) + phase_ * kDegree : phase_ * kDegree;
        *value = peak_ * std::sin(angle) + offset_;
        return 0;
    }

private:
    double peak_ = 1.0, offset_ = 0, freq_ = 0, delay_ = 0, phase_ = 0, cycles_ = -1.0, minpoints_ = 13.0, ramp_ = 0;
    double step_ = 0, start_ = 0, index_ = 0;
    bool finished_ = false;
};

// Generates a trapezoidal pulse train as a state machine in which each state adds the length of
// one segment and gives the level at its end. v0 is the level before and after the train, v1 and
// v2 are the two pulse levels.
class PulsePwlUserSpec : public PwlUserSpec {
public:
    PulsePwlUserSpec() : PwlUserSpec("pulse") {}
    PwlUserSpec* clone() const override { return new PulsePwlUserSpec; }
    int parse(const JString& text, JString* error) override {
        bool rise = false, fall = false, width = false, period = false;
        double cycles = -1;
        const int code = parseKeywords(text, error, [&](const std::string& k, double v, bool probe, bool* known) {
            double* field = k == "v0"       ? &v0_
                            : k == "v1"     ? &v1_
                            : k == "v2"     ? &v2_
                            : k == "rise"   ? &rise_
                            : k == "fall"   ? &fall_
                            : k == "width"  ? &width_
                            : k == "period" ? &period_
                            : k == "delay"  ? &delay_
                            : k == "cycles" ? &cycles
                                            : nullptr;
            *known = field != nullptr;
            if (!probe && field) {
                *field = v;
                rise |= field == &rise_;
                fall |= field == &fall_;
                width |= field == &width_;
                period |= field == &period_;
            }
            return true;
        });
        if (code) return code;
        cycles_ = static_cast<int32_t>(cycles);
        if (!period) {
            if (error) *error = "PERIOD parameter is missing";
            return 1;
        }
        // Edges left out take a thousandth of the period, and a width left out takes half of what
        // remains. For a period of 1000 that is rise 1, fall 1 and width 499, with 499 left for
        // the low part.
        if (!fall) fall_ = period_ / 1000;
        if (!rise) rise_ = period_ / 1000;
        if (!width) width_ = (period_ - rise_ - fall_) * 0.5;
        int result = 0;
        if (rise_ <= 0 || fall_ <= 0 || period_ <= 0) {
            if (error) *error = "RISE, FALL, and PERIOD must be greater than zero";
            result = 1;
        }
        if (delay_ < 0 || width_ < 0) {
            if (error) *error = "WIDTH and DELAY must not be less than zero";
            result = 1;
        }
        if (result) return result;
        const double d = std::fabs(v1_ - v2_);
        // The first edge starts from v0 instead of v2, so it gets only a share of the rise time.
        // With the defaults 0, 1 and -1 the share is 1/2. When v1 equals v2 it stays 0, which also
        // avoids a division by zero.
        if (d != 0) firstRise_ = std::fabs(v1_ - v0_) / d * rise_;
        low_ = period_ - width_ - fall_ - rise_;
        // The small tolerance lets through parts that fill the period exactly but add up to a hair
        // more through rounding.
        if (low_ < -period_ * 1e-15) {
            if (error) *error = "Invalid parameter in 'PULSE': 'period' is less than the sum of its parts.";
            return 1;
        }
        return 0;
    }
    void start(double t0) override {
        start_ = t0;
        elapsed_ = 0;
        state_ = 0;
        counter_ = 1;
    }
    int nextPoint(double* time, double* value) override {
        // The path is 0, then 1 if there is a delay, then 2, 3, 4 and 5. State 6 leads back to 3
        // for another pulse, while 7 closes the train and 8 reports the end.
        switch (state_) {
        case 0:
            *time = start_;
            *value = v0_;
            elapsed_ = 0;
            state_ = delay_ > 0 ? 1 : 2;
            return 0;
        case 1:
            elapsed_ += delay_;
            *value = v0_;
            state_ = 2;
            break;
        case 2:
            elapsed_ += firstRise_;
            *value = v1_;
            state_ = 3;
            break;
        case 3:
            elapsed_ += width_;
            *value = v1_;
            state_ = 4;
            break;
        case 4:
            elapsed_ += fall_;
            *value = v2_;
            state_ = 5;
            break;
        case 5:
            elapsed_ += low_;
            *value = v2_;
            // With 3 cycles state 6 is taken twice before state 7. A count of 0 still gives one
            // pulse, because the test comes after the first one.
            if (cycles_ == -1 || cycles_ > counter_) {
                if (cycles_ != -1) ++counter_;
                state_ = 6;
            } else {
                state_ = 7;
            }
            break;
        case 6:
            elapsed_ += rise_;
            *value = v1_;
            state_ = 3;
            break;
        case 7:
            // Uses up the part of the rise that the first edge left over, so one cycle from the
            // first edge to this point lasts exactly one period.
            elapsed_ += rise_ - firstRise_;
            *value = v0_;
            state_ = 8;
            break;
        default: return 4;
        }
        *time = start_ + elapsed_;
        return 0;
    }
    int valueAt(double, double*) override { return 6; }

private:
    double v0_ = 0, v1_ = 1.0, v2_ = -1.0, rise_ = 0, fall_ = 0, width_ = 0, period_ = 0, delay_ = 0;
    int32_t cycles_ = -1;
    double firstRise_ = 0, low_ = 0;
    double elapsed_ = 0, start_ = 0;
    int32_t state_ = 0, counter_ = 1;
};

}  // namespace

// --- public helpers ------------------------------------------------------------------

bool pwls_IsNumber(const char* t, bool allowDot) {
    // Looks only at how the text begins: "5abc" passes, as do several leading minus signs. Without
    // allowDot ".5" is refused, which is how a repeat count is tested.
    if (!t || !*t) return false;
    if (std::isdigit(static_cast<unsigned char>(*t))) return true;
    if (*t != '-' && !(allowDot && *t == '.')) return false;
    while (*t == '-' || (allowDot && *t == '.')) ++t;
    return std::isdigit(static_cast<unsigned char>(*t)) != 0;
}

// Gives the same answers as pwls_IsNumber() with dots allowed.
bool pwls_IsUserNumber(const char* t) {
    if (!t || !*t) return false;
    if (std::isdigit(static_cast<unsigned char>(*t))) return true;
    while (*t == '-' || *t == '.') ++t;
    return std::isdigit(static_cast<unsigned char>(*t)) != 0;
}

// The entries are prototypes shared by all callers. parseUserBlock() clones one for each block, so
// parsing leaves them unchanged.
const std::vector<const PwlUserSpec*>* pwls_Registry() {
    static const SinePwlUserSpec sine;
    static const PulsePwlUserSpec pulse;
    static const std::vector<const PwlUserSpec*> registry = {&sine, &pulse};
    return &registry;
}

Evaluator* pwls_DummyEvaluator() {
    static DummyEvaluator evaluator;
    return &evaluator;
}

// --- sets ------------------------------------------------------------------------------

bool PwlSetDataBlock::nextPoint(PwlPoint& p, double x) {
    if (cursor_ >= children_.size()) {
        current_ = nullptr;
        return false;
    }
    // A child without a point is passed over within the same call, and the next one receives p as
    // that child left it.
    while (cursor_ < children_.size()) {
        current_ = children_[cursor_];
        if (current_->nextPoint(p, x)) {
            // Only the cursor moves on; current_ stays with the child that gave the point, so
            // valueAt() still asks the right block.
            if (current_->isFinished()) ++cursor_;
            return true;
        }
        ++cursor_;
    }
    return false;
}

void PwlSetDataBlock::reset() {
    for (PwlDataBlock* c : children_) c->reset();
    cursor_ = 0;
}

int PwlSetDataBlock::valueAt(double x, double& value) { return current_ ? current_->valueAt(x, value) : 5; }

// --- definition --------------------------------------------------------------------------

PwlsDefinition::PwlsDefinition(const JString& text, Evaluator* evaluator,
                               const std::vector<const PwlUserSpec*>* registry)
    : text_(text), evaluator_(evaluator), registry_(registry), root_(std::make_unique<PwlSetDataBlock>()) {}

PwlsDefinition::~PwlsDefinition() = default;

template <class T, class... A>
T* PwlsDefinition::own(A&&... args) {
    auto block = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = block.get();
    // Moving the unique_ptr does not move the block, so the raw pointer stays good until parse()
    // clears owned_ or the definition goes away.
    owned_.push_back(std::move(block));
    return raw;
}

int PwlsDefinition::fail(int code, const JString& message) {
    if (error_) *error_ = message;
    return code;
}

// Reads one token from pos onwards and leaves pos behind what it used. A plus sign is a token by
// itself, and text in braces goes through the evaluator and comes back as a number in text form.
int PwlsDefinition::readToken(const JString& text, size_t& pos, JString& token) {
    const char* s = text.c_str();
    const size_t n = std::strlen(s);
    std::string t;
    bool started = false, brace = false;
    while (pos < n) {
        const char c = s[pos];
        if (c == '+') {
            ++pos;
            if (!started) {
                t = "+";
                started = true;
            }
            break;
        }
        if (c == '{') {
            ++pos;
            if (started) break;
            brace = true;
            continue;
        }
        if (c == '}') {
            if (started) {
                ++pos;
                if (brace) {
                    brace = false;
                    double x = 0;
                    // Without an evaluator the result is 0. Codes 1 and 2 become errors with the
                    // expression as the message; after other codes the expression text itself is
                    // the token.
                    const int r = evaluator_ ? evaluator_->evaluate(JString(t.c_str()), &x) : 0;
                    if (r == 0) {
                        token = sp_ConvertRealToJSEng(x, 16, false);
                        return 0;
                    }
                    if (r == 1 || r == 2) return fail(r == 1 ? kSyntax : 2, JString(t.c_str()));
                }
                break;
            }
            if (!brace) return fail(kSyntax, "Missing '}'");
            return kEnd;  // an empty pair
        }
        if (brace || isWordChar(c)) {
            t += c;
            started = true;
            ++pos;
            continue;
        }
        ++pos;
        // A separator ends a token but is skipped while none has begun, so runs of blanks, commas
        // or brackets count as one gap.
        if (started) break;
    }
    if (brace) return fail(kSyntax, "Missing '}'");
    if (!started) return kEnd;
    token = t.c_str();
    return 0;
}

int PwlsDefinition::parse(JString* error) {
    error_ = error;
    owned_.clear();
    userBlocks_.clear();
    // The old root still points to the blocks just cleared, so it has to be replaced before
    // reset() walks its children.
    root_ = std::make_unique<PwlSetDataBlock>();
    reset();
    size_t pos = 0;
    int result = 0;
    for (;;) {
        JString token;
        int code = readToken(text_, pos, token);
        if (code == kEnd) break;
        if (code) {
            result = code;
            break;
        }
        PwlDataBlock* block = nullptr;
        code = parseItem(text_, pos, lower(token), &block);
        if (code == kEnd) break;  // an item cut short by the end of the text is dropped
        if (code) {
            result = code;
            break;
        }
        root_->append(block);
    }
    // The caller's string may not outlive this call, so the pointer to it is dropped.
    error_ = nullptr;
    return result;
}

// Builds the one item that begins with `first`, reading further tokens as needed. Nested groups
// and scale factors call it again. On success *block points to a block held in owned_.
int PwlsDefinition::parseItem(const JString& text, size_t& pos, JString first, PwlDataBlock** block) {
    const char* T = first.c_str();
    auto next = [&](JString& tok, bool lowerCase = true) {
        const int code = readToken(text, pos, tok);
        if (code == 0 && lowerCase) tok = lower(tok);
        return code;
    };
    if (pwls_IsNumber(T, true)) {
        JString v;
        // The end of the text is passed up unchanged as kEnd, which is how a time without a value
        // comes to be dropped by parse().
        if (int code = next(v)) return code;
        bool relValue = false;
        if (std::strcmp(v.c_str(), "+") == 0) {
            if (int code = next(v)) return code;
            if (!pwls_IsNumber(v.c_str(), true))
                return fail(kSyntax, JString::format("Number expected: %s +%s", T, v.c_str()));
            relValue = true;
        } else if (!pwls_IsNumber(v.c_str(), true)) {
            return fail(kSyntax, JString::format("Number expected: %s %s", T, v.c_str()));
        }
        *block = own<PwlSingleDataBlock>(number(first), number(v), false, relValue);
        return 0;
    }
    if (std::strcmp(T, "+") == 0) {
        JString t, v;
        if (int code = next(t)) return code;
        if (!pwls_IsNumber(t.c_str(), true)) return fail(kSyntax, JString::format("Number expected: + %s", t.c_str()));
        if (int code = next(v)) return code;
        bool relValue = false;
        if (std::strcmp(v.c_str(), "+") == 0) {
            if (int code = next(v)) return code;
            if (!pwls_IsNumber(v.c_str(), true))
                return fail(kSyntax, JString::format("Number expected: +%s +%s", t.c_str(), v.c_str()));
            relValue = true;
        } else if (!pwls_IsNumber(v.c_str(), true)) {
            return fail(kSyntax, JString::format("Number expected: +%s %s", t.c_str(), v.c_str()));
        }
        *block = own<PwlSingleDataBlock>(number(t), number(v), true, relValue);
        return 0;
    }
    if (std::strcmp(T, "repeat") == 0) {
        JString control;
        if (int code = next(control)) return code;
        if (std::strcmp(control.c_str(), "forever") == 0) return parseRepeat(text, pos, block, -1, true);
        if (std::strcmp(control.c_str(), "for") != 0)
            return fail(kSyntax, JString::format("Repeat control expected: REPEAT %s", control.c_str()));
        JString count;
        if (int code = next(count)) return code;
        if (!pwls_IsNumber(count.c_str(), false))
            return fail(kSyntax, JString::format("Number expected: REPEAT FOR %s", count.c_str()));
        // Fractions are cut off: 2.7 gives 2 passes. -1 means forever, and other negative counts
        // become 0, a group with no passes.
        const int n = static_cast<int>(std::trunc(number(count)));
        return parseRepeat(text, pos, block, n == -1 ? -1 : std::max(n, 0), n == -1);
    }
    const bool timeScale = std::strcmp(T, "time_scale_factor") == 0;
    if (timeScale || std::strcmp(T, "value_scale_factor") == 0) {
        JString s;
        if (int code = next(s)) return code;
        if (!pwls_IsNumber(s.c_str(), true))
            return fail(kSyntax, JString::format("Number expected: %s %s",
                                                 timeScale ? "TIME_SCALE_FACTOR" : "VALUE_SCALE_FACTOR", s.c_str()));
        const double x = number(s);
        // The factor belongs to the definition, not to the item after it: it is applied on output
        // to every point, and a later factor replaces it.
        if (timeScale) {
            timeScale_ = x;
            if (!(x > 0)) return fail(kSyntax, "time_scale_factor must be greater than zero");
        } else {
            valueScale_ = x;
        }
        JString item;
        if (int code = next(item)) return code;
        return parseItem(text, pos, item, block);
    }
    if (std::strcmp(T, "file") == 0) {
        JString name;
        // The name keeps its case, since file names can be case-sensitive.
        if (int code = next(name, false)) return code;
        return readFile(name, block);
    }
    if (registry_)
        for (const PwlUserSpec* proto : *registry_)
            if (strcasecmp(proto->name(), T) == 0) return parseUserBlock(text, pos, proto, block);
    return fail(kSyntax, JString::format("Unrecognised symbol: %s", T));
}

int PwlsDefinition::parseRepeat(const JString& text, size_t& pos, PwlDataBlock** block, int count, bool forever) {
    // Held locally until ENDREPEAT is found, so an error on the way frees the group. Its items are
    // already in owned_.
    auto repeat = std::make_unique<PwlRepeatDataBlock>(forever ? -1 : count);
    for (;;) {
        JString token;
        const int code = readToken(text, pos, token);
        if (code == kEnd) return fail(kSyntax, "REPEAT block missing ENDREPEAT");
        if (code) return code;
        token = lower(token);
        if (std::strcmp(token.c_str(), "endrepeat") == 0) break;
        PwlDataBlock* item = nullptr;
        if (int c = parseItem(text, pos, token, &item)) return c;
        repeat->inner().append(item);
    }
    // An endless group without points could never move the time line on.
    if (forever && repeat->inner().empty()) return fail(kSyntax, "REPEAT FOREVER block has no points");
    *block = repeat.get();
    owned_.push_back(std::move(repeat));
    return 0;
}

int PwlsDefinition::readFile(const JString& name, PwlDataBlock** block) {
    auto set = std::make_unique<PwlSetDataBlock>();
    FILE* in = ckt_OpenRunFile(circuit_, name.c_str(), "r");
    // A file that cannot be read is an error, not an empty waveform.
    if (!in) return fail(kSyntax, JString::format("Cannot open PWLS file '%s'", name.c_str()));
    std::string all = " ";
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) all.append(chunk, n);
    std::fclose(in);
    // Inside braces characters are copied as they are, so a line end would otherwise become part
    // of the expression.
    std::replace(all.begin(), all.end(), '\n', ' ');
    std::replace(all.begin(), all.end(), '\r', ' ');
    const JString text(all.c_str());
    size_t pos = 0;
    // The file has its own text and position, so a REPEAT opened in it must also be closed in it.
    for (;;) {
        JString token;
        int code = readToken(text, pos, token);
        if (code == kEnd) break;
        if (code) return code;
        PwlDataBlock* item = nullptr;
        code = parseItem(text, pos, lower(token), &item);
        if (code == kEnd) break;
        if (code) return code;
        set->append(item);
    }
    *block = set.get();
    owned_.push_back(std::move(set));
    return 0;
}

int PwlsDefinition::parseUserBlock(const JString& text, size_t& pos, const PwlUserSpec* prototype,
                                   PwlDataBlock** block) {
    std::unique_ptr<PwlUserSpec> spec(prototype->clone());
    std::string body;
    bool any = false;
    for (;;) {
        JString token;
        const int code = readToken(text, pos, token);
        // With no words at all this is an error; with some, the block counts as cut short and is
        // dropped.
        if (code == kEnd) return any ? kEnd : fail(kSyntax, "Missing \"END\"");
        if (code) return code;
        token = lower(token);
        if (std::strcmp(token.c_str(), "end") == 0) break;
        any = true;
        body += token.c_str();
        body += ' ';
    }
    JString message;
    // The generator writes to a local string, and fail() passes it on to the caller of parse().
    if (int code = spec->parse(JString(body.c_str()), &message)) return fail(code, message);
    *block = own<PwlUserDefinedDataBlock>(spec.get());
    // The block took the raw pointer before this move. The object keeps its address, and
    // userBlocks_ keeps it alive until the next parse().
    userBlocks_.push_back(std::move(spec));
    return 0;
}

void PwlsDefinition::reset() {
    if (root_) root_->reset();
    // The negative time marks that no point has been read yet; nextPoint() tests for it.
    window_[0] = -1e100;
    window_[1] = window_[2] = 0.0;
    values_[0] = values_[1] = values_[2] = 0.0;
}

int PwlsDefinition::nextPoint(double* time, double* value) {
    double n = window_[0];
    const bool first = n < 0;
    window_[0] = n = std::max(n, 0.0);
    PwlPoint p;
    p.time = n;
    bool got = root_->nextPoint(p, n);
    // Times must strictly increase, so after the first call points at or before the last one are
    // dropped: of points at 0, 1, 1 and 2 the second one at 1 is lost. This also removes the first
    // sample of a sine or pulse that starts at the preceding point.
    if (!first)
        while (got && p.time <= n) got = root_->nextPoint(p, n);
    double t, v;
    if (got) {
        t = p.time;
        v = p.value;
    } else {
        // After the last point its value is held: the far time with the same value makes
        // interpolation give a flat line.
        t = 1e100;
        v = values_[0];
    }
    // Shifts from the oldest slot to the newest; in the other order one point would fill all
    // slots. The window holds unscaled numbers, and the factors are applied only on the way out.
    window_[2] = window_[1];
    values_[2] = values_[1];
    window_[1] = window_[0];
    values_[1] = values_[0];
    window_[0] = t;
    values_[0] = v;
    *time = t * timeScale_;
    *value = v * valueScale_;
    return 0;
}

int PwlsDefinition::valueAt(double x, double* value) {
    const double s = timeScale_;
    int older = -1, newer = -1;
    // x is in scaled time, so the window is scaled for the comparison. Both intervals of the
    // window are covered, so x may also lie before the second newest point.
    if (window_[2] * s <= x && x <= window_[1] * s) {
        older = 2;
        newer = 1;
    } else if (window_[1] * s <= x && x <= window_[0] * s) {
        older = 1;
        newer = 0;
    }
    if (older < 0) {
        // Outside the window: the nearest window point holds.
        *value = (x < window_[2] * s ? values_[2] : values_[0]) * valueScale_;
        return 5;
    }
    const double u = x / s;
    // *value is read as well as written, so the caller must set it beforehand. It is divided by
    // the factor unless that is 0, because the blocks work with unscaled values.
    double v = *value / (valueScale_ != 0 ? valueScale_ : 1.0);
    const int r = root_->valueAt(u, v);
    // These codes mean that the block has no formula to offer here. Between points (1, 2) and (3,
    // 6), u = 2 then gives 2 + 1 * 4 / 2 = 4.
    if (r == 5 || r == 6 || r == 1) {
        const double t0 = window_[older], t1 = window_[newer];
        v = t1 == t0 ? values_[newer] : values_[older] + (u - t0) * (values_[newer] - values_[older]) / (t1 - t0);
    }
    *value = v * valueScale_;
    return 0;
}
