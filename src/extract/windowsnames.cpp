#include "extract/windowsnames.h"

#include "platform/namelimit.h"

#include <QStringList>
#include <QVector>

namespace {

constexpr int MaxNameUnits = 255;
constexpr int MaxPathUnits = 32767;

bool isForbiddenCharacter(QChar c)
{
    return c.unicode() < 0x20 || QStringLiteral("<>:\"|?*").contains(c);
}

// The superscript digits that Windows also reads as port numbers.
bool isPortDigit(QChar c)
{
    return (c >= QLatin1Char('1') && c <= QLatin1Char('9')) || c == QChar(0x00b9) || c == QChar(0x00b2)
           || c == QChar(0x00b3);
}

// Windows reads a device in the part before the first dot, with the spaces at its end dropped.
bool isDeviceName(const QString &name)
{
    QString stem = name.left(name.indexOf(QLatin1Char('.')));
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    stem = stem.toUpper();
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                        QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(stem))
        return true;
    return stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
           && isPortDigit(stem.at(3));
}

} // namespace

bool isWindowsSafeName(const QString &name)
{
    if (name.isEmpty() || name.size() > MaxNameUnits)
        return false;
    // A dot or a space at the end is dropped by Windows: "a." is "a", and "..." is no name at all.
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    for (const QChar c : name) {
        if (isForbiddenCharacter(c))
            return false;
    }
    return !isDeviceName(name);
}

bool isWindowsSafePath(const QString &relativePath)
{
    for (const QString &name : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!isWindowsSafeName(name) || !platform::nameFitsFileSystem(name.toStdString()))
            return false;
    }
    return true;
}

int windowsPathRoom(const QString &absoluteFolder)
{
    QString folder = absoluteFolder;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const bool unc = folder.startsWith(QLatin1String("//"));
    const int prefix = unc ? int(qstrlen("\\\\?\\UNC\\")) - 2 : int(qstrlen("\\\\?\\"));
    // The terminating zero takes one unit.
    return MaxPathUnits - 1 - prefix - folder.size();
}

int windowsPathUnits(const QString &relativePath)
{
    int units = 0;
    for (const QString &name : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        units += 1 + name.size();
    return units;
}
