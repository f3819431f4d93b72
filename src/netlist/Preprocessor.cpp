// The text-to-text netlist preprocessor.
#include "netlist/Preprocessor.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>
#include <strings.h>

#include "expr/ParseTree.h"
#include "netlist/NetlistLine.h"
#include "netlist/Subckt.h"
#include "netlist/TextUtil.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/SpiceStream.h"
#include "platform/brismol/Streams.h"

namespace {

PreprocessRandomServices gRandom;

using VarMap = std::map<std::string, double>;  // keys lower case

// Values set by .GLOBALVAR outlive a single Run: this one map serves them all until
// pre_ClearGlobalVariables empties it.
VarMap& globalVars() {
    static VarMap vars;
    return vars;
}

std::string lowerText(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Fifteen significant digits hide the rounding noise of binary doubles: 0.1+0.2 is written as 0.3,
// where 17 digits would give 0.30000000000000004.
std::string formatValue(double v) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", v);
    return buffer;
}

// Walks the input line by line, jumping back for loops, with a stack of open blocks deciding what
// is kept. process() recognises the directive and hands expressions to evaluate() or assign();
// ordinary lines go through substituteLine(). The first error ends the walk, as the helpers return
// false and process() passes it on. options_ and errors_ are references, so the caller's objects
// must outlive the Run.
class Run {
public:
    Run(const char* fileName, const PreprocessOptions& options, StringList& errors)
        : fileName_(fileName ? fileName : ""), options_(options), errors_(errors) {}

    bool process(const std::vector<JString>& in, std::vector<JString>& out);

private:
    // The active flag already includes the surroundings: it is set only when the enclosing block
    // is active too. That is why active() looks at the innermost block alone.
    struct Block {
        bool isWhile;
        bool active;   // lines inside are kept
        bool taken;    // an .IF branch was taken
        size_t start;  // .WHILE line index
        int iterations;
    };

    bool error(size_t index, const char* format, ...) __attribute__((format(printf, 3, 4)));
    const double* findVar(const std::string& name) const;
    bool substituteNames(size_t index, std::string_view expr, std::string& out);
    bool evaluate(size_t index, std::string_view expr, double& value);
    bool assign(size_t index, std::string_view text, VarMap& target);
    std::string substituteLine(const std::string& line) const;
    bool active() const { return blocks_.empty() || blocks_.back().active; }
    bool sectionKept(std::string_view name) const;

    std::string fileName_;
    const PreprocessOptions& options_;
    StringList& errors_;
    VarMap vars_;
    std::vector<Block> blocks_;
    bool inSection_ = false;
    // Follows the last .SIMULATOR line and is independent of the block stack; a line is live only
    // when this and active() agree.
    bool sectionKept_ = true;
};

// Always returns false, so a caller can report and fail in one statement. index counts from 0 but
// the text counts from 1: index 4 of a.cir gives "a.cir(5): ...". Messages are prepended, so the
// list reads newest first.
bool Run::error(size_t index, const char* format, ...) {
    va_list args;
    va_start(args, format);
    JString text;
    text.vsprintf(format, args);
    va_end(args);
    JString full;
    full.sprintf("%s(%zu): %s", fileName_.c_str(), index + 1, text.c_str());
    errors_.prepend(full.c_str());
    return false;
}

// The file's own .VAR wins over a .GLOBALVAR of the same name. Null means unknown, and the caller
// decides whether that is an error.
const double* Run::findVar(const std::string& name) const {
    const std::string key = lowerText(name);
    auto it = vars_.find(key);
    if (it != vars_.end()) return &it->second;
    auto g = globalVars().find(key);
    return g != globalVars().end() ? &g->second : nullptr;
}

// Every name that is not a function call must be a variable.
bool Run::substituteNames(size_t index, std::string_view expr, std::string& out) {
    out.clear();
    size_t i = 0;
    while (i < expr.size()) {
        const char c = expr[i];
        // Numbers are tested before names so that their letters are not looked up: the k of "2k"
        // stays with the digits, and so does the sign in "1e-3", because it directly follows the
        // e.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && i + 1 < expr.size() && std::isdigit(static_cast<unsigned char>(expr[i + 1])))) {
            // A number with its exponent and engineering suffix.
            size_t j = i;
            while (j < expr.size() &&
                   (isNameChar(expr[j]) || expr[j] == '.' ||
                    ((expr[j] == '+' || expr[j] == '-') && j > i && (expr[j - 1] == 'e' || expr[j - 1] == 'E'))))
                ++j;
            out.append(expr.substr(i, j - i));
            i = j;
            continue;
        }
        if (isNameStart(c)) {
            size_t j = i;
            while (j < expr.size() && isNameChar(expr[j])) ++j;
            const std::string name(expr.substr(i, j - i));
            size_t k = j;
            while (k < expr.size() && (expr[k] == ' ' || expr[k] == '\t')) ++k;
            if (k < expr.size() && expr[k] == '(') {
                out += name;  // a function of the expression language
            } else if (const double* v = findVar(name)) {
                // The brackets keep a negative value whole: with x = -3, "2-x" becomes "2-(-3)"
                // and not "2--3".
                out += "(" + formatValue(*v) + ")";
            } else {
                return error(index, "Unknown variable '%s'", net_Excerpt(JString(name)).c_str());
            }
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return true;
}

// Variables are replaced as text first, so the expression parser needs to know nothing about them.
// Each false return has already recorded its message, so callers only pass the failure on.
bool Run::evaluate(size_t index, std::string_view expr, double& value) {
    std::string text;
    if (!substituteNames(index, expr, text)) return false;
    const std::string trimmed = JString(text).trim().str();
    if (trimmed.empty()) return error(index, "Missing expression");
    INPparseTree tree;
    ExprMessages messages;
    const char* cursor = trimmed.c_str();
    if (!tree.build(nullptr, &cursor, messages, 0, 0)) {
        return error(index, "Bad expression '%s': %s", net_Excerpt(JString(trimmed)).c_str(),
                     expr_JoinMessages(messages, "; ").c_str());
    }
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    // Text left over after a successful build means only the front part was understood, so the
    // whole expression is refused.
    if (*cursor) return error(index, "Bad expression '%s'", net_Excerpt(JString(trimmed)).c_str());
    if (!expr_EvaluateTreeValue(nullptr, &tree, &value, nullptr, nullptr))
        return error(index, "Cannot evaluate '%s'", net_Excerpt(JString(trimmed)).c_str());
    return true;
}

bool Run::assign(size_t index, std::string_view text, VarMap& target) {
    // name=expr [name=expr ...]; an expression runs to the next "name=".
    std::vector<JString> words;
    net_SplitWords(std::string(text).c_str(), words);
    size_t i = 0;
    if (words.empty()) return error(index, "Missing variable assignment");
    while (i < words.size()) {
        // A name, "=" and at least one more word are needed, hence i + 2 must still lie inside the
        // list.
        if (words[i] == "=" || i + 2 >= words.size() || words[i + 1] != "=")
            return error(index, "Bad variable assignment at '%s'", net_Excerpt(words[i]).c_str());
        const std::string name = words[i].str();
        if (!isNameStart(name[0])) return error(index, "Bad variable name '%s'", net_Excerpt(words[i]).c_str());
        size_t j = i + 2;
        std::string expr;
        // With the words a = 1 + 2 b = a, the loop stops at b because "=" follows it, and a gets
        // 3. That is stored at once, so b already sees it. In a = b = 3 the expression of a is
        // empty, which evaluate() reports as missing.
        while (j < words.size() && !(j + 1 < words.size() && words[j + 1] == "=")) {
            expr += words[j].str();
            expr += ' ';
            ++j;
        }
        double value = 0;
        std::string e = JString(expr).trim().str();
        if (e.size() >= 2 && ((e.front() == '{' && e.back() == '}') || (e.front() == '\'' && e.back() == '\'')))
            e = e.substr(1, e.size() - 2);
        if (!evaluate(index, e, value)) return false;
        target[lowerText(name)] = value;
        i = j;
    }
    return true;
}

// A braced variable becomes a bare value: with n = 3, "R{n}" turns into "R3". A longer group keeps
// its braces: "{n*rload}" becomes "{(3)*rload}" when rload is no variable. Text outside braces is
// copied as it is.
std::string Run::substituteLine(const std::string& line) const {
    if (line.find('{') == std::string::npos) return line;
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '{') {
            out += line[i++];
            continue;
        }
        // One braced group (nesting counted).
        size_t j = i + 1;
        int depth = 1;
        while (j < line.size() && depth > 0) {
            if (line[j] == '{')
                ++depth;
            else if (line[j] == '}')
                --depth;
            ++j;
        }
        // When the group is closed, j is one past its brace, so j - 1 ends the inner text. An
        // unclosed group runs to the end of the line and has no brace to leave out.
        const std::string inner = line.substr(i + 1, (depth == 0 ? j - 1 : j) - i - 1);
        const std::string name = JString(inner).trim().str();
        bool plainName = !name.empty() && isNameStart(name[0]);
        for (char c : name) plainName = plainName && isNameChar(c);
        if (plainName) {
            if (const double* v = findVar(name)) {
                out += formatValue(*v);
                i = j;
                continue;
            }
            // Unlike in substituteNames, an unknown name is no error here; the group is copied
            // unchanged.
            out.append(line, i, j - i);
            i = j;
            continue;
        }
        // Variables inside a longer expression become their values; other
        // names are the netlist's own parameters and stay.
        std::string rewritten = "{";
        size_t k = 0;
        while (k < inner.size()) {
            // A name starts only where no name character comes before it, so the k of "2k" is
            // passed over even if a variable k exists.
            if (isNameStart(inner[k]) && (k == 0 || !isNameChar(inner[k - 1]))) {
                size_t e = k;
                while (e < inner.size() && isNameChar(inner[e])) ++e;
                const std::string n = inner.substr(k, e - k);
                size_t f = e;
                while (f < inner.size() && (inner[f] == ' ' || inner[f] == '\t')) ++f;
                // A name before "(" is taken as a function and keeps its text even when a variable
                // shares that name.
                const double* v = (f < inner.size() && inner[f] == '(') ? nullptr : findVar(n);
                rewritten += v ? "(" + formatValue(*v) + ")" : n;
                k = e;
                continue;
            }
            rewritten += inner[k++];
        }
        if (depth == 0) rewritten += "}";
        out += rewritten;
        i = j;
    }
    return out;
}

bool Run::sectionKept(std::string_view name) const {
    if (options_.simulator.empty()) return net_EqualNoCase(name, "halvern") || net_EqualNoCase(name, "native");
    return net_EqualNoCase(name, options_.simulator.view());
}

bool Run::process(const std::vector<JString>& in, std::vector<JString>& out) {
    size_t i = 0;
    while (i < in.size()) {
        const std::string& line = in[i].str();
        const size_t emitted = out.size();
        size_t p = 0;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        std::string keyword;
        if (p < line.size() && line[p] == '.') {
            size_t e = p + 1;
            while (e < line.size() && isNameChar(line[e])) ++e;
            // A dotted word that is no directive, such as .TRAN, also lands here; it falls through
            // to the last branch and is copied like an ordinary line.
            keyword = lowerText(std::string_view(line).substr(p + 1, e - p - 1));
            p = e;
        }
        const std::string_view rest = std::string_view(line).substr(p);
        // Taken before the directive acts, so it describes the surroundings of this line. .IF and
        // .WHILE still push a block when it is false, to keep the nesting matched, but their
        // expressions are not evaluated, so an unknown variable in dropped text raises no error.
        const bool live = active() && sectionKept_;

        if (keyword == "if") {
            double v = 0;
            if (live && !evaluate(i, rest, v)) return false;
            blocks_.push_back({false, live && v != 0, live && v != 0, i, 0});
            // An .IF inside a dead block stays dead in both branches.
            if (!live) blocks_.back().taken = true;
        } else if (keyword == "else") {
            if (blocks_.empty() || blocks_.back().isWhile) return error(i, ".ELSE without .IF");
            Block& b = blocks_.back();
            // The top of the stack is the .IF itself, so its parent is one below; without a parent
            // the outside counts as active. Setting taken afterwards keeps a second .ELSE dead as
            // well.
            const bool parentActive = blocks_.size() < 2 || blocks_[blocks_.size() - 2].active;
            b.active = parentActive && !b.taken;
            b.taken = true;
        } else if (keyword == "endif") {
            if (blocks_.empty() || blocks_.back().isWhile) return error(i, ".ENDIF without .IF");
            blocks_.pop_back();
        } else if (keyword == "while") {
            double v = 0;
            if (live && !evaluate(i, rest, v)) return false;
            blocks_.push_back({true, live && v != 0, false, i, 0});
        } else if (keyword == "endwhile") {
            if (blocks_.empty() || !blocks_.back().isWhile) return error(i, ".ENDWHILE without .WHILE");
            Block& b = blocks_.back();
            if (b.active) {
                // The condition is read again from the .WHILE line, now with the values the body
                // has assigned. The 5 skips the letters of "while", and an error is reported at
                // that line, not at .ENDWHILE.
                const std::string& head = in[b.start].str();
                const size_t at = lowerText(head).find("while") + 5;
                double v = 0;
                if (!evaluate(b.start, std::string_view(head).substr(at), v)) return false;
                if (v != 0) {
                    // With a limit of 3 the body may run three times; if the condition still holds
                    // after the third, the count reaches 3 and the run fails.
                    if (++b.iterations >= options_.maxLoopIterations)
                        return error(b.start, ".WHILE loop runs more than %d times", options_.maxLoopIterations);
                    // Resumes at the first body line, not at .WHILE itself, so the open block and
                    // its counter stay in use. Passing .WHILE again would push a second block with
                    // a count of 0.
                    i = b.start + 1;
                    continue;
                }
            }
            blocks_.pop_back();
        } else if (keyword == "var" || keyword == "globalvar") {
            if (live && !assign(i, rest, keyword == "var" ? vars_ : globalVars())) return false;
        } else if (keyword == "error") {
            if (live) {
                // The text goes through "%s", so a percent sign in the netlist is not read as a
                // format.
                error(i, "%s", substituteLine(JString(rest).trim().str()).c_str());
                return false;
            }
        } else if (keyword == "msg") {
            if (live) kz_printf("%s\n", substituteLine(JString(rest).trim().str()).c_str());
        } else if (keyword == "simulator") {
            const std::string name = JString(rest).trim().str();
            if (name.empty() || net_EqualNoCase(name, "all") || net_EqualNoCase(name, "default")) {
                inSection_ = false;
                sectionKept_ = true;
            } else {
                inSection_ = true;
                sectionKept_ = sectionKept(name);
            }
        } else if (live) {
            out.emplace_back(substituteLine(line));
        }
        // Directives and dropped lines leave an empty line behind, so the text after them does not
        // move up.
        if (options_.keepLineCount && out.size() == emitted) out.emplace_back();
        ++i;
    }
    // The input ended inside a block; the innermost one is named, at the line that opened it.
    if (!blocks_.empty()) {
        return error(blocks_.back().start, "%s without %s", blocks_.back().isWhile ? ".WHILE" : ".IF",
                     blocks_.back().isWhile ? ".ENDWHILE" : ".ENDIF");
    }
    return true;
}

// Sets the Monte Carlo flag for one run and clears it however the run ends.
class MonteCarloScope {
public:
    // Seeding happens only in Monte Carlo mode, so a given seed has no effect otherwise. Each
    // service may be unset and is tested before its call.
    explicit MonteCarloScope(const PreprocessOptions& options) {
        if (gRandom.setMonteCarloFlag) gRandom.setMonteCarloFlag(options.monteCarlo);
        if (options.monteCarlo) {
            if (options.seedGiven) {
                if (gRandom.setRandomSeed) gRandom.setRandomSeed(options.seed);
            } else if (gRandom.newRandomSeed) {
                gRandom.newRandomSeed();
            }
        }
    }
    ~MonteCarloScope() {
        if (gRandom.setMonteCarloFlag) gRandom.setMonteCarloFlag(false);
    }
    MonteCarloScope(const MonteCarloScope&) = delete;
    MonteCarloScope& operator=(const MonteCarloScope&) = delete;
};

}  // namespace

void pre_ClearGlobalVariables() { globalVars().clear(); }

void pre_SetRandomServices(const PreprocessRandomServices& services) { gRandom = services; }

namespace {

PreprocessLibraryServices libraryServices;

std::string lowerText(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Adds the library definitions of the subcircuits the lines call and do not
// define; a definition read may call others, looked up in turn.
void addLibrarySubcircuits(std::vector<JString>& out, const char* fileName) {
    if (!libraryServices.findLibraryModel) return;
    // defined holds the names whose .SUBCKT line was seen, asked those already looked up. Since a
    // name enters asked only once, definitions that call each other cannot keep the search going.
    std::set<std::string> defined, asked;
    std::vector<JString> added;
    // Round 0 scans the netlist, later rounds only what the round before appended. If round 0 adds
    // 8 lines, round 1 scans 0 to 7 and moves from to 8. The search ends when a round finds no
    // library model, at the latest after 100 rounds.
    for (size_t from = 0, round = 0; round < 100; ++round) {
        const std::vector<JString>& lines = round == 0 ? out : added;
        // Calls are collected first and resolved after the scan, because a subcircuit may be
        // defined below the line that calls it. It also keeps added from growing while lines
        // refers to it.
        std::vector<std::string> calls;
        for (size_t i = round == 0 ? 0 : from; i < lines.size(); ++i) {
            const char* t = lines[i].c_str();
            while (*t == ' ' || *t == '\t') ++t;
            if (strncasecmp(t, ".subckt", 7) == 0 && (t[7] == ' ' || t[7] == '\t')) {
                const char* n = t + 7;
                while (*n == ' ' || *n == '\t') ++n;
                const char* e = n;
                while (*e && *e != ' ' && *e != '\t') ++e;
                defined.insert(lowerText(std::string(n, e).c_str()));
            } else if ((*t == 'x' || *t == 'X') && (round > 0 || i > 0)) {  // line 0 is the title
                NetlistLine line(t, fileName, int(i) + 1);
                XLineParts parts;
                if (net_ParseXLine(line, parts) && !parts.subcktName.empty()) calls.push_back(parts.subcktName.c_str());
            }
        }
        from = added.size();
        bool more = false;
        for (const std::string& name : calls) {
            const std::string key = lowerText(name.c_str());
            if (defined.count(key) || !asked.insert(key).second) continue;
            JString path;
            long start = 0, end = 0;
            int before = 0;
            if (!libraryServices.findLibraryModel(name.c_str(), "X", "Orvane", path, start, end, before)) continue;
            NewSpiceStream stream(path.c_str(), start, end);
            JString text;
            int number = 0;
            while (stream.isOpen() && stream.getPhysical(text, number)) added.push_back(text);
            more = true;
        }
        if (!more) break;
    }
    if (added.empty()) return;
    // Before the closing .end, which ends what the reader reads.
    size_t at = out.size();
    while (at > 0 && out[at - 1].empty()) --at;
    // The length test keeps ".ends" from passing as ".end", since only four characters are
    // compared.
    if (at > 0 && strncasecmp(out[at - 1].c_str(), ".end", 4) == 0 && out[at - 1].length() == 4) --at;
    out.insert(out.begin() + long(at), added.begin(), added.end());
}

}  // namespace

void pre_SetLibraryServices(const PreprocessLibraryServices& services) { libraryServices = services; }

bool pre_PreprocessLines(const std::vector<JString>& in, const char* fileName, const PreprocessOptions& options,
                         std::vector<JString>& out, StringList& errors) {
    out.clear();
    Run run(fileName, options, errors);
    const bool ok = run.process(in, out);
    // Runs on the finished text, so calls in dropped branches are gone and pull in no definitions.
    // After a failed run nothing is added.
    if (ok) addLibrarySubcircuits(out, fileName);
    return ok;
}

bool pre_PreprocessFile(const char* inPath, const char* outPath, const PreprocessOptions& options, StringList& errors) {
    // Lives until the function returns, so the random services are set up before the first
    // expression is evaluated, and the flag is cleared on the error returns too.
    MonteCarloScope scope(options);
    NewSpiceStream stream(inPath);
    if (!stream.isOpen()) {
        JString text;
        text.sprintf("Cannot open file '%s'", inPath);
        errors.prepend(text.c_str());
        return false;
    }
    std::vector<JString> in;
    JString line;
    int number = 0;
    while (stream.getPhysical(line, number)) in.push_back(line);
    std::vector<JString> out;
    // Kept until the end: after a failed run the lines made so far are still written to outPath,
    // and only the result tells the caller.
    const bool ok = pre_PreprocessLines(in, sp_GetFileName(inPath).c_str(), options, out, errors);
    kzfstream file(outPath, kzfstream::Write);
    if (!file.isOpen()) {
        JString text;
        text.sprintf("Cannot open file '%s' for writing", outPath);
        errors.prepend(text.c_str());
        return false;
    }
    for (const JString& l : out) {
        file.puts(l.c_str());
        file.puts("\n");
    }
    file.close();
    return ok;
}
