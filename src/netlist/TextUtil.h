// Small text helpers of the netlist sources.
#pragma once

#include <string_view>
#include <vector>

#include "platform/brismol/JString.h"

bool net_EqualNoCase(std::string_view a, std::string_view b);
bool net_StartsWithNoCase(std::string_view text, std::string_view prefix);
// At most `limit` characters of a text for a message, "..." marking a cut;
// leading blanks are dropped.
JString net_Excerpt(const JString& text, size_t limit = 60);
// Splits at blanks and tabs into words; "=" is a word of its own, and
// "{...}", "[...]", "(...)", "'...'" and "\"...\"" groups stay inside the
// word they open in (nesting counted; an unclosed group runs to the end).
// Linear in the text length.
void net_SplitWords(const char* text, std::vector<JString>& words);
// The same, with the byte offset of each word in the text.
void net_SplitWords(const char* text, std::vector<JString>& words, std::vector<size_t>& offsets);
// The text with end-of-line comments removed: ";" outside quotes and
// braces, and "$" that follows a blank and is followed by a blank or the
// end (the HSPICE form; "$g_vdd" is a node name).
JString net_StripInlineComment(const JString& text);
// Whether the text holds a character that can start an inline comment.
bool net_HasCommentMarker(std::string_view text);
// True for text that holds a NUL or another control character than tab,
// form feed, vertical tab or carriage return.
bool net_HasControlCharacters(std::string_view text);
// Replaces such characters by blanks.
void net_BlankControlCharacters(JString& text);
// A number in engineering form that runs to the end of the word ("10",
// "1k", "2.5meg", "1e-3", "-4"; a unit after the scale letter allowed).
bool net_IsNumberWord(const char* word);
