#include "download/readpace.h"

#include <QNetworkReply>
#include <QTimer>

ReadPace::ReadPace(QNetworkReply *answer) : QObject(answer), answer(answer), timer(new QTimer(this))
{
    answer->setReadBufferSize(readBufferSize);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] {
        overdue = true;
        emit due();
    });
}

bool ReadPace::takeNow()
{
    if (overdue || answer->isFinished() || answer->bytesAvailable() >= leastRead) {
        overdue = false;
        timer->stop();
        return true;
    }
    if (!timer->isActive())
        timer->start(mostWaitMs);
    return false;
}
