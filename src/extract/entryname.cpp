#include "extract/entryname.h"

#include <QStringList>
#include <QTextCodec>

#include <algorithm>

QString decodeEntryName(const QByteArray &rawName, unsigned long flags)
{
    const int zero = rawName.indexOf('\0');
    const QByteArray bytes = zero < 0 ? rawName : rawName.left(zero);
    if (bytes.isEmpty())
        return QString();
    // ASCII reads the same in UTF-8 and GBK: most names need no codec, whose lookup costs more than the rest.
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    if (flags & EntryNameUtf8Flag)
        return QString::fromUtf8(bytes);
    if (QTextCodec *gbk = QTextCodec::codecForName("GBK")) {
        const QString text = gbk->toUnicode(bytes);
        if (!text.contains(QChar::ReplacementCharacter))
            return text;
    }
    return QString::fromUtf8(bytes);
}

static bool hasDriveColon(const QString &path)
{
    return path.size() >= 2 && path.at(1) == QLatin1Char(':');
}

// "." at the start or between components is the folder itself, on Windows as on Linux, and goes;
// a last component "." would make a file its own folder, so it stays and the name rules refuse it.
static QString withoutCurrentFolders(const QString &path)
{
    QStringList components = path.split(QLatin1Char('/'));
    for (int i = components.size() - 2; i >= 0; --i) {
        if (components.at(i) == QLatin1String("."))
            components.removeAt(i);
    }
    return components.join(QLatin1Char('/'));
}

QString sanitizeEntryPath(const QString &name)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    int leading = 0;
    while (leading < path.size() && path.at(leading) == QLatin1Char('/'))
        ++leading;
    path.remove(0, leading);
    if (hasDriveColon(path))
        return QString();
    // Dropping "../" first keeps the names of the folders that follow; dropping ".." then leaves none.
    path.remove(QStringLiteral("../"));
    path.remove(QStringLiteral(".."));
    path = withoutCurrentFolders(path);
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || hasDriveColon(path))
        return QString();
    return path;
}
