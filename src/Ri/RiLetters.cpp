// The device letter table.
#include "Ri/RiLetters.h"

#include <cctype>

namespace {

// Mutable: device types with more terminals raise the maxima when their
// model types are registered.
DeviceLetterRecord g_letters[26] = {
    {'A', 26, -1, -1, true, true, false}, {'B', 21, 2, 2, false, false, false}, {'C', 3, 2, 2, true, false, false},
    {'D', 4, 2, 2, true, true, false},    {'E', 9, 4, 4, false, false, false},  {'F', 12, 2, 2, false, false, false},
    {'G', 13, 4, 4, false, false, false}, {'H', 14, 2, 2, false, false, false}, {'I', 6, 2, 2, false, false, true},
    {'J', 15, 3, 3, true, true, false},   {'K', 11, 0, 0, false, false, false}, {'L', 8, 2, 2, true, false, false},
    {'M', 10, 4, 4, true, true, false},   {'N', 27, -1, -1, true, true, false}, {'O', 23, 4, 4, true, true, false},
    {'P', 28, -1, -1, true, true, false}, {'Q', 2, 4, 3, true, true, false},    {'R', 1, 2, 2, true, false, false},
    {'S', 16, 4, 4, true, true, false},   {'T', 17, 4, 4, false, false, false}, {'U', 22, -1, -1, true, true, false},
    {'V', 5, 2, 2, false, false, true},   {'W', 18, -1, -1, true, true, false}, {'X', 7, -1, -1, false, false, false},
    {'Y', 25, -1, -1, true, true, false}, {'Z', 24, 3, 3, true, true, false},
};

DeviceLetterRecord* findRow(int token) {
    for (auto& r : g_letters)
        if (r.token == token) return &r;
    return nullptr;
}

}  // namespace

int ri_LetterToTokenId(int letter) {
    if (letter == 0) return CodeModelTokenId;
    if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
    if (letter >= 'A' && letter <= 'Z') return g_letters[letter - 'A'].token;
    return kTokenNotALetter;
}

char ri_TokenIdToLetter(int token) {
    const DeviceLetterRecord* r = findRow(token);
    return r ? static_cast<char>(std::tolower(static_cast<unsigned char>(r->letter))) : 0;
}

char ri_DeviceLetterForToken(int token) { return ri_TokenIdToLetter(token); }

const DeviceLetterRecord* ri_FindLetterRecord(int token) { return findRow(token); }

int ri_LetterMaxTerminals(int token) {
    const DeviceLetterRecord* r = findRow(token);
    return r ? r->maxTerminals : -1;
}

void ri_RaiseLetterMaxTerminals(int token, int count) {
    DeviceLetterRecord* r = findRow(token);
    if (r && r->maxTerminals >= 0 && count > r->maxTerminals) r->maxTerminals = count;
}

const char* ri_BridgeLetter() { return "a"; }

bool ri_IsDeviceToken(int token) { return findRow(token) != nullptr; }

int32_t ri_TruncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}
