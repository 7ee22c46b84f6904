#include "extract/stagedfolder.h"

#include "extract/windowsnames.h"
#include "platform/foldertree.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

namespace {

const QString Partial = QStringLiteral(".partial-");
const QString Aside = QStringLiteral(".old-");
constexpr int SuffixLetters = 6;
// Room for the additions within 255 units (UTF-16 on Windows, UTF-8 bytes on Linux).
constexpr int MaxPrefix = 240;

QString shortened(QString name)
{
    while (name.size() > MaxPrefix || name.toUtf8().size() > MaxPrefix) {
        name.chop(1);
        if (!name.isEmpty() && name.at(name.size() - 1).isHighSurrogate())
            name.chop(1);
    }
    return name;
}

std::string native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

// A program that looks at new files (a virus scanner, an indexer) may hold one for a moment, and
// Windows then refuses to move its folder: a few more tries before the move counts as refused.
bool renameSoon(const QString &from, const QString &to)
{
    constexpr int Tries = 10;
    for (int attempt = 1;; ++attempt) {
        if (platform::renameWithoutReplacing(native(from), native(to)))
            return true;
        const QFileInfo target(to);
        if (attempt == Tries || target.exists() || target.isSymLink())
            return false;
        QThread::msleep(100);
    }
}

} // namespace

StagedFolder::StagedFolder(const QString &destDir)
{
    const QFileInfo dest(QDir::cleanPath(QDir(destDir).absolutePath()));
    parentDir = dest.absolutePath();
    destPath = dest.absoluteFilePath();
    prefix = shortened(dest.fileName());
    stagingPath = freshSibling(Partial);
}

QString StagedFolder::freshSibling(const QString &kind) const
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (;;) {
        QString name = prefix + kind;
        for (int i = 0; i < SuffixLetters; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
        const QString path = QDir(parentDir).filePath(name);
        // A dangling link counts as taken too.
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
            return path;
    }
}

int StagedFolder::pathRoom() const
{
    const int given = windowsPathRoom(stagingPath);
    const QString real = QFileInfo(parentDir).canonicalFilePath();
    if (real.isEmpty())
        return given;
    return qMin(given, windowsPathRoom(QDir(real).filePath(QFileInfo(stagingPath).fileName())));
}

void StagedFolder::removeLeftovers() const
{
    const QRegularExpression ours(QStringLiteral("^%1(%2|%3)[a-z0-9]{%4}$")
                                      .arg(QRegularExpression::escape(prefix), QRegularExpression::escape(Partial),
                                           QRegularExpression::escape(Aside))
                                      .arg(SuffixLetters));
    const QStringList names = QDir(parentDir).entryList(
        {prefix + Partial + QLatin1Char('*'), prefix + Aside + QLatin1Char('*')},
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = QDir(parentDir).filePath(name);
        if (ours.match(name).hasMatch() && path != stagingPath)
            platform::removeTree(native(path));
    }
}

bool StagedFolder::publish() const
{
    const QFileInfo dest(destPath);
    const bool replacing = dest.exists() || dest.isSymLink();
    const QString aside = replacing ? freshSibling(Aside) : QString();
    if (replacing && !renameSoon(destPath, aside)) {
        discard();
        return false;
    }
    if (!renameSoon(stagingPath, destPath)) {
        if (replacing)
            renameSoon(aside, destPath);
        discard();
        return false;
    }
    // Left behind, the old folder goes with the next extraction's leftovers.
    if (replacing)
        platform::removeTree(native(aside));
    return true;
}

void StagedFolder::discard() const
{
    platform::removeTree(native(stagingPath));
}
