// The command language: command registry, the parser that runs one command
// line, the callbacks the language asks of its host, and the loading of
// script plug-ins.
//
//   static int myCommand(int argc, char** argv, MessageHandler& mh, bool guiAction);
//   static QrlCommandDef myDef("MyCommand", myCommand, 8, __FILE__, __LINE__);
//
// Command lines: words are separated by blanks and tabs; a double-quoted
// stretch belongs to one word and loses its quotes ("a b" -> a b, x"y z" ->
// xy z). Inside quotes a backslash before a double quote or a backslash
// keeps that character. Command names are found without regard to case.
//
// Script functions: a line whose first word names no command but a script
// function calls that function, one argument per word (a real where the
// function takes one), and drops its result. "$(Function words...)"
// anywhere outside quotes is replaced by the first value of that call's
// result before the line is split, so "Cmd R$(Next)" can pass a computed
// word on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MessageHandler;
class kzstream;

// Handler: argv[0] is the command name, argv[argc] is null; the entries
// are writable so that switch readers can consume them. 0 success, 1 failure.
typedef int (*QrlCommandHandler)(int argc, char** argv, MessageHandler& mh, bool guiAction);

// Flag bits of a command. 8 puts it on the command list of the front end,
// which also receives bits 1, 2 and 4.
enum : int32_t {
    QRL_FLAG_1 = 1,
    QRL_FLAG_2 = 2,
    QRL_FLAG_4 = 4,
    QRL_LISTED = 8,
};

// One registered command.
struct QrlCommand {
    std::string name;
    QrlCommandHandler handler = nullptr;
    int32_t flags = 0;
    std::string file;
    int line = 0;
};

// Registers a command for the object's lifetime; usable as a static object
// or created at run time. A later registration of the same name (case
// ignored) hides the earlier one until it is destroyed.
class QrlCommandDef {
public:
    QrlCommandDef(const char* name, QrlCommandHandler handler, int32_t flags, const char* file = "", int line = 0);
    ~QrlCommandDef();
    QrlCommandDef(const QrlCommandDef&) = delete;
    QrlCommandDef& operator=(const QrlCommandDef&) = delete;
    const QrlCommand& command() const { return *command_; }

private:
    QrlCommand* command_;
};

// The four parse flags; the pending-command queue passes
// {false, false, true, GUI-action flag}. Only the GUI-action flag has an
// effect: it is handed to the command's handler.
struct QrlParseOptions {
    bool flag1 = false;
    bool flag2 = false;
    bool flag3 = false;
    bool guiAction = false;
};

typedef int ClParseResult;

// Reads one command line from the stream, finds the command and runs it.
// Blank lines and comment lines ("#" or "*" first) do nothing and succeed.
// An unknown command reports "Unknown command '<name>'" and fails.
// Result: the handler's result, 0 for nothing to do, 1 for failure.
ClParseResult qrl_Parse(kzstream& in, MessageHandler& mh, const QrlParseOptions& options = QrlParseOptions());

// Same, for a line already in memory.
ClParseResult qrl_ParseLine(const std::string& line, MessageHandler& mh,
                            const QrlParseOptions& options = QrlParseOptions());

// Splits a command line into words by the rules above.
std::vector<std::string> qrl_SplitWords(const std::string& line);

// Quotes a word so that qrl_SplitWords gives it back unchanged.
std::string qrl_QuoteWord(const std::string& word);

// The registered command of that name (case ignored), or null.
const QrlCommand* qrl_FindCommand(const char* name);

// Appends every registered command, in registration order. The records
// belong to the registry; the caller owns only the list.
void qrl_GetCommandList(std::vector<const QrlCommand*>& list);

// Replaces the handler and flags of the registered command of that name.
// Answers false when there is none.
bool qrl_ReplaceCommand(const char* name, QrlCommandHandler handler, int32_t flags);

// The common argument check of commands with a usage text, given the word
// count of the command's WordArray and its first word:
// a negative count reports "Bad arguments to command. Correct usage:\n%s %s",
// a single "?" reports "Usage:\n%s %s"; both answer true (the command ends
// with result 1). Otherwise answers false and the command runs. The name
// printed is the registered spelling of commandName.
bool qrl_CheckUsage(int wordCount, const char* firstWord, const char* commandName, const char* usage,
                    MessageHandler& mh);

// Callbacks the language asks of its host; the host publishes its object
// as the dynamic function "getQrlInterface" (QrlInterface* (*)()).
class QrlInterface {
public:
    virtual ~QrlInterface() = default;
    virtual void processEvents() = 0;
    virtual int hostQuery(intptr_t what) = 0;
    virtual int hostRequest(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e) = 0;
    virtual void hostNotify(intptr_t what) = 0;
    virtual void raiseStatusWindow() = 0;
};

// The host's callback object, looked up once it is published; null while
// the host publishes none.
QrlInterface* qrl_GetHostInterface();

// Loads the script plug-ins (*.so) of the folder and registers the script
// functions they declare. A relative folder is taken beside the executable.
// Libraries that cannot be loaded or lack the plug-in exports are reported
// through the handler given (the default handler when null) and skipped.
// Answers the number of plug-ins loaded.
int qrl_LoadScriptPlugins(const char* folder, MessageHandler* mh = nullptr);
