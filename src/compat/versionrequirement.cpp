#include "versionrequirement.h"

#include <QRegularExpression>

namespace {

const QVector<VersionRequirement> &requirementTable()
{
    static const QVector<VersionRequirement> table = [] {
        const QString xp = QStringLiteral("Windows XP SP3 / 7（32/64 位）；硬盘 1.6 GB 以上");
        const QString win7Small = QStringLiteral("Windows 7 SP1（64 位）；硬盘 2.6 GB 以上");
        const QString win7Large = QStringLiteral("Windows 7 SP1（64 位）；硬盘 3.6 GB 以上");
        const QString win10 = QStringLiteral("Windows 10（64 位）；硬盘 3.6 GB 以上");
        const QString win10H2 = QStringLiteral("Windows 10 20H2（64 位）/ 11；硬盘 3.6 GB 以上");
        const QString win10H1 = QStringLiteral("Windows 10 21H2（64 位）/ 11；硬盘 3.6 GB 以上");
        return QVector<VersionRequirement> {
            {2012, 2600, 1024, false, xp},
            {2014, 7601, 2048, true, win7Small},
            {2015, 7601, 2048, true, win7Small},
            {2017, 7601, 2048, true, win7Small},
            {2018, 7601, 2048, true, win7Small},
            {2019, 7601, 4096, true, win7Large},
            {2020, 7601, 4096, true, win7Large},
            {2021, 14393, 4096, true, win10},
            {2022, 19042, 8192, true, win10H2},
            {2023, 19042, 8192, true, win10H2},
            {2024, 19042, 8192, true, win10H2},
            {2025, 19044, 8192, true, win10H1},
            {2026, 19044, 8192, true, win10H1},
        };
    }();
    return table;
}

} // namespace

const VersionRequirement *requirementForYear(int year)
{
    for (const VersionRequirement &row : requirementTable()) {
        if (row.year == year)
            return &row;
    }
    return nullptr;
}

int versionYearOf(const QString &productName)
{
    static const QRegularExpression yearPattern(QStringLiteral("(19|20)\\d{2}"));
    const QRegularExpressionMatch match = yearPattern.match(productName);
    if (match.hasMatch())
        return match.captured(0).toInt();
    if (productName.contains(QLatin1String("RX5"), Qt::CaseInsensitive)
        || productName.contains(QLatin1String("Brightfold 4"), Qt::CaseInsensitive))
        return 2012;
    return 0;
}

QStringList incompatibilityReasons(const VersionRequirement &requirement, const MachineFacts &machine)
{
    QStringList reasons;
    if (machine.build > 0 && requirement.minBuild > 0 && machine.build < requirement.minBuild)
        reasons << QStringLiteral("系统版本过低（需要 %1 及以上，当前 %2）")
                       .arg(windowsDisplayName(requirement.minBuild), windowsDisplayName(machine.build));
    if (requirement.minMemoryMB > 0 && machine.memoryGigabytes > 0
        && qint64(machine.memoryGigabytes) * 1024 < requirement.minMemoryMB)
        reasons << QStringLiteral("物理内存不足（需要 %1 GB 以上，当前 %2 GB）")
                       .arg(requirement.minMemoryMB / 1024)
                       .arg(machine.memoryGigabytes);
    if (requirement.requires64Bit && !machine.is64Bit)
        reasons << QStringLiteral("该版本仅支持 64 位系统，当前系统为 32 位");
    return reasons;
}

QStringList incompatibilityReasons(const VersionRequirement &requirement)
{
    return incompatibilityReasons(requirement, probeMachine());
}

bool isCompatible(const VersionRequirement *requirement, const MachineFacts &machine)
{
    return requirement && incompatibilityReasons(*requirement, machine).isEmpty();
}

bool isCompatible(const VersionRequirement *requirement)
{
    return requirement && incompatibilityReasons(*requirement).isEmpty();
}

int recommendedProductIndex(const QVector<const VersionRequirement *> &requirements, const MachineFacts &machine)
{
    int best = -1;
    int bestYear = -1;
    for (int i = 0; i < requirements.size(); ++i) {
        const VersionRequirement *requirement = requirements[i];
        if (isCompatible(requirement, machine) && requirement->year > bestYear) {
            best = i;
            bestYear = requirement->year;
        }
    }
    if (best >= 0)
        return best;
    for (int i = 0; i < requirements.size(); ++i) {
        if (requirements[i] && requirements[i]->year == 2018)
            return i;
    }
    return 0;
}

int recommendedProductIndex(const QVector<const VersionRequirement *> &requirements)
{
    return recommendedProductIndex(requirements, probeMachine());
}

double packageSizeMegabytes(const QString &sizeText)
{
    static const QRegularExpression sizePattern(QStringLiteral("(\\d+(?:\\.\\d+)?)\\s*(GB|G|MB|M|TB|T)"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = sizePattern.match(sizeText);
    if (!match.hasMatch())
        return 0;
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2).toUpper();
    if (unit.startsWith(QLatin1Char('T')))
        return number * 1024 * 1024;
    if (unit.startsWith(QLatin1Char('G')))
        return number * 1024;
    return number;
}
