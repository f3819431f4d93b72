// Model resolution, parameter application, .OPTIONS entry and instance
// creation for device lines, with the subcircuit context of the line.
#include "Ri/RiBinding.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <memory>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktNodes.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/CktQueries.h"
#include "Ckt/ErrorCodes.h"
#include "expr/ExprEval.h"
#include "expr/ParseTree.h"
#include "expr/Variables.h"
#include "Ckt/ParamValue.h"
#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiLetters.h"
#include "Ri/RiModelTypes.h"
#include "monitor/Soa.h"
#include "netlist/Subckt.h"
#include "Ckt/DeviceRegistry.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Paths.h"

namespace {

// Compares whole words without regard to case, so "LEVEL" and "level" match but "levels" does not.
// Strings with an embedded NUL are compared only up to it, because both sides are read as C
// strings.
bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }
// The same for a word in place, read as its C string would be.
bool same(std::string_view a, const char* b) {
    // With no NUL in the word, find answers npos and the whole view is kept, so this overload
    // agrees with the std::string one in both cases.
    a = a.substr(0, a.find('\0'));
    // A view need not end in a NUL, so the lengths are compared first and strncasecmp is held to
    // the view's own size. Without the length test "ga" would match "gauss".
    return std::strlen(b) == a.size() && strncasecmp(a.data(), b, a.size()) == 0;
}

std::string eng6(double v) { return sp_ConvertRealToJSEng(v, 6, false).c_str(); }

// Judges by the first character alone: "1k", "-3", ".5", "{x}" and quoted text pass, "rval" does
// not. A node named "0" or "12" passes too, so the callers ask this only of words past the least
// number of nodes.
bool isValueStart(std::string_view w) {
    if (w.empty()) return false;
    const char c = w[0];
    return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == '"' || c == '\'' ||
           c == '{';
}

// Takes off one outer pair only: "{{a}}" becomes "{a}". The size test keeps a lone brace or quote
// as it is, since one character cannot be both ends of a pair.
std::string stripBraces(const std::string& t) {
    if (t.size() >= 2 && t.front() == '{' && t.back() == '}') return t.substr(1, t.size() - 2);
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
        return t.substr(1, t.size() - 2);
    return t;
}

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
// The dot counts inside a name, so "x1.r2" is read as one word. A digit may follow but not start a
// name, which keeps "2x" from being taken for one.
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.'; }

// dataType also carries flag bits such as PARAM_WRITEABLE. Kinds are compared through this mask,
// while the flags are tested on dataType itself.
int typeOf(const IFparm& p) { return p.dataType & IF_TYPE_MASK; }

}  // namespace

std::string ri_FirstUnknownName(CktCircuit* circuit, const std::string& text) {
    // Walks the text once and answers the first identifier that is no function, no built-in
    // variable and no parameter of the circuit. In "2*rx+sin(ty)" the names asked for are rx and
    // ty: sin is passed over because a bracket follows it, but its argument is still read.
    char quote = 0;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        // Inside double quotes nothing is a name. A quote that is never closed hides the rest of
        // the text from the check.
        if (quote) {
            if (c == quote) quote = 0;
            ++i;
            continue;
        }
        if (c == '"') {
            quote = c;
            ++i;
            continue;
        }
        // A letter right after an identifier character starts no name: in "2meg" the m follows the
        // digit 2, and e and g follow letters, so the whole suffix is passed over.
        if (!isIdentStart(c) || (i > 0 && isIdentChar(text[i - 1]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && isIdentChar(text[j])) ++j;
        const std::string word = text.substr(i, j - i);
        // Spaces may stand between a function's name and its bracket, so "sin (x)" is a function
        // call as well.
        size_t k = j;
        while (k < text.size() && text[k] == ' ') ++k;
        if (k < text.size() && text[k] == '(') {
            // A function; the arguments of v(...) and i(...) are circuit names.
            if (same(word, "v") || same(word, "i")) {
                // Node and device names are not parameters, so v(out) is skipped up to its closing
                // bracket, or to the end of the text when there is none.
                const size_t close = text.find(')', k);
                j = close == std::string::npos ? text.size() : close + 1;
            }
            // For any other function j still stands right after the name, so the names among its
            // arguments are checked in the next rounds.
            i = j;
            continue;
        }
        double v = 0.0;
        // The built-in variables are asked first, since they are valid without being parameters.
        // The value read into v is not used; only the return code tells whether the name exists.
        if (expr_BuiltinVariableIndex(word) < 0 && expr_GetParamValue(circuit, word, &v) != 0) return word;
        i = j;
    }
    // An empty answer means that every name was known, which realFromExpression takes as leave to
    // parse the text.
    return {};
}

// ---------------------------------------------------------------------------
// Value tokens

std::vector<ValueToken> ri_ReadValueTokens(const std::string& text) {
    // Splits the text into tokens and keeps for each its offset, its kind and whether "=" follows.
    // "w=1u l={a*2} off" gives w (Word, equals), 1u (Plain), l (Word, equals), {a*2} (Expression)
    // and off (Word). Deciding which tokens are names and which are values is left to the callers.
    std::vector<ValueToken> out;
    size_t i = 0;
    const size_t n = text.size();
    // Round brackets, commas and equals signs only separate here. An equals sign therefore leaves
    // no token of its own and survives only as equalsFollows of the token before it.
    auto skip = [&]() {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '(' || text[i] == ')' || text[i] == ',' ||
                         text[i] == '='))
            ++i;
    };
    skip();
    while (i < n) {
        ValueToken t;
        // The offset into the original text lets callers go back to the raw characters:
        // applyModelParameters for a limit, setInstanceParameters for an expression that runs to
        // the end of the line.
        t.start = i;
        const char c = text[i];
        // Square brackets become tokens of their own even when they touch a number, so "[1 2]"
        // gives four tokens. The real vector reading in ri_EvaluateParamExpression steps over
        // them.
        if (c == '[' || c == ']') {
            t.text = c;
            t.kind = c == '[' ? ValueToken::Open : ValueToken::Close;
            ++i;
        } else if (c == '{' || c == '"' || c == '\'') {
            // Braces nest and quotes do not. In "{a+{b}}" the depth goes 1, 2, 1, 0 and the token
            // ends at the last brace; for a quote the first matching quote already brings the
            // depth to 0.
            const char close = c == '{' ? '}' : c;
            size_t j = i + 1;
            int depth = 1;
            for (; j < n; ++j) {
                if (close == '}' && text[j] == '{') ++depth;
                if (text[j] == close && --depth == 0) break;
            }
            // When the closing mark is missing, j has reached n and the token takes the rest of
            // the text.
            const size_t stop = j >= n ? n : j + 1;
            t.text = text.substr(i, stop - i);
            t.kind = ValueToken::Expression;
            i = stop;
        } else {
            size_t j = i;
            while (j < n && !std::strchr(" \t=(),[]", text[j])) ++j;
            t.text = text.substr(i, j - i);
            // The four distribution functions keep their bracketed arguments in one token;
            // otherwise the brackets and commas would split "agauss(1,0.1,3)" into four. The
            // bracket must follow the name directly, and the token ends at the first closing
            // bracket.
            if (j < n && text[j] == '(' &&
                (same(t.text, "agauss") || same(t.text, "gauss") || same(t.text, "aunif") || same(t.text, "unif"))) {
                const size_t close = text.find(')', j);
                const size_t stop = close == std::string::npos ? n : close + 1;
                t.text = text.substr(i, stop - i);
                t.kind = ValueToken::Distribution;
                j = stop;
            } else {
                // The first character decides: "rval" is a Word and may name a parameter, while
                // "1k" and "-x" are Plain.
                t.kind = isIdentStart(t.text[0]) ? ValueToken::Word : ValueToken::Plain;
            }
            i = j;
        }
        // This must look before skip() runs, as skip() steps over the equals sign. Blanks are
        // allowed in between, so "w = 1u" marks w as well.
        size_t k = i;
        while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
        t.equalsFollows = k < n && text[k] == '=';
        out.push_back(std::move(t));
        skip();
    }
    return out;
}

// Answers 0 with the text in out, 1 for a multiplier other than 1, and 2 or 3 for a wrong number
// of arguments to a Gaussian or a uniform function. On a nonzero answer out is left alone;
// expressionText turns the codes into messages.
int ri_RewriteHspiceDistribution(const std::string& function, const std::vector<std::string>& args, std::string& out) {
    const bool gaussian = same(function, "agauss") || same(function, "gauss");
    // Gaussian: nominal, variation, sigma, multiplier; uniform: nominal,
    // variation, multiplier. Only a multiplier of 1 is supported.
    const size_t full = gaussian ? 4 : 3;
    if (args.size() < 2 || args.size() > full) return gaussian ? 2 : 3;
    // The multiplier is looked at only when the full number of arguments is given, and it is
    // compared as a number, so "1" and "1.0" both pass.
    if (args.size() == full && sp_ConvertEngToReal(args[full - 1].c_str()) != 1.0) return 1;
    const std::string& nominal = args[0];
    const std::string& spread = args[1];
    // The default applies to the Gaussian forms when the third argument is left out. In the
    // uniform forms the third argument is the multiplier, and sigma is not used in their text.
    const std::string sigma = args.size() >= 3 ? args[2] : "3.0";
    char buf[1024];
    // Each argument is put in brackets so that one which is itself an expression keeps its
    // precedence. agauss(10,1,3) becomes "(10)+(1)/(3)*(gauss(3)-1)". The forms without the
    // leading "a" also multiply the spread by the nominal, as their variation is relative.
    if (same(function, "agauss"))
        std::snprintf(buf, sizeof buf, "(%s)+(%s)/(%s)*(gauss(3)-1)", nominal.c_str(), spread.c_str(), sigma.c_str());
    else if (same(function, "gauss"))
        std::snprintf(buf, sizeof buf, "(%s)+(%s)*(%s)/(%s)*(gauss(3)-1)", nominal.c_str(), nominal.c_str(),
                      spread.c_str(), sigma.c_str());
    else if (same(function, "aunif"))
        std::snprintf(buf, sizeof buf, "(%s)+(%s)*(unif(1)-1)", nominal.c_str(), spread.c_str());
    else
        std::snprintf(buf, sizeof buf, "(%s)+(%s)*(%s)*(unif(1)-1)", nominal.c_str(), nominal.c_str(), spread.c_str());
    out = buf;
    return 0;
}

// ---------------------------------------------------------------------------
// Parameter evaluation

namespace {

// The expression text of a token for the engine: braces and quotes removed,
// HSPICE distributions rewritten, subcircuit parameters renamed.
bool expressionText(const ValueToken& t, const SubcktContext* context, std::string& text, std::string& err) {
    // Only Expression tokens lose their outer marks. Plain and Word tokens go on as written, so a
    // bare parameter name is evaluated like one in braces.
    text = t.kind == ValueToken::Expression ? stripBraces(t.text) : t.text;
    if (t.kind == ValueToken::Distribution) {
        const size_t open = t.text.find('(');
        const std::string fn = t.text.substr(0, open);
        std::vector<std::string> args;
        std::string inner = t.text.substr(open + 1);
        // The closing bracket is absent when the token ran to the end of the text, so it is
        // removed only if it is there.
        if (!inner.empty() && inner.back() == ')') inner.pop_back();
        size_t s = 0;
        // The comparison includes inner.size() so that the piece after the last comma is read too.
        // After that piece s is size + 1 and the loop ends. Pieces that are empty after trimming
        // are not counted as arguments.
        while (s <= inner.size()) {
            size_t c = inner.find(',', s);
            if (c == std::string::npos) c = inner.size();
            std::string a = inner.substr(s, c - s);
            while (!a.empty() && a.front() == ' ') a.erase(0, 1);
            while (!a.empty() && a.back() == ' ') a.pop_back();
            if (!a.empty()) args.push_back(a);
            s = c + 1;
        }
        const int rc = ri_RewriteHspiceDistribution(fn, args, text);
        if (rc == 1) err = "Multiplier other than 1 not supported in '" + t.text + "'";
        if (rc == 2) err = "Wrong number of arguments for AGAUSS/GAUSS";
        if (rc == 3) err = "Wrong number of arguments for AUNIF/UNIF";
        if (rc) return false;
    }
    // The renaming comes last, so parameter names among the arguments of a rewritten distribution
    // are renamed as well. A null context leaves the names as they are.
    if (context) text = net_SubstituteParamText(text.c_str(), *context, 0, nullptr).str();
    return true;
}

// A real from an expression: a plain number when it is constant now, else
// the text as a parameter expression the circuit evaluates later.
bool realFromExpression(const std::string& text, const IFparm& parm, NetlistDeck& deck, ParamValue& out,
                        std::string& err, int dialect) {
    // Every name must be known now: all parameters an expression can see
    // are defined before it, so an unknown name would silently read as 0.
    const std::string unknown = ri_FirstUnknownName(deck.circuit(), text);
    // This has to come before the parse and evaluation, where a misspelt name would no longer be
    // noticed.
    if (!unknown.empty()) {
        err = "Unknown parameter '" + unknown + "' in expression '" + text + "'";
        return false;
    }
    std::unique_ptr<INPparseTree> tree;
    ExprMessages messages;
    if (!expr_ParseExpressionChecked(deck.circuit(), text.c_str(), tree, dialect, messages)) {
        err = "Cannot evaluate '" + text + "'";
        if (!messages.empty()) err += ": " + expr_JoinMessages(messages, " ");
        return false;
    }
    // Dependencies on circuit variables are refused for IF_REAL only. For IF_REAL2 they are let
    // through and end below as expression text.
    if (!tree->deps.empty() && typeOf(parm) == IF_REAL) {
        err = std::string("Problem with parameter '") + parm.keyword +
              "' : circuit dependent variables (e.g. v(node)) are not allowed for parameter";
        return false;
    }
    double v = 0.0;
    // The text becomes a number only when it depends on no circuit variable and can be evaluated
    // now. "2*3" is stored as the real 6 and no text is kept.
    if (tree->deps.empty() && expr_EvaluateConstantTree(deck.circuit(), tree, &v, true) == kExprOk) {
        out.reset();
        out.kind = PV_KIND_REAL;
        out.scalar.real = v;
        return true;
    }
    out.reset();
    // Text with circuit dependencies is marked PV_KIND_EXPRTEXT, and text that merely could not be
    // evaluated yet PV_KIND_PARAMEXPR. setInstanceParameters and the vector reading tell the two
    // apart by this kind.
    out.kind = tree && !tree->deps.empty() ? PV_KIND_EXPRTEXT : PV_KIND_PARAMEXPR;
    // The value holds only a pointer, and `text` belongs to the caller's stack, so the deck's
    // interned copy is stored. The dialect goes with it because the text was checked in that
    // dialect.
    out.scalar.text = deck.internString(text);
    out.parseMode = dialect;
    return true;
}

// Reads a number with its engineering suffix and, if the parameter has a range, checks it. A
// number outside the range is an error here, unlike an option value, which ri_EnterOption moves to
// the nearer bound.
bool plainReal(const std::string& word, const IFparm& parm, ParamValue& out, std::string& err) {
    const char* end = nullptr;
    const double v = sp_ConvertEngToReal(word.c_str(), &end);
    bool bad = end == word.c_str();
    // Letters left after the number are accepted as a unit, but an operator, bracket, quote or
    // blank means that the word was an expression without braces: "1+2" stops at "+" and is
    // refused rather than read as 1.
    for (const char* q = end; !bad && *q; ++q)
        if (std::strchr("&+-*/^<>' @{}[]%!()\"", *q)) bad = true;
    if (bad) {
        err = "Cannot evaluate '" + word + "'";
        return false;
    }
    // Only a minimum below the maximum makes a range. Equal bounds mean none, which the vector
    // code uses by setting both to 0 for its elements.
    if (parm.minValue < parm.maxValue) {
        std::string kw = parm.keyword;
        for (char& c : kw) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (v < parm.minValue) {
            err = kw + " parameter is below minimum value of " + eng6(parm.minValue);
            return false;
        }
        if (v > parm.maxValue) {
            err = kw + " parameter is above maximum value of " + eng6(parm.maxValue);
            return false;
        }
    }
    out.reset();
    out.kind = PV_KIND_REAL;
    out.scalar.real = v;
    return true;
}

}  // namespace

// Turns the tokens after a parameter's name into a value of the parameter's kind; scalar kinds
// look at the first token only. False comes with the reason in err, which the callers put into
// their own message. `elements` may be null; then a vector element that cannot be evaluated now is
// an error.
bool ri_EvaluateParamExpression(std::span<const ValueToken> values, const IFparm& parm, NetlistDeck& deck,
                                const SubcktContext* context, ParamValue& out, std::string& err,
                                VectorElementExpressions* elements, int dialect) {
    const int type = typeOf(parm);
    out.reset();
    if (type == IF_FLAG) {
        out.kind = PV_KIND_INTEGER;
        // A flag that is only named is on. "false" turns it off, and any other word leaves it on.
        out.scalar.integer = values.empty() || !same(values[0].text, "false") ? 1 : 0;
        if (!values.empty() && !same(values[0].text, "true") && !same(values[0].text, "false")) out.scalar.integer = 1;
        return true;
    }
    // This test stands after the flag branch, as a flag is the one kind that needs no value. Below
    // it values[0] can be read freely.
    if (values.empty()) {
        err = std::string("No value given for '") + parm.keyword + "' parameter";
        return false;
    }
    const ValueToken& t = values[0];
    if (type == IF_INTEGER) {
        if (t.kind != ValueToken::Plain) {
            err = "Expression for integer values not supported";
            return false;
        }
        // Read with its engineering suffix: "1k" is 1000, never 1.
        double v = 0.0;
        // The number must be whole after its suffix is applied: "2.5k" is 2500 and passes, "1.5"
        // does not. The limit on its size keeps the cast to int32_t below in range.
        if (!sp_IsEngUnitNumber(t.text.c_str(), &v) || v != std::trunc(v) || std::fabs(v) > 2147483647.0) {
            err = "Cannot evaluate '" + t.text + "'";
            return false;
        }
        out.kind = PV_KIND_INTEGER;
        out.scalar.integer = static_cast<int32_t>(v);
        return true;
    }
    if (type == IF_REAL || type == IF_REAL2) {
        // Plain tokens take the direct way, which includes the range check; words, braces, quotes
        // and distributions go through the expression engine.
        if (t.kind == ValueToken::Plain) return plainReal(t.text, parm, out, err);
        std::string text;
        if (!expressionText(t, context, text, err)) return false;
        return realFromExpression(text, parm, deck, out, err, dialect);
    }
    if (parm.dataType & IF_VECTOR) {
        if (type == IF_STRINGVEC) {
            std::vector<const char*> texts;
            for (const ValueToken& v : values) texts.push_back(deck.internString(stripBraces(v.text)));
            return pv_SetTextVector(out, texts.data(), static_cast<int32_t>(texts.size()));
        }
        std::vector<double> reals;
        for (const ValueToken& v : values) {
            if (v.kind == ValueToken::Open || v.kind == ValueToken::Close) continue;
            ParamValue element;
            // Each element is read as an ordinary scalar. Its kind becomes IF_REAL, so circuit
            // variables are refused, and its bounds are made equal, so plainReal applies no range.
            IFparm scalar = parm;
            scalar.dataType = IF_REAL;
            scalar.minValue = scalar.maxValue = 0.0;
            std::string text;
            if (v.kind == ValueToken::Plain) {
                if (!plainReal(v.text, scalar, element, err)) return false;
            } else if (!expressionText(v, context, text, err) ||
                       !realFromExpression(text, scalar, deck, element, err, dialect)) {
                return false;
            }
            // With [1 {rx} 3], where rx has no constant value yet, the vector becomes 1, 0, 3 and
            // `elements` receives the text of rx with index 1. The zero keeps the later elements
            // at their own positions.
            if (element.kind == PV_KIND_PARAMEXPR && elements) {
                // Set at its index once the vector is; 0 until then.
                elements->emplace_back(element.scalar.text, static_cast<int>(reals.size()));
                reals.push_back(0.0);
                continue;
            }
            if (element.kind != PV_KIND_REAL) {
                err = "Cannot evaluate '" + v.text + "'";
                return false;
            }
            reals.push_back(element.scalar.real);
        }
        return pv_SetRealVector(out, reals.data(), static_cast<int32_t>(reals.size()));
    }
    if (type == IF_STRING || type == IF_INSTANCE || type == 0x200) {
        std::string text = stripBraces(t.text);
        // A device named inside a subcircuit is known to the circuit by its full name, so the name
        // is qualified for the instance being built. Ordinary strings stay as written.
        if (type == IF_INSTANCE && context) text = context->qualifyName(text.c_str()).str();
        out.kind = PV_KIND_PLAIN;
        out.scalar.text = deck.internString(text);
        return true;
    }
    // A parse tree parameter keeps its text. Unlike for a real, the names in it are not checked
    // here and nothing is evaluated.
    if (type == IF_PARSETREE) {
        std::string text;
        if (!expressionText(t, context, text, err)) return false;
        out.kind = PV_KIND_EXPRTEXT;
        out.scalar.text = deck.internString(text);
        out.parseMode = dialect;
        return true;
    }
    return true;
}

// ---------------------------------------------------------------------------
// .OPTIONS

void ri_EnterOption(RiLine& line, NetlistDeck& deck) {
    // The cursor points into line.text itself, so that text must not change while the options are
    // read.
    const char* cursor = line.text.c_str();
    while (*cursor && !std::strchr(" \t", *cursor)) ++cursor;  // the control word
    // Moves the given cursor past one word and returns it. An empty word means the end of the
    // line, which is how the loop below stops.
    auto nextWord = [](const char*& c) {
        while (*c && std::strchr(" \t=(),", *c)) ++c;
        const char* s = c;
        while (*c && !std::strchr(" \t=(),", *c)) ++c;
        return std::string(s, c);
    };
    while (true) {
        const std::string word = nextWord(cursor);
        if (word.empty()) break;
        OptionDef row;
        if (!ckt_FindOptionDef(word.c_str(), row)) {
            ri_ReportLineWarning(line, "Unrecognised option '%s'", word.c_str());
            // An unknown option may carry a value, and a number after it is dropped so that it is
            // not taken for the next option: in "foo=3 reltol=1m" the 3 is passed over. A
            // following word that is no number stays and is read as an option name.
            const char* save = cursor;
            while (*save && std::strchr(" \t=", *save)) ++save;
            const char* end = nullptr;
            sp_ConvertEngToReal(save, &end);
            if (end != save) {
                cursor = end;
                while (*cursor && !std::strchr(" \t=(),", *cursor)) ++cursor;
            }
            continue;
        }
        ParamValue value;
        // readValue works on the cursor itself, so the position right after the option's name is
        // kept for going back when the value cannot be read.
        const char* before = cursor;
        int rc = deck.readValue(cursor, line, value, row);
        if (rc == 2) {
            // The next word may be the next option: the first lacks its value.
            const char* probe = before;
            // Take "reltol abstol=1p": abstol cannot be read as the value of reltol but is an
            // option itself, so reltol is reported as lacking its value and reading goes on at
            // abstol. If the word is no option, it is the bad value and is skipped.
            const std::string next = nextWord(probe);
            OptionDef other;
            if (ckt_FindOptionDef(next.c_str(), other)) {
                ri_ReportLineError(line, "Missing value for '%s' in .OPTIONS control", word.c_str());
                cursor = before;
            } else {
                ri_ReportLineError(line, "Cannot evaluate '%s' in .OPTIONS control", word.c_str());
                cursor = probe;
            }
            continue;
        }
        // Nothing is left on the line after this answer, so the loop ends instead of looking for
        // another option.
        if (rc == 1) {
            ri_ReportLineError(line, "Missing value for '%s' in .OPTIONS control", word.c_str());
            break;
        }
        if (rc == 4) {
            internal_error("Error found in module %s, line %d", "Ri\\EnterOption", 143);
            continue;
        }
        if (rc != 0) continue;
        // Only numeric options that declare bounds are held to them. Kind 2 keeps its value in
        // scalar.integer, the other two in scalar.real, and the result is written back to the same
        // member.
        if (row.isBounded() && (row.kind() == 2 || row.kind() == 4 || row.kind() == 0x84)) {
            double v = row.kind() == 2 ? value.scalar.integer : value.scalar.real;
            const double was = v;
            if (v < row.minValue) v = row.minValue;
            if (v > row.maxValue) v = row.maxValue;
            // A bound may have a fraction while the option is an integer: a maximum of 2.5 gives
            // 2. A value that was within its bounds is whole already, so it does not change and
            // draws no warning.
            if (row.kind() == 2) v = std::trunc(v);
            if (v != was) {
                ri_ReportLineWarning(line, "Option value '%s' out of bounds. Set to %g", word.c_str(), v);
                if (row.kind() == 2)
                    value.scalar.integer = ri_TruncToInt(v);
                else
                    value.scalar.real = v;
            }
        }
        // Each option takes effect in the circuit as it is read. An error from one is noted on the
        // line, and the options after it are still entered.
        const int code = ckt_SetOption(deck.circuit(), row, value);
        if (code) ri_ReportLineError(line, "%s", net_ErrorCodeMessage(code).c_str());
    }
}

// ---------------------------------------------------------------------------
// Models

namespace {

// Build messages about models; those of protected models name nothing.
struct ModelMessages {
    NetlistDeck& deck;
    // True for protected text. Errors are then still counted, but with one fixed message, and
    // warnings are dropped, so neither shows a model or parameter name.
    bool hidden;
    // The attribute counts the implicit object as argument 1, hence 2 for the format and 3 for the
    // first value.
    void error(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (hidden) {
            deck.addError("Error in protected text");
            return;
        }
        char buf[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        // The finished text goes through "%s", since names from the netlist in it may contain
        // percent signs.
        deck.addError("%s", buf);
    }
    void warning(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (hidden) return;
        char buf[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        deck.addWarning("%s", buf);
    }
};

// Applies the parameters of one header to a circuit model. The values of a
// model defined inside a subcircuit are read with the instance's names
// (`names`); a model of the top level reads the circuit's own, whichever
// instance uses it first. The names of the parameters the text sets are
// added to `given` when it is passed.
// "limit(quantity) (minimum, maximum [, x-window])" of a .MODEL line puts a
// safe-operating-area limit on every instance of the model. `at` is where
// "limit" begins; answers the position after what it read, or npos when no
// quantity in brackets follows (then "limit" is no limit). `ranged` says
// whether a range in brackets followed the quantity.
size_t readModelLimit(CktCircuit* circuit, const std::string& text, size_t at, GENmodel* target,
                      const std::string& location, bool& ranged) {
    // Five is the length of the word "limit", which the caller has matched already.
    size_t p = at + 5;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size() || text[p] != '(') return std::string::npos;
    const size_t close = text.find(')', p + 1);
    // The quantity must be free of brackets. In "limit(v(d))" another "(" comes before the first
    // ")", so the answer is npos and the caller treats the word as a parameter name.
    if (close == std::string::npos || text.find('(', p + 1) < close) return std::string::npos;
    std::string quantity = text.substr(p + 1, close - p - 1);
    const size_t b = quantity.find_first_not_of(" \t"), e = quantity.find_last_not_of(" \t");
    if (b == std::string::npos) return std::string::npos;
    quantity = quantity.substr(b, e - b + 1);
    SoaDefinition d;
    d.kind = SoaModel;
    d.label = "Instance %INST%, %EXPR%";
    d.modelName = target && target->name ? target->name : "";
    d.qualifiedModelName = d.modelName;
    d.location = location;
    d.allowNoMatch = true;
    SoaLimit limit;
    limit.expression = quantity;
    // The cursor starts after the quantity's bracket and is moved on by the range reader. Without
    // a range it stays here, so the returned position is that of the text right after ")".
    const char* cursor = text.c_str() + close + 1;
    // The limit is added whether or not its range reads whole; but without
    // its opening bracket the range reader would pass over the model's next
    // parameters looking for one, and they would be lost.
    const size_t next = text.find_first_not_of(" \t", close + 1);
    ranged = next != std::string::npos && text[next] == '(';
    if (ranged) soa_ReadToken(limit, cursor);
    d.limits.push_back(std::move(limit));
    soa_AddDefinition(circuit, d);
    return static_cast<size_t>(cursor - text.c_str());
}

void applyModelParameters(DeviceLineContext& ctx, const std::string& displayName, const std::string& text,
                          GENmodel* target, int tolKind, bool hidden, const SubcktContext* names,
                          std::vector<std::string>* given = nullptr, const std::string* limitLocation = nullptr) {
    // Called up to four times for a new model: with its own header, the implied parameters, a
    // tolerance model and a matching model. `tolKind` is 0 for the first two, 1 for tolerance and
    // 2 for matching. Most errors set ctx.failed and reading goes on, so one pass reports several
    // of them.
    NetlistDeck& deck = *ctx.deck;
    ModelMessages msg{deck, hidden};
    const std::vector<ValueToken> tokens = ri_ReadValueTokens(text);
    std::string lastName;
    // Token 0 is the model's type word, not a parameter, so reading starts at 1.
    // impliedParameterText puts a word of its own there for this reason.
    for (size_t i = 1; i < tokens.size(); ++i) {
        const ValueToken& t = tokens[i];
        // Limits are read only when a location is passed, which ri_ResolveModel does for the
        // model's own header. Elsewhere "limit" is looked up like any other name.
        if (limitLocation && t.kind == ValueToken::Word && same(t.text, "limit")) {
            bool ranged = true;
            const size_t end = readModelLimit(deck.circuit(), text, t.start, target, *limitLocation, ranged);
            if (end != std::string::npos && !ranged)
                msg.warning("Model '%s': %s has no range and checks nothing", displayName.c_str(),
                            text.substr(t.start, end - t.start).c_str());
            // The limit was read from the raw text, so the tokens made from the same characters
            // are passed over by their offsets. i stops on the last token that starts before
            // `end`, and the loop's own step moves past it.
            if (end != std::string::npos) {
                lastName = t.text;
                while (i + 1 < tokens.size() && tokens[i + 1].start < end) ++i;
                continue;
            }
        }
        if (t.kind != ValueToken::Word) {
            if (lastName.empty())
                msg.error("Error in model '%s': Misplaced value '%s'", displayName.c_str(), t.text.c_str());
            else
                msg.error("Error in model '%s': Misplaced value '%s' located near parameter '%s'", displayName.c_str(),
                          t.text.c_str(), lastName.c_str());
            ctx.failed = true;
            continue;
        }
        // These words are not looked up as device parameters; each is skipped together with the
        // token after it, so neither can be reported as unknown.
        if (same(t.text, "level") || same(t.text, "version") || same(t.text, "load")) {
            if (i + 1 < tokens.size()) ++i;
            continue;
        }
        IFparm* parm = nullptr;
        if (!dev_FindModelParam(t.text.c_str(), target, &parm) || !parm || !(parm->dataType & PARAM_WRITEABLE)) {
            // Policy 1 makes an unknown parameter an error and 2 a warning; with any other value
            // it is passed over without a message.
            const int policy = deck.unknownParamPolicy();
            if (policy == 1) {
                msg.error("Model '%s': Unknown parameter '%s'", displayName.c_str(), t.text.c_str());
                ctx.failed = true;
            } else if (policy == 2) {
                msg.warning("Model '%s': Unknown parameter '%s'", displayName.c_str(), t.text.c_str());
            }
            // The next token is dropped only when an equals sign ties it to the unknown name.
            // Without one it could be a parameter itself.
            if (t.equalsFollows && i + 1 < tokens.size()) ++i;
            continue;
        }
        lastName = t.text;
        // Noted before the value is read, so a parameter the header names with a bad value still
        // keeps the implied one from taking its place.
        if (given) given->push_back(t.text);
        std::vector<ValueToken> values;
        if (typeOf(*parm) != IF_FLAG || t.equalsFollows) {
            size_t j = i + 1;
            // Values end at the next "name=", after one token unless the parameter is a vector,
            // and at any word when no equals sign followed the name. So "vto 0.7 kp=2" gives vto
            // the value 0.7, while in "vto off" the word off is left as a name and vto has no
            // value.
            while (j < tokens.size() && !(tokens[j].kind == ValueToken::Word && tokens[j].equalsFollows) &&
                   (values.empty() || (parm->dataType & IF_VECTOR)) &&
                   !(tokens[j].kind == ValueToken::Word && !t.equalsFollows)) {
                values.push_back(tokens[j]);
                ++j;
            }
            if (values.empty() && typeOf(*parm) != IF_FLAG) {
                msg.error("Error in model '%s': No value given for '%s' parameter", displayName.c_str(),
                          t.text.c_str());
                ctx.failed = true;
                continue;
            }
            // j is the first token not used, and the loop's own step will add one.
            i = j - 1;
        }
        ParamValue value;
        std::string err;
        VectorElementExpressions elements;
        if (!ri_EvaluateParamExpression(values, *parm, deck, names, value, err, &elements)) {
            msg.error("Error in model '%s': %s", displayName.c_str(), err.c_str());
            ctx.failed = true;
            continue;
        }
        // Index -1 sets the parameter as a whole. The vector must be in place before the loop
        // below, which replaces its placeholder zeros one index at a time.
        const int code = ckt_SetModelParam(deck.circuit(), target, parm->paramId, &value, tolKind, -1);
        for (const auto& [text, index] : elements) {
            ParamValue element;
            element.kind = PV_KIND_PARAMEXPR;
            element.scalar.text = deck.internString(text);
            ckt_SetModelParam(deck.circuit(), target, parm->paramId, &element, 0, index);
        }
        if (code) {
            msg.error("Error in model '%s': %s", displayName.c_str(), net_ErrorCodeMessage(code).c_str());
            ctx.failed = true;
        }
    }
}

// The parameters a model's type implies, as a header text after the type
// token: those of its model-type row and, when the type word is a flag of the
// device ("pmos", "pnp", "pjf"), that flag, which is what turns the device's
// polarity. Parameters the header set itself are left out, so they win.
std::string impliedParameterText(const ModelHeader& h, GENmodel* target, const std::vector<std::string>& given) {
    // The result is read by applyModelParameters like a header, so implied values take the same
    // path as written ones. It can only be built after the header has been applied, since it
    // depends on what that set.
    std::vector<std::pair<std::string, double>> implied;
    h.impliedParameters(implied);
    IFparm* typeFlag = nullptr;
    // Besides the values of the type's row, the type word itself counts when the device has a
    // writeable flag of that name: a "pmos" model gets the text "$implied pmos", which turns the
    // flag on.
    if (dev_FindModelParam(h.typeName.c_str(), target, &typeFlag) && typeFlag && typeOf(*typeFlag) == IF_FLAG &&
        (typeFlag->dataType & PARAM_WRITEABLE))
        implied.emplace_back(h.typeName, 1.0);
    std::string text = "$implied";
    for (const auto& [name, value] : implied) {
        bool own = false;
        for (const std::string& g : given) own = own || same(g, name.c_str());
        IFparm* p = nullptr;
        // Names are compared without case against those the header gave. A parameter the device
        // does not have, or cannot be given, is left out too, so it never reaches the unknown
        // parameter message.
        if (own || !dev_FindModelParam(name.c_str(), target, &p) || !p || !(p->dataType & PARAM_WRITEABLE) ||
            ckt_IsModelParamGiven(p->paramId, target))
            continue;
        if (typeOf(*p) == IF_FLAG) {
            text += " " + name;
        } else {
            char number[32];
            // Seventeen significant digits are enough for a double to come back unchanged when the
            // text is read again.
            std::snprintf(number, sizeof number, "%.17g", value);
            text += " " + name + "=" + number;
        }
    }
    return text;
}

// A model serves the lines of its type's letter (a D model no S line):
// the lookup is by name, and a model of another letter made the line build
// a device of the model's kind, or fail with no model at all. Models that
// serve any letter, $inherit models (their letter is the base's) and
// code-model lines, which take any model, are not held to it.
bool modelSuitsLetter(const ModelDef& def, int lineToken) {
    return def.anyLetter || def.letterToken == 0 || lineToken == CodeModelTokenId || def.letterToken == lineToken;
}

}  // namespace

int ri_ResolveModel(DeviceLineContext& ctx, const std::string& name, int* deviceType, GENmodel** model,
                    const ModelDefRef* found) {
    // Answers 0 with the model and its device type set, 1 when the line must not be built, and 2
    // when there is no model of that name for this letter. Only the caller can judge 2: for some
    // letters the word may be a value. `found` passes on a lookup already made; null means look
    // the name up here.
    NetlistDeck& deck = *ctx.deck;
    const SubcktDef* scope = ctx.context ? ri_DefinitionOf(*ctx.context) : nullptr;
    ModelDefRef def = found ? *found : ctx.reader->findModel(scope, name, 0);
    if (!def || !def->isDefined() || !modelSuitsLetter(*def, ctx.line->token)) return 2;
    if (!def->baseResolved) {
        ModelMessages msg{deck, def->hidden || ctx.hidden};
        msg.error("Model '%s' is inherited from base '%s' but the base cannot be found", name.c_str(),
                  def->baseName.c_str());
        ctx.failed = true;
        return 1;
    }
    ModelDefRef tol, match;
    // A tolerance or matching model is a definition of the same name in another kind, with
    // "default_tol" or "default_match" standing in when there is none. The test before it saves
    // both lookups for netlists without such models.
    if (ctx.reader->holdsModelsOfKind(1)) {
        tol = ctx.reader->findModel(scope, name, 1);
        if (!tol) tol = ctx.reader->findModel(scope, "default_tol", 1);
    }
    if (ctx.reader->holdsModelsOfKind(2)) {
        match = ctx.reader->findModel(scope, name, 2);
        if (!match) match = ctx.reader->findModel(scope, "default_match", 2);
    }
    const bool hidden = def->hidden || ctx.hidden;
    ModelMessages msg{deck, hidden};
    // A model made inside a subcircuit definition belongs to the instance.
    const bool local = def->local && ctx.context && !ctx.context->isTop();
    // A model local to a subcircuit gets one circuit model per instance, as its parameters may
    // differ between them. Other models keep their plain name and are shared. Messages use the
    // definition's name in `display` instead.
    const std::string circuitName = local ? ctx.context->qualifyModelName(def->name.c_str()).str() : def->name;
    const std::string display = local ? ctx.context->qualifyByDefinition(def->name.c_str(), true).str() : def->name;
    if (deck.keepListing) ctx.listing += " " + circuitName;

    // Members of a set must agree on their device type.
    int setType = -1;
    for (ModelHeader& h : def->headers) {
        const int t = h.resolve();
        // A header that does not resolve is passed over here, because the loop below reports it
        // with its own reason.
        if (t < 0) continue;
        if (setType >= 0 && t != setType) {
            msg.error("Models within model set '%s' are not all the same type, level and version", name.c_str());
            ctx.failed = true;
            return 1;
        }
        setType = t;
    }
    GENmodel* last = nullptr;
    int lastType = -1;
    for (ModelHeader& h : def->headers) {
        const int type = h.resolve();
        if (type < 0 || (h.state == ModelHeader::VersionUnsupported && !deck.getBoolOption("AnyVersion"))) {
            // A header can be marked Resolved and still have no device type; the state is then
            // replaced by UnknownType so that the message says what is wrong.
            msg.error(
                "Error in model '%s': %s", display.c_str(),
                ri_ModelTypeError(type < 0 && h.state == ModelHeader::Resolved ? ModelHeader::UnknownType : h.state)
                    .c_str());
            ctx.failed = true;
            return 1;
        }
        GENmodel* m = nullptr;
        bool found = false;
        if (!deck.findOrCreateModel(type, circuitName, h.key, h.paramFile, &m, &found, hidden)) return 1;
        // Only a model that was just created is given parameters. Later lines naming it get the
        // existing one, so its errors and its limits are not entered a second time.
        if (!found) {
            ctx.modelText = ".MODEL " + circuitName + "." + h.key + " " + h.typeName;
            // Local definitions read their expressions with the instance's names, others with the
            // circuit's. The tolerance and matching models are judged by their own `local`, not by
            // that of the model they belong to.
            auto names = [&](const ModelDefRef& d) { return d->local ? ctx.context : nullptr; };
            std::vector<std::string> given;
            const std::string location =
                std::string(sp_GetFileName(h.file.c_str()).c_str()) + "," + std::to_string(h.lineNumber);
            // The order matters: the header fills `given`, the implied parameters are then chosen
            // around it, and tolerance and matching come last on the finished model.
            applyModelParameters(ctx, display, h.text, m, 0, hidden, names(def), &given, &location);
            applyModelParameters(ctx, display, impliedParameterText(h, m, given), m, 0, hidden, nullptr);
            if (tol)
                if (const ModelHeader* th = tol->findHeader(h.key))
                    applyModelParameters(ctx, display, th->text, m, 1, hidden, names(tol));
            if (match)
                if (const ModelHeader* mh = match->findHeader(h.key))
                    applyModelParameters(ctx, display, mh->text, m, 2, hidden, names(match));
        }
        last = m;
        lastType = type;
    }
    if (!last) return 2;
    // The member written first is the one bound (the list is newest first).
    *model = last;
    *deviceType = lastType;
    // The model may be set and the answer still be 1, since a bad parameter sets ctx.failed
    // without stopping the resolution.
    return ctx.failed || ctx.line->hasError ? 1 : 0;
}

GENmodel* ri_CreateCircuitModel(NetlistDeck& deck, int deviceType) {
    if (deviceType < 0) return nullptr;
    // Asked for each device line without a model: the deck notes what its
    // model cache gave for the type's name, and answers it again while the
    // type has that name.
    const char* typeName = ri_DeviceTypeName(deviceType);
    if (GENmodel* m = deck.defaultModel(deviceType, typeName)) return m;
    GENmodel* m = nullptr;
    bool found = false;
    // The "$" in front marks the name as that of a default model. It is created without key,
    // parameter file or parameters.
    const std::string name = std::string("$") + typeName;
    if (!deck.findOrCreateModel(deviceType, name, "", "", &m, &found, false)) return nullptr;
    deck.noteDefaultModel(deviceType, typeName, m);
    return m;
}

// ---------------------------------------------------------------------------
// Instances

namespace {

// The instance parameters after the nodes and model word: positional names
// "value", "value_1", ... until a named parameter, then name value pairs.
void setInstanceParameters(DeviceLineContext& ctx, GENinstance* inst, int type, const std::string& text) {
    // For "R1 a b 1k tc=1m" the text is "1k tc=1m": 1k is no name and goes to the parameter
    // "value", then tc is read as a name with its value. Errors go on the line and reading
    // continues with the next parameter.
    const std::vector<ValueToken> tokens = ri_ReadValueTokens(text);
    NetlistDeck& deck = *ctx.deck;
    RiLine& line = *ctx.line;
    bool positional = true;
    int position = 0;
    // A word counts as a name even without an equals sign if the device can be given a parameter
    // of that name. This is what ends the positional values and separates flags from the values
    // before them.
    auto isParamName = [&](const ValueToken& t) {
        IFparm* p = nullptr;
        return t.kind == ValueToken::Word && dev_FindInstanceParam(t.text.c_str(), type, &p) && p &&
               (p->dataType & PARAM_WRITEABLE);
    };
    // The loop has no step of its own: every path through the body must move i on.
    for (size_t i = 0; i < tokens.size();) {
        const ValueToken& t = tokens[i];
        IFparm* parm = nullptr;
        std::string keyword;
        size_t first = i;  // first value token
        if (positional && !(t.kind == ValueToken::Word && (t.equalsFollows || isParamName(t)))) {
            keyword = position == 0 ? "value" : "value_" + std::to_string(position);
            ++position;
            if (!dev_FindInstanceParam(keyword.c_str(), type, &parm) || !parm || !(parm->dataType & PARAM_WRITEABLE)) {
                ri_ReportLineError(line, "Unknown parameter '%s'", t.text.c_str());
                ++i;
                continue;
            }
        } else {
            // One named parameter ends the positional part for good; a loose value after it is
            // reported as unknown.
            positional = false;
            keyword = t.text;
            first = i + 1;
            if (t.kind != ValueToken::Word || !dev_FindInstanceParam(t.text.c_str(), type, &parm) || !parm ||
                !(parm->dataType & PARAM_WRITEABLE)) {
                ri_ReportLineError(line, "Unknown parameter '%s'", t.text.c_str());
                ++i;
                // The values of an unknown parameter are skipped up to the next name, so it gives
                // one message and not one for each value.
                while (i < tokens.size() &&
                       !(tokens[i].kind == ValueToken::Word && (tokens[i].equalsFollows || isParamName(tokens[i]))))
                    ++i;
                continue;
            }
        }
        // The values are the tokens from `first` on, read in place, or the
        // rest of the line as one token.
        ValueToken whole;
        bool wholeRest = false;
        size_t valueCount = 0;
        size_t j = first;
        const bool vector = (parm->dataType & IF_VECTOR) != 0;
        const bool flag = typeOf(*parm) == IF_FLAG;
        // After an equals sign the first token is the value even if it looks like a name, so a
        // value spelled like another parameter of the device is still taken.
        const bool afterEquals = first > i && t.equalsFollows;
        if (typeOf(*parm) == IF_PARSETREE && j < tokens.size() && tokens[j].kind != ValueToken::Expression &&
            !(tokens[j].kind == ValueToken::Word && tokens[j].equalsFollows && !afterEquals)) {
            // An expression written without braces or quotes is the whole
            // rest of the line: "V=v(a)*2 + 1".
            whole.text = text.substr(tokens[j].start);
            while (!whole.text.empty() && (whole.text.back() == ' ' || whole.text.back() == '\t'))
                whole.text.pop_back();
            whole.kind = ValueToken::Plain;
            wholeRest = true;
            // All the tokens are used up by this one value, so it must be the last parameter on
            // the line.
            j = tokens.size();
        }
        while (j < tokens.size()) {
            const ValueToken& v = tokens[j];
            if (v.kind == ValueToken::Word && (v.equalsFollows || isParamName(v)) && !(afterEquals && valueCount == 0))
                break;
            // A flag takes a following token only if it is "true" or "false"; anything else
            // belongs to what comes next.
            if (flag && !(same(v.text, "true") || same(v.text, "false"))) break;
            ++valueCount;
            ++j;
            if (!vector) break;
        }
        // The span views `tokens` or `whole` without copying, so it must not be used beyond this
        // round of the loop.
        const std::span<const ValueToken> values = wholeRest
                                                       ? std::span<const ValueToken>(&whole, 1)
                                                       : std::span<const ValueToken>(tokens.data() + first, valueCount);
        if (values.empty() && !flag) {
            ri_ReportLineError(line, "No value given for '%s' parameter", keyword.c_str());
            i = j;
            continue;
        }
        i = j;
        ParamValue value;
        std::string err;
        VectorElementExpressions elements;
        if (!ri_EvaluateParamExpression(values, *parm, deck, ctx.context, value, err, &elements, line.dialect)) {
            ri_ReportLineError(line, "%s", err.c_str());
            continue;
        }
        if (value.kind == PV_KIND_EXPRTEXT && typeOf(*parm) != IF_REAL2 && typeOf(*parm) != IF_PARSETREE) {
            ri_ReportLineError(line,
                               "Problem with parameter '%s' : circuit dependent variables (e.g. v(node)) are not "
                               "allowed for parameter",
                               keyword.c_str());
            continue;
        }
        const int code = ckt_SetInstanceParam(deck.circuit(), inst, parm->paramId, &value, -1);
        if (code) ri_ReportLineError(line, "%s", net_ErrorCodeMessage(code).c_str());
        // The placeholders are replaced once the vector has been set. The line's dialect is passed
        // along, as the text was checked in it.
        for (const auto& [text, index] : elements) {
            ParamValue element;
            element.kind = PV_KIND_PARAMEXPR;
            element.scalar.text = deck.internString(text);
            element.parseMode = line.dialect;
            ckt_SetInstanceParam(deck.circuit(), inst, parm->paramId, &element, index);
        }
        if (deck.keepListing)
            for (const ValueToken& v : values) ctx.listing += " " + v.text;
    }
}

// Names loaded ahead of a device line's build: the instance's and its nodes'.
constexpr int kPrefetchedNames = 8;

// Position of the model word among the words after the name, or -1 for none.
constexpr const char* kDefaultModelWord = "$$default";

// `def` is what the reader has under the word's name, for the model binding.
int findModelWord(DeviceLineContext& ctx, std::span<const std::string_view> words, int minT, int maxT,
                  ModelDefRef& def) {
    // Answers the word's index, -1 when no word can be the model, or -2 after reporting an error.
    // It settles where the nodes end on lines with a variable number of them, so its result also
    // fixes the node count.
    const SubcktDef* scope = ctx.context ? ri_DefinitionOf(*ctx.context) : nullptr;
    int found = -1, matches = 0, candidates = 0, candidate = -1;
    ModelDefRef foundDef, candidateDef;
    // Word 0 is the instance name, so after n nodes the model is word n + 1. With 2 to 3
    // terminals, words 3 and 4 are tried.
    for (int k = minT + 1; k <= maxT + 1 && k < static_cast<int>(words.size()); ++k) {
        const std::string_view w = words[static_cast<size_t>(k)];
        // Quoted or braced text can only belong to the parameters, so nothing behind it is looked
        // at. A plain number is merely skipped, as it may be a node with the model still to come.
        if (w.empty() || w[0] == '"' || w[0] == '{' || w[0] == '\'') break;
        if (isValueStart(w)) continue;
        ++candidates;
        candidate = k;
        candidateDef = nullptr;
        if (same(w, kDefaultModelWord)) {
            // Stands for the letter's default model, in the model's place.
            ++matches;
            found = k;
            foundDef = nullptr;
            continue;
        }
        candidateDef = ctx.reader->findModel(scope, std::string(w), 0);
        if (candidateDef && modelSuitsLetter(*candidateDef, ctx.line->token)) {
            ++matches;
            found = k;
            foundDef = candidateDef;
        }
    }
    // Without a single match this hands on the last candidate's definition, which is null or of
    // another letter, so ri_ResolveModel answers 2 for it.
    def = matches == 1 ? foundDef : candidateDef;
    if (matches == 1) return found;
    if (matches > 1) {
        ri_ReportLineError(*ctx.line, "Ambiguous model and node names");
        return -2;
    }
    // A lone candidate is returned though no model fits it: the caller decides whether that is a
    // missing model or a value. With several there is no telling nodes from model, so it is an
    // error.
    if (candidates == 1) return candidate;
    if (candidates > 1) {
        ri_ReportLineError(*ctx.line, "Cannot find model definition");
        return -2;
    }
    return -1;
}

}  // namespace

void ri_PrefetchDeviceLineNames(NetlistDeck& deck, const RiLine& line) {
    const DeviceLetterRecord* letter = ri_FindLetterRecord(line.token);
    if (!letter) return;
    // The name and the words that can be nodes; a word that is no node
    // only loads a bucket for nothing.
    std::string_view words[kPrefetchedNames];
    const int count = static_cast<int>(ri_SplitWordsInto(line.text, words, kPrefetchedNames));
    const int nodes = line.nodeCount >= 0 ? line.nodeCount : letter->maxTerminals;
    // One more than the nodes, for the instance name in front. A negative terminal count means
    // that any number is allowed, and all the words split here are taken.
    const int last = nodes >= 0 ? std::min(count, nodes + 1) : count;
    ckt_PrefetchNames(deck.circuit(), words, std::min(last, static_cast<int>(kPrefetchedNames)));
}

void ri_SetInstanceParameters(DeviceLineContext& ctx, GENinstance* instance, int deviceType, const std::string& text) {
    setInstanceParameters(ctx, instance, deviceType, text);
}

// Builds one device: split the line, find the model word and with it the node count, bind a model,
// create the instance, connect it, then set its parameters. The parameters come last because they
// need the instance and the text left after nodes and model. False can also be returned when the
// instance already exists in the circuit, since later errors are only noted on the line.
bool ri_CreateDeviceInstance(DeviceLineContext& ctx) {
    NetlistDeck& deck = *ctx.deck;
    RiLine& line = *ctx.line;
    const DeviceLetterRecord* letter = ri_FindLetterRecord(line.token);
    if (!letter) return false;
    // The words are read in place: a line of up to kInlineWords words is
    // split without an allocation.
    constexpr size_t kInlineWords = 16;
    std::string_view inlineWords[kInlineWords];
    std::vector<std::string_view> moreWords;
    const size_t wordCount = ri_SplitWordsInto(line.text, inlineWords, kInlineWords);
    std::span<const std::string_view> words(inlineWords, std::min(wordCount, kInlineWords));
    // The first call reports how many words there are even when they do not fit, so the second can
    // split into an array of the right size. The words are views into line.text, which must stay
    // unchanged until the end.
    if (wordCount > kInlineWords) {
        moreWords.resize(wordCount);
        ri_SplitWordsInto(line.text, moreWords.data(), wordCount);
        words = moreWords;
    }
    if (words.empty()) return false;
    const std::string fullName =
        ctx.context ? ctx.context->qualifyName(std::string(words[0]).c_str()).str() : std::string(words[0]);

    int minT = line.nodeCount >= 0 ? line.nodeCount : letter->minTerminals;
    int maxT = line.nodeCount >= 0 ? line.nodeCount : letter->maxTerminals;
    // With no fixed terminal count, everything between the name and the last word is nodes: five
    // words give three nodes, the last word being left for the model.
    if (maxT < 0) maxT = minT = static_cast<int>(words.size()) - 2;
    int modelAt = -1;
    ModelDefRef modelDef;
    if (letter->modelAccepted) {
        modelAt = findModelWord(ctx, words, minT, maxT, modelDef);
        if (modelAt == -2) return false;
    } else if (minT >= 0 && minT + 1 < static_cast<int>(words.size()) &&
               same(words[static_cast<size_t>(minT + 1)], kDefaultModelWord)) {
        modelAt = minT + 1;  // consumed, whatever the letter accepts
    }
    // A model word fixes the node count as the words between it and the name: a model at word 4
    // means three nodes.
    int nodeCount = modelAt > 0 ? modelAt - 1 : minT;
    if (modelAt < 0 && minT < maxT) {
        // No model word: as many nodes as the line has words that are no values.
        nodeCount = minT;
        while (nodeCount < maxT && nodeCount + 1 < static_cast<int>(words.size()) &&
               !isValueStart(words[static_cast<size_t>(nodeCount + 1)]))
            ++nodeCount;
    }

    // The instance's name and, at the top level, its nodes' names are
    // looked up soon: their tables' buckets load meanwhile, all at once.
    if (!ctx.namesPrefetched) {
        std::string_view names[kPrefetchedNames];
        int count = 0;
        names[count++] = fullName;
        // Inside a subcircuit the written node names are not yet the circuit's names, so only the
        // instance name is worth loading.
        if (!ctx.context || ctx.context->isTop())
            for (int k = 0; k < nodeCount && count < kPrefetchedNames && k + 1 < static_cast<int>(words.size()); ++k)
                names[count++] = words[static_cast<size_t>(k + 1)];
        ckt_PrefetchNames(deck.circuit(), names, count);
    }

    int type = -1;
    GENmodel* model = nullptr;
    const bool defaultWord = modelAt > 0 && same(words[static_cast<size_t>(modelAt)], kDefaultModelWord);
    if (modelAt > 0 && !defaultWord) {
        const std::string modelName(words[static_cast<size_t>(modelAt)]);
        // The word found by its name above, when a letter takes a model.
        const int rc = ri_ResolveModel(ctx, modelName, &type, &model, letter->modelAccepted ? &modelDef : nullptr);
        if (rc == 1) return false;
        if (rc == 2) {
            // In "R1 a b rval" the node count stays 2 after modelAt is cleared, so the parameter
            // text begins at rval and it is read as the value.
            if (letter->modelRequired) {
                deck.addError("Cannot find definition for model '%s'", modelName.c_str());
                return false;
            }
            // A word that names no model is the value ("R1 a b rval").
            modelAt = -1;
        }
    }
    if (!model) {
        type = ri_DefaultDeviceTypeForToken(line.token);
        model = ri_CreateCircuitModel(deck, type);
        if (!model) {
            ri_ReportLineError(line, "Unknown device type");
            return false;
        }
    }

    GENinstance* inst = nullptr;
    const int code = ckt_CreateInstance(deck.circuit(), model, &inst, fullName.c_str(), 0);
    if (code == E_EXISTS) {
        ri_ReportLineError(line, "An instance of that name already exists");
        return false;
    }
    if (code || !inst) {
        ri_ReportLineError(line, "%s", net_ErrorCodeMessage(code).c_str());
        return false;
    }
    // Text from an encrypted block: its instance reports no currents.
    if (ctx.hidden && inst->hostData) inst->hostData->hidden = 1;
    const int terminals = ckt_GetTerminalCount(deck.circuit(), inst, type);
    // A device that says its terminals per instance knows them only once it
    // is connected: it gets the line's nodes and judges their count itself.
    const SPICEdev* device = dev_GetDevice(ckt_InstanceType(inst));
    const bool countAfterBinding = device->DEVterminalInfo != nullptr;
    if (nodeCount != terminals && letter->maxTerminals < 0 && !countAfterBinding) nodeCount = terminals;
    // Checked before the loop below, which reads words[k + 1] for every node.
    if (static_cast<int>(words.size()) < nodeCount + 1) {
        ri_ReportLineError(line, "Missing nodes. This device has %d terminals", terminals);
        return false;
    }
    // The nodes of a usual device fit on the stack: no allocation a line.
    constexpr int kInlineNodes = 8;
    const char* inlineNodes[kInlineNodes];
    std::vector<const char*> moreNodes;
    const char** nodes = inlineNodes;
    if (nodeCount > kInlineNodes) {
        moreNodes.resize(static_cast<size_t>(nodeCount));
        nodes = moreNodes.data();
    }
    // The node table interns a name it is given as text, once, and takes a
    // name new to the circuit for a new node without searching for it; the
    // names are copied here only to end them. A device that binds its own
    // terminals may keep the pointers, so it is given interned names.
    char endedNames[256];
    size_t endedUsed = 0;
    const bool internedNodes = device->DEVbindTerminals != nullptr;
    std::string nodeText;
    static int bjtType = -2;
    if (bjtType == -2) bjtType = dev_FindDeviceType("BJT");
    // Top-level nodes are the words themselves; only a subcircuit's own maps
    // them (and needs the terminal's name for that).
    const bool inSubckt = ctx.context && !ctx.context->isTop();
    std::string inner;
    for (int k = 0; k < nodeCount; ++k) {
        const std::string_view word = words[static_cast<size_t>(k + 1)];
        if (inSubckt) {
            // Each name is mapped into `inner`, which the next round overwrites, so a node's text
            // has to be copied or interned before the round ends.
            JString terminal;
            ckt_GetTerminalNameString(terminal, deck.circuit(), inst, type, k);
            inner =
                ctx.context->mapNode(std::string(word).c_str(), fullName.c_str(), terminal.c_str(), &deck.subcktSink())
                    .str();
        }
        const std::string_view mapped = inSubckt ? std::string_view(inner) : word;
        // The fourth node of a BJT is not counted when it is ground; every other node "0" is.
        if (mapped == "0" && !(type == bjtType && k == 3)) ++deck.groundCount;
        const std::string_view ended = mapped.substr(0, mapped.find('\0'));
        // The strict comparison leaves room for the ending NUL: with 250 bytes used, 6 are free
        // and a name of 5 still fits. Names that do not fit are interned instead.
        if (!internedNodes && ended.size() < sizeof endedNames - endedUsed) {
            char* copy = endedNames + endedUsed;
            std::memcpy(copy, ended.data(), ended.size());
            copy[ended.size()] = '\0';
            endedUsed += ended.size() + 1;
            nodes[k] = copy;
        } else {
            nodes[k] = deck.internView(mapped);
        }
        if (deck.keepListing) {
            nodeText += ' ';
            nodeText += mapped;
        }
    }
    const int connect = ckt_ConnectInstance(deck.circuit(), inst, nodes, nodeCount < 0 ? 0 : nodeCount);
    // A failed connection is noted on the line, but the parameters are still read, so that their
    // errors are listed too.
    if (connect) ri_ReportLineError(line, "%s", net_ErrorCodeMessage(connect).c_str());
    // The expanded line, kept only when the deck lists its expansion.
    if (deck.keepListing) ctx.listing = fullName + nodeText + ctx.listing;

    // Parameters: the text after the nodes and the model word.
    const int skip = modelAt > 0 ? modelAt + 1 : nodeCount + 1;
    size_t at = 0;
    for (int k = 0; k < skip && k < static_cast<int>(words.size()); ++k) {
        // Each search starts behind the word before it, so a repeated name is found at its own
        // place: in "R1 a a 1k" the second a is not confused with the first.
        at = line.text.find(words[static_cast<size_t>(k)], at);
        if (at == std::string::npos) break;
        at += words[static_cast<size_t>(k)].size();
    }
    const std::string rest = at == std::string::npos || at >= line.text.size() ? std::string() : line.text.substr(at);
    setInstanceParameters(ctx, inst, type, rest);

    // The multiplier of the surrounding subcircuit is applied after the line's own parameters. Its
    // text is evaluated without a context, so no names in it are renamed here.
    const std::string m = ctx.context ? ctx.context->multiplierText().str() : std::string();
    if (!m.empty()) {
        IFparm* p = nullptr;
        // A read-only row (the controlled voltage sources) cannot take it.
        if (dev_FindInstanceParam("$multiplier", type, &p) && p && (p->dataType & PARAM_WRITEABLE)) {
            ValueToken t;
            t.text = m;
            t.kind = isValueStart(m) && m[0] != '{' ? ValueToken::Plain : ValueToken::Expression;
            ParamValue value;
            std::string err;
            if (ri_EvaluateParamExpression(std::span<const ValueToken>(&t, 1), *p, deck, nullptr, value, err))
                ckt_SetInstanceParam(deck.circuit(), inst, p->paramId, &value, -1);
            else
                ri_ReportLineError(line, "%s", err.c_str());
        } else {
            ri_ReportLineError(line,
                               "Subcircuit instance '%s': cannot specify 'M' parameter for this subcircuit. Definition "
                               "contains devices of type '%s' that do not support this feature",
                               ctx.context->path().c_str(), ri_DeviceTypeName(type));
        }
    }
    // On a matched subcircuit instance a device with a model word and a "lot" parameter is given
    // the model's name qualified by the instance, so the text differs from one instance to
    // another.
    if (ctx.context && ctx.context->matched && modelAt > 0 && !defaultWord) {
        ValueToken lot;
        lot.kind = ValueToken::Word;
        IFparm* p = nullptr;
        if (dev_FindInstanceParam("lot", type, &p) && p) {
            ParamValue value;
            value.kind = PV_KIND_PLAIN;
            value.scalar.text = deck.internString(
                ctx.context->qualifyName(std::string(words[static_cast<size_t>(modelAt)]).c_str()).str());
            ckt_SetInstanceParam(deck.circuit(), inst, p->paramId, &value, -1);
        }
    }
    return !line.hasError;
}
