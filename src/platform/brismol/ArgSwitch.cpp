/*
 * Takes slash switches and their values out of an argument list, then gathers the words left over.
 * The two classes share nothing but the caller's argv, which the switches alter in place.
 * Construct every ArgSwitch before the WordArray, or switches will be counted as words.
 */
#include "platform/brismol/ArgSwitch.h"

namespace {
// Identity, not text, marks the entry: no argument word can be this pointer.
const char kMissingValueMarker[] = "";
}  // namespace

bool sp_IsMissingValueMarker(const char* word) { return word == kMissingValueMarker; }

ArgSwitch::ArgSwitch(int argc, const char** argv, const char* name, int valueCount, bool, bool) : name_(name) {
    if (!argv || name_.empty()) return;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (!w || w[0] != '/' || !name_.equalsNoCase(w + 1)) continue;
        present_ = true;
        int j = i + 1;
        for (; j < argc && static_cast<int>(values_.size()) < valueCount; ++j) {
            // Entries taken or marked by an earlier switch end the values; they are not skipped
            // over.
            if (!argv[j] || sp_IsMissingValueMarker(argv[j])) break;
            values_.emplace_back(argv[j]);
            argv[j] = nullptr;
        }
        // Values found stay taken even when too few: asked for 2 with one left, that one is still
        // nulled.
        lacksValues_ = static_cast<int>(values_.size()) < valueCount;
        argv[i] = lacksValues_ ? kMissingValueMarker : nullptr;
        return;
    }
}

JString ArgSwitch::getValue(int index) const {
    if (index < 0 || index >= static_cast<int>(values_.size())) return JString();
    return values_[static_cast<size_t>(index)];
}

WordArray::WordArray(int argc, const char** argv) {
    if (!argv) return;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        if (sp_IsMissingValueMarker(argv[i])) {
            bad_ = true;
            continue;
        }
        words_.emplace_back(argv[i]);
    }
}

JString WordArray::getWord(int index) const {
    if (index < 0 || index >= static_cast<int>(words_.size())) return JString();
    return words_[static_cast<size_t>(index)];
}
