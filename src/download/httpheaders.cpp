/*
 * Parses single header values without keeping state; text that cannot be read becomes -1 or 0
 * instead of an error, so callers compare against those values.
 */
#include "download/httpheaders.h"

#include <QDateTime>
#include <QString>

namespace httpheaders {

namespace {

// The longest wait a server's "Retry-After" may ask for between two tries.
constexpr qint64 maxRetryAfterMs = 60000;

} // namespace

qint64 rangeStart(const QByteArray &contentRange)
{
    QByteArray spec = contentRange.trimmed();
    if (!spec.startsWith("bytes"))
        return -1;
    spec = spec.mid(5).trimmed();
    const int dash = spec.indexOf('-');
    if (dash <= 0)
        return -1;
    bool ok = false;
    const qint64 start = spec.left(dash).trimmed().toLongLong(&ok);
    return ok ? start : -1;
}

qint64 rangeTotal(const QByteArray &contentRange)
{
    const int slash = contentRange.lastIndexOf('/');
    // An unknown size, "*", does not parse and so becomes 0 as well.
    return slash < 0 ? 0 : contentRange.mid(slash + 1).trimmed().toLongLong();
}

qint64 retryAfterMs(const QByteArray &header)
{
    const QByteArray value = header.trimmed();
    if (value.isEmpty())
        return -1;
    bool ok = false;
    const qint64 seconds = value.toLongLong(&ok);
    // Capped before it is multiplied, so a huge number cannot overflow: 120 becomes 60, then
    // 60000.
    if (ok)
        return seconds < 0 ? -1 : qMin(seconds, maxRetryAfterMs / 1000) * 1000;
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (!when.isValid())
        return -1;
    // A date already past means no wait, 0, and not -1.
    return qBound<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(when), maxRetryAfterMs);
}

} // namespace httpheaders
