#include "download/readpace.h"

#include <QNetworkReply>
#include <QTimer>

ReadPace::ReadPace(QNetworkReply *answer) : QObject(answer), answer(answer), timer(new QTimer(this))
{
    answer->setReadBufferSize(readBufferSize);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ReadPace::ready);
    connect(answer, &QNetworkReply::readyRead, this, &ReadPace::onReadyRead);
}

void ReadPace::onReadyRead()
{
    if (answer->isFinished() || answer->bytesAvailable() >= leastRead) {
        timer->stop();
        emit ready();
        return;
    }
    if (!timer->isActive())
        timer->start(mostWaitMs);
}
