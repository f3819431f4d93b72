// The device letter table: what the first letter of a device line says
// about its terminal counts and its model word, and the token ids of the
// letters.
#pragma once

#include <cstdint>

#include "netlist/LineClassifier.h"

// Token ids of lines.
inline constexpr int kTokenComment = 0;
inline constexpr int kTokenSubckt = 19;
inline constexpr int kTokenModel = 20;
inline constexpr int kTokenFirstDot = 29;
inline constexpr int kTokenNotALetter = 53;
// CodeModelTokenId (the letter A, 26) is the classifier's.

struct DeviceLetterRecord {
    char letter;  // upper case
    int32_t token;
    int32_t maxTerminals;  // -1: any number
    int32_t minTerminals;
    bool modelAccepted;
    bool modelRequired;
    bool valueDefaultsToZero;  // I and V: a missing value reads as 0
};

// 0 gives CodeModelTokenId; a to z in either case their token; else 53.
int ri_LetterToTokenId(int letter);
// Lower-case letter of a device token, or 0.
char ri_TokenIdToLetter(int token);
char ri_DeviceLetterForToken(int token);
// Row of a device token, or null.
const DeviceLetterRecord* ri_FindLetterRecord(int token);
int ri_LetterMaxTerminals(int token);
// Raises (never lowers) the maximum terminal count of a letter with a fixed
// count; letters taking any number stay at -1.
void ri_RaiseLetterMaxTerminals(int token, int count);
// Letter of the bridge devices the reader inserts.
const char* ri_BridgeLetter();
bool ri_IsDeviceToken(int token);

// A real as an int32: truncated toward zero, NaN as 0, and values beyond
// the int32 range held at its ends (a plain cast of those is undefined).
int32_t ri_TruncToInt(double v);
