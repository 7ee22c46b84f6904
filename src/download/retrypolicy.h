#pragma once

#include <QNetworkReply>
#include <QtGlobal>

class QRandomGenerator;

// When a connection that failed is tried again. Apart from the transfer, so that its waits and its
// count can be checked without a network or a clock: a connection that drops or stalls is tried
// again after 1, 2, 4, 8 and 16 times the base wait, or when a busy server asks; only a try that
// brought bytes starts the count over, so a server that never lets the file grow uses the tries up.
class RetryPolicy
{
public:
    static constexpr int attempts = 5;

    explicit RetryPolicy(int baseDelayMs = 1000) : baseDelayMs(qMax(0, baseDelayMs)) {}

    void setBaseDelay(int milliseconds) { baseDelayMs = qMax(0, milliseconds); }
    int baseDelay() const { return baseDelayMs; }

    // A try brought bytes: the tries count from the first again.
    void startOver() { used = 0; }
    int triesUsed() const { return used; }
    bool canRetry() const { return used < attempts; }
    // Counts one more try; false when none is left.
    bool takeTry();

    // Drops, timeouts and stalls are tried again; a server or network that is not back yet (refused,
    // no name service, 502, 503, 504) only once a drop began the count, as part of the same fault.
    bool isRetryable(QNetworkReply::NetworkError error, int httpStatus, bool stalled) const;
    // The server's "Retry-After" counts only on its own errors (5xx); -1 for none.
    static qint64 askedWait(int httpStatus, qint64 retryAfterMs) { return httpStatus >= 500 ? retryAfterMs : -1; }

    // The wait before the try last taken: the base, doubled for each earlier try.
    qint64 backOff() const;
    // backOff() and up to a tenth more at random (at most about a second), so that clients do not
    // return in step; the server's own wait instead when it asked for one (retryAfterMs >= 0).
    qint64 wait(qint64 retryAfterMs, QRandomGenerator &random) const;

private:
    int baseDelayMs;
    int used = 0;  // tries since the last one that brought bytes
};
