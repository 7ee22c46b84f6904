#include "download/keptdigest.h"
#include "extract/archivelisting.h"
#include "extract/entryname.h"
#include "extract/extractpass.h"
#include "extract/extractplan.h"
#include "extract/extractservice.h"
#include "extract/windowsnames.h"
#include "zipbuilder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTextCodec>

#include <atomic>
#include <functional>
#include <memory>

using Fixture = std::function<bool(const QString &zipPath)>;
Q_DECLARE_METATYPE(Fixture)

namespace {

const QString Damaged = QStringLiteral("解压失败：压缩包损坏");
const QString CannotOpen = QStringLiteral("解压失败：无法打开压缩包");
const QString EmptyOrBroken = QStringLiteral("解压失败：压缩包为空或损坏");
const QString BadName = QStringLiteral("解压失败：压缩包文件名异常");
const QString IllegalPath = QStringLiteral("解压失败：压缩包内包含非法路径");
const QString TooMany = QStringLiteral("解压失败：压缩包文件数量异常");
const QString NoSpace = QStringLiteral("磁盘空间不足，请选择其它下载位置");
const QString Cancelled = QStringLiteral("解压已取消");
const QString InUse = QStringLiteral("文件被占用，请关闭相关程序后点击重试");
const QString NotWritable = QStringLiteral("无法写入保存位置，请选择其它位置");
const QString FileAndFolder = QStringLiteral("解压失败：压缩包中有同名的文件和文件夹");

QByteArray gbk(const char *utf8)
{
    return QTextCodec::codecForName("GBK")->fromUnicode(QString::fromUtf8(utf8));
}

// Relative paths of everything below `dir`, sorted.
QStringList listTree(const QString &dir)
{
    QStringList paths;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(dir).relativeFilePath(it.next()));
    paths.sort();
    return paths;
}

// A path with its parent folders: "a/b" gives "a", "a/b".
QStringList withParents(const QString &path, const QString &prefix)
{
    QStringList paths;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = prefix;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        paths.append(current);
    }
    return paths;
}

QByteArray payload(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + (i % 251) * (i / 4096 % 3));
    return data;
}

// The row whose archive Info-ZIP writes to a pipe.
constexpr char madeByInfoZip[] = "a stored zip inside, entries followed by data descriptors";

// A long name in folders of 200 bytes, as no file system takes longer path components.
QByteArray longName(int size)
{
    QByteArray name;
    while (name.size() < size)
        name += (name.size() % 201 == 200) ? '/' : 'n';
    name[size - 1] = 'x';
    return name;
}

// Mounts a small tmpfs for the test's lifetime, read-only when asked; needs root.
struct SmallVolume
{
    explicit SmallVolume(const QString &dir, qint64 bytes, bool readOnly = false) : path(dir)
    {
        QDir().mkpath(dir);
        const QString options = QStringLiteral("size=%1").arg(bytes) + QLatin1String(readOnly ? ",ro" : "");
        mounted = QProcess::execute(QStringLiteral("mount"),
                                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                                     QStringLiteral("tmpfs"), dir})
                  == 0;
    }
    ~SmallVolume()
    {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {path});
    }
    QString path;
    bool mounted = false;
};

// Runs a tool that writes a fixture; false when it is missing or fails.
bool runTool(const QString &program, const QStringList &arguments, const QString &workingDir)
{
    QProcess process;
    process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// `data` as the file data/f.bin of a new zip64 archive at `zipPath`, written by Info-ZIP's zip or by
// Python's zipfile with zip64 forced; stored or deflated.
bool writeZip64(const QString &writer, bool stored, const QString &zipPath, const QByteArray &data)
{
    QTemporaryDir source;
    QFile file(QDir(source.path()).filePath(QStringLiteral("data/f.bin")));
    if (!QDir(source.path()).mkpath(QStringLiteral("data")) || !file.open(QIODevice::WriteOnly)
        || file.write(data) != data.size())
        return false;
    file.close();
    if (writer == QLatin1String("zip")) {
        return runTool(QStringLiteral("zip"),
                       {QStringLiteral("-q"), QStringLiteral("-fz"), stored ? QStringLiteral("-0") : QStringLiteral("-6"),
                        zipPath, QStringLiteral("data/f.bin")},
                       source.path());
    }
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "method = zipfile.ZIP_STORED if sys.argv[3] == 'stored' else zipfile.ZIP_DEFLATED\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', method) as archive:\n"
        "    with archive.open('data/f.bin', 'w', force_zip64=True) as entry:\n"
        "        entry.write(open(sys.argv[2], 'rb').read())\n");
    return runTool(QStringLiteral("python3"),
                   {QStringLiteral("-c"), script, zipPath, file.fileName(),
                    stored ? QStringLiteral("stored") : QStringLiteral("deflated")},
                   source.path());
}

// Exchanges two paths in one step (renameat2 with RENAME_EXCHANGE), as an attacker racing the
// extraction would; true when the exchange took place.
bool exchangePaths(const QString &a, const QString &b)
{
    const QString script = QStringLiteral(
        "import ctypes, os, sys\n"
        "libc = ctypes.CDLL(None, use_errno=True)\n"
        "sys.exit(libc.renameat2(-100, os.fsencode(sys.argv[1]), -100, os.fsencode(sys.argv[2]), 2))\n");
    return QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), script, a, b}) == 0;
}

} // namespace

class ExtractServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();

    void entryNamesDecodeByFlagThenGbkThenUtf8_data();
    void entryNamesDecodeByFlagThenGbkThenUtf8();
    void hostileNamesLandInsideOrFailWholeArchive_data();
    void hostileNamesLandInsideOrFailWholeArchive();
    void namesWindowsForbidsAreRefusedBeforeAnythingIsWritten_data();
    void namesWindowsForbidsAreRefusedBeforeAnythingIsWritten();
    void pathsLongerThanWindowsHoldsBelowTheFolderAreRefused_data();
    void pathsLongerThanWindowsHoldsBelowTheFolderAreRefused();
    void existingFolderIsReplacedOnlyByACompleteOne_data();
    void existingFolderIsReplacedOnlyByACompleteOne();
    void leftoversOfAnEarlierRunAreRemovedAndOthersKept();
    void busyOldFolderFailsAsInUseAndStaysAsItWas();
    void archiveOutcomes_data();
    void archiveOutcomes();
    void folderEntryAndNestedFilesAreWrittenAndExistingOnesReplaced();
    void blockedTargetsFailAsInUse_data();
    void blockedTargetsFailAsInUse();
    void progressCountsEveryByteUpToTheTotal();
    void cancelDuringLargeEntryStopsAfterCurrentChunk();
    void startWhileRunningIsRefused();
    void destroyingWhileRunningWaitsForTheWorker_data();
    void destroyingWhileRunningWaitsForTheWorker();
    void smallVolumeFailsWithNoSpace_data();
    void smallVolumeFailsWithNoSpace();
    void zip64ArchivesOfEveryWriterAreRead_data();
    void zip64ArchivesOfEveryWriterAreRead();
    void firstFailureInArchiveOrderWinsWhateverTheTiming_data();
    void firstFailureInArchiveOrderWinsWhateverTheTiming();
    void duplicateNamesLeaveTheLaterEntryAcrossWorkers();
    void entriesOfOneFileShareOneJobInArchiveOrder();
    void cancelWhileEveryWorkerIsBusyStopsThemAll();
    void jobsAreBatchedByCountAndBytes_data();
    void jobsAreBatchedByCountAndBytes();
    void fileAndFolderOfOneNameAreRefusedBeforeAnythingIsWritten_data();
    void fileAndFolderOfOneNameAreRefusedBeforeAnythingIsWritten();
    void folderSwappedForALinkNeverLeadsOutside_data();
    void folderSwappedForALinkNeverLeadsOutside();
    void unwritableFolderIsToldApartFromAFileInUse_data();
    void unwritableFolderIsToldApartFromAFileInUse();
    void aKeptDigestIsCheckedBeforeAnythingIsWritten_data();
    void aKeptDigestIsCheckedBeforeAnythingIsWritten();

private:
    // Every case runs with one worker and with several, from the global data column.
    static int workerCount()
    {
        QFETCH_GLOBAL(int, workers);
        return workers;
    }
    QString run(const QString &zipPath, const QString &destDir);
    // The extraction pass alone, writing straight into `destDir`: what it does with what is found
    // there (the service hands it a new folder of its own). `report` runs after every chunk.
    QString runPass(const QString &zipPath, const QString &destDir,
                    ExtractPass::ProgressReport report = [](quint64, quint64, qint64, qint64) {});
    QString zipPath() const { return root->filePath(QStringLiteral("zips/test.zip")); }
    QString box() const { return root->filePath(QStringLiteral("box")); }
    QString dest() const { return root->filePath(QStringLiteral("box/dest")); }

    std::unique_ptr<QTemporaryDir> root;
};

void ExtractServiceTest::initTestCase_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("1 worker") << 1;
    QTest::newRow("8 workers") << 8;
}

void ExtractServiceTest::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(QDir(root->path()).mkpath(QStringLiteral("zips")));
    QVERIFY(QDir(root->path()).mkpath(QStringLiteral("box")));
}

QString ExtractServiceTest::run(const QString &zip, const QString &destDir)
{
    ExtractService service;
    service.setWorkerCount(workerCount());
    QSignalSpy finished(&service, &ExtractService::finished);
    if (!service.start(zip, destDir))
        return QStringLiteral("start refused");
    if (!finished.wait(120000))
        return QStringLiteral("no finished signal");
    const QList<QVariant> arguments = finished.takeFirst();
    const QString reason = arguments.at(1).toString();
    if (arguments.at(0).toBool() != reason.isEmpty())
        return QStringLiteral("success flag disagrees with reason");
    return reason;
}

QString ExtractServiceTest::runPass(const QString &zip, const QString &destDir, ExtractPass::ProgressReport report)
{
    const ArchiveListing listing = readArchiveListing(zip);
    if (!listing.failure.isEmpty())
        return listing.failure;
    const std::atomic<bool> cancelRequested{false};
    ExtractPass pass(zip, listing, destDir, cancelRequested, std::move(report));
    return pass.run(workerCount());
}

void ExtractServiceTest::entryNamesDecodeByFlagThenGbkThenUtf8_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("utf8Flag");
    QTest::addColumn<QString>("text");

    QTest::newRow("GBK without flag") << gbk("安装程序/说明.txt") << false << QStringLiteral("安装程序/说明.txt");
    QTest::newRow("UTF-8 with flag") << QByteArray("中文/文件.txt") << true << QStringLiteral("中文/文件.txt");
    QTest::newRow("not GBK, read as UTF-8") << QByteArray("中.txt") << false << QStringLiteral("中.txt");
    QTest::newRow("stops at zero byte") << QByteArray("a.txt\0b", 7) << false << QStringLiteral("a.txt");
    QTest::newRow("empty") << QByteArray() << true << QString();
    QTest::newRow("zero byte first") << QByteArray("\0x", 2) << false << QString();
}

void ExtractServiceTest::entryNamesDecodeByFlagThenGbkThenUtf8()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, utf8Flag);
    QFETCH(QString, text);
    QCOMPARE(decodeEntryName(raw, utf8Flag ? EntryNameUtf8Flag : 0), text);
}

void ExtractServiceTest::hostileNamesLandInsideOrFailWholeArchive_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("utf8Flag");
    QTest::addColumn<QString>("landsAt");
    QTest::addColumn<QString>("reason");

    QTest::newRow("parent slash") << QByteArray("../escaped.txt") << false << QStringLiteral("escaped.txt") << QString();
    QTest::newRow("parent backslash") << QByteArray("..\\evil.exe") << false << QStringLiteral("evil.exe") << QString();
    QTest::newRow("deep parents") << QByteArray("x/../../../etc/passwd") << false << QStringLiteral("x/etc/passwd")
                                  << QString();
    QTest::newRow("absolute") << QByteArray("/etc/x") << false << QStringLiteral("etc/x") << QString();
    QTest::newRow("unc") << QByteArray("\\\\server\\share\\x") << false << QStringLiteral("server/share/x")
                         << QString();
    QTest::newRow("backslash folders") << QByteArray("setup\\bin\\a.dll") << false << QStringLiteral("setup/bin/a.dll")
                                       << QString();
    QTest::newRow("two dots inside") << QByteArray("file..txt") << false << QStringLiteral("filetxt") << QString();
    QTest::newRow("GBK name") << gbk("安装程序/说明.txt") << false << QStringLiteral("安装程序/说明.txt") << QString();
    QTest::newRow("UTF-8 flagged name") << QByteArray("中文/文件.txt") << true << QStringLiteral("中文/文件.txt")
                                        << QString();
    QTest::newRow("parents then root") << QByteArray("..//x") << false << QString() << IllegalPath;
    QTest::newRow("parent backslash root") << QByteArray("..\\/x") << false << QString() << IllegalPath;
    QTest::newRow("drive backslash") << QByteArray("C:\\x") << false << QString() << IllegalPath;
    QTest::newRow("drive relative") << QByteArray("c:x") << false << QString() << IllegalPath;
    QTest::newRow("drive after parent") << QByteArray("../C:/x") << false << QString() << IllegalPath;
    QTest::newRow("rooted drive") << QByteArray("/D:/x") << false << QString() << IllegalPath;
    QTest::newRow("only parents") << QByteArray("../..") << false << QString() << IllegalPath;
    QTest::newRow("only a slash") << QByteArray("/") << false << QString() << IllegalPath;
    QTest::newRow("empty name") << QByteArray() << false << QString() << BadName;
    // Names that only look like those Windows forbids.
    QTest::newRow("device name inside a longer one") << QByteArray("CONSOLE.txt") << false
                                                     << QStringLiteral("CONSOLE.txt") << QString();
    QTest::newRow("port number past 9") << QByteArray("setup/com10.dll") << false << QStringLiteral("setup/com10.dll")
                                        << QString();
    QTest::newRow("device name after a dot") << QByteArray("readme.con") << false << QStringLiteral("readme.con")
                                             << QString();
    QTest::newRow("space inside a name") << QByteArray("a .txt") << false << QStringLiteral("a .txt") << QString();
    QTest::newRow("dot first") << QByteArray(".config/x") << false << QStringLiteral(".config/x") << QString();
    QTest::newRow("name of 255 units") << QByteArray(251, 'n') + ".txt" << false
                                       << QString(251, QLatin1Char('n')) + QStringLiteral(".txt") << QString();
    // "." is the folder itself on Windows as on Linux: dropped at the start and between components.
    QTest::newRow("current folder first") << QByteArray("./setup/a.txt") << false << QStringLiteral("setup/a.txt")
                                          << QString();
    QTest::newRow("current folder between") << QByteArray("a/./b.txt") << false << QStringLiteral("a/b.txt") << QString();
    QTest::newRow("current folder before a parent") << QByteArray("./../x.txt") << false << QStringLiteral("x.txt")
                                                    << QString();
    QTest::newRow("current folders with backslashes") << QByteArray(".\\setup\\.\\a.txt") << false
                                                      << QStringLiteral("setup/a.txt") << QString();
    QTest::newRow("current folder twice") << QByteArray("././a.txt") << false << QStringLiteral("a.txt") << QString();
    QTest::newRow("current folder then root") << QByteArray(".//x") << false << QString() << IllegalPath;
    QTest::newRow("current folder then drive") << QByteArray("./C:/x") << false << QString() << IllegalPath;
    // Each system's own limit on a name: 255 UTF-16 units on Windows, 255 bytes on Linux.
    const bool limitInBytes = QSysInfo::kernelType() != QLatin1String("winnt");
    const QString chinese200 = QString(200, QChar(0x4e2d)) + QStringLiteral(".txt");
    QTest::newRow("name of 604 bytes in 204 units") << chinese200.toUtf8() << true
                                                    << (limitInBytes ? QString() : chinese200)
                                                    << (limitInBytes ? IllegalPath : QString());
    QTest::newRow("folder of 603 bytes in 201 units") << (QString(201, QChar(0x4e2d)) + QStringLiteral("/a.txt")).toUtf8()
                                                      << true
                                                      << (limitInBytes ? QString() : QString(201, QChar(0x4e2d)) + QStringLiteral("/a.txt"))
                                                      << (limitInBytes ? IllegalPath : QString());
    const QString chinese85 = QString(85, QChar(0x4e2d));
    QTest::newRow("name of 255 bytes") << chinese85.toUtf8() << true << chinese85 << QString();
    QTest::newRow("name of 256 bytes") << (chinese85 + QLatin1Char('n')).toUtf8() << true
                                       << (limitInBytes ? QString() : chinese85 + QLatin1Char('n'))
                                       << (limitInBytes ? IllegalPath : QString());
}

// Whether a file of that name can be made in the folder and is listed under it (wine makes some names
// it cannot keep under another one).
static bool fileSystemHoldsName(const QString &name)
{
    const QTemporaryDir folder;
    QFile probe(folder.filePath(name));
    if (name.isEmpty() || !probe.open(QIODevice::WriteOnly))
        return name.isEmpty();
    probe.close();
    return QDir(folder.path()).entryList(QDir::Files) == QStringList(name);
}

void ExtractServiceTest::hostileNamesLandInsideOrFailWholeArchive()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, utf8Flag);
    QFETCH(QString, landsAt);
    QFETCH(QString, reason);

    const QByteArray content("hostile content");
    // Wine keeps Windows' files on the Linux file system, whose names hold 255 bytes, not 255 units.
    for (const QString &name : landsAt.split(QLatin1Char('/'))) {
        if (!fileSystemHoldsName(name))
            QSKIP("this file system holds fewer than 255 UTF-16 units a name (wine on a Linux file system)");
    }
    // The well-behaved entry first: a refusal must come before anything is written.
    QVERIFY(ZipBuilder().add("first.txt", "first").add(raw, content, utf8Flag).write(zipPath()));
    QCOMPARE(run(zipPath(), dest()), reason);

    QCOMPARE(QDir(root->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("box"), QStringLiteral("zips")}));
    QCOMPARE(listTree(root->filePath(QStringLiteral("zips"))), QStringList(QStringLiteral("test.zip")));
    if (!reason.isEmpty()) {
        QCOMPARE(listTree(box()), QStringList());
        return;
    }
    QStringList expected = withParents(landsAt, QStringLiteral("dest"));
    expected << QStringLiteral("dest") << QStringLiteral("dest/first.txt");
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(listTree(box()), expected);
    QFile landed(QDir(dest()).filePath(landsAt));
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QCOMPARE(landed.readAll(), content);
}

void ExtractServiceTest::namesWindowsForbidsAreRefusedBeforeAnythingIsWritten_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("utf8Flag");

    // Devices, in any case, with or without an extension, also as folders.
    for (const char *name : {"CON", "PRN", "AUX", "NUL", "COM1", "COM9", "LPT1", "LPT9", "CONIN$", "CONOUT$", "con",
                             "Nul", "lpt1.txt", "con.txt", "NUL.tar.gz", "nul .txt", "AUX/", "aux/x.txt",
                             "setup/CON/readme.txt", "setup\\prn.log"})
        QTest::newRow(name) << QByteArray(name) << false;
    QTest::newRow("COM superscript one") << QByteArray("COM\xc2\xb9") << true;
    QTest::newRow("lpt superscript three with extension") << QByteArray("lpt\xc2\xb3.txt") << true;
    // What Windows drops from the end of a name, and names of dots alone.
    for (const char *name : {"a.", "a. ", "setup.exe ", "dir./x.txt", "dir /x.txt", " /x.txt", " ", "...",
                             "setup/.", "./setup/.", "setup/./.", ".", "./"})
        QTest::newRow(name) << QByteArray(name) << false;
    // Streams, wildcards, redirections and the system's own path forms.
    for (const char *name : {"a.txt:evil", "sub\\C:\\x", "a?.txt", "a*.txt", "a<b", "a>b", "a|b", "a\"b",
                             "dir?/x.txt", "\\\\?\\C:\\x", "\\??\\C:\\x", "//?/UNC/server/x"})
        QTest::newRow(name) << QByteArray(name) << false;
    QTest::newRow("control character") << QByteArray("a\x01" "b.txt") << false;
    QTest::newRow("tab") << QByteArray("a\tb.txt") << false;
    QTest::newRow("unit separator in a folder") << QByteArray("dir\x1f/x.txt") << false;
    QTest::newRow("name of 256 units") << QByteArray(252, 'n') + ".txt" << false;
    QTest::newRow("folder of 256 units") << QByteArray(256, 'd') + "/x.txt" << false;
    QTest::newRow("256 Chinese units") << QString(256, QChar(0x4e2d)).toUtf8() << true;
}

void ExtractServiceTest::namesWindowsForbidsAreRefusedBeforeAnythingIsWritten()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, utf8Flag);

    // A large well-behaved entry first: the refusal comes before any of it is written.
    QVERIFY(ZipBuilder().add("first.bin", payload(1 << 20, 'f')).add(raw, "forbidden", utf8Flag).write(zipPath()));
    QCOMPARE(run(zipPath(), dest()), IllegalPath);
    QCOMPARE(listTree(box()), QStringList());
    QCOMPARE(listTree(root->filePath(QStringLiteral("zips"))), QStringList(QStringLiteral("test.zip")));
}

void ExtractServiceTest::pathsLongerThanWindowsHoldsBelowTheFolderAreRefused_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("room");

    // "\\?\" and the terminating zero count; so does each separator.
    QTest::newRow("drive folder") << QStringLiteral("C:/Users/a/Tessara_Setup") << 32767 - 1 - 4 - 24;
    QTest::newRow("drive folder with a separator at its end") << QStringLiteral("C:/Users/a/") << 32767 - 1 - 4 - 10;
    QTest::newRow("share") << QStringLiteral("//server/share/setup") << 32767 - 1 - 6 - 20;
    QTest::newRow("Linux folder") << QStringLiteral("/home/a") << 32767 - 1 - 4 - 7;
}

void ExtractServiceTest::pathsLongerThanWindowsHoldsBelowTheFolderAreRefused()
{
    QFETCH(QString, folder);
    QFETCH(int, room);
    QCOMPARE(windowsPathRoom(folder), room);
    QCOMPARE(windowsPathUnits(QStringLiteral("setup/bin/a.dll")), 16);
    QCOMPARE(windowsPathUnits(QStringLiteral("setup//bin/")), 10);

    // The listing holds the path to the room given: exactly full passes, one unit less refuses.
    const QByteArray path = longName(1000);
    const int units = windowsPathUnits(QString::fromLatin1(path));
    QVERIFY(ZipBuilder().add("a.txt", "a").add(path, "long").write(zipPath()));
    QCOMPARE(readArchiveListing(zipPath(), units).failure, QString());
    const ArchiveListing refused = readArchiveListing(zipPath(), units - 1);
    QCOMPARE(refused.failure, IllegalPath);
    QVERIFY(refused.entries.isEmpty());
}

void ExtractServiceTest::existingFolderIsReplacedOnlyByACompleteOne_data()
{
    QTest::addColumn<Fixture>("fixture");
    QTest::addColumn<QString>("reason");

    const QByteArray marker("MARKER-0123456789-MARKER");
    QTest::newRow("complete") << Fixture([](const QString &path) {
        return ZipBuilder().add("setup/").add("setup/a.exe", "new").add("setup/b.dll", payload(300000, 'd'))
            .write(path);
    }) << QString();
    QTest::newRow("damaged late") << Fixture([marker](const QString &path) {
        return ZipBuilder().add("setup/a.exe", "new").addStored("setup/c.bin", payload(2 << 20, 'c') + marker)
                   .write(path)
               && patchFile(path, marker, QByteArray(marker).replace("0123", "0124"));
    }) << Damaged;
    QTest::newRow("refused by name") << Fixture([](const QString &path) {
        return ZipBuilder().add("setup/a.exe", "new").add("setup/CON", "device").write(path);
    }) << IllegalPath;
}

void ExtractServiceTest::existingFolderIsReplacedOnlyByACompleteOne()
{
    QFETCH(Fixture, fixture);
    QFETCH(QString, reason);

    QVERIFY(QDir(dest()).mkpath(QStringLiteral("setup")));
    for (const char *name : {"setup/a.exe", "setup/kept.txt"}) {
        QFile old(QDir(dest()).filePath(QString::fromLatin1(name)));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    const QStringList before = listTree(box());
    QVERIFY(fixture(zipPath()));
    QCOMPARE(run(zipPath(), dest()), reason);
    if (!reason.isEmpty()) {
        // Untouched, and nothing beside it.
        QCOMPARE(listTree(box()), before);
        QFile old(QDir(dest()).filePath(QStringLiteral("setup/a.exe")));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        return;
    }
    // The old folder is gone as a whole: what the archive does not hold is not kept.
    QCOMPARE(listTree(box()), QStringList({QStringLiteral("dest"), QStringLiteral("dest/setup"),
                                           QStringLiteral("dest/setup/a.exe"), QStringLiteral("dest/setup/b.dll")}));
    QFile written(QDir(dest()).filePath(QStringLiteral("setup/a.exe")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("new"));
}

void ExtractServiceTest::leftoversOfAnEarlierRunAreRemovedAndOthersKept()
{
    // What a killed run leaves: its staging folder, and a folder it had set aside.
    const QStringList ours = {QStringLiteral("dest.partial-ab12cd"), QStringLiteral("dest.old-zz9900")};
    // Not ours: other names, another destination's, and a link whose target must survive.
    const QStringList others = {QStringLiteral("dest.partial-ABCDEF"), QStringLiteral("dest.partial-abc"),
                                QStringLiteral("dest.partial-abcdefg"), QStringLiteral("other.partial-ab12cd"),
                                QStringLiteral("dest.partial-"), QStringLiteral("keep")};
    for (const QString &name : ours + others) {
        QVERIFY(QDir(box()).mkpath(name + QStringLiteral("/inner")));
        QFile file(QDir(box()).filePath(name + QStringLiteral("/inner/f.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
#ifndef Q_OS_WIN
    QVERIFY(QFile::link(QDir(box()).filePath(QStringLiteral("keep")),
                        QDir(box()).filePath(QStringLiteral("dest.partial-ab12cd/inner/link"))));
#endif
    QVERIFY(ZipBuilder().add("a.txt", "a").write(zipPath()));
    QCOMPARE(run(zipPath(), dest()), QString());

    QStringList expected = others;
    expected << QStringLiteral("dest");
    expected.sort();
    QCOMPARE(QDir(box()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);
    QVERIFY(QFileInfo::exists(QDir(box()).filePath(QStringLiteral("keep/inner/f.txt"))));
    QCOMPARE(listTree(dest()), QStringList(QStringLiteral("a.txt")));
}

void ExtractServiceTest::busyOldFolderFailsAsInUseAndStaysAsItWas()
{
    QVERIFY(QDir().mkpath(dest()));
    QFile old(QDir(dest()).filePath(QStringLiteral("old.txt")));
#ifdef Q_OS_WIN
    // Windows refuses to rename a folder with a file held open inside; wine renames it all the same.
    QSKIP("wine renames a folder whose file is held open; the Linux run holds it as a mount point");
#endif
    // A mount point cannot be renamed: as a folder held by another program on Windows. Large enough
    // for the space check, which looks at the destination's volume.
    const SmallVolume held(dest(), 2ll << 30);
    if (!held.mounted)
        QSKIP("mounting a tmpfs needs root");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    QVERIFY(ZipBuilder().add("a.txt", "a").write(zipPath()));

    QCOMPARE(run(zipPath(), dest()), InUse);
    QCOMPARE(listTree(box()), QStringList({QStringLiteral("dest"), QStringLiteral("dest/old.txt")}));
}

void ExtractServiceTest::archiveOutcomes_data()
{
    QTest::addColumn<Fixture>("fixture");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("written");

    const QStringList nothing;
    const QByteArray marker("MARKER-0123456789-MARKER");

    QTest::newRow("not a zip") << Fixture([](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'z')) == 4096;
    }) << CannotOpen << nothing;
    QTest::newRow("missing archive") << Fixture([](const QString &) { return true; }) << CannotOpen << nothing;
    QTest::newRow("cut in half") << Fixture([](const QString &path) {
        return ZipBuilder().add("a.bin", payload(200000, 'a')).write(path)
               && truncateFile(path, QFileInfo(path).size() / 2);
    }) << CannotOpen << nothing;
    QTest::newRow("no entries") << Fixture([](const QString &path) { return ZipBuilder().write(path); })
                                << EmptyOrBroken << nothing;
    QTest::newRow("no entries behind a stub") << Fixture([](const QString &path) {
        QByteArray bytes(64, 's');
        bytes += QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }) << EmptyOrBroken << nothing;
    QTest::newRow("first directory header broken") << Fixture([](const QString &path) {
        return ZipBuilder().add("a.txt", "a").write(path)
               && patchFile(path, QByteArray("PK\x01\x02", 4), QByteArray("PK\x01\x09", 4));
    }) << EmptyOrBroken << nothing;
    QTest::newRow("directory promises more entries") << Fixture([](const QString &path) {
        return ZipBuilder().add("a.txt", "a").add("b.txt", "b").write(path) && inflateEntryCount(path, 1);
    }) << Damaged << nothing;
    QTest::newRow("flipped data byte") << Fixture([marker](const QString &path) {
        return ZipBuilder().add("good.txt", "good").addStored("bad.bin", marker).write(path)
               && patchFile(path, marker, QByteArray(marker).replace("0123", "0124"));
    }) << Damaged << nothing;
    QTest::newRow("entry shorter than declared") << Fixture([](const QString &path) {
        return ZipBuilder().add("good.txt", "good").addShortEntry("short.bin", payload(100000, 's'), 300000)
                   .write(path);
    }) << Damaged << nothing;
    // Info-ZIP writing to a pipe cannot seek back: a data descriptor follows each entry's data, so
    // its local header has no CRC. The stored zip inside holds an end record of its own.
    QTest::newRow(madeByInfoZip) << Fixture([](const QString &path) {
        QTemporaryDir source;
        return ZipBuilder().write(path) && QDir(source.path()).mkpath(QStringLiteral("d"))
               && QFile::copy(path, QDir(source.path()).filePath(QStringLiteral("d/empty.zip")))
               && runTool(QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("zip -q -r - d | cat > \"$0\""), path}, source.path());
    }) << QString() << QStringList({QStringLiteral("d/empty.zip")});
    QTest::newRow("name of 1023 bytes") << Fixture([](const QString &path) {
        return ZipBuilder().add(longName(1023), "long").write(path);
    }) << QString() << QStringList(QString::fromLatin1(longName(1023)));
    QTest::newRow("name of 1024 bytes") << Fixture([](const QString &path) {
        return ZipBuilder().add("a.txt", "a").add(longName(1024), "long").write(path);
    }) << BadName << nothing;
    QTest::newRow("name of 5000 bytes") << Fixture([](const QString &path) {
        return ZipBuilder().add(longName(5000), "long").write(path);
    }) << BadName << nothing;
    QTest::newRow("100000 entries") << Fixture([](const QString &path) {
        return ZipBuilder().addRepeated("d/", 99999).add("d/last.txt", "last").write(path);
    }) << QString() << QStringList({QStringLiteral("d"), QStringLiteral("d/last.txt")});
    QTest::newRow("100001 entries") << Fixture([](const QString &path) {
        return ZipBuilder().addRepeated("d/", 100000).add("d/last.txt", "last").write(path);
    }) << TooMany << nothing;
}

void ExtractServiceTest::archiveOutcomes()
{
    QFETCH(Fixture, fixture);
    QFETCH(QString, reason);
    QFETCH(QStringList, written);
#ifdef Q_OS_WIN
    if (QLatin1String(QTest::currentDataTag()) == QLatin1String(madeByInfoZip))
        QSKIP("the archive is made by zip through sh, Linux programs that a Windows test cannot start");
#endif

    QVERIFY(fixture(zipPath()));
    QCOMPARE(run(zipPath(), dest()), reason);
    if (written.isEmpty()) {
        QCOMPARE(listTree(box()), QStringList());
        return;
    }
    // Only whole, checked entries carry their names; nothing else is left behind.
    QStringList expected;
    for (const QString &path : written)
        expected << withParents(path, QStringLiteral("dest"));
    expected << QStringLiteral("dest");
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(listTree(box()), expected);
}

void ExtractServiceTest::folderEntryAndNestedFilesAreWrittenAndExistingOnesReplaced()
{
    QVERIFY(QDir(dest()).mkpath(QStringLiteral("setup")));
    QFile old(QDir(dest()).filePath(QStringLiteral("setup/a.exe")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'o'));
    old.close();
    const QByteArray dll = payload(300000, 'd');
    QVERIFY(ZipBuilder().add("setup/").add("setup/a.exe", "new").add("setup/b.dll", dll).add("empty/").add("legacy\\")
                    .add("legacy\\x.txt", "x").write(zipPath()));
    QCOMPARE(run(zipPath(), dest()), QString());

    QCOMPARE(listTree(dest()), QStringList({QStringLiteral("empty"), QStringLiteral("legacy"),
                                            QStringLiteral("legacy/x.txt"), QStringLiteral("setup"),
                                            QStringLiteral("setup/a.exe"), QStringLiteral("setup/b.dll")}));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("new"));
    QFile written(QDir(dest()).filePath(QStringLiteral("setup/b.dll")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll() == dll);
    QVERIFY(written.permissions() & QFileDevice::ReadOther);
}

void ExtractServiceTest::blockedTargetsFailAsInUse_data()
{
    QTest::addColumn<QString>("folderInTheWay");
    QTest::addColumn<QString>("fileInTheWay");
    QTest::addColumn<QByteArray>("entry");

    QTest::newRow("folder where a file goes") << QStringLiteral("a.exe/keep") << QString() << QByteArray("a.exe");
    QTest::newRow("file where a folder goes") << QString() << QStringLiteral("setup") << QByteArray("setup/a.exe");
    QTest::newRow("file where a folder entry goes") << QString() << QStringLiteral("setup") << QByteArray("setup/");
}

void ExtractServiceTest::blockedTargetsFailAsInUse()
{
    QFETCH(QString, folderInTheWay);
    QFETCH(QString, fileInTheWay);
    QFETCH(QByteArray, entry);

    if (!folderInTheWay.isEmpty())
        QVERIFY(QDir(dest()).mkpath(folderInTheWay));
    if (!fileInTheWay.isEmpty()) {
        QVERIFY(QDir().mkpath(dest()));
        QFile blocker(QDir(dest()).filePath(fileInTheWay));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QStringList before = listTree(box());
    QVERIFY(ZipBuilder().add(entry, entry.endsWith('/') ? QByteArray() : QByteArray("data")).write(zipPath()));
    QCOMPARE(runPass(zipPath(), dest()), QStringLiteral("文件被占用，请关闭相关程序后点击重试"));
    QCOMPARE(listTree(box()), before);
    // Through the service the archive lands in a folder of its own, which replaces this one.
    QCOMPARE(run(zipPath(), dest()), QString());
    const QFileInfo landed(QDir(dest()).filePath(QDir::cleanPath(QString::fromLatin1(entry))));
    QVERIFY(entry.endsWith('/') ? landed.isDir() : landed.isFile());
}

void ExtractServiceTest::progressCountsEveryByteUpToTheTotal()
{
    QVERIFY(ZipBuilder().add("a.bin", payload(200000, 'a')).add("dir/").add("b.bin", payload(70000, 'b'))
                .write(zipPath()));
    ExtractService service;
    service.setWorkerCount(workerCount());
    QSignalSpy progress(&service, &ExtractService::progress);
    QSignalSpy finished(&service, &ExtractService::finished);
    std::atomic<QThread *> progressThread{nullptr};
    QThread *finishedThread = nullptr;
    connect(&service, &ExtractService::progress, &service, [&] { progressThread = QThread::currentThread(); },
            Qt::DirectConnection);
    connect(&service, &ExtractService::finished, &service, [&] { finishedThread = QThread::currentThread(); },
            Qt::DirectConnection);
    QVERIFY(service.start(zipPath(), dest()));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().at(1).toString(), QString());
    // The worker reports from the pool; the end arrives on the thread that owns the service.
    QVERIFY(progressThread.load() && progressThread.load() != QThread::currentThread());
    QCOMPARE(finishedThread, QThread::currentThread());

    // Chunks of at most 64 KiB: 200000 bytes in 4, 70000 in 2.
    QCOMPARE(progress.size(), 6);
    quint64 previous = 0;
    for (const QList<QVariant> &signal : qAsConst(progress)) {
        const quint64 done = signal.at(0).toULongLong();
        QVERIFY(done > previous && done - previous <= 65536);
        QCOMPARE(signal.at(1).toULongLong(), quint64(270000));
        QVERIFY(signal.at(2).toLongLong() > 0);
        QVERIFY(signal.at(3).toLongLong() >= -1);
        previous = done;
    }
    QCOMPARE(previous, quint64(270000));
    QCOMPARE(progress.last().at(3).toLongLong(), qint64(-1));
}

void ExtractServiceTest::cancelDuringLargeEntryStopsAfterCurrentChunk()
{
    QVERIFY(ZipBuilder().add("first.txt", "first").add("large.bin", payload(32 << 20, 'l')).write(zipPath()));
    ExtractService service;
    service.setWorkerCount(workerCount());
    std::atomic<int> chunks{0};
    // Cancel from inside the worker's first report, so the test does not race the worker.
    connect(&service, &ExtractService::progress, &service, [&] {
        if (chunks.fetch_add(1) == 0)
            service.cancel();
    }, Qt::DirectConnection);
    QSignalSpy finished(&service, &ExtractService::finished);
    QVERIFY(service.start(zipPath(), dest()));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(), Cancelled);
    QCOMPARE(chunks.load(), 1);
    QVERIFY(!service.isRunning());
    // Neither the finished entry nor the cut one appears: the staging folder goes as a whole.
    QCOMPARE(listTree(box()), QStringList());
}

void ExtractServiceTest::startWhileRunningIsRefused()
{
    QVERIFY(ZipBuilder().add("large.bin", payload(32 << 20, 'l')).write(zipPath()));
    ExtractService service;
    service.setWorkerCount(workerCount());
    QSignalSpy finished(&service, &ExtractService::finished);
    QVERIFY(service.start(zipPath(), dest()));
    QVERIFY(service.isRunning());
    QVERIFY(!service.start(zipPath(), root->filePath(QStringLiteral("other"))));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(1).toString(), QString());
    QVERIFY(!service.isRunning());
    QVERIFY(!QFileInfo::exists(root->filePath(QStringLiteral("other"))));
    // Idle again: a second run is accepted, and a cancel left over from before does not carry into it.
    service.cancel();
    QVERIFY(service.start(zipPath(), dest()));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.last().at(1).toString(), QString());
}

void ExtractServiceTest::destroyingWhileRunningWaitsForTheWorker_data()
{
    QTest::addColumn<bool>("cancelFirst");
    QTest::newRow("running") << false;
    QTest::newRow("cancelled") << true;
}

void ExtractServiceTest::destroyingWhileRunningWaitsForTheWorker()
{
    QFETCH(bool, cancelFirst);
    const QByteArray large = payload(32 << 20, 'l');
    QVERIFY(ZipBuilder().add("large.bin", large).write(zipPath()));
    int finishedCount = 0;
    {
        auto *parent = new QObject;
        auto *service = new ExtractService(parent);
        service->setWorkerCount(workerCount());
        connect(service, &ExtractService::finished, parent, [&] { ++finishedCount; });
        QVERIFY(service->start(zipPath(), dest()));
        if (cancelFirst)
            service->cancel();
        delete parent;
    }
    QCoreApplication::processEvents();
    QCOMPARE(finishedCount, 0);
    if (cancelFirst) {
        QVERIFY(!QFileInfo::exists(QDir(dest()).filePath(QStringLiteral("large.bin"))));
        QCOMPARE(listTree(box()), QStringList());
    } else {
        QFile file(QDir(dest()).filePath(QStringLiteral("large.bin")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == large);
    }
}

void ExtractServiceTest::smallVolumeFailsWithNoSpace_data()
{
    QTest::addColumn<qint64>("volumeBytes");
    QTest::addColumn<int>("entryBytes");
    QTest::addColumn<bool>("destExists");
    QTest::addColumn<QString>("reason");

    const qint64 margin = 512ll << 20;
    QTest::newRow("free space equals total plus margin") << margin + 65536 << 65536 << true << QString();
    QTest::newRow("one byte short") << margin + 65536 << 65537 << true << NoSpace;
    QTest::newRow("new folder, write fails") << qint64(1 << 20) << (3 << 20) << false << NoSpace;
}

void ExtractServiceTest::smallVolumeFailsWithNoSpace()
{
    QFETCH(qint64, volumeBytes);
    QFETCH(int, entryBytes);
    QFETCH(bool, destExists);
    QFETCH(QString, reason);

    const SmallVolume volume(root->filePath(QStringLiteral("volume")), volumeBytes);
    if (!volume.mounted)
        QSKIP("mounting a tmpfs needs root");
    QVERIFY(ZipBuilder().add("big.bin", payload(entryBytes, 'b')).write(zipPath()));
    // The staging folder lies beside the destination, on the same volume.
    const QString target = QDir(volume.path).filePath(QStringLiteral("dest"));
    if (destExists)
        QVERIFY(QDir().mkpath(target));
    QCOMPARE(run(zipPath(), target), reason);
    const QStringList left = listTree(volume.path);
    if (reason.isEmpty())
        QCOMPARE(left, QStringList({QStringLiteral("dest"), QStringLiteral("dest/big.bin")}));
    else
        QCOMPARE(left, destExists ? QStringList(QStringLiteral("dest")) : QStringList());
}

void ExtractServiceTest::zip64ArchivesOfEveryWriterAreRead_data()
{
    QTest::addColumn<Fixture>("fixture");
    QTest::addColumn<QString>("landsAt");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");

    const QByteArray data = payload(120000, '6');
    const QByteArray marker("MARKER-0123456789-MARKER");
    const QByteArray marked = payload(70000, '7') + marker + payload(1000, '8');
    const QString landsAt = QStringLiteral("data/f.bin");
    for (const QString &writer : {QStringLiteral("zip"), QStringLiteral("python3")}) {
        for (const bool stored : {false, true}) {
            QTest::addRow("%s, %s", qPrintable(writer), stored ? "stored" : "deflated")
                << Fixture([=](const QString &path) { return writeZip64(writer, stored, path, data); }) << landsAt
                << data << QString();
        }
        QTest::addRow("%s, flipped data byte", qPrintable(writer)) << Fixture([=](const QString &path) {
            return writeZip64(writer, true, path, marked)
                   && patchFile(path, marker, QByteArray(marker).replace("0123", "0124"));
        }) << QString() << QByteArray() << Damaged;
    }
    // A self-extracting archive: a program in front, the zip64 records' offsets counting from the
    // archive's own start.
    const QByteArray stub = "MZ" + QByteArray(4094, 's');
    for (const bool stored : {false, true}) {
        QTest::addRow("zip, %s, behind a stub", stored ? "stored" : "deflated") << Fixture([=](const QString &path) {
            return writeZip64(QStringLiteral("zip"), stored, path, data) && prependStub(path, stub);
        }) << landsAt << data << QString();
    }
    QTest::newRow("zip, behind a stub, flipped data byte") << Fixture([=](const QString &path) {
        return writeZip64(QStringLiteral("zip"), true, path, marked) && prependStub(path, stub)
               && patchFile(path, marker, QByteArray(marker).replace("0123", "0124"));
    }) << QString() << QByteArray() << Damaged;
    const QByteArray far = payload(5000, 'f');
    QTest::newRow("entry past 4 GiB") << Fixture([=](const QString &path) {
        return writeEntryPastFourGiB(path, "far/away.txt", far);
    }) << QStringLiteral("far/away.txt") << far << QString();
}

void ExtractServiceTest::zip64ArchivesOfEveryWriterAreRead()
{
    QFETCH(Fixture, fixture);
    QFETCH(QString, landsAt);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    QVERIFY(fixture(zipPath()));
    QCOMPARE(run(zipPath(), dest()), reason);
    if (!reason.isEmpty()) {
        QCOMPARE(listTree(box()), QStringList());
        return;
    }
    QFile landed(QDir(dest()).filePath(landsAt));
    QVERIFY(landed.open(QIODevice::ReadOnly));
    QVERIFY(landed.readAll() == content);
}

void ExtractServiceTest::firstFailureInArchiveOrderWinsWhateverTheTiming_data()
{
    QTest::addColumn<bool>("damagedFirst");
    QTest::addColumn<QString>("reason");

    // The blocked target fails at once; the damage shows only when the large entry's CRC is checked.
    QTest::newRow("late damage before an instant failure") << true << Damaged;
    QTest::newRow("instant failure before late damage") << false << QStringLiteral("文件被占用，请关闭相关程序后点击重试");
}

void ExtractServiceTest::firstFailureInArchiveOrderWinsWhateverTheTiming()
{
    QFETCH(bool, damagedFirst);
    QFETCH(QString, reason);

    const QByteArray marker("MARKER-0123456789-MARKER");
    const QByteArray large = payload(24 << 20, 'g') + marker + payload(1000, 't');
    ZipBuilder builder;
    builder.add("intact.txt", "intact");
    if (damagedFirst)
        builder.addStored("damaged.bin", large).add("blocked.txt", "blocked");
    else
        builder.add("blocked.txt", "blocked").addStored("damaged.bin", large);
    QVERIFY(builder.write(zipPath()));
    QVERIFY(patchFile(zipPath(), marker, QByteArray(marker).replace("0123", "0124")));
    QVERIFY(QDir(dest()).mkpath(QStringLiteral("blocked.txt/keep")));

    for (int round = 0; round < 3; ++round) {
        QCOMPARE(runPass(zipPath(), dest()), reason);
        // The entry before both failures is always written; neither failing entry ever stands.
        QCOMPARE(listTree(dest()), QStringList({QStringLiteral("blocked.txt"), QStringLiteral("blocked.txt/keep"),
                                                QStringLiteral("intact.txt")}));
    }
}

void ExtractServiceTest::duplicateNamesLeaveTheLaterEntryAcrossWorkers()
{
    // Written alone, the small later copy would be done long before the large early one.
    const QByteArray other = payload(3 << 20, 'o');
    QVERIFY(ZipBuilder().add("dup.bin", payload(16 << 20, 'e')).add("other.bin", other).add("dup.bin", "later")
                .add("Setup/A.txt", "upper").add("setup/a.txt", "lower").write(zipPath()));
    QCOMPARE(run(zipPath(), dest()), QString());

    const auto contentOf = [this](const char *path) {
        QFile file(QDir(dest()).filePath(QString::fromLatin1(path)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
    };
    QCOMPARE(contentOf("dup.bin"), QByteArray("later"));
    QVERIFY(contentOf("other.bin") == other);
    // This file system tells case apart, so both stand; on Windows they are one file (see the plan).
    QCOMPARE(contentOf("Setup/A.txt"), QByteArray("upper"));
    QCOMPARE(contentOf("setup/a.txt"), QByteArray("lower"));
}

void ExtractServiceTest::entriesOfOneFileShareOneJobInArchiveOrder()
{
    const QStringList paths = {QStringLiteral("Setup/A.exe"), QStringLiteral("readme.txt"),
                               QStringLiteral("setup/a.EXE"), QStringLiteral("a//b"), QStringLiteral("a/b/"),
                               QStringLiteral("a/./b"), QStringLiteral("README.TXT"), QStringLiteral("lone.txt")};
    QVector<ArchiveEntry> entries;
    for (int i = 0; i < paths.size(); ++i) {
        ArchiveEntry entry;
        entry.relativePath = paths.at(i);
        entry.compressedSize = quint64(i) * 10;
        entry.isDirectory = paths.at(i).endsWith(QLatin1Char('/'));
        entries.append(entry);
    }
    QVector<QVector<int>> groups;
    for (const ExtractJob &job : planExtractJobs(entries, workerCount()))
        groups.append(job.entries);

    // Several workers take the most data first; one takes the archive's order.
    const QVector<QVector<int>> expected = workerCount() > 1
        ? QVector<QVector<int>>({{3, 4, 5}, {1, 6}, {7}, {0, 2}})
        : QVector<QVector<int>>({{0, 2}, {1, 6}, {3, 4, 5}, {7}});
    QCOMPARE(groups, expected);
}

void ExtractServiceTest::cancelWhileEveryWorkerIsBusyStopsThemAll()
{
    // One worker per entry at most.
    const int workers = qMin(workerCount(), 4);
    QVector<QByteArray> data;
    ZipBuilder builder;
    for (int i = 0; i < 4; ++i) {
        data.append(payload(32 << 20, char('a' + i)));
        builder.add(QByteArray("big") + QByteArray::number(i) + ".bin", data.last());
    }
    QVERIFY(builder.write(zipPath()));

    ExtractService service;
    service.setWorkerCount(workers);
    // Reports are serialized by the service; these are read only after its end.
    QSet<QThread *> reporting;
    bool cancelled = false;
    int reportsAfterCancel = 0;
    connect(&service, &ExtractService::progress, &service, [&] {
        if (cancelled) {
            ++reportsAfterCancel;
            return;
        }
        reporting.insert(QThread::currentThread());
        if (reporting.size() == workers) {
            cancelled = true;
            service.cancel();
        }
    }, Qt::DirectConnection);
    QSignalSpy finished(&service, &ExtractService::finished);
    QVERIFY(service.start(zipPath(), dest()));
    QVERIFY(finished.wait(60000));
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(1).toString(), Cancelled);
    QVERIFY(cancelled);
    QCOMPARE(reportsAfterCancel, 0);

    // What stands under its own name is whole. Each worker has one of the four entries (or, alone, the
    // first one), and the one whose first chunk set off the cancel had hundreds still to write.
    int standing = 0;
    for (int i = 0; i < data.size(); ++i) {
        QFile file(QDir(dest()).filePath(QStringLiteral("big%1.bin").arg(i)));
        if (!file.exists())
            continue;
        ++standing;
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == data.at(i));
    }
    QVERIFY2(standing <= workers - 1, qPrintable(QString::number(standing)));
    for (const QString &path : listTree(dest()))
        QVERIFY2(path.startsWith(QLatin1String("big")), qPrintable(path));
}

void ExtractServiceTest::jobsAreBatchedByCountAndBytes_data()
{
    QTest::addColumn<QVector<quint64>>("sizes");
    QTest::addColumn<QVector<int>>("starts");

    const quint64 mib = 1 << 20;
    QTest::newRow("300 tiny jobs, 128 to a batch") << QVector<quint64>(300, 10) << QVector<int>({0, 128, 256});
    QTest::newRow("large jobs stand alone") << QVector<quint64>({32 * mib, 5, 5, 2 * mib, 5})
                                            << QVector<int>({0, 1, 3, 4});
    QTest::newRow("a batch ends at 1 MiB") << QVector<quint64>({mib / 2, mib / 2, 1, mib / 2})
                                           << QVector<int>({0, 2});
    QTest::newRow("no jobs") << QVector<quint64>() << QVector<int>();
}

void ExtractServiceTest::jobsAreBatchedByCountAndBytes()
{
    QFETCH(QVector<quint64>, sizes);
    QFETCH(QVector<int>, starts);
    QVector<ExtractJob> jobs;
    for (const quint64 size : sizes) {
        ExtractJob job;
        job.bytes = size;
        // Highly compressible data is still all to be written.
        job.compressedBytes = 1;
        jobs.append(job);
    }
    QCOMPARE(planJobBatches(jobs), starts);
}

void ExtractServiceTest::fileAndFolderOfOneNameAreRefusedBeforeAnythingIsWritten_data()
{
    QTest::addColumn<Fixture>("fixture");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("written");

    // Damage shows only once the large entry's CRC is checked, long after a clash would be hit.
    const QByteArray marker("MARKER-0123456789-MARKER");
    const QByteArray large = payload(2 << 20, 'g') + marker + payload(1000, 't');
    const auto damage = [marker](const QString &path) {
        return patchFile(path, marker, QByteArray(marker).replace("0123", "0124"));
    };
    const QStringList nothing;

    QTest::newRow("damaged x/y first, file x later") << Fixture([=](const QString &path) {
        return ZipBuilder().add("a.txt", "a").addStored("x/y", large).add("x", "file").write(path) && damage(path);
    }) << FileAndFolder << nothing;
    QTest::newRow("file x first, a file below it later") << Fixture([](const QString &path) {
        return ZipBuilder().add("x", "file").add("x/y", "below").write(path);
    }) << FileAndFolder << nothing;
    QTest::newRow("folder entry, then a file of its name") << Fixture([](const QString &path) {
        return ZipBuilder().add("x/").add("x", "file").write(path);
    }) << FileAndFolder << nothing;
    QTest::newRow("file, then a folder entry of its name in other case") << Fixture([](const QString &path) {
        return ZipBuilder().add("Setup", "file").add("setup\\").write(path);
    }) << FileAndFolder << nothing;
    QTest::newRow("a file, then a deeper file through it") << Fixture([](const QString &path) {
        return ZipBuilder().add("a/b", "file").add("a/b//c/d.txt", "deep").write(path);
    }) << FileAndFolder << nothing;
    QTest::newRow("link entry, then a file through it") << Fixture([](const QString &path) {
        return ZipBuilder().add("target/").addSymlink("link", "target").add("link/f.txt", "through").write(path);
    }) << FileAndFolder << nothing;
    QTest::newRow("damaged entry first, then a file through a link") << Fixture([=](const QString &path) {
        return ZipBuilder().addStored("big.bin", large).addSymlink("link", "elsewhere").add("link/f.txt", "through")
                   .write(path)
               && damage(path);
    }) << FileAndFolder << nothing;
    QTest::newRow("illegal path before the clash") << Fixture([](const QString &path) {
        return ZipBuilder().add("C:\\x", "drive").add("x", "file").add("x/y", "below").write(path);
    }) << IllegalPath << nothing;
    QTest::newRow("clash before an illegal path") << Fixture([](const QString &path) {
        return ZipBuilder().add("x", "file").add("x/y", "below").add("C:\\x", "drive").write(path);
    }) << FileAndFolder << nothing;
    QTest::newRow("names that only begin alike") << Fixture([](const QString &path) {
        return ZipBuilder().add("x", "file").add("x.d/y", "y").add("xy/z", "z").add("x", "again").write(path);
    }) << QString() << QStringList({QStringLiteral("x"), QStringLiteral("x.d/y"), QStringLiteral("xy/z")});
    QTest::newRow("link entry written as a file, nothing through it") << Fixture([](const QString &path) {
        return ZipBuilder().add("target/").addSymlink("link", "target").write(path);
    }) << QString() << QStringList({QStringLiteral("link"), QStringLiteral("target")});
}

void ExtractServiceTest::fileAndFolderOfOneNameAreRefusedBeforeAnythingIsWritten()
{
    QFETCH(Fixture, fixture);
    QFETCH(QString, reason);
    QFETCH(QStringList, written);
#ifdef Q_OS_WIN
    if (QLatin1String(QTest::currentDataTag()) == QLatin1String(madeByInfoZip))
        QSKIP("the archive is made by zip through sh, Linux programs that a Windows test cannot start");
#endif

    QVERIFY(fixture(zipPath()));
    QStringList expected;
    for (const QString &path : written)
        expected << withParents(path, QStringLiteral("dest"));
    if (!written.isEmpty())
        expected << QStringLiteral("dest");
    expected.removeDuplicates();
    expected.sort();
    // The same answer every time, however the workers' jobs happen to interleave.
    for (int round = 0; round < 20; ++round) {
        QCOMPARE(run(zipPath(), dest()), reason);
        QCOMPARE(listTree(box()), expected);
        QDir(dest()).removeRecursively();
    }
}

void ExtractServiceTest::folderSwappedForALinkNeverLeadsOutside_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("swapWhileWriting");

    QTest::newRow("a link in place of the folder before the start") << QStringLiteral("sub") << false;
    QTest::newRow("a link in place of a deeper folder before the start") << QStringLiteral("sub/inner") << false;
    QTest::newRow("the folder swapped for a link at the first write") << QStringLiteral("sub") << true;
    QTest::newRow("a deeper folder swapped for a link at the first write") << QStringLiteral("sub/inner") << true;
}

void ExtractServiceTest::folderSwappedForALinkNeverLeadsOutside()
{
    QFETCH(QString, folder);
    QFETCH(bool, swapWhileWriting);
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut file there, and wine shows no link of its own as a reparse point:
    // a folder cannot be swapped for a link under wine. The Linux run tests it.
    QSKIP("no link that is a reparse point can be made here");
#endif

    const QString outside = root->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    ZipBuilder builder;
    for (int i = 0; i < 3000; ++i)
        builder.addStored(QStringLiteral("%1/f%2.txt").arg(folder).arg(i).toUtf8(), "tiny");
    QVERIFY(builder.write(zipPath()));
    const QString inside = QDir(dest()).filePath(folder);
    const QString link = QDir(dest()).filePath(QStringLiteral("link"));
    QVERIFY(QDir().mkpath(QFileInfo(inside).absolutePath()));
    QVERIFY(QFile::link(outside, swapWhileWriting ? link : inside));

    // Reports are serialized: while the first one swaps, no other worker gets past its first chunk.
    // The pass is driven alone, as the service's own staging folder is the one it writes into.
    std::atomic<int> reports{0};
    std::atomic<bool> swapped{false};
    const QString reason = runPass(zipPath(), dest(), [&](quint64, quint64, qint64, qint64) {
        if (swapWhileWriting && reports.fetch_add(1) == 0)
            swapped = exchangePaths(inside, link);
    });
    QVERIFY(swapped.load() == swapWhileWriting);

    QCOMPARE(reason, InUse);
    QCOMPARE(listTree(outside), QStringList());
    // What was written before the swap lies in the real folder, now under the link's old name.
    for (const QString &path : listTree(dest()))
        QVERIFY2(path.endsWith(QLatin1String(".txt")) || QFileInfo(QDir(dest()).filePath(path)).isDir()
                     || QFileInfo(QDir(dest()).filePath(path)).isSymLink(),
                 qPrintable(path));
}

void ExtractServiceTest::unwritableFolderIsToldApartFromAFileInUse_data()
{
    QTest::addColumn<QString>("readOnly");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("throughService");

    // The service makes its staging folder beside the destination; the pass writes where it is told.
    QTest::newRow("a new destination in a read-only folder") << QStringLiteral("box") << QStringLiteral("box/dest")
                                                               << QByteArray("a.txt") << true;
    QTest::newRow("the pass in a new folder in a read-only folder")
        << QStringLiteral("box") << QStringLiteral("box/dest") << QByteArray("a.txt") << false;
    QTest::newRow("the pass in a read-only folder") << QStringLiteral("box/dest") << QStringLiteral("box/dest")
                                                    << QByteArray("a.txt") << false;
    QTest::newRow("the pass below a read-only folder")
        << QStringLiteral("box/dest/setup") << QStringLiteral("box/dest") << QByteArray("setup/a.txt") << false;
    QTest::newRow("the pass with a folder entry below a read-only folder")
        << QStringLiteral("box/dest/setup") << QStringLiteral("box/dest") << QByteArray("setup/bin/") << false;
}

void ExtractServiceTest::unwritableFolderIsToldApartFromAFileInUse()
{
    QFETCH(QString, readOnly);
    QFETCH(QString, destination);
    QFETCH(QByteArray, entry);
    QFETCH(bool, throughService);

    // Large enough for the space check, which a read-only destination also passes.
    const SmallVolume volume(root->filePath(readOnly), 2ll << 30, true);
    if (!volume.mounted)
        QSKIP("mounting a tmpfs needs root");
    QVERIFY(ZipBuilder().add(entry, entry.endsWith('/') ? QByteArray() : QByteArray("data")).write(zipPath()));
    const QString target = root->filePath(destination);
    QCOMPARE(throughService ? run(zipPath(), target) : runPass(zipPath(), target), NotWritable);
    // A file in the way is in use, as before (blockedTargetsFailAsInUse).
}

void ExtractServiceTest::aKeptDigestIsCheckedBeforeAnythingIsWritten_data()
{
    QTest::addColumn<QByteArray>("record");  // the text kept beside the archive; null: no record
    QTest::addColumn<QString>("reason");

    QTest::newRow("no record") << QByteArray() << QString();
    QTest::newRow("the archive's own digest") << QByteArray("own") << QString();
    QTest::newRow("the digest of other bytes")
        << QCryptographicHash::hash("other bytes", QCryptographicHash::Sha256).toHex() + "  test.zip\n"
        << QStringLiteral("下载文件校验失败，请重新下载");
    QTest::newRow("a record that is not one") << QByteArray("not a digest\n") << QString();
}

void ExtractServiceTest::aKeptDigestIsCheckedBeforeAnythingIsWritten()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, reason);

    ZipBuilder builder;
    builder.add("readme.txt", "new").add("data/core.bin", QByteArray(300000, 'c'));
    QVERIFY(builder.write(zipPath()));
    if (record == "own") {
        QFile zip(zipPath());
        QVERIFY(zip.open(QIODevice::ReadOnly));
        QVERIFY(KeptDigest::save(zipPath(), QCryptographicHash::hash(zip.readAll(), QCryptographicHash::Sha256)));
    } else if (!record.isNull()) {
        QFile kept(KeptDigest::pathFor(zipPath()));
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write(record) == record.size());
    }
    QVERIFY(QDir().mkpath(dest()));
    {
        QFile old(QDir(dest()).filePath(QStringLiteral("old.txt")));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    }

    QCOMPARE(run(zipPath(), dest()), reason);
    // A mismatch refuses the archive before anything is written: the folder stays as it was.
    const QStringList expected = reason.isEmpty()
                                     ? QStringList {QStringLiteral("data"), QStringLiteral("data/core.bin"),
                                                    QStringLiteral("readme.txt")}
                                     : QStringList {QStringLiteral("old.txt")};
    QCOMPARE(listTree(dest()), expected);
    QCOMPARE(QDir(box()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList {QStringLiteral("dest")});
}

QTEST_GUILESS_MAIN(ExtractServiceTest)
#include "tst_extractservice.moc"
