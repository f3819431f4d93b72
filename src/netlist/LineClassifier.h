// Classification of logical lines: the token-id space shared with the
// device letter table and the dot-command table. Device letters take
// 1-18 and 21-28, `.subckt` 19, `.model` 20, other dot controls 29 and up
// (53 is "no device letter"). The table says what a control is; the
// reader's dispatch tables say what it does in pass one and pass two.
#pragma once

#include <string_view>
#include <vector>

#include "platform/brismol/JString.h"

class NetlistLine;

enum NetTokenId : int {
    TokComment = 0,  // comment, blank or title line
    // Device letters (the letter table's token column).
    TokR = 1,
    TokQ = 2,
    TokC = 3,
    TokD = 4,
    TokV = 5,
    TokI = 6,
    TokX = 7,
    TokL = 8,
    TokE = 9,
    TokM = 10,
    TokK = 11,
    TokF = 12,
    TokG = 13,
    TokH = 14,
    TokJ = 15,
    TokS = 16,
    TokT = 17,
    TokW = 18,
    TokB = 21,
    TokU = 22,
    TokO = 23,
    TokZ = 24,
    TokY = 25,
    TokA = 26,
    TokN = 27,
    TokP = 28,
    TokSubckt = 19,
    TokModel = 20,
    TokEnds = 29,
    TokParam = 30,
    TokFunc = 31,
    TokGlobal = 32,
    TokInclude = 33,
    TokLib = 34,
    TokEndl = 35,
    TokOptions = 36,
    TokTemp = 37,
    TokIc = 38,
    TokNodeset = 39,
    TokNoconv = 40,
    TokPrint = 41,
    TokKeep = 42,
    TokTrace = 43,
    TokGraph = 44,
    TokMerit = 45,
    TokRevise = 46,
    TokSetsoa = 47,
    TokFile = 48,
    TokEndf = 49,
    TokLoad = 50,
    TokLink = 51,
    TokEva = 52,
    TokNotALetter = 53,  // the first character is no device letter
    TokUserAnalysis = 54,
    TokPostProcess = 55,
    TokSimulator = 56,
    TokEnd = 57,
    TokAlias = 58,
    // Analysis statements, in the order of the analysis table.
    TokTran = 60,
    TokOp = 61,
    TokAc = 62,
    TokNoise = 63,
    TokDc = 64,
    TokTf = 65,
    TokSens = 66,
    TokPz = 67,
    // Preprocessor directives.
    TokVar = 70,
    TokGlobalVar = 71,
    TokIf = 72,
    TokElse = 73,
    TokEndif = 74,
    TokWhile = 75,
    TokEndwhile = 76,
    TokError = 77,
    TokMsg = 78,
    TokUnknownDot = 79,    // a dot control this engine does not know
    TokEncryptStart = 80,  // "--START ENCRYPTION: <id>"
    TokEncryptEnd = 81,    // "--END ENCRYPTION: <id>"
};

constexpr int CodeModelTokenId = TokA;

enum DotCommandFlag : unsigned {
    DotAnalysis = 1u << 0,      // an analysis statement
    DotPreprocessor = 1u << 1,  // handled by the text-to-text preprocessor
    DotDefinition = 1u << 2,    // opens or closes a definition block
    DotSource = 1u << 3,        // handled by the line source (includes, sections)
};

struct DotCommand {
    const char* keyword;  // with its dot, lower case
    int tokenId;
    unsigned flags;
};

// Every dot control, one row per spelling (".option", ".options", ".opt"
// share a token).
const std::vector<DotCommand>& net_DotCommandTable();
// The row of a keyword, with or without its dot, any case; null when none.
const DotCommand* net_FindDotCommand(std::string_view keyword);
// The first spelling of a token (".tran" for TokTran); null when none.
const char* net_DotCommandName(int tokenId);

// Letter table token of a character (any case); TokNotALetter otherwise.
int net_LetterTokenId(char c);
// Lower-case letter of a device token; 0 for any other token.
char net_TokenLetter(int tokenId);
bool net_IsDeviceToken(int tokenId);
bool net_IsAnalysisToken(int tokenId);
bool net_IsPreprocessorToken(int tokenId);

// Token of a working text: its first word decides. Blank and "*" lines are
// comments; "--START/END ENCRYPTION: " frames have their own tokens.
int net_ClassifyText(const char* text);
// Sets the line's token from its working text. An unknown dot control gets
// the warning "Unknown control '%s' ignored"; a line whose first character
// is no device letter the error "Unrecognised line '%s'".
void net_ClassifyLine(NetlistLine& line);

// The first word of a dot line without its dot, split at " \t\n(),=" (the
// analysis keyword test of the listings).
JString net_DotKeyword(const char* text);
