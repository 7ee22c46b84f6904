#include "extract/extractservice.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString GoCorpus = QStringLiteral("/usr/share/go-1.19/src/archive/zip/testdata/");
const QString PythonCorpus = QStringLiteral("/usr/lib/python3.11/test/");

// Every member that Python's zipfile lists is in `dest` with the same bytes (a folder as a
// folder); an empty answer means so, else the first difference. Python reads a name without the
// UTF-8 flag as CP437, the service as GBK, else UTF-8: its bytes are read again that way.
QString compareWithPython(const QString &zipPath, const QString &dest)
{
    const QString script = QStringLiteral(
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as archive:\n"
        "    for info in archive.infolist():\n"
        "        name = info.filename\n"
        "        if not info.flag_bits & 0x800 and not name.isascii():\n"
        "            raw = name.encode('cp437')\n"
        "            try:\n"
        "                name = raw.decode('gbk')\n"
        "            except UnicodeDecodeError:\n"
        "                name = raw.decode('utf-8', 'replace')\n"
        "        path = os.path.join(sys.argv[2], name)\n"
        "        if info.filename.endswith('/'):\n"
        "            ok = os.path.isdir(path)\n"
        "        else:\n"
        "            ok = os.path.isfile(path) and open(path, 'rb').read() == archive.read(info)\n"
        "        if not ok:\n"
        "            print(info.filename)\n"
        "            break\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, zipPath, dest});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QStringLiteral("python3 failed: ") + QString::fromUtf8(python.readAllStandardError());
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

} // namespace

// Archives from the test suites of other zip readers, written by many tools over the years: each is
// read as those readers read it, or refused for a reason of our own. None holds a name that Windows
// forbids.
class PeerCorporaTest : public QObject
{
    Q_OBJECT

private slots:
    void archivesOfOtherReadersExtractAsTheyReadThem_data();
    void archivesOfOtherReadersExtractAsTheyReadThem();
};

void PeerCorporaTest::archivesOfOtherReadersExtractAsTheyReadThem_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    for (const char *name : {"crc32-not-streamed.zip", "dd.zip", "go-with-datadesc-sig.zip", "readme.zip", "subdir.zip",
                             "symlink.zip", "test-prefix.zip", "test-trailing-junk.zip", "test.zip", "time-22738.zip",
                             "time-7zip.zip", "time-go.zip", "time-infozip.zip", "time-osx.zip", "time-win7.zip",
                             "time-winrar.zip", "time-winzip.zip", "unix.zip", "utf8-7zip.zip", "utf8-infozip.zip",
                             "utf8-osx.zip", "utf8-winrar.zip", "utf8-winzip.zip", "winxp.zip", "zip64-2.zip",
                             "zip64.zip"})
        QTest::addRow("go %s", name) << GoCorpus + QLatin1String(name) << QString();
    // A file "a/b" and a folder "a/b/": one name for two things.
    QTest::newRow("go dupdir.zip") << GoCorpus + QStringLiteral("dupdir.zip")
                                   << QStringLiteral("解压失败：压缩包中有同名的文件和文件夹");
    // Its directory claims more bytes than the archive holds.
    QTest::newRow("go test-baddirsz.zip") << GoCorpus + QStringLiteral("test-baddirsz.zip")
                                          << QStringLiteral("解压失败：压缩包为空或损坏");
    for (const char *name : {"zipdir.zip", "zip_cp437_header.zip", "test_importlib/zipdata01/ziptestdata.zip",
                             "test_importlib/zipdata02/ziptestdata.zip",
                             "test_importlib/namespace_pkgs/top_level_portion1.zip",
                             "test_importlib/namespace_pkgs/missing_directory.zip",
                             "test_importlib/namespace_pkgs/nested_portion1.zip"})
        QTest::addRow("python %s", name) << PythonCorpus + QLatin1String(name) << QString();
}

void PeerCorporaTest::archivesOfOtherReadersExtractAsTheyReadThem()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QVERIFY2(QFileInfo::exists(path), qPrintable(path + QStringLiteral(" is missing: run tools/install-deps")));

    QTemporaryDir box;
    const QString dest = box.filePath(QStringLiteral("dest"));
    ExtractService service;
    QSignalSpy finished(&service, &ExtractService::finished);
    QVERIFY(service.start(path, dest));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().at(1).toString(), reason);
    if (!reason.isEmpty()) {
        QCOMPARE(QDir(box.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        return;
    }
    QCOMPARE(compareWithPython(path, dest), QString());
    QCOMPARE(QDir(box.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("dest")));
}

QTEST_GUILESS_MAIN(PeerCorporaTest)
#include "tst_peercorpora.moc"
