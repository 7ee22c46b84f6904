#pragma once

#include "diag/logging.h"

#include <QFile>
#include <QStringList>

// The lines that startup_log.txt beside the test executable gained since construction, without
// their time prefix.
class StartupLogWatch
{
public:
    StartupLogWatch() : start(QFile(path()).size()) {}

    QStringList newLines() const
    {
        QFile file(path());
        // Text mode: on Windows the writer ends its lines with carriage return and line feed.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        file.seek(start);
        QStringList lines;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines.append(line.mid(QStringLiteral("HH:mm:ss.zzz  ").size()));
        return lines;
    }

    bool contains(const QString &line) const { return newLines().contains(line); }

    static QString path() { return applicationDirectory() + QStringLiteral("/startup_log.txt"); }

private:
    qint64 start;
};
