#pragma once

#include "diag/logging.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

// The messages of a start-up log without their "HH:mm:ss.zzz  " stamps; by default the log beside
// this test executable.
inline QStringList startupLogMessages(const QString &folder = applicationDirectory())
{
    QFile file(folder + QStringLiteral("/startup_log.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    static const QRegularExpression stamp(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}\\.\\d{3}  "));
    QStringList messages;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString message = line;
        messages << (message.contains(stamp) ? message.remove(stamp) : QStringLiteral("<no stamp> ") + line);
    }
    return messages;
}

inline void removeStartupLog()
{
    QFile::remove(applicationDirectory() + QStringLiteral("/startup_log.txt"));
}
