#include "zipbuilder.h"

#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <optional>

namespace {

// What lies below a folder: relative path to content, folders marked as such.
using Tree = QMap<QString, QByteArray>;
const QByteArray FolderMark("<folder>");

std::optional<Tree> readTree(const QString &dir)
{
    if (!QFileInfo::exists(dir))
        return std::nullopt;
    Tree tree;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        tree.insert(QDir(dir).relativeFilePath(path),
                    it.fileInfo().isDir() ? FolderMark : (file.open(QIODevice::ReadOnly) ? file.readAll() : "?"));
    }
    return tree;
}

QByteArray payload(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        // Runs of a few letters: compressible, but not to nothing.
        if (i % 8 == 0)
            state = state * 1103515245u + 12345u;
        data[i] = char('a' + (state >> 16) % 7);
    }
    return data;
}

// An archive and the tree it extracts to.
struct Archive
{
    QString path;
    Tree tree;
};

Archive makeArchive(const QString &path, int files, int largeBytes, quint32 seed)
{
    Archive archive{path, {}};
    ZipBuilder builder;
    builder.add("安装程序/", QByteArray(), true);
    archive.tree.insert(QStringLiteral("安装程序"), FolderMark);
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("安装程序/part%1").arg(i % 9);
        const QString name = folder + QStringLiteral("/item%1.dat").arg(i);
        const QByteArray data = payload(1000 + int((seed + quint32(i) * 7919u) % 150000u), seed + quint32(i));
        builder.add(name.toUtf8(), data, true);
        archive.tree.insert(folder, FolderMark);
        archive.tree.insert(name, data);
    }
    const QByteArray large = payload(largeBytes, seed ^ 0x5a5a5a5au);
    builder.addStored("setup.exe", large);
    archive.tree.insert(QStringLiteral("setup.exe"), large);
    if (!builder.write(path))
        archive.path.clear();
    return archive;
}

// The world the commands act on: two archives for one destination folder, and what the folder
// held after the last step (nothing, or a tree that the next run may keep or replace whole).
struct World
{
    QTemporaryDir root;
    QVector<Archive> archives;
    QString box;
    QString dest;
    std::optional<Tree> published;
    std::atomic<int> kills{0};
    std::atomic<int> runs{0};

    // What may lie beside the destination: the destination, and after a kill the run's own folders.
    QString strayInBox(bool afterKill) const
    {
        const QString name = QFileInfo(dest).fileName();
        for (const QString &entry : QDir(box).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const bool ours = entry.startsWith(name + QStringLiteral(".partial-"))
                              || entry.startsWith(name + QStringLiteral(".old-"));
            if (entry != name && !(afterKill && ours))
                return entry;
        }
        return QString();
    }
};

QString describe(const std::optional<Tree> &tree, const World &world)
{
    if (!tree)
        return QStringLiteral("no folder");
    for (int i = 0; i < world.archives.size(); ++i) {
        if (*tree == world.archives.at(i).tree)
            return QStringLiteral("archive %1").arg(i);
    }
    if (world.published && *tree == *world.published)
        return QStringLiteral("the folder as it was");
    return QStringLiteral("a folder of %1 entries that is none of these").arg(tree->size());
}

struct NoModel
{
};

using Command = rc::state::Command<NoModel, World>;

QProcess *startExtraction(const World &world, int archive, int workers)
{
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(QStringLiteral(EXTRACT_ONCE),
                   {world.archives.at(archive).path, world.dest, QString::number(workers)});
    return process;
}

// An extraction killed after a number of chunks and a moment more: the folder is then as it was,
// gone (killed between the renames), or the archive's whole tree.
struct KilledRun : Command
{
    int archive = *rc::gen::inRange(0, 2);
    int workers = *rc::gen::element(1, 4);
    int chunks = *rc::gen::inRange(0, 400);
    int micros = *rc::gen::inRange(0, 3000);

    void run(const NoModel &, World &world) const override
    {
        ++world.runs;
        std::unique_ptr<QProcess> process(startExtraction(world, archive, workers));
        RC_ASSERT(process->waitForStarted(10000));
        int seen = 0;
        while (seen < chunks && process->state() == QProcess::Running) {
            process->waitForReadyRead(20);
            seen += process->readAllStandardOutput().count('\n');
        }
        QThread::usleep(ulong(micros));
        if (process->state() == QProcess::Running) {
            process->kill();
            ++world.kills;
        }
        RC_ASSERT(process->waitForFinished(30000));

        const std::optional<Tree> now = readTree(world.dest);
        const bool allowed = !now || (world.published && *now == *world.published)
                             || *now == world.archives.at(archive).tree;
        if (!allowed)
            RC_FAIL("found " + describe(now, world).toStdString());
        RC_ASSERT(world.strayInBox(true).toStdString() == std::string());
        world.published = now;
    }

    void show(std::ostream &os) const override
    {
        os << "kill archive " << archive << " with " << workers << " workers after " << chunks << " chunks and "
           << micros << " us";
    }
};

// An extraction left to end: the archive's whole tree, and nothing beside it.
struct CompleteRun : Command
{
    int archive = *rc::gen::inRange(0, 2);
    int workers = *rc::gen::element(1, 4);

    void run(const NoModel &, World &world) const override
    {
        ++world.runs;
        std::unique_ptr<QProcess> process(startExtraction(world, archive, workers));
        RC_ASSERT(process->waitForFinished(60000));
        RC_ASSERT(process->readAllStandardOutput().endsWith("ok\n"));
        RC_ASSERT(process->exitCode() == 0);
        const std::optional<Tree> now = readTree(world.dest);
        RC_ASSERT(describe(now, world).toStdString() == QStringLiteral("archive %1").arg(archive).toStdString());
        RC_ASSERT(world.strayInBox(false).toStdString() == std::string());
        world.published = now;
    }

    void show(std::ostream &os) const override
    {
        os << "complete archive " << archive << " with " << workers << " workers";
    }
};

// The user, between runs, adds a note to the folder or removes the folder.
struct UserActs : Command
{
    bool removes = *rc::gen::arbitrary<bool>();

    void run(const NoModel &, World &world) const override
    {
        if (removes) {
            QDir(world.dest).removeRecursively();
        } else if (QFileInfo(world.dest).isDir()) {
            QFile note(QDir(world.dest).filePath(QStringLiteral("notes.txt")));
            RC_ASSERT(note.open(QIODevice::WriteOnly));
            note.write("mine");
        }
        world.published = readTree(world.dest);
    }

    void show(std::ostream &os) const override
    {
        os << (removes ? "user removes the folder" : "user adds a note");
    }
};

} // namespace

class ExtractKillTest : public QObject
{
    Q_OBJECT

private slots:
    void killedAtAnyPointLeavesNoFolderOrAWholeOne();
};

void ExtractKillTest::killedAtAnyPointLeavesNoFolderOrAWholeOne()
{
    std::atomic<int> sequences{0};
    std::atomic<int> kills{0};
    std::atomic<int> runs{0};
    // The number of sequences and their length come from RC_PARAMS (set by the test's definition).
    const bool held = rc::check("a killed extraction leaves no folder or a whole one", [&] {
        ++sequences;
        World world;
        RC_ASSERT(world.root.isValid());
        world.box = world.root.filePath(QStringLiteral("box"));
        world.dest = QDir(world.box).filePath(QStringLiteral("Tessara2020_解压"));
        RC_ASSERT(QDir().mkpath(world.box));
        world.archives = {makeArchive(world.root.filePath(QStringLiteral("a.zip")), 150, 6 << 20, 1),
                          makeArchive(world.root.filePath(QStringLiteral("b.zip")), 90, 3 << 20, 2)};
        for (const Archive &archive : world.archives)
            RC_ASSERT(!archive.path.isEmpty());
        NoModel model;
        rc::state::check(model, world, rc::state::gen::execOneOfWithArgs<KilledRun, KilledRun, CompleteRun, UserActs>());
        kills += world.kills;
        runs += world.runs;
    });
    qInfo("%d sequences, %d runs, %d of them killed", sequences.load(), runs.load(), kills.load());
    QVERIFY2(held, "a sequence broke the rule: its seed and shrunk steps are printed above");
    QVERIFY(kills.load() > 0);
}

QTEST_GUILESS_MAIN(ExtractKillTest)
#include "tst_extractkill.moc"
