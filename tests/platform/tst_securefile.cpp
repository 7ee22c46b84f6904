// Opening files in a folder that others may have prepared, without following links.

#include "platform/securefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class SecureFileTest : public QObject
{
    Q_OBJECT

private slots:
    void whatStandsUnderTheNameDecides_data();
    void whatStandsUnderTheNameDecides();
    void appendKeepsWhatIsThereAndCreatesWhatIsNot();
    void replacingPutsAFileWhereALinkWas();
};

namespace {

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

Q_DECLARE_METATYPE(platform::SecureOpenMode)
Q_DECLARE_METATYPE(platform::SecureOpenStatus)

void SecureFileTest::whatStandsUnderTheNameDecides_data()
{
    QTest::addColumn<QString>("kind");  // file, link, dangling, folder, fifo, missing
    QTest::addColumn<platform::SecureOpenMode>("mode");
    QTest::addColumn<platform::SecureOpenStatus>("status");

    using M = platform::SecureOpenMode;
    using S = platform::SecureOpenStatus;
    QTest::newRow("a plain file is read") << "file" << M::Read << S::Opened;
    QTest::newRow("a link to a file is not read") << "link" << M::Read << S::Link;
    QTest::newRow("a link to a file is not appended to") << "link" << M::Append << S::Link;
    QTest::newRow("a link to a file is not emptied") << "link" << M::CreateOrTruncate << S::Link;
    QTest::newRow("a dangling link creates nothing where it points") << "dangling" << M::Append << S::Link;
    QTest::newRow("a link to a file is not written into") << "link" << M::Write << S::Link;
    QTest::newRow("a fifo is not written into and does not block") << "fifo" << M::Write << S::NotAFile;
    QTest::newRow("a folder is not a file") << "folder" << M::Read << S::NotAFile;
    QTest::newRow("a fifo is not a file and does not block") << "fifo" << M::Append << S::NotAFile;
    QTest::newRow("nothing to read") << "missing" << M::Read << S::Missing;
}

void SecureFileTest::whatStandsUnderTheNameDecides()
{
    QFETCH(QString, kind);
    QFETCH(platform::SecureOpenMode, mode);
    QFETCH(platform::SecureOpenStatus, status);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("users-file"));
    const QString name = dir.filePath(QStringLiteral("name"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's bytes");
    }
    if (kind == QLatin1String("file"))
        QVERIFY(QFile::copy(target, name));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(target, name));
    else if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), name));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("name")));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(native(name).c_str(), 0600), 0);

    const platform::SecureOpenResult result = platform::openWithoutFollowing(native(name), mode);
    QCOMPARE(result.status, status);
    QCOMPARE(result.descriptor >= 0, status == platform::SecureOpenStatus::Opened);
    if (result.descriptor >= 0)
        ::close(result.descriptor);
    QCOMPARE(readAll(target), QByteArray("the user's bytes"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nowhere"))));
    QCOMPARE(platform::isLink(native(name)), kind == QLatin1String("link") || kind == QLatin1String("dangling"));
}

void SecureFileTest::appendKeepsWhatIsThereAndCreatesWhatIsNot()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("part"));
    for (const char *piece : {"first ", "second"}) {
        const platform::SecureOpenResult result = platform::openWithoutFollowing(native(name), platform::SecureOpenMode::Append);
        QCOMPARE(result.status, platform::SecureOpenStatus::Opened);
        QCOMPARE(::write(result.descriptor, piece, qstrlen(piece)), ssize_t(qstrlen(piece)));
        ::close(result.descriptor);
    }
    QCOMPARE(readAll(name), QByteArray("first second"));
    // Written at an offset of its own, the rest stays: several connections fill one file so.
    const platform::SecureOpenResult positioned = platform::openWithoutFollowing(native(name), platform::SecureOpenMode::Write);
    QCOMPARE(positioned.status, platform::SecureOpenStatus::Opened);
    QCOMPARE(::pwrite(positioned.descriptor, "SEC", 3, 6), ssize_t(3));
    ::close(positioned.descriptor);
    QCOMPARE(readAll(name), QByteArray("first SECond"));
    const platform::SecureOpenResult emptied =
        platform::openWithoutFollowing(native(name), platform::SecureOpenMode::CreateOrTruncate);
    QCOMPARE(emptied.status, platform::SecureOpenStatus::Opened);
    ::close(emptied.descriptor);
    QCOMPARE(readAll(name), QByteArray());
}

void SecureFileTest::replacingPutsAFileWhereALinkWas()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("users-file"));
    const QString name = dir.filePath(QStringLiteral("meta"));
    const QString fresh = dir.filePath(QStringLiteral("meta.new"));
    for (const auto &[path, bytes] : {std::make_pair(target, QByteArray("user")), std::make_pair(fresh, QByteArray("ours"))}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QVERIFY(QFile::link(target, name));
    QVERIFY(platform::replaceFile(native(fresh), native(name)));
    QVERIFY(!platform::isLink(native(name)));
    QCOMPARE(readAll(name), QByteArray("ours"));
    QCOMPARE(readAll(target), QByteArray("user"));
    QVERIFY(!platform::replaceFile(native(fresh), native(name)));  // nothing left to give the name
}

QTEST_GUILESS_MAIN(SecureFileTest)
#include "tst_securefile.moc"
