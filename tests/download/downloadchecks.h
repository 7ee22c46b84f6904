#pragma once

#include "download/downloadservice.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QString>

// What the download suites share: file contents, their checks, and a record of what a service told.

// Bytes that differ from offset to offset, so a misplaced range cannot go unnoticed.
inline QByteArray makeContent(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    for (int i = size / 4 * 4; i < size; ++i)
        data[i] = char(i);
    return data;
}

inline QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

inline QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(unreadable)";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// "sha-256=:<base64>:" for content, as a Repr-Digest header carries it.
inline QByteArray reprDigestOf(const QByteArray &content)
{
    return "sha-256=:" + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64() + ':';
}

// Records everything one service tells, in the order told.
struct Observer
{
    explicit Observer(DownloadService *service)
        : finished(service, &DownloadService::finished), progress(service, &DownloadService::progress),
          pausedChanged(service, &DownloadService::pausedChanged), retrying(service, &DownloadService::retrying)
    {
    }

    bool waitFinished(int timeoutMs = 60000) { return finished.count() > 0 || finished.wait(timeoutMs); }
    bool success() const { return finished.value(0).value(0).toBool(); }
    QString reason() const { return finished.value(0).value(1).toString(); }

    QSignalSpy finished;
    QSignalSpy progress;
    QSignalSpy pausedChanged;
    QSignalSpy retrying;
};
