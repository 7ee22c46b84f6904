#include "download/connectionplanner.h"

#include <QtTest>

// The decisions on the number of connections, sample by sample: each row feeds a line whose
// speed per connection it scripts, and checks how many connections the planner ends with.

namespace {

// Each connection's bytes in a sample: a cap per connection (a CDN's per-request throttle) or a
// line that all connections share (one connection fills it).
std::vector<std::pair<int, qint64>> sampleOf(int connections, qint64 perConnection, qint64 lineCap)
{
    std::vector<std::pair<int, qint64>> sample;
    const qint64 each = lineCap > 0 ? qMin(perConnection, lineCap / connections) : perConnection;
    for (int id = 0; id < connections; ++id)
        sample.emplace_back(id, each);
    return sample;
}

} // namespace

class TstConnectionPlanner : public QObject
{
    Q_OBJECT

private slots:
    void connectionsAreAddedOnlyWhileTheTotalGrows_data();
    void connectionsAreAddedOnlyWhileTheTotalGrows();
    void aStepThatPaysClearlyOpensTheRestAtOnce_data();
    void aStepThatPaysClearlyOpensTheRestAtOnce();
    void aConnectionFarBelowTheOthersIsDropped();
};

void TstConnectionPlanner::connectionsAreAddedOnlyWhileTheTotalGrows_data()
{
    QTest::addColumn<qint64>("lineCap");  // 0: no shared limit
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("canGrow");
    QTest::addColumn<int>("expected");

    QTest::newRow("a cap per connection: up to the limit") << qint64(0) << 6 << true << 6;
    QTest::newRow("the limit lowered by a refusing server") << qint64(0) << 2 << true << 2;
    QTest::newRow("a line one connection fills: one probe, then rest") << qint64(1000) << 6 << true << 2;
    QTest::newRow("a line three connections fill: grows to four, the step past it stays") << qint64(3000) << 6 << true << 6;
    QTest::newRow("nothing left worth another connection") << qint64(0) << 6 << false << 1;
}

void TstConnectionPlanner::connectionsAreAddedOnlyWhileTheTotalGrows()
{
    QFETCH(qint64, lineCap);
    QFETCH(int, limit);
    QFETCH(bool, canGrow);
    QFETCH(int, expected);

    ConnectionPlanner planner;
    int connections = 1;
    // As many samples as the ramp takes, but fewer than a rest lasts: a later probe is not counted.
    for (int i = 0; i < 1 + 3 * ConnectionPlanner::judgeAfter; ++i) {
        const ConnectionPlanner::Decision decision = planner.sample(sampleOf(connections, 1000, lineCap), limit, canGrow);
        QCOMPARE(decision.drop, -1);
        connections += decision.add;
        QVERIFY(connections <= limit);
    }
    QCOMPARE(connections, expected);
}

void TstConnectionPlanner::aStepThatPaysClearlyOpensTheRestAtOnce_data()
{
    QTest::addColumn<qint64>("lineCap");  // 0: no shared limit
    QTest::addColumn<int>("expected");

    QTest::newRow("a cap per connection: the second doubles the total, the rest follow") << qint64(0) << 6;
    QTest::newRow("a line two connections fill: the second doubles the total, the rest follow") << qint64(2000) << 6;
    QTest::newRow("the second brings more than a tenth but less than half of one: only doubling") << qint64(1300) << 4;
    QTest::newRow("the second brings nothing: no step") << qint64(1000) << 2;
}

void TstConnectionPlanner::aStepThatPaysClearlyOpensTheRestAtOnce()
{
    QFETCH(qint64, lineCap);
    QFETCH(int, expected);

    ConnectionPlanner planner;
    int connections = 1;
    // The first sample adds the second connection; the step after it is decided once it is judged.
    for (int i = 0; i < 1 + ConnectionPlanner::judgeAfter; ++i)
        connections += planner.sample(sampleOf(connections, 1000, lineCap), 6, true).add;
    QCOMPARE(connections, expected);
}

void TstConnectionPlanner::aConnectionFarBelowTheOthersIsDropped()
{
    ConnectionPlanner planner;
    std::vector<std::pair<int, qint64>> sample{{0, 1000}, {1, 1000}, {4, 100}};
    int dropped = -1;
    int samples = 0;
    while (dropped < 0 && samples < 20) {
        dropped = planner.sample(sample, 3, false).drop;
        ++samples;
    }
    QCOMPARE(dropped, 4);
    QCOMPARE(samples, ConnectionPlanner::slowFor);
    // With work left, another connection takes its place at once; none beyond the limit.
    ConnectionPlanner replacing;
    ConnectionPlanner::Decision decision;
    for (int i = 0; i < ConnectionPlanner::slowFor; ++i)
        decision = replacing.sample(sample, 3, true);
    QCOMPARE(decision.drop, 4);
    QCOMPARE(decision.add, 1);
    ConnectionPlanner overLimit;
    for (int i = 0; i < ConnectionPlanner::slowFor; ++i)
        decision = overLimit.sample(sample, 2, true);
    QCOMPARE(decision.drop, 4);
    QCOMPARE(decision.add, 0);
    // Slow only now and then is not far below.
    ConnectionPlanner patient;
    for (int i = 0; i < 20; ++i) {
        sample[2].second = i % 2 ? 100 : 1000;
        QCOMPARE(patient.sample(sample, 3, false).drop, -1);
    }
}

QTEST_GUILESS_MAIN(TstConnectionPlanner)
#include "tst_connectionplanner.moc"
