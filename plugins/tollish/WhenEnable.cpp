// When-to-Enable expression check. The expression is never evaluated here;
// the front end gives the state words their meaning.
#include "WhenEnable.h"

#include <QStringList>

// Checks the wording of an expression and returns the message for the first fault found, or an
// empty string. checkWhenEnable compares the parenthesis counts, drops the parentheses, parts the
// text into tokens and tests each token against the one after it, with isLegalStateWord and
// isOperator telling the kinds apart. State words match in any letter case.
bool isLegalStateWord(const QString& token) {
    static const char* const words[] = {
        "schemopen",  "instselected",  "selected",  "propertiesselected", "clipboardEmpty",      "simpaused",
        "simrunning", "circuitloaded", "graphopen", "graphcursorOn",      "graphobjectselected", "curvesselected",
        "livemode",   "never",
    };
    for (const char* w : words)
        if (token.compare(QLatin1String(w), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Only the operators that stand between two values; "!" is left out because it goes before a value
// and may be repeated.
bool isOperator(const QString& token) {
    return token == QLatin1String("&&") || token == QLatin1String("||") || token == QLatin1String("==") ||
           token == QLatin1String("!=");
}

QString checkWhenEnable(const QString& expression) {
    if (expression.count(QLatin1Char('(')) != expression.count(QLatin1Char(')')))
        return QStringLiteral("Unequal number of parentheses.");
    QString text = expression;
    // No blank takes their place, so "selected(never)" becomes the single unknown word
    // "selectednever" and is refused.
    text.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    // Blanks around every operator; the sixth step rejoins the "!=" that
    // the fifth splits.
    text.replace(QLatin1String("&&"), QLatin1String(" && "))
        .replace(QLatin1String("||"), QLatin1String(" || "))
        .replace(QLatin1String("=="), QLatin1String(" == "))
        .replace(QLatin1String("!="), QLatin1String(" != "))
        .replace(QLatin1String("!"), QLatin1String(" ! "))
        .replace(QLatin1String("! ="), QLatin1String("!="))
        .replace(QLatin1String("!=="), QLatin1String("! =="));
    // Folds the double blanks left by the replacements, so the split gives no empty tokens.
    // "!selected&&!never" ends as "! selected && ! never", five tokens.
    text = text.simplified();
    if (text.isEmpty()) return QStringLiteral("Values expected: Expression empty.");

    const QStringList tokens = text.split(QLatin1Char(' '));
    const QString bang = QStringLiteral("!");
    const QString& t0 = tokens[0];
    // The loop below only looks forward, so this test is what refuses an operator at the start, as
    // in "&& never".
    if (t0 != bang && !isLegalStateWord(t0))
        return QStringLiteral("Value expected: First token must be ! or legal value: ") + t0 + QLatin1Char('.');
    // A lone "!" passes here and is caught in the loop.
    if (t0 == bang && tokens.size() > 1 && !isLegalStateWord(tokens[1]) && tokens[1] != bang)
        return QStringLiteral("Value or ! expected: Token following ! invalid: ") + t0 + QLatin1Char(' ') + tokens[1] +
               QLatin1Char('.');

    for (int i = 0; i < tokens.size(); ++i) {
        const QString& t = tokens[i];
        const bool hasNext = i + 1 < tokens.size();
        const QString u = hasNext ? tokens[i + 1] : QString();
        const bool word = isLegalStateWord(t);
        const bool op = isOperator(t);
        if (word && hasNext && !isOperator(u))
            return QStringLiteral("Operator expected: Token following a value must be an operator: ") + t +
                   QLatin1Char(' ') + u + QLatin1Char('.');
        // Comes before the next test, which would also fail on the empty u but report a missing
        // token as a wrong one.
        if (op && !hasNext)
            return QStringLiteral("Value or ! expected: There must be a value or ! after an operator: ") + t +
                   QLatin1Char('.');
        if (op && !isLegalStateWord(u) && u != bang)
            return QStringLiteral("Value or ! expected: Token following an operator must be ! or legal value: ") + t +
                   QLatin1Char(' ') + u + QLatin1Char('.');
        if (!word && !op && t != bang)
            return QStringLiteral("Unrecognised value: The given value is unrecognised: ") + t + QLatin1Char('.');
        if (t == bang && !hasNext)
            return QStringLiteral("Value of ! expected: There must be a value or ! after an !: ") + t +
                   QLatin1Char('.');
        if (t == bang && !isLegalStateWord(u) && u != bang)
            return QStringLiteral("Value or ! expected: There must be a value or ! after an !: ") + t +
                   QLatin1Char(' ') + u + QLatin1Char('.');
    }
    return QString();
}
