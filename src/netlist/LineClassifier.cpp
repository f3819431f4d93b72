// The dot-command table and line classification.
#include "netlist/LineClassifier.h"

#include <cctype>
#include <cstring>

#include "netlist/NetlistLine.h"
#include "netlist/TextUtil.h"

namespace {

// Token of each letter, A first (the letter table's token column).
constexpr int kLetterTokens[26] = {
    TokA, TokB, TokC, TokD, TokE, TokF, TokG, TokH, TokI, TokJ, TokK, TokL, TokM,
    TokN, TokO, TokP, TokQ, TokR, TokS, TokT, TokU, TokV, TokW, TokX, TokY, TokZ,
};

// Row order matters where spellings share a token: net_DotCommandName returns the first match, so
// ".param" has to stand before ".params". Keywords need their leading dot, because the lookup
// skips one character without testing it.
const std::vector<DotCommand> kDotCommands = {
    {".subckt", TokSubckt, DotDefinition},
    {".model", TokModel, 0},
    {".ends", TokEnds, DotDefinition},
    {".param", TokParam, 0},
    {".params", TokParam, 0},
    {".func", TokFunc, 0},
    {".global", TokGlobal, 0},
    {".include", TokInclude, DotSource},
    {".inc", TokInclude, DotSource},
    {".lib", TokLib, DotSource},
    {".endl", TokEndl, DotSource},
    {".options", TokOptions, 0},
    {".option", TokOptions, 0},
    {".opt", TokOptions, 0},
    {".temp", TokTemp, 0},
    {".ic", TokIc, 0},
    {".nodeset", TokNodeset, 0},
    {".noconv", TokNoconv, 0},
    {".print", TokPrint, 0},
    {".keep", TokKeep, 0},
    {".trace", TokTrace, 0},
    {".graph", TokGraph, 0},
    {".merit", TokMerit, 0},
    {".revise", TokRevise, 0},
    {".setsoa", TokSetsoa, 0},
    {".file", TokFile, DotDefinition},
    {".endf", TokEndf, DotDefinition},
    {".load", TokLoad, 0},
    {".link", TokLink, 0},
    {".eva", TokEva, 0},
    {".user_analysis", TokUserAnalysis, 0},
    {".post_process", TokPostProcess, 0},
    {".simulator", TokSimulator, DotPreprocessor},
    {".end", TokEnd, 0},
    {".alias", TokAlias, 0},
    {".tran", TokTran, DotAnalysis},
    {".op", TokOp, DotAnalysis},
    {".ac", TokAc, DotAnalysis},
    {".noise", TokNoise, DotAnalysis},
    {".dc", TokDc, DotAnalysis},
    {".tf", TokTf, DotAnalysis},
    {".sens", TokSens, DotAnalysis},
    {".pz", TokPz, DotAnalysis},
    {".var", TokVar, DotPreprocessor},
    {".globalvar", TokGlobalVar, DotPreprocessor},
    {".if", TokIf, DotPreprocessor},
    {".else", TokElse, DotPreprocessor},
    {".endif", TokEndif, DotPreprocessor},
    {".while", TokWhile, DotPreprocessor},
    {".endwhile", TokEndwhile, DotPreprocessor},
    {".error", TokError, DotPreprocessor},
    {".msg", TokMsg, DotPreprocessor},
};

// The terminating zero counts as an end, which is what stops the scan in net_DotKeyword.
bool isFirstWordEnd(char c) { return c == 0 || std::strchr(" \t\n(),=", c) != nullptr; }

}  // namespace

const std::vector<DotCommand>& net_DotCommandTable() { return kDotCommands; }

const DotCommand* net_FindDotCommand(std::string_view keyword) {
    // Drops one optional dot, so "tran" and ".TRAN" find the same row. A lone "." becomes empty
    // and returns null.
    if (!keyword.empty() && keyword.front() == '.') keyword.remove_prefix(1);
    if (keyword.empty()) return nullptr;
    for (const DotCommand& row : kDotCommands) {
        std::string_view name(row.keyword + 1);
        // Lengths must agree, so "op" cannot match ".options" or ".opt".
        if (name.size() == keyword.size() && net_EqualNoCase(name, keyword)) return &row;
    }
    return nullptr;
}

// Walks the table from the top, so aliases give their first spelling: TokInclude yields
// ".include", not ".inc".
const char* net_DotCommandName(int tokenId) {
    for (const DotCommand& row : kDotCommands)
        if (row.tokenId == tokenId) return row.keyword;
    return nullptr;
}

int net_LetterTokenId(char c) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can have.
    const unsigned char u = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
    if (u >= 'a' && u <= 'z') return kLetterTokens[u - 'a'];
    return TokNotALetter;
}

// Searches the letter table backwards: TokV sits at index 21, which gives 'v'. Tokens of dot
// controls are not in the table and give 0.
char net_TokenLetter(int tokenId) {
    for (int i = 0; i < 26; ++i)
        if (kLetterTokens[i] == tokenId) return static_cast<char>('a' + i);
    return 0;
}

// The gap leaves out 19 and 20, which are .subckt and .model. The bounds are plain numbers, so a
// device token added outside them would not be recognised here.
bool net_IsDeviceToken(int tokenId) { return (tokenId >= 1 && tokenId <= 18) || (tokenId >= 21 && tokenId <= 28); }

// Relies on the analysis tokens being consecutive, 60 to 67; a new one has to lie between TokTran
// and TokPz.
bool net_IsAnalysisToken(int tokenId) { return tokenId >= TokTran && tokenId <= TokPz; }

bool net_IsPreprocessorToken(int tokenId) {
    // TokSimulator is 56, outside the directive block 70 to 78, so it needs its own test.
    return (tokenId >= TokVar && tokenId <= TokMsg) || tokenId == TokSimulator;
}

// Keeps the case as written; ".PARAM(r=1)" gives "PARAM". Text that does not start with a dot
// gives an empty string, as does a dot with no word behind it.
JString net_DotKeyword(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '.') return JString();
    ++p;
    const char* start = p;
    while (!isFirstWordEnd(*p)) ++p;
    return JString(start, static_cast<size_t>(p - start));
}

// Decides from the start of the text alone: "R1 a b 1k" is TokR because of its R, whatever
// follows. The syntax of the line is not checked here.
int net_ClassifyText(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\f' || *p == '\v') ++p;
    if (*p == 0 || *p == '*') return TokComment;
    // A "--" line that is neither frame falls through to the letter lookup and comes out as
    // TokNotALetter.
    if (*p == '-' && p[1] == '-') {
        if (net_StartsWithNoCase(p, "--START ENCRYPTION:")) return TokEncryptStart;
        if (net_StartsWithNoCase(p, "--END ENCRYPTION:")) return TokEncryptEnd;
    }
    if (*p == '.') {
        const JString keyword = net_DotKeyword(p);
        const DotCommand* row = net_FindDotCommand(keyword.view());
        return row ? row->tokenId : TokUnknownDot;
    }
    return net_LetterTokenId(*p);
}

// Has to run before net_TranslateLine, which reads the token set here. An unknown control gives
// only a warning and keeps TokUnknownDot; an unusable first character is an error.
void net_ClassifyLine(NetlistLine& line) {
    line.tokenId = net_ClassifyText(line.workingText.c_str());
    if (line.tokenId == TokUnknownDot) {
        // Extracted a second time because net_ClassifyText hands back only the token.
        const JString keyword = net_DotKeyword(line.workingText.c_str());
        net_ReportLineWarning(line, "Unknown control '.%s' ignored", net_Excerpt(keyword).c_str());
    } else if (line.tokenId == TokNotALetter) {
        net_ReportLineError(line, "Unrecognised line '%s'", net_Excerpt(line.workingText).c_str());
    }
}
