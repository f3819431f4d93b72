// Command-line switches and words of commands and of the program.
//
// The word list is the handler's (argc, argv) with argv[0] the command (or
// program) name. An ArgSwitch looks for "/name" (case ignored) among
// argv[1..argc-1], takes the `valueCount` words that follow as its values
// and sets the consumed entries of argv to null, so that later readers
// (another ArgSwitch, WordArray, the console run) skip them. A switch that
// lacks its values is still present; its entry is replaced by a marker that
// WordArray reports as a negative count.
//
// WordArray holds the remaining non-null words after the command name.
// Index base: word 0 is the first word after the command name. An index
// past the end gives the empty text. The count is negative when a switch
// lacked its values. Words beginning with "/" that match no switch are
// ordinary words (Linux paths begin with "/").
#pragma once

#include <vector>

#include "platform/brismol/JString.h"

class ArgSwitch {
public:
    // The two flags are accepted for call compatibility.
    ArgSwitch(int argc, const char** argv, const char* name, int valueCount, bool flag1 = false, bool flag2 = false);
    ArgSwitch(int argc, char** argv, const char* name, int valueCount, bool flag1 = false, bool flag2 = false)
        : ArgSwitch(argc, const_cast<const char**>(argv), name, valueCount, flag1, flag2) {}

    bool isPresent() const { return present_; }
    explicit operator bool() const { return present_; }
    // Number of values found (may be below the number asked).
    int getValueCount() const { return static_cast<int>(values_.size()); }
    bool lacksValues() const { return lacksValues_; }
    // Value by index; empty text when absent.
    JString getValue(int index = 0) const;
    const JString& name() const { return name_; }

private:
    JString name_;
    bool present_ = false;
    bool lacksValues_ = false;
    std::vector<JString> values_;
};

class WordArray {
public:
    WordArray(int argc, const char** argv);
    WordArray(int argc, char** argv) : WordArray(argc, const_cast<const char**>(argv)) {}

    // Words after the command name; negative when a switch lacked values.
    int count() const { return bad_ ? -1 : static_cast<int>(words_.size()); }
    int getCount() const { return count(); }
    // The words that are there, whatever the count says.
    int size() const { return static_cast<int>(words_.size()); }
    // Word by index (0 = first after the command name), empty past the end.
    JString getWord(int index) const;
    JString operator[](int index) const { return getWord(index); }

private:
    std::vector<JString> words_;
    bool bad_ = false;
};

// The marker an ArgSwitch leaves in place of a switch lacking its values.
bool sp_IsMissingValueMarker(const char* word);
