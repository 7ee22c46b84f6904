#include "download/retrypolicy.h"

#include <QRandomGenerator>

bool RetryPolicy::takeTry()
{
    if (!canRetry())
        return false;
    ++used;
    return true;
}

bool RetryPolicy::isRetryable(QNetworkReply::NetworkError error, int httpStatus, bool stalled) const
{
    const bool transient = error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::TimeoutError
                           || error == QNetworkReply::TemporaryNetworkFailureError
                           || error == QNetworkReply::NetworkSessionFailedError;
    const bool stillUnreachable = error == QNetworkReply::ConnectionRefusedError
                                  || error == QNetworkReply::HostNotFoundError || httpStatus == 502
                                  || httpStatus == 503 || httpStatus == 504;
    return stalled || transient || (used > 0 && stillUnreachable);
}

qint64 RetryPolicy::backOff() const
{
    return qint64(baseDelayMs) << qMax(0, used - 1);
}

qint64 RetryPolicy::wait(qint64 retryAfterMs, QRandomGenerator &random) const
{
    if (retryAfterMs >= 0)
        return retryAfterMs;
    const qint64 plain = backOff();
    return plain + random.bounded(int(qMin<qint64>(plain / 10, 1 << 20)) + 1);
}
