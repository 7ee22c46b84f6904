#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QString>

// The validators a download must carry, worked out from the file itself: the entity tag is the content's
// SHA-256 in hexadecimal (so two versions of one size written in the same second differ), the date is the
// file's modification time.
inline QByteArray expectedEntityTag(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return '"' + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex() + '"';
}

inline QByteArray expectedLastModified(const QString &path)
{
    return QLocale::c()
        .toString(QFileInfo(path).lastModified().toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

// The file's date, moved by `seconds`, written as an HTTP date.
inline QByteArray shiftedLastModified(const QString &path, int seconds)
{
    return QLocale::c()
        .toString(QFileInfo(path).lastModified().toUTC().addSecs(seconds), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}
