#include "logfield.h"

#include <QVector>

namespace {

bool needsEscape(uint c)
{
    if (c == '\\')
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:  // never from valid UTF-8, but no half of a pair goes out raw
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

void appendEscape(QString &out, uint unit)
{
    out += QLatin1String("\\u") + QString::number(unit, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

} // namespace

QString logField(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const uint c : value.toUcs4()) {
        if (!needsEscape(c)) {
            // Not fromUcs4, which would take a U+FEFF for a byte order mark and drop it.
            if (QChar::requiresSurrogates(c))
                out += QChar(QChar::highSurrogate(c)) + QChar(QChar::lowSurrogate(c));
            else
                out += QChar(c);
        } else if (QChar::requiresSurrogates(c)) {
            appendEscape(out, QChar::highSurrogate(c));
            appendEscape(out, QChar::lowSurrogate(c));
        } else {
            appendEscape(out, c);
        }
    }
    return out;
}
