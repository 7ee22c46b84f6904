// The channel tag: the rule on executable names, and the tag of a renamed running copy.

#include "diag/channeltag.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

namespace {

// Asks for the tag from several threads at once, then again after this executable was renamed.
int childReportTags()
{
    std::vector<QString> tags(8);
    std::vector<std::thread> threads;
    for (QString &tag : tags)
        threads.emplace_back([&tag] { tag = channelTag(); });
    for (std::thread &thread : threads)
        thread.join();
    const QString self = QCoreApplication::applicationFilePath();
    if (!QFile::rename(self, QFileInfo(self).absolutePath() + QStringLiteral("/renamed-later")))
        return 2;
    tags.push_back(channelTag());
    QTextStream out(stdout);
    for (const QString &tag : tags)
        out << tag << '\n';
    return 0;
}

} // namespace

class ChannelTagTest : public QObject
{
    Q_OBJECT

private slots:
    void tagFollowsTheLastHyphen_data();
    void tagFollowsTheLastHyphen();
    void tagIsFixedForTheRunAndSharedByThreads();
};

void ChannelTagTest::tagFollowsTheLastHyphen_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("tag");
    QTest::newRow("channel number") << QStringLiteral("Tessara安装助手-1024.exe") << QStringLiteral("id1024");
    QTest::newRow("two hyphens") << QStringLiteral("Tessara-setup-1024.exe") << QStringLiteral("id1024");
    QTest::newRow("no hyphen") << QStringLiteral("Tessara安装助手.exe") << QStringLiteral("id");
    QTest::newRow("several hyphens") << QStringLiteral("a-b-c.exe") << QStringLiteral("idc");
    QTest::newRow("only a blank after it") << QStringLiteral("setup- .exe") << QStringLiteral("id");
    QTest::newRow("nothing after it") << QStringLiteral("setup-.exe") << QStringLiteral("id");
    QTest::newRow("blanks around the suffix") << QStringLiteral("setup-  77 .exe") << QStringLiteral("id77");
    QTest::newRow("dot in the suffix") << QStringLiteral("setup-v2.1.exe") << QStringLiteral("idv2.1");
    QTest::newRow("leading hyphen") << QStringLiteral("-9.exe") << QStringLiteral("id9");
    QTest::newRow("no extension") << QStringLiteral("tessara-assistant") << QStringLiteral("idassistant");
    QTest::newRow("with folder") << QStringLiteral("/home/u/下载/Tessara-88.exe") << QStringLiteral("id88");
    QTest::newRow("hyphen only in the folder") << QStringLiteral("/opt/my-apps/Tessara.exe") << QStringLiteral("id");
    // What browsers and Explorer add to the name of a copy is not part of the channel.
    QTest::newRow("downloaded again, blank and number") << QStringLiteral("Tessara安装助手-1024 (1).exe") << QStringLiteral("id1024");
    QTest::newRow("downloaded again, number alone") << QStringLiteral("Tessara安装助手-1024(1).exe") << QStringLiteral("id1024");
    QTest::newRow("downloaded again, two digits") << QStringLiteral("Tessara安装助手-1024 (12).exe") << QStringLiteral("id1024");
    QTest::newRow("cache copy in brackets") << QStringLiteral("Tessara安装助手-1024[1].exe") << QStringLiteral("id1024");
    QTest::newRow("explorer copy") << QStringLiteral("Tessara安装助手-1024 - 副本.exe") << QStringLiteral("id1024");
    QTest::newRow("explorer copy, english") << QStringLiteral("Tessara安装助手-1024 - Copy.exe") << QStringLiteral("id1024");
    QTest::newRow("explorer's second copy") << QStringLiteral("Tessara安装助手-1024 - 副本 (2).exe") << QStringLiteral("id1024");
    QTest::newRow("copy of a copy") << QStringLiteral("Tessara安装助手-1024 - 副本 - 副本.exe") << QStringLiteral("id1024");
    QTest::newRow("copy downloaded again") << QStringLiteral("Tessara安装助手-1024 - Copy (1)[2].exe") << QStringLiteral("id1024");
    QTest::newRow("extension twice") << QStringLiteral("Tessara安装助手-1024.exe.exe") << QStringLiteral("id1024");
    QTest::newRow("extension twice, downloaded again") << QStringLiteral("Tessara安装助手-1024.exe (1).exe") << QStringLiteral("id1024");
    QTest::newRow("extension in capitals") << QStringLiteral("Tessara安装助手-1024.EXE.exe") << QStringLiteral("id1024");
    QTest::newRow("default name copied") << QStringLiteral("Tessara安装助手 - 副本.exe") << QStringLiteral("id");
    QTest::newRow("default name downloaded again") << QStringLiteral("Tessara安装助手 (1).exe") << QStringLiteral("id");
    QTest::newRow("copy mark only in the folder") << QStringLiteral("/home/u/下载 (1)/Tessara-88.exe") << QStringLiteral("id88");
    // Only a whole mark at the end counts: text that merely resembles one stays in the channel.
    QTest::newRow("letters in parentheses") << QStringLiteral("Tessara-1024 (beta).exe") << QStringLiteral("id1024 (beta)");
    QTest::newRow("hyphen without blanks before copy") << QStringLiteral("Tessara-1024-Copy.exe") << QStringLiteral("idCopy");
    QTest::newRow("number in the middle") << QStringLiteral("Tessara-1024 (1) x.exe") << QStringLiteral("id1024 (1) x");
}

void ChannelTagTest::tagFollowsTheLastHyphen()
{
    QFETCH(QString, fileName);
    QFETCH(QString, tag);
    QCOMPARE(channelTagForFileName(fileName), tag);
}

void ChannelTagTest::tagIsFixedForTheRunAndSharedByThreads()
{
    QTemporaryDir folder;
    // With its extension, which Windows needs to start it.
    const QString copy = folder.filePath(QStringLiteral("a-b-c.exe"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QProcess child;
    child.start(copy, {QStringLiteral("--child")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    // Line ends as the system writes them to a console: "\r\n" on Windows.
    const QStringList tags = QString::fromUtf8(child.readAllStandardOutput())
                                 .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    QCOMPARE(tags, QVector<QString>(9, QStringLiteral("idc")).toList());
    QCOMPARE(channelTag(), QStringLiteral("id"));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0)
        return childReportTags();
    ChannelTagTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_channeltag.moc"
