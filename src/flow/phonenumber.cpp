#include "phonenumber.h"

#include <QRegularExpression>

bool isValidPhone(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^1[3-9]\\d{9}$"));
    return pattern.match(text.trimmed()).hasMatch();
}

QString phoneFieldText(const QString &typed)
{
    QString kept;
    for (const QChar c : typed) {
        // Spaces of every width, and the hyphen, the dashes and their full-width forms.
        if (c.isSpace() || c == QLatin1Char('-') || (c.unicode() >= 0x2010 && c.unicode() <= 0x2015)
            || c.unicode() == 0xFF0D || c.unicode() == 0x2212)
            continue;
        kept.append(c);
    }
    return kept.left(11);
}
