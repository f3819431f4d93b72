// Vector expressions for the printed reports: a small recursive-descent
// evaluator over the vectors of one division (read back from the data file
// once per operand) and the temporaries of the open contexts.
#include "platform/gorlith/VecReports.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/brismol/EngNumbers.h"
#include "platform/gorlith/VecStore.h"

namespace {

// Temporaries, function names, the analysis type and the names to leave out are matched this way,
// so "DB(x)" and "db(x)" are the same call. Names of saved vectors go through VecDivision::find
// instead.
bool equalNoCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// A defined name and the value its expression had at that moment; later changes to the vectors it
// was made from do not reach it.
struct Temporary {
    std::string name;
    VecValue value;
};
// The stack of open contexts, the innermost last, one for the whole process. It is built at the
// first call, so it does not depend on the order in which static objects are set up.
std::vector<std::vector<Temporary>>& contexts() {
    static std::vector<std::vector<Temporary>> c;
    return c;
}

std::string& collectionName() {
    static std::string name;
    return name;
}

// Searches from the innermost context outwards, so an inner definition hides an outer one of the
// same name. The pointer goes into a vector that the next definition or a popped context may move
// or destroy: copy the value at once, as Parser::read does.
const VecValue* findTemporary(const std::string& name) {
    auto& cs = contexts();
    for (auto c = cs.rbegin(); c != cs.rend(); ++c)
        for (const Temporary& t : *c)
            if (equalNoCase(t.name, name)) return &t.value;
    return nullptr;
}

// An empty name means the current group. The result points into the group, so the caller has to
// keep `holder` alive for as long as it uses the division. Null when there is no such group or it
// has no division yet.
const VecDivision* lastDivision(const std::string& groupName, std::shared_ptr<VecGroup>& holder) {
    holder = vec_FindGroup(groupName.empty() ? vec_GetCurrentGroup() : groupName);
    if (!holder || holder->divisions().empty()) return nullptr;
    return holder->divisions().back().get();
}

// An operating point has no reference: its first vector is a node like the rest.
bool hasScale(const VecGroup& group) { return !equalNoCase(group.stringValue("Analysis"), "DCOP"); }

// Reads vector `index` of the division with its reference.
bool readVector(const VecGroup& group, const VecDivision& d, int index, VecValue& out) {
    // The old contents go first, so that a value used before leaves no reference behind when this
    // vector has none.
    out = VecValue();
    out.complex = d.complex();
    if (!d.read(index, out.data)) return false;
    // Vector 0 is the reference itself and gets none. In a complex division the reference is
    // stored as pairs too, and only the real parts are kept: {1, 0, 10, 0} becomes {1, 10}, one
    // entry for each point.
    if (hasScale(group) && index != 0 && !d.variables().empty()) {
        std::vector<double> s;
        if (!d.read(0, s)) return false;
        if (d.complex())
            for (size_t i = 0; i < s.size(); i += 2) out.scale.push_back(s[i]);
        else
            out.scale.swap(s);
        out.scaleName = d.variables().name(0);
    }
    return true;
}

// Index of a saved vector: the name as it stands, or ":node" as "v(node)",
// ":device#pin" as "i(device)".
int findVector(const VecDivision& d, const std::string& name) {
    if (name.size() > 1 && name[0] == ':') {
        const std::string bare = name.substr(1);
        const size_t hash = bare.find('#');
        const int index = d.find(hash == std::string::npos ? "v(" + bare + ")" : "i(" + bare.substr(0, hash) + ")");
        // When neither rewritten form is saved, the text after the colon is tried as it stands,
        // pin included.
        return index >= 0 ? index : d.find(bare);
    }
    return d.find(name);
}

using Complex = std::complex<double>;

// Complex data lies as re, im, re, im, so point i starts at 2 * i; a real point gets a zero
// imaginary part. The caller keeps i below v.length().
Complex pointOf(const VecValue& v, size_t i) {
    return v.complex ? Complex(v.data[2 * i], v.data[2 * i + 1]) : Complex(v.data[i], 0.0);
}

// The print step's points: `points` of them from `first`, `step` apart.
struct Grid {
    double first, step;
    int64_t points;
};

// Linear interpolation of `v` (which has a reference) at the grid's points;
// outside its reference the end values hold.
VecValue resample(const VecValue& v, const Grid& g) {
    // Numbers stored for each point. The real and imaginary parts are interpolated separately,
    // with the same weights.
    const size_t w = v.complex ? 2 : 1;
    VecValue out;
    out.complex = v.complex;
    out.scaleName = v.scaleName;
    // `hi` is the first reference point not below t. The step is above zero, so t only grows and
    // `hi` never has to go back: one pass over the reference serves the whole grid.
    size_t hi = 0;
    for (int64_t k = 0; k < g.points; ++k) {
        const double t = g.first + double(k) * g.step;
        out.scale.push_back(t);
        while (hi < v.scale.size() && v.scale[hi] < t) ++hi;
        for (size_t part = 0; part < w; ++part) {
            double y;
            if (hi == 0)
                y = v.data[part];
            else if (hi >= v.scale.size())
                y = v.data[(v.scale.size() - 1) * w + part];
            else {
                // For a reference {0, 1, 3} with data {0, 10, 30} and t = 2, `hi` is 2, and y = 10
                // + 20 * (2 - 1) / (3 - 1) = 20.
                const double x0 = v.scale[hi - 1], x1 = v.scale[hi];
                const double y0 = v.data[(hi - 1) * w + part], y1 = v.data[hi * w + part];
                y = x1 > x0 ? y0 + (y1 - y0) * (t - x0) / (x1 - x0) : y1;
            }
            out.data.push_back(y);
        }
    }
    return out;
}

// The order matters: isComparison takes everything from Lt on as a comparison, so a new arithmetic
// operator has to stand before Lt and a new comparison after it.
enum class Op { Add, Sub, Mul, Div, Pow, Lt, Le, Gt, Ge, Eq, Ne };

bool isComparison(Op op) { return op >= Op::Lt; }

// Whole powers by squaring: exact for the small ones users write (v^2), and
// 0^0 = 1 as in real arithmetic, which the complex logarithm would not give.
Complex wholePower(Complex base, long long n) {
    Complex r(1.0, 0.0);
    const bool invert = n < 0;
    // The negation is done in unsigned arithmetic, where it is defined for the lowest long long as
    // well. For n = -3, m is 3: the loop multiplies r by base and then by base squared, and the
    // end returns 1 / base^3.
    unsigned long long m = invert ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    for (; m; m >>= 1, base *= base)
        if (m & 1) r *= base;
    return invert ? 1.0 / r : r;
}

// Only a real, whole exponent of at most 1024 in size is multiplied out; others take the principal
// value that std::pow gives.
Complex complexPower(Complex a, Complex b) {
    if (b.imag() == 0 && b.real() == std::trunc(b.real()) && std::fabs(b.real()) <= 1024)
        return wholePower(a, static_cast<long long>(b.real()));
    return std::pow(a, b);
}

// Comparisons answer 1 or 0 as a double, so their results can be used in further arithmetic, for
// example as a mask that a vector is multiplied by.
double realOp(Op op, double a, double b) {
    switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;
    case Op::Pow: return std::pow(a, b);
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    case Op::Gt: return a > b;
    case Op::Ge: return a >= b;
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    }
    return 0;
}

// Order compares the real parts; equality both.
Complex complexOp(Op op, Complex a, Complex b) {
    switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;
    case Op::Pow: return complexPower(a, b);
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    default: return realOp(op, a.real(), b.real());
    }
}

// Functions of one vector, point by point. `toReal` ones give a real vector
// of any value; the others stay real while every point of a real vector is
// in `realDomain` (a square root of a negative point makes the whole vector
// complex).
struct Function {
    const char* name;
    double (*toReal)(Complex);
    double (*real)(double);
    Complex (*complex)(Complex);
    bool (*realDomain)(double);
};

bool anyReal(double) { return true; }
// Written as a negation so that a NaN passes: it stays a NaN in a real vector instead of turning
// the whole vector complex.
bool notNegative(double x) { return !(x < 0); }

const Function kFunctions[] = {
    {"mag", [](Complex z) { return std::abs(z); }, nullptr, nullptr, nullptr},
    {"abs", [](Complex z) { return std::abs(z); }, nullptr, nullptr, nullptr},
    {"ph", [](Complex z) { return std::arg(z) * 180.0 / M_PI; }, nullptr, nullptr, nullptr},
    {"db", [](Complex z) { return 20.0 * std::log10(std::abs(z)); }, nullptr, nullptr, nullptr},
    {"re", [](Complex z) { return z.real(); }, nullptr, nullptr, nullptr},
    {"real", [](Complex z) { return z.real(); }, nullptr, nullptr, nullptr},
    {"im", [](Complex z) { return z.imag(); }, nullptr, nullptr, nullptr},
    {"imag", [](Complex z) { return z.imag(); }, nullptr, nullptr, nullptr},
    {"sqrt", nullptr, [](double x) { return std::sqrt(x); }, [](Complex z) { return std::sqrt(z); }, notNegative},
    {"exp", nullptr, [](double x) { return std::exp(x); }, [](Complex z) { return std::exp(z); }, anyReal},
    {"log", nullptr, [](double x) { return std::log(x); }, [](Complex z) { return std::log(z); }, notNegative},
    {"ln", nullptr, [](double x) { return std::log(x); }, [](Complex z) { return std::log(z); }, notNegative},
    {"log10", nullptr, [](double x) { return std::log10(x); }, [](Complex z) { return std::log10(z); }, notNegative},
};

// Works in place and leaves the reference alone, since the number of points does not change. Real
// results replace interleaved pairs in the first branch, and pairs replace single reals in the
// last, so both build a new array before swapping it in.
void apply(const Function& f, VecValue& v) {
    const size_t n = v.length();
    if (f.toReal) {
        std::vector<double> r(n);
        for (size_t i = 0; i < n; ++i) r[i] = f.toReal(pointOf(v, i));
        v.data.swap(r);
        v.complex = false;
        return;
    }
    // One point outside the domain decides for all: sqrt of {4, -4} becomes the complex points 2
    // and 0+2j, because a vector has a single `complex` flag for its data.
    if (!v.complex && std::all_of(v.data.begin(), v.data.end(), f.realDomain)) {
        for (double& x : v.data) x = f.real(x);
        return;
    }
    std::vector<double> r(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const Complex z = f.complex(pointOf(v, i));
        r[2 * i] = z.real();
        r[2 * i + 1] = z.imag();
    }
    v.data.swap(r);
    v.complex = true;
}

// '#' and '.' belong to names, so "R1#p" and "x1.out" are read as one operand. ':' does not;
// primary() accepts it only in front of a name.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' || c == '.';
}

// Recursive descent, lowest precedence first: comparisons (< <= > >= == !=
// <>), + -, * /, unary - +, powers (^ or **, right to left, so -2^2 is -4
// and 2^-1 is 0.5), operands. Every operator works point by point, a single
// value standing for every point; the result keeps its operands' reference.
class Parser {
public:
    // The parser keeps a reference to the text, not a copy, and plain pointers to the group and
    // division: all of them must outlive it.
    Parser(const std::string& text, const VecGroup* group, const VecDivision* division)
        : s_(text), group_(group), division_(division) {}
    static constexpr int kMaxAliasDepth = 32;
    // Bounds the recursion, and with it the stack. Both expression() and unary() count, so a pair
    // of parentheses costs two: 99 of them around a number reach 2 + 2 * 99 = 200 and pass, 100
    // are refused.
    static constexpr int kMaxNesting = 200;

    bool parse(VecValue& out) {
        if (!expression(out)) return false;
        skip();
        // Text left over after a complete expression is an error; "1 2" would otherwise quietly
        // give 1.
        if (p_ != s_.size()) return fail("unexpected '" + s_.substr(p_) + "'");
        return true;
    }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& why) {
        // The first message stays. The innermost method fails first and knows the exact reason,
        // while its callers add their general messages on the way out.
        if (error_.empty()) error_ = why;
        return false;
    }
    void skip() {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    bool take(char c) {
        skip();
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // Moves on only when the whole token is there; at a mismatch only blanks have been passed, so
    // the caller can go on to try another token.
    bool take(const char* token) {
        skip();
        const size_t n = std::strlen(token);
        if (s_.compare(p_, n, token) != 0) return false;
        p_ += n;
        return true;
    }

    bool combine(VecValue& a, const VecValue& b, Op op) {
        const size_t na = a.length(), nb = b.length();
        // Lengths must agree unless one side is a single value, which is then used at every point.
        if (na != nb && na != 1 && nb != 1) return fail("vectors of different lengths");
        const size_t n = std::max(na, nb);
        bool complex = a.complex || b.complex;
        // A real power can leave the real numbers, and this has to be known before the result is
        // laid out, since one such point makes all points complex. {4, -4}^0.5 gives 2 and 0+2j,
        // while {-2}^2 stays real because the exponent is whole.
        for (size_t i = 0; i < n && !complex && op == Op::Pow; ++i) {
            const double x = a.data[na == 1 ? 0 : i], y = b.data[nb == 1 ? 0 : i];
            complex = x < 0 && y != std::trunc(y);  // a negative base to a fractional power
        }
        VecValue r;
        // A comparison of complex vectors still gives real ones and zeros. `complex` itself stays
        // set, so that the loop goes through complexOp and equality sees both parts.
        r.complex = complex && !isComparison(op);
        // The longer side gives the reference. At equal length the left one does, unless it has
        // none and the right one has a full one: [1,2,3] + v(out) over three points keeps the
        // reference of v(out).
        const VecValue& ref = na >= nb && (!a.scale.empty() || b.scale.size() != n) ? a : b;
        r.scale = ref.scale;
        r.scaleName = ref.scaleName;
        r.data.reserve(r.complex ? 2 * n : n);
        for (size_t i = 0; i < n; ++i) {
            const size_t ia = na == 1 ? 0 : i, ib = nb == 1 ? 0 : i;
            if (!complex) {
                r.data.push_back(realOp(op, a.data[ia], b.data[ib]));
                continue;
            }
            const Complex z = complexOp(op, pointOf(a, ia), pointOf(b, ib));
            r.data.push_back(z.real());
            if (r.complex) r.data.push_back(z.imag());
        }
        // Replaced only now, because `ref` and the loop read from `a` until the end.
        a = std::move(r);
        return true;
    }

    // A chain of operators of one precedence, left to right.
    template <typename Next, typename Match>
    bool chain(VecValue& out, Next next, Match match) {
        // `next` parses an operand of the next higher precedence, and `match` consumes an operator
        // and sets `op`, or answers false with none consumed. Each right side is folded into `out`
        // at once, so 8-3-2 is (8-3)-2 = 3.
        if (!(this->*next)(out)) return false;
        for (Op op; match(op);) {
            VecValue rhs;
            if (!(this->*next)(rhs) || !combine(out, rhs, op)) return false;
        }
        return true;
    }

    bool expression(VecValue& out) {
        if (++nesting_ > kMaxNesting) return fail("the expression nests too deep");
        const bool ok = chain(out, &Parser::additive, [this](Op& op) {
            // The two-character operators are tried before '<' and '>': otherwise "a<=b" would be
            // taken as '<' and fail at the '='. Comparisons chain from the left like the rest, so
            // 3>2>1 is (3>2)>1, that is 1>1, which is 0.
            if (take("<>") || take("!="))
                op = Op::Ne;
            else if (take("<="))
                op = Op::Le;
            else if (take(">="))
                op = Op::Ge;
            else if (take("=="))
                op = Op::Eq;
            else if (take('<'))
                op = Op::Lt;
            else if (take('>'))
                op = Op::Gt;
            else
                return false;
            return true;
        });
        --nesting_;
        return ok;
    }

    bool additive(VecValue& out) {
        return chain(out, &Parser::multiplicative, [this](Op& op) {
            if (take('+'))
                op = Op::Add;
            else if (take('-'))
                op = Op::Sub;
            else
                return false;
            return true;
        });
    }

    bool multiplicative(VecValue& out) {
        return chain(out, &Parser::unary, [this](Op& op) {
            // The comparison looks at p_ directly, so the blanks have to be passed first. "**" is
            // left alone here, as it belongs to power().
            skip();
            if (s_.compare(p_, 2, "**") != 0 && take('*'))
                op = Op::Mul;
            else if (take('/'))
                op = Op::Div;
            else
                return false;
            return true;
        });
    }

    bool unary(VecValue& out) {
        if (++nesting_ > kMaxNesting) return fail("the expression nests too deep");
        bool ok;
        if (take('-')) {
            ok = unary(out);
            // Complex data holds both parts in the same array, so this negates the real and the
            // imaginary part alike.
            if (ok)
                for (double& v : out.data) v = -v;
        } else if (take('+')) {
            ok = unary(out);
        } else {
            ok = power(out);
        }
        --nesting_;
        return ok;
    }

    bool power(VecValue& out) {
        if (!primary(out)) return false;
        if (!take("**") && !take('^')) return true;
        VecValue exponent;
        // The exponent is read by unary(), which allows a sign and comes back to power() for a
        // further '^': 2^3^2 is 2^9 = 512.
        return unary(exponent) && combine(out, exponent, Op::Pow);
    }

    bool number(VecValue& out) {
        const char* begin = s_.c_str() + p_;
        const char* end = nullptr;
        const double v = sp_ConvertEngUnitToReal(begin, &end);
        if (end == begin) return fail("a number was expected");
        // Moves past exactly what the conversion consumed; whatever follows is then read as an
        // operator or reported as left over.
        p_ += size_t(end - begin);
        out = VecValue();
        out.data = {v};
        return true;
    }

    bool list(VecValue& out) {
        out = VecValue();
        if (take(']')) return true;
        do {
            VecValue v;
            // An element is a full expression, so [1, 2*3] works; it must come down to one real
            // value. A list has no reference, and so lookups and combine() treat it as plain
            // points.
            if (!expression(v) || v.complex || v.length() != 1) return fail("a list holds single real values");
            out.data.push_back(v.data[0]);
        } while (take(','));
        return take(']') || fail("']' expected");
    }

    // A named operand; on the grid of an Interp, resampled onto it.
    bool lookup(const std::string& name, VecValue& out) {
        if (!read(name, out)) return false;
        // Only operands with a full reference are resampled; single values and lists pass
        // unchanged, and combine() then finds whether their length fits the grid.
        if (grid_ && !out.scale.empty() && out.scale.size() == out.length()) out = resample(out, *grid_);
        return true;
    }

    bool read(const std::string& name, VecValue& out) {
        // Temporaries come before saved vectors and work without any result group. Their names
        // hold name characters only, so they can hide a saved "out" but not "v(out)" or ":R1#p".
        if (const VecValue* t = findTemporary(name)) {
            out = *t;
            return true;
        }
        if (!division_) return fail("no result group to read '" + name + "' from");
        // A current saved under its own name ("i(R1#p)"), or an alias vector
        // of the group: an expression over its other vectors ("-:R1#p").
        if (name.size() > 1 && name[0] == ':' && name.find('#') != std::string::npos) {
            const std::string bare = name.substr(1);
            // The name with its pin is tried first, then the alias, and only then findVector,
            // which drops the pin. In another order a current saved for one pin could be answered
            // with that of the device.
            if (const int own = division_->find("i(" + bare + ")"); own >= 0)
                return readVector(*group_, *division_, own, out) || fail("cannot read '" + name + "'");
            const std::string alias = group_ ? group_->aliasExpression(bare) : std::string();
            if (!alias.empty()) {
                // An alias may lead to further aliases, each evaluated by a parser of its own. The
                // depth is handed on from one to the next, so aliases that refer to each other end
                // in this error instead of endless recursion.
                if (depth_ >= kMaxAliasDepth) return fail("aliases of '" + name + "' nest too deep");
                // The inner parser has no grid: the alias is evaluated over the computed points,
                // and lookup() resamples its result afterwards.
                Parser inner(alias, group_, division_);
                inner.depth_ = depth_ + 1;
                if (!inner.parse(out)) return fail(inner.error());
                return true;
            }
        }
        const int index = findVector(*division_, name);
        if (index < 0) return fail("no vector '" + name + "'");
        return readVector(*group_, *division_, index, out) || fail("cannot read '" + name + "'");
    }

    bool primary(VecValue& out) {
        skip();
        if (p_ >= s_.size()) return fail("the expression ends early");
        const char c = s_[p_];
        if (c == '(') {
            ++p_;
            return expression(out) && (take(')') || fail("')' expected"));
        }
        if (c == '[') {
            ++p_;
            return list(out);
        }
        // A digit, or a point followed by one, starts a number, so ".5" is a number and ".x" a
        // name. A saved name that begins with a digit is reached through ':' or Vec('...').
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && p_ + 1 < s_.size() && std::isdigit(s_[p_ + 1])))
            return number(out);
        if (c == ':') {
            // The colon stays in the name, because read() and findVector() choose their rewriting
            // by it.
            const size_t begin = p_++;
            while (p_ < s_.size() && isNameChar(s_[p_])) ++p_;
            return lookup(s_.substr(begin, p_ - begin), out);
        }
        if (!isNameChar(c)) return fail(std::string("unexpected '") + c + "'");
        const size_t begin = p_;
        while (p_ < s_.size() && isNameChar(s_[p_])) ++p_;
        const std::string name = s_.substr(begin, p_ - begin);
        // The parenthesis has to follow the name directly: in "v (out)" the name is just "v".
        if (p_ >= s_.size() || s_[p_] != '(') return lookup(name, out);
        return call(name, begin, out);
    }

    bool closing() { return take(')') || fail("')' expected"); }

    // Enters with p_ on the '(' and `begin` at the start of the name. Built-in names win over
    // saved ones, so a saved vector called "re(x)" can only be reached as Vec('re(x)').
    bool call(const std::string& name, size_t begin, VecValue& out) {
        ++p_;  // '('
        if (equalNoCase(name, "Vec")) {
            skip();
            if (!take('\'')) return fail("Vec('name') expected");
            const size_t close = s_.find('\'', p_);
            if (close == std::string::npos) return fail("Vec('name') expected");
            // The quoted text is taken as it stands, which lets a name hold blanks, operators or
            // parentheses.
            const std::string quoted = s_.substr(p_, close - p_);
            p_ = close + 1;
            return closing() && lookup(quoted, out);
        }
        if (equalNoCase(name, "Interp")) return interp(out);
        if (equalNoCase(name, "pow")) {
            VecValue exponent;
            if (!expression(out) || !(take(',') || fail("pow(base, exponent) expected")) || !expression(exponent) ||
                !closing())
                return false;
            return combine(out, exponent, Op::Pow);
        }
        for (const Function& f : kFunctions)
            if (equalNoCase(name, f.name)) {
                if (!expression(out) || !closing()) return false;
                apply(f, out);
                return true;
            }
        // Not a function: a saved name such as "v(out)".
        const size_t close = s_.find(')', p_);
        if (close == std::string::npos) return fail("')' expected");
        p_ = close + 1;
        // The lookup uses the source text from the name to the first ')', both included, so
        // "v(a,b)" is looked up as one name and its inside is never parsed.
        return lookup(s_.substr(begin, p_ - begin), out);
    }

    bool interp(VecValue& out) {
        // Start of the first argument, kept so that it can be parsed a second time. The first pass
        // finds its reference and the step, from which the grid is made; the second evaluates it
        // on that grid.
        const size_t argument = p_;
        VecValue v, step, count, range;
        if (!expression(v) || !take(',') || !expression(step))
            return fail("Interp(vector, step, count, range) expected");
        if (take(',')) {
            if (!expression(count)) return false;
            if (take(',') && !expression(range)) return false;
        }
        if (!closing()) return false;
        if (step.complex || step.length() != 1 || !(step.data[0] > 0)) return fail("Interp needs a step above 0");
        if (v.scale.size() != v.length() || v.scale.empty()) return fail("Interp needs a vector with a reference");
        const double h = step.data[0], first = v.scale.front(), last = v.scale.back();
        const int64_t wanted = count.length() == 1 && count.data[0] > 0 ? int64_t(count.data[0]) : -1;
        // Without a count, the grid runs as far as the reference does. The small allowances keep
        // the last point when the division falls just short: from 0 to 0.3 in steps of 0.1 the
        // quotient is 2.9999999999999996, which would give 3 points instead of 4.
        const int64_t points = wanted > 0 ? wanted : int64_t(std::floor((last - first) / h * (1 + 1e-12) + 1e-9)) + 1;
        constexpr int64_t kMaxPoints = 10000000;
        if (points < 1 || points > kMaxPoints) return fail("Interp would make too many points");
        const Grid grid{first, h, points};
        // An Interp inside the argument of another, during the outer one's second pass: `v` is
        // already made from operands on the outer grid, and grid_ must stay as the outer one set
        // it.
        if (grid_) {
            out = resample(v, grid);
            return true;
        }
        // The expression is evaluated again over its operands resampled onto
        // the grid, so that a column of v(a)*i(R1) is the product of the
        // columns v(a) and i(R1) and not the interpolation of the product.
        // An expression that does not go onto the grid (a list of the
        // computed points' length) is interpolated as it stands.
        const size_t end = p_;
        p_ = argument;
        grid_ = &grid;
        // fail() keeps the first message, so one left by an attempt that is given up would hide
        // the reason of a later failure.
        const std::string before = error_;
        const bool onGrid = expression(out) && out.length() == size_t(points);
        // `grid` lives on this call's stack, so the pointer to it is cleared before anything else
        // is parsed or returned.
        grid_ = nullptr;
        p_ = end;
        if (!onGrid) {
            error_ = before;
            out = resample(v, grid);
        }
        // Whichever way the data came about, the reference is rewritten to the grid, so there is
        // one entry for each point.
        out.scale.resize(size_t(points));
        for (int64_t k = 0; k < points; ++k) out.scale[size_t(k)] = first + double(k) * h;
        out.scaleName = v.scaleName;
        return true;
    }

    const std::string& s_;
    const VecGroup* group_;
    const VecDivision* division_;
    const Grid* grid_ = nullptr;  // set while an Interp's argument goes onto its grid
    size_t p_ = 0;
    int depth_ = 0;  // aliases being evaluated around this one
    int nesting_ = 0;
    std::string error_;
};

// `digits` counts significant digits, while the precision of %e counts those after the point,
// hence one less: 1.5 with 4 digits is "1.500e+00".
std::string numberText(double v, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", std::max(digits - 1, 0), v);
    return text;
}

}  // namespace

// Opens a context for temporaries. Definitions go into the innermost one and vanish with its
// vec_PopContext, so each push needs its pop; without an open context a definition is refused.
void vec_PushContext() { contexts().emplace_back(); }

void vec_PopContext() {
    if (!contexts().empty()) contexts().pop_back();
}

bool vec_Evaluate(VecValue& result, const std::string& text, const std::string& group, std::string* error) {
    std::string expression = text, name;
    // "name=expression" defines a temporary when a name stands before the
    // first "="; "a==b", "a<=b" and the like compare.
    const size_t eq = text.find('=');
    // Only the first '=' is looked at. In "a<=b" the text before it is "a<", which is not a name,
    // so the whole is left to the parser as a comparison. Blanks are removed before the test, so
    // "x = 1" defines "x".
    if (eq != std::string::npos && text.compare(eq, 2, "==") != 0) {
        std::string before = text.substr(0, eq);
        before.erase(
            std::remove_if(before.begin(), before.end(), [](char c) { return std::isspace((unsigned char)c); }),
            before.end());
        if (std::all_of(before.begin(), before.end(), isNameChar)) {
            if (before.empty()) {
                if (error) *error = "a definition needs a name";
                return false;
            }
            if (contexts().empty()) {
                if (error) *error = "no context is open for the temporary '" + before + "'";
                return false;
            }
            name = before;
            expression = text.substr(eq + 1);
        }
    }
    // Owns the group while the parser works with the bare pointers. Without a division, numbers
    // and temporaries can still be evaluated.
    std::shared_ptr<VecGroup> holder;
    const VecDivision* d = lastDivision(group, holder);
    Parser parser(expression, holder.get(), d);
    VecValue value;
    if (!parser.parse(value)) {
        if (error) *error = parser.error();
        return false;
    }
    if (!name.empty()) {
        // Stored only after the expression succeeded. With x = 1 in an outer context, "x=x+1" in
        // an inner one reads the outer 1 and stores 2 in the inner context; the outer x is 1 again
        // after the pop.
        auto& innermost = contexts().back();
        auto same = std::find_if(innermost.begin(), innermost.end(),
                                 [&](const Temporary& t) { return equalNoCase(t.name, name); });
        if (same != innermost.end())
            same->value = value;
        else
            innermost.push_back({name, value});
    }
    result = std::move(value);
    return true;
}

// Points are written with %g, separated by blanks, and complex ones as "1-2j". When the evaluation
// fails, `text` keeps its old contents.
bool vec_EvaluateText(std::string& text, const std::string& expression, const std::string& group) {
    VecValue v;
    if (!vec_Evaluate(v, expression, group)) return false;
    text.clear();
    char cell[96];
    for (size_t i = 0; i < v.length(); ++i) {
        if (i) text += ' ';
        if (v.complex)
            std::snprintf(cell, sizeof cell, "%g%+gj", v.data[2 * i], v.data[2 * i + 1]);
        else
            std::snprintf(cell, sizeof cell, "%g", v.data[i]);
        text += cell;
    }
    return true;
}

// The names of the last division in the order of their indices; an empty list when the group is
// not found or holds no division.
std::vector<std::string> vec_GetVectorsInGroup(const std::string& group) {
    std::shared_ptr<VecGroup> holder;
    std::vector<std::string> names;
    if (const VecDivision* d = lastDivision(group, holder))
        for (size_t i = 0; i < d->variables().size(); ++i) names.push_back(d->variables().name(i));
    return names;
}

std::string vec_ResolveTempDataDir() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as not set.
    return tmp && *tmp ? tmp : "/tmp";
}

void vec_DestroyAllGroups() {
    for (const std::string& name : vec_GroupNames()) vec_DestroyGroup(name);
}

// Remembers one name, which replaces any earlier one; an empty name is refused and leaves the
// earlier one in place.
bool vec_OpenCollection(const std::string& name, bool) {
    if (name.empty()) return false;
    collectionName() = name;
    return true;
}

void vec_CloseCollection() { collectionName().clear(); }

std::string vec_GetCollection() { return collectionName(); }

bool vec_OutputVectors(const std::string& vectorList, const std::vector<std::string>& labels,
                       const VecPrintOptions& options, FILE* stream, int) {
    if (!stream) return false;
    struct Column {
        std::string label;
        const VecValue* value;
        int part;  // -1 real, 0 re, 1 im
    };
    std::vector<VecValue> values;
    std::vector<std::string> names;
    for (size_t p = 0; p < vectorList.size();) {
        // The list is split at each blank and empty pieces are dropped, so an expression in it
        // cannot contain blanks itself.
        const size_t end = std::min(vectorList.find(' ', p), vectorList.size());
        if (end > p) names.push_back(vectorList.substr(p, end - p));
        p = end + 1;
    }
    values.reserve(names.size());
    for (const std::string& n : names) {
        VecValue v;
        // All vectors are evaluated before the first output, so a failure leaves the stream
        // untouched.
        if (!vec_Evaluate(v, n, std::string())) return false;
        values.push_back(std::move(v));
    }
    if (values.empty()) return true;
    std::vector<Column> columns;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string label = i < labels.size() ? labels[i] : names[i];
        if (values[i].complex) {
            // Columns point into `values`, which is complete by now; adding to it from here on
            // could move the elements and leave these pointers dangling.
            columns.push_back({label + "(re)", &values[i], 0});
            columns.push_back({label + "(im)", &values[i], 1});
        } else {
            columns.push_back({label, &values[i], -1});
        }
    }
    const int digits = options.digits > 0 ? options.digits : 13;
    // The widest number takes a sign, the digits, a point and an exponent such as "e-308", which
    // is digits + 7 characters; two blanks are left to the next column.
    const int cell = digits + 9;
    const VecValue& first = values.front();
    // The first vector alone supplies the leading reference column. The other vectors are printed
    // row by row beside it, without their references being compared.
    const bool scaled = !first.scaleName.empty() && first.scale.size() == first.length();
    std::fputs("\n", stream);
    if (scaled) std::fprintf(stream, "%-*s", cell, first.scaleName.c_str());
    for (const Column& c : columns) std::fprintf(stream, "%-*s", cell, c.label.c_str());
    std::fputs("\n", stream);
    size_t rows = 0;
    for (const VecValue& v : values) rows = std::max(rows, v.length());
    for (size_t r = 0; r < rows; ++r) {
        if (scaled)
            std::fprintf(stream, "%-*s", cell,
                         r < first.scale.size() ? numberText(first.scale[r], digits).c_str() : "");
        for (const Column& c : columns) {
            std::string text;
            // Shorter vectors leave their cells blank, so the columns after them stay aligned.
            if (r < c.value->length())
                text = numberText(c.part < 0 ? c.value->data[r] : c.value->data[2 * r + size_t(c.part)], digits);
            std::fprintf(stream, "%-*s", cell, text.c_str());
        }
        std::fputs("\n", stream);
    }
    return true;
}

bool vec_DisplayVectorsGroup(const std::string& group, FILE* stream, const std::vector<std::string>& leaveOut) {
    std::shared_ptr<VecGroup> holder;
    const VecDivision* d = lastDivision(group, holder);
    if (!d || !stream) return false;
    std::fputs("\n", stream);
    for (size_t i = 0; i < d->variables().size(); ++i) {
        const std::string name = d->variables().name(i);
        if (std::any_of(leaveOut.begin(), leaveOut.end(), [&](const std::string& l) { return equalNoCase(l, name); }))
            continue;
        VecValue v;
        // A vector that cannot be read gets a line of its own and the listing goes on. The cast is
        // needed because readVector takes an int index.
        if (!readVector(*holder, *d, int(i), v)) {
            std::fprintf(stream, "Cannot evaluate %s\n", name.c_str());
            continue;
        }
        for (size_t k = 0; k < v.length(); ++k) {
            if (v.complex)
                std::fprintf(stream, "%s = %g%+gj\n", name.c_str(), v.data[2 * k], v.data[2 * k + 1]);
            else
                std::fprintf(stream, "%s = %g\n", name.c_str(), v.data[k]);
        }
    }
    return true;
}
