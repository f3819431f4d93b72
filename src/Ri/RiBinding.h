// Binding of models and device instances: the context of one device line,
// subcircuit expansion contexts, value tokens and parameter evaluation,
// .OPTIONS entry, model resolution and instance creation.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ri/RiModels.h"

class NetlistDeck;
class NetlistReader;
struct RiLine;
class SubcktContext;
struct IFparm;
struct CktCircuit;

// The first name of an expression text that is neither a parameter of the
// circuit nor a built-in variable ("" when all are known). Function names
// and the arguments of v(...) and i(...) are not looked at.
std::string ri_FirstUnknownName(CktCircuit* circuit, const std::string& text);

struct DeviceLineContext {
    NetlistDeck* deck = nullptr;
    NetlistReader* reader = nullptr;
    RiLine* line = nullptr;
    const SubcktContext* context = nullptr;
    std::string listing;
    std::string modelText;
    bool hidden = false;
    // The line's names were prefetched before it came to be built.
    bool namesPrefetched = false;
    // A model error of this build, reported in the deck. The line itself
    // stays unmarked: the next build of the netlist (another analysis
    // statement, or the one after the check of every statement) binds it
    // again and reports the error in its own deck.
    bool failed = false;
};

// A value token of a parameter text.
struct ValueToken {
    enum Kind { Word = 0, Expression = 1, Plain = 2, End = 3, Open = 4, Close = 5, Distribution = 6 };
    std::string text;
    int kind = End;
    bool equalsFollows = false;
    size_t start = 0;  // where the token begins in the text read
};
// Splits a parameter text into tokens ("=(),", blanks separate; {} "" ''
// kept whole; "[" "]" are tokens of their own).
std::vector<ValueToken> ri_ReadValueTokens(const std::string& text);

// HSPICE distribution call (AGAUSS/GAUSS/AUNIF/UNIF) written as an
// expression of the engine's functions: 0 ok; 1 multiplier other than 1;
// 2 wrong argument count for a Gaussian, 3 for a uniform.
int ri_RewriteHspiceDistribution(const std::string& function, const std::vector<std::string>& arguments,
                                 std::string& out);

// Evaluates the value tokens of one parameter by its row's type into a
// ParamValue; false with the message in err.
// Elements of a real vector written as expressions that are not constant
// now (a swept or statistical parameter): (text, index) when the caller
// takes them, to set at their index once the vector is set; without it
// such an element is an error. Expressions are read, and kept for later
// evaluation, in the line's dialect (the meaning of "log" and "pwr").
using VectorElementExpressions = std::vector<std::pair<std::string, int>>;
bool ri_EvaluateParamExpression(std::span<const ValueToken> values, const IFparm& parm, NetlistDeck& deck,
                                const SubcktContext* context, ParamValue& out, std::string& err,
                                VectorElementExpressions* elements = nullptr, int dialect = 0);

// The .OPTIONS line into the deck's circuit.
void ri_EnterOption(RiLine& line, NetlistDeck& deck);

// 0 bound; 1 failed (message given); 2 no such model.
// `found`, when given, is what the reader's findModel has under the name.
int ri_ResolveModel(DeviceLineContext& ctx, const std::string& name, int* deviceType, GENmodel** model,
                    const ModelDefRef* found = nullptr);
// Creates the instance of a device line (letters other than X and A).
bool ri_CreateDeviceInstance(DeviceLineContext& ctx);
// Loads the table buckets of a top-level device line's instance and node
// names ahead of its build (see ckt_PrefetchNames). Changes nothing.
void ri_PrefetchDeviceLineNames(NetlistDeck& deck, const RiLine& line);
// The parameters of a device line (the text after its nodes and model) set
// on the instance; errors on the line.
void ri_SetInstanceParameters(DeviceLineContext& ctx, GENinstance* instance, int deviceType, const std::string& text);
// Default model "$" + device name of a type.
GENmodel* ri_CreateCircuitModel(NetlistDeck& deck, int deviceType);
