#include "systemprobe.h"

#include "platform/systeminfo.h"

#include <QMap>

int buildNumberFromText(const QString &text)
{
    bool ok = false;
    const int build = text.toInt(&ok);
    return ok ? build : 0;
}

int currentBuildNumber()
{
    return buildNumberFromText(QString::fromStdString(platform::windowsCurrentBuildText()));
}

QString windowsDisplayName(int build)
{
    static const QMap<int, QString> names = {
        {26200, QStringLiteral("Windows 11 (25H2)")},
        {26100, QStringLiteral("Windows 11 (24H2)")},
        {22621, QStringLiteral("Windows 11 (22H2)")},
        {22000, QStringLiteral("Windows 11")},
        {19045, QStringLiteral("Windows 10 (22H2)")},
        {19044, QStringLiteral("Windows 10 (21H2)")},
        {19042, QStringLiteral("Windows 10 (20H2)")},
        {18363, QStringLiteral("Windows 10 (1909)")},
        {17763, QStringLiteral("Windows 10 (1809)")},
        {10240, QStringLiteral("Windows 10")},
        {9600, QStringLiteral("Windows 8.1")},
        {9200, QStringLiteral("Windows 8")},
        {7601, QStringLiteral("Windows 7 SP1")},
        {7600, QStringLiteral("Windows 7")},
        {6000, QStringLiteral("Windows Vista")},
        {2600, QStringLiteral("Windows XP")},
        {2195, QStringLiteral("Windows 2000")},
    };
    return names.value(build, QString::number(build));
}

int gigabytesRoundedUp(quint64 bytes)
{
    constexpr quint64 kGigabyte = quint64(1) << 30;
    return static_cast<int>(bytes / kGigabyte + (bytes % kGigabyte != 0 ? 1 : 0));
}

int physicalMemoryGigabytes()
{
    return gigabytesRoundedUp(platform::totalPhysicalMemoryBytes());
}

bool is64BitSystem()
{
    return platform::is64BitOperatingSystem();
}

MachineFacts probeMachine()
{
    return {currentBuildNumber(), physicalMemoryGigabytes(), is64BitSystem()};
}
