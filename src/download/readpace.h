#pragma once

#include <QObject>

class QNetworkReply;
class QTimer;

// Tells when the bytes waiting in an answer are worth taking: once leastRead wait, when the answer
// has ended, or a short while after bytes began to wait, so that a slow or pausing server's bytes are
// written and counted soon all the same. The network layer hands over a few packets at a time, and
// every write, hash update and progress report has its cost. Lives as the answer's child.
class ReadPace : public QObject
{
    Q_OBJECT

public:
    // The network layer stops reading from the socket once this much waits unread, so a busy GUI
    // thread never lets a large file pile up in memory.
    static constexpr qint64 readBufferSize = 1024 * 1024;
    static constexpr qint64 leastRead = 64 * 1024;
    static constexpr int mostWaitMs = 100;

    explicit ReadPace(QNetworkReply *answer);

signals:
    // What waits is worth taking now; it may be nothing when the last of it was taken meanwhile.
    void ready();

private:
    void onReadyRead();

    QNetworkReply *answer;
    QTimer *timer;
};
