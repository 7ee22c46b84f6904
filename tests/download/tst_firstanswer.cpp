/*
 * Table-driven Qt tests that fill a FirstAnswer by hand, with no network, and compare what
 * identity(), judge() and fileSize() return with an expected value. Each test slot has a twin
 * ending in _data: Qt Test runs the twin to build a table, then runs the slot once per row, where
 * QFETCH reads the columns by name. Two small builders make the kept file's record and the answer,
 * so a row spells out little beyond what decides its result. Rows share nothing but constants.
 */
#include "download/firstanswer.h"

#include <QtTest>

// The first answer judged on its headers alone: whether its body may be written at the offset
// asked for, whether it proves the file the kept bytes came from, and the size it tells.

Q_DECLARE_METATYPE(PartialSidecar)
Q_DECLARE_METATYPE(FirstAnswer)
Q_DECLARE_METATYPE(FirstAnswer::Verdict)
Q_DECLARE_METATYPE(FirstAnswer::Identity)

namespace {

// '\1' is the byte of value 1, not the digit. Both arrays have the length of a raw SHA-256 digest,
// and the rows need only that they differ.
const QByteArray sha1(32, '\1');
const QByteArray sha2(32, '\2');

// The tag and the date have the same type, so swapping them still compiles.
PartialSidecar keptFile(const QByteArray &etag, const QByteArray &date, qint64 size, const QByteArray &sha256 = {})
{
    PartialSidecar kept;
    kept.etag = etag;
    kept.lastModified = date;
    kept.size = size;
    kept.sha256 = sha256;
    return kept;
}

// Content-Length and Content-Encoding are not set here; the tests that need them fill them in
// afterwards.
FirstAnswer answerOf(int status, const QByteArray &contentRange, const QByteArray &etag = {},
                     const QByteArray &date = {}, const QByteArray &sha256 = {})
{
    FirstAnswer answer;
    answer.status = status;
    answer.contentRange = contentRange;
    answer.etag = etag;
    answer.lastModified = date;
    answer.sha256 = sha256;
    return answer;
}

} // namespace

class TstFirstAnswer : public QObject
{
    Q_OBJECT

private slots:
    void onlyWhatProvesTheSameBytesContinuesAFile_data();
    void onlyWhatProvesTheSameBytesContinuesAFile();
    void aBodyIsWrittenOnlyWhenItIsTheFileFromTheByteAsked_data();
    void aBodyIsWrittenOnlyWhenItIsTheFileFromTheByteAsked();
    void theSizeComesOnlyFromTheFilesOwnAnswers_data();
    void theSizeComesOnlyFromTheFilesOwnAnswers();
};

void TstFirstAnswer::onlyWhatProvesTheSameBytesContinuesAFile_data()
{
    // Rows hold their values as type-erased metatypes, which is why the types are declared with
    // Q_DECLARE_METATYPE above.
    QTest::addColumn<PartialSidecar>("kept");
    QTest::addColumn<FirstAnswer>("answer");
    QTest::addColumn<FirstAnswer::Identity>("identity");

    const QByteArray date = "Tue, 05 Jan 2027 01:00:00 GMT";
    const QByteArray range = "bytes 100-999/1000";
    using Identity = FirstAnswer::Identity;
    // The range starts at the 100 that the test asks for and its total equals the kept 1000, so
    // the tag alone decides.
    QTest::newRow("the same strong tag") << keptFile("\"a\"", {}, 1000) << answerOf(206, range, "\"a\"") << Identity::Same;
    QTest::newRow("the same weak tag proves nothing")
        << keptFile("W/\"a\"", {}, 1000) << answerOf(206, range, "W/\"a\"") << Identity::Unproved;
    // Weak tags count in one direction only: a different one rules the file out, an equal one does
    // not confirm it.
    QTest::newRow("another weak tag is another file")
        << keptFile("W/\"a\"", {}, 1000) << answerOf(206, range, "W/\"b\"") << Identity::OtherTag;
    QTest::newRow("a tag left out proves nothing") << keptFile("\"a\"", {}, 1000) << answerOf(206, range) << Identity::Unproved;
    QTest::newRow("the same date") << keptFile({}, date, 1000) << answerOf(206, range, {}, date) << Identity::Same;
    // A matching strong tag does not outweigh a date that differs.
    QTest::newRow("another date beside the same tag")
        << keptFile("\"a\"", date, 1000) << answerOf(206, range, "\"a\"", "Wed, 06 Jan 2027 01:00:00 GMT")
        << Identity::OtherDate;
    // The total after the slash is 2000 against the kept 1000; the start is still 100, so the
    // range itself is not at fault.
    QTest::newRow("another size beside the same tag")
        << keptFile("\"a\"", {}, 1000) << answerOf(206, "bytes 100-1999/2000", "\"a\"") << Identity::OtherSize;
    // The kept side has no digest to compare with; one arriving with the answer is enough for
    // Same.
    QTest::newRow("a digest, checked at the end") << keptFile({}, {}, 1000) << answerOf(206, range, {}, {}, sha1)
                                                  << Identity::Same;
    QTest::newRow("another digest beside the same tag")
        << keptFile("\"a\"", {}, 1000, sha1) << answerOf(206, range, "\"a\"", {}, sha2) << Identity::OtherDigest;
    // A kept size of 0 means unknown: against the answer's total of 1000 it gives Unproved, not
    // OtherSize.
    QTest::newRow("nothing on either side") << keptFile({}, {}, 0) << answerOf(206, range) << Identity::Unproved;
}

void TstFirstAnswer::onlyWhatProvesTheSameBytesContinuesAFile()
{
    QFETCH(PartialSidecar, kept);
    QFETCH(FirstAnswer, answer);
    QFETCH(FirstAnswer::Identity, identity);

    QCOMPARE(answer.identity(kept), identity);
    const FirstAnswer::Verdict verdict = answer.judge(100, true, kept);
    // Unproved ends the same way as a proven difference: without Same, kept bytes are not
    // continued.
    QCOMPARE(verdict, identity == FirstAnswer::Identity::Same ? FirstAnswer::Verdict::Accept : FirstAnswer::Verdict::OtherFile);
}

void TstFirstAnswer::aBodyIsWrittenOnlyWhenItIsTheFileFromTheByteAsked_data()
{
    QTest::addColumn<FirstAnswer>("answer");
    QTest::addColumn<QByteArray>("encoding");
    // The column type must match the type streamed into a row exactly, hence qint64(0) below; a
    // plain 0 would be an int.
    QTest::addColumn<qint64>("askedFrom");
    QTest::addColumn<bool>("keptBytes");
    QTest::addColumn<FirstAnswer::Verdict>("verdict");

    using Verdict = FirstAnswer::Verdict;
    // This tag equals the one in the kept record used by the test, so identity does not decide
    // these rows.
    const FirstAnswer whole = answerOf(200, {}, "\"a\"");
    QTest::newRow("the whole file, nothing kept") << whole << QByteArray() << qint64(0) << false << Verdict::Accept;
    QTest::newRow("stored as it is") << whole << QByteArray("identity") << qint64(0) << false << Verdict::Accept;
    // A 200 body starts at byte 0, so writing it at offset 500 would misplace every byte.
    QTest::newRow("the whole file where bytes are kept") << whole << QByteArray() << qint64(500) << true << Verdict::WholeFile;
    QTest::newRow("compressed anyway") << whole << QByteArray("gzip") << qint64(0) << false << Verdict::Compressed;
    QTest::newRow("a range compressed anyway")
        << answerOf(206, "bytes 500-999/1000", "\"a\"") << QByteArray("br") << qint64(500) << true << Verdict::Compressed;
    QTest::newRow("a range from elsewhere")
        << answerOf(206, "bytes 0-999/1000", "\"a\"") << QByteArray() << qint64(500) << true << Verdict::OtherRange;
    // Even when asked from 0, a 206 must state where it starts.
    QTest::newRow("a range without a range header")
        << answerOf(206, {}, "\"a\"") << QByteArray() << qint64(0) << false << Verdict::OtherRange;
    QTest::newRow("the range asked for")
        << answerOf(206, "bytes 500-999/1000", "\"a\"") << QByteArray() << qint64(500) << true << Verdict::Accept;
    QTest::newRow("an error page") << answerOf(404, {}) << QByteArray() << qint64(500) << true << Verdict::NotTheFile;
    // Bytes 0 to 999 are all there are, so asking from 1000 gets a 416, whose body is no part of
    // the file.
    QTest::newRow("nothing left to send") << answerOf(416, "bytes */1000") << QByteArray() << qint64(1000) << true
                                          << Verdict::NotTheFile;
}

void TstFirstAnswer::aBodyIsWrittenOnlyWhenItIsTheFileFromTheByteAsked()
{
    QFETCH(FirstAnswer, answer);
    QFETCH(QByteArray, encoding);
    QFETCH(qint64, askedFrom);
    QFETCH(bool, keptBytes);
    QFETCH(FirstAnswer::Verdict, verdict);

    answer.contentEncoding = encoding;
    QCOMPARE(answer.judge(askedFrom, keptBytes, keptFile("\"a\"", {}, 1000)), verdict);
}

void TstFirstAnswer::theSizeComesOnlyFromTheFilesOwnAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("contentLength");
    QTest::addColumn<qint64>("size");

    // 100 to 199 is 100 bytes, which is what Content-Length counts; the file's size is the 5000
    // after the slash.
    QTest::newRow("a range names the whole") << 206 << QByteArray("bytes 100-199/5000") << QByteArray("100") << qint64(5000);
    // The spaces around the number must not stop it from being read.
    QTest::newRow("the whole file's length") << 200 << QByteArray() << QByteArray(" 5000 ") << qint64(5000);
    QTest::newRow("nothing left past the partial file") << 416 << QByteArray("bytes */5000") << QByteArray() << qint64(5000);
    // 0 stands for an unknown size; the part's length of 100 must not be taken for the total.
    QTest::newRow("a length of unknown total") << 206 << QByteArray("bytes 100-199/*") << QByteArray("100") << qint64(0);
    QTest::newRow("an error page's length is the page's") << 404 << QByteArray() << QByteArray("512") << qint64(0);
    QTest::newRow("chunked, no length") << 200 << QByteArray() << QByteArray() << qint64(0);
}

void TstFirstAnswer::theSizeComesOnlyFromTheFilesOwnAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, contentLength);
    QFETCH(qint64, size);

    FirstAnswer answer = answerOf(status, contentRange);
    answer.contentLength = contentLength;
    QCOMPARE(answer.fileSize(), size);
}

// Runs the tests without a GUI application. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstFirstAnswer)
#include "tst_firstanswer.moc"
