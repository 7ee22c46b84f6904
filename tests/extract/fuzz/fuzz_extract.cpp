// Feeds mutated archives to the extraction worker and mutated names to the name and path rules;
// traps when a legal path could leave the destination or anything lands outside it.
#include "extract/entryname.h"
#include "extract/extractservice.h"
#include "zipbuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> sandbox;
std::unique_ptr<ExtractService> service;

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void checkPathRule(const QString &name)
{
    const QString path = sanitizeEntryPath(name);
    if (path.isEmpty())
        return;
    require(!path.contains(QStringLiteral("..")));
    require(!path.startsWith(QLatin1Char('/')));
    require(!(path.size() >= 2 && path.at(1) == QLatin1Char(':')));
    const QString inside = QDir::cleanPath(QStringLiteral("/dest/") + path);
    require(inside.startsWith(QStringLiteral("/dest/")) || inside == QLatin1String("/dest"));
}

// A few archives for the fuzzer to start from, written when the corpus is empty.
void writeSeeds(const QString &corpus)
{
    if (corpus.isEmpty() || !QDir(corpus).isEmpty())
        return;
    const QDir dir(corpus);
    ZipBuilder().add("setup/").add("setup/a.exe", "MZ exe").add("setup/b.dll", QByteArray(70000, 'b'))
        .write(dir.filePath(QStringLiteral("folders.zip")));
    ZipBuilder().add("../escaped.txt", "x").add("..\\evil.exe", "y").add("file..txt", "z")
        .write(dir.filePath(QStringLiteral("traversal.zip")));
    ZipBuilder().add(QByteArray("\xb0\xb2\xd7\xb0/\xcb\xb5\xc3\xf7.txt"), "gbk").add("中文.txt", "utf8", true)
        .write(dir.filePath(QStringLiteral("names.zip")));
    ZipBuilder().addStored("stored.bin", "stored data").addShortEntry("short.bin", QByteArray(300, 's'), 900)
        .write(dir.filePath(QStringLiteral("damaged.zip")));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    for (int i = 1; i < *argc; ++i) {
        if ((*argv)[i][0] != '-')
            writeSeeds(QString::fromLocal8Bit((*argv)[i]));
    }
    sandbox = std::make_unique<QTemporaryDir>();
    service = std::make_unique<ExtractService>();
    // Several workers, so the parallel pass and its first-failure rule are fuzzed too.
    service->setWorkerCount(3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    // The rules on the input taken as one raw name, with and without the UTF-8 flag.
    if (size <= 2048) {
        for (const unsigned long flags : {0ul, EntryNameUtf8Flag}) {
            const QString name = decodeEntryName(bytes, flags);
            require(!name.contains(QChar(0)));
            checkPathRule(name);
        }
    }

    // The input as an archive: whatever happens, nothing may appear beside the destination.
    const QDir root(sandbox->path());
    const QString zipPath = root.filePath(QStringLiteral("input.zip"));
    const QString box = root.filePath(QStringLiteral("box"));
    const QString dest = root.filePath(QStringLiteral("box/dest"));
    QFile file(zipPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return 0;
    file.close();
    QDir().mkpath(box);
    service->extractArchive(zipPath, dest);
    const QStringList top = root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    require(top == QStringList({QStringLiteral("box"), QStringLiteral("input.zip")}));
    const QStringList beside = QDir(box).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    require(beside.isEmpty() || beside == QStringList(QStringLiteral("dest")));
    QDir(dest).removeRecursively();
    return 0;
}
