// Controlled-source and subcircuit-call forms of the PSpice and HSPICE
// dialects, and the standard F/H form, rewritten into the keyword forms of
// the binding.
#include "netlist/DialectTranslate.h"

#include <cctype>
#include <cstdlib>

#include "netlist/LineClassifier.h"
#include "netlist/NetlistLine.h"
#include "netlist/TextUtil.h"
#include "platform/brismol/EngNumbers.h"

namespace {

// Most POLY dimensions read; each adds a control and the term count grows
// fast, and nothing real needs more.
constexpr int kMaxPolyDimension = 20;

// Tells whether a word can be an element name. "Vx" passes; "=", "10", "{gain}", "r=1" and "v(a)"
// do not. The F/H and K rewrites take false as "not this form" and leave the line alone, while
// translatePoly turns it into a line error.
bool isPlainName(const JString& w) {
    // The empty test has to come first, because w[0] is read right after it.
    if (w.empty() || w == "=") return false;
    const char c = w[0];
    if (c == '{' || c == '\'' || c == '"' || c == '(') return false;
    if (w.find('=') >= 0 || w.find('(') >= 0) return false;
    return !net_IsNumberWord(w.c_str());
}

// Strips one outer pair, and only when both ends belong together; "{a'" or a bare word comes back
// unchanged. The length test keeps a lone quote from matching itself as both ends, which would ask
// substr for a length below zero.
JString unquoteExpression(const JString& w) {
    // {expr}, 'expr' or "expr" -> expr
    if (w.length() >= 2) {
        const char a = w[0], b = w[w.length() - 1];
        if ((a == '{' && b == '}') || (a == '\'' && b == '\'') || (a == '"' && b == '"'))
            return w.substr(1, w.length() - 2);
    }
    return w;
}

// Joins the half-open range [from, to) with single blanks. A `to` beyond the end is cut to the
// word count, so the original spacing is lost but nothing is read out of range.
JString join(const std::vector<JString>& words, size_t from, size_t to) {
    JString out;
    for (size_t i = from; i < to && i < words.size(); ++i) {
        if (!out.empty()) out += " ";
        out += words[i];
    }
    return out;
}

// Builds the behavioural line from the name and the first nodeCount nodes alone; whatever else
// stood on the line is dropped. Callers therefore have to use up or refuse each remaining word
// before they come here, and they call it last so that an error does not leave a half-built line.
void setBehavioural(NetlistLine& line, const std::vector<JString>& words, int nodeCount, bool voltage,
                    const JString& expression) {
    JString text = join(words, 0, static_cast<size_t>(1 + nodeCount));
    text += voltage ? " v={" : " i={";
    text += expression;
    text += "}";
    line.workingText = text;
    // The token is set by hand because the name still starts with E, F, G or H. Classifying the
    // new text again would go by that letter and bring the old token back.
    line.tokenId = TokB;
    line.flags |= NetlistLine::Translated;
}

// A word that does not parse as a number counts as non-zero, so its term stays in the polynomial
// instead of vanishing.
bool isZeroCoefficient(const JString& w) {
    double v = 0;
    return sp_IsEngUnitNumber(w.c_str(), &v) && v == 0.0;
}

// Negative coefficients get parentheses because terms are joined with " + ": 1 and -2 give "1 +
// (-2)*v(a)", not two operators in a row.
JString coefficientText(const JString& w) {
    if (!w.empty() && w[0] == '-') return "(" + w + ")";
    return w;
}

// "(a,b)" -> a and b; false when the word is no pair.
bool splitPair(const JString& w, JString& a, JString& b) {
    // Five characters is the shortest pair, "(a,b)".
    if (w.length() < 5 || w[0] != '(' || w[w.length() - 1] != ')') return false;
    const JString inner = w.substr(1, w.length() - 2);
    const long comma = inner.find(',');
    if (comma < 0) return false;
    a = inner.substr(0, static_cast<size_t>(comma));
    b = inner.substr(static_cast<size_t>(comma) + 1);
    a.trim();
    b.trim();
    // Checked after trimming, so a side holding only blanks is refused. The outputs may already be
    // written when this returns false; use them only on true.
    return !a.empty() && !b.empty();
}

// A negative node written exactly "0" is ground and is left out: c and 0 give "v(c)", c and d give
// "v(c,d)".
JString voltageControl(const JString& p, const JString& n) {
    if (n == "0") return "v(" + p + ")";
    return "v(" + p + "," + n + ")";
}

// POLY(n): returns false with a line error when the form is unusable.
bool translatePoly(NetlistLine& line, const std::vector<JString>& words, size_t polyAt, int nodeCount,
                   bool currentControlled, bool voltageOutput) {
    // The dimension: "POLY(2)" or "POLY" "(2)".
    JString dimension = words[polyAt].substr(4);
    size_t next = polyAt + 1;
    // A bare "POLY" takes the following word as its dimension. With no word left the text stays
    // empty, n stays 0 and the error below reports it.
    if (dimension.empty() && next < words.size()) dimension = words[next++];
    dimension.trim();
    int n = 0;
    if (dimension.length() >= 3 && dimension[0] == '(' && dimension[dimension.length() - 1] == ')') {
        const JString digits = dimension.substr(1, dimension.length() - 2);
        char* end = nullptr;
        const long v = std::strtol(digits.c_str(), &end, 10);
        // strtol must stop at the end of the digits, so "2x" leaves n at 0. The range is tested on
        // the long before the cast, so a huge number cannot wrap into a valid int; it becomes -1
        // and ends in the same error.
        if (end && *end == 0 && !digits.empty()) n = static_cast<int>(v > 0 && v <= kMaxPolyDimension ? v : -1);
    }
    if (n <= 0) {
        net_ReportLineError(line, "Bad POLY dimension '%s' (1 to %d)", net_Excerpt(dimension).c_str(),
                            kMaxPolyDimension);
        return false;
    }
    std::vector<JString> controls;
    // Counts controls, not words, since a voltage control may be one word "(c,d)" or two words "c
    // d", and both may be mixed. "POLY(2) (c,d) e f 1 2" uses three words for its two controls,
    // which leaves 1 and 2 as coefficients.
    while (static_cast<int>(controls.size()) < n) {
        if (next >= words.size()) {
            net_ReportLineError(line, "POLY(%d) source needs %d controlling %s", n, n,
                                currentControlled ? "sources" : "node pairs");
            return false;
        }
        if (currentControlled) {
            if (!isPlainName(words[next])) {
                net_ReportLineError(line, "Bad controlling source name '%s'", net_Excerpt(words[next]).c_str());
                return false;
            }
            controls.push_back("i(" + words[next] + ")");
            ++next;
            continue;
        }
        JString a, b;
        // The one-word pair is tried first; otherwise "(c,d)" would be taken as a single node
        // together with the word after it.
        if (splitPair(words[next], a, b)) {
            controls.push_back(voltageControl(a, b));
            ++next;
            continue;
        }
        if (next + 1 >= words.size()) {
            net_ReportLineError(line, "POLY(%d) source needs %d controlling node pairs", n, n);
            return false;
        }
        controls.push_back(voltageControl(words[next], words[next + 1]));
        next += 2;
    }
    std::vector<JString> coefficients;
    // Whatever follows the controls has to be a number. setBehavioural keeps none of these words,
    // so a stray one is reported here rather than lost.
    for (; next < words.size(); ++next) {
        if (!net_IsNumberWord(words[next].c_str())) {
            net_ReportLineError(line, "Unexpected word '%s' in POLY source: coefficients must be numbers",
                                net_Excerpt(words[next]).c_str());
            return false;
        }
        coefficients.push_back(words[next]);
    }
    if (coefficients.empty()) {
        net_ReportLineError(line, "POLY(%d) source has no coefficients", n);
        return false;
    }
    setBehavioural(line, words, nodeCount, voltageOutput, net_PolyExpression(controls, coefficients));
    return true;
}

// Flattens the pairs into one number list, checks it and writes it into the table call. "(0,0)
// (1,5)" becomes the numbers 0 0 1 5 and then "table[0,0,1,5](expr)". The line is changed only
// after the last number has passed.
bool translateTable(NetlistLine& line, const std::vector<JString>& words, size_t at, bool voltage) {
    // TABLE {expr} [=] (x1,y1) (x2,y2) ...
    size_t next = at + 1;
    if (next >= words.size()) {
        net_ReportLineError(line, "TABLE source without an expression");
        return false;
    }
    const JString expr = unquoteExpression(words[next++]);
    if (next < words.size() && words[next] == "=") ++next;
    JString values;
    for (; next < words.size(); ++next) {
        values += " ";
        values += words[next];
    }
    // The pairs as numbers, whatever the grouping: "(1,2) (3,4)",
    // "(1, 2),(3, 4)" or "1,2 3,4".
    for (char& c : values.str())
        if (c == '(' || c == ')' || c == ',') c = ' ';
    std::vector<JString> numbers;
    net_SplitWords(values.c_str(), numbers);
    // An odd count means an x without its y.
    if (numbers.empty() || numbers.size() % 2 != 0) {
        net_ReportLineError(line, "TABLE source needs one or more (x,y) pairs");
        return false;
    }
    JString list;
    double lastX = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        double v = 0;
        if (!sp_IsEngUnitNumber(numbers[i].c_str(), &v)) {
            net_ReportLineError(line, "Bad number '%s' in TABLE source", net_Excerpt(numbers[i]).c_str());
            return false;
        }
        if (i % 2 == 0) {
            // Even positions hold x values, and each must exceed the one before; the first has
            // nothing to compare with. Equal values are refused too, so (1,2) (1,3) is an error.
            if (i > 0 && !(v > lastX)) {
                net_ReportLineError(line, "TABLE source x values must increase ('%s')", numbers[i].c_str());
                return false;
            }
            lastX = v;
        }
        if (i) list += ",";
        // The number goes out as written, so "1k" stays "1k"; v serves only the checks.
        list += numbers[i];
    }
    setBehavioural(line, words, 2, voltage, "table[" + list + "](" + expr + ")");
    return true;
}

// Takes the words by value because it may erase one of them. The tests go from the explicit
// keyword forms to the plain one, so that a keyword is not read as a node or controlling source.
bool translateControlledSource(NetlistLine& line, std::vector<JString> words) {
    // The HSPICE type word after the nodes ("E1 a b VCVS c d 2",
    // "F1 a b CCCS Vx 2") names the letter's own kind: drop it.
    static const char* const kTypeWords[] = {"vcvs", "cccs", "vccs", "ccvs"};
    // The index follows the order of kTypeWords: E vcvs, F cccs, G vccs, H ccvs. net_TranslateLine
    // passes only these four tokens, so the last branch means H.
    const int letterIndex = line.tokenId == TokE ? 0 : line.tokenId == TokF ? 1 : line.tokenId == TokG ? 2 : 3;
    if (words.size() > 4 && net_EqualNoCase(words[3].view(), kTypeWords[letterIndex])) {
        words.erase(words.begin() + 3);
        JString text = join(words, 0, words.size());
        // The text has to lose the type word together with the list. The F/H rewrite below splits
        // the working text again and uses its offsets by word number, which would be one off
        // otherwise.
        line.workingText = text;
        line.flags |= NetlistLine::Translated;
    }
    // Control kind and output kind are independent: E senses voltage and drives v, F current and
    // i, G voltage and i, H current and v.
    const bool voltageControlled = line.tokenId == TokE || line.tokenId == TokG;
    const bool voltageOutput = line.tokenId == TokE || line.tokenId == TokH;
    if (words.size() < 4) return false;  // the pass-one checks report missing words
    // Refers into the list, so it is taken after the erase and nothing may change the list from
    // here on.
    const JString& w3 = words[3];
    // Requires the bare word or "poly(", so a node called "poly1" is not mistaken for the keyword.
    if (net_StartsWithNoCase(w3.view(), "poly") && (w3.length() == 4 || w3[4] == '('))
        return translatePoly(line, words, 3, 2, !voltageControlled, voltageOutput);
    for (const char* form : {"laplace", "freq", "chebyshev"}) {
        if (net_EqualNoCase(w3.view(), form)) {
            net_ReportLineError(line, "Unsupported controlled-source form '%s'", w3.c_str());
            return false;
        }
    }
    if (voltageControlled) {
        // A keyword only when an expression follows: "value" may also be
        // a node name.
        const bool exprFollows = words.size() > 4 && (words[4] == "=" || words[4][0] == '{' || words[4][0] == '\'');
        const bool value = exprFollows && net_EqualNoCase(w3.view(), "value");
        // VOL belongs to E and CUR to G; on the other letter the word is left as a node name.
        const bool vol = exprFollows && line.tokenId == TokE && net_EqualNoCase(w3.view(), "vol");
        const bool cur = exprFollows && line.tokenId == TokG && net_EqualNoCase(w3.view(), "cur");
        if (value || vol || cur) {
            size_t next = 4;
            if (next < words.size() && words[next] == "=") ++next;
            if (next >= words.size()) {
                net_ReportLineError(line, "Missing expression after %s", w3.c_str());
                return false;
            }
            // The expression must be the last word, since setBehavioural would silently drop
            // anything behind it.
            if (next + 1 < words.size()) {
                net_ReportLineError(line, "Unexpected text after the expression: '%s'",
                                    net_Excerpt(words[next + 1]).c_str());
                return false;
            }
            setBehavioural(line, words, 2, voltageOutput, unquoteExpression(words[next]));
            return true;
        }
        if (exprFollows && net_EqualNoCase(w3.view(), "table")) return translateTable(line, words, 3, voltageOutput);
        // The plain linear form, such as "E1 a b c d 2", needs no rewriting.
        return false;
    }
    // F and H: "F1 a b Vx gain" -> "F1 a b gain control=Vx".
    if (!isPlainName(w3) || (words.size() > 4 && words[4] == "=")) return false;
    if (words.size() < 5) {
        net_ReportLineError(line, "Missing gain after controlling source '%s'", net_Excerpt(w3).c_str());
        return false;
    }
    JString text = join(words, 0, 3);
    text += " ";
    text += words[4];
    text += " control=";
    text += w3;
    if (words.size() > 5) {
        // The rest as written.
        std::vector<JString> again;
        std::vector<size_t> offsets;
        net_SplitWords(line.workingText.c_str(), again, offsets);
        text += " ";
        // Copied from the working text rather than joined, so spacing and quoting survive. This
        // split is of the same text as the word list, hence offsets[5] is the start of words[5].
        text += line.workingText.substr(offsets[5]);
    }
    line.workingText = text;
    line.flags |= NetlistLine::Translated;
    return true;
}

// K: "K1 L1 L2 0.98" -> "K1 0.98 inductor1=L1 inductor2=L2"; the
// coefficient stays the positional value, whatever follows it as written.
bool translateCoupling(NetlistLine& line) {
    std::vector<JString> words;
    std::vector<size_t> offsets;
    net_SplitWords(line.workingText.c_str(), words, offsets);
    // A rewritten line has the coefficient as its second word, which is no plain name, so a second
    // call leaves it alone.
    if (words.size() < 3 || !isPlainName(words[1]) || !isPlainName(words[2])) return false;
    if (words.size() > 3 && words[3] == "=") return false;  // words[2] names a parameter
    if (words.size() < 4) {
        net_ReportLineError(line, "Missing coupling coefficient after inductors '%s' and '%s'",
                            net_Excerpt(words[1]).c_str(), net_Excerpt(words[2]).c_str());
        return false;
    }
    JString text = words[0];
    text += " ";
    text += line.workingText.substr(offsets[3]);
    // Removes trailing blanks before the two parameters are appended.
    text.trim();
    text += " inductor1=";
    text += words[1];
    text += " inductor2=";
    text += words[2];
    line.workingText = text;
    line.flags |= NetlistLine::Translated;
    return true;
}

// Puts "params: " before the first name that is followed by "=". One keyword is enough, as later
// assignments stay behind it. Returns false when there is no assignment.
bool insertParamsKeyword(NetlistLine& line) {
    std::vector<JString> words;
    std::vector<size_t> offsets;
    net_SplitWords(line.workingText.c_str(), words, offsets);
    // A word ending in a colon is taken as a keyword already present, so "params:" is not inserted
    // twice.
    for (size_t i = 1; i < words.size(); ++i)
        if (words[i].length() > 1 && words[i][words[i].length() - 1] == ':') return false;
    for (size_t i = 2; i + 1 < words.size(); ++i) {
        if (words[i + 1] == "=" && words[i] != "=") {
            // Splices by offset, so the text on both sides stays exactly as written.
            JString text = line.workingText.substr(0, offsets[i]);
            text += "params: ";
            text += line.workingText.substr(offsets[i]);
            line.workingText = text;
            line.flags |= NetlistLine::Translated;
            return true;
        }
    }
    return false;
}

}  // namespace

// Walks the coefficients in order and pairs each with the next product of controls. Controls
// {v(c,d)} with coefficients 1, 0, -2 give "1 + (-2)*v(c,d)*v(c,d)".
JString net_PolyExpression(const std::vector<JString>& controls, const std::vector<JString>& coefficients) {
    JString out;
    if (coefficients.empty()) return out;
    const size_t n = controls.size();
    auto addTerm = [&](const JString& coefficient, const std::vector<size_t>& factors) {
        // A zero writes no term, but the caller has already moved k on, so the later coefficients
        // keep their places.
        if (isZeroCoefficient(coefficient)) return;
        if (!out.empty()) out += " + ";
        out += coefficientText(coefficient);
        for (size_t f : factors) {
            out += "*";
            out += controls[f];
        }
    };
    size_t k = 0;
    addTerm(coefficients[k++], {});
    // Terms by degree; within a degree the non-decreasing index tuples in
    // lexicographic order, so POLY(2) reads p0 + p1*x1 + p2*x2 + p3*x1*x1
    // + p4*x1*x2 + p5*x2*x2.
    for (size_t degree = 1; k < coefficients.size() && n > 0; ++degree) {
        // Starts each degree at the product of the first control with itself. For two controls and
        // degree 2 the tuples run (0,0), (0,1), (1,1).
        std::vector<size_t> idx(degree, 0);
        for (;;) {
            // The list may end in the middle of a degree; the missing terms are simply absent.
            if (k >= coefficients.size()) break;
            addTerm(coefficients[k++], idx);
            // Next non-decreasing tuple.
            size_t pos = degree;
            while (pos > 0 && idx[pos - 1] == n - 1) --pos;
            // Each index is at its maximum, so this degree is complete.
            if (pos == 0) break;
            // Raises the rightmost index that still has room and copies it to the right, which
            // keeps the tuple non-decreasing: with three controls (0,2) becomes (1,1), not (1,0).
            ++idx[pos - 1];
            for (size_t j = pos; j < degree; ++j) idx[j] = idx[pos - 1];
        }
    }
    // When each coefficient was zero the result is "0", so the braces around it still hold an
    // expression.
    return out.empty() ? JString("0") : out;
}

// Goes by the token, so the line must be classified first. A line turned into behavioural form
// carries TokB and falls to the default on a second call.
bool net_TranslateLine(NetlistLine& line) {
    switch (line.tokenId) {
    case TokE:
    case TokF:
    case TokG:
    case TokH: {
        std::vector<JString> words;
        net_SplitWords(line.workingText.c_str(), words);
        return translateControlledSource(line, words);
    }
    case TokK: return translateCoupling(line);
    case TokX: return insertParamsKeyword(line);
    default: return false;
    }
}
