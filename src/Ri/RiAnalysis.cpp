// Analysis statements: positional forms to job keywords.
#include "Ri/RiAnalysis.h"

#include <strings.h>

#include <cctype>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktNodes.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/ParamValue.h"
#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiBinding.h"
#include "Ri/RiLetters.h"
#include "analysis/Jobs.h"
#include "Ckt/DevDefs.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/JString.h"

namespace {

// Statement words keep the case the user typed, so keyword comparisons go through here or through
// ri_Lower. The whole word must match: "dec" and "DEC" are equal, "dec=" is not, which is why
// callers often strip the "=" with bare first.
bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A number may carry a unit: ".tran 0.1us 10us", ".ac dec 10 1Hz 1MEGHz".
bool isNumber(const std::string& w) { return sp_IsEngUnitNumber(w.c_str()) || (!w.empty() && w[0] == '{'); }

bool isScale(const std::string& w) { return same(w, "dec") || same(w, "oct") || same(w, "lin"); }

// Words of a statement: "v(out,ref)" stays one word, and so does a text in
// double quotes.
std::vector<std::string> statementWords(const std::string& text) {
    // Blanks, tabs, commas and "=" separate words only outside brackets. For example "param=rval
    // 1k 10k 1k" gives "param=", "rval", "1k", "10k", "1k".
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == ',' || text[i] == '=')) ++i;
        // Trailing separators end the text here; going on would add an empty last word.
        if (i >= n) break;
        size_t j = i;
        int depth = 0;
        if (text[i] == '"') {
            // A quoted text (a step script) is one word, without its quotes.
            const size_t close = text.find('"', i + 1);
            // Without a closing quote the word runs to the end of the text. A quote counts only at
            // the start of a word, which also covers script="..." because the "=" has already
            // ended the word before it.
            const size_t end = close == std::string::npos ? n : close;
            out.push_back(text.substr(i + 1, end - i - 1));
            i = close == std::string::npos ? n : close + 1;
            continue;
        }
        while (j < n) {
            const char c = text[j];
            if (c == '(' || c == '{') ++depth;
            // The depth never drops below zero, so a stray closing bracket is an ordinary
            // character. A bracket left open keeps the depth above zero and the rest of the text
            // becomes one word.
            if ((c == ')' || c == '}') && depth > 0) --depth;
            if (depth == 0 && (c == ' ' || c == '\t' || c == ',' || c == '=')) break;
            ++j;
        }
        // "name=value": keep "name" and the value apart, remember the "=".
        out.push_back(text.substr(i, j - i));
        // The mark is set only when the "=" touches the name. After a blank the "=" is skipped as
        // a separator and the name stays a plain word.
        if (j < n && text[j] == '=') out.back() += '=';
        i = j;
    }
    return out;
}

// A word written with its "=" ("monte="); an empty word (a quoted "") is none.
bool hasEquals(const std::string& w) { return !w.empty() && w.back() == '='; }

std::string bare(const std::string& w) { return hasEquals(w) ? w.substr(0, w.size() - 1) : w; }

// "v(out)" / "v(out,ref)" -> V, VN; "i(Vx)" -> I.
bool outputVariable(const std::string& w, std::vector<AnalysisStatement::Keyword>& k) {
    // Nothing is added to k unless the word is accepted, so a caller can report an error without
    // undoing anything. The test for "(" comes first and keeps back() away from an empty word.
    const size_t open = w.find('(');
    if (open == std::string::npos || w.back() != ')') return false;
    const std::string fn = w.substr(0, open);
    std::string inner = w.substr(open + 1, w.size() - open - 2);
    if (same(fn, "v")) {
        const size_t comma = inner.find(',');
        // With "v(out,ref)" the comma is at 3 of "out,ref", giving V=out and VN=ref. Without a
        // comma the length is npos and the whole inner text goes to V.
        k.push_back({"V", {inner.substr(0, comma)}});
        if (comma != std::string::npos) k.push_back({"VN", {inner.substr(comma + 1)}});
        return true;
    }
    if (same(fn, "i")) {
        k.push_back({"I", {inner}});
        return true;
    }
    return false;
}

// The rest after the positional part: "name value..." pairs.
bool readPairs(const std::vector<std::string>& w, size_t i, std::vector<AnalysisStatement::Keyword>& k,
               std::string& err) {
    // Starts at the first word the form's reader did not take. "a=b c 1 2" becomes a with {b} and
    // c with {1,2}: an "=" lets the first value be any word, while further values must be numbers.
    while (i < w.size()) {
        const std::string name = bare(w[i]);
        // A number in the place of a name is one positional value too many, such as the fifth in
        // ".tran 1n 10n 0 1n 5n".
        if (isNumber(name) && name[0] != '{') {
            err = "Unknown parameter '" + name + "' in analysis statement";
            return false;
        }
        AnalysisStatement::Keyword kw{ri_Lower(name), {}};
        ++i;
        // While kw.values is empty, w[i - 1] is still the name itself, so its "=" is tested for
        // the first value only. A name followed by neither "=" nor a number is kept without
        // values, as a flag is.
        while (i < w.size() && (isNumber(w[i]) || (kw.values.empty() && hasEquals(w[i - 1])))) {
            kw.values.push_back(bare(w[i]));
            ++i;
        }
        k.push_back(std::move(kw));
    }
    return true;
}

// The keywords of a sweep clause; any other word names a device.
bool isSweepKeyword(const std::string& w) {
    // The table matters for words written without "=": one that is missing here is read as a
    // device name. A device that shares its name with an entry can still be given as
    // "device=name".
    static const char* const kKeywords[] = {
        "param",    "model",  "temp", "freq", "updatefreq", "monte", "repeat", "script", "scriptcount",
        "case",     "device", "lin",  "stp",  "dec",        "oct",   "list",   "sweep",  "mode",
        "snapshot", "start",  "stop", "step", "numsteps",   "grad",  "single", "label",  "runname"};
    for (const char* k : kKeywords)
        if (same(w, k)) return true;
    return false;
}

// The order of the branches decides the meaning, since the last one accepts whatever is left.
// Keywords are appended to s.sweep, and hasSweep is set even when the clause has no words.
bool readSweep(const std::vector<std::string>& w, size_t i, AnalysisStatement& s, std::string& err) {
    s.hasSweep = true;
    while (i < w.size()) {
        const std::string name = bare(w[i]);
        // A scale needs three words after it, kept in their written order. With fewer it falls
        // through to the general branch and becomes a keyword of its own.
        if (isScale(name) && i + 3 < w.size()) {
            s.sweep.push_back({ri_Lower(name), {w[i + 1], w[i + 2], w[i + 3]}});
            i += 4;
        } else if (same(name, "list")) {
            AnalysisStatement::Keyword kw{"list", {}};
            // Takes numbers up to the first other word. The general branch below would keep at
            // most one value, so "list" has to be caught before it.
            for (++i; i < w.size() && isNumber(w[i]); ++i) kw.values.push_back(w[i]);
            s.sweep.push_back(std::move(kw));
        } else if (isNumber(name)) {
            // start stop step after a param=/device=/temp word.
            if (i + 2 >= w.size()) {
                err = "Incomplete sweep clause";
                return false;
            }
            // "param=rval 1k 10k 1k" reaches this point at "1k", after the general branch has
            // stored param=rval, and adds stp={1k,10k,1k}.
            s.sweep.push_back({"stp", {w[i], w[i + 1], w[i + 2]}});
            i += 3;
        } else if (same(name, "temp")) {
            // Takes no value, even when written "temp=", so that the numbers after it form their
            // own start, stop, step group. The general branch would use up the first of them as
            // the value of "temp=".
            s.sweep.push_back({"temp", {}});
            ++i;
        } else if (!hasEquals(w[i]) && !isSweepKeyword(name)) {
            // A bare name is the device whose value is stepped, as in .DC.
            s.sweep.push_back({"device", {name}});
            ++i;
        } else {
            // With "=" the next word is the value, whatever it is. Without it, a number, a scale
            // or "list" is left for the next round: "param rval dec 10 1 1k" gives param=rval and
            // then dec={10,1,1k}.
            AnalysisStatement::Keyword kw{ri_Lower(name), {}};
            if (hasEquals(w[i]) && i + 1 < w.size()) {
                kw.values.push_back(bare(w[i + 1]));
                i += 2;
            } else {
                ++i;
                if (i < w.size() && !isNumber(w[i]) && !isScale(w[i]) && !same(w[i], "list"))
                    kw.values.push_back(w[i++]);
            }
            s.sweep.push_back(std::move(kw));
        }
    }
    return true;
}

}  // namespace

// Gives one line such as "TRAN tstep=1n tstop=10n | Sweep param=rval stp={1k,10k,1k}". A keyword
// without values shows as its name alone.
std::string AnalysisStatement::describe() const {
    auto list = [](const std::vector<Keyword>& ks) {
        std::string out;
        for (const Keyword& k : ks) {
            out += " " + k.name;
            if (k.values.size() == 1) out += "=" + k.values[0];
            if (k.values.size() > 1) {
                out += "={";
                for (size_t i = 0; i < k.values.size(); ++i) out += (i ? "," : "") + k.values[i];
                out += "}";
            }
        }
        return out;
    };
    std::string out = job + list(keywords);
    if (hasSweep) out += " | Sweep" + list(sweep);
    return out;
}

namespace {

// The words of one statement and the reading position in them.
struct StatementReader {
    // Words and error text are references, so both must outlive the reader. The form readers
    // advance i in place, and where they stop is where readPairs goes on.
    const std::vector<std::string>& w;
    std::string& err;
    size_t i = 1;

    // Checks only that enough words are left, not what they are; more words than asked for are
    // fine.
    bool need(size_t count, const char* form) {
        if (i + count > w.size()) {
            err = std::string("Missing values in analysis statement. Expected: ") + form;
            return false;
        }
        return true;
    }
    // Needs count words from i on, which the callers ensure with need beforehand; the iterators
    // would otherwise pass the end. It also moves i past them, so callers must not advance again.
    std::vector<std::string> numbers(size_t count) {
        std::vector<std::string> v(w.begin() + static_cast<std::ptrdiff_t>(i),
                                   w.begin() + static_cast<std::ptrdiff_t>(i + count));
        for (std::string& x : v) x = bare(x);
        i += count;
        return v;
    }
    // Looks ahead without moving i, and stops quietly at the end of the words, so it does not
    // replace need. A braced expression passes on its first character alone and is evaluated only
    // when the keyword is set on the job.
    bool checkNumbers(size_t count) {
        for (size_t k = i; k < i + count && k < w.size(); ++k)
            if (!isNumber(bare(w[k]))) {
                err = "Cannot evaluate '" + bare(w[k]) + "' in analysis statement";
                return false;
            }
        return true;
    }
};

// One reader per statement form: each reads the positional words after the
// statement word into job keywords; the keyword=value pairs that follow are
// read the same way for every form.
bool readOp(StatementReader&, AnalysisStatement&) { return true; }

bool readTran(StatementReader& r, AnalysisStatement& s) {
    const std::vector<std::string>& w = r.w;
    size_t& i = r.i;
    if (!r.need(2, ".tran tstep tstop [tstart [tmax]] [uic]") || !r.checkNumbers(2)) return false;
    const char* names[] = {"tstep", "tstop", "tstart", "tmax"};
    // The position alone decides the name, so tmax can be given only after tstart. The loop ends
    // early at a word such as "uic" or at a "name=" word, which is left for readPairs.
    for (int k = 0; k < 4 && i < w.size() && isNumber(w[i]) && !hasEquals(w[i]); ++k)
        s.keywords.push_back({names[k], {bare(w[i++])}});
    if (i < w.size() && same(w[i], "uic")) {
        s.keywords.push_back({"uic", {}});
        ++i;
    }
    return true;
}

bool readAc(StatementReader& r, AnalysisStatement& s) {
    const std::vector<std::string>& w = r.w;
    size_t& i = r.i;
    std::string& err = r.err;
    if (i < w.size() && same(w[i], "list")) {
        // The list form takes numbers for as long as they last; the other form has exactly three,
        // so ".ac dec 10 1 1MEG" becomes dec={10,1,1MEG}.
        ++i;
        AnalysisStatement::Keyword k{"list", {}};
        while (i < w.size() && isNumber(w[i])) k.values.push_back(w[i++]);
        s.keywords.push_back(std::move(k));
    } else {
        if (!r.need(4, ".ac dec|oct|lin n fstart fstop") || !isScale(w[i])) {
            // need has already written its message when words are missing, so this one is only for
            // a wrong word. The test relies on err being empty when parsing starts, as it does in
            // the other readers.
            if (err.empty()) err = "Expected dec, oct, lin or list in analysis statement";
            return false;
        }
        const std::string scale = ri_Lower(w[i++]);
        if (!r.checkNumbers(3)) return false;
        s.keywords.push_back({scale, r.numbers(3)});
    }
    return true;
}

bool readDc(StatementReader& r, AnalysisStatement& s) {
    const std::vector<std::string>& w = r.w;
    size_t& i = r.i;
    std::string scale;
    // The scale stands before the source and applies to the first source only.
    if (i < w.size() && isScale(w[i])) scale = ri_Lower(w[i++]);
    // Reads one source with its range into the list it is given: the job's own keywords for the
    // first source, the sweep's for a second.
    auto source = [&](std::vector<AnalysisStatement::Keyword>& k) -> bool {
        if (i < w.size() && same(w[i], "temp")) {
            k.push_back({"temp", {}});
            ++i;
        } else if (i < w.size() && same(w[i], "param")) {
            if (!r.need(2, ".dc param name start stop step")) return false;
            k.push_back({"param", {w[i + 1]}});
            i += 2;
        } else if (i < w.size() && same(w[i], "model")) {
            if (!r.need(4, ".dc model name param name start stop step")) return false;
            k.push_back({"model", {w[i + 1]}});
            k.push_back({"param", {w[i + 3]}});
            i += 4;
        } else {
            if (!r.need(1, ".dc source start stop step")) return false;
            k.push_back({"device", {w[i++]}});
        }
        if (!r.need(3, ".dc source start stop step") || !r.checkNumbers(3)) return false;
        // ".dc dec vin 1 1000 10" is stored as dec={10,1,1000}, the same points, start, stop order
        // that the scales of .ac use. A linear range keeps its written order under "stp".
        std::vector<std::string> v = r.numbers(3);
        if (scale.empty() || scale == "lin") {
            k.push_back({"stp", v});
        } else {
            // dec/oct: start stop points -> {points, start, stop}
            k.push_back({scale, {v[2], v[0], v[1]}});
        }
        return true;
    };
    if (!source(s.keywords)) return false;
    // ".dc vin 0 5 1 vgs 0 3 1" puts vin with stp={0,5,1} in the job and vgs with stp={0,3,1} in
    // the sweep. A plain word here is always taken as a source, so further options must be written
    // with "=".
    if (i < w.size() && !isNumber(w[i]) && !hasEquals(w[i])) {
        // A second source sweeps the first.
        s.hasSweep = true;
        // The lambda sees scale by reference, so clearing it makes the second range linear.
        scale.clear();
        if (!source(s.sweep)) return false;
    }
    return true;
}

bool readNoise(StatementReader& r, AnalysisStatement& s) {
    const std::vector<std::string>& w = r.w;
    size_t& i = r.i;
    std::string& err = r.err;
    if (!r.need(6, ".noise v(out[,ref]) src dec|oct|lin n fstart fstop") || !outputVariable(w[i], s.keywords)) {
        if (err.empty()) err = "Expected v(out[,ref]) in analysis statement";
        return false;
    }
    // The check for six words covers output, source, scale and three numbers, so the reads up to
    // the stop frequency need no further range test.
    ++i;
    s.keywords.push_back({"INSRC", {w[i++]}});
    if (!isScale(w[i])) {
        err = "Expected dec, oct or lin in analysis statement";
        return false;
    }
    const std::string scale = ri_Lower(w[i++]);
    if (!r.checkNumbers(3)) return false;
    // A noise job sweeps nothing until told what: the statement's range is one of frequencies.
    s.keywords.push_back({"freq", {}});
    s.keywords.push_back({scale, r.numbers(3)});
    // An optional number after the range; left in place, it would be refused by readPairs as a
    // value without a name.
    if (i < w.size() && isNumber(w[i])) s.keywords.push_back({"PTSPERSUM", {w[i++]}});
    return true;
}

bool readTf(StatementReader& r, AnalysisStatement& s) {
    const std::vector<std::string>& w = r.w;
    size_t& i = r.i;
    std::string& err = r.err;
    if (!r.need(2, ".tf v(out[,ref])|i(Vx) src") || !outputVariable(w[i], s.keywords)) {
        if (err.empty()) err = "Expected v(out[,ref]) or i(Vx) in analysis statement";
        return false;
    }
    // The two words asked for above are the output and the source. ".tf v(out,ref) vin" gives
    // V=out, VN=ref and INSRC=vin.
    ++i;
    s.keywords.push_back({"INSRC", {w[i++]}});
    return true;
}

bool readSens(StatementReader& r, AnalysisStatement& s) {
    const std::vector<std::string>& w = r.w;
    size_t& i = r.i;
    std::string& err = r.err;
    if (!r.need(1, ".sens v(out[,ref])|i(Vx) [dc | dec|oct|lin n fstart fstop]") ||
        !outputVariable(w[i], s.keywords)) {
        if (err.empty()) err = "Expected v(out[,ref]) or i(Vx) in analysis statement";
        return false;
    }
    ++i;
    // What follows the output is optional; a word that is neither "dc" nor a scale is left for
    // readPairs.
    if (i < w.size() && same(w[i], "dc")) {
        s.keywords.push_back({"dc", {}});
        ++i;
    } else if (i < w.size() && isScale(w[i])) {
        const std::string scale = ri_Lower(w[i++]);
        if (!r.need(3, ".sens ... dec|oct|lin n fstart fstop") || !r.checkNumbers(3)) return false;
        // Unlike in .ac, the scale is a flag here and its numbers get keywords of their own: "dec
        // 10 1 1k" becomes dec, numsteps=10, start=1, stop=1k.
        s.keywords.push_back({scale, {}});
        const std::vector<std::string> v = r.numbers(3);
        s.keywords.push_back({"numsteps", {v[0]}});
        s.keywords.push_back({"start", {v[1]}});
        s.keywords.push_back({"stop", {v[2]}});
    }
    return true;
}

bool readPz(StatementReader& r, AnalysisStatement& s) {
    const std::vector<std::string>& w = r.w;
    size_t& i = r.i;
    std::string& err = r.err;
    if (!r.need(6, ".pz in+ in- out+ out- vol|cur pol|zer|pz")) return false;
    const char* nodes[] = {"nodei", "nodeg", "nodej", "nodek"};
    // The nodes are taken by position and not checked as numbers, since a node may be a name or a
    // number: ".pz 1 0 3 0 vol pz" sets nodei=1, nodeg=0, nodej=3, nodek=0.
    for (const char* n : nodes) s.keywords.push_back({n, {w[i++]}});
    // The two declarations are evaluated from left to right, so t is the fifth word and what the
    // sixth. Both later serve as keyword names without values, hence the lower case.
    const std::string t = ri_Lower(w[i++]), what = ri_Lower(w[i++]);
    if ((t != "vol" && t != "cur") || (what != "pol" && what != "zer" && what != "pz")) {
        err = "Expected vol|cur pol|zer|pz in analysis statement";
        return false;
    }
    s.keywords.push_back({t, {}});
    s.keywords.push_back({what, {}});
    return true;
}

// The statement forms: the statement word, the job it creates and its reader.
struct StatementForm {
    // Compared with the lower-cased first word, so an entry must be lower case and include the
    // dot.
    const char* word;
    const char* job;
    // A reader must leave r.i at the first word it did not use, and must set the error text when
    // it returns false.
    bool (*read)(StatementReader& r, AnalysisStatement& s);
};

constexpr StatementForm kStatementForms[] = {
    {.word = ".op", .job = "DCOP", .read = readOp},
    {.word = ".tran", .job = "TRAN", .read = readTran},
    {.word = ".ac", .job = "AC", .read = readAc},
    {.word = ".dc", .job = "DC", .read = readDc},
    {.word = ".noise", .job = "NOISE", .read = readNoise},
    {.word = ".tf", .job = "TF", .read = readTf},
    {.word = ".sens", .job = "SENS", .read = readSens},
    {.word = ".pz", .job = "PZ", .read = readPz},
};

}  // namespace

// Results are appended to s and never cleared, so s should be fresh and err empty. A text without
// words returns false with err untouched, and after a failure s may be partly filled.
bool ri_ParseAnalysisStatement(const std::string& text, AnalysisStatement& s, std::string& err) {
    std::vector<std::string> all = statementWords(text);
    if (all.empty()) return false;
    // The sweep clause ends the analysis part.
    std::vector<std::string> w;
    // The value all.size() stands for no sweep clause. The first "sweep" after the statement word
    // ends the analysis part, and any later one belongs to the clause.
    size_t sweepAt = all.size();
    for (size_t i = 0; i < all.size(); ++i)
        if (i > 0 && same(all[i], "sweep")) {
            sweepAt = i;
            break;
        }
    // Cutting the words here keeps the form readers and readPairs from running into the clause. In
    // ".tran 1n 10n sweep R1 1k 10k 1k" they see three words. w is never empty, as the search
    // skips the first word.
    w.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(sweepAt));
    const std::string kind = ri_Lower(w[0]);
    const StatementForm* form = nullptr;
    for (const StatementForm& f : kStatementForms)
        if (kind == f.word) form = &f;
    if (!form) {
        err = "Unknown analysis statement '" + w[0] + "'";
        return false;
    }
    s.job = form->job;
    StatementReader r{w, err};
    if (!form->read(r, s)) return false;
    if (!readPairs(w, r.i, s.keywords, err)) return false;
    if (sweepAt < all.size()) {
        // The copy still begins with "sweep" itself, so reading starts at 1. For .dc the clause
        // adds to whatever a second source has already put in s.sweep.
        std::vector<std::string> rest(all.begin() + static_cast<std::ptrdiff_t>(sweepAt), all.end());
        if (!readSweep(rest, 1, s, err)) return false;
    }
    return true;
}

namespace {

// A number of the statement, with its unit, or a braced expression that is
// constant when the statement is read; false for anything else, which would
// otherwise read as 0.
bool statementNumber(const std::string& text, NetlistDeck& deck, double& out, std::string& err) {
    // A plain number that fails leaves err empty, and the caller then supplies the message.
    if (text.empty() || text[0] != '{') return sp_IsEngUnitNumber(text.c_str(), &out);
    ValueToken token;
    token.text = text;
    token.kind = ValueToken::Expression;
    IFparm parm{};
    parm.keyword = "value";
    // The expression is asked for as a real even for an integer keyword; setKeyword truncates it
    // afterwards.
    parm.dataType = IF_REAL;
    ParamValue value;
    if (!ri_EvaluateParamExpression(std::span<const ValueToken>(&token, 1), parm, deck, nullptr, value, err) ||
        value.kind != PV_KIND_REAL)
        return false;
    out = value.scalar.real;
    return true;
}

// Sets one keyword of a job by its row's type.
int setKeyword(JOB* job, const AnalysisStatement::Keyword& k, NetlistDeck& deck, RiLine& line) {
    // The type in the row found for the name, not the way the value is written, decides how the
    // text is read.
    IFparm row{};
    if (!ana_FindJobParam(job, k.name.c_str(), &row)) {
        ri_ReportLineError(line, "Unknown parameter '%s' in analysis statement", k.name.c_str());
        return -1;
    }
    ParamValue v;
    const int type = row.dataType & IF_TYPE_MASK;
    // Flags and texts are left out of number reading, as a node name such as "out" would fail
    // there.
    const bool numeric = (row.dataType & IF_VECTOR) || type == IF_INTEGER || type == IF_REAL || type == IF_REAL2;
    std::vector<double> reals;
    if (numeric) {
        for (const std::string& s : k.values) {
            // The slot is added first so that statementNumber can write straight into it. Each
            // value is checked, although a scalar row uses only the first.
            reals.push_back(0.0);
            std::string err;
            if (!statementNumber(s, deck, reals.back(), err)) {
                if (err.empty()) err = "Cannot evaluate '" + s + "' in analysis statement";
                ri_ReportLineError(line, "%s", err.c_str());
                return -1;
            }
        }
    }
    if (type == IF_FLAG) {
        v.kind = PV_KIND_INTEGER;
        v.scalar.integer = 1;
    } else if (row.dataType & IF_VECTOR) {
        pv_SetRealVector(v, reals.data(), static_cast<int32_t>(reals.size()));
    } else if (type == IF_INTEGER) {
        v.kind = PV_KIND_INTEGER;
        // A keyword given without a value counts as 0, here and for reals.
        v.scalar.integer = reals.empty() ? 0 : ri_TruncToInt(reals[0]);
    } else if (type == IF_REAL || type == IF_REAL2) {
        v.kind = PV_KIND_REAL;
        v.scalar.real = reals.empty() ? 0.0 : reals[0];
    } else {
        v.kind = PV_KIND_PLAIN;
        // The value holds only a pointer to the text, so the text is placed in the deck instead of
        // a temporary string.
        v.scalar.text = deck.internString(k.values.empty() ? std::string() : k.values[0]);
    }
    const int code = ana_SetJobParam(job, row.paramId, &v);
    // A name the circuit does not hold is the user's to mend: the code's own
    // text reads as a fault of the engine.
    if (code == E_NOTFOUND && v.kind == PV_KIND_PLAIN && v.scalar.text)
        ri_ReportLineError(line, "Unknown node '%s' in analysis statement", v.scalar.text);
    else if (code)
        ri_ReportLineError(line, "%s", net_ErrorCodeMessage(code).c_str());
    return code;
}

}  // namespace

bool ri_ApplyAnalysisStatement(const AnalysisStatement& s, RiLine& line, NetlistDeck& deck) {
    JOB* job = nullptr;
    const int code = ana_CreateJob(deck.circuit(), s.job.c_str(), JString(s.job.c_str()), &job, &line);
    // A job that cannot be created is a warning, not an error. The function may therefore return
    // true without any job having been made.
    if (code || !job) {
        ri_ReportLineWarning(line, "Analysis '%s' is not available in this version; the statement is not run",
                             s.job.c_str());
        return !line.hasError;
    }
    // The return value is dropped on purpose of this loop: a bad keyword does not stop the others,
    // so one pass can report several errors. The outcome is read from line.hasError at the end.
    for (const auto& k : s.keywords) setKeyword(job, k, deck, line);
    if (s.hasSweep) {
        JOB* sweep = nullptr;
        // The sweep is a job of its own, created only once the analysis job exists. If it cannot
        // be created, the analysis job stays as it is.
        if (ana_CreateJob(deck.circuit(), "Sweep", JString("Sweep"), &sweep, &line) || !sweep) {
            ri_ReportLineWarning(line, "Multi-step runs are not available in this version; the sweep is not run");
        } else {
            for (const auto& k : s.sweep) setKeyword(sweep, k, deck, line);
        }
    }
    // Covers the keywords of both jobs, and also an error the line already had before the call.
    return !line.hasError;
}
