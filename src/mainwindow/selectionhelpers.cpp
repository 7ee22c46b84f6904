#include "selectionhelpers.h"

#include "diag/logging.h"
#include "platform/volumes.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>

namespace {
QString phoneFilePath()
{
    return applicationDirectory() + QStringLiteral("/phone.txt");
}
} // namespace

QString defaultSavePath()
{
    const std::vector<platform::Volume> volumes = platform::fixedVolumes();
    if (const platform::Volume *best = platform::volumeWithMostFreeSpace(volumes))
        return QString::fromStdString(best->folder) + QStringLiteral("Tessara_Setup");
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("/Tessara_Setup");
}

QString loadRememberedPhone()
{
    QFile file(phoneFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray data = file.readAll();
    const int zero = data.indexOf('\0');
    if (zero >= 0)
        data.truncate(zero);
    return QString::fromUtf8(data).trimmed();
}

void saveRememberedPhone(const QString &phone)
{
    QFile file(phoneFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        appendStartupLog(QStringLiteral("保存手机号记忆失败"));
        return;
    }
    file.write(phone.toUtf8());
}

bool isValidPhone(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^1[3-9]\\d{9}$"));
    return pattern.match(text.trimmed()).hasMatch();
}

QString formatPrice(double amount)
{
    const double whole = std::round(amount);
    if (std::fabs(amount - whole) < 0.005)
        return QString::number(static_cast<qint64>(whole));
    return QString::number(amount, 'f', 2);
}
