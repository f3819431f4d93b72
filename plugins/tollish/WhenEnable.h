// The form check of a user item's When-to-Enable expression: state words
// joined by operators, "!" prefixes, parentheses counted only. The answer
// is the message for the user, empty when the expression is acceptable.
#pragma once

#include <QString>

QString checkWhenEnable(const QString& expression);
bool isLegalStateWord(const QString& token);
bool isOperator(const QString& token);
