#include "platform/frandel/Qrl.h"

#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Streams.h"
#include "platform/gorlith/FuncDef.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Never destroyed: registration objects of other translation units may be
// destroyed after this one at exit, and must still find it.
std::vector<QrlCommand*>& registry() {
    static auto* commands = new std::vector<QrlCommand*>;
    return *commands;
}

QrlCommand* findMutable(const char* name) {
    if (!name) return nullptr;
    auto& r = registry();
    // The latest registration of a name hides earlier ones.
    for (auto it = r.rbegin(); it != r.rend(); ++it)
        if (strcasecmp((*it)->name.c_str(), name) == 0) return *it;
    return nullptr;
}

}  // namespace

QrlCommandDef::QrlCommandDef(const char* name, QrlCommandHandler handler, int32_t flags, const char* file, int line)
    : command_(new QrlCommand{name ? name : "", handler, flags, file ? file : "", line}) {
    registry().push_back(command_);
}

QrlCommandDef::~QrlCommandDef() {
    auto& r = registry();
    auto it = std::find(r.begin(), r.end(), command_);
    if (it != r.end()) r.erase(it);
    delete command_;
}

std::vector<std::string> qrl_SplitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        if (i >= n) break;
        std::string word;
        bool quoted = false;
        for (; i < n; ++i) {
            char c = line[i];
            if (quoted) {
                if (c == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    word += line[++i];
                } else if (c == '"') {
                    quoted = false;
                } else {
                    word += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                break;
            } else {
                word += c;
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::string qrl_QuoteWord(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\"\r\n") == std::string::npos) return word;
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

namespace {

// Calls a script function with one argument per word: a real where the
// function's record asks for one, else a text. Negative status: the call
// was refused and the handler has been told why.
int callFunction(const std::vector<std::string>& words, FuncResult& result, MessageHandler& mh) {
    const FuncInfo* info = vec_FindFunction(words[0].c_str());
    FuncArgs args(words[0]);
    for (size_t i = 1; i < words.size(); ++i) {
        if (info && i - 1 < 8 && info->argTypes[i - 1] == FUNC_ARG_REAL) {
            double v = 0.0;
            if (!sp_IsEngUnitNumber(words[i].c_str(), &v)) {
                mh.error("Argument %d of function '%s' is not a number: '%s'\n", int(i), info->name,
                         words[i].c_str());
                return FUNC_CALL_BAD_ARGS;
            }
            args.addReals({v});
        } else {
            args.addStrings({words[i]});
        }
    }
    return vec_CallFunction(words[0].c_str(), args, result, mh);
}

// The first value of a result as a word: a text as it is, a real with
// enough digits to read back the same value; empty for no result.
std::string resultWord(const FuncResult& result) {
    if (result.size() == 0) return "";
    if (result.kind() == FuncResult::Strings) return result.stringAt(0);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", result.realAt(0));
    return buffer;
}

// Replaces every "$(Function arguments)" outside double quotes by the first
// value of its result. False when a call fails or a "$(" is not closed.
bool expandCalls(std::string& line, MessageHandler& mh) {
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"' && (i == 0 || line[i - 1] != '\\')) quoted = !quoted;
        if (quoted || c != '$' || i + 1 >= line.size() || line[i + 1] != '(') {
            out += c;
            continue;
        }
        int depth = 0;
        size_t close = i + 1;
        for (; close < line.size(); ++close) {
            if (line[close] == '(') ++depth;
            if (line[close] == ')' && --depth == 0) break;
        }
        if (close >= line.size()) {
            mh.error("Missing ')' after '$(' in '%s'\n", line.c_str());
            return false;
        }
        std::string inner = line.substr(i + 2, close - i - 2);
        if (!expandCalls(inner, mh)) return false;
        const std::vector<std::string> words = qrl_SplitWords(inner);
        if (words.empty()) {
            mh.error("Missing function name after '$(' in '%s'\n", line.c_str());
            return false;
        }
        FuncResult result;
        if (callFunction(words, result, mh) < 0) return false;
        out += resultWord(result);
        i = close;
    }
    line = std::move(out);
    return true;
}

}  // namespace

ClParseResult qrl_ParseLine(const std::string& text, MessageHandler& mh, const QrlParseOptions& options) {
    std::vector<std::string> words = qrl_SplitWords(text);
    if (words.empty() || words[0].empty() || words[0][0] == '#' || words[0][0] == '*') return 0;
    if (text.find("$(") != std::string::npos) {
        std::string line = text;
        if (!expandCalls(line, mh)) return 1;
        words = qrl_SplitWords(line);
        if (words.empty() || words[0].empty()) return 0;
    }
    const QrlCommand* command = qrl_FindCommand(words[0].c_str());
    if (!command || !command->handler) {
        // A line may also call a script function for what it does; its
        // result is dropped.
        if (vec_FindFunction(words[0].c_str())) {
            FuncResult result;
            return callFunction(words, result, mh) == 0 ? 0 : 1;
        }
        mh.error("Unknown command '%s'\n", words[0].c_str());
        return 1;
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return command->handler(int(words.size()), argv.data(), mh, options.guiAction);
}

ClParseResult qrl_Parse(kzstream& in, MessageHandler& mh, const QrlParseOptions& options) {
    JString line;
    if (!in.gets(line)) return 0;
    return qrl_ParseLine(line.str(), mh, options);
}

const QrlCommand* qrl_FindCommand(const char* name) { return findMutable(name); }

void qrl_GetCommandList(std::vector<const QrlCommand*>& list) {
    for (const QrlCommand* c : registry()) list.push_back(c);
}

bool qrl_ReplaceCommand(const char* name, QrlCommandHandler handler, int32_t flags) {
    QrlCommand* command = findMutable(name);
    if (!command) return false;
    command->handler = handler;
    command->flags = flags;
    return true;
}

bool qrl_CheckUsage(int wordCount, const char* firstWord, const char* commandName, const char* usage,
                    MessageHandler& mh) {
    // The registered spelling, whatever case the line used.
    if (const QrlCommand* command = qrl_FindCommand(commandName)) commandName = command->name.c_str();
    // The route adds no line end of its own, so the texts carry one.
    if (wordCount < 0) {
        mh.error("Bad arguments to command. Correct usage:\n%s %s\n", commandName, usage);
        return true;
    }
    if (wordCount == 1 && firstWord && std::strcmp(firstWord, "?") == 0) {
        mh.info("Usage:\n%s %s\n", commandName, usage);
        return true;
    }
    return false;
}

QrlInterface* qrl_GetHostInterface() {
    using GetInterface = QrlInterface* (*)();
    auto get = sp_FindDynamicFunctionAs<GetInterface>("getQrlInterface");
    return get ? get() : nullptr;
}
