/*
 * Puts RetryPolicy through tables of cases, with a fresh policy for each row so that no count
 * carries over from one to the next. Each test is a pair: the _data method declares columns and
 * rows, and Qt Test runs the method of the same name once per row, where QFETCH reads the columns
 * back by name and type. The count moves only through takeTry and startOver, so a test calls these
 * first and then asks for a wait, a count or a verdict. The random source is handed in, which
 * makes the spread repeatable by seed.
 */
#include "download/retrypolicy.h"

#include <QRandomGenerator>
#include <QtTest>

// When a failed connection is tried again, decided without a network: the waits, the server's
// own wait, which faults count, and the count that only a try bringing bytes starts over.

class TstRetryPolicy : public QObject
{
    Q_OBJECT

private slots:
    void waitsDoubleWithASmallSpreadOrAreTheServers_data();
    void waitsDoubleWithASmallSpreadOrAreTheServers();
    void onlyATryThatBroughtBytesStartsTheCountOver_data();
    void onlyATryThatBroughtBytesStartsTheCountOver();
    void aServerNotBackYetIsWaitedForOnlyAfterADrop_data();
    void aServerNotBackYetIsWaitedForOnlyAfterADrop();
};

void TstRetryPolicy::waitsDoubleWithASmallSpreadOrAreTheServers_data()
{
    QTest::addColumn<int>("baseMs");
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("retryAfterMs");  // as read from the header, -1 when none
    QTest::addColumn<qint64>("least");
    QTest::addColumn<qint64>("most");

    QTest::newRow("first try: the base and a tenth") << 1000 << 1 << 0 << qint64(-1) << qint64(1000) << qint64(1100);
    // The base doubles with each try after the first: 1000 * 2^4 = 16000, and a tenth of that on
    // top gives 17600.
    QTest::newRow("fifth try: sixteen times") << 1000 << 5 << 0 << qint64(-1) << qint64(16000) << qint64(17600);
    // A tenth would be 1600000 here, so the limit of 1 << 20 = 1048576 ms is the one that binds.
    QTest::newRow("the spread stays near a second")
        << 1000000 << 5 << 0 << qint64(-1) << qint64(16000000) << qint64(16000000 + (1 << 20));
    QTest::newRow("no base, no wait") << 0 << 3 << 0 << qint64(-1) << qint64(0) << qint64(0);
    // Least and most are equal: the server's wait is taken exactly, without a spread, in place of
    // the 2000 to 2200 of a second try.
    QTest::newRow("a busy server's Retry-After") << 1000 << 2 << 503 << qint64(7000) << qint64(7000) << qint64(7000);
    // Zero is a real answer and differs from -1: without the header a fourth try would wait at
    // least 8000.
    QTest::newRow("Retry-After: 0 is at once") << 1000 << 4 << 503 << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("Retry-After beside a success status is not a wait")
        << 1000 << 2 << 206 << qint64(7000) << qint64(2000) << qint64(2200);
}

void TstRetryPolicy::waitsDoubleWithASmallSpreadOrAreTheServers()
{
    QFETCH(int, baseMs);
    QFETCH(int, tries);
    QFETCH(int, status);
    QFETCH(qint64, retryAfterMs);
    QFETCH(qint64, least);
    QFETCH(qint64, most);

    RetryPolicy policy(baseMs);
    // Each try must be granted, so a row can ask for no more tries than the policy allows.
    for (int i = 0; i < tries; ++i)
        QVERIFY(policy.takeTry());
    const qint64 asked = RetryPolicy::askedWait(status, retryAfterMs);
    // One draw would say little about a random spread. Two hundred fixed seeds do, and the message
    // names the seed that fell outside.
    for (quint32 seed = 1; seed <= 200; ++seed) {
        QRandomGenerator random(seed);
        const qint64 wait = policy.wait(asked, random);
        QVERIFY2(wait >= least && wait <= most, qPrintable(QStringLiteral("seed %1: %2 ms").arg(seed).arg(wait)));
    }
}

void TstRetryPolicy::onlyATryThatBroughtBytesStartsTheCountOver_data()
{
    // One letter a failed try: '-' it brought nothing, '+' it brought bytes.
    QTest::addColumn<QString>("tries");
    QTest::addColumn<int>("givesUpAt");  // the failure after which no try follows, -1 for none
    QTest::addColumn<int>("used");       // the count of tries at the end
    QTest::addColumn<qint64>("lastBackOffMs");

    // The index counts from 0, so 5 is the sixth failure. With a base of 1 the last wait is 2^4 =
    // 16.
    QTest::newRow("five tries that bring nothing, then none") << QStringLiteral("------") << 5 << 5 << qint64(16);
    // Four tries are counted, the plus sets the count back and takes one, and two more make 3,
    // whose wait is 2^2 = 4.
    QTest::newRow("bytes on the fifth start over") << QStringLiteral("----+--") << -1 << 3 << qint64(4);
    QTest::newRow("bytes after the tries are used up still start over")
        << QStringLiteral("-----+") << -1 << 1 << qint64(1);
    QTest::newRow("bytes every time never end") << QStringLiteral("++++++++++") << -1 << 1 << qint64(1);
}

void TstRetryPolicy::onlyATryThatBroughtBytesStartsTheCountOver()
{
    QFETCH(QString, tries);
    QFETCH(int, givesUpAt);
    QFETCH(int, used);
    QFETCH(qint64, lastBackOffMs);

    RetryPolicy policy(1);
    int gaveUpAt = -1;
    for (int i = 0; i < tries.size() && gaveUpAt < 0; ++i) {
        // Starting over comes before the try is taken. The other way round, the plus in "-----+"
        // would be refused at index 5.
        if (tries.at(i) == QLatin1Char('+'))
            policy.startOver();
        if (!policy.takeTry())
            gaveUpAt = i;
    }
    QCOMPARE(gaveUpAt, givesUpAt);
    QCOMPARE(policy.triesUsed(), used);
    QCOMPARE(policy.canRetry(), used < RetryPolicy::attempts);
    QCOMPARE(policy.backOff(), lastBackOffMs);
}

void TstRetryPolicy::aServerNotBackYetIsWaitedForOnlyAfterADrop_data()
{
    QTest::addColumn<int>("error");  // QNetworkReply::NetworkError
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<bool>("afterDrop");
    QTest::addColumn<bool>("retryable");

    QTest::newRow("dropped") << int(QNetworkReply::RemoteHostClosedError) << 0 << false << false << true;
    QTest::newRow("timed out") << int(QNetworkReply::TimeoutError) << 0 << false << false << true;
    QTest::newRow("a network that went away") << int(QNetworkReply::TemporaryNetworkFailureError) << 0 << false << false << true;
    QTest::newRow("stalled mid-body") << int(QNetworkReply::OperationCanceledError) << 206 << true << false << true;
    // The same error and status as in the next row; only the earlier drop turns the verdict.
    QTest::newRow("refused at first") << int(QNetworkReply::ConnectionRefusedError) << 0 << false << false << false;
    QTest::newRow("refused after a drop") << int(QNetworkReply::ConnectionRefusedError) << 0 << false << true << true;
    QTest::newRow("no name after a drop") << int(QNetworkReply::HostNotFoundError) << 0 << false << true << true;
    QTest::newRow("503 at first") << int(QNetworkReply::ServiceUnavailableError) << 503 << false << false << false;
    QTest::newRow("502 after a drop") << int(QNetworkReply::UnknownServerError) << 502 << false << true << true;
    QTest::newRow("504 after a drop") << int(QNetworkReply::UnknownServerError) << 504 << false << true << true;
    QTest::newRow("500 after a drop") << int(QNetworkReply::InternalServerError) << 500 << false << true << false;
    QTest::newRow("404 after a drop") << int(QNetworkReply::ContentNotFoundError) << 404 << false << true << false;
}

void TstRetryPolicy::aServerNotBackYetIsWaitedForOnlyAfterADrop()
{
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(bool, stalled);
    QFETCH(bool, afterDrop);
    QFETCH(bool, retryable);

    RetryPolicy policy;
    // The drop is no argument of isRetryable: the policy knows of it from the try already taken.
    if (afterDrop)
        policy.takeTry();
    QCOMPARE(policy.isRetryable(QNetworkReply::NetworkError(error), status, stalled), retryable);
}

QTEST_GUILESS_MAIN(TstRetryPolicy)
#include "tst_retrypolicy.moc"
