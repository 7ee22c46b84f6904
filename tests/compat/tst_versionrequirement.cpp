// The requirements table, the year rule for product names, the verdict against given machines, the
// recommendation and the package size.

#include "compat/versionrequirement.h"

#include <QtTest>

Q_DECLARE_METATYPE(MachineFacts)

namespace {

MachineFacts machine(int build, int gigabytes, bool is64Bit)
{
    MachineFacts facts;
    facts.build = build;
    facts.memoryGigabytes = gigabytes;
    facts.is64Bit = is64Bit;
    return facts;
}

QVector<const VersionRequirement *> rowsOf(const QVector<int> &years)
{
    QVector<const VersionRequirement *> rows;
    for (int year : years)
        rows << requirementForYear(year);
    return rows;
}

} // namespace

class VersionRequirementTest : public QObject
{
    Q_OBJECT

private slots:
    void tableHasThirteenRowsWithGaps();
    void rowsAreTheBuiltInRequirements();
    void yearComesFromTheProductName_data();
    void yearComesFromTheProductName();
    void verdictListsReasonsInOrder_data();
    void verdictListsReasonsInOrder();
    void productWithoutRowIsNeverCompatible();
    void recommendationPrefersLatestCompatibleYear_data();
    void recommendationPrefersLatestCompatibleYear();
    void liveVerdictUsesThisMachine();
    void packageSizeIsReadInMegabytes_data();
    void packageSizeIsReadInMegabytes();
};

void VersionRequirementTest::tableHasThirteenRowsWithGaps()
{
    QVector<int> years;
    for (int year = 2000; year <= 2030; ++year) {
        if (const VersionRequirement *row = requirementForYear(year)) {
            QCOMPARE(row->year, year);
            years << year;
        }
    }
    QCOMPARE(years, (QVector<int> {2012, 2014, 2015, 2017, 2018, 2019, 2020, 2021, 2022, 2023, 2024, 2025, 2026}));
    // Records are handed out by address and stay the same.
    QCOMPARE(requirementForYear(2020), requirementForYear(2020));
}

void VersionRequirementTest::rowsAreTheBuiltInRequirements()
{
    const VersionRequirement *oldest = requirementForYear(2012);
    QVERIFY(oldest);
    QCOMPARE(oldest->minBuild, 2600);
    QCOMPARE(oldest->minMemoryMB, 1024);
    QCOMPARE(oldest->requires64Bit, false);
    QCOMPARE(oldest->requirementText, QStringLiteral("Windows XP SP3 / 7（32/64 位）；硬盘 1.6 GB 以上"));

    const VersionRequirement *win10 = requirementForYear(2021);
    QVERIFY(win10);
    QCOMPARE(win10->minBuild, 14393);
    QCOMPARE(win10->minMemoryMB, 4096);
    QCOMPARE(win10->requirementText, QStringLiteral("Windows 10（64 位）；硬盘 3.6 GB 以上"));

    const VersionRequirement *newest = requirementForYear(2026);
    QVERIFY(newest);
    QCOMPARE(newest->minBuild, 19044);
    QCOMPARE(newest->minMemoryMB, 8192);
    QCOMPARE(newest->requires64Bit, true);
    QCOMPARE(newest->requirementText, QStringLiteral("Windows 10 21H2（64 位）/ 11；硬盘 3.6 GB 以上"));
    QCOMPARE(requirementForYear(2019)->requirementText, QStringLiteral("Windows 7 SP1（64 位）；硬盘 3.6 GB 以上"));
    QCOMPARE(requirementForYear(2018)->minMemoryMB, 2048);
}

void VersionRequirementTest::yearComesFromTheProductName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("year");
    QTest::addColumn<bool>("hasRow");
    QTest::newRow("plain year") << QStringLiteral("Tessara 2024 专业版") << 2024 << true;
    QTest::newRow("old line") << QStringLiteral("Tessara RX5") << 2012 << true;
    QTest::newRow("old line, lower case") << QStringLiteral("tessara rx5 中文版") << 2012 << true;
    QTest::newRow("other old line") << QStringLiteral("BRIGHTFOLD 4 经典版") << 2012 << true;
    QTest::newRow("year beats old line") << QStringLiteral("RX5 升级 2020") << 2020 << true;
    QTest::newRow("gap 2016") << QStringLiteral("Tessara 2016") << 2016 << false;
    QTest::newRow("gap 2013") << QStringLiteral("Tessara CC 2013") << 2013 << false;
    QTest::newRow("first of several") << QStringLiteral("Tessara 2019 与 2020 合集") << 2019 << true;
    QTest::newRow("no word boundary") << QStringLiteral("Tessara20245") << 2024 << true;
    QTest::newRow("last century") << QStringLiteral("Tessara 1999") << 1999 << false;
    QTest::newRow("no year") << QStringLiteral("Tessara 专业版") << 0 << false;
    QTest::newRow("digits that are no year") << QStringLiteral("Tessara 3021 v18") << 0 << false;
    QTest::newRow("empty") << QString() << 0 << false;
}

void VersionRequirementTest::yearComesFromTheProductName()
{
    QFETCH(QString, name);
    QFETCH(int, year);
    QFETCH(bool, hasRow);
    QCOMPARE(versionYearOf(name), year);
    QCOMPARE(requirementForYear(versionYearOf(name)) != nullptr, hasRow);
}

void VersionRequirementTest::verdictListsReasonsInOrder_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<MachineFacts>("facts");
    QTest::addColumn<QStringList>("reasons");
    QTest::newRow("19041 with 8 GB against 2022")
        << 2022 << machine(19041, 8, true)
        << QStringList {QStringLiteral("系统版本过低（需要 Windows 10 (20H2) 及以上，当前 19041）")};
    QTest::newRow("32-bit 7 SP1 with 2 GB against 2014")
        << 2014 << machine(7601, 2, false) << QStringList {QStringLiteral("该版本仅支持 64 位系统，当前系统为 32 位")};
    QTest::newRow("32-bit 7 SP1 with 2 GB against 2012") << 2012 << machine(7601, 2, false) << QStringList {};
    QTest::newRow("4 GB against 2022")
        << 2022 << machine(22621, 4, true)
        << QStringList {QStringLiteral("物理内存不足（需要 8 GB 以上，当前 4 GB）")};
    QTest::newRow("all three, in order")
        << 2025 << machine(7600, 1, false)
        << QStringList {QStringLiteral("系统版本过低（需要 Windows 10 (21H2) 及以上，当前 Windows 7）"),
                        QStringLiteral("物理内存不足（需要 8 GB 以上，当前 1 GB）"),
                        QStringLiteral("该版本仅支持 64 位系统，当前系统为 32 位")};
    QTest::newRow("exactly the minimum") << 2022 << machine(19042, 8, true) << QStringList {};
    QTest::newRow("unknown build and memory pass") << 2026 << machine(0, 0, true) << QStringList {};
    QTest::newRow("unknown bitness is taken as 32-bit")
        << 2020 << machine(0, 0, false) << QStringList {QStringLiteral("该版本仅支持 64 位系统，当前系统为 32 位")};
    QTest::newRow("XP limit") << 2012 << machine(2195, 1, false)
                              << QStringList {QStringLiteral("系统版本过低（需要 Windows XP 及以上，当前 Windows 2000）")};
}

void VersionRequirementTest::verdictListsReasonsInOrder()
{
    QFETCH(int, year);
    QFETCH(MachineFacts, facts);
    QFETCH(QStringList, reasons);
    const VersionRequirement *row = requirementForYear(year);
    QVERIFY(row);
    QCOMPARE(incompatibilityReasons(*row, facts), reasons);
    QCOMPARE(isCompatible(row, facts), reasons.isEmpty());
}

void VersionRequirementTest::productWithoutRowIsNeverCompatible()
{
    QVERIFY(!isCompatible(nullptr, machine(26100, 64, true)));
    QVERIFY(!isCompatible(nullptr));
}

void VersionRequirementTest::recommendationPrefersLatestCompatibleYear_data()
{
    QTest::addColumn<QVector<int>>("years");
    QTest::addColumn<MachineFacts>("facts");
    QTest::addColumn<int>("index");
    const MachineFacts modern = machine(26100, 16, true);
    const MachineFacts old32 = machine(7601, 2, false);
    QTest::newRow("2018, 2024, 2024 all compatible: first 2024") << QVector<int> {2018, 2024, 2024} << modern << 1;
    QTest::newRow("none compatible, 2018 at index 2") << QVector<int> {2024, 2022, 2018} << old32 << 2;
    QTest::newRow("none compatible, no 2018") << QVector<int> {2024, 2022, 2020} << old32 << 0;
    QTest::newRow("only the oldest runs") << QVector<int> {2024, 2014, 2012} << old32 << 2;
    QTest::newRow("unordered list") << QVector<int> {2019, 2026, 2021} << modern << 1;
    QTest::newRow("products without rows") << QVector<int> {2016, 0, 2017} << modern << 2;
    QTest::newRow("nothing but products without rows") << QVector<int> {2016, 2013} << modern << 0;
    QTest::newRow("empty list") << QVector<int> {} << modern << 0;
}

void VersionRequirementTest::recommendationPrefersLatestCompatibleYear()
{
    QFETCH(QVector<int>, years);
    QFETCH(MachineFacts, facts);
    QFETCH(int, index);
    QCOMPARE(recommendedProductIndex(rowsOf(years), facts), index);
}

void VersionRequirementTest::liveVerdictUsesThisMachine()
{
    const MachineFacts here = probeMachine();
    for (int year : {2012, 2018, 2022, 2026}) {
        const VersionRequirement *row = requirementForYear(year);
        QCOMPARE(incompatibilityReasons(*row), incompatibilityReasons(*row, here));
        QCOMPARE(isCompatible(row), isCompatible(row, here));
    }
    const QVector<const VersionRequirement *> rows = rowsOf({2012, 2020, 2026});
    QCOMPARE(recommendedProductIndex(rows), recommendedProductIndex(rows, here));
}

void VersionRequirementTest::packageSizeIsReadInMegabytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("megabytes");
    QTest::newRow("1.5GB") << QStringLiteral("1.5GB") << 1536.0;
    QTest::newRow("700 MB") << QStringLiteral("700 MB") << 700.0;
    QTest::newRow("2t") << QStringLiteral("2t") << 2097152.0;
    QTest::newRow("about 3.6 G") << QStringLiteral("约 3.6 G") << 3686.4;
    QTest::newRow("in a sentence") << QStringLiteral("安装包约 2.3GB") << 2355.2;
    QTest::newRow("M alone") << QStringLiteral("大小 512M，含中文语言包") << 512.0;
    QTest::newRow("first size counts") << QStringLiteral("2.1 GB，解压后 5 GB") << 2150.4;
    QTest::newRow("lower-case mb") << QStringLiteral("850mb") << 850.0;
    QTest::newRow("no unit") << QStringLiteral("安装包约 2.3") << 0.0;
    QTest::newRow("no number") << QStringLiteral("GB") << 0.0;
    QTest::newRow("empty") << QString() << 0.0;
}

void VersionRequirementTest::packageSizeIsReadInMegabytes()
{
    QFETCH(QString, text);
    QFETCH(double, megabytes);
    QCOMPARE(packageSizeMegabytes(text), megabytes);
}

QTEST_GUILESS_MAIN(VersionRequirementTest)
#include "tst_versionrequirement.moc"
