// Fixed volumes for the default save folder and the choice among them.

#include "platform/volumes.h"

#include <QFileInfo>
#include <QtTest>

class VolumesTest : public QObject
{
    Q_OBJECT

private slots:
    void mostFreeSpaceWins_data();
    void mostFreeSpaceWins();
    void everyVolumeOffersAWritableFolder();
};

void VolumesTest::mostFreeSpaceWins_data()
{
    QTest::addColumn<QVector<quint64>>("freeBytes");
    QTest::addColumn<int>("expected");
    QTest::newRow("none") << QVector<quint64> {} << -1;
    QTest::newRow("largest later") << QVector<quint64> {10, 30, 20} << 1;
    QTest::newRow("earlier wins a tie") << QVector<quint64> {5, 30, 30} << 1;
    QTest::newRow("all full") << QVector<quint64> {0, 0} << -1;
    QTest::newRow("full first") << QVector<quint64> {0, 7} << 1;
    QTest::newRow("beyond 4 GiB") << QVector<quint64> {0xFFFFFFFFull, 0x100000000ull} << 1;
}

void VolumesTest::mostFreeSpaceWins()
{
    QFETCH(QVector<quint64>, freeBytes);
    QFETCH(int, expected);
    std::vector<platform::Volume> volumes;
    for (int i = 0; i < freeBytes.size(); ++i)
        volumes.push_back({"/v" + std::to_string(i) + "/", freeBytes[i]});
    const platform::Volume *best = platform::volumeWithMostFreeSpace(volumes);
    QCOMPARE(best ? int(best - volumes.data()) : -1, expected);
}

void VolumesTest::everyVolumeOffersAWritableFolder()
{
    for (const platform::Volume &volume : platform::fixedVolumes()) {
        const QString folder = QString::fromStdString(volume.folder);
        QVERIFY2(folder.endsWith(QLatin1Char('/')), qPrintable(folder));
        const QFileInfo info(folder);
        QVERIFY2(info.isDir() && info.isWritable(), qPrintable(folder));
    }
}

QTEST_GUILESS_MAIN(VolumesTest)
#include "tst_volumes.moc"
