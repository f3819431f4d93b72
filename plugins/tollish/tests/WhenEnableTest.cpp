// The When-to-Enable check: every message with the tokens it names.
#include "WhenEnable.h"

#include <gtest/gtest.h>

namespace {

// Feeds enable expressions to checkWhenEnable() and compares the returned text exactly; an empty
// string means the expression was accepted. The rows cover empty input, parentheses, accepted
// forms and then the wording for each kind of misplaced token. A second test calls the two token
// classifiers, isLegalStateWord() and isOperator(), on their own.
TEST(WhenEnable, Messages) {
    // Parentheses are only counted, so ")simrunning(" passes with one of each while "(simrunning"
    // fails. Token messages end with the offending token, preceded by the one before it if there
    // is one: "never && !! foo" reports "! foo".
    const std::pair<const char*, const char*> cases[] = {
        {"", "Values expected: Expression empty."},
        {"( )", "Values expected: Expression empty."},
        {"(simrunning", "Unequal number of parentheses."},
        {")simrunning(", ""},
        {"!LiveMode", ""},
        {"simrunning!=never", ""},
        {"simrunning==never", ""},
        {"!!never", ""},
        {"ClipboardEmpty || graphCursorOn", ""},
        {"(simrunning&&!simpaused)||CircuitLoaded", ""},
        {"  schemopen   &&  !  instselected ", ""},
        // Not state words: the first-token message.
        {"(VudRunning&&!VudPaused)||CircuitLoaded",
         "Value expected: First token must be ! or legal value: VudRunning."},
        {"selected selected", "Operator expected: Token following a value must be an operator: selected selected."},
        {"simrunning &&", "Value or ! expected: There must be a value or ! after an operator: &&."},
        {"&& simrunning", "Value expected: First token must be ! or legal value: &&."},
        {"! && simrunning", "Value or ! expected: Token following ! invalid: ! &&."},
        {"never || foo", "Value or ! expected: Token following an operator must be ! or legal value: || foo."},
        {"simrunning & never", "Operator expected: Token following a value must be an operator: simrunning &."},
        {"foo", "Value expected: First token must be ! or legal value: foo."},
        {"!", "Value of ! expected: There must be a value or ! after an !: !."},
        {"never || ! ||", "Value or ! expected: There must be a value or ! after an !: ! ||."},
        {"!Never foo", "Operator expected: Token following a value must be an operator: Never foo."},
        {"never && !! foo", "Value or ! expected: There must be a value or ! after an !: ! foo."},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every failing row together with
    // its expression.
    for (const auto& [expression, message] : cases)
        EXPECT_EQ(checkWhenEnable(expression).toStdString(), message) << expression;
}

// State words match in any letter case, as "graphcursoron" and "NEVER" show.
TEST(WhenEnable, WordTests) {
    for (const char* w : {"LiveMode", "ClipboardEmpty", "graphcursoron", "NEVER", "propertiesselected"})
        EXPECT_TRUE(isLegalStateWord(w)) << w;
    for (const char* w : {"", "live mode", "vudrunning", "!", "&&"}) EXPECT_FALSE(isLegalStateWord(w)) << w;
    for (const char* t : {"&&", "||", "==", "!="}) EXPECT_TRUE(isOperator(t)) << t;
    // Operators must match exactly: " &&" with its leading blank is refused.
    for (const char* t : {"&", "|", "=", "!", "and", " &&"}) EXPECT_FALSE(isOperator(t)) << t;
}

}  // namespace
