// The device letter table.
#include "Ri/RiLetters.h"

#include <array>
#include <cctype>
#include <cstddef>

#include "Ckt/DeviceRegistry.h"

namespace {

// The line token id of each letter, A to Z: one space with the other line
// tokens, so these never move.
constexpr int32_t kLetterTokens[26] = {
    26,  // A
    21,  // B
    3,   // C
    4,   // D
    9,   // E
    12,  // F
    13,  // G
    14,  // H
    6,   // I
    15,  // J
    11,  // K
    8,   // L
    10,  // M
    27,  // N
    23,  // O
    28,  // P
    2,   // Q
    1,   // R
    16,  // S
    17,  // T
    22,  // U
    5,   // V
    18,  // W
    7,   // X
    25,  // Y
    24,  // Z
};

// The rules of the letters no built-in device states: code models,
// subcircuits, the letters that take any device and those of devices this
// engine does not build in.
struct ReaderLetter {
    char letter;
    DeviceLetterRules rules;
};
const ReaderLetter kReaderLetters[] = {
    {.letter = 'A', .rules = {.maxTerminals = -1, .minTerminals = -1, .modelAccepted = true, .modelRequired = true}},
    {.letter = 'N', .rules = {.maxTerminals = -1, .minTerminals = -1, .modelAccepted = true, .modelRequired = true}},
    {.letter = 'P', .rules = {.maxTerminals = -1, .minTerminals = -1, .modelAccepted = true, .modelRequired = true}},
    {.letter = 'U', .rules = {.maxTerminals = -1, .minTerminals = -1, .modelAccepted = true, .modelRequired = true}},
    {.letter = 'W', .rules = {.maxTerminals = -1, .minTerminals = -1, .modelAccepted = true, .modelRequired = true}},
    {.letter = 'X', .rules = {.maxTerminals = -1, .minTerminals = -1}},
    {.letter = 'Y', .rules = {.maxTerminals = -1, .minTerminals = -1, .modelAccepted = true, .modelRequired = true}},
};

void setRules(DeviceLetterRecord& r, const DeviceLetterRules& rules) {
    r.maxTerminals = rules.maxTerminals;
    r.minTerminals = rules.minTerminals;
    r.modelAccepted = rules.modelAccepted;
    r.modelRequired = rules.modelRequired;
    r.valueDefaultsToZero = rules.valueDefaultsToZero;
}

// Built on first use, from the rules the letters' default devices state,
// then the reader's own. Mutable: device types with more terminals raise
// the maxima when their model types are registered.
DeviceLetterRecord* letters() {
    static DeviceLetterRecord table[26];
    static bool built = false;
    if (built) return table;
    built = true;
    bool stated[26] = {};
    for (int i = 0; i < 26; ++i) {
        table[i] = DeviceLetterRecord{static_cast<char>('A' + i), kLetterTokens[i], -1, -1, false, false, false};
    }
    for (int type = 0; type < dev_GetDeviceCount(); ++type) {
        const DeviceNaming* n = dev_GetDeviceNaming(type);
        if (!n || !n->rules || n->letter < 'A' || n->letter > 'Z' || stated[n->letter - 'A']) continue;
        setRules(table[n->letter - 'A'], *n->rules);
        stated[n->letter - 'A'] = true;
    }
    for (const ReaderLetter& r : kReaderLetters)
        if (!stated[r.letter - 'A']) {
            setRules(table[r.letter - 'A'], r.rules);
            stated[r.letter - 'A'] = true;
        }
    return table;
}

// The letter of each token id, -1 where the id is no letter's: every device
// line asks for its row several times.
constexpr int kLastLetterToken = 28;
constexpr auto kLetterOfToken = [] {
    std::array<int8_t, kLastLetterToken + 1> of{};
    of.fill(-1);
    for (int i = 0; i < 26; ++i) of[size_t(kLetterTokens[i])] = static_cast<int8_t>(i);
    return of;
}();

DeviceLetterRecord* findRow(int token) {
    if (token < 0 || token > kLastLetterToken || kLetterOfToken[size_t(token)] < 0) return nullptr;
    return &letters()[kLetterOfToken[size_t(token)]];
}

}  // namespace

int ri_LetterToTokenId(int letter) {
    if (letter == 0) return CodeModelTokenId;
    if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
    if (letter >= 'A' && letter <= 'Z') return kLetterTokens[letter - 'A'];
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
