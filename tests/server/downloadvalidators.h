#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QString>

// The validators a download must carry, worked out from the file itself as nginx does for the files it
// serves: the entity tag is the modification time and the size in hexadecimal, the date that time.
inline QByteArray expectedEntityTag(const QString &path)
{
    const QFileInfo info(path);
    return '"' + QByteArray::number(info.lastModified().toSecsSinceEpoch(), 16) + '-'
        + QByteArray::number(info.size(), 16) + '"';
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
