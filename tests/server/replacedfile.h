#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

// Puts `content` at `path` as a vendor replaces a download: written beside it, given the modification
// time `seconds` + `nanoseconds`, and renamed over the old file, which answers already begun keep.
inline bool replaceFile(const QString &path, const QByteArray &content, qint64 seconds, long nanoseconds)
{
    const QString partial = path + QStringLiteral(".new");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.flush();
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (::futimens(file.handle(), times) != 0)
        return false;
    file.close();
    return std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) == 0;
}

// A download's content in a pattern of its own: two seeds give two versions of the same size.
inline QByteArray versionContent(int seed, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * (2 * seed + 1) + seed + i / 997) % 253);
    return bytes;
}

// The strong entity tag a download carries: its content's SHA-256 in hexadecimal.
inline QByteArray contentTag(const QByteArray &content)
{
    return '"' + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + '"';
}
