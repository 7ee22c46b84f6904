// The probe's conversion rules and display names, and the live probe on this machine.

#include "compat/systemprobe.h"
#include "platform/systeminfo.h"

#include <QtTest>

class SystemProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void buildNumberIsTheRegistryTextAsNumber_data();
    void buildNumberIsTheRegistryTextAsNumber();
    void displayNameNeedsAnExactBuild_data();
    void displayNameNeedsAnExactBuild();
    void memoryIsRoundedUpToWholeGigabytes_data();
    void memoryIsRoundedUpToWholeGigabytes();
    void liveProbeReportsThisMachine();
};

void SystemProbeTest::buildNumberIsTheRegistryTextAsNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("build");
    QTest::newRow("Windows 10 22H2") << QStringLiteral("19045") << 19045;
    QTest::newRow("missing value") << QString() << 0;
    QTest::newRow("not a number") << QStringLiteral("19045a") << 0;
    QTest::newRow("decimal point") << QStringLiteral("7601.1") << 0;
}

void SystemProbeTest::buildNumberIsTheRegistryTextAsNumber()
{
    QFETCH(QString, text);
    QFETCH(int, build);
    QCOMPARE(buildNumberFromText(text), build);
}

void SystemProbeTest::displayNameNeedsAnExactBuild_data()
{
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("name");
    QTest::newRow("24H2") << 26100 << QStringLiteral("Windows 11 (24H2)");
    QTest::newRow("25H2") << 26200 << QStringLiteral("Windows 11 (25H2)");
    QTest::newRow("between two keys") << 22631 << QStringLiteral("22631");
    QTest::newRow("20H2") << 19042 << QStringLiteral("Windows 10 (20H2)");
    QTest::newRow("one below 20H2") << 19041 << QStringLiteral("19041");
    QTest::newRow("7 SP1") << 7601 << QStringLiteral("Windows 7 SP1");
    QTest::newRow("oldest") << 2195 << QStringLiteral("Windows 2000");
    QTest::newRow("unknown") << 0 << QStringLiteral("0");
}

void SystemProbeTest::displayNameNeedsAnExactBuild()
{
    QFETCH(int, build);
    QFETCH(QString, name);
    QCOMPARE(windowsDisplayName(build), name);
}

void SystemProbeTest::memoryIsRoundedUpToWholeGigabytes_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<int>("gigabytes");
    QTest::newRow("failed query") << quint64(0) << 0;
    QTest::newRow("one byte") << quint64(1) << 1;
    QTest::newRow("exactly 4") << quint64(4294967296ull) << 4;
    QTest::newRow("4 and a byte") << quint64(4294967297ull) << 5;
    QTest::newRow("exactly 8") << (quint64(8) << 30) << 8;
    QTest::newRow("8 and a byte") << (quint64(8) << 30) + 1 << 9;
    QTest::newRow("15.89") << quint64(17059012608ull) << 16;
    QTest::newRow("2 TiB") << (quint64(2048) << 30) << 2048;
}

void SystemProbeTest::memoryIsRoundedUpToWholeGigabytes()
{
    QFETCH(quint64, bytes);
    QFETCH(int, gigabytes);
    QCOMPARE(gigabytesRoundedUp(bytes), gigabytes);
}

void SystemProbeTest::liveProbeReportsThisMachine()
{
    // There is no Windows build here: the build check is skipped as for an unreadable value.
    QCOMPARE(currentBuildNumber(), 0);
    QVERIFY(physicalMemoryGigabytes() > 0);
    QCOMPARE(physicalMemoryGigabytes(), gigabytesRoundedUp(platform::totalPhysicalMemoryBytes()));
    const MachineFacts facts = probeMachine();
    QCOMPARE(facts.build, 0);
    QCOMPARE(facts.memoryGigabytes, physicalMemoryGigabytes());
    QCOMPARE(facts.is64Bit, is64BitSystem());
}

QTEST_GUILESS_MAIN(SystemProbeTest)
#include "tst_systemprobe.moc"
